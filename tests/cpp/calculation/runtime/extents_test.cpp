/*
 * Pins the geometry of areas: sizing an area from an anchor cell, finding the spill that covers a
 * cell, and finding how far down a whole column is in use. Stored cells and spill regions both
 * count towards the used extent, and the further one wins.
 */
#include "brindlex/calculation/runtime/extents.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

TEST(Extents, AnchoredArea)
{
    CellKey bottom{0, max_sheet_rows, 1};
    EXPECT_EQ(anchored_area(bottom, 1, 1), ReferenceArea::single_sheet(0, max_sheet_rows, 1, max_sheet_rows, 1));
    EXPECT_FALSE(anchored_area(bottom, 2, 1));
    EXPECT_FALSE(anchored_area(CellKey{0, 1, 1}, 1, 0));
    // 2^33 rows would become 0 if narrowed to 32 bits, so the size has to be checked before that.
    EXPECT_FALSE(anchored_area(CellKey{0, 1, 1}, std::uint64_t{1} << 33, 1));
    EXPECT_FALSE(anchored_area(CellKey{0, 1, max_sheet_columns}, 1, 2));
    auto whole = anchored_area(CellKey{2, 1, 3}, max_sheet_rows, 2);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->whole_column);
    EXPECT_EQ(whole->sheet(), 2u);
    // Two columns from column 3 end at 3 + 2 - 1 = 4.
    EXPECT_EQ(whole->last_column, 4u);
}

TEST(Extents, SpillRegionAnchor)
{
    // The regions cover A1:A10 and A5:B6, so both hold A5, and only the second holds B6.
    std::vector<SpillRegion> regions = {
        {CellKey{0, 1, 1}, 0, 1, 1, 10, 1, false, true},
        {CellKey{0, 5, 1}, 0, 5, 1, 6, 2, false, true},
    };
    EXPECT_EQ(spill_region_anchor(regions, CellKey{0, 5, 1}), (CellKey{0, 1, 1})); // first in list order
    EXPECT_EQ(spill_region_anchor(regions, CellKey{0, 6, 2}), (CellKey{0, 5, 1}));
    EXPECT_FALSE(spill_region_anchor(regions, CellKey{1, 5, 1}));
    EXPECT_FALSE(spill_region_anchor(regions, CellKey{0, 11, 1}));
}

// Values spilled below the last stored cell count: A1 = SEQUENCE(10) stores
// only A1, yet A:A must reach row 10.
TEST(Extents, WholeColumnReachesSpilledRows)
{
    // Indexed by sheet position, then column, giving the last stored row.
    ColumnExtents extents(2);
    extents[0][1] = 1;  // A1 stored
    extents[0][3] = 4;  // C4 stored
    std::vector<SpillRegion> regions = {{CellKey{0, 1, 1}, 0, 1, 1, 10, 1, false, true}};
    auto column_a = ReferenceArea::single_sheet(0, 1, 1, max_sheet_rows, 1, true);
    auto column_b = ReferenceArea::single_sheet(0, 1, 2, max_sheet_rows, 2, true);
    auto column_c = ReferenceArea::single_sheet(0, 1, 3, max_sheet_rows, 3, true);
    auto empty_sheet = ReferenceArea::single_sheet(1, 1, 1, max_sheet_rows, 1, true);

    // Column A stores one row but spills to row 10, so 10 wins.
    EXPECT_EQ(whole_column_extent(extents, regions, std::array{column_a}).row_extent, 10u);
    EXPECT_EQ(whole_column_extent(extents, regions, std::array{column_c}).row_extent, 4u);
    auto nothing = whole_column_extent(extents, regions, std::array{column_b});
    EXPECT_TRUE(nothing.found);
    EXPECT_EQ(nothing.row_extent, 1u); // at least one row
    EXPECT_EQ(whole_column_extent(extents, regions, std::array{empty_sheet}).row_extent, 1u);
    // A1:A5 is not a whole column, so nothing is found.
    EXPECT_FALSE(whole_column_extent(extents, regions, std::array{ReferenceArea::single_sheet(0, 1, 1, 5, 1)}).found);

    EXPECT_EQ(used_last_row(std::optional<std::uint32_t>(1), regions, 0, 1, 1), 10u);
    // Columns 2 to 5 hold no spill. The result is 0 here, without the floor of one row that
    // whole_column_extent applies.
    EXPECT_EQ(used_last_row(std::nullopt, regions, 0, 2, 5), 0u);
    EXPECT_EQ(used_last_column(std::optional<std::uint32_t>(1), regions, 0, 3, 3), 1u);
}

} // namespace
} // namespace brindlex::calculation
