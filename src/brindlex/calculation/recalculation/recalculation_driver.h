// The recalculation driver. A full run and an incremental one differ only in
// where they start: one build takes from the kept state what it holds (the
// parsed formulas and names, the precedent lists, the formula sets) and
// makes from the snapshot what it does not (with no state: everything, so
// every formula is parsed, its dependencies collected and the pass run over
// all of them); a run with a state puts back the earlier results of the clean
// formulas and runs the pass over its dirty cells (or over every formula).
// Both collect their results the same way.
#pragma once

#include "brindlex/calculation/recalculation/calculation_runner.h"
#include "brindlex/calculation/recalculation/change_impact.h"
#include "brindlex/calculation/recalculation/earlier_results.h"
#include "brindlex/calculation/recalculation/incremental_state.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"

#include <memory>
#include <optional>
#include <set>

namespace brindlex::calculation {

/// An analysis from the state and the snapshot (table digests read again, array
/// ranges derived from earlier's kept ones or read again), seeded from `earlier`
/// when given, then one pass over the dirty cells (none given: over every
/// formula). Dirty cells on sheets gone are dropped. The state is only read. None when cancelled. The snapshot must
/// outlive the analysis. Seeded and given dirty cells, the analysis holds
/// the parsed formulas of the dirty cells and their precedents and the
/// precedent lists of the dirty cells only: all the run reads of them.
template <CancellationToken Token>
[[nodiscard]] std::optional<FormulaAnalysis> evaluate_incremental(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const IncrementalState& state, const std::optional<EarlierResults>& earlier,
    const ResultKeySet* dirty, const Token& token);

/// Where a run starts. A full run: no state, no earlier results, no dirty
/// cells. An incremental run: the kept state, the earlier results to seed
/// from (none: nothing is seeded) and the edited cells' dirty closure (none:
/// every formula is evaluated).
struct RunStart {
    const IncrementalState* state = nullptr;
    std::optional<EarlierResults> earlier;
    const ResultKeySet* dirty = nullptr;
    /// The literal cells edits wrote, which block spills (null for none).
    std::shared_ptr<const ResultKeySet> written_literals;
    /// The workbook as the package held it when opened (null for a created
    /// one): its recorded spill ranges say which literals are cached members.
    std::shared_ptr<const workbook::WorkbookModel> source_workbook;
    /// The array ranges and column extents of the snapshot the state's last
    /// run calculated, when kept (null: read again from every cell); the
    /// earlier results carry their own.
    const KeptArrayRanges* kept_ranges = nullptr;
    /// For a run from no state: an earlier state and the snapshot it was
    /// built on (both or neither), whose parses and name checks the cells
    /// with unchanged texts keep.
    const IncrementalState* prior = nullptr;
    const WorkbookSnapshot* prior_snapshot = nullptr;
};

/// What a run hands on: its results and, from a full run, the state it
/// captured for the incremental runs after it.
struct RecalculationRun {
    RunnerResults results;
    std::shared_ptr<const IncrementalState> captured;
    /// The formulas the captured state holds; zero for an incremental run.
    std::uint64_t parsed_formula_count = 0;
};

/// The one build for the start (with no state it parses every formula,
/// collects and runs one or two passes; with one it polls as
/// evaluate_incremental, seeded from only the values the
/// dirty formulas read when their results can replace their earlier
/// entries), the pass, the results collected (merged into shared copies of
/// the earlier maps on that road, over every formula otherwise) and, for a
/// run from no state, the state captured. Both starts hand on the array
/// ranges of their snapshot. Nothing partial is returned: none when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<RecalculationRun> run_recalculation(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const RunStart& start, const Token& token);

/// run_recalculation from no state, without the capture: the analysis is
/// handed back instead. None when cancelled.
struct FullRun {
    RunnerResults results;
    FormulaAnalysis analysis;
};
template <CancellationToken Token>
[[nodiscard]] std::optional<FullRun> run_full_calculation(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const Token& token);

/// run_recalculation from the given state; the results only. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<RunnerResults> run_incremental_calculation(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const IncrementalState& state, const std::optional<EarlierResults>& earlier,
    const ResultKeySet* dirty, const Token& token);

} // namespace brindlex::calculation
