// The calculation runners: evaluate, screen every formula cell, choose each
// cell's result (a value or the issue that explains why it has none), expand
// array and spill results onto their member cells, and hand over the three
// result maps. The recalculation driver collects every run through them.
#pragma once

#include "brindlex/calculation/decimal.h"
#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/materialized.h"
#include "brindlex/common/common.h"
#include "brindlex/workbook/workbook.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace brindlex::calculation {

/// A calculated cell: sheet id, row, column.
using ResultKey = workbook::SheetCell;

/// A calculated value, or the one issue that explains why the cell has none.
using CellCalculationResult = std::variant<workbook::CellValue, CalculationIssue>;

/// A cell the calculation gives a result, with how it got it. For the direct
/// origin only the result and the origin are meaningful.
struct CalculatedCell {
    CellCalculationResult result;
    CellOrigin origin = CellOrigin::DirectFormula;
    workbook::CellRange range;
    ResultKey anchor;

    friend bool operator==(const CalculatedCell&, const CalculatedCell&) = default;
};

// Shared between revisions: a recalculation copies the earlier maps' segment
// pointers and writes only the segments and chunks of the cells it replaced.
using CellResults = ChunkedMap<ResultKey, CellCalculationResult>;
using CalculatedCells = ChunkedMap<ResultKey, CalculatedCell>;
using CalculatedDecimals = ChunkedMap<ResultKey, Decimal>;

/// "calculation.resource_limit_exceeded" with the limit's key as detail.
[[nodiscard]] CalculationIssue resource_limit_issue(LimitKind kind);

/// Every reason the formula cannot be calculated, sorted by kind (an absent
/// detail first, then detail bytes) without duplicates. Evaluates nothing.
[[nodiscard]] std::vector<CalculationIssue> screen_formula(const FormulaAnalysis& analysis, std::uint64_t sheet,
    std::uint32_t row, std::uint32_t column, const workbook::FormulaCell& formula);

/// Whether the formula statically reaches TODAY while today_serial is absent,
/// or NOW while now_serial is absent, through LET and LAMBDA bodies, MAP's
/// arrays and the defined names it uses (each walked once).
[[nodiscard]] bool requires_missing_clock_input(const CalculationOptions& options, const FormulaAnalysis& analysis,
    std::uint64_t sheet, const ParsedFormula& formula);

/// The formula cells' own results, then every legacy-array and spill member.
/// A legacy array whose declared range holds more than max_array_cells cells
/// records only its anchor: expanding a sheet-sized range would exhaust memory.
/// None when cancelled (polled per element).
template <CancellationToken Token>
[[nodiscard]] std::optional<CalculatedCells> resolve_calculated_cells(const WorkbookSnapshot& snapshot,
    const FormulaAnalysis& analysis, const CellResults& cell_results, const Token& token);

/// What one run hands to the result assembly.
struct RunnerResults {
    CellResults cell_results;
    CalculatedCells calculated_cells;
    CalculatedDecimals calculated_decimals;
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

/// The results collect_runner_results chooses for the formula cells `chosen`
/// (formulas without a carried result), screened together with the formulas
/// they read directly, as that body screens them; the rest is not visited.
/// None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<CellResults> collect_chosen_results(const WorkbookSnapshot& snapshot,
    const FormulaAnalysis& analysis, const std::set<FormulaKey>& chosen, const Token& token);

} // namespace brindlex::calculation
