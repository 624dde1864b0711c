// Name keys and the rules of sheet and defined names.
#include "brindlex/workbook/name.h"

#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"

namespace brindlex::workbook {

namespace {

// The apostrophe is not listed here because it is refused only at the ends of a name, which
// new_sheet_name checks itself.
bool is_forbidden_in_sheet_name(char32_t code_point)
{
    switch (code_point) {
    case U'*':
    case U'/':
    case U':':
    case U'?':
    case U'[':
    case U'\\':
    case U']':
        return true;
    default:
        return is_control_character(code_point);
    }
}

// The first character of the text matching the predicate, if any.
template <typename Predicate>
std::optional<char32_t> first_character_where(std::string_view text, Predicate predicate)
{
    // The offset moves by whole code points, so the predicate sees characters rather than bytes;
    // the text is read no further than the first match.
    std::size_t offset = 0;
    while (offset < text.size()) {
        Utf8Step step = decode_utf8(text, offset);
        if (predicate(step.code_point))
            return step.code_point;
        offset += step.length;
    }
    return std::nullopt;
}

bool is_letter(char32_t code_point) { return is_ascii_letter(code_point) || is_alphabetic(code_point); }

bool may_begin_defined_name(char32_t code_point)
{
    return is_letter(code_point) || code_point == U'_' || code_point == U'\\';
}

// Digits, the dot and the question mark are allowed only after the first character: "rate.2"
// passes, while "2rate" fails at its start.
bool may_continue_defined_name(char32_t code_point)
{
    return may_begin_defined_name(code_point) || is_ascii_digit(code_point) || is_numeric(code_point) ||
           code_point == U'.' || code_point == U'?';
}

} // namespace

// Names that differ only in case get the same key: "Data" and "DATA" both become "data".
NameKey name_key(std::string_view text) { return NameKey(to_lowercase_string(text)); }

void append_doubled_apostrophes(std::string& out, std::string_view name)
{
    // Going byte by byte is enough, because in UTF-8 the apostrophe's byte never occurs inside a
    // longer character. "it's" becomes "it''s"; the enclosing quotes are not added here.
    for (char character : name) {
        out += character;
        if (character == '\'')
            out += '\'';
    }
}

std::expected<void, ValidationError> check_name_length(NameLimit limit, std::uint64_t units)
{
    if (name_limits.within(limit, units)) [[likely]]
        return {};
    return std::unexpected(ValidationError::with_numbers(name_limit_error_kind(limit), units));
}

std::expected<SheetName, ValidationError> new_sheet_name(std::string text)
{
    // The empty text goes first, since front() and back() below need at least one character.
    if (text.empty())
        return std::unexpected(ValidationError(ValidationErrorKind::SheetNameEmpty));
    // Length is counted in UTF-16 units, not bytes: a character beyond U+FFFF takes four bytes in
    // UTF-8 but counts as two units.
    std::uint64_t units = utf16_length(text);
    BX_TRY(check_name_length(NameLimit::max_sheet_name_units, units));
    if (text.front() == '\'' || text.back() == '\'')
        return std::unexpected(ValidationError(ValidationErrorKind::SheetNameApostropheBoundary));
    if (auto offender = first_character_where(text, is_forbidden_in_sheet_name))
        return std::unexpected(ValidationError::with_character(ValidationErrorKind::SheetNameInvalidCharacter, *offender));
    // The key is made before the text is moved into the result; afterwards the text could no
    // longer be read.
    NameKey key = name_key(text);
    return SheetName{std::move(text), std::move(key)};
}

std::expected<SheetName, ValidationError> new_user_sheet_name(std::string text)
{
    SheetName name = BX_TRY(new_sheet_name(std::move(text)));
    // A name read from a package keeps the rules above alone; a new one that
    // no save could write is refused while the caller can still see why.
    if (auto offender = first_character_where(name.display, [](char32_t code_point) { return !is_xml_character(code_point); }))
        return std::unexpected(ValidationError::with_character(ValidationErrorKind::SheetNameInvalidCharacter, *offender));
    return name;
}

// Checks only emptiness, length and control characters, so a name such as "2 rates" is accepted
// here and refused by new_user_defined_name. The result owns a copy of the name, and the formula
// is moved in only once the checks have passed.
std::expected<DefinedName, ValidationError> new_defined_name(std::string_view name, DefinedNameScope scope,
                                                             FormulaText formula, bool hidden)
{
    if (name.empty())
        return std::unexpected(ValidationError(ValidationErrorKind::DefinedNameEmpty));
    std::uint64_t units = utf16_length(name);
    BX_TRY(check_name_length(NameLimit::max_defined_name_units, units));
    if (auto offender = first_character_where(name, is_control_character))
        return std::unexpected(ValidationError::with_character(ValidationErrorKind::DefinedNameControlCharacter, *offender));
    return DefinedName{std::string(name), name_key(name), scope, std::move(formula), hidden};
}

std::expected<DefinedName, ValidationError> new_user_defined_name(std::string_view name, DefinedNameScope scope,
                                                                  FormulaText formula, bool hidden)
{
    DefinedName defined_name = BX_TRY(new_defined_name(name, scope, std::move(formula), hidden));
    // A name the application would refuse, or read as a value or a cell, is
    // refused while the caller can still see why: written into the workbook
    // part, it makes the application refuse the whole package.
    for (std::size_t offset = 0; offset < name.size();) {
        Utf8Step step = decode_utf8(name, offset);
        if (offset == 0 && !may_begin_defined_name(step.code_point))
            return std::unexpected(
                ValidationError::with_character(ValidationErrorKind::DefinedNameInvalidStart, step.code_point));
        if (offset > 0 && !may_continue_defined_name(step.code_point))
            return std::unexpected(
                ValidationError::with_character(ValidationErrorKind::DefinedNameInvalidCharacter, step.code_point));
        offset += step.length;
    }
    // The whole name is compared, so "true" is refused while "TRUE_1" goes on to the next check.
    if (equals_ignoring_ascii_case(name, "TRUE") || equals_ignoring_ascii_case(name, "FALSE"))
        return std::unexpected(ValidationError(ValidationErrorKind::DefinedNameLogicalConflict));
    // The character rules cannot catch this case: "AB12" is made of letters and digits and passes
    // the loop above, so the name has to be tested as a whole.
    if (reads_as_cell_reference(name))
        return std::unexpected(ValidationError(ValidationErrorKind::DefinedNameReferenceConflict));
    return defined_name;
}

} // namespace brindlex::workbook
