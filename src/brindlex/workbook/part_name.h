// The canonical name of a package part, as the source package records it; the
// checks that produce one belong to package reading.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace brindlex::workbook {

/// Non-empty segments joined by "/", no "." or ".." segment, escapes of
/// unreserved bytes decoded and other escapes in upper case; ordered by bytes.
class PartName {
public:
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] std::string_view view() const { return m_text; }
    /// A new owned copy, for an error's or a diagnostic's source id.
    [[nodiscard]] std::string to_source_id() const { return m_text; }

    friend bool operator==(const PartName&, const PartName&) = default;
    friend auto operator<=>(const PartName&, const PartName&) = default;

    /// Wraps a text already known to be canonical (fixed names, tests).
    [[nodiscard]] static PartName from_canonical(std::string text) { return PartName(std::move(text)); }

private:
    explicit PartName(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

} // namespace brindlex::workbook
