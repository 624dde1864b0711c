// Lookups of the table index and the segment tree of table ranges.
#include "brindlex/workbook/table_index.h"

#include <cassert>

namespace brindlex::workbook {

namespace {

// Adds (start, end) to a set of disjoint intervals, merging any that touch or overlap.
void merge_interval(std::map<std::uint32_t, std::uint32_t>& intervals, std::uint32_t start, std::uint32_t end)
{
    // upper_bound gives the first interval starting after start, so its predecessor is the only
    // one beginning at or before start that can reach it. The map's intervals neither overlap nor
    // touch, and that is what makes checking a single predecessor enough.
    auto next = intervals.upper_bound(start);
    if (next != intervals.begin()) {
        auto previous = std::prev(next);
        // Widened to 64 bits so that an end at the 32-bit maximum does not wrap to 0. With 3..5
        // stored, adding 6..8 gives 5 + 1 >= 6, so the two become 3..8.
        if (std::uint64_t{previous->second} + 1 >= start) {
            start = previous->first;
            end = std::max(end, previous->second);
            intervals.erase(previous);
        }
    }
    next = intervals.lower_bound(start);
    // One new interval can swallow several later ones: adding 4..9 to 5..6 and 10..12 absorbs both
    // and stores 4..12, because end grows as the loop runs.
    while (next != intervals.end() && next->first <= std::uint64_t{end} + 1) {
        end = std::max(end, next->second);
        next = intervals.erase(next);
    }
    intervals.emplace(start, end);
}

void insert_node(RangeTree& tree, std::uint32_t node, std::uint32_t low, std::uint32_t high, const CellRange& range,
                 TableLocation location)
{
    // Recorded before the covering test, so every node visited, from the root down to the covering
    // ones, knows the columns in use below it.
    merge_interval(tree.touching[node], range.start.column, range.end.column);
    if (range.start.row <= low && high <= range.end.row) {
        // emplace keeps an existing entry with the same start column. Two tables covering one node
        // from the same column would overlap, so the tree relies on its ranges being disjoint.
        tree.covering[node].emplace(range.start.column, CoveringEntry{range.end.column, location});
        return;
    }
    std::uint32_t middle = low + (high - low) / 2;
    if (range.start.row <= middle)
        insert_node(tree, 2 * node, low, middle, range, location);
    // Both halves are entered when the range crosses the middle. At the root, 1..1048576 splits
    // after row 524288, so rows 524288..524289 go down both sides.
    if (range.end.row > middle)
        insert_node(tree, 2 * node + 1, middle + 1, high, range, location);
}

} // namespace

namespace detail {

void insert_into_range_tree(RangeTree& tree, const CellRange& range, TableLocation location)
{
    insert_node(tree, 1, 1, max_row, range, location);
}

} // namespace detail

std::expected<TableIndex, ValidationError> build_table_index(std::span<const Sheet> sheets,
                                                             const std::set<NameKey>& defined_name_keys)
{
    auto index = build_table_index_cancellable(sheets, defined_name_keys, NeverCancelled{});
    if (!index) {
        assert(std::holds_alternative<ValidationError>(index.error()) && "the non-cancellable build cannot be cancelled");
        return std::unexpected(std::get<ValidationError>(std::move(index.error())));
    }
    return std::move(*index);
}

bool table_index_order(const Table& first, const Table& second)
{
    auto key = [](const Table& table) {
        // The id comes last, so it decides only between tables with identical ranges.
        return std::make_tuple(table.range.start.row, table.range.start.column, table.range.end.row,
                               table.range.end.column, table.id);
    };
    return key(first) < key(second);
}

std::optional<TableLocation> table_by_name(const TableIndex& index, std::string_view name)
{
    auto found = index.display_names.find(name_key(name));
    if (found == index.display_names.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::pair<TableLocation, std::uint64_t>> table_column_position(const TableIndex& index, TableId table_id,
                                                                             std::string_view column_name)
{
    auto table = index.ids.find(table_id);
    if (table == index.ids.end())
        return std::nullopt;
    auto names = index.column_names.find(table_id);
    if (names == index.column_names.end())
        return std::nullopt;
    auto column = names->second.find(name_key(column_name));
    if (column == names->second.end())
        return std::nullopt;
    return std::make_pair(table->second, column->second);
}

std::optional<TableLocation> table_at_cell(const TableIndex& index, SheetId sheet_id, std::uint32_t row, std::uint32_t column)
{
    auto tree = index.sheet_ranges.find(sheet_id);
    // Without the row check, row 0 would descend to the leaf of row 1 and a row past the end to
    // the last leaf, answering for the wrong row.
    if (tree == index.sheet_ranges.end() || row < 1 || row > max_row)
        return std::nullopt;
    std::uint32_t node = 1;
    std::uint32_t low = 1;
    std::uint32_t high = max_row;
    while (true) {
        auto covering = tree->second.covering.find(node);
        if (covering != tree->second.covering.end()) {
            auto after = covering->second.upper_bound(column);
            // The entry before `after` has the greatest start column not past the cell. Entries of
            // a node are disjoint, so no earlier one can hold the cell: with 2..4 and 8..9, column
            // 6 finds 2..4, which ends too soon, and the search moves down a level.
            if (after != covering->second.begin()) {
                auto entry = std::prev(after);
                if (entry->second.end_column >= column)
                    return entry->second.location;
            }
        }
        if (low == high)
            return std::nullopt;
        std::uint32_t middle = low + (high - low) / 2;
        if (row <= middle) {
            node = 2 * node;
            high = middle;
        } else {
            node = 2 * node + 1;
            low = middle + 1;
        }
    }
}

} // namespace brindlex::workbook
