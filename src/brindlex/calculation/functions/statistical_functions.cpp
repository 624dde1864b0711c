// The statistical family: correlation and regression over paired lists,
// order statistics (LARGE, SMALL, MEDIAN, percentiles, ranks), MODE.SNGL, the
// sample variance, MAXIFS and MINIFS, and the standard normal distribution.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/numeric_support.h"

#include <cmath>
#include <vector>

namespace brindlex::calculation {

namespace {

enum class PairedStatistic : std::uint8_t {
    Correlation = 0,
    Slope = 1,
    Intercept = 2,
    PopulationCovariance = 3,
};

using Context = EvaluationContext;
using Frame = EvaluationFrame;

// CORREL, PEARSON, RSQ, SLOPE, INTERCEPT and COVARIANCE.P over the pairs in
// which both values are numbers; only the value counts of the two lists are
// compared, not their shapes.
BodyResult paired_statistic(const Context& context, const Frame& frame, ArgumentList arguments,
    PairedStatistic statistic)
{
    if (arguments.size() != 2)
        return wrong_count();
    EvaluatedArray first = BX_TRY(evaluate_expression(context, frame, arguments[0]));
    EvaluatedArray second = BX_TRY(evaluate_expression(context, frame, arguments[1]));
    const std::vector<RuntimeValue>& as = first.array.values;
    const std::vector<RuntimeValue>& bs = second.array.values;
    if (as.size() != bs.size())
        return std::unexpected(FormulaError::NA);
    double sum_a = 0, sum_b = 0;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < as.size(); ++i) {
        if (as[i].is_error())
            return std::unexpected(as[i].as_error());
        if (bs[i].is_error())
            return std::unexpected(bs[i].as_error());
        if (as[i].is_number() && bs[i].is_number()) {
            sum_a += as[i].as_number();
            sum_b += bs[i].as_number();
            ++pairs;
        }
    }
    if (pairs == 0)
        return std::unexpected(FormulaError::Div0);
    double count = static_cast<double>(pairs);
    double mean_a = sum_a / count, mean_b = sum_b / count;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < as.size(); ++i) {
        if (!as[i].is_number() || !bs[i].is_number())
            continue;
        double da = as[i].as_number() - mean_a;
        double db = bs[i].as_number() - mean_b;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    switch (statistic) {
    case PairedStatistic::Correlation:
        if (saa * sbb == 0)
            return std::unexpected(FormulaError::Div0);
        return number_value(sab / std::sqrt(saa * sbb));
    case PairedStatistic::Slope:
        if (sbb == 0)
            return std::unexpected(FormulaError::Div0);
        return number_value(sab / sbb);
    case PairedStatistic::Intercept:
        if (sbb == 0)
            return std::unexpected(FormulaError::Div0);
        return number_value(mean_a - mean_b * (sab / sbb));
    case PairedStatistic::PopulationCovariance: return number_value(sab / count);
    }
    return std::unexpected(FormulaError::Unsupported);
}

constexpr double sqrt_two = 1.4142135623730951;
constexpr double sqrt_two_pi = 2.5066282746310002;

double standard_normal_distribution(double z) { return 0.5 * std::erfc(z / -sqrt_two); }
double standard_normal_density(double z) { return std::exp(-z * z / 2) / sqrt_two_pi; }

BodyResult standard_normal(const Context& context, const Frame& frame, ArgumentList arguments, bool with_flag)
{
    if (arguments.size() != (with_flag ? 2u : 1u))
        return wrong_count();
    double z = BX_TRY(number_argument(context, frame, arguments[0]));
    if (!with_flag)
        return number_value(standard_normal_distribution(z));
    bool cumulative = BX_TRY(value_to_boolean(evaluate_scalar(context, frame, arguments[1]).value));
    return number_value(cumulative ? standard_normal_distribution(z) : standard_normal_density(z));
}

BodyResult statistical_body(const Context& context, const Frame& frame, FunctionIndex index, ArgumentList arguments)
{
    using S = StatisticalFunction;
    switch (static_cast<S>(index)) {
    case S::Correl:
    case S::Pearson: return paired_statistic(context, frame, arguments, PairedStatistic::Correlation);
    case S::CovarianceP: return paired_statistic(context, frame, arguments, PairedStatistic::PopulationCovariance);
    case S::Intercept: return paired_statistic(context, frame, arguments, PairedStatistic::Intercept);
    case S::Slope: return paired_statistic(context, frame, arguments, PairedStatistic::Slope);
    case S::Rsq: {
        RuntimeValue correlation = leave_numeric_body(
            paired_statistic(context, frame, arguments, PairedStatistic::Correlation));
        if (!correlation.is_number())
            return correlation;
        return number_value(correlation.as_number() * correlation.as_number());
    }
    case S::Normsdist: return standard_normal(context, frame, arguments, false);
    case S::NormSDist: return standard_normal(context, frame, arguments, true);
    case S::Large:
    case S::Maxifs:
    case S::Median:
    case S::Minifs:
    case S::ModeSngl:
    case S::PercentileInc:
    case S::PercentrankInc:
    case S::QuartileInc:
    case S::RankEq:
    case S::Small:
    case S::StdevS:
    case S::VarS: break;
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace

RuntimeValue statistical_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    return leave_numeric_body(statistical_body(context, frame, index, arguments));
}

} // namespace brindlex::calculation
