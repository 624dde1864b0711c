#include "brindlex/calculation/limits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace brindlex::calculation {
namespace {

// The two checks every calculation limit is compared through: a count within
// the limit passes at the bound and fails one past it; what remains reaches 0
// at the bound and stays 0 past it, so a count that must stay below the limit
// is refused once nothing remains.
TEST(CalculationLimits, WithinAndRemainingAtTheBound)
{
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        std::uint64_t bound;
        std::uint64_t count;
        bool within;
        std::uint64_t remaining;
    };
    const std::array<Row, 9> rows = {{
        {0, 0, true, 0},
        {0, 1, false, 0},
        {3, 0, true, 3},
        {3, 2, true, 1},
        {3, 3, true, 0},
        {3, 4, false, 0},
        {3, most, false, 0},
        {most, most - 1, true, 1},
        {most, most, true, 0},
    }};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "bound " << row.bound << ", count " << row.count);
        CalculationLimits limits;
        limits.max_lambda_depth = row.bound;
        EXPECT_EQ(limits.within(LimitKind::LambdaDepth, row.count), row.within);
        EXPECT_EQ(limits.remaining(LimitKind::LambdaDepth, row.count), row.remaining);
    }
}

} // namespace
} // namespace brindlex::calculation
