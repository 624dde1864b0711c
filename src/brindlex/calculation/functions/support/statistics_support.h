// Small helpers the two statistical families share: the standard normal
// curve and the mean and squared deviations of a list of numbers.
#pragma once

#include <cmath>
#include <span>

namespace brindlex::calculation {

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

} // namespace brindlex::calculation
