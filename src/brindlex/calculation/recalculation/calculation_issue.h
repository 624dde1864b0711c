// A calculation issue: why a formula cell has no calculated value, with an
// optional detail (absent and empty differ).
#pragma once

#include "brindlex/calculation/recalculation/calculation_issue_list.h"
#include "brindlex/common/kind_texts.h"
#include "brindlex/workbook/shared_text.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindlex::calculation {

enum class CalculationIssueKind : std::uint8_t { BX_CALCULATION_ISSUES(BX_KIND_ENUMERATOR) };

[[nodiscard]] std::string_view calculation_issue_code(CalculationIssueKind kind);
[[nodiscard]] std::string_view calculation_issue_message(CalculationIssueKind kind);

/// An issue's detail: absent, or a text that every copy of the issue shares.
/// A run keeps a result per formula, and its issues repeat a few details, so
/// an issue takes the size of a cell value rather than of an optional string.
class IssueDetail {
public:
    IssueDetail() = default;
    IssueDetail(std::nullopt_t) {}
    IssueDetail(std::string_view text)
        : m_raw(text.empty() ? empty_marker() : workbook::SharedText(text).into_raw())
    {
    }
    IssueDetail(const std::string& text) : IssueDetail(std::string_view(text)) {}
    IssueDetail(const char* text) : IssueDetail(std::string_view(text)) {}
    IssueDetail(const std::optional<std::string>& text)
        : m_raw(text ? IssueDetail(std::string_view(*text)).release() : nullptr)
    {
    }
    IssueDetail(const IssueDetail& other) noexcept : m_raw(other.m_raw)
    {
        if (holds_text())
            workbook::SharedText::retain_raw(m_raw);
    }
    IssueDetail(IssueDetail&& other) noexcept : m_raw(other.release()) {}
    IssueDetail& operator=(const IssueDetail& other) noexcept
    {
        IssueDetail copy(other);
        std::swap(m_raw, copy.m_raw);
        return *this;
    }
    IssueDetail& operator=(IssueDetail&& other) noexcept
    {
        IssueDetail taken(std::move(other));
        std::swap(m_raw, taken.m_raw);
        return *this;
    }
    ~IssueDetail()
    {
        if (holds_text())
            workbook::SharedText::release_raw(m_raw);
    }

    [[nodiscard]] bool has_value() const { return m_raw != nullptr; }
    explicit operator bool() const { return has_value(); }
    /// The text; empty when absent.
    [[nodiscard]] std::string_view operator*() const
    {
        return holds_text() ? workbook::SharedText::view_raw(m_raw) : std::string_view();
    }
    [[nodiscard]] std::string value_or(std::string_view absent) const
    {
        return std::string(has_value() ? **this : absent);
    }
    [[nodiscard]] std::optional<std::string> text() const
    {
        return has_value() ? std::optional<std::string>(std::string(**this)) : std::nullopt;
    }

    friend bool operator==(const IssueDetail& left, const IssueDetail& right)
    {
        return left.has_value() == right.has_value() && *left == *right;
    }
    /// An absent detail before a present one, then by bytes, as an optional string orders.
    friend std::strong_ordering operator<=>(const IssueDetail& left, const IssueDetail& right)
    {
        if (left.has_value() != right.has_value())
            return left.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
        return *left <=> *right;
    }

private:
    /// Stands for a present empty detail, which has no text block.
    static void* empty_marker()
    {
        static char marker;
        return &marker;
    }
    [[nodiscard]] bool holds_text() const { return m_raw != nullptr && m_raw != empty_marker(); }
    void* release() { return std::exchange(m_raw, nullptr); }

    /// Null when absent, the empty marker, or a shared text's block.
    void* m_raw = nullptr;
};

/// Ordered by kind, then an absent detail before a present one, then detail bytes.
struct CalculationIssue {
    CalculationIssueKind kind = CalculationIssueKind::MissingFormulaText;
    IssueDetail detail;

    friend auto operator<=>(const CalculationIssue&, const CalculationIssue&) = default;
    friend bool operator==(const CalculationIssue&, const CalculationIssue&) = default;
};

} // namespace brindlex::calculation
