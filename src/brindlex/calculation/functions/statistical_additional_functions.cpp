// The additional statistical family: the A-value aggregates (AVERAGEA, MAXA,
// MINA), mean deviations, the population variance, geometric and harmonic
// means, and the normal, exponential and Poisson distributions.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/numeric_support.h"

#include <cmath>

namespace brindlex::calculation {

namespace {

using Context = EvaluationContext;
using Frame = EvaluationFrame;

constexpr double sqrt_two = 1.4142135623730951;
constexpr double sqrt_two_pi = 2.5066282746310002;

double normal_distribution(double z) { return 0.5 * std::erfc(z / -sqrt_two); }
double normal_density(double z) { return std::exp(-z * z / 2) / sqrt_two_pi; }

BodyResult num_error() { return std::unexpected(FormulaError::Num); }

std::expected<bool, FormulaError> flag_argument(const Context& context, const Frame& frame, const SyntaxNode& node)
{
    return value_to_boolean(evaluate_scalar(context, frame, node).value);
}

// Each range check is made as soon as its argument is known, before later
// arguments are evaluated.
BodyResult normal_dist(const Context& context, const Frame& frame, ArgumentList arguments)
{
    if (arguments.size() != 4)
        return wrong_count();
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    double mean = BX_TRY(number_argument(context, frame, arguments[1]));
    double deviation = BX_TRY(number_argument(context, frame, arguments[2]));
    if (!(deviation > 0))
        return num_error();
    bool cumulative = BX_TRY(flag_argument(context, frame, arguments[3]));
    double z = (x - mean) / deviation;
    return number_value(cumulative ? normal_distribution(z) : normal_density(z) / deviation);
}

BodyResult exponential_dist(const Context& context, const Frame& frame, ArgumentList arguments)
{
    if (arguments.size() != 3)
        return wrong_count();
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    if (!(x >= 0))
        return num_error();
    double lambda = BX_TRY(number_argument(context, frame, arguments[1]));
    if (!(lambda > 0))
        return num_error();
    bool cumulative = BX_TRY(flag_argument(context, frame, arguments[2]));
    double tail = std::exp(-(lambda * x));
    return number_value(cumulative ? 1 - tail : lambda * tail);
}

// The terms come from the recurrence term(i) = term(i - 1) x mean / i, in one
// pass of k + 1 steps bounded by max_function_iterations; no factorial is formed.
BodyResult poisson_dist(const Context& context, const Frame& frame, ArgumentList arguments)
{
    if (arguments.size() != 3)
        return wrong_count();
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    if (!(x >= 0))
        return num_error();
    double mean = BX_TRY(number_argument(context, frame, arguments[1]));
    if (!(mean > 0))
        return num_error();
    bool cumulative = BX_TRY(flag_argument(context, frame, arguments[2]));
    double k = std::trunc(x);
    if (k + 1 > static_cast<double>(context.limits().max_function_iterations))
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    auto last = static_cast<std::uint64_t>(k);
    double term = std::exp(-mean);
    double sum = term;
    for (std::uint64_t i = 1; i <= last; ++i) {
        term = term * mean / static_cast<double>(i);
        sum += term;
    }
    return number_value(cumulative ? sum : term);
}

BodyResult standardize(const Context& context, const Frame& frame, ArgumentList arguments)
{
    if (arguments.size() != 3)
        return wrong_count();
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    double mean = BX_TRY(number_argument(context, frame, arguments[1]));
    double deviation = BX_TRY(number_argument(context, frame, arguments[2]));
    if (!(deviation > 0))
        return num_error();
    return number_value((x - mean) / deviation);
}

BodyResult one_number(const Context& context, const Frame& frame, ArgumentList arguments, double (*function)(double))
{
    if (arguments.size() != 1)
        return wrong_count();
    double z = BX_TRY(number_argument(context, frame, arguments[0]));
    return number_value(function(z));
}

BodyResult statistical_additional_body(const Context& context, const Frame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    using S = StatisticalAdditionalFunction;
    switch (static_cast<S>(index)) {
    case S::ExponDist: return exponential_dist(context, frame, arguments);
    case S::Gauss:
        return one_number(context, frame, arguments, [](double z) { return normal_distribution(z) - 0.5; });
    case S::NormDist: return normal_dist(context, frame, arguments);
    case S::Phi: return one_number(context, frame, arguments, normal_density);
    case S::PoissonDist: return poisson_dist(context, frame, arguments);
    case S::Standardize: return standardize(context, frame, arguments);
    case S::Avedev:
    case S::Averagea:
    case S::Devsq:
    case S::Geomean:
    case S::Harmean:
    case S::Maxa:
    case S::Mina:
    case S::StdevP:
    case S::VarP: break;
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace

RuntimeValue statistical_additional_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    return leave_numeric_body(statistical_additional_body(context, frame, index, arguments));
}

} // namespace brindlex::calculation
