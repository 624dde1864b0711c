// The two entries through which the formula passes evaluate one formula cell:
// the whole array result (array formulas) or one value (every other cell).
#pragma once

#include "brindlex/calculation/eval/evaluate_expression.h"

namespace brindlex::calculation {

/// The result array, or the first FormulaError that stopped array evaluation.
/// A formula whose value is a LAMBDA or a built-in function gives 1 x 1 #CALC!.
[[nodiscard]] ArrayResult evaluate_formula_cell(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& root);

/// One value; never fails. A callable result gives #CALC!.
[[nodiscard]] EvaluatedScalar evaluate_formula_result(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& root);

} // namespace brindlex::calculation
