#include "brindlex/calculation/recalculation/incremental_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace brindlex::calculation {
namespace {

// Every kind of target, at the edges of the packed fields and past them,
// reads back as stored and in the stored order; what does not fit the
// packed word goes to the side list and is read back from there.
TEST(DependencyTargetMapTest, TargetsReadBackAsStoredAtAndPastThePackedFields)
{
    const FormulaKey last_cell{0, 1'048'576, 16'384};
    const FormulaKey widest{(std::uint64_t{1} << 26) - 1, (1u << 21) - 1, (1u << 15) - 1};
    const FormulaKey far_sheet{std::uint64_t{1} << 26, 1, 1};
    const FormulaKey far_row{3, 1u << 21, 1};
    const FormulaKey far_column{3, 1, 1u << 15};
    const std::vector<std::vector<DependencyTarget>> lists{
        {CellDependency{FormulaKey{0, 1, 1}}, CellDependency{last_cell}, CellDependency{widest}},
        {},
        {CellDependency{far_sheet}, AreaDependency{ReferenceArea::single_sheet(2, 1, 1, 9, 3)},
            SpillAnchorDependency{widest}, FormulaTextDependency{far_column}},
        {CellDependency{far_row}, SpillAnchorDependency{far_sheet}, FormulaTextDependency{last_cell},
            TableTopologyDependency{7, TableTopologyDigest{}}},
    };
    DependencyTargetMap map;
    std::vector<DependencyTargetMap::Packed> packed;
    for (std::size_t formula = 0; formula < lists.size(); ++formula) {
        for (const DependencyTarget& target : lists[formula])
            packed.push_back(map.pack(target));
        map.append_unallocated(FormulaKey{0, static_cast<std::uint32_t>(formula + 1), 1}, lists[formula].size());
    }
    map.allocate_items();
    std::size_t next = 0;
    for (std::size_t formula = 0; formula < lists.size(); ++formula)
        for (DependencyTargetMap::Packed& item : map.list_of(formula))
            item = packed[next++];
    // The far cells, the area and the table: six in the side list.
    EXPECT_EQ(map.side_targets().size(), 6u);
    ASSERT_EQ(map.size(), lists.size());
    for (std::size_t formula = 0; formula < lists.size(); ++formula) {
        EXPECT_EQ(map.targets_of(formula), lists[formula]) << "formula " << formula;
        EXPECT_EQ(map.at(FormulaKey{0, static_cast<std::uint32_t>(formula + 1), 1}), lists[formula]);
    }
    EXPECT_EQ(sizeof(DependencyTargetMap::Packed), 8u);
}

} // namespace
} // namespace brindlex::calculation
