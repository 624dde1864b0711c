// Small helpers of the numeric function families: number arguments, the one
// finite check every numeric result passes on its way out of a body, the exit
// of a body that built a text, whole powers by repeated squaring, and the
// integer conversions the bodies share.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/common/common.h"

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <utility>

namespace brindlex::calculation {

/// What a family body answers before it leaves the family: a value or the error
/// that ends the call.
using BodyResult = std::expected<RuntimeValue, FormulaError>;

/// The one exit of every numeric body: an error becomes its Error value, and a
/// Number that is infinite or not a number becomes #NUM!, so no numeric
/// function ever hands a non-finite number to its caller.
[[nodiscard]] inline RuntimeValue leave_numeric_body(const BodyResult& result)
{
    if (!result)
        return RuntimeValue::error(result.error());
    if (result->is_number() && !std::isfinite(result->as_number()))
        return RuntimeValue::error(FormulaError::Num);
    return *result;
}

/// A number argument: Blank 0, logicals 1 and 0, text trimmed and parsed; an
/// error value is the failure.
[[nodiscard]] inline std::expected<double, FormulaError> number_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    auto scalar = BX_TRY(evaluate_number_argument(context, frame, node));
    return scalar.value.as_number();
}

/// The body of a function of one number: its argument read as a number, then
/// computed.
template <typename Compute>
[[nodiscard]] BodyResult one_number_body(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, Compute compute)
{
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    return compute(x);
}

/// The body of a function of one text: its argument read as a text, then
/// computed from the text's bytes.
template <typename Compute>
[[nodiscard]] BodyResult one_text_body(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, Compute compute)
{
    SharedText text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    return compute(context, text.view());
}

/// base^exponent by repeated squaring, so that powers of ten and whole
/// discount factors do not depend on the library power function.
[[nodiscard]] inline double whole_power(double base, std::uint64_t exponent)
{
    double result = 1.0;
    double square = base;
    while (exponent != 0) {
        if ((exponent & 1u) != 0)
            result *= square;
        exponent >>= 1u;
        if (exponent != 0)
            square *= square;
    }
    return result;
}

/// Truncated toward zero and saturated at the signed 32-bit bounds.
[[nodiscard]] inline std::int32_t saturating_int32(double value)
{
    double whole = std::trunc(value);
    if (!(whole > static_cast<double>(std::numeric_limits<std::int32_t>::min())))
        return std::isnan(whole) ? 0 : std::numeric_limits<std::int32_t>::min();
    if (whole >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(whole);
}

inline constexpr double two_pow_53 = 9007199254740992.0; // the first integer a double cannot follow by one
inline constexpr double two_pow_63 = 9223372036854775808.0; // the first double past the signed 64-bit integers
inline constexpr double largest_double = std::numeric_limits<double>::max();
inline constexpr std::uint64_t max_array_dimension = 0xFFFFFFFFull; // an array's rows and columns are 32-bit

[[nodiscard]] inline RuntimeValue number_value(double value) { return RuntimeValue::number(value); }

/// The one exit of a body that built a text: longer than max_text_bytes is the
/// text-length limit's error.
[[nodiscard]] inline BodyResult text_result(const EvaluationContext& context, std::string text)
{
    if (!context.limits().within(LimitKind::TextBytes, text.size()))
        return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    return RuntimeValue::text(SharedText(std::move(text)));
}

/// The error of a numeric argument or result out of its function's domain.
[[nodiscard]] inline BodyResult num_error() { return std::unexpected(FormulaError::Num); }

} // namespace brindlex::calculation
