// XMATCH, which the Lookup family's dispatch answers from its own file.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"

namespace brindlex::calculation {

/// XMATCH(lookup_value, lookup_array, [match_mode], [search_mode]): the
/// 1-based position, #N/A when nothing matches, #VALUE! for an array of
/// several rows and columns or an unknown mode.
[[nodiscard]] RuntimeValue xmatch_function(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments);

} // namespace brindlex::calculation
