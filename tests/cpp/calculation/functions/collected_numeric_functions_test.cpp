// The numeric functions that read their arguments through argument collection.
#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, OrderStatistics)
{
    for (std::uint32_t row = 1; row <= 4; ++row)
        set(0, row, 1, n(row));
    set(0, 5, 1, t("9"));
    set(0, 1, 2, RuntimeValue::blank());
    const NumericCase rows[] = {
        {"QUARTILE.INC({1,2,3,4},1)", n(1.75)},
        {"QUARTILE({1,2,3,4},1.5)", n(1.75)}, // the quart is truncated to a whole quarter
        {"QUARTILE.INC({1,2,3,4,5,6,7,8,9,10},1.3)", n(3.25)},
        {"QUARTILE.INC({1,2,3,4},4.9)", n(4)},
        {"PERCENTILE.INC({1,2,3,4},0.4)", n(2.2), 1e-15},
        {"PERCENTILE({4,1,3,2},1)", n(4)},
        {"QUARTILE.INC(A1:A4,5)", num_error},
        {"PERCENTILE.INC(A1:A5,-0.1)", num_error},
        {"PERCENTILE.INC(B1:B2,0.5)", num_error}, // no numbers
        {"PERCENTILE.INC({-1E308,1E308},0)", num_error}, // 0 x infinity
        {"LARGE({3,1,2},1)", n(3)},
        {"LARGE({3,1,2},2.9)", n(2)},
        {"SMALL({3,1,2},0)", num_error},
        {"SMALL({3,1,2},4)", num_error},
        {"SMALL(A1:A5,4)", n(4)}, // the text cell is skipped
        {"LARGE({1,#N/A},1)", na_error},
        {"MEDIAN({4,1,3,2})", n(2.5)},
        {"MEDIAN(5)", n(5)},
        {"MEDIAN(3,1,2)", n(2)},
        {"MEDIAN(B1:B2)", num_error},
        {"MEDIAN(1E308,1E308)", num_error}, // the half-sum overflows
        {"MEDIAN(1,\"x\")", value_error},
        {"MODE.SNGL({1,2,2,3,3})", n(2)},
        {"MODE({3,3,2,2})", n(3)},
        {"MODE.SNGL({1,2,3})", na_error},
        {"MODE.SNGL(B1)", value_error}, // a single blank cell
        {"MODE.SNGL(B1:B2,1,1)", n(1)},
        // A typed text is #VALUE!, a number text too; one of a cell or an array is skipped.
        {"MODE(2,\"1\",2,3)", value_error},
        {"MODE.SNGL(2,\"2\",3)", value_error},
        {"MODE(A1:A5,4,9)", n(4)},
        {"MODE({2,\"1\",2,3})", n(2)},
        {"MODE(2,TRUE,2,3)", n(2)},
        {"PERCENTRANK.INC({1,2,3,4},2.5)", n(0.5)},
        {"PERCENTRANK.INC({1,2,3},2.5,1)", n(0.7)},
        {"PERCENTRANK({1,2,3},2)", n(0.5)},
        {"PERCENTRANK.INC({1,2,3},5)", na_error},
        {"PERCENTRANK.INC({1,2,3},2,0.5)", num_error},
        {"PERCENTRANK.INC({7},7)", n(0)},
        {"PERCENTRANK.INC({7},8)", na_error},
        {"RANK.EQ(2,{1,2,2,3})", n(2)},
        {"RANK.EQ(2,{1,2,2,3},1)", n(2)},
        {"RANK(3,A1:A4)", n(2)},
        {"RANK.EQ(2.5,{1,2,3})", na_error},
        {"RANK.EQ(1,B1:B2)", na_error},
    };
    check(rows);
}

TEST_F(NumericFunctionTest, VariancesAndMeans)
{
    set(0, 1, 1, n(2));
    set(0, 2, 1, b(true));
    set(0, 3, 1, t("x"));
    set(0, 1, 2, n(-1));
    set(0, 2, 2, b(false));
    set(0, 1, 3, t("a"));
    const NumericCase rows[] = {
        {"VAR.S(5)", div0_error},
        {"VAR.S(1,\"2\",TRUE)", n(1.0 / 3.0), 1e-15},
        {"VAR(1,2,3,4)", n(5.0 / 3.0), 1e-15},
        {"STDEV.S(2,4)", n(std::sqrt(2.0))},
        {"STDEV(A1:A3)", div0_error}, // only one number in the cells
        {"VAR.S(1E308,-1E308)", num_error},
        {"VAR.P(5)", n(0)},
        {"VAR.P(C5:C6)", div0_error},
        {"STDEV.P(2,4)", n(1)},
        {"VARP(1,2,3,4)", n(1.25)},
        {"DEVSQ(1,2,3)", n(2)},
        {"AVEDEV(1,2,3)", n(0.6666666666666666)},
        {"AVEDEV(C5)", num_error},
        {"AVERAGEA(A1:A3)", n(1)},
        {"AVERAGEA(2,TRUE,\"1\")", n(4.0 / 3.0), 1e-15},
        {"AVERAGEA(C5:C6)", div0_error},
        {"AVERAGEA(\"x\")", value_error},
        {"MAXA(C1)", n(0)},
        {"MAXA(C5)", n(0)},
        {"MINA(B1:B2)", n(-1)},
        {"MAXA(B1:B2)", n(0)},
        {"GEOMEAN(4,9)", n(6), 1e-14},
        {"HARMEAN(1,2)", n(1.3333333333333333)},
        {"GEOMEAN(4,0)", num_error},
        {"HARMEAN(C5:C6)", na_error},
        {"GEOMEAN(C5:C6)", num_error},
        {"GEOMEAN(1,#DIV/0!)", div0_error},
    };
    check(rows);
}

TEST_F(NumericFunctionTest, ConditionalExtremes)
{
    // A1:A4 = 10, #DIV/0!, 30, "t"; B1:B4 = "a", "a", "b", "a".
    set(0, 1, 1, n(10));
    set(0, 2, 1, div0_error);
    set(0, 3, 1, n(30));
    set(0, 4, 1, t("t"));
    for (std::uint32_t row : {1u, 2u, 4u})
        set(0, row, 2, t("a"));
    set(0, 3, 2, t("b"));
    const NumericCase rows[] = {
        {"MAXIFS(A1:A4,B1:B4,\"a\")", div0_error}, // the error cell matches
        {"MINIFS(A1:A4,B1:B4,\"<>a\")", n(30)},
        {"MAXIFS(A1:A4,B1:B4,\"z\")", n(0)},
        {"MAXIFS(A1:A4,B1:B4,\"?\",B1:B4,\"a\")", div0_error},
        {"MAXIFS(A1:A4,B1:B4,\"?\",A1:A4,\">0\")", n(30)}, // the error cell does not match
        {"MAXIFS(A1:A4,B1:B3,\"a\")", value_error},
        {"MAXIFS(A1:A4,B1:B4)", value_error},
        {"MINIFS(A1:A4,B1:B4,\"*\")", div0_error},
        {"MINIFS(A1:A4,B1:B4,\"b\")", n(30)},
        // Whole columns are read as far as the used rows.
        {"MAXIFS(A:A,B:B,\"a\")", div0_error},
        {"MAXIFS(A:A,B:B,\"b\")", n(30)},
        {"MINIFS(A:A,B:B,\"<>b\",A:A,\"<>t\")", div0_error},
        {"MINIFS(A:A,B:B,\"\")", n(0)},
        {"MAXIFS(A:A,B1:B1048575,\"b\")", value_error},
    };
    check(rows);
    context.options.limits.max_array_cells = 7;
    EXPECT_EQ(result("MAXIFS(A1:A4,B1:B4,\"a\")"), resource(LimitKind::ArrayCells));
}

// A1:A3 = 17, #N/A, 5 beside B1:B3 = blue, blue, red: an error in a matched
// cell is the result, as SUMIFS gives it, also over whole columns.
TEST_F(NumericFunctionTest, ConditionalExtremesPassMatchedErrorsOn)
{
    set(0, 1, 1, n(17));
    set(0, 2, 1, na_error);
    set(0, 3, 1, n(5));
    set(0, 1, 2, t("blue"));
    set(0, 2, 2, t("blue"));
    set(0, 3, 2, t("red"));
    const NumericCase rows[] = {
        {"MINIFS(A1:A3,B1:B3,\"blue\")", na_error},
        {"MAXIFS(A1:A3,B1:B3,\"blue\")", na_error},
        {"SUMIFS(A1:A3,B1:B3,\"blue\")", na_error},
        {"MINIFS(A1:A3,B1:B3,\"red\")", n(5)},
        {"MINIFS(A:A,B:B,\"red\")", n(5)},
        {"MAXIFS(A:A,B:B,\"blue\")", na_error},
        {"MINIFS(A:A,B:B,\"<>blue\")", n(5)},
    };
    check(rows);
    set(0, 2, 1, n(40));
    EXPECT_EQ(result("MINIFS(A:A,B:B,\"blue\")"), n(17));
    EXPECT_EQ(result("MAXIFS(A:A,B:B,\"blue\")"), n(40));
    // Three used rows and one pair: 3 x 1 x 2 cells of work, checked before any read.
    context.options.limits.max_array_cells = 5;
    EXPECT_EQ(result("MINIFS(A:A,B:B,\"blue\")"), resource(LimitKind::ArrayCells));
    context.options.limits.max_array_cells = 6;
    EXPECT_EQ(result("MINIFS(A:A,B:B,\"blue\")"), n(17));
}

TEST_F(NumericFunctionTest, CollectedMathAndLogical)
{
    set(0, 1, 1, t("x"));
    set(0, 2, 1, b(true));
    set(0, 1, 2, n(4));
    set(0, 2, 2, n(6));
    set(0, 2, 26, t("5"));
    set(0, 3, 26, t("15"));
    set(0, 4, 26, t("x"));
    set(0, 5, 26, b(true));
    const NumericCase rows[] = {
        {"SERIESSUM(2,1,1,{1,2})", n(10)},
        {"SERIESSUM(2,1,1,{1,\"a\",2})", n(2 + 2 * 8)}, // the text keeps its position
        {"SERIESSUM(2,1,1,{1,#N/A})", na_error},
        {"SERIESSUM(2,1,1,C5)", n(0)},
        {"GCD(24,36)", n(12)},
        {"GCD(0,5)", n(5)},
        {"GCD(-1)", num_error},
        {"GCD(C5:C6)", n(0)},
        {"GCD(B1:B2,\"8\")", n(2)},
        {"LCM(4,6)", n(12)},
        {"LCM(0,5)", n(0)},
        {"LCM(9007199254740991,2)", num_error},
        // A text in a cell is read as if typed: a number text is its number,
        // another text #VALUE!; a logical of a cell and texts of arrays are still skipped.
        {"GCD(Z2,10)", n(5)},
        {"LCM(Z4,10)", value_error},
        {"GCD(Z2:Z3)", n(5)},
        {"LCM(Z2:Z3,2)", n(30)},
        {"GCD(Z1:Z4)", value_error},
        {"GCD(Z5,4)", n(4)},
        {"LCM({\"5\",3})", n(3)},
        {"MULTINOMIAL(Z2,1)", n(1)},
        {"MULTINOMIAL(2,3,4)", n(1260)},
        {"MULTINOMIAL(C5)", n(1)},
        {"SUMSQ(3,4)", n(25)},
        {"SUMSQ(B1:B2,A1:A2)", n(52)},
        {"SUMSQ(1E200)", num_error},
        {"OR(FALSE,0)", b(false)},
        {"OR(1,\"x\")", value_error},
        {"OR(\"true\")", b(true)},
        {"OR(A1)", value_error}, // only a text cell
        {"OR({\"x\",TRUE})", b(true)},
        {"OR(A1:A2)", b(true)},
        {"XOR(TRUE,TRUE)", b(false)},
        {"XOR(TRUE,TRUE,TRUE)", b(true)},
        {"XOR(B1:B2)", b(false)},
        {"OR(1/0,TRUE)", div0_error},
        // A typed text must read TRUE or FALSE, a number text included.
        {"OR(\"0\")", value_error},
        {"OR(\"1\",TRUE)", value_error},
        {"XOR(\"0\")", value_error},
        {"XOR(\"true\",FALSE)", b(true)},
        {"OR(Z2:Z3,TRUE)", b(true)}, // texts of cells are skipped
    };
    check(rows);
    context.options.limits.max_function_iterations = 3;
    EXPECT_EQ(result("MULTINOMIAL(4,4)"), resource(LimitKind::FunctionIterations));
}

TEST_F(NumericFunctionTest, CashFlowsAndSolvers)
{
    set(0, 1, 1, t("x"));
    set(0, 1, 2, n(-100));
    set(0, 2, 2, n(110));
    set(0, 1, 3, n(45000));
    set(0, 2, 3, n(45365));
    for (std::uint32_t column = 1; column <= 6; ++column)
        set(0, 8, column, n(column == 1 ? -20 : 5));
    const NumericCase rows[] = {
        {"NPV(0.1,-100,110)", n(0)},
        {"NPV(0.1,100,110)", n(181.8181818181818), 1e-9},
        {"NPV(-1,5)", div0_error},
        {"NPV(0.1,A1:A2)", n(0)}, // only a text and a blank
        {"NPV(0.1,\"5\",110)", n(100), 1e-12}, // a typed text is skipped too
        {"NPV(0.1,#N/A)", na_error},
        {"IRR({-100,110})", n(0.1), 1e-12},
        {"IRR(B1:B2)", n(0.1), 1e-12},
        {"IRR({100,110})", num_error},
        // Newton's method from a far guess fails (here it needs 27 steps); the
        // rate is then found between two rates where the value changes sign.
        {"IRR({-100,110},2)", n(0.1), 1e-12},
        {"IRR(A8:F8,17)", n(0.0793082611605285), 1e-9},
        {"IRR(A8:F8,-0.99)", n(0.0793082611605285), 1e-9},
        {"IRR(A8:F8,1000)", n(0.0793082611605285), 1e-9},
        {"IRR(A8:F8)", n(0.0793082611605285), 1e-9},
        {"IRR({1,-3,3},5)", num_error}, // the value is above 0 at every rate
        // A guess at or below -100% is refused, not bracketed from.
        {"IRR(A8:F8,-1)", value_error},
        {"IRR(A8:F8,-1.5)", value_error},
        {"IRR({-100,110},-1)", value_error},
        {"XIRR(B1:B2,C1:C2)", n(0.1), 1e-9},
        {"XIRR({-1000,300,400,500},{45000,45100,45300,45500})", n(0.2263606759557379), 1e-9},
        {"XIRR({-100,110},{45000,44999})", num_error},
        {"XIRR({-100,110},{45000,\"x\"})", value_error},
        {"XIRR({-100,110},{45000,-1})", value_error},
        {"XIRR({-100,\"a\"},{45000,45365})", value_error},
        {"XIRR({-100,110},{45000})", num_error},
        {"XIRR({100,110},{45000,45365})", num_error},
        {"XIRR({-100,#N/A},{45000,45365})", na_error},
        {"FVSCHEDULE(1,{0.09,0.11,0.1})", n(1.3308900000000004), 1e-15},
        {"FVSCHEDULE(5,C5:C6)", n(5)},
        {"FVSCHEDULE(1,{0.1,\"x\"})", value_error},
        {"FVSCHEDULE(1,{0.1,#N/A})", na_error},
        {"MIRR({-100,30,40,50},0.1,0.12)", n(0.09815669244631553), 1e-12},
        {"MIRR({-100},0.1,0.12)", div0_error},
        {"MIRR({100,30},0.1,0.12)", div0_error},
        {"MIRR({-100,30},0.1,-1)", div0_error},
        {"MIRR({-100,-30,50},-1,0.1)", div0_error},
        {"MIRR({-100,30,#N/A},0.1,0.1)", na_error},
    };
    check(rows);
    context.options.arithmetic_semantics = ArithmeticSemantics::Ieee754;
    RuntimeValue residue = result("NPV(0.1,-100,110)");
    ASSERT_TRUE(residue.is_number());
    EXPECT_NE(residue.as_number(), 0);
    EXPECT_LT(std::fabs(residue.as_number()), 1e-13);
    context.options.financial_solver_semantics = FinancialSolverSemantics::ExtendedSearch;
    EXPECT_TRUE(matches_case(result("IRR({-100,110},2)"), {"IRR", n(0.1), 1e-12}));
    context.options.limits.max_function_iterations = 3;
    EXPECT_EQ(result("IRR({-100,50,70},5)"), resource(LimitKind::FunctionIterations));
}

} // namespace
} // namespace brindlex::calculation::testing
