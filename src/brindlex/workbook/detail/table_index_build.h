// Bodies of the table index build and copy, one per token type.
#pragma once

#include "brindlex/workbook/table_index.h"

#include <functional>
#include <queue>
#include <vector>

namespace brindlex::workbook {

// Builds the lookup tables for all tables of a workbook and refuses clashing ids, names and cell
// ranges on the way. Each sheet goes through three passes: the first registers its tables and
// columns, the second sweeps the tables in sorted order to find overlaps, and the third fills the
// sheet's range tree. The token is polled per sheet, table and column, and an early return drops
// the partial index.
template <CancellationToken Token>
std::expected<TableIndex, SnapshotBuildError>
build_table_index_cancellable(std::span<const Sheet> sheets, const std::set<NameKey>& defined_name_keys, const Token& token)
{
    using Failure = std::unexpected<SnapshotBuildError>;
    auto fail = [](ValidationError error) { return Failure(SnapshotBuildError(std::move(error))); };
    const auto cancelled = Failure(SnapshotBuildError(Cancelled{}));

    TableIndex index;
    for (std::size_t sheet_position = 0; sheet_position < sheets.size(); ++sheet_position) {
        if (token.is_cancelled())
            return cancelled;
        const Sheet& sheet = sheets[sheet_position];
        // Programmatic names have to be unique within one sheet only, so this set starts empty for
        // each sheet, while ids and display names are checked across the whole workbook through
        // the index.
        std::set<NameKey> programmatic_keys;
        std::vector<std::size_t> to_check;
        for (std::size_t table_position = 0; table_position < sheet.tables.size(); ++table_position) {
            if (token.is_cancelled())
                return cancelled;
            const Table& table = sheet.tables[table_position];
            TableLocation location{sheet_position, table_position};
            if (!index.ids.emplace(table.id, location).second)
                return fail(ValidationError::with_numbers(ValidationErrorKind::DuplicateTableId, table.id));
            if (defined_name_keys.contains(table.display_name.key))
                return fail(ValidationError::with_name(ValidationErrorKind::TableDisplayNameConflictsWithDefinedName,
                                                       table.display_name.display));
            if (!index.display_names.emplace(table.display_name.key, location).second)
                return fail(ValidationError::with_name(ValidationErrorKind::DuplicateTableDisplayName, table.display_name.display));
            if (!programmatic_keys.insert(table.name.key).second)
                return fail(ValidationError::with_name(ValidationErrorKind::DuplicateTableProgrammaticName, table.name.display));
            auto& column_names = index.column_names[table.id];
            for (std::size_t column_position = 0; column_position < table.columns.size(); ++column_position) {
                if (token.is_cancelled())
                    return cancelled;
                const TableColumn& column = table.columns[column_position];
                index.columns[{table.id, column.id}] = TableColumnLocation{sheet_position, table_position, column_position};
                // Two columns clash when name_key gives them the same key, even if their spelling
                // differs; the error carries the name as written.
                if (!column_names.emplace(name_key(column.name), column_position).second)
                    return fail(ValidationError::with_name(ValidationErrorKind::DuplicateTableColumnName, column.name));
            }
            to_check.push_back(table_position);
        }
        // Sweep by start row: tables still open (ending at or below the row)
        // are active, keyed by start column.
        if (token.is_cancelled())
            return cancelled;
        // A sheet without tables gets no entry in sheet_ranges, so a lookup there has to allow for
        // a missing sheet.
        if (to_check.empty())
            continue;
        // Positions are sorted instead of the tables, because the recorded locations refer to the
        // order in the sheet.
        std::sort(to_check.begin(), to_check.end(), [&](std::size_t first, std::size_t second) {
            return table_index_order(sheet.tables[first], sheet.tables[second]);
        });
        struct Active {
            std::uint32_t end_column;
            TableId id;
        };
        std::map<std::uint32_t, Active> active;
        using Ending = std::pair<std::uint32_t, std::uint32_t>;  // (end row, start column)
        // std::greater puts the smallest end row on top; with the default order the loop below
        // could stop at a late ending and leave finished tables active.
        std::priority_queue<Ending, std::vector<Ending>, std::greater<>> endings;
        for (std::size_t table_position : to_check) {
            if (token.is_cancelled())
                return cancelled;
            const Table& table = sheet.tables[table_position];
            // End rows are inclusive: a table ending at row 5 is still compared with one starting
            // at row 5, and is dropped for one starting at row 6.
            while (!endings.empty() && endings.top().first < table.range.start.row) {
                active.erase(endings.top().second);
                endings.pop();
            }
            // Active tables all cover the current row and are disjoint in columns, so only the
            // last one starting at or before the new end column can clash. With columns 1-3 and
            // 6-8 active, a table over 4-7 meets 6-8, since 8 >= 4, and is refused; one over 4-5
            // meets 1-3 and passes.
            auto after = active.upper_bound(table.range.end.column);
            if (after != active.begin()) {
                auto candidate = std::prev(after);
                if (candidate->second.end_column >= table.range.start.column)
                    return fail(ValidationError::with_numbers(ValidationErrorKind::OverlappingTables, sheet.id,
                                                              candidate->second.id, table.id));
            }
            // The start column is free here, as an active table with the same one would have
            // failed the check above; each queued ending therefore erases its own table.
            active[table.range.start.column] = Active{table.range.end.column, table.id};
            endings.emplace(table.range.end.row, table.range.start.column);
        }

        RangeTree tree;
        for (std::size_t table_position : to_check) {
            if (token.is_cancelled())
                return cancelled;
            detail::insert_into_range_tree(tree, sheet.tables[table_position].range, TableLocation{sheet_position, table_position});
        }
        index.sheet_ranges.emplace(sheet.id, std::move(tree));
    }
    return index;
}

// The copied locations are positions, so they fit only a workbook with the same order of sheets,
// tables and columns.
template <CancellationToken Token>
std::optional<TableIndex> copy_table_index_cancellable(const TableIndex& index, const Token& token)
{
    return copy_part_cancellable(index, token);
}

} // namespace brindlex::workbook
