// The operators on values that carry exact decimals.
#include "brindlex/calculation/runtime/evaluated.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brindlex::calculation {

namespace {

// Applies operators and running sums to floats while carrying an exact decimal beside them. The
// float is computed first, and the decimal follows only when the operands it needs have one. It
// changes the float in one case only: under near-zero semantics, an exact sum of zero turns a tiny
// float remainder into +0. Losing the decimal is therefore no error; the float simply stands as
// computed.
constexpr Int128 int128_min = static_cast<Int128>(static_cast<unsigned __int128>(1) << 127);

// Relative distance below which a float sum whose exact value is zero is
// taken for zero: one unit in the fifteenth significant digit.
constexpr double near_zero_relative = 1e-15;

std::optional<Decimal> percent_of(Decimal value)
{
    // Zero leaves early because the stripping loop below would keep finding it divisible by 10 and
    // push the exponent to its maximum.
    if (value.mantissa == 0)
        return Decimal{0, 0};
    // Below this bound, lowering the exponent by 2 would overflow.
    if (value.exponent < std::numeric_limits<std::int32_t>::min() + 2)
        return std::nullopt;
    Decimal result{value.mantissa, value.exponent - 2};
    // Keeps the mantissa free of trailing zeros: {50, 0} becomes {50, -2}, then {5, -1}.
    while (result.mantissa % 10 == 0 && result.exponent < std::numeric_limits<std::int32_t>::max()) {
        result.mantissa /= 10;
        result.exponent += 1;
    }
    return result;
}

double magnitude_ignoring_nan(double value)
{
    return std::isnan(value) ? 0.0 : std::fabs(value);
}

} // namespace

EvaluatedScalar evaluate_unary_scalar(UnaryOperator op, const EvaluatedScalar& operand)
{
    EvaluatedScalar result{std::nullopt, apply_unary_operator(op, operand.value)};
    if (!result.value.is_number() || !operand.exact)
        return result;
    switch (op) {
    case UnaryOperator::Negate:
        // The smallest 128-bit value has no positive counterpart, so its negation carries no
        // decimal.
        if (operand.exact->mantissa != int128_min)
            result.exact = Decimal{-operand.exact->mantissa, operand.exact->exponent};
        break;
    case UnaryOperator::Plus: result.exact = operand.exact; break;
    case UnaryOperator::Percent: result.exact = percent_of(*operand.exact); break;
    }
    return result;
}

EvaluatedScalar evaluate_binary_scalar(BinaryOperator op, const EvaluatedScalar& left, const EvaluatedScalar& right,
    std::uint64_t max_text_bytes, ArithmeticSemantics semantics)
{
    // Numbers skip the generic coercion: this is the hot path of arithmetic.
    EvaluatedScalar result;
    bool both_numbers = left.value.is_number() && right.value.is_number();
    // Relies on the enumeration order: every operator up to Power must be one that
    // arithmetic_on_numbers handles.
    if (both_numbers && op <= BinaryOperator::Power) {
        double number = 0;
        FormulaError error = arithmetic_on_numbers(op, left.value.as_number(), right.value.as_number(), number);
        result.value = error == FormulaError::NoError ? RuntimeValue::number(number) : RuntimeValue::error(error);
    } else {
        result.value = apply_binary_operator(op, left.value, right.value, max_text_bytes);
    }
    if ((op == BinaryOperator::Add || op == BinaryOperator::Subtract) && left.exact && right.exact)
        result.exact = decimal_add_sub(*left.exact, *right.exact,
            op == BinaryOperator::Subtract ? DecimalStep::Subtract : DecimalStep::Add);

    if (semantics == ArithmeticSemantics::ExcelNearZero && both_numbers && result.value.is_number() && result.exact
        && result.exact->mantissa == 0) {
        double value = result.value.as_number();
        double larger = std::fmax(magnitude_ignoring_nan(left.value.as_number()),
            magnitude_ignoring_nan(right.value.as_number()));
        // 0.1 + 0.2 - 0.3 leaves about 5.6e-17, under the bound of 3e-16, and becomes 0. The test
        // for 0 also turns -0 into +0.
        if (value == 0 || std::fabs(value) <= larger * near_zero_relative)
            result.value = RuntimeValue::number(0.0);
    }
    return result;
}

void running_sum_add(RunningSum& sum, double number, const std::optional<Decimal>& exact)
{
    double next = sum.value + number;
    if (sum.track_exact) {
        // Once reset, the decimal cannot return, since this branch needs both sides.
        if (sum.exact && exact)
            sum.exact = decimal_add_sub(*sum.exact, *exact, DecimalStep::Add);
        else
            sum.exact.reset();
        // The bound uses the sum before this addition, so sum.value is stored only afterwards.
        if (sum.exact && sum.exact->mantissa == 0
            && (next == 0 || std::fabs(next) <= std::max(std::fabs(sum.value), std::fabs(number)) * near_zero_relative))
            next = 0.0;
    }
    sum.value = next;
}

std::optional<Decimal> exact_decimal_of_float(double value)
{
    // Whole numbers below 2^53 are exact as they stand: the common cell value
    // skips the round trip through text.
    constexpr double exact_integer_limit = 9007199254740992.0; // 2^53
    // NaN fails the first comparison and infinity the second, so the cast sees only values that
    // fit.
    if (value == std::trunc(value) && std::fabs(value) < exact_integer_limit) {
        auto mantissa = static_cast<std::int64_t>(value); // |value| < 2^53: in range
        // Covers -0 as well, and keeps zero out of the loop below, which would never end on it.
        if (mantissa == 0)
            return Decimal{0, 0};
        std::int32_t exponent = 0;
        // 1200 becomes {12, 2}; negative numbers strip the same way.
        while (mantissa % 10 == 0) {
            mantissa /= 10;
            ++exponent;
        }
        return Decimal{mantissa, exponent};
    }
    return decimal_from_f64(value);
}

} // namespace brindlex::calculation
