// The change impact of an edit, asked of the kept state before a run: the
// formulas the changed cells reach, and whether a change touches a recorded
// spill range the kept precedents no longer describe.
#pragma once

#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/calculation/recalculation/incremental_state.h"
#include "brindlex/calculation/recalculation/result_key_set.h"

#include <vector>

namespace brindlex::calculation {

/// The formula cells an edit can affect: readers of the changed cells (their
/// stored targets), spilling formulas whose spill or recorded range holds a
/// changed cell, the spilling formulas whose last result (`results`, when
/// given) is #SPILL! or circular and that a changed cell may have blocked, and every
/// dependent of those, by sheet id, row and column.
/// Cells on sheet ids gone are ignored. Runs under the session lock; looks
/// the changed cells up in the state's reverse index, so it costs in
/// proportion to the cells changed and the formulas reached.
[[nodiscard]] ResultKeySet analyze_change_impact(const workbook::WorkbookModel& workbook,
    const IncrementalState& state, const CalculatedCells* earlier, const std::vector<ResultKey>& changed,
    const CellResults* results = nullptr);

/// Whether a changed cell lies inside a recorded spill range, past its
/// anchor, where the kept precedents of the range's readers no longer say
/// which cells are members: a range a literal cut when the state was built,
/// which the edit may make whole again (the precedents name neither the
/// anchor nor its reads of its own members, a cycle), or a whole range of an
/// anchor without a value (`results`, the installed formula results; none
/// counts every anchor so), which a literal typed there cuts, so that its
/// readers past the literal are no longer blocked behind it. Costs nothing
/// when no range is recorded, else what analyze_change_impact's area lookups cost.
[[nodiscard]] bool changes_recorded_spill_range(const workbook::WorkbookModel& workbook,
    const IncrementalState& state, const std::vector<ResultKey>& changed, const CellResults* results);

} // namespace brindlex::calculation
