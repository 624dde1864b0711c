// Worksheet tables: ids, names, columns with totals metadata, the authoring
// metadata (auto-filter, sort state, style), their checks, and the resizing
// of a table's data rows.
#pragma once

#include "brindlex/common/kind_texts.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/record_fields.h"
#include "brindlex/workbook/shared_text.h"
#include "brindlex/workbook/validation_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlex::workbook {

inline constexpr std::size_t max_sort_conditions = 64; // the application sorts by at most 64 keys

/// TableIdZero for 0.
[[nodiscard]] std::expected<TableId, ValidationError> new_table_id(std::uint32_t value);
/// TableColumnIdZero for 0.
[[nodiscard]] std::expected<TableColumnId, ValidationError> new_table_column_id(std::uint32_t value);

struct TableName {
    std::string display;
    NameKey key;
    friend bool operator==(const TableName&, const TableName&) = default;
};

/// Checks in order: TableNameEmpty; TableNameTooLong (over 255 UTF-16 units);
/// TableNameInvalidCharacter for the first control or white-space character;
/// then the syntax test of check_table_name_syntax.
[[nodiscard]] std::expected<TableName, ValidationError> new_table_name(std::string_view text);
/// First character a letter, "_" or "\"; later ones letters, digits, "." or
/// "_" (TableNameInvalidCharacter); no name that reads as C, R, a valid A1
/// address or R<digits>C<digits> (TableNameReferenceConflict).
[[nodiscard]] std::expected<void, ValidationError> check_table_name_syntax(std::string_view display);

/// Checks in order: TableColumnNameEmpty; TableColumnNameSpaceBoundary;
/// TableColumnNameTooLong (256 or more units); TableColumnNameInvalidCharacter
/// for the first character outside XML 1.0.
[[nodiscard]] std::expected<std::string, ValidationError> new_table_column_name(std::string text);
/// The same checks for a name read from a stored package, except
/// TableColumnNameSpaceBoundary: applications write headers such as "Name ",
/// and refusing one would drop its whole table.
[[nodiscard]] std::expected<std::string, ValidationError> new_stored_table_column_name(std::string text);

enum class TableType : std::uint8_t { Worksheet = 0, Xml = 1, QueryTable = 2 };
enum class TotalsRowFunction : std::uint8_t { Sum, Min, Max, Average, Count, CountNums, StdDev, Var, Custom };
enum class CalendarType : std::uint8_t {
    None, Gregorian, GregorianUs, GregorianMeFrench, GregorianArabic, Hijri, Hebrew, Taiwan, Japan, Thai, Korea, Saka,
    GregorianXlitEnglish, GregorianXlitFrench,
};
enum class CustomFilterOperator : std::uint8_t { Equal, NotEqual, LessThan, LessThanOrEqual, GreaterThan, GreaterThanOrEqual };
enum class DateTimeGrouping : std::uint8_t { Year, Month, Day, Hour, Minute, Second };
enum class IconSet : std::uint8_t {
    ThreeArrows, ThreeArrowsGray, ThreeFlags, ThreeTrafficLights1, ThreeTrafficLights2, ThreeSigns, ThreeSymbols,
    ThreeSymbols2, FourArrows, FourArrowsGray, FourRedToBlack, FourRating, FourTrafficLights, FiveArrows,
    FiveArrowsGray, FiveRating, FiveQuarters,
};
/// 0 "aboveAverage" ... 17 "yearToDate", 18 "Q1" to 21 "Q4", 22 "M1" to 33 "M12", 34 "null".
enum class DynamicFilterType : std::uint8_t {
    AboveAverage, BelowAverage, Tomorrow, Today, Yesterday, NextWeek, ThisWeek, LastWeek, NextMonth, ThisMonth,
    LastMonth, NextQuarter, ThisQuarter, LastQuarter, NextYear, ThisYear, LastYear, YearToDate,
    Q1, Q2, Q3, Q4, M1, M2, M3, M4, M5, M6, M7, M8, M9, M10, M11, M12, Null,
};
enum class SortBy : std::uint8_t { Value, CellColor, FontColor, Icon };
enum class SortMethod : std::uint8_t { Stroke, PinYin };

/// Package texts of the enumerations, by position.
[[nodiscard]] std::string_view table_type_text(TableType value);
[[nodiscard]] std::string_view totals_row_function_text(TotalsRowFunction value);
[[nodiscard]] std::string_view calendar_type_text(CalendarType value);
[[nodiscard]] std::string_view custom_filter_operator_text(CustomFilterOperator value);
[[nodiscard]] std::string_view date_time_grouping_text(DateTimeGrouping value);
[[nodiscard]] std::string_view icon_set_text(IconSet value);
[[nodiscard]] std::string_view dynamic_filter_type_text(DynamicFilterType value);
[[nodiscard]] std::string_view sort_by_text(SortBy value);
[[nodiscard]] std::string_view sort_method_text(SortMethod value);
/// The value whose text is exactly `text`, or nothing.
[[nodiscard]] std::optional<TableType> table_type_from_text(std::string_view text);
[[nodiscard]] std::optional<TotalsRowFunction> totals_row_function_from_text(std::string_view text);
[[nodiscard]] std::optional<CalendarType> calendar_type_from_text(std::string_view text);
[[nodiscard]] std::optional<CustomFilterOperator> custom_filter_operator_from_text(std::string_view text);
[[nodiscard]] std::optional<DateTimeGrouping> date_time_grouping_from_text(std::string_view text);
[[nodiscard]] std::optional<IconSet> icon_set_from_text(std::string_view text);
[[nodiscard]] std::optional<DynamicFilterType> dynamic_filter_type_from_text(std::string_view text);
[[nodiscard]] std::optional<SortBy> sort_by_from_text(std::string_view text);
[[nodiscard]] std::optional<SortMethod> sort_method_from_text(std::string_view text);

/// 3 icons for sets 0 to 7, 4 for 8 to 12, 5 for 13 to 16.
[[nodiscard]] std::uint32_t icon_count(IconSet icon_set);

struct TableFormula {
    std::string text;
    bool array = false;
    friend bool operator==(const TableFormula&, const TableFormula&) = default;
};

struct TableColumn {
    TableColumnId id = 1;
    std::string name;
    std::optional<TotalsRowFunction> totals_row_function;
    std::optional<SharedText> totals_row_label;
    std::optional<TableFormula> calculated_column_formula;
    std::optional<TableFormula> totals_row_formula;
    friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

/// Each field of a table column: how the copy takes it (a poll between its
/// two formula texts, each copied in full), what the fingerprint makes of it.
#define BX_TABLE_COLUMN_FIELDS(X)                \
    X(id, ByType, Written)                       \
    X(name, ByType, Written)                     \
    X(totals_row_function, ByType, Written)      \
    X(totals_row_label, ByType, Written)         \
    X(calculated_column_formula, ByType, Written) \
    X(totals_row_formula, AfterPoll, Written)
BX_RECORD_FIELDS(TableColumn, BX_TABLE_COLUMN_FIELDS);

struct DateGroupItem {
    std::uint16_t year = 0;
    std::optional<std::uint16_t> month;
    std::optional<std::uint16_t> day;
    std::optional<std::uint16_t> hour;
    std::optional<std::uint16_t> minute;
    std::optional<std::uint16_t> second;
    DateTimeGrouping grouping = DateTimeGrouping::Year;
    friend bool operator==(const DateGroupItem&, const DateGroupItem&) = default;
};

/// A value item (an optional text) or a date-group item.
using FilterItem = std::variant<std::optional<SharedText>, DateGroupItem>;

struct ValueListFilter {
    bool blank = false;
    std::optional<CalendarType> calendar_type;
    std::vector<FilterItem> items;
    friend bool operator==(const ValueListFilter&, const ValueListFilter&) = default;
};
#define BX_VALUE_LIST_FILTER_FIELDS(X) \
    X(blank, ByType, Written)          \
    X(calendar_type, ByType, Written)  \
    X(items, ByType, Written)
BX_RECORD_FIELDS(ValueListFilter, BX_VALUE_LIST_FILTER_FIELDS);

struct CustomFilter {
    std::optional<CustomFilterOperator> filter_operator;
    std::optional<SharedText> value;
    friend bool operator==(const CustomFilter&, const CustomFilter&) = default;
};
struct CustomFilters {
    bool and_ = false;
    std::vector<CustomFilter> filters;
    friend bool operator==(const CustomFilters&, const CustomFilters&) = default;
};
#define BX_CUSTOM_FILTERS_FIELDS(X) \
    X(and_, ByType, Written)        \
    X(filters, ByType, Written)
BX_RECORD_FIELDS(CustomFilters, BX_CUSTOM_FILTERS_FIELDS);

struct DynamicFilter {
    DynamicFilterType type = DynamicFilterType::Null;
    std::optional<SharedText> value;
    std::optional<SharedText> value_iso;
    std::optional<SharedText> max_value;
    std::optional<SharedText> max_value_iso;
    friend bool operator==(const DynamicFilter&, const DynamicFilter&) = default;
};
struct ColorFilter {
    std::optional<std::uint32_t> dxf_id;
    bool cell_color = false;
    friend bool operator==(const ColorFilter&, const ColorFilter&) = default;
};
struct IconFilter {
    IconSet icon_set = IconSet::ThreeArrows;
    std::optional<std::uint32_t> icon_id;
    friend bool operator==(const IconFilter&, const IconFilter&) = default;
};
struct TopTenFilter {
    bool top = true;
    bool percent = false;
    SharedText value;
    std::optional<SharedText> filter_value;
    friend bool operator==(const TopTenFilter&, const TopTenFilter&) = default;
};
using FilterCriteria = std::variant<ValueListFilter, CustomFilters, DynamicFilter, ColorFilter, IconFilter, TopTenFilter>;

struct FilterColumn {
    std::uint32_t column_id = 0;  // 0-based within the filter range
    bool hidden_button = false;
    bool show_button = true;
    std::optional<FilterCriteria> criteria;
    friend bool operator==(const FilterColumn&, const FilterColumn&) = default;
};
#define BX_FILTER_COLUMN_FIELDS(X)    \
    X(column_id, ByType, Written)     \
    X(hidden_button, ByType, Written) \
    X(show_button, ByType, Written)   \
    X(criteria, ByType, Written)
BX_RECORD_FIELDS(FilterColumn, BX_FILTER_COLUMN_FIELDS);

struct SortCondition {
    CellRange range;
    bool descending = false;
    std::optional<SortBy> sort_by;
    std::optional<SharedText> custom_list;
    std::optional<std::uint32_t> dxf_id;
    std::optional<IconSet> icon_set;
    std::optional<std::uint32_t> icon_id;
    friend bool operator==(const SortCondition&, const SortCondition&) = default;
};

struct SortState {
    CellRange range;
    bool case_sensitive = false;
    bool column_sort = false;
    std::optional<SortMethod> sort_method;
    std::vector<SortCondition> conditions;
    friend bool operator==(const SortState&, const SortState&) = default;
};
#define BX_SORT_STATE_FIELDS(X)        \
    X(range, ByType, Written)          \
    X(case_sensitive, ByType, Written) \
    X(column_sort, ByType, Written)    \
    X(sort_method, ByType, Written)    \
    X(conditions, ByType, Written)
BX_RECORD_FIELDS(SortState, BX_SORT_STATE_FIELDS);

struct AutoFilter {
    CellRange range;
    bool range_written = true;  // the range is written as the filter's own reference
    std::vector<FilterColumn> filter_columns;
    std::optional<SortState> sort_state;
    friend bool operator==(const AutoFilter&, const AutoFilter&) = default;
};
#define BX_AUTO_FILTER_FIELDS(X)        \
    X(range, ByType, Written)           \
    X(range_written, ByType, Written)   \
    X(filter_columns, ByType, Written)  \
    X(sort_state, ByType, Written)
BX_RECORD_FIELDS(AutoFilter, BX_AUTO_FILTER_FIELDS);

struct TableStyle {
    std::optional<SharedText> name;
    bool show_first_column = false;
    bool show_last_column = false;
    bool show_row_stripes = false;
    bool show_column_stripes = false;
    friend bool operator==(const TableStyle&, const TableStyle&) = default;
};

struct Table {
    TableId id = 1;
    TableName name;
    TableName display_name;
    CellRange range;
    TableType table_type = TableType::Worksheet;
    std::uint32_t header_row_count = 1;
    std::uint32_t totals_row_count = 0;
    bool totals_row_shown = true;
    std::vector<TableColumn> columns;
    std::optional<AutoFilter> auto_filter;
    std::optional<SortState> sort_state;
    std::optional<TableStyle> table_style;
    std::optional<SharedText> unmodeled_source_metadata;

    /// The range's start row plus the header rows (may pass the end for a table without data rows).
    [[nodiscard]] std::uint64_t first_data_row() const { return std::uint64_t{range.start.row} + header_row_count; }
    /// The range's end row minus the totals rows (may be below the start).
    [[nodiscard]] std::int64_t last_data_row() const
    {
        return static_cast<std::int64_t>(range.end.row) - static_cast<std::int64_t>(totals_row_count);
    }
    friend bool operator==(const Table&, const Table&) = default;
};

/// Each field of a table: how the copy takes it, what the fingerprint makes of it.
#define BX_TABLE_FIELDS(X)                        \
    X(id, ByType, Written)                        \
    X(name, ByType, Written)                      \
    X(display_name, ByType, Written)              \
    X(range, ByType, Written)                     \
    X(table_type, ByType, Written)                \
    X(header_row_count, ByType, Written)          \
    X(totals_row_count, ByType, Written)          \
    X(totals_row_shown, ByType, Written)          \
    X(columns, ByType, Written)                   \
    X(auto_filter, ByType, Written)               \
    X(sort_state, ByType, Written)                \
    X(table_style, ByType, Written)               \
    X(unmodeled_source_metadata, ByType, Written)
BX_RECORD_FIELDS(Table, BX_TABLE_FIELDS);

/// A worksheet table with totals_row_shown set and no authoring metadata.
/// Checks in order: TableColumnsEmpty; TableColumnCountMismatch; per column
/// DuplicateTableColumnName, DuplicateTableColumnId, InvalidTableTotalsMetadata;
/// TableRowCountsExceedRange.
[[nodiscard]] std::expected<Table, ValidationError> new_table(TableId id, TableName name, TableName display_name,
                                                              CellRange range, std::uint32_t header_row_count,
                                                              std::uint32_t totals_row_count,
                                                              std::vector<TableColumn> columns);

#define BX_TABLE_METADATA_ERRORS(X)                                                                      \
    X(RangeOutsideOwner, "table filter or sort metadata range extends outside its owner")                \
    X(FilterColumnIdOutOfRange, "table filter column identifier exceeds the filter range width")         \
    X(DuplicateFilterColumnId, "table auto-filter contains a duplicate column identifier")               \
    X(SortStateTooLarge, "table sort state exceeds the 64-condition limit")                              \
    X(SortConditionInvalid, "table sort condition is outside or incorrectly oriented for its sort state") \
    X(FilterCriteriaInvalid, "table filter criteria violate OOXML ordering or cardinality")              \
    X(TotalsRowNotShown, "a table with one totals row must mark that row as shown")

enum class TableMetadataError : std::uint8_t { BX_TABLE_METADATA_ERRORS(BX_KIND_ENUMERATOR) };

/// The fixed message of a refusal.
[[nodiscard]] std::string_view table_metadata_error_message(TableMetadataError error);

/// Whether a sort state's columnSort flag counts: a table's own sort state may
/// sort by columns, an auto-filter's conditions are one column each whatever
/// the flag says.
enum class ColumnSort : bool { Ignored, Honoured };

/// RangeOutsideOwner, SortStateTooLarge or SortConditionInvalid. With
/// ColumnSort::Honoured and the columnSort flag, conditions must span one row,
/// otherwise one column.
[[nodiscard]] std::expected<void, TableMetadataError> check_sort_state(const CellRange& owner, const SortState& sort_state,
                                                                       ColumnSort column_sort);

/// The condition moved from the old data rectangle to the new one, or nothing when refused.
[[nodiscard]] std::optional<SortCondition> remap_sort_condition(const SortCondition& condition, const CellRange& old_rows,
                                                                const CellRange& new_rows);

/// Sets the data rows (remapping filter and sort ranges); false, with the
/// table unchanged, when refused.
[[nodiscard]] bool resize_data_rows(Table& table, std::uint32_t first_data_row, std::uint32_t last_data_row);

/// Validates the authoring metadata against the table and installs it, or
/// refuses the whole table.
[[nodiscard]] std::expected<Table, TableMetadataError> attach_table_metadata(
    Table table, TableType table_type, bool totals_row_shown, std::optional<AutoFilter> auto_filter,
    std::optional<SortState> sort_state, std::optional<TableStyle> table_style,
    std::optional<std::string_view> unmodeled_source_metadata);

} // namespace brindlex::workbook
