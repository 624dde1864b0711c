// Resolved areas and the bounding box of the ":" operator.
#include "brindlex/calculation/reference_resolution/reference_area.h"

#include <gtest/gtest.h>

namespace {

using brindlex::calculation::AreaList;
using brindlex::calculation::FormulaError;
using brindlex::calculation::ReferenceArea;
using brindlex::calculation::range_between_references;

TEST(RangeBetweenReferences, BoundsSheetsAndWholeColumnFlag)
{
    // Corners are given as first row, first column, last row, last column.
    auto area = [](std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2, bool whole = false,
                    std::uint64_t sheet = 0) { return ReferenceArea::single_sheet(sheet, r1, c1, r2, c2, whole); };
    // Rows 2..3 and 1..1 span 1..3, and columns 2..3 and 5..5 span 2..5, including the cells that
    // lie in neither operand.
    auto box = range_between_references(AreaList{area(2, 2, 3, 3)}, AreaList{area(1, 5, 1, 5)});
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(*box, area(1, 2, 3, 5));

    // One flagged operand is enough to flag the box. Full height alone is not: the same rows
    // without a flag stay unflagged.
    auto flagged = range_between_references(AreaList{area(1, 1, 1048576, 1)}, AreaList{area(1, 2, 1048576, 2, true)});
    ASSERT_TRUE(flagged.has_value());
    EXPECT_TRUE(flagged->whole_column);
    auto unflagged = range_between_references(AreaList{area(1, 1, 1048576, 1)}, AreaList{area(1, 2, 1048576, 2)});
    ASSERT_TRUE(unflagged.has_value());
    EXPECT_FALSE(unflagged->whole_column);

    // Operands on different sheets have no common box. A missing list gives Ref, whereas a list
    // that is present but empty gives Value.
    EXPECT_EQ(range_between_references(AreaList{area(1, 1, 1, 1)}, AreaList{area(1, 1, 1, 1, false, 1)}).error(),
              FormulaError::Value);
    EXPECT_EQ(range_between_references(std::nullopt, AreaList{area(1, 1, 1, 1)}).error(), FormulaError::Ref);
    EXPECT_EQ(range_between_references(AreaList{}, AreaList{area(1, 1, 1, 1)}).error(), FormulaError::Value);
}

} // namespace
