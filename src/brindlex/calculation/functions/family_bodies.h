// The entry points every family file exports, and through them the table that
// maps a function family to its bodies. A family file keeps its bodies in
// table order; its entry points switch over its own named indexes.
#pragma once

#include "brindlex/calculation/eval/call.h"

namespace brindlex::calculation {

// Lambda (lambda_functions.cpp): the helpers' array forms, the scalar forms
// (LET and LAMBDA through the evaluator, a helper's top-left cell) and the
// value forms of LET, LAMBDA and REDUCE.
[[nodiscard]] std::optional<ArrayResult> lambda_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);
[[nodiscard]] EvaluatedScalar lambda_family_scalar_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);
[[nodiscard]] std::optional<EvaluatedValue> lambda_family_value_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

// Legacy (legacy_functions.cpp): AREAS.
[[nodiscard]] RuntimeValue legacy_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);

} // namespace brindlex::calculation
