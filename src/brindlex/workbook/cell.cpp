// Error literal texts, formula text rules and number format rules.
#include "brindlex/workbook/cell.h"

#include "brindlex/common/common.h"
#include "brindlex/workbook/edit_limits.h"

#include <cmath>

namespace brindlex::workbook {

namespace {

// Checks formula texts, numbers and number formats before they become cell contents, and maps
// error literals to their codes and back. User formulas lose their leading "=" and then pass the
// same checks as stored ones, followed by a size limit and a character check. Failures come back
// as a ValidationError, and the first failed check decides which one.
bool is_blank_text(std::string_view text)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        Utf8Step step = decode_utf8(text, offset);
        if (!step.valid || !is_white_space(step.code_point))
            return false;
        offset += step.length;
    }
    return true;
}

} // namespace

// The code is used as an index without a bounds check, so it must be one of the declared values.
std::string_view error_value_text(ErrorValue error) { return error_value_texts[static_cast<std::uint8_t>(error)]; }

std::optional<ErrorValue> error_value_from_text(std::string_view text)
{
    // The array position is the enum code. The comparison is exact, so "#n/a" finds nothing.
    for (std::uint8_t code = 0; code < error_value_count; ++code) {
        if (error_value_texts[code] == text)
            return static_cast<ErrorValue>(code);
    }
    return std::nullopt;
}

std::expected<CellValue, ValidationError> CellValue::checked_number(double value)
{
    if (!std::isfinite(value))
        return std::unexpected(ValidationError(ValidationErrorKind::NonFiniteNumber));
    return number(value);
}

std::expected<void, ValidationError> validate_formula_text(std::string_view text)
{
    // Empty text counts as blank, so front() below has a character to read.
    if (is_blank_text(text))
        return std::unexpected(ValidationError(ValidationErrorKind::FormulaEmpty));
    if (text.front() == '=')
        return std::unexpected(ValidationError(ValidationErrorKind::XlsxFormulaHasLeadingEquals));
    return {};
}

std::expected<FormulaText, ValidationError> new_formula_text(std::string_view text)
{
    if (auto valid = validate_formula_text(text); !valid)
        return std::unexpected(std::move(valid).error());
    return FormulaText(SharedText(text));
}

std::expected<FormulaText, ValidationError> new_user_formula_text(std::string_view text)
{
    if (text.empty() || text.front() != '=')
        return std::unexpected(ValidationError(ValidationErrorKind::UserFormulaMissingLeadingEquals));
    // Only one "=" is dropped: "=" alone fails as empty, and "==A1" leaves "=A1", which fails for
    // its leading equals.
    FormulaText formula = BX_TRY(new_formula_text(text.substr(1)));
    // The reader refuses a longer formula, so the save could not read it back.
    BX_TRY(check_formula_bytes(text.size() - 1));
    // No package can hold such a character, so taking it would make every
    // later save fail; the edit is refused instead, while the caller can see why.
    for (std::size_t offset = 0; offset < text.size();) {
        // The walk covers the user's text with its "=", so the reported offset matches what the
        // caller passed: a forbidden character right after "=A" is at 2. Malformed UTF-8 is
        // stepped over here, not refused.
        Utf8Step step = decode_utf8(text, offset);
        if (step.valid && !is_xml_character(step.code_point))
            return std::unexpected(
                ValidationError::with_character_at(ValidationErrorKind::FormulaInvalidCharacter, step.code_point, offset));
        offset += step.length;
    }
    return formula;
}

std::expected<NumberFormat, ValidationError> new_built_in_number_format(std::uint32_t id, NumberFormatKind kind)
{
    // 163 is the last id accepted; the format carries no code, only its id and kind.
    if (id >= first_custom_number_format_id)
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::BuiltInNumberFormatId, id));
    return NumberFormat{id, std::nullopt, kind};
}

std::expected<NumberFormat, ValidationError> new_custom_number_format(std::uint32_t id, std::string code,
                                                                      NumberFormatKind kind)
{
    // The id is checked before the code, so id 10 with an empty code reports the id.
    if (id < first_custom_number_format_id)
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::CustomNumberFormatId, id));
    if (code.empty())
        return std::unexpected(ValidationError(ValidationErrorKind::NumberFormatCodeEmpty));
    return NumberFormat{id, std::move(code), kind};
}

} // namespace brindlex::workbook
