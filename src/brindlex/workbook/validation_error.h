// ValidationError: the one error type of the workbook model. Every variant has
// a stable position, a code "validation.<kind>" and a message template, all
// generated from validation_error_list.h.
#pragma once

#include "brindlex/workbook/validation_error_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::workbook {

enum class ValidationErrorKind : std::uint8_t {
#define BX_VALIDATION_ERROR_ENUM(variant, code, message) variant,
    BX_VALIDATION_ERRORS(BX_VALIDATION_ERROR_ENUM)
#undef BX_VALIDATION_ERROR_ENUM
};

#define BX_VALIDATION_ERROR_COUNT(variant, code, message) +1
inline constexpr std::size_t validation_error_kind_count = 0 BX_VALIDATION_ERRORS(BX_VALIDATION_ERROR_COUNT);
#undef BX_VALIDATION_ERROR_COUNT

/// A variant plus its fields. Numeric fields fill the number slots in the order
/// of the template's placeholders; `character`, the text fields (`name`,
/// `parse_code`) and `owner` have slots of their own.
class ValidationError {
public:
    explicit ValidationError(ValidationErrorKind kind) : m_kind(kind) {}

    /// A variant whose fields are all numbers, given in template order.
    static ValidationError with_numbers(ValidationErrorKind kind, std::uint64_t first, std::uint64_t second = 0,
                                        std::uint64_t third = 0, std::uint64_t fourth = 0);
    static ValidationError with_character(ValidationErrorKind kind, char32_t character);
    static ValidationError with_name(ValidationErrorKind kind, std::string name);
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
    /// The `name` or `parse_code` field.
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] const std::optional<std::string>& owner() const { return m_owner; }
    /// Variant name and named fields, for internal failure reports.
    [[nodiscard]] std::string debug_string() const;

    friend bool operator==(const ValidationError&, const ValidationError&) = default;

private:
    ValidationErrorKind m_kind;
    char32_t m_character = 0;
    std::array<std::uint64_t, 4> m_numbers{};
    std::string m_text;
    std::optional<std::string> m_owner;
};

/// The variant's code (a constant).
[[nodiscard]] std::string_view validation_error_code(const ValidationError& error);
[[nodiscard]] std::string_view validation_error_code(ValidationErrorKind kind);
/// The variant name as written in the list ("RowOutOfRange").
[[nodiscard]] std::string_view validation_error_variant_name(ValidationErrorKind kind);
/// Appends the rendered message to the sink.
void fmt_validation_error(const ValidationError& error, std::string& sink);

} // namespace brindlex::workbook
