// The array ranges of a snapshot: the block each array formula owns and the
// spill range each dynamic-array formula records, with every column's last
// stored row, read from the cells or derived from an earlier snapshot's.
#pragma once

#include "brindlex/calculation/eval/snapshot_view.h"
#include "brindlex/calculation/recalculation/formula_table.h"
#include "brindlex/calculation/reference_resolution/resolved_area.h"
#include "brindlex/calculation/runtime/extents.h"
#include "brindlex/common/cancellation.h"

#include <memory>
#include <optional>
#include <vector>

namespace brindlex::calculation {

/// A rectangle on one sheet (single-sheet span); `whole_column` set when it
/// runs down to the last row of the grid.
using SheetArea = ReferenceArea;

/// A block of cells one formula cell owns: a legacy array range, a recorded
/// spill range, or (placed_by_pass) a spill a pass placed.
struct ArrayRange {
    FormulaKey anchor;
    SheetArea area;
    bool placed_by_pass = false;

    friend bool operator==(const ArrayRange&, const ArrayRange&) = default;
};

/// The ranges legacy arrays and recording dynamic-array formulas own, and
/// each column's last stored row: what every analysis reads from the snapshot.
struct SnapshotArrayRanges {
    std::vector<ArrayRange> array_ranges;
    ColumnExtents column_extents;
    /// Per sheet position: whether a dynamic-array formula records no spill range.
    std::vector<bool> unrecorded_spills;
};

/// Polls before each sheet and cell; none when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<SnapshotArrayRanges> collect_snapshot_array_ranges(const WorkbookSnapshot& snapshot,
    const Token& token);

/// The ranges of an earlier snapshot, kept with it so that a later
/// snapshot's come from the cells that differ between the two.
struct KeptArrayRanges {
    std::shared_ptr<const WorkbookSnapshot> snapshot;
    std::shared_ptr<const SnapshotArrayRanges> ranges;
};

/// collect_snapshot_array_ranges of `snapshot`, derived from `kept`: a sheet
/// whose cells differ from the kept one's only in literals keeps its array
/// ranges and has its extents raised by the cells added; a sheet with a
/// formula cell among the differences, a removed cell that held its column's
/// last row, or another id at its position is walked again. Polls before
/// each sheet and each step of the comparison; none when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<SnapshotArrayRanges> derive_snapshot_array_ranges(const WorkbookSnapshot& snapshot,
    const KeptArrayRanges& kept, const Token& token);

} // namespace brindlex::calculation
