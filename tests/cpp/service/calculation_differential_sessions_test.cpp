// Sessions that once took another road than a full calculation, or read back
// otherwise after a save, kept as fixed cases beside the random ones.
#include "service/calculation_differential_support.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace calculation_differential {
namespace {

TEST(CalculationDifferential, SessionsThatOnceDifferedFromAFullCalculation)
{
    struct Case {
        const char* name;
        std::vector<Step> setup;
        std::vector<Step> edits;
    };
    const std::string undefined_readers[] = {"A2", "A2+1", "ISERROR(A2)", "IFERROR(A2,7)", "A2&\"x\"", "SUM(A1:A3)",
        "COUNT(A1:A3)", "ERROR.TYPE(A2)"};
    std::vector<Case> cases = {
        // An OFFSET or INDIRECT target that moves onto a formula cell.
        {"offset grows", sheet_s({SetFormula{"S", "B1", "=SUM(OFFSET(B2,0,0,C2,1))", std::nullopt}, SetFormula{"S", "B4", "=5", std::nullopt},
                             SetNumber{"S", "C2", 1}}),
            {SetNumber{"S", "C2", 3}}},
        {"offset moves", sheet_s({SetFormula{"S", "B1", "=OFFSET(B2,C2,0)", std::nullopt}, SetFormula{"S", "B4", "=5", std::nullopt},
                             SetNumber{"S", "C2", 0}}),
            {SetNumber{"S", "C2", 2}}},
        {"indirect grows", sheet_s({SetFormula{"S", "B1", "=SUM(INDIRECT(\"B2:B\"&C2))", std::nullopt}, SetFormula{"S", "B4", "=5", std::nullopt},
                               SetNumber{"S", "C2", 2}}),
            {SetNumber{"S", "C2", 4}}},
        // A running column picking the row above from an area holding its
        // readers; then a true loop through the pick, and undone.
        {"index down a running column",
            sheet_s({SetNumber{"S", "A1", 1}, SetFormula{"S", "B1", "=A1*10", std::nullopt},
                SetFormula{"S", "A2", "=INDEX($B$1:$B$4,ROW()-1)+1", std::nullopt}, SetFormula{"S", "B2", "=A2*10", std::nullopt},
                SetFormula{"S", "A3", "=INDEX($B$1:$B$4,ROW()-1)+1", std::nullopt}, SetFormula{"S", "B3", "=A3*10", std::nullopt}}),
            {SetNumber{"S", "A1", 3}, SetFormula{"S", "B2", "=A3*10", std::nullopt}, SetNumber{"S", "A1", 4},
                SetFormula{"S", "B2", "=A2*10", std::nullopt}, SetNumber{"S", "A1", 5}}},
        {"offset down a running column",
            sheet_s({SetNumber{"S", "A1", 1}, SetFormula{"S", "B1", "=A1*10", std::nullopt},
                SetFormula{"S", "A2", "=OFFSET(B2,-1,0)+1", std::nullopt}, SetFormula{"S", "B2", "=A2*10", std::nullopt},
                SetFormula{"S", "A3", "=OFFSET(B3,C1,0)+1", std::nullopt}, SetFormula{"S", "B3", "=A3*10", std::nullopt},
                SetNumber{"S", "C1", -1}}),
            {SetNumber{"S", "A1", 3}, SetNumber{"S", "C1", 0}, SetNumber{"S", "C1", -2}, SetNumber{"S", "A1", 4}}},
        // A cycle that forms through INDIRECT.
        {"indirect cycle", sheet_s({SetFormula{"S", "D4", "=INDIRECT(\"A\"&MAX(1,N(C8)))*1", std::nullopt},
                               SetFormula{"S", "A2", "=SUMIF(D4:F7,\">0\")", std::nullopt}}),
            {SetNumber{"S", "C8", 2}}},
        // A spill over a cell holding an undefined name.
        {"sortby over undefined", sheet_s({SetNumber{"S", "A1", 3}, SetFormula{"S", "A2", "=nosuchname", std::nullopt},
                                      SetNumber{"S", "A3", 1}, SetNumber{"S", "B1", 1}, SetNumber{"S", "B2", 2},
                                      SetNumber{"S", "B3", 3}, SetFormula{"S", "D1", "=SORTBY(A1:A3,B1:B3)", "D1:D3"}}),
            {SetNumber{"S", "B1", -16}}},
        // A spill past its recorded range, read where no precedent list says.
        {"spill past recorded range", sheet_s({SetNumber{"S", "A3", -2}, SetFormula{"S", "A5", "=SUM(D4:D5)", std::nullopt},
                                          SetFormula{"S", "D2", "=SORTBY(A1:A3,B1:B3)", "D2:D2"}}),
            {SetText{"S", "B2", "3"}}},
        {"spill grows past recorded range and back", sheet_s({SetNumber{"S", "A1", 1}, SetFormula{"S", "A6", "=SUM(C2:C4)+1", std::nullopt},
                                                  SetFormula{"S", "C1", "=SEQUENCE(A1)", "C1:C1"}}),
            {SetNumber{"S", "A1", 3}, SetNumber{"S", "A1", 1}}},
        // A range recorded over another anchor, or left by a spill that shrank,
        // stands in no other spill's way: the save records each spill where
        // it stands, and the reopened workbook must calculate the same.
        {"anchor inside another's recorded range", sheet_s({SetFormula{"S", "D4", "=D2-1", "D4:D4"},
                                                       SetFormula{"S", "D3", "=A1-1", "D3:D5"}}),
            {SetNumber{"S", "A1", 2}}},
        {"spill into what a shrunk spill recorded", sheet_s({SetFormula{"S", "C5", "=SEQUENCE(MAX(1,MIN(3,N(B1))))", "C5:C7"},
                                                        SetFormula{"S", "C6", "=SEQUENCE(MAX(1,MIN(3,N(B3))))", "C6:C7"}}),
            {SetNumber{"S", "B3", 7}}},
        {"wide spill into what a shrunk spill recorded", sheet_s({SetFormula{"S", "D4", "=UNIQUE(C1:D3)", "D4:D4"},
                                                             SetFormula{"S", "E3", "=SEQUENCE(MAX(1,MIN(3,N(D5))))", "E3:E5"}}),
            {SetNumber{"S", "A1", 1}}},
        // A spill evaluated before the anchor whose stale recorded range
        // stood in its way: placement settles whatever the pass order.
        {"spill kept out by a stale recorded range", sheet_s({SetFormula{"S", "D4", "=UNIQUE(C1:D3)", "D4:D4"},
                                                         SetFormula{"S", "E3", "=SEQUENCE(MAX(1,MIN(3,N(D5))))", "E3:E5"}}),
            {SetNumber{"S", "C1", 1}}},
        // A stale recorded range over a circular spill's member decides nothing.
        {"stale recorded range over a circular spill", sheet_s({SetFormula{"S", "A3", "=TRANSPOSE(C4:D6)", "A3:C4"},
                                                           SetFormula{"S", "B1", "=SEQUENCE(1)", "B1:C4"},
                                                           SetFormula{"S", "C1", "=OFFSET(B4,0,2)", std::nullopt}}),
            {SetNumber{"S", "E1", 1}}},
        // A circular spill that a literal stops spilling.
        {"circular spill stopped by a literal", sheet_s({SetFormula{"S", "A6", "=TRANSPOSE(B2:F6)", "A6:A7"}}),
            {SetNumber{"S", "D6", 10}}},
        {"wrapped circular spill stopped by a literal", sheet_s({SetFormula{"S", "E2", "=WRAPROWS(TOCOL(C2:D6),3)", "E2:E3"}}),
            {SetNumber{"S", "F3", 10}}},
        // An unsupported formula reading over another anchor's recorded range.
        {"unsupported reader over a recorded range", sheet_s({SetFormula{"S", "C2", "=SEQUENCE(3)", "C2:C4"},
                                                         SetFormula{"S", "A7", "=MATCH(E4,B1:D8,0)", std::nullopt}}),
            {SetNumber{"S", "D3", 1}}},
        // A cleared cell that blocked a spill outside its recorded range.
        {"blocker of a spill cleared", sheet_s({SetFormula{"S", "H2", "=SEQUENCE(3)", "H2:H2"}, SetNumber{"S", "H4", 5},
                                           SetFormula{"S", "G4", "=SUM(H2#)", std::nullopt}}),
            {Clear{"S", "H4"}, SetNumber{"S", "H3", 1}, SaveAndReopen{}, Clear{"S", "H3"}}},
        // Values pasted over a spill's members, its own among them.
        {"own values pasted over a spill", sheet_s({SetNumber{"S", "A1", 3}, SetFormula{"S", "C1", "=SEQUENCE(A1)", "C1:C3"},
                                               SetFormula{"S", "E1", "=SUM(C1:C3)", std::nullopt}}),
            {SaveAndReopen{}, PasteValues{"S", 2, 3, 2}, SetNumber{"S", "A1", 1}, SaveAndReopen{}, Clear{"S", "C2"}}},
        // Kept, cleared and spilled cells of one row, saved twice: every
        // save writes the row's cells in column order.
        {"cleared member beside a blocked spill's cached members",
            sheet_s({SetFormula{"S", "B2", "=B2+1", std::nullopt}, SetFormula{"S", "H2", "=SEQUENCE(3)", "H2:H4"},
                CachedMember{"S", "H3", 2}, CachedMember{"S", "H4", 3}, SetFormula{"S", "I2", "=SORT(B2:B3)", "I2:I3"},
                CachedMember{"S", "I3", 1}}),
            {Clear{"S", "H3"}, SaveAndReopen{}, SaveAndReopen{}}},
        // A recorded range wider than the result, with a literal past the
        // result: the members read as their values, direct or through an area.
        {"members of a spill narrower than its recorded range",
            sheet_s({SetFormula{"S", "C2", "=SEQUENCE(2,2)", "C2:E3"}, SetNumber{"S", "E3", 2},
                SetFormula{"S", "A1", "=C3", std::nullopt}, SetFormula{"S", "B1", "=D3+0", std::nullopt},
                AddSheet{"R"}, SetFormula{"R", "A1", "=SUM(S!A1:F7)", std::nullopt}}),
            {SetNumber{"S", "A1", 1}}},
        // The same trigger on a spill that reads its own result stays circular.
        {"circular spill narrower than its recorded range",
            sheet_s({SetFormula{"S", "A3", "=TRANSPOSE(C4:D6)", "A3:C6"}, SetNumber{"S", "A5", 2},
                SetFormula{"S", "F1", "=A3", std::nullopt}}),
            {SetNumber{"S", "F2", 1}}},
        // A blocked recorded spill's member past the blocker reads blank,
        // through INDIRECT and after the sheets change.
        {"member of a blocked recorded spill",
            sheet_s({SetFormula{"S", "H2", "=SEQUENCE(3)", "H2:H4"}, CachedMember{"S", "H3", 2}, CachedMember{"S", "H4", 3},
                SetFormula{"S", "A1", "=INDIRECT(\"H4\")", std::nullopt}, SetFormula{"S", "A2", "=H4", std::nullopt},
                SetFormula{"S", "A3", "=A1+A2", std::nullopt}}),
            {SetNumber{"S", "H3", -1}, AddSheet{"U"}, RenameSheet{"U", "V"}}},
        // A literal of the user's cuts a recorded range down to its anchor:
        // the cached members left are blank cells, as the save writes them,
        // whether the anchor is circular or reads them itself, until a spill
        // covers them again.
        {"reader of a member cut off from a circular spill",
            sheet_s({SetFormula{"S", "E5", "=COUNT(B1:B1)+A4", std::nullopt},
                SetFormula{"S", "A2", "=SEQUENCE(MAX(1,MIN(3,N(A2))))", "A2:A4"}, CachedMember{"S", "A4", 4}}),
            {SetNumber{"S", "A3", 1}}},
        {"indirect reader of a member cut off from a circular spill",
            sheet_s({SetText{"S", "A3", "x"}, SetFormula{"S", "A1", "=VSTACK(C5:C5,D2:D4)", "A1:A3"},
                SetNumber{"S", "B3", 3}, SharedGroup{"S", 1, 4, 3, "INDIRECT(\"A\"&MAX(1,N(B3)))*1"}}),
            {SetNumber{"S", "A2", 4}}},
        {"anchor reading its own member cut off", sheet_s({SetFormula{"S", "A2", "=SEQUENCE(MAX(1,MIN(3,N(A3))))", "A2:A4"},
                                                      CachedMember{"S", "A3", 3}}),
            {SetNumber{"S", "A4", 6}}},
        {"anchor reading its own members cut off, blocked", sheet_s({AddTable{}, SetFormula{"S", "A1", "=UNIQUE(A4:A2)", "A1:A3"},
                                                                SetNumber{"S", "A3", -1}}),
            {SetNumber{"S", "A2", 8}}},
        {"spill covering a member cut off again", sheet_s({SetNumber{"S", "A1", 3}, SetFormula{"S", "H2", "=SEQUENCE(A1)", "H2:H4"},
                                                      CachedMember{"S", "H3", 2}, CachedMember{"S", "H4", 3},
                                                      SetFormula{"S", "A2", "=H3+0", std::nullopt}}),
            {SetNumber{"S", "H4", 9}, SetNumber{"S", "A1", 2}, SaveAndReopen{}, SetNumber{"S", "A1", 1}}},
        // A spill placed past its recorded range by the first pass, over a
        // cell another spill takes in the second: settled again, it is blocked.
        {"spill past its range that another spill then takes", sheet_s({SetFormula{"S", "C5", "=TRANSPOSE(B6:B8)", "C5:C6"},
                                                                   SetFormula{"S", "E3", "=SORT(E5:E7)", "E3:E4"}}),
            {}},
        // A spill circular through a cell past its recorded range, which a
        // literal then stands in: the edit reaches the anchor, placed nowhere.
        {"circular spill a literal then blocks", sheet_s({SetFormula{"S", "D1", "=SORTBY(A1:A3,B1:B3)", "D1:D1"},
                                                     SetFormula{"S", "B2", "=T!A1+D3", std::nullopt}}),
            {SetNumber{"S", "D2", -3}}},
        // A typed value inside a recorded range cuts it to the anchor;
        // cleared, the range is whole again and the anchor reads its own
        // member: circular. Then typed and cleared while the range is whole.
        {"typed value cleared inside a recorded range restores it",
            sheet_s({SetNumber{"S", "E2", 1}, SetFormula{"S", "E1", "=TOCOL(D2:E2,1)", "E1:E3"}}),
            {SetBlank{"S", "E2"}, SetNumber{"S", "E3", 2}, SetBlank{"S", "E3"}}},
        // A spill shrinking off a typed value in its cut range covers a
        // member another formula reads, grows back, and the value is cleared.
        {"spill shrinking off a typed value in its recorded range",
            sheet_s({SetNumber{"S", "A1", 3}, SetFormula{"S", "H2", "=SEQUENCE(A1)", "H2:H4"}, SetNumber{"S", "H4", 9},
                SetFormula{"S", "A2", "=H3+0", std::nullopt}}),
            {SetNumber{"S", "A1", 2}, SetNumber{"S", "A1", 3}, SetBlank{"S", "H4"}, SetNumber{"S", "A1", 2}}},
        // A blocked spill's cached member set blank, saved mid-session, and
        // saved again after more edits: it reopens blank.
        {"blanked member of a blocked spill saved twice",
            sheet_s({SetFormula{"S", "H2", "=SEQUENCE(3)", "H2:H4"}, CachedMember{"S", "H3", 2}, CachedMember{"S", "H4", 3},
                SetFormula{"S", "A1", "=SUM(H2:H4)", std::nullopt}}),
            {SetNumber{"S", "H3", -1}, SetBlank{"S", "H4"}, SaveAndReopen{}, SetNumber{"S", "A2", 1}, SaveAndReopen{}}},
        // A legacy array's cached members choose no reference, read before
        // the array is valued or while it is circular: the save caches none.
        {"indirect over a circular legacy array's member",
            sheet_s({SetFormula{"S", "G6", "=F3+1", std::nullopt},
                SetFormula{"S", "F3", "=SUM(INDIRECT(\"G1:G\"&MAX(1,N(A5))))", std::nullopt},
                LegacyArray{"S", 4, 1, 2, 2, "SUM(A1:B4)"}}),
            {}},
        {"offset sized by a legacy array's member", sheet_s({SetFormula{"S", "B3", "=SUM(OFFSET(B3,0,0,A6,1))", std::nullopt},
                                                        LegacyArray{"S", 4, 1, 3, 1, "A1:A3*2"}}),
            {}},
        {"offset moved by a legacy array's member", sheet_s({SetFormula{"S", "C3", "=OFFSET(B2,B3,0)", std::nullopt},
                                                        SetFormula{"S", "B6", "=T!A1+B5", std::nullopt},
                                                        LegacyArray{"S", 2, 2, 3, 1, "TRANSPOSE(A1:B1)"}}),
            {SetNumber{"S", "B1", 4}}},
        {"indirect over an erring legacy array's member",
            sheet_s({SetFormula{"S", "B2", "=SORTBY(A1:A3,B1:B3)", std::nullopt},
                SharedGroup{"S", 1, 4, 3, "SUM(INDIRECT(\"B1:B\"&MAX(1,N(B4))))"},
                LegacyArray{"S", 3, 2, 3, 1, "TRANSPOSE(A1:B1)"}}),
            {}},
    };
    for (const std::string& reader : undefined_readers)
        cases.push_back({"reader of an undefined name", sheet_s({SetFormula{"S", "A2", "=nosuchname", std::nullopt}, SetNumber{"S", "C1", 1},
                                                            SetFormula{"S", "B1", "=" + reader + "+C1*0", std::nullopt}}),
            {SetNumber{"S", "C1", 2}}});
    for (const Case& test : cases) {
        auto difference = session_difference(test.setup, test.edits);
        EXPECT_FALSE(difference) << test.name << ": " << *difference;
    }
}

/// What the shapes above show after their edits, whichever road gets there:
/// a member of a placed spill reads as its value, a circular anchor stays
/// circular, and a blocked spill's cached member reads blank, as does one a
/// literal cut off from a circular spill.
TEST(CalculationDifferential, RecordedRangesPastTheResultShowWhatTheSpillGives)
{
    struct Shown {
        const char* sheet;
        const char* address;
        const char* value;
    };
    struct Case {
        const char* name;
        std::vector<Step> setup;
        std::vector<Step> edits;
        std::vector<Shown> shown;
    };
    const std::vector<Case> cases = {
        {"members of a spill narrower than its recorded range",
            sheet_s({SetFormula{"S", "C2", "=SEQUENCE(2,2)", "C2:E3"}, SetNumber{"S", "E3", 2},
                SetFormula{"S", "A1", "=C3", std::nullopt}, SetFormula{"S", "B1", "=D3+0", std::nullopt},
                AddSheet{"R"}, SetFormula{"R", "A1", "=SUM(S!A1:F7)", std::nullopt}}),
            {SetNumber{"S", "A9", 1}},
            {{"S", "C3", "3"}, {"S", "A1", "3"}, {"S", "B1", "4"}, {"S", "E3", "2"}, {"R", "A1", "19"}}},
        {"circular spill narrower than its recorded range",
            sheet_s({SetFormula{"S", "A3", "=TRANSPOSE(C4:D6)", "A3:C6"}, SetNumber{"S", "A5", 2}}),
            {SetNumber{"S", "F2", 1}},
            {{"S", "A3", "calculation.circular_reference"}, {"S", "B3", "blank"}, {"S", "A5", "2"}}},
        {"member of a blocked recorded spill",
            sheet_s({SetFormula{"S", "H2", "=SEQUENCE(3)", "H2:H4"}, CachedMember{"S", "H3", 2}, CachedMember{"S", "H4", 3},
                SetFormula{"S", "A1", "=INDIRECT(\"H4\")", std::nullopt}, SetFormula{"S", "A2", "=H4", std::nullopt},
                SetFormula{"S", "A3", "=A1+A2+1", std::nullopt}}),
            {SetNumber{"S", "H3", -1}, AddSheet{"U"}},
            {{"S", "H2", "#SPILL!"}, {"S", "A1", "0"}, {"S", "A2", "0"}, {"S", "A3", "1"}}},
        {"member cut off from a circular spill",
            sheet_s({SetFormula{"S", "A2", "=SEQUENCE(MAX(1,MIN(3,N(A2))))", "A2:A4"}, CachedMember{"S", "A4", 4},
                SetFormula{"S", "E5", "=A4+1", std::nullopt}}),
            {SetNumber{"S", "A3", 1}},
            {{"S", "A2", "calculation.circular_reference"}, {"S", "A4", "blank"}, {"S", "E5", "1"}}},
    };
    for (const Case& test : cases) {
        auto calculated = calculated_session(test.setup, test.edits);
        ASSERT_TRUE(calculated) << test.name << ": " << calculated.error();
        WorkbookSession session = std::move(*calculated);
        // The save caches the numbers shown, as an application opening it without calculating shows them.
        auto saved = serialize_to_bytes(session, InvalidateUnavailable::Yes, ReplaceExisting::No);
        ASSERT_TRUE(saved) << test.name;
        auto reopened = open_workbook_bytes(saved->bytes);
        ASSERT_TRUE(reopened) << test.name;
        for (const Shown& want : test.shown) {
            auto page = query_read_range(session, want.sheet, want.address, want.address, 0, 0);
            ASSERT_TRUE(page && page->cells.size() == 1) << test.name;
            EXPECT_EQ(shown(page->cells[0]), want.value) << test.name << ": " << want.sheet << "!" << want.address;
            auto cached = query_read_range(*reopened, want.sheet, want.address, want.address, 0, 0);
            ASSERT_TRUE(cached && cached->cells.size() == 1) << test.name;
            if (std::isdigit(static_cast<unsigned char>(want.value[0])) != 0) {
                EXPECT_EQ(shown_value(cell_value_record(cached->cells[0].source_value)), want.value)
                    << test.name << ": saved " << want.sheet << "!" << want.address;
            }
        }
    }
}

} // namespace
} // namespace calculation_differential
