// Names found without regard to case: the NameKey of a name, validated sheet
// names and defined-name records.
#pragma once

#include "brindlex/common/limit_list.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/validation_error.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brindlex::workbook {

// The one list of the name lengths, in UTF-16 units, in field order: X(field
// and name, default, why the default is that value, what it protects against,
// the ValidationErrorKind a longer name is refused with).
#define BX_NAME_LIMITS(X)                                                                                             \
    X(max_sheet_name_units, 31, "", "a sheet name longer than the application takes", SheetNameTooLong)               \
    X(max_defined_name_units, 255, "", "a defined name longer than the application takes", DefinedNameTooLong)        \
    X(max_table_name_units, 255, "", "a table name longer than the application takes", TableNameTooLong)              \
    X(max_table_column_name_units, 255, "", "a table column name longer than the application takes",                  \
      TableColumnNameTooLong)

// NameLimit, one name length in field order; name_limit_count; NameLimits,
// the record of them; name_limit_name(NameLimit), the matching field name, and
// name_limit_reason(NameLimit), what the limit protects against.
BX_DEFINE_LIMIT_FAMILY(NameLimits, NameLimit, BX_NAME_LIMITS, name_limit_count, name_limit_name, name_limit_reason)

inline constexpr NameLimits name_limits{};

// name_limit_error_kind(NameLimit), the error kind a name longer than the
// limit is refused with.
BX_DEFINE_LIMIT_COLUMN(NameLimits, NameLimit, BX_NAME_LIMITS, ValidationErrorKind, ValidationErrorKind,
                       name_limit_error_kind, SheetNameTooLong)

/// Nothing when a name of `units` UTF-16 units is within the limit; else the
/// error of the limit's kind carrying the count.
[[nodiscard]] std::expected<void, ValidationError> check_name_length(NameLimit limit, std::uint64_t units);

/// Every character replaced by its full unconditional lowercase mapping;
/// keys compare byte by byte (which is code-point order).
class NameKey {
public:
    NameKey() = default;
    [[nodiscard]] const std::string& text() const { return m_text; }
    friend auto operator<=>(const NameKey&, const NameKey&) = default;

private:
    friend NameKey name_key(std::string_view text);
    explicit NameKey(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

/// Never fails.
[[nodiscard]] NameKey name_key(std::string_view text);

struct SheetName {
    std::string display;
    NameKey key;

    friend bool operator==(const SheetName&, const SheetName&) = default;
};

/// Checks in order: SheetNameEmpty; SheetNameTooLong (32 or more UTF-16 units);
/// SheetNameApostropheBoundary; SheetNameInvalidCharacter with the first
/// control or one of * / : ? [ \ ].
[[nodiscard]] std::expected<SheetName, ValidationError> new_sheet_name(std::string text);
/// A name an edit gives: new_sheet_name's checks, then SheetNameInvalidCharacter
/// for U+FFFE or U+FFFF too, which no package can hold.
[[nodiscard]] std::expected<SheetName, ValidationError> new_user_sheet_name(std::string text);

/// Appends a sheet name as it stands between the apostrophes of a quoted
/// reference prefix: each apostrophe doubled ("Bob's" as "Bob''s").
void append_doubled_apostrophes(std::string& out, std::string_view name);

/// 0 is the workbook, any other value the SheetId of a sheet; the workbook
/// scope orders before every sheet scope.
using DefinedNameScope = std::uint32_t;
inline constexpr DefinedNameScope workbook_scope = 0;

struct DefinedName {
    std::string name;
    NameKey key;
    DefinedNameScope scope = workbook_scope;
    FormulaText formula;
    bool hidden = false;

    friend bool operator==(const DefinedName&, const DefinedName&) = default;
};

/// Checks in order: DefinedNameEmpty; DefinedNameTooLong (256 or more UTF-16
/// units); DefinedNameControlCharacter. Neither scope nor uniqueness is checked here.
[[nodiscard]] std::expected<DefinedName, ValidationError> new_defined_name(std::string_view name, DefinedNameScope scope,
                                                                           FormulaText formula, bool hidden);

/// A name an edit gives: new_defined_name's checks, then the application's
/// rules, in order: DefinedNameInvalidStart unless the first character is a
/// letter, "_" or "\"; DefinedNameInvalidCharacter for a later one other than
/// a letter, a digit, "_", "\", "." or "?"; DefinedNameLogicalConflict for
/// TRUE or FALSE; DefinedNameReferenceConflict for an A1 address within the
/// sheet or an R1C1 form (R, C, R1, C1, RC, R1C, RC1, R1C1, any case).
/// Names read from a package keep new_defined_name's rules alone.
[[nodiscard]] std::expected<DefinedName, ValidationError> new_user_defined_name(std::string_view name,
                                                                                DefinedNameScope scope,
                                                                                FormulaText formula, bool hidden);

/// True for U+0000 to U+001F and U+007F to U+009F.
[[nodiscard]] constexpr bool is_control_character(char32_t code_point)
{
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

} // namespace brindlex::workbook
