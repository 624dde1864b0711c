// A run over every formula after a formula edit, built from the state the
// run before it kept: the formulas whose text is unchanged keep their parse
// and name check, and only the cells that changed are analysed again.
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/detail/reused_parses.h"
#include "brindlex/calculation/recalculation/incremental_state.h"

#include <optional>

namespace brindlex::calculation {

/// What `state` (built on `built_on`) holds that a fresh analysis of
/// `snapshot` would make again: decided by comparing, never by what the
/// edits said. Nothing is taken (`parses` null) unless the limits, the
/// defined names and every sheet's id, name and tables are as the state was
/// built under; then each sheet's cells are compared with `built_on`'s (the
/// blocks they share cost nothing), and a cell is changed where it is or was
/// a formula and its text is not the same. None when cancelled (polled per
/// sheet and per step of the comparison).
template <CancellationToken Token>
[[nodiscard]] std::optional<detail::ReusedParses> reusable_parses(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const IncrementalState& state, const WorkbookSnapshot& built_on,
    const Token& token);

/// parse_formula_parts taking from `prior` (built on `prior_snapshot`) what
/// reusable_parses finds; with either null, or nothing to take, it parses
/// everything. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<FormulaAnalysis> parse_formula_parts_from(FormulaAnalysis analysis,
    const IncrementalState* prior, const WorkbookSnapshot* prior_snapshot, const Token& token);

} // namespace brindlex::calculation
