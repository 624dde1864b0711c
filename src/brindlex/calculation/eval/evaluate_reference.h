// Evaluation of syntax nodes as references: reference literals, unions,
// intersections, ranges, spills, implicit intersection, names and calls.
#pragma once

#include "brindlex/calculation/eval/evaluate_expression.h"
#include "brindlex/calculation/reference_resolution/reference_area.h"

#include <expected>
#include <optional>
#include <vector>

namespace brindlex::calculation {

/// An error, or an area list that may be missing (a reference that lost its areas).
using ReferenceResult = std::expected<std::optional<AreaList>, FormulaError>;

/// Any number of areas, at most max_reference_areas (else
/// ResourceLimit(ReferenceAreas)); two or more must share one sheet (else #VALUE!).
[[nodiscard]] ReferenceResult evaluate_as_reference(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& node);

/// Exactly one single-sheet area.
[[nodiscard]] std::expected<ReferenceArea, FormulaError> evaluate_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, const SyntaxNode& node);

/// A defined name's parsed definition evaluated as a reference in its own scope.
[[nodiscard]] ReferenceResult evaluate_defined_name_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, const FoundDefinedName& found);

/// The cell of an area that implicit intersection picks for the formula cell
/// (row, column): the single cell, the cell in that row of one column, or in
/// that column of one row; #VALUE! otherwise.
[[nodiscard]] std::expected<CellKey, FormulaError> implicit_intersection_cell(const ReferenceArea& area,
    std::uint32_t row, std::uint32_t column);

/// Exactly one single-sheet area of a list; #REF! for a missing list, #VALUE! otherwise.
[[nodiscard]] std::expected<ReferenceArea, FormulaError> single_area_or_error(const std::optional<AreaList>& areas);

} // namespace brindlex::calculation
