// Small helpers the two statistical families share: the numbers of a list
// function's arguments, the standard normal curve and the mean and squared
// deviations of a list of numbers, and the variances made from them.
#pragma once

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

#include <cmath>
#include <expected>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// The sheet-span policy of a statistical function's row: whether its list
/// arguments read every sheet of a span or refuse spans.
template <typename Named>
[[nodiscard]] SheetSpanPolicy span_policy(Named function)
{
    return descriptor_at(function).sheet_span_policy;
}

/// The numbers of a statistical function's list arguments, read under its
/// row's sheet-span policy.
template <typename Named>
[[nodiscard]] std::expected<std::vector<double>, FormulaError> numbers_of(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, Named function)
{
    return collect_numeric_arguments(context, frame, arguments, span_policy(function));
}

/// Which of a variance pair answers: VAR.S or STDEV.S, VAR.P or STDEV.P.
enum class Spread : bool { Variance, StandardDeviation };

/// Which end of the numbers a body takes: MAX and MAXIFS, MIN and MINIFS.
enum class Extreme : bool { Maximum, Minimum };

inline constexpr double sqrt_two = 1.4142135623730951;
inline constexpr double sqrt_two_pi = 2.5066282746310002;

[[nodiscard]] inline double standard_normal_distribution(double z) { return 0.5 * std::erfc(z / -sqrt_two); }
[[nodiscard]] inline double standard_normal_density(double z) { return std::exp(-z * z / 2) / sqrt_two_pi; }

/// The arithmetic mean, summed in order; not a number for an empty list.
[[nodiscard]] inline double mean_of(std::span<const double> numbers)
{
    double sum = 0;
    for (double x : numbers)
        sum += x;
    return sum / static_cast<double>(numbers.size());
}

/// The sum of the squared deviations from the mean, in order.
[[nodiscard]] inline double squared_deviation_sum(std::span<const double> numbers)
{
    const double mean = mean_of(numbers);
    double squares = 0;
    for (double x : numbers)
        squares += (x - mean) * (x - mean);
    return squares;
}

/// A variance pair's answer from its numbers: the squared deviations over the
/// count less the degrees of freedom lost (1 for a sample, 0 for the whole
/// population), or its square root; no more numbers than that is #DIV/0!.
[[nodiscard]] inline BodyResult spread_of(std::span<const double> numbers, std::size_t lost_degrees, Spread spread)
{
    if (numbers.size() <= lost_degrees)
        return std::unexpected(FormulaError::Div0);
    const double variance = squared_deviation_sum(numbers) / static_cast<double>(numbers.size() - lost_degrees);
    return number_value(spread == Spread::StandardDeviation ? std::sqrt(variance) : variance);
}

} // namespace brindlex::calculation
