// The aggregate family (SUM ... AVERAGEIFS) and the kernels that built-in
// callables of SUM, AVERAGE, MIN, MAX, COUNT, COUNTA and PRODUCT share with it.
#pragma once

#include "brindlex/calculation/functions/support/collection.h"

#include <optional>

namespace brindlex::calculation {

enum class AggregateMode : std::uint8_t { Sum = 0, Average = 1, Min = 2, Max = 3, Product = 4 };

/// SUM, AVERAGE, MIN, MAX and PRODUCT over a collected list (consumed): direct
/// logicals count 1 or 0, direct texts are read as numbers (untrimmed; a
/// failure is #VALUE!), indirect texts and logicals and blanks are skipped, the
/// first error is the result. No number: AVERAGE #DIV/0!, the others 0; a
/// result that is not finite #NUM!.
[[nodiscard]] RuntimeValue aggregate_numbers(ArithmeticSemantics semantics, CollectedValues values,
    AggregateMode mode);

/// COUNT: numbers, direct logicals and direct texts that read as numbers;
/// ordinary errors are skipped, fatal ones are the result.
[[nodiscard]] RuntimeValue count_numbers(const CollectedValues& values);

/// COUNTA: every value that is not Blank, ordinary errors included; a fatal
/// error is the result.
[[nodiscard]] RuntimeValue count_non_blank(const CollectedValues& values);

/// The aggregation of a built-in callable (SUM, AVERAGE, MIN, MAX, COUNT,
/// COUNTA or PRODUCT of this family) over a collected list (consumed); any
/// other index of the family gives nothing.
[[nodiscard]] std::optional<RuntimeValue> aggregate_collected(ArithmeticSemantics semantics,
    FunctionIndex aggregation, CollectedValues values);

/// The aggregation of a built-in callable (index 0 SUM, 1 AVERAGE, 2 MIN,
/// 3 MAX, 4 COUNT, 5 COUNTA, 7 PRODUCT of this family) over values computed
/// earlier; no value is #VALUE!, a collection failure is the result.
[[nodiscard]] RuntimeValue apply_builtin_aggregate(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex aggregation, std::span<const EvaluatedValue> values);

} // namespace brindlex::calculation
