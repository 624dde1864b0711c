// Whether a formula reaches a reference that only evaluation settles: a call
// of INDIRECT or OFFSET, followed through the defined names and the calls the
// formula makes. The full driver runs a second pass when one formula does.
#pragma once

#include "brindlex/calculation/recalculation/dependency.h"

namespace brindlex::calculation {

/// The precise walk: an INDIRECT or OFFSET call is evaluated with the values
/// known now and answers true when that fails. Every defined name is walked
/// at most once per `visited`; the first true ends the walk. Cancellation
/// answers true.
[[nodiscard]] bool walk_name_graph(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    const Expression& node, NameVisits& visited, std::vector<std::string>& bound);

/// The conservative walk: every INDIRECT or OFFSET call answers true, and LET
/// is walked as a binding call without evaluating its values.
[[nodiscard]] bool walk_name_graph_refresh(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    const Expression& node, NameVisits& visited, std::vector<std::string>& bound);

} // namespace brindlex::calculation
