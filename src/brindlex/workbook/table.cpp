// Table ids, names and columns, the table constructor, and the texts of the
// table enumerations.
#include "brindlex/workbook/table.h"

#include "brindlex/common/common.h"

#include <set>

namespace brindlex::workbook {

namespace {

// Builds and checks the parts of a worksheet table, and converts the table enumerations to and
// from their package texts. Each text array is indexed by enumerator value, so its order must
// follow the enum declaration in the header. Names pass through a shared check for emptiness,
// length and refused characters, and table names then face a syntax test as well. new_table comes
// last: it takes ids and names that are already built and tests how columns, range and row counts
// fit together. Failures come back as a ValidationError, and the first one found ends the check.
constexpr std::string_view table_type_texts[] = {"worksheet", "xml", "queryTable"};
constexpr std::string_view totals_row_function_texts[] = {"sum", "min", "max", "average", "count",
                                                          "countNums", "stdDev", "var", "custom"};
constexpr std::string_view calendar_type_texts[] = {
    "none", "gregorian", "gregorianUs", "gregorianMeFrench", "gregorianArabic", "hijri", "hebrew",
    "taiwan", "japan", "thai", "korea", "saka", "gregorianXlitEnglish", "gregorianXlitFrench"};
constexpr std::string_view custom_filter_operator_texts[] = {"equal", "notEqual", "lessThan",
                                                             "lessThanOrEqual", "greaterThan", "greaterThanOrEqual"};
constexpr std::string_view date_time_grouping_texts[] = {"year", "month", "day", "hour", "minute", "second"};
// The sets stand in order of their icon count, eight with three, five with four and four with
// five, and icon_count depends on that grouping.
constexpr std::string_view icon_set_texts[] = {
    "3Arrows", "3ArrowsGray", "3Flags", "3TrafficLights1", "3TrafficLights2", "3Signs", "3Symbols", "3Symbols2",
    "4Arrows", "4ArrowsGray", "4RedToBlack", "4Rating", "4TrafficLights", "5Arrows", "5ArrowsGray", "5Rating",
    "5Quarters"};
// "null" is an ordinary text here: it maps to the enumerator DynamicFilterType::Null at index 34,
// which differs from the empty optional returned for an unknown text.
constexpr std::string_view dynamic_filter_type_texts[] = {
    "aboveAverage", "belowAverage", "tomorrow", "today", "yesterday", "nextWeek", "thisWeek", "lastWeek",
    "nextMonth", "thisMonth", "lastMonth", "nextQuarter", "thisQuarter", "lastQuarter", "nextYear", "thisYear",
    "lastYear", "yearToDate", "Q1", "Q2", "Q3", "Q4", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8", "M9",
    "M10", "M11", "M12", "null"};
constexpr std::string_view sort_by_texts[] = {"value", "cellColor", "fontColor", "icon"};
constexpr std::string_view sort_method_texts[] = {"stroke", "pinYin"};

// Scans the array and turns the matching index into the enumerator, so "min" at index 1 gives
// TotalsRowFunction::Min. The comparison is exact, including case, and the array length is deduced
// from the reference.
template <typename Enum, std::size_t count>
std::optional<Enum> enum_from_text(const std::string_view (&texts)[count], std::string_view text)
{
    for (std::size_t index = 0; index < count; ++index) {
        if (texts[index] == text)
            return static_cast<Enum>(index);
    }
    return std::nullopt;
}

// Decodes the text one code point at a time until it ends or `visit` returns false. Progress comes
// from step.length alone, so the loop relies on it being above zero.
template <typename Visit>
void for_each_character(std::string_view text, Visit visit)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        Utf8Step step = decode_utf8(text, offset);
        if (!visit(step.code_point))
            return;
        offset += step.length;
    }
}

// R or r, digits, C or c, digits, and nothing else.
bool reads_as_r1c1(std::string_view text)
{
    // `offset` is shared with the lambda, which moves it past a run of digits and reports whether
    // there was at least one. "r10C2" matches; "RC" and "R1C" lack digits, and "R1C1x" fails the
    // final end-of-text test. The size of the numbers is not looked at, so "R0C0" matches too.
    std::size_t offset = 0;
    auto take_digits = [&] {
        std::size_t start = offset;
        while (offset < text.size() && is_ascii_digit(static_cast<unsigned char>(text[offset])))
            ++offset;
        return offset > start;
    };
    if (offset >= text.size() || to_ascii_lower(text[offset]) != 'r')
        return false;
    ++offset;
    if (!take_digits())
        return false;
    if (offset >= text.size() || to_ascii_lower(text[offset]) != 'c')
        return false;
    ++offset;
    return take_digits() && offset == text.size();
}

bool totals_metadata_consistent(const TableColumn& column)
{
    // A label excludes both a function and a formula, so a column carries either fixed text or a
    // calculation in its totals row.
    if (column.totals_row_label)
        return !column.totals_row_function && !column.totals_row_formula;
    // An empty optional compares unequal to Custom, so a column with no totals metadata gives
    // false on both sides and passes. Sum with a formula fails, and so does Custom without one.
    bool custom = column.totals_row_function == TotalsRowFunction::Custom;
    return column.totals_row_formula.has_value() == custom;
}

// What a table name and a column name are both checked for: not empty,
// within their UTF-16 length, and no character `refused` names.
struct NameTextRules {
    // The limit and the two error kinds differ per caller, which lets table names and column names
    // share one check and still report their own errors.
    NameLimit length;
    ValidationErrorKind empty;
    ValidationErrorKind invalid_character;
};

template <typename Refused>
std::expected<void, ValidationError> check_name_text(std::string_view text, const NameTextRules& rules, Refused refused)
{
    if (text.empty())
        return std::unexpected(ValidationError(rules.empty));
    // Length counts UTF-16 units, not bytes or characters: a character outside the Basic
    // Multilingual Plane counts as two, so 128 of them make 256 units.
    std::uint64_t units = utf16_length(text);
    BX_TRY(check_name_length(rules.length, units));
    // Returning false from the visitor stops the walk, so the error carries the first refused
    // character.
    std::optional<char32_t> offender;
    for_each_character(text, [&](char32_t code_point) {
        if (refused(code_point)) {
            offender = code_point;
            return false;
        }
        return true;
    });
    if (offender)
        return std::unexpected(ValidationError::with_character(rules.invalid_character, *offender));
    return {};
}

} // namespace

// In this group the value indexes its array directly, so it must be a declared enumerator. The
// returned view refers to a string literal and stays valid for the whole run.
std::string_view table_type_text(TableType value) { return table_type_texts[static_cast<std::size_t>(value)]; }
std::string_view totals_row_function_text(TotalsRowFunction value) { return totals_row_function_texts[static_cast<std::size_t>(value)]; }
std::string_view calendar_type_text(CalendarType value) { return calendar_type_texts[static_cast<std::size_t>(value)]; }
std::string_view custom_filter_operator_text(CustomFilterOperator value) { return custom_filter_operator_texts[static_cast<std::size_t>(value)]; }
std::string_view date_time_grouping_text(DateTimeGrouping value) { return date_time_grouping_texts[static_cast<std::size_t>(value)]; }
std::string_view icon_set_text(IconSet value) { return icon_set_texts[static_cast<std::size_t>(value)]; }
std::string_view dynamic_filter_type_text(DynamicFilterType value) { return dynamic_filter_type_texts[static_cast<std::size_t>(value)]; }
std::string_view sort_by_text(SortBy value) { return sort_by_texts[static_cast<std::size_t>(value)]; }
std::string_view sort_method_text(SortMethod value) { return sort_method_texts[static_cast<std::size_t>(value)]; }

std::optional<TableType> table_type_from_text(std::string_view text) { return enum_from_text<TableType>(table_type_texts, text); }
std::optional<TotalsRowFunction> totals_row_function_from_text(std::string_view text) { return enum_from_text<TotalsRowFunction>(totals_row_function_texts, text); }
std::optional<CalendarType> calendar_type_from_text(std::string_view text) { return enum_from_text<CalendarType>(calendar_type_texts, text); }
std::optional<CustomFilterOperator> custom_filter_operator_from_text(std::string_view text) { return enum_from_text<CustomFilterOperator>(custom_filter_operator_texts, text); }
std::optional<DateTimeGrouping> date_time_grouping_from_text(std::string_view text) { return enum_from_text<DateTimeGrouping>(date_time_grouping_texts, text); }
std::optional<IconSet> icon_set_from_text(std::string_view text) { return enum_from_text<IconSet>(icon_set_texts, text); }
std::optional<DynamicFilterType> dynamic_filter_type_from_text(std::string_view text) { return enum_from_text<DynamicFilterType>(dynamic_filter_type_texts, text); }
std::optional<SortBy> sort_by_from_text(std::string_view text) { return enum_from_text<SortBy>(sort_by_texts, text); }
std::optional<SortMethod> sort_method_from_text(std::string_view text) { return enum_from_text<SortMethod>(sort_method_texts, text); }

std::uint32_t icon_count(IconSet icon_set)
{
    // The bounds are the last positions of the three-icon and four-icon groups: FourRating is 11,
    // above 7 but within 12, and gives 4. A set inserted into the enum moves these bounds.
    auto position = static_cast<std::uint8_t>(icon_set);
    return position <= 7 ? 3 : position <= 12 ? 4 : 5;
}

std::expected<TableId, ValidationError> new_table_id(std::uint32_t value)
{
    if (value == 0)
        return std::unexpected(ValidationError(ValidationErrorKind::TableIdZero));
    return value;
}

// Only zero is refused here; an id repeated within one table is caught by new_table.
std::expected<TableColumnId, ValidationError> new_table_column_id(std::uint32_t value)
{
    if (value == 0)
        return std::unexpected(ValidationError(ValidationErrorKind::TableColumnIdZero));
    return value;
}

// Walks the characters first, then looks for names that would read as a cell reference. An empty
// text has no character to refuse, so new_table_name rejects it before calling this.
std::expected<void, ValidationError> check_table_name_syntax(std::string_view display)
{
    std::optional<char32_t> offender;
    bool first = true;
    std::size_t characters = 0;
    char32_t only_character = 0;
    for_each_character(display, [&](char32_t code_point) {
        // The first character has its own rule: "1Sales" is refused at the digit while "Sales1"
        // passes this test, and a backslash is accepted only in front.
        bool allowed = first ? (is_ascii_letter(code_point) || is_alphabetic(code_point) || code_point == U'_' ||
                                code_point == U'\\')
                             : (is_ascii_letter(code_point) || is_ascii_digit(code_point) || is_alphabetic(code_point) ||
                                is_numeric(code_point) || code_point == U'.' || code_point == U'_');
        if (!allowed) {
            offender = code_point;
            return false;
        }
        first = false;
        // Overwritten on each step, so it means something only when `characters` ends at 1.
        only_character = code_point;
        ++characters;
        return true;
    });
    if (offender)
        return std::unexpected(ValidationError::with_character(ValidationErrorKind::TableNameInvalidCharacter, *offender));
    const ValidationError conflict(ValidationErrorKind::TableNameReferenceConflict);
    if (characters == 1 && (only_character == U'C' || only_character == U'R' || only_character == U'c' || only_character == U'r'))
        return std::unexpected(conflict);
    // Such names get through the character test: "AB12" is letters and digits but also a cell
    // address, and "R1C1" is caught by the second pattern.
    if (parse_a1_address(display).has_value() || reads_as_r1c1(display))
        return std::unexpected(conflict);
    return {};
}

std::expected<TableName, ValidationError> new_table_name(std::string_view text)
{
    constexpr NameTextRules rules{NameLimit::max_table_name_units, ValidationErrorKind::TableNameEmpty,
                                  ValidationErrorKind::TableNameInvalidCharacter};
    // This pass covers the whole text before the syntax test starts, so for "1 a" the error names
    // the space and not the leading digit.
    BX_TRY(check_name_text(text, rules,
                           [](char32_t code_point) { return is_control_character(code_point) || is_white_space(code_point); }));
    // The display text is copied as written, so the name does not depend on the caller's view; the
    // key is derived from the same text.
    TableName name{std::string(text), name_key(text)};
    BX_TRY(check_table_name_syntax(name.display));
    return name;
}

std::expected<std::string, ValidationError> new_table_column_name(std::string text)
{
    // The emptiness test guards front() and back(), and lets an empty name go on to be reported as
    // TableColumnNameEmpty. Only the plain space counts at the boundary.
    if (!text.empty() && (text.front() == ' ' || text.back() == ' '))
        return std::unexpected(ValidationError(ValidationErrorKind::TableColumnNameSpaceBoundary));
    return new_stored_table_column_name(std::move(text));
}

std::expected<std::string, ValidationError> new_stored_table_column_name(std::string text)
{
    constexpr NameTextRules rules{NameLimit::max_table_column_name_units, ValidationErrorKind::TableColumnNameEmpty,
                                  ValidationErrorKind::TableColumnNameInvalidCharacter};
    // Tabs and line feeds are XML characters, so a header that wraps over several lines is
    // accepted.
    BX_TRY(check_name_text(text, rules, [](char32_t code_point) { return !is_xml_character(code_point); }));
    return text;
}

// Names and ids are not validated again here, so callers should build them with the functions
// above. What is tested is how the columns relate to each other and to the range, and the order of
// the tests decides which error is reported.
std::expected<Table, ValidationError> new_table(TableId id, TableName name, TableName display_name, CellRange range,
                                                std::uint32_t header_row_count, std::uint32_t totals_row_count,
                                                std::vector<TableColumn> columns)
{
    if (columns.empty())
        return std::unexpected(ValidationError(ValidationErrorKind::TableColumnsEmpty));
    // The table needs one column entry per column of its range: A1:C10 is three wide and takes
    // exactly three.
    if (columns.size() != range.width())
        return std::unexpected(
            ValidationError::with_numbers(ValidationErrorKind::TableColumnCountMismatch, columns.size(), range.width()));
    std::set<NameKey> seen_names;
    std::set<TableColumnId> seen_ids;
    for (const TableColumn& column : columns) {
        // Uniqueness goes by the name_key of the name, not its spelling, while the error shows the
        // spelling of the later column.
        if (!seen_names.insert(name_key(column.name)).second)
            return std::unexpected(ValidationError::with_name(ValidationErrorKind::DuplicateTableColumnName, column.name));
        if (!seen_ids.insert(column.id).second)
            return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::DuplicateTableColumnId, column.id));
        // Tested inside the loop, so bad totals metadata in one column is reported before a
        // duplicate further along.
        if (!totals_metadata_consistent(column))
            return std::unexpected(ValidationError(ValidationErrorKind::InvalidTableTotalsMetadata));
    }
    // Widened to 64 bits because two 32-bit counts could wrap: 4294967295 + 1 would become 0 and
    // pass. An equal sum is allowed: one header and one totals row in a range two high leave no
    // data rows, and first_data_row() then lies past last_data_row().
    std::uint64_t frame_rows = std::uint64_t{header_row_count} + totals_row_count;
    if (frame_rows > range.height())
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::TableRowCountsExceedRange,
                                                             header_row_count, totals_row_count, range.height()));
    // Fields not assigned below keep the defaults of the struct; filter, sort state and style are
    // left empty for attach_table_metadata.
    Table table;
    table.id = id;
    table.name = std::move(name);
    table.display_name = std::move(display_name);
    table.range = range;
    table.header_row_count = header_row_count;
    table.totals_row_count = totals_row_count;
    table.columns = std::move(columns);
    return table;
}

} // namespace brindlex::workbook
