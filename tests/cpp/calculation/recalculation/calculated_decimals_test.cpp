// The kept decimals read back as written, whether a decimal fits a packed
// word or is kept whole, through rewrites that move a cell between the two.
#include "brindlex/calculation/recalculation/calculated_cells.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace brindlex::calculation {
namespace {

TEST(CalculatedDecimals, ReadBackAsWrittenAcrossPackedAndWholeDecimals)
{
    const Int128 past_64_bits = (Int128{1} << 90) - 3;
    const std::vector<Decimal> decimals = {{0, 0}, {42, 0}, {-5, -1}, {(Int128{1} << 54) - 1, 127},
        {-(Int128{1} << 54), -128}, {Int128{1} << 54, 0}, {1, 128}, {-past_64_bits, -7},
        {1, std::numeric_limits<std::int32_t>::max()}};
    CalculatedDecimals kept;
    for (std::uint32_t row = 1; row <= decimals.size(); ++row)
        kept.append(ResultKey{1, row, 2}, decimals[row - 1]);
    ASSERT_EQ(kept.size(), decimals.size());
    for (std::uint32_t row = 1; row <= decimals.size(); ++row)
        EXPECT_EQ(kept.find(ResultKey{1, row, 2}), decimals[row - 1]) << row;
    EXPECT_EQ(kept.find(ResultKey{1, 1, 3}), std::nullopt);

    // A copy shares, then parts from the original at its first write.
    const CalculatedDecimals before = kept;
    kept.assign(ResultKey{1, 2, 2}, Decimal{past_64_bits, 0}); // packed to whole
    kept.assign(ResultKey{1, 8, 2}, Decimal{7, 0});            // whole to packed
    kept.erase(ResultKey{1, 1, 2});
    kept.assign(ResultKey{1, 20, 2}, Decimal{3, -2});
    EXPECT_EQ(kept.find(ResultKey{1, 2, 2}), (Decimal{past_64_bits, 0}));
    EXPECT_EQ(kept.find(ResultKey{1, 8, 2}), (Decimal{7, 0}));
    EXPECT_EQ(kept.find(ResultKey{1, 1, 2}), std::nullopt);
    EXPECT_EQ(kept.size(), decimals.size());
    EXPECT_EQ(before.find(ResultKey{1, 2, 2}), decimals[1]);
    EXPECT_FALSE(kept == before);

    // Equal contents compare equal however they were written.
    CalculatedDecimals rewritten;
    for (std::uint32_t row = 1; row <= decimals.size(); ++row)
        rewritten.assign(ResultKey{1, row, 2}, Decimal{9, 9});
    for (std::uint32_t row = 1; row <= decimals.size(); ++row)
        rewritten.assign(ResultKey{1, row, 2}, decimals[row - 1]);
    EXPECT_EQ(rewritten, before);
}

} // namespace
} // namespace brindlex::calculation
