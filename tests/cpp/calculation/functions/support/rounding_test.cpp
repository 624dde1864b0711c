// ROUND's shortcut against the reading of every number as shown.
#include "brindlex/calculation/functions/support/rounding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace brindlex::calculation {
namespace {

// Both results to the bit: the sign of a zero and a non-finite result included.
bool same_result(double left, double right)
{
    return std::bit_cast<std::uint64_t>(left) == std::bit_cast<std::uint64_t>(right)
        || (std::isnan(left) && std::isnan(right));
}

double step_ulps(double value, int ulps)
{
    for (; ulps > 0; --ulps)
        value = std::nextafter(value, INFINITY);
    for (; ulps < 0; ++ulps)
        value = std::nextafter(value, -INFINITY);
    return value;
}

TEST(RoundHalfAway, AgreesWithTheShownReadingNearHalves)
{
    // Halves k + 0.5 at digit counts from -6 to 14, written as a workbook
    // holds them (the decimal read to the nearest double), and up to 80 ulps
    // either side, where the shown reading decides.
    const double bases[] = {0, 1, 2, 4, 7, 12, 99, 434, 1000, 31415, 999999, 12345678, 4503599};
    for (int digits = -6; digits <= 14; ++digits) {
        for (double base : bases) {
            for (double sign : {1.0, -1.0}) {
                const double half = sign * (base + 0.5);
                const double value = digits >= 0 ? half / std::pow(10.0, digits) : half * std::pow(10.0, -digits);
                for (int ulps = -80; ulps <= 80; ++ulps) {
                    const double x = step_ulps(value, ulps);
                    const auto d = static_cast<std::int32_t>(digits);
                    ASSERT_TRUE(same_result(round_half_away(x, d), round_half_away_as_shown(x, d)))
                        << "x=" << x << " digits=" << digits << " ulps=" << ulps;
                }
            }
        }
    }
}

TEST(RoundHalfAway, KnownResults)
{
    struct Case {
        double x;
        std::int32_t digits;
        double expected;
    };
    const Case cases[] = {
        {1.005, 2, 1.01},        // stored just below 1.005
        {4.35, 1, 4.4},          // 43.5 just below itself once scaled
        {0.285, 2, 0.29},
        {2.5, 0, 3},
        {-2.5, 0, -3},
        {1234.5678, -2, 1200},
        {-0.4, 0, -0.0},
        {1.2345678901234567e17, -3, 1.23456789012346e17}, // fifteen digits shown
        {1e300, 10, INFINITY},   // the scale overflows: the caller's #NUM!
        {7.0, 400, NAN},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same_result(round_half_away(c.x, c.digits), c.expected)) << c.x << " " << c.digits;
        EXPECT_TRUE(same_result(round_half_away_as_shown(c.x, c.digits), c.expected)) << c.x << " " << c.digits;
    }
}

TEST(RoundHalfAway, AgreesWithTheShownReadingOnRandomNumbers)
{
    std::mt19937_64 random(84);
    std::uniform_int_distribution<int> digit_count(-12, 16);
    std::uniform_int_distribution<int> power(-20, 20);
    std::uniform_int_distribution<std::int64_t> whole(-99'999'999, 99'999'999);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 300'000; ++i) {
        double x = 0;
        switch (i % 3) {
        case 0: x = static_cast<double>(whole(random)) / std::pow(10.0, power(random) % 9); break; // decimals
        case 1: x = unit(random) * std::pow(10.0, power(random)); break;
        default: x = std::bit_cast<double>(bits(random)); break; // any double
        }
        if (!std::isfinite(x))
            continue;
        const std::int32_t digits = digit_count(random);
        ASSERT_TRUE(same_result(round_half_away(x, digits), round_half_away_as_shown(x, digits)))
            << "x=" << x << " digits=" << digits;
    }
}

} // namespace
} // namespace brindlex::calculation
