/*
 * Checks the rectangle's containment and single-cell tests against fixed bounds, given as first
 * row, first column, last row, last column.
 */
#include "brindlex/workbook/cell_location.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex::workbook;

// Both bounds are inclusive on both axes: a cell one past any side is outside.
TEST(CellRectangle, HoldsTheCellsOfItsBoundsInclusive)
{
    const CellRectangle cells{2, 3, 5, 7};
    struct Case {
        std::uint32_t row;
        std::uint32_t column;
        bool inside;
    };
    const Case cases[] = {
        {2, 3, true}, {5, 7, true}, {2, 7, true}, {5, 3, true}, {4, 5, true},
        {1, 3, false}, {6, 3, false}, {2, 2, false}, {2, 8, false}, {6, 8, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cells.contains(c.row, c.column), c.inside) << c.row << "," << c.column;
}

// Equal rows alone or equal columns alone are not enough. A default rectangle counts as one cell
// because its bounds coincide on both axes.
TEST(CellRectangle, IsOneCellOnlyWhenBothBoundsOfEachAxisMeet)
{
    EXPECT_TRUE((CellRectangle{4, 9, 4, 9}.is_single_cell()));
    EXPECT_FALSE((CellRectangle{4, 9, 5, 9}.is_single_cell()));
    EXPECT_FALSE((CellRectangle{4, 9, 4, 10}.is_single_cell()));
    EXPECT_TRUE(CellRectangle{}.is_single_cell());
}

} // namespace
