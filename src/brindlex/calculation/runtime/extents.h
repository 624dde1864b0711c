// Spill regions of a run, the area a spilled array occupies, and how far a
// whole-column (or whole-row) area really reaches. Values spilled past the last
// stored cell count as used: A1 = SEQUENCE(10) makes SUM(A:A) read ten rows.
#pragma once

#include "brindlex/calculation/runtime/counters.h"
#include "brindlex/calculation/runtime/runtime_value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// The area a spilled array occupies, with its anchor.
struct SpillRegion {
    CellKey anchor;
    std::uint64_t sheet = 0;
    workbook::CellRectangle rectangle{0, 0, 0, 0};
    bool whole_column = false;
    bool created_by_current_pass = false;
};
static_assert(sizeof(SpillRegion) == 48);

/// Per sheet position: column number -> last used row of that column.
using ColumnExtents = std::vector<std::map<std::uint32_t, std::uint32_t>>;

/// The anchor of the first region, in list order, on the key's sheet whose
/// rectangle holds the key (bounds inclusive).
[[nodiscard]] std::optional<CellKey> spill_region_anchor(std::span<const SpillRegion> regions, CellKey key);

/// The area of a rows x columns array spilled from the anchor; none for an
/// empty size, a size above 2^32, or an area leaving the sheet grid.
[[nodiscard]] std::optional<ReferenceArea> anchored_area(CellKey anchor, std::uint64_t rows, std::uint64_t columns);

/// The larger of the last stored row (0 for none) and the last row of every
/// spill region on the sheet that meets the columns.
[[nodiscard]] std::uint32_t used_last_row(std::optional<std::uint32_t> stored_last_row,
    std::span<const SpillRegion> regions, std::uint64_t sheet, std::uint32_t first_column, std::uint32_t last_column);

/// Likewise for columns: spill regions that meet the rows.
[[nodiscard]] std::uint32_t used_last_column(std::optional<std::uint32_t> stored_last_column,
    std::span<const SpillRegion> regions, std::uint64_t sheet, std::uint32_t first_row, std::uint32_t last_row);

/// The largest last used row of the area's columns in the sheet's extents map
/// together with the spill regions that meet those columns; 0 when none.
[[nodiscard]] std::uint32_t column_extent_last_row(const ColumnExtents& extents, std::span<const SpillRegion> regions,
    std::uint64_t sheet, std::uint32_t first_column, std::uint32_t last_column);

/// Whether any area has the whole-column flag, and the largest row to which such
/// areas are cut (capped at each area's last row, at least 1); a sheet-span area
/// counts on each sheet of its span.
struct WholeColumnExtent {
    bool found = false;
    std::uint32_t row_extent = 0;
};
[[nodiscard]] WholeColumnExtent whole_column_extent(const ColumnExtents& extents, std::span<const SpillRegion> regions,
    std::span<const ReferenceArea> areas);

} // namespace brindlex::calculation
