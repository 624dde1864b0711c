// The calculation runners: evaluate, screen every formula cell, choose each
// cell's result (a value or the issue that explains why it has none), expand
// array and spill results onto their member cells, and hand over the three
// result maps. The recalculation driver collects every run through them.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/calculation/recalculation/materialized.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"
#include "brindlex/calculation/syntax/decimal.h"
#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"

#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace brindlex::calculation {

/// "calculation.resource_limit_exceeded" with the limit's key as detail.
[[nodiscard]] CalculationIssue resource_limit_issue(LimitKind kind);

/// What readers read of a cell whose result is the issue, when the run that
/// chose it kept nothing else for the cell: the error the issue stands for.
[[nodiscard]] RuntimeValue issue_read_value(const CalculationIssue& issue);

/// What the evaluated cell hands its readers when that is not
/// issue_read_value of the issue chosen for it; none otherwise.
[[nodiscard]] std::optional<RuntimeValue> issue_read_of(const FormulaAnalysis& analysis, FormulaKey key,
    const CalculationIssue& issue);

/// Every reason the formula cannot be calculated, sorted by kind (an absent
/// detail first, then detail bytes) without duplicates. Evaluates nothing.
[[nodiscard]] std::vector<CalculationIssue> screen_formula(const FormulaAnalysis& analysis, std::uint64_t sheet,
    std::uint32_t row, std::uint32_t column, const workbook::FormulaCell& formula);

/// Which clock the formula statically reaches without its input: TODAY while
/// today_serial is absent, else NOW while now_serial is absent, through LET
/// and LAMBDA bodies, MAP's arrays and the defined names it uses (each walked
/// once); none when it reaches neither.
[[nodiscard]] std::optional<ClockDependency> missing_clock_input(const CalculationOptions& options,
    const FormulaAnalysis& analysis, std::uint64_t sheet, const ParsedFormula& formula);

/// Every legacy-array and spill cell (anchors and members); direct formula
/// cells are read from `cell_results`. A legacy array whose declared range
/// holds more than max_array_cells cells records only its anchor: expanding a
/// sheet-sized range would exhaust memory. None when cancelled (polled per
/// element).
template <CancellationToken Token>
[[nodiscard]] std::optional<CalculatedCells> resolve_calculated_cells(const WorkbookSnapshot& snapshot,
    const FormulaAnalysis& analysis, const CellResults& cell_results, const Token& token);

/// What one run hands to the result assembly.
struct RunnerResults {
    CellResults cell_results;
    CalculatedCells calculated_cells;
    CalculatedDecimals calculated_decimals;
    IssueReadValues issue_reads;
    std::uint64_t evaluated_formula_count = 0;
    /// Set when the maps are the earlier calculation's with only these cells'
    /// entries (ascending) replaced: nothing else can differ from it.
    std::optional<std::vector<ResultKey>> replaced;
    /// The array ranges and column extents of the snapshot (incremental runs),
    /// for the next run to derive its own from.
    std::shared_ptr<const SnapshotArrayRanges> snapshot_ranges;
};

/// Screening, result choice, members and decimals over an evaluated analysis:
/// the body both runners share. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<RunnerResults> collect_runner_results(const WorkbookSnapshot& snapshot,
    const FormulaAnalysis& analysis, const Token& token);

/// collect_runner_results over an analysis the run drops afterwards: the
/// pass's values go once the issue reads have them, its decimals once the
/// results keep theirs, so neither stands beside the whole result maps. A
/// sheet whose formula cells are one run of the pass's ids and place no cells
/// takes the pass's value and decimal slabs as its kept ones, with only the
/// cells whose chosen result is not their value written over them.
template <CancellationToken Token>
[[nodiscard]] std::optional<RunnerResults> collect_runner_results_dropping_values(const WorkbookSnapshot& snapshot,
    FormulaAnalysis& analysis, const Token& token);

/// Takes one chosen result: the formula's key, its cell and the result.
using ChosenResultSink = std::function<void(const FormulaKey&, const ResultKey&, CellCalculationResult&&)>;

/// The results collect_runner_results chooses for the formula cells `chosen`
/// (formulas without a carried result), screened together with the formulas
/// they read directly, as that body screens them; the rest is not visited.
/// Each is handed to `take` once, in the set's order but for those whose
/// choice waits for the screening of what they read, which come last. False
/// when cancelled.
template <CancellationToken Token>
[[nodiscard]] bool collect_chosen_results(const WorkbookSnapshot& snapshot, const FormulaAnalysis& analysis,
    const FormulaKeySet& chosen, const ChosenResultSink& take, const Token& token);

} // namespace brindlex::calculation
