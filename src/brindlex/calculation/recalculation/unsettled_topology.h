// Whether evaluation can move what formulas read: an unrecorded spill, or a
// reference chosen by value (INDIRECT, OFFSET) reached through formulas and
// defined names. Decides the two-pass run and the reuse of the kept state.
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"

#include <optional>

namespace brindlex::calculation {

/// Which walk of the name graph decides whether a formula's reads only
/// evaluation settles: the precise one of the two-pass test, or the
/// conservative one that decides whether the incremental state may be reused.
enum class NameGraphWalk : bool { Precise = false, Conservative = true };

/// Whether a formula's name-graph walk answers true, the spills aside. Both
/// walks skip the formulas that name no INDIRECT, OFFSET or LET when no
/// defined name does: nothing else reaches a call of one. None when cancelled
/// (polled per formula).
template <CancellationToken Token>
[[nodiscard]] std::optional<bool> formulas_reach_unsettled(const FormulaAnalysis& analysis, NameGraphWalk walk,
    const Token& token);

/// The two-pass test's answer, with what the conservative walk answers over
/// the formulas (the spills aside) where the test's one scan finds that too:
/// none past a spill no range records, or past a formula only the precise
/// walk answers true for.
struct UnsettledTopology {
    bool two_passes = false;
    std::optional<bool> conservative_reach;
};

/// The two-pass test: a spill no range records (noted by the array-range
/// walk), or the precise walk of a formula answering true; the conservative
/// walk taken beside it on the formulas that name INDIRECT,
/// OFFSET or LET until one answers true. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<UnsettledTopology> decide_unsettled_topology(const FormulaAnalysis& analysis,
    const Token& token);

} // namespace brindlex::calculation
