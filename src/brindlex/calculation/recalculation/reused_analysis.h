// What a run's analysis takes from the state an earlier run kept: a run from
// the state takes its parts (seeded, only those its dirty formulas read); a
// run over every formula after a formula edit keeps the parse and name check
// of the formulas whose text is unchanged, and only the cells that changed
// are analysed again.
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/detail/reused_parses.h"
#include "brindlex/calculation/recalculation/incremental_state.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"

#include <optional>

namespace brindlex::calculation {

/// Whether a run from a state takes its precedent lists into the analysis,
/// or collects them again and takes none.
enum class KeptLists : bool { Taken = true, Collected = false };

/// Takes what the state holds into the analysis: the parsed formulas and
/// precedent lists (with seeded dirty cells only those the run reads: the
/// dirty formulas' and their precedents' trees, the dirty formulas' lists,
/// made from the kept places), the defined names, the syntax errors, the
/// name check's sets and the cycle sets, each in key order with a poll
/// before each element (the formula table read whole is shared, not copied,
/// after one poll). False when cancelled.
template <CancellationToken Token>
[[nodiscard]] bool take_state_parts(FormulaAnalysis& analysis, const IncrementalState& state,
    const FormulaKeySet* read_by_dirty, KeptLists taken, const Token& token);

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
