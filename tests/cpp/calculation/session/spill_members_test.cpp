// The one answer reads and saves share on a spill's shape: whether an
// anchor's calculated extent differs from the range its formula records.
#include "brindlex/calculation/session/spill_members.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace brindlex::workbook;

// Both corners are inclusive and rows come before columns, so range_of(2, 3, 4, 3) is three cells,
// rows 2 to 4 of column 3.
CellRange range_of(std::uint32_t first_row, std::uint32_t first_column, std::uint32_t last_row, std::uint32_t last_column)
{
    return CellRange{CellAddress{first_row, first_column}, CellAddress{last_row, last_column}};
}

TEST(SpillMembersTest, ResizedSpillComparesTheExtentWithTheRecordedRange)
{
    struct Case {
        std::string name;
        CellContent anchor;
        CellRange extent;
        std::optional<CellRange> recorded;  // the answer's recorded range; none for no answer
    };
    auto formula = [](FormulaKind kind) {
        return FormulaCell{SavedResultMissing{}, new_formula_text("SEQUENCE(2)").value(), std::move(kind), false};
    };
    // The anchor cell alone. A dynamic formula with no recorded range is compared as if it
    // recorded this one cell, so a two-row extent is a resize and a one-cell extent is not.
    const CellRange own = range_of(2, 3, 2, 3);
    // Only a dynamic array formula can give an answer. The legacy array records rows 2 to 4
    // against an extent of rows 2 to 3, the same mismatch as "shrunk", and still gives none.
    const std::vector<Case> cases = {
        {"shrunk", formula(DynamicArrayFormula{range_of(2, 3, 4, 3), false}), range_of(2, 3, 3, 3), range_of(2, 3, 4, 3)},
        {"grown", formula(DynamicArrayFormula{range_of(2, 3, 3, 3), false}), range_of(2, 3, 4, 4), range_of(2, 3, 3, 3)},
        {"same shape", formula(DynamicArrayFormula{range_of(2, 3, 4, 3), false}), range_of(2, 3, 4, 3), std::nullopt},
        {"none recorded, spilled", formula(DynamicArrayFormula{}), range_of(2, 3, 3, 3), own},
        {"none recorded, one cell", formula(DynamicArrayFormula{}), own, std::nullopt},
        {"legacy array", formula(ArrayFormula{range_of(2, 3, 4, 3), false}), range_of(2, 3, 3, 3), std::nullopt},
        {"normal formula", formula(NormalFormula{}), range_of(2, 3, 3, 3), std::nullopt},
        {"literal", CellValue::number(1), range_of(2, 3, 3, 3), std::nullopt},
    };
    for (const Case& c : cases) {
        Sheet sheet = new_sheet(7, new_sheet_name("S").value());
        set_cell(sheet, 2, 3, c.anchor, NumberFormat{});
        auto spill = brindlex::calculation::resized_spill(*sheet.cells.find(2, 3), sheet.id, c.extent);
        // Presence must agree before anything is dereferenced: once it does, a missing spill also
        // means a missing expected range, and the case ends there.
        ASSERT_EQ(spill.has_value(), c.recorded.has_value()) << c.name;
        if (!spill)
            continue;
        // The 7 is the id the sheet was created with, passed in separately from the cell.
        EXPECT_EQ(spill->anchor, (SheetCell{7, 2, 3})) << c.name;
        EXPECT_EQ(spill->recorded, *c.recorded) << c.name;
        EXPECT_EQ(spill->extent, c.extent) << c.name;
    }
}

} // namespace
