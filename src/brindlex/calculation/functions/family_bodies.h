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

// The numeric families (logical_functions.cpp, math_functions.cpp, ...): one
// scalar entry each; every numeric result leaves its body finite or as #NUM!.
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
[[nodiscard]] RuntimeValue statistical_additional_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue financial_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue financial_additional_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);

} // namespace brindlex::calculation
