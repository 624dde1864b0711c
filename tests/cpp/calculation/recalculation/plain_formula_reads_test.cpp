// What a plain formula reads is what its evaluation reads: a range where one
// value belongs gives the cell of the formula's row or column, and a branch
// its position never takes is never read. Neither closes a loop; a loop the
// evaluation does read stays circular, and a loop a value steers is one only
// while the value takes it.
#include "calculation/recalculation/calc_fixture.h"

#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

class PlainFormulaReadsTest : public CalcTest {
protected:
    struct Expected {
        std::string cell;
        RuntimeValue value;
    };

    void expect_values(const FormulaAnalysis& analysis, const std::vector<Expected>& expected)
    {
        for (const Expected& want : expected) {
            EXPECT_EQ(value_at(analysis, want.cell), want.value) << want.cell;
            EXPECT_FALSE(analysis.circular_cells.contains(cell(want.cell))) << want.cell;
            EXPECT_FALSE(analysis.blocked_cells.contains(cell(want.cell))) << want.cell;
        }
    }
};

TEST_F(PlainFormulaReadsTest, AnIntersectedRangeReadsOneCellAndClosesNoLoop)
{
    // A2 reads C3, which reads A3 through N; every other formula reads N's
    // column, A2 among it, in the one place its evaluation takes.
    for (int row = 1; row <= 5; ++row)
        number("A" + std::to_string(row), row * 10);
    define("N", "Sheet1!$A$1:$A$5");
    formula("A2", "C3-11");
    formula("B2", "A1:A5*2");
    formula("C3", "N+1");
    formula("D1", "ABS(A1:A5)");
    formula("E4", "SUM(A1:A5)");
    formula("F6", "A1:A5");
    formula("G1", "SUMPRODUCT(A1:A5*2)");
    // The same through another sheet, a whole column, a row, IF and a pick.
    number("A2", 7, 1);
    formula("H2", "Sheet2!A1:A5+A:A");
    formula("I3", "IF(A1:A5>0,A1:A5,0)+IFERROR(1/A1:A5,0)");
    formula("J3", "CHOOSE(1,$A$1:$A$5,$J$1:$J$5)+1");
    formula("K2", "INDEX($A$1:$B$5,0,1)*1");
    FormulaAnalysis analysis = calculate();
    expect_values(analysis,
        {{"A2", n(20)}, {"B2", n(40)}, {"C3", n(31)}, {"D1", n(10)}, {"E4", n(150)}, {"F6", e(FormulaError::Value)},
            {"G1", n(300)}, {"H2", n(27)}, {"I3", n(30 + 1.0 / 30)}, {"J3", n(31)}, {"K2", n(20)}});
}

TEST_F(PlainFormulaReadsTest, NamesOfColumnsReadInTheirOwnRowRunDownAColumn)
{
    // A tracker's pattern: the next row's opening balance is this row's
    // closing one, each read through names of whole columns.
    define("Opening", "Sheet1!$B:$B");
    define("Closing", "Sheet1!$C$1:$C$3");
    number("B1", 100);
    formula("C1", "Opening-10");
    formula("B2", "C1");
    formula("C2", "_xlfn.SINGLE(IF(_xlfn.SINGLE(Opening)=\"\",\"\",MIN(1000,_xlfn.SINGLE(Opening)-10)))");
    formula("B3", "C2");
    formula("C3", "@Opening-10");
    formula("D3", "Closing*2");
    FormulaAnalysis analysis = calculate();
    expect_values(analysis, {{"C1", n(90)}, {"B2", n(90)}, {"C2", n(80)}, {"B3", n(80)}, {"C3", n(70)},
                                {"D3", n(140)}});
}

TEST_F(PlainFormulaReadsTest, ABranchThePositionNeverTakesIsNoLoop)
{
    formula("B40", "CHOOSE(2,B40,\"Not a cycle\")");
    for (int row = 2; row <= 6; ++row)
        formula("B" + std::to_string(row), "IF(ROW()=2,100,INDEX($B$2:$B$6,ROW()-2)-10)");
    FormulaAnalysis analysis = calculate();
    expect_values(analysis,
        {{"B40", t("Not a cycle")}, {"B2", n(100)}, {"B3", n(90)}, {"B4", n(80)}, {"B5", n(70)}, {"B6", n(60)}});
}

TEST_F(PlainFormulaReadsTest, LoopsTheEvaluationReadsStayCircular)
{
    // The taken branch, a value-chosen branch, an array formula's whole range
    // and the intersected cell itself.
    formula("A1", "CHOOSE(1,A1,5)");
    formula("B1", "IF(C1>0,B1,1)");
    number("C1", 1);
    array_formula("D1:D1", "SUM(D1:D3*1)");
    formula("E2", "E1:E3+1");
    formula("F1", "IF(ROW()=1,F2,0)");
    formula("F2", "IF(ROW()=1,0,F1)");
    FormulaAnalysis analysis = calculate();
    for (std::string_view looped : {"A1", "B1", "D1", "E2", "F1", "F2"})
        EXPECT_TRUE(analysis.circular_cells.contains(cell(looped))) << looped;
}

TEST_F(PlainFormulaReadsTest, ALoopAValueSteersIsCircularOnlyWhileTheValueTakesIt)
{
    number("C1", 0);
    number("C2", 2);
    number("B4", 4);
    formula("B1", "IF(C1>0,B1,1)");
    formula("A2", "IF(C1>0,B2,5)");
    formula("B2", "A2+1");
    formula("A3", "CHOOSE(C2,A3,7)");
    formula("B3", "INDEX(B3:B5,C2)*2");
    // A true loop: a branch that skips it has a value, a read of it has none
    // even where IFERROR would take its error.
    formula("D1", "D1+1");
    formula("D2", "IF(C1>0,D1,3)");
    formula("D3", "IFERROR(D1,0)");
    formula("D4", "IFERROR(IF(C1=0,D4,1),0)");
    FormulaAnalysis analysis = calculate();
    expect_values(analysis, {{"B1", n(1)}, {"A2", n(5)}, {"B2", n(6)}, {"A3", n(7)}, {"B3", n(8)}, {"D2", n(3)}});
    for (std::string_view looped : {"D1", "D4"})
        EXPECT_TRUE(analysis.circular_cells.contains(cell(looped))) << looped;
    EXPECT_TRUE(analysis.blocked_cells.contains(cell("D3")));

    number("C1", 1);
    number("C2", 1);
    analysis = calculate();
    for (std::string_view looped : {"B1", "A2", "B2", "A3", "B3"})
        EXPECT_TRUE(analysis.circular_cells.contains(cell(looped))) << looped;
    EXPECT_TRUE(analysis.blocked_cells.contains(cell("D2")));
    expect_values(analysis, {{"D4", n(1)}});
}

TEST_F(PlainFormulaReadsTest, ALongChainOnALoopOfTheMapKeepsTheStackBounded)
{
    // Each cell of A reads the one above, and each of B the one below; both
    // columns are loops of the map through row 1, which the value never reads.
    number("C1", 0);
    constexpr int rows = 500;
    const std::string last = std::to_string(rows);
    for (int row = 1; row <= rows; ++row) {
        const std::string at = std::to_string(row);
        formula("A" + at, row == 1 ? "IF($C$1>0,$A$" + last + ",0)" : "IF($C$1>0,$A$" + last + ",A" + std::to_string(row - 1) + "+1)");
        formula("B" + at, row == rows ? "IF($C$1>0,$B$1,0)" : "IF($C$1>0,$B$1,B" + std::to_string(row + 1) + "+1)");
    }
    FormulaAnalysis analysis = calculate();
    // Read in key order, the column above finishes one cell at a time.
    expect_values(analysis, {{"A1", n(0)}, {"A250", n(249)}, {"A" + last, n(rows - 1)}});
    // Read the other way, a read nested past the depth bound is taken as a
    // loop: the cells above it are circular, those below it have values.
    EXPECT_TRUE(analysis.circular_cells.contains(cell("B1")));
    expect_values(analysis, {{"B" + last, n(0)}});
}

TEST_F(PlainFormulaReadsTest, ADynamicArrayOfAReferenceAValueSizesSpillsItsCells)
{
    // A statement's header row, as a model repeats it below with its cached members.
    const std::vector<std::string_view> header = {"F2", "G2", "H2", "I2"};
    for (std::size_t at = 0; at < header.size(); ++at)
        number(header[at], static_cast<double>(at + 1));
    for (std::string_view member : {"G37", "H37", "I37"})
        number(member, 0);
    dynamic_formula("F37", "OFFSET(F2,,,,COUNTA(F2:XFD2))", "F37:I37");
    dynamic_formula("F38", "INDIRECT(\"F2:G2\")*10", "F38:G38");
    FormulaAnalysis analysis = calculate();
    expect_values(analysis, {{"F37", n(1)}, {"G37", n(2)}, {"H37", n(3)}, {"I37", n(4)}, {"F38", n(10)},
                                {"G38", n(20)}});
}

} // namespace
} // namespace brindlex::calculation::testing
