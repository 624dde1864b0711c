// The reference forms of INDEX, INDIRECT and OFFSET: wherever a reference is
// needed (ranges, criteria ranges, functions that walk a range) a call of one
// of them denotes exactly one single-sheet area.
#pragma once

#include "brindlex/calculation/eval/evaluate_expression.h"

#include <expected>

namespace brindlex::calculation {

/// INDEX(reference, row_num, [column_num], [area_num]): a cell, a row or a
/// column of one area. Negative indexes and area numbers below 1 are #VALUE!,
/// indexes past the area or area numbers past the list #REF!; index 0 keeps
/// every row (or column).
[[nodiscard]] std::expected<ReferenceArea, FormulaError> evaluate_reference_function(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments);

enum class DynamicReference : std::uint8_t { Indirect = 0, Offset = 1 };

/// INDIRECT(ref_text, [a1]) parses its text as a formula and evaluates it as a
/// reference in the caller's frame; every failure but a resource limit and the
/// R1C1 request (#UNSUPPORTED!) reads #REF!. OFFSET(reference, rows, cols,
/// [height], [width]) moves and resizes one area; leaving the sheet is #REF!.
[[nodiscard]] std::expected<ReferenceArea, FormulaError> evaluate_dynamic_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, DynamicReference which, ArgumentList arguments);

} // namespace brindlex::calculation
