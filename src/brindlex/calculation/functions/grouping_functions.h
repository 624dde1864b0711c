// PERCENTOF as a built-in callable, and the ratio it shares with the
// grouping family.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/runtime/runtime_value.h"

namespace brindlex::calculation {

/// part / whole after reading both as numbers (the part first: its error wins);
/// a Blank, zero or FALSE whole is #DIV/0!, a quotient that is not finite #NUM!.
[[nodiscard]] RuntimeValue percentof_ratio(const RuntimeValue& part, const RuntimeValue& whole);

/// The entry of built-in callables of the family: the ratio of the sums of
/// PERCENTOF's two values.
[[nodiscard]] RuntimeValue apply_builtin_percentof(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, std::span<const EvaluatedValue> values);

} // namespace brindlex::calculation
