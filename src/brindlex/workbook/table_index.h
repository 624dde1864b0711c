// The table index: every table of a workbook found by display name, id,
// column and cell, built with the workbook-wide table rules.
#pragma once

#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/copy_support.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/record_fields.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/validation_error.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>

namespace brindlex::workbook {

/// (sheet position in the workbook, table position in that sheet).
struct TableLocation {
    std::uint64_t sheet_position = 0;
    std::uint64_t table_position = 0;
    friend auto operator<=>(const TableLocation&, const TableLocation&) = default;
};

struct TableColumnLocation {
    std::uint64_t sheet_position = 0;
    std::uint64_t table_position = 0;
    std::uint64_t column_position = 0;
    friend auto operator<=>(const TableColumnLocation&, const TableColumnLocation&) = default;
};

struct CoveringEntry {
    std::uint32_t end_column = 0;
    TableLocation location;
    friend bool operator==(const CoveringEntry&, const CoveringEntry&) = default;
};

/// Segment tree over rows 1 to 1,048,576 of one sheet, keyed by node number
/// (node 1 covers every row; node k has children 2k and 2k+1).
struct RangeTree {
    /// Start column to (end column, table) for each table whose rows cover the node but not its parent.
    std::map<std::uint32_t, std::map<std::uint32_t, CoveringEntry>> covering;
    /// Merged disjoint column intervals (start to end) of every table reaching into the node.
    std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> touching;
    friend bool operator==(const RangeTree&, const RangeTree&) = default;
};
#define BX_RANGE_TREE_FIELDS(X) \
    X(covering, ByType)         \
    X(touching, ByType)
BX_RECORD_FIELDS(RangeTree, BX_RANGE_TREE_FIELDS);

struct TableIndex {
    std::map<NameKey, TableLocation> display_names;
    std::map<TableId, TableLocation> ids;
    std::map<std::pair<TableId, TableColumnId>, TableColumnLocation> columns;
    std::map<TableId, std::map<NameKey, std::uint64_t>> column_names;
    std::map<SheetId, RangeTree> sheet_ranges;  // sheets with tables only
    friend bool operator==(const TableIndex&, const TableIndex&) = default;
};
#define BX_TABLE_INDEX_FIELDS(X) \
    X(display_names, ByType)     \
    X(ids, ByType)               \
    X(columns, ByType)           \
    X(column_names, ByType)      \
    X(sheet_ranges, ByType)
BX_RECORD_FIELDS(TableIndex, BX_TABLE_INDEX_FIELDS);

/// Builds the index over the sheets' tables, or fails with the first broken
/// rule: DuplicateTableId, TableDisplayNameConflictsWithDefinedName,
/// DuplicateTableDisplayName, DuplicateTableProgrammaticName,
/// DuplicateTableColumnName, then OverlappingTables per sheet.
template <CancellationToken Token>
[[nodiscard]] std::expected<TableIndex, SnapshotBuildError>
build_table_index_cancellable(std::span<const Sheet> sheets, const std::set<NameKey>& defined_name_keys, const Token& token);

[[nodiscard]] std::expected<TableIndex, ValidationError> build_table_index(std::span<const Sheet> sheets,
                                                                           const std::set<NameKey>& defined_name_keys);

/// The table whose display name has the key of `name`.
[[nodiscard]] std::optional<TableLocation> table_by_name(const TableIndex& index, std::string_view name);
/// The table of that id and the 0-based position of its column so named.
[[nodiscard]] std::optional<std::pair<TableLocation, std::uint64_t>>
table_column_position(const TableIndex& index, TableId table_id, std::string_view column_name);
/// The table whose range holds the cell.
[[nodiscard]] std::optional<TableLocation> table_at_cell(const TableIndex& index, SheetId sheet_id, std::uint32_t row,
                                                         std::uint32_t column);
/// Start row, start column, end row, end column, then table id, ascending.
[[nodiscard]] bool table_index_order(const Table& first, const Table& second);

/// A copy of every map, polling before each entry at every level; nothing when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<TableIndex> copy_table_index_cancellable(const TableIndex& index, const Token& token);

namespace detail {
void insert_into_range_tree(RangeTree& tree, const CellRange& range, TableLocation location);
}

} // namespace brindlex::workbook

#include "brindlex/workbook/detail/table_index_build.h"
