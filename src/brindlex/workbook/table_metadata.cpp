// Checks of a table's filter and sort metadata, and the resizing of its data
// rows with the filter and sort ranges following the data.
#include "brindlex/workbook/table.h"

#include "brindlex/common/expected.h"

#include <set>

namespace brindlex::workbook {

namespace {

// Indexed by the numeric value of the error in table_metadata_error_message, so the messages must
// stand in the order of the enumerators.
constexpr std::string_view table_metadata_messages[] = {
#define BX_TABLE_METADATA_ERROR_MESSAGE(variant, message) message,
    BX_TABLE_METADATA_ERRORS(BX_TABLE_METADATA_ERROR_MESSAGE)
#undef BX_TABLE_METADATA_ERROR_MESSAGE
};

// Checks one condition against the state that holds it: first where its range lies, then which of
// the optional fields its sort kind allows.
bool sort_condition_valid(const SortCondition& condition, const SortState& sort_state, ColumnSort column_sort)
{
    if (!sort_state.range.contains(condition.range))
        return false;
    // A column sort orders columns by the values of one row, so its condition must be one row
    // high; otherwise it must be one column wide. With ColumnSort::Ignored the state's own flag
    // has no effect and the one-column rule applies.
    bool one_row = column_sort == ColumnSort::Honoured && sort_state.column_sort;
    if (one_row ? condition.range.start.row != condition.range.end.row
                : condition.range.start.column != condition.range.end.column)
        return false;
    // A condition without a sort kind is held to the rules for sorting by value, which allow
    // neither a format id nor icon fields.
    switch (condition.sort_by.value_or(SortBy::Value)) {
    case SortBy::Value:
        return !condition.dxf_id && !condition.icon_set && !condition.icon_id;
    // A format id is allowed for both colour kinds but not demanded.
    case SortBy::CellColor:
    case SortBy::FontColor:
        return !condition.icon_set && !condition.icon_id;
    case SortBy::Icon:
        if (condition.dxf_id)
            return false;
        // An icon id without an icon set has nothing to be checked against: refused.
        if (condition.icon_id)
            return condition.icon_set && *condition.icon_id < icon_count(*condition.icon_set);
        // An icon sort without an icon id passes, with or without an icon set.
        return true;
    }
    return false;
}

bool filter_criteria_valid(const FilterCriteria& criteria)
{
    if (const auto* value_list = std::get_if<ValueListFilter>(&criteria)) {
        bool date_group_seen = false;
        // Date groups must follow all the other items. A value then two date groups passes, a date
        // group then a value fails, and an empty list passes.
        for (const FilterItem& item : value_list->items) {
            if (std::holds_alternative<DateGroupItem>(item))
                date_group_seen = true;
            else if (date_group_seen)
                return false;
        }
        return true;
    }
    if (const auto* custom = std::get_if<CustomFilters>(&criteria))
        return custom->filters.size() == 1 || custom->filters.size() == 2;
    // Icon ids count from 0, so a set of three icons accepts 0, 1 and 2. A missing id passes.
    if (const auto* icon = std::get_if<IconFilter>(&criteria))
        return !icon->icon_id || *icon->icon_id < icon_count(icon->icon_set);
    return true;
}

// Takes a signed 64-bit row so that a computed row can be tested before it is narrowed to 32 bits.
bool is_sheet_row(std::int64_t row) { return row >= 1 && row <= std::int64_t{max_row}; }

} // namespace

std::string_view table_metadata_error_message(TableMetadataError error)
{
    return table_metadata_messages[static_cast<std::size_t>(error)];
}

// The ranges nest: the owner must contain the state's range, which in turn must contain the range
// of each condition. The first failing check decides the error, so a misplaced range is reported
// ahead of too many conditions.
std::expected<void, TableMetadataError> check_sort_state(const CellRange& owner, const SortState& sort_state,
                                                         ColumnSort column_sort)
{
    if (!owner.contains(sort_state.range))
        return std::unexpected(TableMetadataError::RangeOutsideOwner);
    if (sort_state.conditions.size() > max_sort_conditions)
        return std::unexpected(TableMetadataError::SortStateTooLarge);
    for (const SortCondition& condition : sort_state.conditions) {
        if (!sort_condition_valid(condition, sort_state, column_sort))
            return std::unexpected(TableMetadataError::SortConditionInvalid);
    }
    return {};
}

// Moves a condition from the old data rows to the new ones, or returns nothing when it has no
// place there. Columns are never changed.
std::optional<SortCondition> remap_sort_condition(const SortCondition& condition, const CellRange& old_rows,
                                                  const CellRange& new_rows)
{
    std::uint32_t start_row;
    std::uint32_t end_row;
    // A condition spanning all the data rows stretches or shrinks with them: with data going from
    // 2..10 to 2..15, a condition on 2..10 becomes 2..15.
    if (condition.range.start.row == old_rows.start.row && condition.range.end.row == old_rows.end.row) {
        start_row = new_rows.start.row;
        end_row = new_rows.end.row;
    } else {
        // Any other condition must span the full width of the data, and it keeps its distance from
        // the first data row. With data moving from 2..10 to 5..20, a condition on row 4 lands on
        // row 7.
        bool same_columns = condition.range.start.column == old_rows.start.column &&
                            condition.range.end.column == old_rows.end.column;
        // Refusing rows above the old data also keeps the unsigned subtractions below from
        // wrapping.
        if (!same_columns || condition.range.start.row < old_rows.start.row || condition.range.end.row < old_rows.start.row)
            return std::nullopt;
        std::int64_t new_start = std::int64_t{new_rows.start.row} + (condition.range.start.row - old_rows.start.row);
        std::int64_t new_end = std::int64_t{new_rows.start.row} + (condition.range.end.row - old_rows.start.row);
        // A row cut off by shrinking is refused, not clamped: with data going from 2..10 to 2..5,
        // a condition on row 8 stays at 8, past the new end.
        if (!is_sheet_row(new_start) || !is_sheet_row(new_end) || new_end > std::int64_t{new_rows.end.row})
            return std::nullopt;
        start_row = static_cast<std::uint32_t>(new_start);
        end_row = static_cast<std::uint32_t>(new_end);
    }
    std::optional<SortCondition> moved(std::in_place, condition);
    moved->range.start.row = start_row;
    moved->range.end.row = end_row;
    return moved;
}

// Takes the wanted first and last data rows as sheet rows and derives the table range around them.
// With one header and one totals row, data rows 2..10 give the range 1..11. The new state is
// worked out on copies and stored at the end, so a false return leaves the table as it was.
bool resize_data_rows(Table& table, std::uint32_t first_data_row, std::uint32_t last_data_row)
{
    // Must come before the subtraction, which is unsigned and would wrap.
    if (first_data_row < table.header_row_count)
        return false;
    std::uint64_t new_start = first_data_row - table.header_row_count;
    if (new_start == 0 || new_start > max_row)
        return false;
    // Added in 64 bits so that a last row near the 32-bit maximum is caught by the limit check and
    // does not wrap past it.
    std::uint64_t new_end = std::uint64_t{last_data_row} + table.totals_row_count;
    if (new_end == 0 || new_end > max_row)
        return false;
    // Fewer than zero data rows would leave a range shorter than its header
    // and totals rows (or one that ends before it starts).
    if (std::uint64_t{last_data_row} + 1 < first_data_row)
        return false;
    // An auto-filter spans the header and data rows; with neither it would end before it starts.
    if (table.auto_filter && last_data_row < new_start)
        return false;

    std::uint32_t first_column = table.range.start.column;
    std::uint32_t last_column = table.range.end.column;
    CellRange new_range{{static_cast<std::uint32_t>(new_start), first_column}, {static_cast<std::uint32_t>(new_end), last_column}};
    std::uint64_t current_first = table.first_data_row();
    std::int64_t current_last = table.last_data_row();
    // Sort conditions can be mapped only from a data area that has at least one row and lies on
    // the sheet. A table whose last data row precedes its first is not usable here.
    bool usable = current_first >= 1 && current_first <= max_row && is_sheet_row(current_last) &&
                  static_cast<std::int64_t>(current_first) <= current_last;

    std::optional<AutoFilter> auto_filter = table.auto_filter;
    std::optional<SortState> sort_state = table.sort_state;
    // A filter or sort state may be narrower than the table: each keeps its own
    // columns (filter column ids count from the filter's first column) and
    // only its rows move.
    auto filter_rows = [&](CellRange range) {
        // The filter starts at the header row, not at the first data row, and stops before the
        // totals rows.
        range.start.row = static_cast<std::uint32_t>(new_start);
        range.end.row = last_data_row;
        return range;
    };
    if (usable) {
        // The old and new rows take the table's columns even for the sort state of a narrower
        // filter, so the full-width test in remap_sort_condition is made against the table.
        CellRange old_rows{{static_cast<std::uint32_t>(current_first), first_column},
                           {static_cast<std::uint32_t>(current_last), last_column}};
        CellRange new_rows{{first_data_row, first_column}, {last_data_row, last_column}};
        auto remap_state = [&](SortState& state) {
            for (SortCondition& condition : state.conditions) {
                auto moved = remap_sort_condition(condition, old_rows, new_rows);
                if (!moved)
                    return false;
                condition = std::move(*moved);
            }
            // Unlike the filter's range, a sort range leaves out the header and holds data rows
            // only.
            state.range.start.row = first_data_row;
            state.range.end.row = last_data_row;
            return true;
        };
        if (auto_filter) {
            auto_filter->range = filter_rows(auto_filter->range);
            if (auto_filter->sort_state && !remap_state(*auto_filter->sort_state))
                return false;
        }
        if (sort_state && !remap_state(*sort_state))
            return false;
    } else {
        // With no current data rows there is nothing to measure a condition's position from, so a
        // table with any sort state is refused. A filter without one needs just the new rows and
        // can still be moved.
        if (sort_state || (auto_filter && auto_filter->sort_state))
            return false;
        if (auto_filter)
            auto_filter->range = filter_rows(auto_filter->range);
    }
    // From here on nothing can be refused, so filter, sort state and range change together.
    table.auto_filter = std::move(auto_filter);
    table.sort_state = std::move(sort_state);
    table.range = new_range;
    return true;
}

// Works on its own copy of the table and runs all the checks before the first assignment, so the
// result is either a table with all the new metadata or an error. The arguments replace what the
// table held: an absent filter, sort state or style clears the old one.
std::expected<Table, TableMetadataError> attach_table_metadata(Table table, TableType table_type, bool totals_row_shown,
                                                               std::optional<AutoFilter> auto_filter,
                                                               std::optional<SortState> sort_state,
                                                               std::optional<TableStyle> table_style,
                                                               std::optional<std::string_view> unmodeled_source_metadata)
{
    if (!totals_row_shown && table.totals_row_count == 1)
        return std::unexpected(TableMetadataError::TotalsRowNotShown);
    if (auto_filter) {
        if (!table.range.contains(auto_filter->range))
            return std::unexpected(TableMetadataError::RangeOutsideOwner);
        // Column ids count from the filter's first column, not the table's. A filter three columns
        // wide accepts 0, 1 and 2, wherever it lies in the table.
        std::uint32_t width = auto_filter->range.width();
        std::set<std::uint32_t> seen_ids;
        for (const FilterColumn& filter_column : auto_filter->filter_columns) {
            if (filter_column.column_id >= width)
                return std::unexpected(TableMetadataError::FilterColumnIdOutOfRange);
            // insert reports false in `second` when the id is already in the set.
            if (!seen_ids.insert(filter_column.column_id).second)
                return std::unexpected(TableMetadataError::DuplicateFilterColumnId);
            if (filter_column.criteria && !filter_criteria_valid(*filter_column.criteria))
                return std::unexpected(TableMetadataError::FilterCriteriaInvalid);
        }
        // A sort state inside a filter must lie within the filter's range, and its column-sort
        // flag is ignored: each condition must be one column wide. The table's own sort state
        // below is held to the table range, with the flag honoured.
        if (auto_filter->sort_state)
            BX_TRY(check_sort_state(auto_filter->range, *auto_filter->sort_state, ColumnSort::Ignored));
    }
    if (sort_state)
        BX_TRY(check_sort_state(table.range, *sort_state, ColumnSort::Honoured));
    table.table_type = table_type;
    table.totals_row_shown = totals_row_shown;
    table.auto_filter = std::move(auto_filter);
    table.sort_state = std::move(sort_state);
    table.table_style = std::move(table_style);
    // Cleared first so that a call without source metadata drops the old text. An empty text that
    // is passed in still counts as present.
    table.unmodeled_source_metadata.reset();
    if (unmodeled_source_metadata)
        table.unmodeled_source_metadata = SharedText(*unmodeled_source_metadata);
    return table;
}

} // namespace brindlex::workbook
