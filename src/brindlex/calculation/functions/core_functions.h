// The core family: IF, AND, IFERROR, LOWER, TEXT, COUNTIF, COUNTIFS,
// SUMPRODUCT, INDEX, MATCH and the placeholder of unknown add-in functions.
// Every body evaluates its own arguments, in order and only when needed.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/eval/evaluator.h"

#include <optional>

namespace brindlex::calculation {

/// An absent argument gives `fallback`, an empty one the number 0, any other
/// its scalar value.
[[nodiscard]] RuntimeValue evaluate_optional_argument(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression* argument, RuntimeValue fallback);

/// The whole text lower-cased with the full mapping and the final-sigma rule.
[[nodiscard]] std::string lowercase_text(std::string_view text);

} // namespace brindlex::calculation
