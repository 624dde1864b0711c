// The scalar entries of the numeric function families: math, trigonometry,
// combinatorics, sums of squares, logical, engineering, statistics and finance.
// Each answers every call of its family: a value, or an Error value.
#pragma once

#include "brindlex/calculation/eval/expression.h"
#include "brindlex/calculation/functions/descriptor.h"

namespace brindlex::calculation {

// These declarations give each numeric function family one scalar entry point, and all of them
// share one signature, so a dispatcher can hold them as function pointers of a single type. The
// index selects a function inside one family, so an index is meaningful only together with the
// entry of the family it belongs to. Context and frame are passed through by const reference and
// the arguments as one list. A failure comes back inside the returned RuntimeValue rather than
// through a separate channel, which is why each entry is marked nodiscard: dropping the result
// would also drop the error.
[[nodiscard]] RuntimeValue logical_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue math_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue trigonometry_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue combinatorics_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue sum_of_squares_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue engineering_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue statistical_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue statistical_additional_family_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue financial_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue financial_additional_family_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

} // namespace brindlex::calculation
