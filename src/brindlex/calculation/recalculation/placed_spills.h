// The spills a pass placed: the one writer, place_spill, and the questions
// asked of what it wrote (the ranges a pass placed, the recorded ranges a
// spill stays inside or leaves, the anchors a literal cut to themselves).
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// Records a spill placed (or put back) at the anchor: its range where the
/// evaluator and the analysis read it, and its rows in the column extents
/// whole-column reads see. The only writer of the spill ranges.
void place_spill(FormulaAnalysis& analysis, FormulaKey anchor, const SheetArea& area);

/// The cells of an area.
[[nodiscard]] std::uint64_t area_cell_count(const SheetArea& area);

/// Whether a pass placed an array range of the analysis (a spill past its
/// recorded range): the precedents collected before it do not name its cells.
[[nodiscard]] bool has_pass_placed_range(const FormulaAnalysis& analysis);

/// The array ranges a pass placed, in the order placed.
[[nodiscard]] std::vector<ArrayRange> pass_placed_ranges(const FormulaAnalysis& analysis);

/// The dynamic-array anchors whose recorded range a literal of the user's
/// cut to the anchor alone (note_cached_members), ascending: the readers of
/// the cells past the anchor then read those cells, not the anchor.
[[nodiscard]] std::vector<FormulaKey> cut_spill_anchors(const FormulaAnalysis& analysis);

/// Whether a dirty dynamic-array formula spills, or spilled before (in
/// `earlier`, the calculated cells of the run the state's results came
/// from), past the range it records, or past its anchor where the anchor is
/// among `cut_anchors` (a literal cut that range when the state was built):
/// the readers of those cells are not among its dependents, so they kept
/// their earlier results. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<bool> spill_left_recorded_range(const FormulaAnalysis& analysis,
    std::span<const FormulaKey> cut_anchors, const CalculatedCells& earlier, const FormulaKeySet& dirty,
    const Token& token);

} // namespace brindlex::calculation
