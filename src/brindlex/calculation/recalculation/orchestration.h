// The formula pass (dependency order, circular and blocked formulas set
// apart, array and spill placement) and the full evaluation driver that
// builds the analysis, collects the dependencies and runs one or two passes.
#pragma once

#include "brindlex/calculation/recalculation/dependency.h"

#include <optional>
#include <set>

namespace brindlex::calculation {

enum class PassOutcome : bool { Cancelled = false, Completed = true };

/// Evaluates every formula of `dependencies` in the smallest topological
/// order (the smallest ready key first). Starts from empty values, decimals,
/// carried outcomes and spills, and drops the ranges earlier passes placed.
/// Circular formulas and the formulas behind them get no value. Cancelled
/// leaves the outputs partly written; the caller drops the calculation.
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const Token& token);

/// The same body; with a subset the outputs already held stay and only the
/// subset's formulas are evaluated (ordering and cycles still cover all keys).
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const std::set<FormulaKey>* subset, const Token& token);

/// Collect, the two-pass test and one or two passes over an analysis built
/// from the formulas (nothing seeded): the part of a run from no kept state
/// that follows the build. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<FormulaAnalysis> evaluate_collected(FormulaAnalysis analysis, const Token& token);

/// Build, collect, the two-pass test and one or two passes. The analysis
/// refers to the snapshot, which must outlive it. None when cancelled; a
/// cancel request after the last pass completed still gives the analysis.
template <CancellationToken Token>
[[nodiscard]] std::optional<FormulaAnalysis> evaluate_full(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const Token& token);

/// Whether the area lies inside the spill range that the dynamic-array
/// formula at the anchor records. Precedents are collected against the
/// recorded ranges, so the readers of a placed cell outside it are not known
/// as its formula's dependents. False for any other formula form.
[[nodiscard]] bool inside_recorded_spill_range(const WorkbookSnapshot& snapshot, FormulaKey anchor,
    const SheetArea& area);

/// Which walk of the name graph decides whether a formula's reads only
/// evaluation settles: the precise one of the two-pass test, or the
/// conservative one that decides whether the incremental state may be reused.
enum class NameGraphWalk : bool { Precise = false, Conservative = true };

/// Whether a dynamic-array formula records no spill range, or a formula's
/// name-graph walk answers true. The precise walk skips the formulas that name
/// no INDIRECT, OFFSET or LET when no defined name does. None when cancelled
/// (polled per cell and per formula).
template <CancellationToken Token>
[[nodiscard]] std::optional<bool> has_unsettled_topology(const FormulaAnalysis& analysis, NameGraphWalk walk,
    const Token& token);

/// The two-pass test: has_unsettled_topology with the precise walk.
template <CancellationToken Token>
[[nodiscard]] std::optional<bool> needs_second_pass(const FormulaAnalysis& analysis, const Token& token)
{
    return has_unsettled_topology(analysis, NameGraphWalk::Precise, token);
}

} // namespace brindlex::calculation
