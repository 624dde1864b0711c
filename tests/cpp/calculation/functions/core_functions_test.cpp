/*
 * Evaluates spreadsheet formulas as text and compares the results with exact expected values,
 * covering branching, logical, text, lookup, counting and product functions. A test first writes
 * cells into the fixture, then passes a table of formula and result pairs through the scalar
 * helper, or evaluates a formula as an array and inspects its shape and elements. Options and
 * limits live in the fixture's shared context and stay changed until the test ends, so a lowered
 * limit or another arithmetic mode is set only after the cases that need the defaults. The usage
 * counters show that whole-column references cost only the used rows.
 */
#include "calculation/eval/eval_fixture.h"

#include <cmath>

#include "brindlex/calculation/functions/core_functions.h"

namespace brindlex::calculation::testing {
namespace {

using Case = std::pair<std::string_view, RuntimeValue>;

// Adds two ways of checking to the evaluation fixture: one for scalar results and one that hands
// back a whole array. GoogleTest builds a new fixture for each test, so cells and options do not
// carry over from one test to the next.
class CoreTest : public EvalTest {
protected:
    // The row is that of the cell holding the formula, which matters to functions that pick a
    // value by position. Mismatches do not stop the loop, so one run reports each failing formula
    // by its text.
    void run(std::span<const Case> cases, std::uint32_t row = 1)
    {
        for (const auto& [formula, expected] : cases)
            EXPECT_EQ(result(formula, 0, row), expected) << formula;
    }
    RuntimeArray values(std::string_view formula)
    {
        // A failed evaluation is recorded as a test failure and gives an empty array, so the
        // caller goes on without touching a missing value.
        auto evaluated = array(formula);
        EXPECT_TRUE(evaluated.has_value()) << formula;
        return evaluated ? evaluated->array : RuntimeArray{};
    }
};

TEST_F(CoreTest, IfAndIfErrorEvaluateOnlyWhatTheyNeed)
{
    // Three bytes make "ab"&"cd" a probe: joining gives four bytes, so evaluating that branch
    // yields a limit error instead of a value. IFERROR does not replace this error with its
    // fallback, unlike #DIV/0! or #N/A.
    context.options.limits.max_text_bytes = 3;
    const Case cases[] = {
        {"IF(TRUE,,1)", n(0)},
        {"IF(FALSE,1)", b(false)},
        {"IF(FALSE,1,)", n(0)},
        {"IF(\"x\",1,2)", e(FormulaError::Value)},
        {"IF(\"true\",1,2)", n(1)},
        {"IF(1/0,1,2)", e(FormulaError::Div0)},
        // The branch not taken would exceed the text limit: it is never evaluated.
        {"IF(TRUE,1,\"ab\"&\"cd\")", n(1)},
        {"IF(FALSE,\"ab\"&\"cd\",2)", n(2)},
        {"IFERROR(1/0,5)", n(5)},
        {"IFERROR(7,\"ab\"&\"cd\")", n(7)},
        {"IFERROR(#N/A,\"x\")", t("x")},
        {"IFERROR(\"ab\"&\"cd\",5)", resource(LimitKind::TextBytes)},
        {"__XLUDF.DUMMYFUNCTION(1/0)", e(FormulaError::Name)},
    };
    run(cases);
}

TEST_F(CoreTest, AndCountsWhatItReads)
{
    set(0, 1, 1, t("true"));
    set(0, 2, 1, t("abc"));
    set(0, 1, 2, t("x"));
    set(0, 3, 3, n(0));
    set(0, 1, 4, n(2));
    set(0, 2, 4, t("1"));
    // Texts in cells are skipped, so AND(D1,D2) rests on D1 = 2 alone and is TRUE, while AND(D2)
    // style calls with nothing left to count give #VALUE!. There is no short cut on FALSE:
    // AND(FALSE,1/0) still returns the error of its second argument.
    const Case cases[] = {
        {"AND(B1:B3)", e(FormulaError::Value)},
        // A one-cell reference leaves its text out, as a range does: alone it counts nothing.
        {"AND(A1)", e(FormulaError::Value)},
        {"AND(A2)", e(FormulaError::Value)},
        {"AND(D1,D2)", b(true)},
        {"AND(D1:D2)", b(true)},
        {"AND(D2,FALSE)", b(false)},
        {"AND(D2,\"x\")", e(FormulaError::Value)},
        {"OR(D1,D2)", b(true)},
        {"OR(D2)", e(FormulaError::Value)},
        {"XOR(D1,D2,A1)", b(true)},
        {"AND(B2)", e(FormulaError::Value)}, // an empty cell alone counts nothing
        // A typed text is a truth value only as TRUE or FALSE, never as a number.
        {"AND(\" 2 \")", e(FormulaError::Value)},
        {"AND(\"0\")", e(FormulaError::Value)},
        {"AND(\"false\")", b(false)},
        {"AND(\"inf\")", e(FormulaError::Value)},
        {"AND(\"TRUE\",1)", b(true)},
        {"AND(FALSE,1/0)", e(FormulaError::Div0)},
        {"AND(C:C)", b(false)},
        {"AND(1,C1:C3)", b(false)},
    };
    run(cases);
    // The area is 26 columns by 100,000 rows, 2,600,000 cells, and is refused before a cell is
    // counted, hence the zero. The counter covers the latest evaluation only, since the table
    // above had already read cells.
    EXPECT_EQ(result("AND(A1:Z100000)"), resource(LimitKind::ArrayCells));
    EXPECT_EQ(counters.array_cells, 0u);
    // Column C has its last value in row 3, so the whole-column reference is charged three cells
    // and not 1,048,576.
    result("AND(C:C)");
    EXPECT_EQ(counters.array_cells, 3u);
}

TEST_F(CoreTest, LowerAndText)
{
    // Capital sigma depends on its place: at the end of a word it becomes ς, elsewhere σ, and a
    // lone Σ also gives σ. TEXT returns the error of its value before the format matters, so the
    // unknown function in the format argument does not turn #DIV/0! into #NAME?.
    const Case cases[] = {
        {"LOWER(\"ABC Ä\")", t("abc ä")},
        {"LOWER(\"ΟΔΟΣ ΣΑ\")", t("οδος σα")},
        {"LOWER(\"Σ\")", t("σ")},
        {"LOWER(1/0)", e(FormulaError::Div0)},
        {"TEXT(TRUE,\"0\")", t("1")},
        {"TEXT(\"abc\",\"0\")", e(FormulaError::Value)},
        {"TEXT(1/0,NOSUCH())", e(FormulaError::Div0)},
        {"TEXT(1234.5,\"#,##0.00\")", t("1,234.50")},
        {"TEXT(\" 5 \",\"000\")", t("005")},
        {"TEXT(1,\"yyyy\")", e(FormulaError::Unsupported)},
        {"TEXT(1E20,\"0\")", t("100000000000000000000")},
    };
    run(cases);
    // Both results below would be four bytes long, one over this limit.
    context.options.limits.max_text_bytes = 3;
    EXPECT_EQ(result("TEXT(1234,\"0\")"), resource(LimitKind::TextBytes));
    EXPECT_EQ(result("LOWER(\"ABCD\")"), resource(LimitKind::TextBytes));
}

TEST_F(CoreTest, SumProduct)
{
    set(0, 1, 1, n(0.3));
    set(0, 2, 1, n(-0.1));
    set(0, 3, 1, n(-0.2));
    for (std::uint32_t row = 1; row <= 3; ++row)
        set(0, row, 2, n(1));
    set(0, 2, 3, t("x"));
    set(0, 3, 3, e(FormulaError::NA));
    // Texts and logicals inside arrays count as zero, so {1,"a",TRUE} times ones is 1. Arrays of
    // different shapes are not stretched to fit but give #VALUE!, and an error cell is passed on
    // as soon as the range includes row 3.
    const Case cases[] = {
        {"SUMPRODUCT({1,2},{3,4})", n(11)},
        {"SUMPRODUCT({1;2},{1,2})", e(FormulaError::Value)},
        {"SUMPRODUCT({1,\"a\",TRUE},{1,1,1})", n(1)},
        {"SUMPRODUCT(A1:A3,B1:B3)", n(0)},
        {"SUMPRODUCT(B1:B3,C1:C3)", e(FormulaError::NA)},
        {"SUMPRODUCT(B1:B2,C1:C2)", n(0)},
        {"SUMPRODUCT(1/0)", e(FormulaError::Div0)},
        {"SUMPRODUCT(B:B)", n(3)},
    };
    run(cases);
    // 0.3 - 0.1 - 0.2 leaves about -2.8E-17 in binary floating point. The default mode used above
    // turns that residue into 0; this mode must keep it.
    context.options.arithmetic_semantics = ArithmeticSemantics::Ieee754;
    RuntimeValue residue = result("SUMPRODUCT(A1:A3,B1:B3)");
    ASSERT_TRUE(residue.is_number());
    EXPECT_NE(residue.as_number(), 0.0);
    EXPECT_LT(std::fabs(residue.as_number()), 1e-16);
}

TEST_F(CoreTest, IndexReadsTheCellOfTheFormulaRow)
{
    for (std::uint32_t row = 1; row <= 10; ++row)
        set(0, row, 1, n(row));
    set(0, 2, 3, n(23));
    // Row 0 selects the whole column, and a scalar result then takes the cell in the formula's own
    // row: row 4 gives A4. Row 20 lies outside A1:A10, and an area of several columns has no
    // single cell to take, so both give #VALUE!.
    EXPECT_EQ(result("INDEX(A1:A10,0,1)", 0, 4), n(4));
    EXPECT_EQ(result("INDEX(A1:A10,0,1)", 0, 20), e(FormulaError::Value));
    EXPECT_EQ(result("INDEX(A1:C3,0,0)", 0, 2), e(FormulaError::Value));
    EXPECT_EQ(result("INDEX(A1:C3,2,3)"), n(23));
    EXPECT_EQ(result("INDEX(A1:C3,4,1)"), e(FormulaError::Ref));
    // SUM receives the whole column instead of one cell: 1 + 2 + ... + 10 = 55.
    EXPECT_EQ(result("SUM(INDEX(A1:A10,0,1))"), n(55));
    RuntimeArray column = values("INDEX(A1:C3,0,1)");
    EXPECT_EQ(column.rows, 3u);
    EXPECT_EQ(column.values[2], n(3));
}

TEST_F(CoreTest, MatchModes)
{
    set(0, 1, 1, t("Ann"));
    set(0, 2, 1, t("Bob"));
    set(0, 3, 1, t("Cy"));
    set(0, 1, 2, n(1));
    set(0, 2, 2, n(3));
    set(0, 3, 2, n(7));
    set(0, 1, 3, n(7));
    set(0, 2, 3, n(5));
    set(0, 3, 3, n(3));
    // Mode 1, also the default, needs ascending values and finds the last one not above the key: 5
    // in 1, 3, 7 gives position 2. Mode -1 needs descending values and finds the last one not
    // below it: 4 in 7, 5, 3 also gives position 2. Mode 0 ignores case and accepts wildcards.
    const Case cases[] = {
        {"MATCH(\"b*\",A1:A3,0)", n(2)},
        {"MATCH(\"BOB\",A1:A3,0)", n(2)},
        {"MATCH(\"zed\",A1:A3,0)", e(FormulaError::NA)},
        {"MATCH(5,B1:B3,1)", n(2)},
        {"MATCH(3,B1:B3)", n(2)},
        {"MATCH(0,B1:B3,1)", e(FormulaError::NA)},
        {"MATCH(99,B1:B3,1)", n(3)},
        {"MATCH(4,C1:C3,-1)", n(2)},
        {"MATCH(8,C1:C3,-1)", e(FormulaError::NA)},
        {"MATCH(7,B1:B3,0)", n(3)},
        {"MATCH(7,B:B,0)", n(3)},
        {"MATCH(1,A1:C3,0)", e(FormulaError::Unsupported)},
        {"MATCH(1,B1:B3,0.5)", e(FormulaError::NA)},
        {"MATCH(1,{1,2},0)", n(1)},
        {"MATCH(\"\",A1:A3,0)", e(FormulaError::NA)},
        {"MATCH(D1,A1:A3,0)", e(FormulaError::NA)},
        {"MATCH(1/0,B1:B3,0)", e(FormulaError::Div0)},
        {"MATCH(3,B1:D1,0)", e(FormulaError::NA)},
        {"MATCH(7,A3:C3,0)", n(2)},
    };
    run(cases);
    // The steps bound each comparison: "cy" against Cy takes two.
    context.options.limits.max_function_iterations = 2;
    EXPECT_EQ(result("MATCH(\"cy\",A1:A3,0)"), n(3));
    context.options.limits.max_function_iterations = 1;
    EXPECT_EQ(result("MATCH(\"cy\",A1:A3,0)"), resource(LimitKind::FunctionIterations));
}

// Searches over 50,000 short texts finish under the default limits: each
// comparison is bounded by itself, and what a search charges the formula
// is its needle. A needle of 15,001 characters over 200 long texts is not.
TEST_F(CoreTest, SearchesOverManyShortTextsFinishUnderTheDefaultLimits)
{
    // Every tenth text ends in "box" and the others in "bag", which gives the expected 5,000 and
    // 45,000. No other part of the texts contains an x or an o.
    for (std::uint32_t row = 1; row <= 50000; ++row)
        set(0, row, 1, t("item " + std::to_string(row) + (row % 10 == 0 ? " box" : " bag")));
    const Case cases[] = {
        {"COUNTIF(A1:A50000,\"*x*\")", n(5000)},
        {"COUNTIF(A1:A50000,\"*b?g\")", n(45000)},
        {"SUMPRODUCT(--ISNUMBER(SEARCH(\"x\",A1:A50000)))", n(5000)},
        {"SUMPRODUCT(--ISNUMBER(FIND(\"x\",A1:A50000)))", n(5000)},
        {"SUMPRODUCT(--ISNUMBER(SEARCH(\"*o?\",A1:A50000)))", n(5000)},
        {"SUM(IFERROR(FIND(REPT(\"a\",15000)&\"b\",REPT(\"a\",30000)&SEQUENCE(200)),0))",
            resource(LimitKind::FunctionIterations)},
    };
    for (const auto& [formula, expected] : cases) {
        auto value = array(formula);
        // The assertion leaves the test before a missing result could be dereferenced below.
        ASSERT_TRUE(value.has_value()) << formula;
        EXPECT_EQ(value->array.values.front(), expected) << formula;
    }
}

TEST_F(CoreTest, CountIfScalarAndArray)
{
    // The remainders run 1, 2, 0 and so on up to row 10, so 1 occurs four times (rows 1, 4, 7 and
    // 10) while 0 and 2 occur three times each.
    for (std::uint32_t row = 1; row <= 10; ++row)
        set(0, row, 1, n(row % 3));
    set(0, 1, 2, t("a"));
    set(0, 1, 3, n(0));
    set(0, 2, 3, n(1));
    set(0, 3, 3, n(2));
    // Blank cells take part in whole-column counts: "<>a" matches every cell of column B but B1.
    // An error as criterion is compared with the cells, not returned, so 1/0 counts 0 here.
    const Case cases[] = {
        {"COUNTIF(A:A,1)", n(4)},
        {"COUNTIF(A:A,\"\")", n(1048576 - 10)}, // the blank rows below row 10 in one step
        {"COUNTIF(B:B,\"<>a\")", n(1048575)},
        {"COUNTIFS(A1:A3,1,B1:B4,1)", e(FormulaError::Value)},
        {"COUNTIFS(A1:A3,1,B1:B3)", e(FormulaError::Value)},
        {"COUNTIFS(A1:A10,\">0\",A1:A10,\"<2\")", n(4)},
        {"COUNTIF(A1:A10,1/0)", n(0)},
        {"COUNTIF(A1:A10,RAND())", e(FormulaError::Unsupported)},
        {"COUNTIF({1,2},1)", e(FormulaError::Value)},
        {"COUNTIF(\"A1\",1)", e(FormulaError::Value)},
    };
    run(cases);
    result("COUNTIF(A:A,1)");
    EXPECT_EQ(counters.array_cells, 10u);
    RuntimeArray counts = values("COUNTIF(A1:A10,C1:C3)");
    // The shape is asserted, not just expected, because the lines below index three elements.
    ASSERT_EQ(counts.rows, 3u);
    ASSERT_EQ(counts.columns, 1u);
    EXPECT_EQ(counts.values[0], n(3));
    EXPECT_EQ(counts.values[1], n(4));
    EXPECT_EQ(counts.values[2], n(3));
    // A single-cell criterion is answered by the scalar form.
    RuntimeArray single = values("COUNTIF(A1:A10,C2)");
    EXPECT_EQ(single.values, std::vector<RuntimeValue>{n(4)});
}

TEST_F(CoreTest, IfArrayForm)
{
    // An omitted false branch yields FALSE for the elements that select it.
    RuntimeArray selected = values("IF({TRUE,FALSE},5)");
    EXPECT_EQ(selected.values, (std::vector<RuntimeValue>{n(5), b(false)}));
    // The branch has two rows against three in the condition, so the third element has no value to
    // take and becomes #N/A.
    RuntimeArray padded = values("IF({TRUE;TRUE;TRUE},{1;2})");
    EXPECT_EQ(padded.values, (std::vector<RuntimeValue>{n(1), n(2), e(FormulaError::NA)}));
    // The false branch is never evaluated when no element selects it.
    context.options.limits.max_text_bytes = 3;
    RuntimeArray only_true = values("IF({1,2},{3,4},\"ab\"&\"cd\")");
    EXPECT_EQ(only_true.values, (std::vector<RuntimeValue>{n(3), n(4)}));
    RuntimeArray with_errors = values("IF({1,\"x\"},1,2)");
    EXPECT_EQ(with_errors.values, (std::vector<RuntimeValue>{n(1), e(FormulaError::Value)}));

    // Each shape of condition and branches: the result is written over a
    // branch or the condition of its size where there is one, else built.
    context.options.limits.max_text_bytes = 1000;
    // Hides the pair alias of the same name for the rest of this test, since these cases also need
    // the expected shape.
    struct Case {
        const char* formula;
        std::uint32_t rows, columns;
        std::vector<RuntimeValue> expected;
    };
    // The result takes the larger row and column counts of its inputs. A single row or column is
    // repeated across the other direction, while a larger array that is too short is filled with
    // #N/A. With a 2 by 2 condition and {1,2,3}, the result is 2 by 3: the row repeats downwards,
    // but the third column has no condition and is #N/A.
    const Case cases[] = {
        {"IF(TRUE,{1,2;3,4})", 2, 2, {n(1), n(2), n(3), n(4)}},
        {"IF({TRUE,FALSE;FALSE,TRUE},{1,2;3,4},{5,6;7,8})", 2, 2, {n(1), n(6), n(7), n(4)}},
        {"IF({TRUE,FALSE;FALSE,TRUE},9,{5,6;7,8})", 2, 2, {n(9), n(6), n(7), n(9)}},
        {"IF({TRUE,FALSE},{1,2;3,4},{5,6;7,8})", 2, 2, {n(1), n(6), n(3), n(8)}},
        {"IF({1,\"x\";0,1},\"a\",\"b\")", 2, 2, {t("a"), e(FormulaError::Value), t("b"), t("a")}},
        {"IF({TRUE,FALSE},{1;2},{3;4})", 2, 2, {n(1), n(3), n(2), n(4)}},
        {"IF({TRUE,TRUE;TRUE,TRUE},{1,2,3})", 2, 3, {n(1), n(2), e(FormulaError::NA), n(1), n(2), e(FormulaError::NA)}},
        {"IF({TRUE;FALSE},{1,2;3,4;5,6})", 3, 2, {n(1), n(2), b(false), b(false), e(FormulaError::NA), e(FormulaError::NA)}},
        // The branch's exact decimals are not the result's: 0.1+0.2-0.3 stays the float difference.
        {"IF(TRUE,{0.1}+0.2)-0.3", 1, 1, {n(0.1 + 0.2 - 0.3)}},
    };
    for (const Case& test : cases) {
        const RuntimeArray found = values(test.formula);
        // Values are one flat list, row by row, so the dimensions are compared separately: a 1 by
        // 4 result could otherwise pass for a 2 by 2 one.
        EXPECT_EQ(found.rows, test.rows) << test.formula;
        EXPECT_EQ(found.columns, test.columns) << test.formula;
        EXPECT_EQ(found.values, test.expected) << test.formula;
    }
    // The result's size is held to the array limit whichever array it is written over.
    context.options.limits.max_array_cells = 3;
    // The 2 by 2 result needs four cells against a limit of three. The failure is the evaluation's
    // own error, not an element, so array() is called directly instead of the helper that expects
    // a value.
    EXPECT_EQ(array("IF({TRUE,FALSE;FALSE,TRUE},1,2)").error(), resource_limit_error(LimitKind::ArrayCells));
}

} // namespace
} // namespace brindlex::calculation::testing
