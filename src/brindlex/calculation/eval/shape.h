// Conversions between the evaluator's shapes, cell and area reads, and implicit
// intersection with the formula cell.
#pragma once

#include "brindlex/calculation/eval/evaluate_expression.h"

namespace brindlex::calculation {

/// Counts the read (cancellation, max_array_cells), then the value with its
/// exact decimal.
[[nodiscard]] std::expected<EvaluatedScalar, FormulaError> read_cell_scalar(const EvaluationContext& context,
    const EvaluationFrame& frame, CellKey cell);

/// A single-sheet area as an array. Whole-column areas are cut to the budget's
/// row extent, and refused with #UNSUPPORTED! without an accumulating budget.
[[nodiscard]] ArrayResult read_area_as_array(const EvaluationContext& context, const EvaluationFrame& frame,
    const ReferenceArea& area, ArrayCellBudget& budget);

/// read_area_as_array under the node's own whole-column pre-scan, without exact decimals.
[[nodiscard]] std::expected<RuntimeArray, FormulaError> read_area_array(const EvaluationContext& context,
    const EvaluationFrame& frame, const SyntaxNode& node, const ReferenceArea& area);

/// Never fails: Omitted is Blank, an array its top-left element, a reference its
/// implicit intersection, a callable #VALUE!.
[[nodiscard]] EvaluatedScalar value_to_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& value);

[[nodiscard]] ArrayResult value_to_array_result(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& value, ArrayCellBudget& budget);

/// A 1 x 1 array gives a Scalar, any other array an Array.
[[nodiscard]] EvaluatedValue array_to_value(EvaluatedArray array);

[[nodiscard]] EvaluatedScalar reference_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& node);

[[nodiscard]] EvaluatedScalar implicit_intersection_scalar(const EvaluationContext& context,
    const EvaluationFrame& frame, const SyntaxNode& node);

/// The top-left element of the node's array; an error or an empty array gives an Error value.
[[nodiscard]] EvaluatedScalar first_element_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& node);

} // namespace brindlex::calculation
