// A row holding what a file cached of a spill: the lookups and counts along
// it read those cells as the cell-by-cell road does (blank until a spill of
// this run covers them), as their twins down a column do, before and after
// the anchor's spill grows and shrinks.
#include "service/calculation_differential_support.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calculation_differential {
namespace {

TEST(CalculationDifferential, LookupsAlongARowOfCachedSpillMembersReadThemAsTheCellByCellRoad)
{
    // Rows 10 and 11: an anchor spilling two rows of N(A1) numbers from 6
    // across, its range recorded over A10:E11 with the numbers of five
    // cached. Columns H and I: its twin spilling down over H1:I5. Row 11 and
    // column I hold cached members only.
    std::vector<Step> setup = sheet_s({SetNumber{"S", "A1", 1},
        SetFormula{"S", "A10", "=SEQUENCE(2,N(A1),6,0)+SEQUENCE(1,N(A1),0)", "A10:E11"},
        SetFormula{"S", "H1", "=SEQUENCE(N(A1),2,6,0)+SEQUENCE(N(A1),1,0)", "H1:I5"}, AddSheet{"R"}});
    for (int at = 0; at <= 4; ++at) {
        const std::string column(1, static_cast<char>('A' + at));
        if (at > 0) {
            setup.push_back(CachedMember{"S", column + "10", 6.0 + at});
            setup.push_back(CachedMember{"S", "H" + std::to_string(1 + at), 6.0 + at});
        }
        setup.push_back(CachedMember{"S", column + "11", 6.0 + at});
        setup.push_back(CachedMember{"S", "I" + std::to_string(1 + at), 6.0 + at});
    }
    // Each reader along a row, then its twin down a column; every one
    // twice, so the row and the column are indexed if they may be.
    const std::vector<std::pair<std::string, std::string>> readers = {
        {"HLOOKUP(7,S!A11:E11,1,FALSE)", "VLOOKUP(7,S!I1:I5,1,FALSE)"},
        {"HLOOKUP(9,S!11:11,1,FALSE)", "VLOOKUP(9,S!I:I,1,FALSE)"},
        {"MATCH(8,S!A11:E11,0)", "MATCH(8,S!I1:I5,0)"},
        {"MATCH(6,S!A11:E11,0)", "MATCH(6,S!I1:I5,0)"},
        {"XMATCH(9,S!11:11)", "XMATCH(9,S!I:I)"},
        {"XLOOKUP(10,S!A11:E11,S!A11:E11,\"none\")", "XLOOKUP(10,S!I1:I5,S!I1:I5,\"none\")"},
        {"COUNTIF(S!11:11,7)", "COUNTIF(S!I:I,7)"},
        {"COUNTIF(S!A11:E11,\">5\")", "COUNTIF(S!I1:I5,\">5\")"},
        {"MATCH(8,S!A10:E10,0)", "MATCH(8,S!H1:H5,0)"},
        {"COUNTIF(S!10:10,7)", "COUNTIF(S!H:H,7)"},
    };
    for (std::size_t at = 0; at < readers.size(); ++at)
        for (std::size_t copy = 0; copy < 2; ++copy) {
            const std::string row = std::to_string(at * 2 + copy + 1);
            setup.push_back(SetFormula{"R", "A" + row, "=" + readers[at].first, std::nullopt});
            setup.push_back(SetFormula{"R", "B" + row, "=" + readers[at].second, std::nullopt});
        }

    // What the cell-by-cell road reads: a cached member no spill covers is
    // blank, so only the numbers spilled are found.
    struct Stage {
        double spilled;
        std::vector<std::string> shown; // per reader
    };
    const std::vector<Stage> stages = {
        {1, {"#N/A", "#N/A", "#N/A", "1", "#N/A", "\"none\"", "0", "1", "#N/A", "0"}},
        {3, {"7", "#N/A", "3", "1", "#N/A", "\"none\"", "1", "3", "3", "1"}},
        {5, {"7", "9", "3", "1", "4", "10", "1", "5", "3", "1"}},
        {2, {"7", "#N/A", "#N/A", "1", "#N/A", "\"none\"", "1", "2", "#N/A", "1"}},
    };
    std::vector<Step> edits;
    for (const Stage& stage : stages) {
        if (stage.spilled != 1)
            edits.push_back(SetNumber{"S", "A1", stage.spilled});
        auto calculated = calculated_session(setup, edits);
        ASSERT_TRUE(calculated) << calculated.error();
        WorkbookSession session = std::move(*calculated);
        const std::string where = "spilling " + std::to_string(static_cast<int>(stage.spilled));
        // The members are cached literals of the store, not blank cells.
        const auto member = workbook::cell_at(session.document.model.sheets.front(), 11, 5);
        ASSERT_TRUE(member.has_value()) << where;
        EXPECT_EQ(std::get<workbook::CellValue>(member->content), workbook::CellValue::number(10)) << where;
        for (std::size_t at = 0; at < readers.size(); ++at)
            for (std::size_t copy = 0; copy < 2; ++copy) {
                const std::string row = std::to_string(at * 2 + copy + 1);
                auto along = query_read_range(session, "R", "A" + row, "A" + row, 0, 0);
                auto down = query_read_range(session, "R", "B" + row, "B" + row, 0, 0);
                ASSERT_TRUE(along && along->cells.size() == 1 && down && down->cells.size() == 1) << where;
                EXPECT_EQ(shown(along->cells[0]), stage.shown[at]) << where << ": " << readers[at].first;
                EXPECT_EQ(shown(down->cells[0]), stage.shown[at]) << where << ": " << readers[at].second;
            }
        // The edits' recalculations give what a full calculation gives.
        auto difference = session_difference(setup, edits);
        EXPECT_FALSE(difference) << where << ": " << *difference;
    }
}

} // namespace
} // namespace calculation_differential
