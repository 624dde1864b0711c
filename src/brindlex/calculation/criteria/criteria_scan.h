// The walks of the conditional functions over their ranges: COUNTIF and
// COUNTIFS count the positions where every criterion holds; SUMIF, SUMIFS,
// AVERAGEIF and AVERAGEIFS add the numbers of a sum range at those positions.
// Both are bounded before the first cell is read and stop a position at its
// first failing criterion.
#pragma once

#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/eval/evaluator.h"

#include <expected>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// Criteria areas with their parsed criteria, in argument order, and the sum
/// area of the conditional sums (already in its final shape).
struct CriteriaScan {
    ReferenceArea sum_area;
    std::vector<ReferenceArea> areas;
    std::vector<Criterion> criteria;
};

struct ConditionalTotal {
    double sum = 0;
    std::uint64_t count = 0;
};

/// The positions of the sum area where every criterion holds, row by row:
/// each criteria cell read polls cancellation and charges the formula's
/// array-cell count; the numbers of the sum cells there are added under the
/// run's arithmetic semantics (other kinds skipped, an error is the failure).
/// Rows walked: the largest used extent of the areas, at most the sum area's
/// height; rows x columns x (criteria + 1) above max_array_cells is
/// ResourceLimit(ArrayCells) before any read. One step budget for the call.
[[nodiscard]] std::expected<ConditionalTotal, FormulaError> sum_matching_cells(const EvaluationContext& context,
    const EvaluationFrame& frame, const CriteriaScan& scan);

/// Whether the step budget is used again after the count (the array form
/// shares one across positions) or dropped with the call.
enum class BudgetReuse : bool { Discarded = false, Shared = true };

/// The positions of the first area's shape where the first min(criteria,
/// areas) pairs all match. Rows below the used extent of every whole-column
/// area are blank: they are tested once per criterion, without steps, and
/// counted together.
[[nodiscard]] std::expected<double, FormulaError> count_matching_cells(const EvaluationContext& context,
    const EvaluationFrame& frame, std::span<const ReferenceArea> areas, std::span<const Criterion> criteria,
    WildcardStepBudget& budget, BudgetReuse reuse);

/// MATCH's modes: 0 the first equal value; 1 the last value not above the
/// lookup value, found by halving over ascending data; -1 the last value not
/// below it before the first one below (approximate_position).
enum class MatchType : std::int8_t { Descending = -1, Exact = 0, Ascending = 1 };

/// MATCH's scan of `length` cells of a one-row or one-column area (`down`):
/// the 1-based position of the first criterion match, or in the approximate
/// modes that of approximate_position; 0 when there is none. Cell
/// reads and comparisons fail as they fail in the walks above.
[[nodiscard]] std::expected<std::uint64_t, FormulaError> match_position(const EvaluationContext& context,
    const EvaluationFrame& frame, const ReferenceArea& area, bool down, std::uint64_t length,
    const Criterion& criterion, const RuntimeValue& lookup, MatchType type, WildcardStepBudget& budget);

/// match_position over the elements of a one-row or one-column array value:
/// nothing is charged but the steps, and cancellation stops the scan.
[[nodiscard]] std::expected<std::uint64_t, FormulaError> match_position_in_values(const EvaluationFrame& frame,
    std::span<const RuntimeValue> values, const Criterion& criterion, const RuntimeValue& lookup, MatchType type,
    WildcardStepBudget& budget);

} // namespace brindlex::calculation
