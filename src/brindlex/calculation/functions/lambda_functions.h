// The LAMBDA helpers of the Lambda family, MAP, BYROW, BYCOL, MAKEARRAY, REDUCE
// and SCAN: a callable applied element by element, row by row or as a running
// accumulator, with the output and work limits charged before the first call.
// The family's entry points are in family_bodies.h.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"

#include <cstdint>
#include <expected>

namespace brindlex::calculation {

/// The helper index of the special evaluator of the LAMBDA family rows.
enum class LambdaHelper : std::uint8_t {
    ByCol = 0,
    ByRow = 1,
    MakeArray = 2,
    Reduce = 3,
    Scan = 4,
};

/// MAP(array, ..., callable): one call per element, 1 x 1 arrays broadcast
/// over the common shape. Arrays of other differing shapes give #VALUE!.
[[nodiscard]] ArrayResult evaluate_map_call(const EvaluationContext& context, const EvaluationFrame& frame,
                                            ArgumentList arguments);

/// MAP in a scalar context: the top-left cell; an empty result is #VALUE!,
/// an error a Scalar error.
[[nodiscard]] EvaluatedValue evaluate_map_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
                                                 ArgumentList arguments);

/// BYCOL, BYROW and MAKEARRAY; REDUCE and SCAN go to build_lambda_array_result.
[[nodiscard]] ArrayResult evaluate_lambda_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
                                                      LambdaHelper helper, ArgumentList arguments);

/// REDUCE: the final accumulator, whatever its variant. An empty initial value
/// takes the first element; with an empty array that is #CALC!.
[[nodiscard]] std::expected<EvaluatedValue, FormulaError> apply_lambda_over_array(const EvaluationContext& context,
                                                                                 const EvaluationFrame& frame,
                                                                                 ArgumentList arguments);

enum class Accumulation : bool { Reduce, Scan };

/// REDUCE as an array result, or SCAN (one cell per element of the array).
[[nodiscard]] ArrayResult build_lambda_array_result(const EvaluationContext& context, const EvaluationFrame& frame,
                                                    ArgumentList arguments, Accumulation accumulation);

/// A callable argument: a fatal error is the failure, any other non-callable
/// value (an omitted one included) #VALUE!.
[[nodiscard]] std::expected<CallableValue, FormulaError> evaluate_callable_argument(const EvaluationContext& context,
                                                                                   const EvaluationFrame& frame,
                                                                                   const Expression& node);

/// Whether the callable takes exactly `count` arguments (a LAMBDA) or its
/// function's arity accepts `count` (a built-in callable).
[[nodiscard]] bool callable_accepts_count(const CallableValue& callable, std::uint64_t count);

[[nodiscard]] inline bool callable_accepts_two_arguments(const CallableValue& callable)
{
    return callable_accepts_count(callable, 2);
}

/// One element call's result as a cell: fatal errors, arrays of more or
/// fewer than one element, references other than one cell of one sheet, and
/// callables end the helper (#CALC! or the fatal error); ordinary errors are
/// cells.
[[nodiscard]] std::expected<EvaluatedScalar, FormulaError> lambda_result_to_cell(const EvaluationContext& context,
                                                                                const EvaluationFrame& frame,
                                                                                const EvaluatedValue& value);

} // namespace brindlex::calculation
