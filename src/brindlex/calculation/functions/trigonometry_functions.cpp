// The trigonometry family: circular and hyperbolic functions of one number,
// their inverses and reciprocals, ATAN2, DEGREES and RADIANS.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/numeric_support.h"

#include <cmath>

namespace brindlex::calculation {

namespace {

constexpr double degrees_per_radian = 57.29577951308232;     // the double nearest 180 / pi
constexpr double radians_per_degree = 0.017453292519943295;  // the double nearest pi / 180
constexpr double reciprocal_bound = 134217728.0;              // 2^27: reciprocals refuse larger arguments

// 1 / f(x) for the reciprocal functions: large arguments are refused, a zero
// denominator is a division by zero.
BodyResult reciprocal(double x, double (*function)(double))
{
    // The bound itself is refused too, and the test comes first, so function never runs on such an
    // argument.
    if (std::fabs(x) >= reciprocal_bound)
        return num_error();
    double denominator = function(x);
    // Only an exact zero counts: COT(0) divides by tan(0) = 0 and gives #DIV/0!, while a
    // denominator that is merely tiny yields a large number.
    if (denominator == 0)
        return std::unexpected(FormulaError::Div0);
    return number_value(1.0 / denominator);
}

// Works on |x| and puts the sign back last, so the result is odd in x. The log1p argument equals a
// + sqrt(a * a + 1) - 1 without forming a * a, which could overflow, and keeps digits for small a.
// For x = 0.75, t is 4/3, hypot gives 5/3, the sum is 3, and log1p(0.75 + 0.25) is ln 2, about
// 0.6931. For x = 0, t is infinite, the quotient is 0 and so is the result.
double inverse_hyperbolic_sine(double x)
{
    double a = std::fabs(x);
    double t = 1.0 / a;
    double r = std::log1p(a + a / (std::hypot(1.0, t) + t));
    return std::copysign(r, x);
}

// Each function with a limited domain tests it before the maths call, so an argument outside it
// becomes #NUM! rather than a NaN.
BodyResult one_number(TrigonometryFunction function, double x)
{
    switch (function) {
    case TrigonometryFunction::Acos: return std::fabs(x) > 1 ? num_error() : number_value(std::acos(x));
    case TrigonometryFunction::Acosh:
        // Two square roots instead of sqrt(x * x - 1), whose square would overflow for a large x.
        return x < 1 ? num_error() : number_value(std::log(x + std::sqrt(x - 1) * std::sqrt(x + 1)));
    // The angle lies between 0 and pi: -1 gives 3 pi / 4, where atan(1 / x) would give -pi / 4,
    // and 0 gives pi / 2 without a division.
    case TrigonometryFunction::Acot: return number_value(std::atan2(1.0, x));
    case TrigonometryFunction::Acoth:
        // Below -1 both terms are negative, so the quotient stays positive. For x = 3 it is 4 / 2,
        // and half of ln 2 is about 0.3466.
        return std::fabs(x) <= 1 ? num_error() : number_value(0.5 * std::log((x + 1) / (x - 1)));
    case TrigonometryFunction::Asin: return std::fabs(x) > 1 ? num_error() : number_value(std::asin(x));
    case TrigonometryFunction::Asinh: return number_value(inverse_hyperbolic_sine(x));
    case TrigonometryFunction::Atan: return number_value(std::atan(x));
    case TrigonometryFunction::Atanh:
        return std::fabs(x) >= 1 ? num_error() : number_value(0.5 * std::log1p(2 * x / (1 - x)));
    case TrigonometryFunction::Cos: return number_value(std::cos(x));
    case TrigonometryFunction::Cosh: return number_value(std::cosh(x));
    case TrigonometryFunction::Cot: return reciprocal(x, [](double v) { return std::tan(v); });
    case TrigonometryFunction::Coth: return reciprocal(x, [](double v) { return std::tanh(v); });
    case TrigonometryFunction::Csc: return reciprocal(x, [](double v) { return std::sin(v); });
    case TrigonometryFunction::Csch: return reciprocal(x, [](double v) { return std::sinh(v); });
    case TrigonometryFunction::Degrees: return number_value(x * degrees_per_radian);
    case TrigonometryFunction::Radians: return number_value(x * radians_per_degree);
    case TrigonometryFunction::Sec: return reciprocal(x, [](double v) { return std::cos(v); });
    case TrigonometryFunction::Sech: return reciprocal(x, [](double v) { return std::cosh(v); });
    case TrigonometryFunction::Sin: return number_value(std::sin(x));
    case TrigonometryFunction::Sinh: return number_value(std::sinh(x));
    case TrigonometryFunction::Tan: return number_value(std::tan(x));
    case TrigonometryFunction::Tanh: return number_value(std::tanh(x));
    // The caller answers ATAN2 before it gets here, since it needs two numbers.
    case TrigonometryFunction::Atan2: break;
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace

BodyResult trigonometry_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    auto function = static_cast<TrigonometryFunction>(index);
    if (function == TrigonometryFunction::Atan2) {
        // The formula passes x first, std::atan2 takes y first. Both are read before the zero
        // test, so an error in the second argument is reported even when the first is 0.
        double x = BX_TRY(number_argument(context, frame, arguments[0]));
        double y = BX_TRY(number_argument(context, frame, arguments[1]));
        // std::atan2 would return an angle for two zeros, so the case needs its own test.
        if (x == 0 && y == 0)
            return std::unexpected(FormulaError::Div0);
        return number_value(std::atan2(y, x));
    }
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    return one_number(function, x);
}

} // namespace brindlex::calculation
