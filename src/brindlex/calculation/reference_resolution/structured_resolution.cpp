// Structured reference resolution over the table index.
#include "brindlex/calculation/reference_resolution/structured_resolution.h"

#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/table.h"

#include <limits>

namespace brindlex::calculation {

namespace {


// Turns a table reference such as Sales[Amount] into one rectangle on the table's sheet. The table
// comes first, by name or as the one around the formula's cell; then the columns narrow its width,
// and the items are merged into one band of rows. Results are errors, an empty optional when the
// items select no rows, or a single area. structured_reference_error repeats the checks that don't
// depend on the formula's position, using the same column lookup.
const workbook::Table& table_at(const workbook::WorkbookModel& workbook, workbook::TableLocation location)
{
    return workbook.sheets[location.sheet_position].tables[location.table_position];
}

// Strips spaces only, no tabs or other blanks, and gives an empty view for text that is all
// spaces. For " Name " first is 1 and the last non-space is at 4, so the length is 4 + 1 - 1 = 4.
// The result views the caller's text and must not outlive it.
std::string_view without_boundary_spaces(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

std::optional<std::uint64_t> column_position(const workbook::WorkbookModel& workbook, const workbook::Table& table,
                                             const std::string& name)
{
    // The index is asked first, so the scan below runs only when it finds nothing; the scan then
    // returns the first match in column order.
    auto found = workbook::table_column_position(workbook.table_index, table.id, name);
    if (found)
        return found->second;
    // A stored column may be named "Name ": the reference grammar trims the
    // spaces inside the brackets, so Sales[Name ] arrives here as Name.
    const workbook::NameKey key = workbook::name_key(name);
    for (std::size_t position = 0; position < table.columns.size(); ++position) {
        const std::string_view stored = table.columns[position].name;
        // Trimming always shortens a padded name, so the size test cheaply passes over names of
        // the same length before a key is built.
        if (stored.size() != name.size() && workbook::name_key(without_boundary_spaces(stored)) == key)
            return position;
    }
    return std::nullopt;
}

// The position counts from zero at the table's left edge: a table starting in column 3 has
// position 2 in column 5. The sum is made in 64 bits so that an overflow gives #REF! instead of
// wrapping to a low column.
std::expected<std::uint32_t, FormulaError> column_at(const workbook::Table& table, std::uint64_t position)
{
    std::uint64_t column = std::uint64_t{table.range.start.column} + position;
    if (column > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(FormulaError::Ref);
    return static_cast<std::uint32_t>(column);
}

// Sheet rows, with both ends included.
struct RowBand {
    std::uint32_t first;
    std::uint32_t last;
};

} // namespace

// Returns the whole sheet name, brackets included, and prefers the first sheet when both names
// hold a bracket.
std::optional<std::string> first_bracketed_sheet_name(const SheetPrefix& prefix)
{
    if (prefix.sheet.find('[') != std::string::npos)
        return prefix.sheet;
    if (prefix.last_sheet && prefix.last_sheet->find('[') != std::string::npos)
        return *prefix.last_sheet;
    return std::nullopt;
}

std::expected<workbook::TableLocation, FormulaError>
find_structured_reference_table(const workbook::WorkbookModel& workbook, FormulaPosition position,
                                const StructuredReference& reference)
{
    // The formula's own cell must lie on the grid even when the table is named and the position
    // isn't needed to find it.
    if (position.row < 1 || position.row > workbook::max_row || position.column < 1 || position.column > workbook::max_column)
        return std::unexpected(FormulaError::Ref);
    if (reference.table_name) {
        auto found = workbook::table_by_name(workbook.table_index, *reference.table_name);
        if (!found)
            return std::unexpected(FormulaError::Name);
        return *found;
    }
    // Only the unnamed form uses the sheet position as an index, so it is checked here and not for
    // named tables.
    if (position.sheet >= workbook.sheets.size())
        return std::unexpected(FormulaError::Ref);
    auto found = workbook::table_at_cell(workbook.table_index, workbook.sheets[position.sheet].id, position.row,
                                         position.column);
    if (!found)
        return std::unexpected(FormulaError::Value);
    return *found;
}

std::expected<std::optional<std::vector<ReferenceArea>>, FormulaError>
resolve_structured_reference(const workbook::WorkbookModel& workbook, FormulaPosition position,
                             const StructuredReference& reference)
{
    auto location = BX_TRY(find_structured_reference_table(workbook, position, reference));
    const workbook::Table& table = table_at(workbook, location);
    std::uint64_t first_row = table.range.start.row;
    std::uint64_t last_row = table.range.end.row;
    // A table on rows 5 to 12 with one header row and one totals row has data_first 6 and
    // data_last 11.
    std::uint64_t data_first = first_row + table.header_row_count;
    // These checks come before the subtractions: the totals count must not exceed last_row, and
    // data_first must be at least 1 for the header band's data_first - 1, or the unsigned values
    // would wrap.
    if (data_first > std::numeric_limits<std::uint32_t>::max() || data_first == 0 || last_row < table.totals_row_count)
        return std::unexpected(FormulaError::Ref);
    std::uint64_t data_last = last_row - table.totals_row_count;

    std::uint32_t first_column = table.range.start.column;
    std::uint32_t last_column = table.range.end.column;
    if (reference.columns) {
        if (const auto* single = std::get_if<StructuredColumnsSingle>(&*reference.columns)) {
            auto position_in_table = column_position(workbook, table, single->name);
            if (!position_in_table)
                return std::unexpected(FormulaError::Ref);
            first_column = last_column = BX_TRY(column_at(table, *position_in_table));
        } else {
            const auto& range = std::get<StructuredColumnsRange>(*reference.columns);
            auto start = column_position(workbook, table, range.first);
            auto end = column_position(workbook, table, range.last);
            if (!start || !end)
                return std::unexpected(FormulaError::Ref);
            // The two columns may be written in either order: positions 4 and 1 give the columns
            // from 1 to 4.
            first_column = BX_TRY(column_at(table, *start < *end ? *start : *end));
            last_column = BX_TRY(column_at(table, *start < *end ? *end : *start));
        }
    }

    std::vector<StructuredItem> items(reference.items.begin(), reference.items.end());
    // [Amount] names the column's data rows of the table holding the formula,
    // as Sales[Amount] does: a totals row's SUBTOTAL(109,[Amount]) totals it.
    // Read as a value the evaluator takes the formula's own row of it.
    if (items.empty())
        items.push_back(StructuredItem::Data);
    std::optional<RowBand> rows;
    // Widens the one band to hold each item, so the result is a single block of rows. In a table
    // on rows 5 to 12 with one header and one totals row, headers (5 to 5) and data (6 to 11) give
    // 5 to 11.
    auto include = [&](std::uint64_t first, std::uint64_t last) {
        auto band = RowBand{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
        if (!rows) {
            rows = band;
            return;
        }
        rows->first = band.first < rows->first ? band.first : rows->first;
        rows->last = band.last > rows->last ? band.last : rows->last;
    };
    for (StructuredItem item : items) {
        switch (item) {
        case StructuredItem::All: include(first_row, last_row); break;
        case StructuredItem::Data:
            // With a header on row 5 and totals on row 6, data_first is 6 and data_last 5: there
            // are no data rows, and the item adds nothing rather than a reversed band.
            if (data_first <= data_last)
                include(data_first, data_last);
            break;
        case StructuredItem::Headers:
            if (table.header_row_count == 0)
                return std::unexpected(FormulaError::Ref);
            include(first_row, data_first - 1);
            break;
        case StructuredItem::Totals:
            // A missing totals row adds nothing and isn't an error, unlike missing headers. With
            // one totals row ending at 12, the band starts at 12 + 1 - 1 = 12.
            if (table.totals_row_count > 0 && table.totals_row_shown)
                include(last_row + 1 - table.totals_row_count, last_row);
            break;
        case StructuredItem::ThisRow:
            // The formula must be on the table's sheet and level with a data row; a header or
            // totals row gives #VALUE!. Its column isn't tested, so a formula beside a named table
            // can use this too.
            if (position.sheet != location.sheet_position || position.row < data_first || position.row > data_last)
                return std::unexpected(FormulaError::Value);
            include(position.row, position.row);
            break;
        }
    }
    // Distinct from an error: the reference is valid but selects no rows, as when only totals are
    // asked of a table that has none.
    if (!rows)
        return std::optional<std::vector<ReferenceArea>>{};
    std::vector<ReferenceArea> areas;
    areas.push_back(ReferenceArea::single_sheet(location.sheet_position, rows->first, first_column, rows->last,
                                                last_column, false));
    return std::optional<std::vector<ReferenceArea>>{std::move(areas)};
}

// True for [Amount], false for Sales[Amount] and for a reference that writes out any item. The
// columns aren't looked at.
bool reads_own_table_column(const StructuredReference& reference)
{
    return !reference.table_name && reference.items.empty();
}

// Without a position, an unnamed reference has no table to find and gives #VALUE!. An empty result
// doesn't promise that resolution succeeds, since a this-row item still depends on where the
// formula stands.
std::optional<FormulaError> structured_reference_error(const workbook::WorkbookModel& workbook,
                                                       const StructuredReference& reference)
{
    if (!reference.table_name)
        return FormulaError::Value;
    auto location = workbook::table_by_name(workbook.table_index, *reference.table_name);
    if (!location)
        return FormulaError::Name;
    const workbook::Table& table = table_at(workbook, *location);
    if (reference.columns) {
        if (const auto* single = std::get_if<StructuredColumnsSingle>(&*reference.columns)) {
            if (!column_position(workbook, table, single->name))
                return FormulaError::Ref;
        } else {
            const auto& range = std::get<StructuredColumnsRange>(*reference.columns);
            if (!column_position(workbook, table, range.first) || !column_position(workbook, table, range.last))
                return FormulaError::Ref;
        }
    }
    for (StructuredItem item : reference.items) {
        if (item == StructuredItem::Headers && table.header_row_count == 0)
            return FormulaError::Ref;
    }
    return std::nullopt;
}

} // namespace brindlex::calculation
