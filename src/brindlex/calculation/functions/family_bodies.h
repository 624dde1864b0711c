// The entry points every family file exports, and through them the table that
// maps a function family to its bodies. A family file keeps its bodies in
// table order; its entry points switch over its own named indexes.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

namespace brindlex::calculation {

// Lambda (lambda_functions.cpp): the helpers' array forms, the scalar forms
// (LET and LAMBDA through the evaluator, a helper's top-left cell) and the
// value forms of LET, LAMBDA and REDUCE.
[[nodiscard]] std::optional<ArrayResult> lambda_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);
[[nodiscard]] EvaluatedScalar lambda_family_scalar_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);
[[nodiscard]] std::optional<EvaluatedValue> lambda_family_value_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

// Core (core_functions.cpp): the scalar bodies, and the array forms of IF,
// COUNTIF, COUNTIFS and INDEX (none: COUNTIF and COUNTIFS whose ranges do not
// prepare or whose criteria hold no multi-cell reference go to the scalar body).
[[nodiscard]] RuntimeValue core_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] std::optional<ArrayResult> core_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

// Aggregate (aggregate_functions.cpp): SUM ... AVERAGEIFS.
[[nodiscard]] RuntimeValue aggregate_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);

// Grouping (grouping_functions.cpp): GROUPBY and PIVOTBY whole, PERCENTOF, and
// the top-left cell of GROUPBY and PIVOTBY in a scalar position; PERCENTOF as
// a built-in callable.
[[nodiscard]] RuntimeValue grouping_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] RuntimeValue grouping_family_callable(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, std::span<const EvaluatedValue> values);
[[nodiscard]] std::optional<ArrayResult> grouping_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

// Information (information_functions.cpp): the scalar bodies, and the value
// predicates over an array (none for other than one argument or a 1 x 1 one).
[[nodiscard]] RuntimeValue information_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] std::optional<ArrayResult> information_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

// Legacy (legacy_functions.cpp): AREAS.
[[nodiscard]] RuntimeValue legacy_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);

// Text (text_functions.cpp) and additional text (text_additional_functions.cpp).
[[nodiscard]] BodyResult text_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult text_additional_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
// Regex and text splitting (regex_text_functions.cpp): the scalar bodies, and
// the whole arrays of REGEXEXTRACT and TEXTSPLIT.
[[nodiscard]] RuntimeValue regex_text_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] std::optional<ArrayResult> regex_text_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

// The numeric families (logical_functions.cpp, math_functions.cpp, ...):
// LOGICAL has one scalar entry; each of the others one body, whose results the
// family table passes through leave_numeric_body, so every number leaves
// finite or as #NUM!. The text, date and time bodies leave the same way.
[[nodiscard]] RuntimeValue logical_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult math_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult trigonometry_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult combinatorics_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult sum_of_squares_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult engineering_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult statistical_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult statistical_additional_family_body(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult financial_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult financial_additional_family_body(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

// Date and time (date_functions.cpp, time_functions.cpp): serials in the
// workbook's date system; TODAY and NOW answer the caller's clock values.
[[nodiscard]] BodyResult date_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] BodyResult time_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);

// Lookup (lookup_functions.cpp): every member on the scalar road, and the
// arrays of CHOOSE and XLOOKUP (none for an XLOOKUP over several lookup values).
[[nodiscard]] RuntimeValue lookup_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);
[[nodiscard]] std::optional<ArrayResult> lookup_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

// DynamicArray (dynamic_array_functions.cpp): the array form of the built
// bodies, and their top-left element in a scalar position.
[[nodiscard]] RuntimeValue dynamic_array_family_scalar_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);
[[nodiscard]] std::optional<ArrayResult> dynamic_array_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

} // namespace brindlex::calculation
