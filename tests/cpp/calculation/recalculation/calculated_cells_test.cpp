// The finder that walks the two result maps beside keys asked in order gives
// what a search of both maps gives, whatever order the keys come in.
#include "brindlex/calculation/recalculation/calculated_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::calculation {
namespace {

TEST(AscendingCellFinder, FindsWhatTheSearchOfBothMapsFinds)
{
    // Direct results on rows 1-300 of two sheets (many chunks), a spill
    // whose members stand over some of them and past them, and a legacy
    // array on the second sheet.
    CellResults results;
    CalculatedCells placed;
    for (workbook::SheetId sheet : {1u, 3u})
        for (std::uint32_t row = 1; row <= 300; ++row)
            results.insert_or_assign(ResultKey{sheet, row, 2}, workbook::CellValue::number(row + sheet * 1000.0));
    const ResultKey anchor{1, 100, 2};
    for (std::uint32_t row = 100; row <= 104; ++row)
        for (std::uint32_t column = 2; column <= 3; ++column)
            placed.insert_or_assign(ResultKey{1, row, column},
                CalculatedCell{workbook::CellValue::number(row * 10.0 + column), CellOrigin::DynamicSpill,
                    workbook::CellRange{{100, 2}, {104, 3}}, anchor});
    placed.insert_or_assign(ResultKey{3, 400, 5},
        CalculatedCell{workbook::CellValue::number(7), CellOrigin::LegacyArray, workbook::CellRange{{400, 5}, {400, 5}},
            ResultKey{3, 400, 5}});

    std::vector<ResultKey> every_row;
    for (std::uint32_t row = 1; row <= 320; ++row)
        every_row.push_back(ResultKey{1, row, 2});
    std::vector<ResultKey> sparse = {{1, 1, 1}, {1, 5, 2}, {1, 99, 2}, {1, 100, 3}, {1, 104, 2}, {1, 250, 2},
        {2, 1, 2}, {3, 1, 2}, {3, 300, 2}, {3, 400, 5}, {4, 1, 1}};
    std::vector<ResultKey> repeated = {{1, 7, 2}, {1, 7, 2}, {1, 8, 2}, {1, 8, 2}, {1, 102, 3}, {1, 102, 3}};
    std::vector<ResultKey> backwards = {{3, 200, 2}, {1, 103, 3}, {1, 2, 2}, {3, 400, 5}, {1, 300, 2}, {1, 1, 2},
        {1, 0, 0}};
    const std::vector<std::pair<std::string, std::vector<ResultKey>>> cases = {
        {"every row, with the spill's members and rows past the results", every_row},
        {"sparse, over sheets and gaps", sparse},
        {"repeated keys", repeated},
        {"keys going back", backwards},
    };
    for (const auto& [name, keys] : cases) {
        AscendingCellFinder finder(results, placed);
        for (const ResultKey& key : keys) {
            const std::optional<CalculatedCellView> expected = find_calculated_cell(results, placed, key);
            const std::optional<CalculatedCellView> found = finder.find(key);
            const std::string where = name + ": sheet " + std::to_string(key.sheet_id) + " row "
                + std::to_string(key.row) + " column " + std::to_string(key.column);
            ASSERT_EQ(found.has_value(), expected.has_value()) << where;
            if (!expected)
                continue;
            EXPECT_EQ(found->result, expected->result) << where;
            EXPECT_EQ(found->placed, expected->placed) << where;
        }
    }
}

} // namespace
} // namespace brindlex::calculation
