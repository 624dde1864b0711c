// ValidationError: the one error type of the workbook model. Every variant has
// a stable position, a code "validation.<kind>" and a message template, all
// generated from validation_error_list.h.
#pragma once

#include "brindlex/common/boxed_optional.h"
#include "brindlex/common/kind_texts.h"
#include "brindlex/workbook/validation_error_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::workbook {

enum class ValidationErrorKind : std::uint8_t { BX_VALIDATION_ERRORS(BX_KIND_ENUMERATOR) };

inline constexpr std::size_t validation_error_kind_count = BX_KIND_COUNT(BX_VALIDATION_ERRORS);

/// A variant plus its fields. Numeric fields fill the number slots in the order
/// of the template's placeholders; `character` (or `code_point`), the text fields (`name`,
/// `parse_code`) and `owner` have slots of their own. The texts are boxed, as
/// only a few variants carry them, so an expected carrying this error stays small.
class ValidationError {
public:
    explicit ValidationError(ValidationErrorKind kind) : m_kind(kind) {}
    // Out of line: inlined into moves of variants that hold a Cancelled
    // instead, the field copies draw false maybe-uninitialized warnings from g++ 12.
    ValidationError(const ValidationError& other);
    ValidationError(ValidationError&& other) noexcept;
    ValidationError& operator=(const ValidationError& other);
    ValidationError& operator=(ValidationError&& other) noexcept;
    ~ValidationError();

    /// A variant whose fields are all numbers, given in template order.
    static ValidationError with_numbers(ValidationErrorKind kind, std::uint64_t first, std::uint64_t second = 0,
                                        std::uint64_t third = 0, std::uint64_t fourth = 0);
    static ValidationError with_character(ValidationErrorKind kind, char32_t character);
    /// A character (`character` or `code_point`) with the byte offset where it stands.
    static ValidationError with_character_at(ValidationErrorKind kind, char32_t character, std::uint64_t offset);
    static ValidationError with_name(ValidationErrorKind kind, std::string name);
    /// A limit variant: `{limit_name}: {actual} > {limit}`.
    static ValidationError limit_exceeded(ValidationErrorKind kind, std::string_view limit_name, std::uint64_t actual,
                                          std::uint64_t limit);
    static ValidationError formula_rewrite_parse_failed(std::string parse_code, std::uint64_t start, std::uint64_t end,
                                                        std::optional<std::string> owner);

    [[nodiscard]] ValidationErrorKind kind() const { return m_kind; }
    /// Constant code text, the same whatever the field values.
    [[nodiscard]] std::string_view code() const;
    /// The rendered message.
    [[nodiscard]] std::string message() const;
    /// A numeric field by its name; nothing when the variant has no such field.
    [[nodiscard]] std::optional<std::uint64_t> number(std::string_view field_name) const;
    [[nodiscard]] char32_t character() const { return m_character; }
    /// The `name`, `parse_code` or `limit_name` field.
    /// Refers into this error: keep the error alive while the reference is used.
    [[nodiscard]] const std::string& text() const;
    [[nodiscard]] const std::optional<std::string>& owner() const;
    /// Variant name and named fields, for internal failure reports.
    [[nodiscard]] std::string debug_string() const;

    /// Field-wise: an empty text equals an absent one.
    friend bool operator==(const ValidationError& left, const ValidationError& right);

private:
    struct Texts {
        std::string text;
        std::optional<std::string> owner;
    };
    Texts& texts();

    std::array<std::uint64_t, 4> m_numbers{};
    BoxedOptional<Texts> m_texts;
    char32_t m_character = 0;
    ValidationErrorKind m_kind{};
};
static_assert(sizeof(ValidationError) <= 48, "keep the error side of an expected small");

/// The variant's code (a constant).
[[nodiscard]] std::string_view validation_error_code(const ValidationError& error);
[[nodiscard]] std::string_view validation_error_code(ValidationErrorKind kind);
/// The variant name as written in the list ("RowOutOfRange").
[[nodiscard]] std::string_view validation_error_variant_name(ValidationErrorKind kind);
/// Appends the rendered message to the sink.
void fmt_validation_error(const ValidationError& error, std::string& sink);

} // namespace brindlex::workbook
