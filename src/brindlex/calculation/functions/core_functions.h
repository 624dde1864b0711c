// The core family: IF, AND, IFERROR, LOWER, TEXT, COUNTIF, COUNTIFS,
// SUMPRODUCT, INDEX, MATCH and the placeholder of unknown add-in functions.
// Every body evaluates its own arguments, in order and only when needed.
#pragma once

#include "brindlex/calculation/eval/expression.h"
#include "brindlex/calculation/functions/descriptor.h"

#include <optional>

namespace brindlex::calculation {

/// The family's indexes, in table order.
enum class CoreFunction : FunctionIndex {
    If = 0,
    And = 1,
    IfError = 2,
    Lower = 3,
    Text = 4,
    CountIf = 5,
    CountIfs = 6,
    SumProduct = 7,
    Index = 8,
    Match = 9,
    DummyFunction = 10,
};

/// The scalar body; every failure is an Error value.
[[nodiscard]] RuntimeValue core_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);

/// The array forms of IF, COUNTIF, COUNTIFS and INDEX: an array, an error, or
/// none when the call is left to the scalar body (COUNTIF and COUNTIFS whose
/// ranges do not prepare or whose criteria are no multi-cell references).
[[nodiscard]] std::optional<ArrayResult> core_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

/// An absent argument gives `fallback`, an empty one the number 0, any other
/// its scalar value.
[[nodiscard]] RuntimeValue evaluate_optional_argument(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode* argument, RuntimeValue fallback);

/// The whole text lower-cased with the full mapping and the final-sigma rule.
[[nodiscard]] std::string lowercase_text(std::string_view text);

} // namespace brindlex::calculation
