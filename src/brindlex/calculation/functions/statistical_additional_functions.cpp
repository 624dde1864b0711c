// The additional statistical family: the A-value aggregates (AVERAGEA, MAXA,
// MINA), mean deviations, the population variance, geometric and harmonic
// means, and the normal, exponential and Poisson distributions.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/functions/support/statistics_support.h"

#include <cmath>
#include <limits>
#include <vector>

namespace brindlex::calculation {

namespace {

using Context = EvaluationContext;
using Frame = EvaluationFrame;

std::expected<bool, FormulaError> flag_argument(const Context& context, const Frame& frame, const Expression& node)
{
    return value_to_boolean(evaluate_scalar(context, frame, node).value);
}

// Each range check is made as soon as its argument is known, before later
// arguments are evaluated.

// NORM.DIST and STANDARDIZE: x, the mean and a positive standard deviation.
struct NormalArguments {
    double x = 0;
    double mean = 0;
    double deviation = 0;
};

std::expected<NormalArguments, FormulaError> normal_arguments(const Context& context, const Frame& frame,
    ArgumentList arguments)
{
    const double x = BX_TRY(number_argument(context, frame, arguments[0]));
    const double mean = BX_TRY(number_argument(context, frame, arguments[1]));
    const double deviation = BX_TRY(number_argument(context, frame, arguments[2]));
    // Written as a negated comparison so that a NaN is refused along with zero and negatives.
    if (!(deviation > 0))
        return std::unexpected(FormulaError::Num);
    return NormalArguments{x, mean, deviation};
}

// EXPON.DIST and POISSON.DIST: x at least 0, a positive rate (lambda or the
// mean), then whether the distribution is cumulative.
struct RateArguments {
    double x = 0;
    double rate = 0;
    bool cumulative = false;
};

std::expected<RateArguments, FormulaError> rate_arguments(const Context& context, const Frame& frame,
    ArgumentList arguments)
{
    const double x = BX_TRY(number_argument(context, frame, arguments[0]));
    // A negative x gives #NUM! even when the rate argument would evaluate to an error, because
    // that argument has not been looked at yet.
    if (!(x >= 0))
        return std::unexpected(FormulaError::Num);
    const double rate = BX_TRY(number_argument(context, frame, arguments[1]));
    if (!(rate > 0))
        return std::unexpected(FormulaError::Num);
    const bool cumulative = BX_TRY(flag_argument(context, frame, arguments[2]));
    return RateArguments{x, rate, cumulative};
}

BodyResult normal_dist(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const auto [x, mean, deviation] = BX_TRY(normal_arguments(context, frame, arguments));
    bool cumulative = BX_TRY(flag_argument(context, frame, arguments[3]));
    double z = (x - mean) / deviation;
    // Only the density is divided by the deviation: z rescales the axis, and the curve must shrink
    // in height to keep an area of 1. At x = mean with a deviation of 2 it is 0.3989 / 2 = 0.1995,
    // while the cumulative value is 0.5 for every deviation.
    return number_value(cumulative ? standard_normal_distribution(z) : standard_normal_density(z) / deviation);
}

BodyResult exponential_dist(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const auto [x, lambda, cumulative] = BX_TRY(rate_arguments(context, frame, arguments));
    // The probability of exceeding x. With lambda 2 and x 0.5 it is exp(-1) = 0.3679, so the
    // cumulative result is 0.6321 and the density 2 x 0.3679 = 0.7358.
    double tail = std::exp(-(lambda * x));
    return number_value(cumulative ? 1 - tail : lambda * tail);
}

// The terms come from the recurrence term(i) = term(i - 1) x mean / i, in one
// pass of k + 1 steps bounded by max_function_iterations; no factorial is formed.
BodyResult poisson_dist(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const auto [x, mean, cumulative] = BX_TRY(rate_arguments(context, frame, arguments));
    // A fractional x counts as the whole number below it: 2.7 asks about 2 events.
    double k = std::trunc(x);
    // Must come before the cast to an integer, which needs a k of bounded size, and before the
    // loop whose length it limits.
    BX_TRY(within_function_iterations(context.limits(), k + 1));
    auto last = static_cast<std::uint64_t>(k);
    double term = std::exp(-mean);
    // Compared with the smallest normal double rather than with zero: a subnormal start has
    // already lost digits, and each later term would inherit the loss.
    if (term < std::numeric_limits<double>::min()) {
        // Past a mean of about 708 exp(-mean) underflows and the recurrence
        // would sum zeros where the distribution sums to 1. The terms are then
        // taken relative to the one at the mode, by the same recurrence
        // outward, and divided by their sum: the probabilities add up to 1.
        const double mode = std::floor(mean);
        const double reach = 40 * std::sqrt(mean) + 40; // past it a term is below e^-800 of the mode's
        // The window never starts below 0 events. For a mean of 10000 the reach is 4040, so it
        // runs from 5960 to 14040, and a k under 5960 is answered with 0 at once.
        const double first = std::max(0.0, mode - reach);
        if (k < first)
            return number_value(0);
        double total = 0, selected = 0, picked = 0;
        // Feeds three sums from one walk: total is the divisor, selected holds the terms up to k
        // and picked the term at k itself. A k beyond the window selects every term, giving
        // exactly 1 when cumulative and 0 otherwise. The test i == k is exact because both are
        // whole numbers.
        auto count = [&](double i, double relative) {
            total += relative;
            if (i <= k)
                selected += relative;
            if (i == k)
                picked = relative;
        };
        // The mode's own term is the unit, and it is counted here once; both loops start at its
        // neighbours.
        double relative = 1;
        count(mode, relative);
        for (double i = mode; i > first; --i) {
            // The recurrence turned round to step down: term(i - 1) = term(i) x i / mean. From the
            // mode outward the factors do not exceed 1, so the terms shrink and cannot overflow.
            relative = relative * i / mean;
            count(i - 1, relative);
        }
        // The upward walk starts from the mode again, not from the small value the downward walk
        // ended with.
        relative = 1;
        // Runs to the end of the window even when k is smaller, because the divisor needs the
        // terms above k as well.
        for (double i = mode + 1; i <= mode + reach; ++i) {
            relative = relative * mean / i;
            count(i, relative);
        }
        return number_value((cumulative ? selected : picked) / total);
    }
    // Term 0 is already in the sum, so the loop starts at 1. For a mean of 2 and k = 2 the terms
    // are 0.1353, 0.2707 and 0.2707: the cumulative result is 0.6767, and the last term, 0.2707,
    // is the single probability.
    double sum = term;
    for (std::uint64_t i = 1; i <= last; ++i) {
        term = term * mean / static_cast<double>(i);
        sum += term;
    }
    return number_value(cumulative ? sum : term);
}

BodyResult standardize(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const auto [x, mean, deviation] = BX_TRY(normal_arguments(context, frame, arguments));
    return number_value((x - mean) / deviation);
}

enum class AValueMode : std::uint8_t { Mean = 0, Maximum = 1, Minimum = 2 };

// AVERAGEA, MAXA and MINA count logicals everywhere and texts of cells and
// arrays as 0; only a text typed into the call is parsed.
BodyResult a_value_aggregate(const Context& context, const Frame& frame, ArgumentList arguments, AValueMode mode)
{
    // The function is needed only to look up its span policy; the arithmetic below goes by mode.
    StatisticalAdditionalFunction function = StatisticalAdditionalFunction::Averagea;
    if (mode == AValueMode::Maximum)
        function = StatisticalAdditionalFunction::Maxa;
    else if (mode == AValueMode::Minimum)
        function = StatisticalAdditionalFunction::Mina;
    std::uint64_t cell_total = 0;
    std::vector<CollectedValue> values =
        BX_TRY(collect_argument_values(context, frame, arguments, cell_total, span_policy(function)));
    double sum = 0;
    // Empty until the first value arrives. Starting from 0 instead would make MAXA of -5 and -2
    // return 0.
    std::optional<double> extreme;
    std::size_t count = 0;
    for (const CollectedValue& item : values) {
        const RuntimeValue& value = item.value;
        double x = 0;
        switch (value.kind()) {
        // Leaves the whole loop step, so a blank adds to neither the sum nor the count; a break
        // here would count it as 0.
        case ValueKind::Blank: continue;
        case ValueKind::Number: x = value.as_number(); break;
        case ValueKind::Boolean: x = value.as_boolean() ? 1 : 0; break;
        case ValueKind::Text:
            // A text from a cell or array adds 0 but still raises the count. Cells holding 4, "a",
            // TRUE and a blank give AVERAGEA (4 + 0 + 1) / 3 = 1.667, MAXA 4 and MINA 0.
            if (item.indirect) {
                x = 0;
            } else {
                auto parsed = value_to_number(value);
                // A typed text that does not parse, or parses to an infinity or NaN, fails the
                // whole call.
                if (!parsed || !std::isfinite(*parsed))
                    return std::unexpected(FormulaError::Value);
                x = *parsed;
            }
            break;
        case ValueKind::Error: return std::unexpected(value.as_error());
        }
        sum += x;
        ++count;
        if (!extreme)
            extreme = x;
        else
            extreme = mode == AValueMode::Minimum ? std::fmin(*extreme, x) : std::fmax(*extreme, x);
    }
    if (mode == AValueMode::Mean) {
        // With nothing counted, the mean is #DIV/0! while the maximum and minimum are 0.
        if (count == 0)
            return std::unexpected(FormulaError::Div0);
        return number_value(sum / static_cast<double>(count));
    }
    return number_value(extreme.value_or(0));
}

// AVEDEV or DEVSQ.
enum class Deviation : bool { Absolute, Squared };

// AVEDEV (mean absolute deviation) and DEVSQ (sum of squared deviations).
BodyResult mean_deviation(const Context& context, const Frame& frame, ArgumentList arguments, Deviation deviation)
{
    const bool squared = deviation == Deviation::Squared;
    auto function = squared ? StatisticalAdditionalFunction::Devsq : StatisticalAdditionalFunction::Avedev;
    std::vector<double> numbers = BX_TRY(numbers_of(context, frame, arguments, function));
    // Without this, AVEDEV of no numbers would end in 0 / 0.
    if (numbers.empty())
        return std::unexpected(FormulaError::Num);
    // The mean needs a full pass of its own before any deviation can be taken. For 2, 4 and 9 it
    // is 5: AVEDEV gives (3 + 1 + 4) / 3 = 2.667, and DEVSQ gives 9 + 1 + 16 = 26, which is not
    // divided by the count.
    double mean = mean_of(numbers);
    double total = 0;
    for (double x : numbers)
        total += squared ? (x - mean) * (x - mean) : std::fabs(x - mean);
    return number_value(squared ? total : total / static_cast<double>(numbers.size()));
}

// VAR.P or STDEV.P.
BodyResult population_variance(const Context& context, const Frame& frame, ArgumentList arguments, Spread spread)
{
    auto function =
        spread == Spread::StandardDeviation ? StatisticalAdditionalFunction::StdevP : StatisticalAdditionalFunction::VarP;
    const std::vector<double> numbers = BX_TRY(numbers_of(context, frame, arguments, function));
    // The 0 is what is taken off the count in the divisor: the squared deviations of 2, 4 and 9
    // sum to 26, and VAR.P divides by 3 to give 8.667.
    return spread_of(numbers, 0, spread);
}

// GEOMEAN or HARMEAN.
enum class PositiveMean : bool { Geometric, Harmonic };

BodyResult positive_mean(const Context& context, const Frame& frame, ArgumentList arguments, PositiveMean mean)
{
    const bool harmonic = mean == PositiveMean::Harmonic;
    auto function = harmonic ? StatisticalAdditionalFunction::Harmean : StatisticalAdditionalFunction::Geomean;
    std::vector<double> numbers = BX_TRY(numbers_of(context, frame, arguments, function));
    // The two functions differ on an empty list: HARMEAN gives #N/A and GEOMEAN #NUM!.
    if (numbers.empty())
        return std::unexpected(harmonic ? FormulaError::NA : FormulaError::Num);
    double total = 0;
    for (double x : numbers) {
        // One zero or negative number fails the whole call, since it has no real logarithm and no
        // place in a mean of reciprocals.
        if (x <= 0)
            return num_error();
        // Summing logarithms avoids a running product that could overflow or underflow on a long
        // list. For 2 and 8 the geometric mean is exp((0.693 + 2.079) / 2) = 4, and the harmonic
        // mean is 2 / (0.5 + 0.125) = 3.2.
        total += harmonic ? 1 / x : std::log(x);
    }
    double count = static_cast<double>(numbers.size());
    return number_value(harmonic ? count / total : std::exp(total / count));
}

} // namespace

BodyResult statistical_additional_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    using S = StatisticalAdditionalFunction;
    // The index is taken as the enumerator's number, so the two must stay in step. There is no
    // default case: a number outside the enumerators falls through to #UNSUPPORTED!.
    switch (static_cast<S>(index)) {
    case S::ExponDist: return exponential_dist(context, frame, arguments);
    case S::Gauss:
        // Taking off 0.5, the share below zero, leaves the probability between 0 and z: about
        // 0.3413 for z = 1, and negative for a negative z.
        return one_number_body(context, frame, arguments,
            [](double z) { return number_value(standard_normal_distribution(z) - 0.5); });
    case S::NormDist: return normal_dist(context, frame, arguments);
    case S::Phi:
        return one_number_body(context, frame, arguments, [](double z) { return number_value(standard_normal_density(z)); });
    case S::PoissonDist: return poisson_dist(context, frame, arguments);
    case S::Standardize: return standardize(context, frame, arguments);
    case S::Avedev: return mean_deviation(context, frame, arguments, Deviation::Absolute);
    case S::Devsq: return mean_deviation(context, frame, arguments, Deviation::Squared);
    case S::Averagea: return a_value_aggregate(context, frame, arguments, AValueMode::Mean);
    case S::Maxa: return a_value_aggregate(context, frame, arguments, AValueMode::Maximum);
    case S::Mina: return a_value_aggregate(context, frame, arguments, AValueMode::Minimum);
    case S::Geomean: return positive_mean(context, frame, arguments, PositiveMean::Geometric);
    case S::Harmean: return positive_mean(context, frame, arguments, PositiveMean::Harmonic);
    case S::StdevP: return population_variance(context, frame, arguments, Spread::StandardDeviation);
    case S::VarP: return population_variance(context, frame, arguments, Spread::Variance);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
