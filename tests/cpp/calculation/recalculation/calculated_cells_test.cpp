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
    // A cell written out of order (kept beside the ids), a text and an issue
    // (kept beside their slots).
    results.insert_or_assign(ResultKey{1, 50, 1}, workbook::CellValue::text(workbook::SharedText("aside")));
    results.insert_or_assign(ResultKey{1, 60, 2},
        CalculationIssue{CalculationIssueKind::CircularReference, std::nullopt});
    sparse.push_back(ResultKey{1, 50, 1});
    const std::vector<std::pair<std::string, std::vector<ResultKey>>> cases = {
        {"every row, with the spill's members and rows past the results", every_row},
        {"sparse, over sheets and gaps", sparse},
        {"repeated keys", repeated},
        {"keys going back", backwards},
    };
    // Without array or spill cells the finder reads the results by id.
    const CalculatedCells none;
    for (const CalculatedCells* cells : std::vector<const CalculatedCells*>{&placed, &none}) {
        for (const auto& [name, keys] : cases) {
            AscendingCellFinder finder(results, *cells);
            for (const ResultKey& key : keys) {
                const std::optional<CalculatedCellView> expected = find_calculated_cell(results, *cells, key);
                const std::optional<CalculatedCellView> found = finder.find(key);
                const std::string where = name + (cells == &none ? " (no array cells)" : "") + ": sheet "
                    + std::to_string(key.sheet_id) + " row " + std::to_string(key.row) + " column "
                    + std::to_string(key.column);
                ASSERT_EQ(found.has_value(), expected.has_value()) << where;
                if (!expected)
                    continue;
                EXPECT_EQ(found->result, expected->result) << where;
                EXPECT_EQ(found->placed, expected->placed) << where;
            }
        }
    }
}

TEST(AscendingCellFinder, ComparesCellsAsTheirViewsCompare)
{
    // Two revisions of the results, one with a spill over some of them: each
    // pair of finders (by id or by cursor on either side) tells a cell the
    // same as CalculatedCellView::same_as does.
    CellResults before;
    CellResults after;
    const std::vector<CellCalculationResult> kinds = {workbook::CellValue::number(1), workbook::CellValue::number(-0.0),
        workbook::CellValue::number(0), workbook::CellValue::logical(true),
        workbook::CellValue::text(workbook::SharedText("a")), workbook::CellValue::error(workbook::ErrorValue::Div0),
        CalculationIssue{CalculationIssueKind::BlockedByUpstream, std::nullopt}};
    std::uint32_t row = 1;
    for (std::size_t first = 0; first < kinds.size(); ++first)
        for (std::size_t second = 0; second < kinds.size(); ++second, ++row) {
            before.insert_or_assign(ResultKey{1, row, 1}, kinds[first]);
            after.insert_or_assign(ResultKey{1, row, 1}, kinds[second]);
        }
    CalculatedCells spill;
    for (std::uint32_t member = 3; member <= 5; ++member)
        spill.insert_or_assign(ResultKey{1, member, 1},
            CalculatedCell{workbook::CellValue::number(member), CellOrigin::DynamicSpill,
                workbook::CellRange{{3, 1}, {5, 1}}, ResultKey{1, 3, 1}});
    const CalculatedCells none;
    for (const CalculatedCells* old_cells : std::vector<const CalculatedCells*>{&none, &spill})
        for (const CalculatedCells* new_cells : std::vector<const CalculatedCells*>{&none, &spill}) {
            AscendingCellFinder old_finder(before, *old_cells);
            AscendingCellFinder new_finder(after, *new_cells);
            for (std::uint32_t at = 1; at < row; ++at) {
                const ResultKey key{1, at, 1};
                ASSERT_TRUE(old_finder.reach(key));
                ASSERT_TRUE(new_finder.reach(key));
                const bool expected = find_calculated_cell(before, *old_cells, key)
                                          ->same_as(*find_calculated_cell(after, *new_cells, key));
                EXPECT_EQ(old_finder.same_cell_as(new_finder), expected) << "row " << at;
                EXPECT_EQ(old_finder.cell().result, find_calculated_cell(before, *old_cells, key)->result);
            }
        }
}

} // namespace
} // namespace brindlex::calculation
