// The results of the calculation installed before a run, and the seeding
// that puts them back into a run's analysis: an incremental run evaluates
// only its dirty formulas and reads every clean one's earlier result.
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/calculation/recalculation/incremental_state.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"

namespace brindlex::calculation {

/// The per-cell maps of the calculation installed before this run.
struct EarlierResults {
    const CellResults& formula_results;
    const CalculatedCells& calculated_cells;
    const CalculatedDecimals& decimals;
    /// The array ranges and column extents of the snapshot it ran on, when
    /// kept: this run derives its own from the cells that differ.
    const KeptArrayRanges* array_ranges = nullptr;
    /// What readers read of its issue cells where the issue does not say; may be null.
    const IssueReadValues* issue_reads = nullptr;
};

enum class SeedOutcome : bool { Cancelled = false, Completed = true };

/// Puts the earlier outcomes, values, decimals and spill areas of every cell
/// whose formula is not dirty into the analysis. An array or spill member is
/// tested by its anchor's key, so a dirty dynamic-array formula never meets
/// its own old members in its way. Entries on sheets gone are skipped.
template <CancellationToken Token>
[[nodiscard]] SeedOutcome restore_stored_results(FormulaAnalysis& analysis, const EarlierResults& earlier,
    const FormulaKeySet* dirty, const Token& token);

/// The seeding of a run whose dirty results are merged into the earlier
/// maps: the spill range of every clean spilling formula (what # references
/// and whole-column reads see), and the earlier values of the cells, areas
/// and spills the dirty formulas read, found through the state's targets and
/// kept precedents: the only values their evaluation can meet, as the change
/// impact already relies on.
template <CancellationToken Token>
[[nodiscard]] SeedOutcome restore_read_results(FormulaAnalysis& analysis, const IncrementalState& state,
    const EarlierResults& earlier, const FormulaKeySet& dirty, const Token& token);

} // namespace brindlex::calculation
