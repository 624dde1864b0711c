// The kept decimals read back as written, whether a decimal fits a packed
// word or is kept whole, through rewrites that move a cell between the two.
#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/calculation/syntax/decimal.h"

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


// Decimals over the results' ids read as the same decimals kept by cell, for
// cells of the ids and cells beside them, through copies and rewrites.
TEST(CalculatedDecimals, SlotsByTheResultsIdsReadAsDecimalsKeptByCell)
{
    CellResults results;
    for (std::uint32_t row = 1; row <= 3000; ++row)
        results.insert_or_assign(ResultKey{4, row, 1}, workbook::CellValue::number(row));
    const Int128 wide = (Int128{1} << 100) + 11;
    auto decimal_of = [&](std::uint32_t row, int round) {
        return row % 7 == 0 ? Decimal{wide + row + round, -3} : Decimal{row * 10 + round, -1};
    };
    CalculatedDecimals slots;
    slots.adopt_ids(results);
    CalculatedDecimals cells;
    // Every other row of the ids, and a member column beside them.
    for (std::uint32_t row = 1; row <= 3000; ++row)
        for (std::uint32_t column : {1u, 2u})
            if (column == 2 || row % 2 == 1) {
                slots.append(ResultKey{4, row, column}, decimal_of(row, 0));
                cells.append(ResultKey{4, row, column}, decimal_of(row, 0));
            }
    EXPECT_EQ(slots.size(), cells.size());
    EXPECT_TRUE(slots == cells);
    const CalculatedDecimals kept = slots;
    for (int round = 1; round <= 3; ++round)
        for (std::uint32_t row = 1; row <= 3000; row += 5) {
            const ResultKey key{4, row, 1 + (row / 5) % 2};
            if (row % 3 == 0) {
                slots.erase(key);
                cells.erase(key);
            } else {
                slots.assign(key, decimal_of(row + 1, round));
                cells.assign(key, decimal_of(row + 1, round));
            }
        }
    EXPECT_EQ(slots.size(), cells.size());
    EXPECT_TRUE(slots == cells);
    for (std::uint32_t row = 1; row <= 3000; ++row)
        for (std::uint32_t column : {1u, 2u, 3u})
            ASSERT_EQ(slots.find(ResultKey{4, row, column}), cells.find(ResultKey{4, row, column})) << row;
    EXPECT_EQ(kept.find(ResultKey{4, 7, 1}), decimal_of(7, 0));
    EXPECT_EQ(kept.find(ResultKey{4, 2, 1}), std::nullopt);
    EXPECT_FALSE(kept == slots);
}

} // namespace
} // namespace brindlex::calculation
