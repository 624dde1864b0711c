// Sessions over what a formula's evaluation actually reads: plain formulas
// taking one cell of a range, branches their position never takes, and
// ranges whose extent a value picks, and loops a value steers. Each recalculation equals a full one,
// the saved workbook reads back the same, and the cells end as shown.
#include "service/calculation_differential_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calculation_differential {
namespace {

struct Shown {
    std::string address, value;
};

struct ReadsCase {
    const char* name;
    std::vector<Step> setup;
    std::vector<Step> edits;
    std::vector<Shown> shown;
};

void expect_sessions(const std::vector<ReadsCase>& cases)
{
    for (const ReadsCase& test : cases) {
        EXPECT_EQ(session_difference(test.setup, test.edits), std::nullopt) << test.name;
        auto calculated = calculated_session(test.setup, test.edits);
        ASSERT_TRUE(calculated) << test.name << ": " << calculated.error();
        WorkbookSession session = std::move(*calculated);
        for (const Shown& want : test.shown) {
            auto page = query_read_range(session, "S", want.address, want.address, 0, 0);
            ASSERT_TRUE(page && page->cells.size() == 1) << test.name;
            EXPECT_EQ(shown(page->cells[0]), want.value) << test.name << ": " << want.address;
        }
    }
}

SetFormula formula(const char* address, const char* text) { return SetFormula{"S", address, text, std::nullopt}; }

TEST(CalculationDifferential, SessionsOverIntersectedRangesAndPositionDecidedBranches)
{
    std::vector<Step> column = {SetName{"N", "S!$A$1:$A$5"}};
    for (std::uint32_t row = 1; row <= 5; ++row)
        column.push_back(SetNumber{"S", "A" + std::to_string(row), 10.0 * row});
    column.insert(column.end(),
        {formula("A2", "=C3-11"), formula("B2", "=A1:A5*2"), formula("C3", "=N+1"), formula("E4", "=SUM(A1:A5)")});
    std::vector<Step> running = {SetNumber{"S", "A1", 100}};
    for (std::uint32_t row = 2; row <= 6; ++row)
        running.push_back(SetFormula{"S", "B" + std::to_string(row), "=IF(ROW()=2,A1,INDEX($B$2:$B$6,ROW()-2)-10)",
            std::nullopt});
    const std::vector<ReadsCase> cases = {
        // An edit through the one cell read, a loop closed through it, and undone.
        {"intersected column", sheet_s(column),
            {SetNumber{"S", "A3", 100}, formula("A3", "=B2"), SetNumber{"S", "A3", 30}},
            {{"A2", "20"}, {"B2", "40"}, {"C3", "31"}, {"E4", "150"}}},
        {"loop closed through the intersected cell", sheet_s(column), {formula("A3", "=B2")},
            {{"A3", "calculation.circular_reference"}, {"C3", "calculation.circular_reference"}}},
        {"running column by position", sheet_s(running),
            {SetNumber{"S", "A1", 200}, formula("B2", "=IF(ROW()=2,B6,0)"),
                formula("B2", "=IF(ROW()=2,A1,INDEX($B$2:$B$6,ROW()-2)-10)")},
            {{"B2", "200"}, {"B4", "180"}, {"B6", "160"}}},
        {"running column looped by position", sheet_s(running), {formula("B2", "=IF(ROW()=2,B6,0)")},
            {{"B2", "calculation.circular_reference"}, {"B6", "calculation.circular_reference"}}},
        {"choice never taken", sheet_s({SetNumber{"S", "A1", 1}, formula("B4", "=CHOOSE(2,B4,A1)")}),
            {SetNumber{"S", "A1", 5}, formula("B4", "=CHOOSE(1,B4,A1)"), formula("B4", "=CHOOSE(2,B4,A1*2)")},
            {{"B4", "10"}}},
    };
    expect_sessions(cases);
}

TEST(CalculationDifferential, SessionsOverLoopsAValueSteers)
{
    const std::vector<Step> self = sheet_s({SetNumber{"S", "C1", 0}, formula("B1", "=IF(C1>0,B1,1)")});
    const std::vector<Step> pair
        = sheet_s({SetNumber{"S", "C1", 0}, formula("A1", "=IF(C1>0,B1,5)"), formula("B1", "=A1+1")});
    const std::vector<Step> picked = sheet_s({SetNumber{"S", "C2", 2}, SetNumber{"S", "B4", 4},
        formula("A3", "=CHOOSE(C2,A3,7)"), formula("B3", "=INDEX(B3:B5,C2)*2")});
    const std::string circular = "calculation.circular_reference";
    const std::vector<ReadsCase> cases = {
        {"self loop taken", self, {SetNumber{"S", "C1", 1}}, {{"B1", circular}}},
        {"self loop taken and left", self, {SetNumber{"S", "C1", 1}, SetNumber{"S", "C1", 0}}, {{"B1", "1"}}},
        {"two-cell loop taken", pair, {SetNumber{"S", "C1", 1}}, {{"A1", circular}, {"B1", circular}}},
        {"two-cell loop taken and left", pair, {SetNumber{"S", "C1", 1}, SetNumber{"S", "C1", 0}},
            {{"A1", "5"}, {"B1", "6"}}},
        {"picks taken", picked, {SetNumber{"S", "C2", 1}}, {{"A3", circular}, {"B3", circular}}},
        {"picks taken and left", picked, {SetNumber{"S", "C2", 1}, SetNumber{"S", "C2", 2}, SetNumber{"S", "B4", 5}},
            {{"A3", "7"}, {"B3", "10"}}},
        // The cell the pick reads now reads the pick: a loop the value takes.
        {"loop closed by a later edit", picked, {formula("B4", "=B3")}, {{"B3", circular}, {"B4", circular}}},
        // The loop is closed by an edit after the state was kept; a later
        // edit reaches only the formulas behind it, which stay blocked.
        {"readers behind a loop a value closed",
            sheet_s({SetNumber{"S", "B2", 8}, formula("A2", "=CHOOSE(MAX(1,MIN(2,N(B2))),A2,D1)"),
                SharedGroup{"S", 2, 3, 2, "SORTBY(A1:A3,B1:B3)"}}),
            {SetNumber{"S", "B2", 1}, SetNumber{"S", "B1", -1}},
            {{"A2", circular}, {"C2", "calculation.blocked_by_upstream"}, {"C3", "calculation.blocked_by_upstream"}}},
    };
    expect_sessions(cases);
}

TEST(CalculationDifferential, SessionsOverRangesWhoseExtentAValuePicks)
{
    std::vector<Step> ones;
    for (const char* column : {"A", "B", "C"})
        for (std::uint32_t row = 1; row <= 5; ++row)
            ones.push_back(SetNumber{"S", column + std::to_string(row), 1});
    auto with = [&](std::vector<Step> more) {
        std::vector<Step> steps = ones;
        steps.insert(steps.end(), more.begin(), more.end());
        return sheet_s(steps);
    };
    const std::vector<Step> grow_then_edit = {SetNumber{"S", "E1", 2}, SetNumber{"S", "C3", 100}};
    const std::vector<ReadsCase> cases = {
        {"corner chosen", with({SetNumber{"S", "E1", 1}, formula("G1", "=SUM(A1:CHOOSE(E1,B3,C5))")}), grow_then_edit,
            {{"G1", "114"}}},
        {"corner indexed", with({SetNumber{"S", "E1", 1}, formula("G1", "=SUM(A1:INDEX(C1:C5,E1*2))")}),
            {SetNumber{"S", "E1", 2}, SetNumber{"S", "B3", 100}}, {{"G1", "111"}}},
        {"corner chosen inside LET, SUMPRODUCT, SUBTOTAL and MAX",
            with({SetNumber{"S", "E1", 1},
                formula("G1", "=LET(r,A1:CHOOSE(E1,B3,C5),SUM(r))+SUMPRODUCT(A1:CHOOSE(E1,B3,C5))"),
                formula("G2", "=SUBTOTAL(9,A1:CHOOSE(E1,B3,C5))+MAX(A1:CHOOSE(E1,B3,C5))")}),
            grow_then_edit, {{"G1", "228"}, {"G2", "214"}}},
        {"corner chosen through a name",
            with({SetNumber{"S", "E1", 1}, SetName{"Picked", "S!$A$1:CHOOSE(S!$E$1,S!$B$3,S!$C$5)"},
                formula("G1", "=SUM(Picked)")}),
            grow_then_edit, {{"G1", "114"}}},
        {"corner and criteria range named",
            with({SetNumber{"S", "E1", 1}, SetName{"Corner", "CHOOSE(S!$E$1,S!$B$3,S!$C$5)"},
                SetName{"Criteria", "CHOOSE(S!$E$1,S!$A$1:$A$3,S!$B$1:$B$5)"}, formula("G1", "=SUM(A1:Corner)"),
                formula("G2", "=SUMIF(Criteria,\">0\",C1)")}),
            {SetNumber{"S", "E1", 2}, SetNumber{"S", "C3", 100}, SetNumber{"S", "C5", 100}},
            {{"G1", "213"}, {"G2", "203"}}},
        {"criteria range chosen",
            with({SetNumber{"S", "E1", 1}, formula("G1", "=SUMIF(CHOOSE(E1,A1:A3,B1:B5),\">0\",C1)")}),
            {SetNumber{"S", "E1", 2}, SetNumber{"S", "C5", 100}}, {{"G1", "104"}}},
        // The corner waits on a formula's value: the value once it has one.
        {"corner chosen by a formula",
            sheet_s({formula("F2", "=SUM(A1:CHOOSE(MIN(2,MAX(1,N(E2))),C3,E6))"), formula("E2", "=C1"),
                SetNumber{"S", "B3", 5}}),
            {SetNumber{"S", "B2", 2.5}}, {{"F2", "7.5"}}},
    };
    expect_sessions(cases);
}

// A corner picked by a member of an array: until the pass has the array's
// result the member holds what the file cached (or nothing), so the extent
// settles on the member's value in a second collection, on every road. The
// legacy array reads itself: its members are circular and read as #REF!, so
// the picked range reaches nothing and B3 is blocked, not circular, whether
// or not a spill past its recorded range also asks for the second collection.
TEST(CalculationDifferential, SessionsOverCornersAnArrayMemberPicks)
{
    const Step reader = formula("B3", "=SUM(A1:CHOOSE(MAX(1,MIN(2,N(B1))),B4,B6))");
    const Step circular_array = LegacyArray{"S", 1, 1, 2, 2, "nosuchfunction(A1)"};
    const Step wider_spill = SetFormula{"S", "C4", "=TRANSPOSE(C1:C3)", "C4:C6"};
    const Step spill = SetFormula{"S", "D7", "=SEQUENCE(2,2)", "D7:E8"};
    const std::vector<ReadsCase> cases = {
        {"circular legacy member, spill past its range", sheet_s({reader, wider_spill, circular_array}), {},
            {{"A1", "calculation.circular_reference"}, {"B1", "calculation.circular_reference"},
                {"B3", "calculation.blocked_by_upstream"}, {"E4", "0"}}},
        {"circular legacy member", sheet_s({reader, circular_array}), {SetNumber{"S", "D1", 1}},
            {{"B3", "calculation.blocked_by_upstream"}}},
        // E8 is 4 once placed: the corner is C5, and C1 reads itself.
        {"spill member chooses", sheet_s({spill, formula("C1", "=SUM(A1:CHOOSE(MAX(1,MIN(2,N(E8)-2)),B2,C5))")}),
            {SetNumber{"S", "A1", 1}}, {{"C1", "calculation.circular_reference"}}},
        {"spill member chooses away from its reader",
            sheet_s({spill, SetNumber{"S", "B2", 3}, formula("C1", "=SUM(A1:CHOOSE(MAX(1,MIN(2,N(E8)-3)),B2,C5))")}),
            {SetNumber{"S", "A1", 1}}, {{"C1", "4"}}},
    };
    expect_sessions(cases);
}

// A spill whose cells its own reads reach through another formula: the loop
// it closes stays one whichever of its cells a later edit reaches.
TEST(CalculationDifferential, SessionsOverSpillsTheirOwnReadsReach)
{
    const std::string circular = "calculation.circular_reference";
    const std::vector<ReadsCase> cases = {
        // The filter grows past its recorded anchor over B4, which A4 reads;
        // B6 then reaches the circular anchor alone.
        {"spill grown over a cell its range reads",
            sheet_s({SetFormula{"S", "B3", "=FILTER(A1:A4,A1:A4>0)", "B3:B3"}, SetNumber{"S", "A2", 8},
                formula("A4", "=C4+B4")}),
            {SetNumber{"S", "A1", 7}, SetNumber{"S", "B6", 8}}, {{"B3", circular}}},
    };
    expect_sessions(cases);
}

} // namespace
} // namespace calculation_differential
