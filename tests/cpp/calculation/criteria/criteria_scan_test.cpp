#include "calculation/eval/eval_fixture.h"
#include "calculation/eval/typed_column_fixture.h"

#include "brindlex/calculation/criteria/column_index.h"
#include "brindlex/calculation/criteria/criteria_scan.h"

namespace brindlex::calculation::testing {
namespace {

// A column is indexed from its second use on: every formula is evaluated
// three times, and the later evaluations must give the first one's value and
// charge the same cells, also when a limit is reached on the way.
TEST_F(EvalTest, IndexedWalksAgreeWithTheRowByRowWalk)
{
    const char* keys[] = {"Ann", "bob", "BOB", "Cy", " 5", "5", "bo"};
    for (std::uint32_t row = 1; row <= 40; ++row) {
        set(0, row, 1, t(keys[row % 7]));
        set(0, row, 2, n(row % 4));
        set(0, row, 3, row == 30 ? e(FormulaError::NA) : n(row));
        set(0, row, 4, row % 5 == 0 ? t("x") : n(row % 3));
    }
    const std::string_view formulas[] = {
        "COUNTIF(A1:A40,\"bob\")", "COUNTIF(A:A,\"BOB\")", "COUNTIF(A:A,5)", "COUNTIF(D1:D40,2)",
        "COUNTIF(B1:B40,0)", "COUNTIFS(A:A,\"bob\",B:B,1)", "COUNTIF(A1:A40,\"zzz\")",
        "SUMIFS(C:C,A:A,\"bob\",B:B,\">0\")", "SUMIFS(C:C,B:B,2,A:A,\"Cy\")", "SUMIF(B1:B40,2,C1:C40)",
        "AVERAGEIF(A:A,\"cy\",C:C)", "SUMIF(A:A,\"bob\",C:C)", "SUMIFS(C1:C40,D1:D40,\"x\")",
        "MATCH(\"cy\",A:A,0)", "MATCH(5,A1:A40,0)", "MATCH(\"nope\",A:A,0)", "MATCH(3,B:B,0)",
    };
    struct Limits {
        std::uint64_t cells;
        std::uint64_t steps;
    };
    const Limits limits[] = {{1000000, 1000000}, {40, 1000000}, {45, 1000000}, {1000000, 30}, {1000000, 90}};
    for (const Limits& limit : limits) {
        context.options.limits.max_array_cells = limit.cells;
        context.options.limits.max_function_iterations = limit.steps;
        context.column_caches.criteria.reset();
        context.column_caches.indexes.reset();
        forget_kept_columns();
        for (std::string_view formula : formulas) {
            RuntimeValue first = result(formula);
            std::uint64_t first_cells = counters.array_cells;
            for (int again = 0; again < 2; ++again) {
                EXPECT_EQ(result(formula), first) << formula << " cells " << limit.cells << " steps " << limit.steps;
                EXPECT_EQ(counters.array_cells, first_cells) << formula;
            }
        }
    }
    context.options.limits = CalculationLimits{};
    EXPECT_EQ(result("COUNTIF(A:A,\"bob\")"), n(12));
    EXPECT_EQ(result("SUMIF(A:A,\"bob\",C:C)"), e(FormulaError::NA));
    EXPECT_EQ(result("MATCH(\"cy\",A:A,0)"), n(3));
}

// The conditional sums and counts over typed columns count their reads and
// charge them where the walk ends: the value, the cells charged and the error must be the
// cell-by-cell walk's, wherever the array-cell or step limit cuts it, and a
// cancellation still ends it.
TEST_F(TypedColumnTest, TypedSumWalksChargeAsTheCellByCellWalk)
{
    for (std::uint32_t row = 1; row <= 40; ++row) {
        set(0, row, 1, n(row * 0.1 - 1.5));
        const RuntimeValue mixed[] = {n(row % 7), t("5"), t("ab" + std::to_string(row)), b(true), RuntimeValue()};
        if (!mixed[row % 5].is_blank())
            set(0, row, 2, mixed[row % 5]);
        set(0, row, 3, row == 35 ? e(FormulaError::Div0) : n(row * 1.25));
        if (row == 38)
            set(0, row, 4, e(FormulaError::NA));
    }
    const std::string_view formulas[] = {
        "SUMIFS(A:A,B:B,\">2\")", "SUMIFS(A1:A40,B1:B40,\"<>3\",C1:C40,\"<30\")", "SUMIFS(C:C,B:B,\">=0\")",
        "AVERAGEIFS(A:A,B:B,\"<5\")", "SUMIFS(A:A,B:B,\"ab*\")", "SUMIFS(A:A,B:B,5)", "SUMIFS(A:A,D:D,\"<1\")",
        "SUMIF(B:B,\">0\",C:C)", "COUNTIFS(B:B,\">2\")", "COUNTIFS(B1:B40,\"<>3\",C1:C40,\"<30\")",
        "COUNTIF(B:B,\"ab*\")", "COUNTIFS(A:A,\"<0\",D:D,\"<1\")", "COUNTIF(C1:C40,\">=10\")",
    };
    struct Limits {
        std::uint64_t cells;
        std::uint64_t steps;
    };
    const Limits limits[] = {{1000000, 1000000}, {1, 1000000}, {30, 1000000}, {41, 1000000}, {75, 1000000},
        {1000000, 12}};
    for (const Limits& limit : limits) {
        for (std::string_view formula : formulas) {
            context.options.limits.max_array_cells = limit.cells;
            context.options.limits.max_function_iterations = limit.steps;
            context.column_caches = ColumnCaches{};
            const Outcome cells = outcome(formula);
            context.column_caches = ColumnCaches{};
            type_columns(4);
            const Outcome typed = outcome(formula);
            EXPECT_EQ(typed.result.value, cells.result.value) << formula << " cells " << limit.cells;
            EXPECT_EQ(typed.result.exact, cells.result.exact) << formula << " cells " << limit.cells;
            EXPECT_EQ(typed.cells, cells.cells) << formula << " cells " << limit.cells;
        }
    }
    context.options.limits = CalculationLimits{};
    EXPECT_EQ(outcome("SUMIFS(C:C,B:B,\">=0\")").result.value, e(FormulaError::Div0));
    EXPECT_EQ(outcome("SUMIF(B:B,\">0\",C:C)").result.value, n(181.25));
    cancel = true;
    context.column_caches = ColumnCaches{};
    type_columns(4);
    EXPECT_EQ(outcome("SUMIFS(A:A,B:B,\">2\")").result.value, resource(LimitKind::FunctionIterations));
    EXPECT_EQ(outcome("COUNTIFS(B:B,\">2\")").result.value, resource(LimitKind::FunctionIterations));
    cancel = false;
}

// The typed sums keep the exact sum of whole numbers as an integer: where it
// is zero the near-zero rule must still apply (the floats of sums past 2^53
// round), and a fraction or a whole number too large for the integer must
// carry on from it as the decimal sum would, under either semantics.
TEST_F(TypedColumnTest, TypedSumsOfWholeNumbersKeepTheExactZero)
{
    const RuntimeValue summed[] = {n(9007199254740991.0), n(2), n(-2), n(-9007199254740991.0), n(7), n(0.1),
        n(0.2), n(-7.3), n(1e17), n(-1e17), n(5), t("x"), n(-0.0), RuntimeValue()};
    std::uint32_t row = 0;
    for (const RuntimeValue& value : summed) {
        ++row;
        set(0, row, 1, n(row));
        if (!value.is_blank())
            set(0, row, 2, value);
    }
    set(0, 11, 1, t("11"));
    const std::string_view formulas[] = {
        "SUMIFS(B:B,A:A,\"<=4\")", "SUMIFS(B:B,A:A,\">0\")", "SUMIFS(B:B,A:A,\"<9\")", "SUMIFS(B:B,A:A,\"<>11\")",
        "SUMIFS(B:B,A:A,\">=8\")", "SUMIFS(B:B,A:A,\">4\",A:A,\"<9\")", "SUMIF(A:A,\"<11\",B:B)",
        "AVERAGEIFS(B:B,A:A,\"<=4\")", "SUMIFS(B:B,A:A,\"x\")",
    };
    for (ArithmeticSemantics semantics : {ArithmeticSemantics::ExcelNearZero, ArithmeticSemantics::Ieee754}) {
        context.options.arithmetic_semantics = semantics;
        for (std::string_view formula : formulas) {
            context.column_caches = ColumnCaches{};
            const Outcome cells = outcome(formula);
            context.column_caches = ColumnCaches{};
            type_columns(2);
            const Outcome typed = outcome(formula);
            EXPECT_EQ(typed.result.value, cells.result.value) << formula;
            EXPECT_EQ(typed.result.exact, cells.result.exact) << formula;
            EXPECT_EQ(typed.cells, cells.cells) << formula;
        }
    }
    // Rows 1 to 4 sum to exactly zero; their floats leave -1.
    context.options.arithmetic_semantics = ArithmeticSemantics::ExcelNearZero;
    type_columns(2);
    EXPECT_EQ(outcome("SUMIFS(B:B,A:A,\"<=4\")").result.value, n(0));
    EXPECT_EQ(outcome("SUMIFS(B:B,A:A,\"<9\")").result.value, n(0));
    context.options.arithmetic_semantics = ArithmeticSemantics::Ieee754;
    context.column_caches = ColumnCaches{};
    type_columns(2);
    EXPECT_EQ(outcome("SUMIFS(B:B,A:A,\"<=4\")").result.value, n(-1));
    context.options.arithmetic_semantics = ArithmeticSemantics::ExcelNearZero;
}

TEST_F(EvalTest, ColumnsWithFormulasOrSpillsAreNotIndexed)
{
    for (std::uint32_t row = 1; row <= 5; ++row)
        set(0, row, 1, n(1));
    EXPECT_EQ(result("COUNTIF(A:A,1)"), n(5));
    EXPECT_EQ(result("COUNTIF(A:A,1)"), n(5));
    // A spilled value in the column is read by every later walk.
    context.spill_regions.push_back(SpillRegion{CellKey{0, 6, 1}, 0, 6, 1, 7, 1, false, true});
    context.calculated_values[CellKey{0, 6, 1}] = n(1);
    EXPECT_EQ(result("COUNTIF(A1:A7,1)"), n(7));
    set_formula(0, 1, 2, false);
    context.calculated_values[CellKey{0, 1, 2}] = n(1);
    EXPECT_EQ(result("COUNTIF(B1:B3,1)"), n(1));
    EXPECT_EQ(result("COUNTIF(B1:B3,1)"), n(1));
}

// A value that stands for a missing result (#UNSUPPORTED!, a resource limit)
// is never skipped as data: the first one read is the call's result, in the
// criteria ranges, the ranges summed or compared, and the lookup lines.
TEST_F(EvalTest, FatalValuesReadFromRangesAreTheResult)
{
    auto fatal_formula = [&](std::uint32_t row, std::uint32_t column, RuntimeValue value) {
        set_formula(0, row, column, false);
        context.calculated_values[CellKey{0, row, column}] = value;
    };
    fatal_formula(1, 1, e(FormulaError::Unsupported)); // A1: TODAY() without a clock
    set(0, 2, 1, n(5));
    set(0, 3, 1, n(0));
    set(0, 1, 2, t("x"));
    set(0, 2, 2, t("y"));
    set(0, 3, 2, t("x"));
    fatal_formula(1, 3, resource(LimitKind::TextBytes)); // C1
    set(0, 2, 3, n(5));
    const std::pair<std::string_view, RuntimeValue> cases[] = {
        {"COUNTIF(A1:A3,\">0\")", e(FormulaError::Unsupported)},
        {"COUNTIF(A1:A3,\"<>\")", e(FormulaError::Unsupported)},
        {"COUNTIFS(B1:B3,\"x\",A1:A3,\">0\")", e(FormulaError::Unsupported)},
        {"SUMIF(A1:A3,\">0\")", e(FormulaError::Unsupported)},
        {"SUMIF(B1:B3,\"x\",A1:A3)", e(FormulaError::Unsupported)},
        {"SUMIFS(A1:A3,B1:B3,\"x\")", e(FormulaError::Unsupported)},
        {"AVERAGEIF(A1:A3,\">0\")", e(FormulaError::Unsupported)},
        {"AVERAGEIFS(A2:A3,A1:A2,\">0\")", e(FormulaError::Unsupported)},
        {"MINIFS(A1:A3,B1:B3,\"<>\")", e(FormulaError::Unsupported)},
        {"MAXIFS(A2:A3,A1:A2,\"<>\")", e(FormulaError::Unsupported)},
        {"COUNTIF(C1:C2,5)", resource(LimitKind::TextBytes)},
        {"MATCH(5,A1:A3,0)", e(FormulaError::Unsupported)},
        {"MATCH(5,C1:C2,1)", resource(LimitKind::TextBytes)},
        {"VLOOKUP(5,A1:A3,1,FALSE)", e(FormulaError::Unsupported)},
        {"LOOKUP(5,A1:A3)", e(FormulaError::Unsupported)},
        {"XLOOKUP(5,A1:A3,B1:B3)", e(FormulaError::Unsupported)},
        {"XMATCH(5,A1:A3)", e(FormulaError::Unsupported)},
        {"SUM(A1:A3)", e(FormulaError::Unsupported)},
        {"COUNT(A1:A3)", e(FormulaError::Unsupported)},
        {"COUNTA(A1:A3)", e(FormulaError::Unsupported)},
        {"COUNTBLANK(A1:A3)", e(FormulaError::Unsupported)},
        {"MAX(A1:A3)", e(FormulaError::Unsupported)},
        {"MIN(A1:A3)", e(FormulaError::Unsupported)},
        {"AVERAGE(A1:A3)", e(FormulaError::Unsupported)},
        {"PRODUCT(A1:A3)", e(FormulaError::Unsupported)},
        {"MEDIAN(A1:A3)", e(FormulaError::Unsupported)},
        {"STDEV(A1:A3)", e(FormulaError::Unsupported)},
        {"SUBTOTAL(9,A1:A3)", e(FormulaError::Unsupported)},
        {"AGGREGATE(9,6,A1:A3)", e(FormulaError::Unsupported)},
        {"SUMPRODUCT(A1:A3)", e(FormulaError::Unsupported)},
        {"AND(A1:A3)", e(FormulaError::Unsupported)},
        {"OR(A1:A3)", e(FormulaError::Unsupported)},
        {"CONCAT(A1:A3)", e(FormulaError::Unsupported)},
        {"TEXTJOIN(\",\",TRUE,A1:A3)", e(FormulaError::Unsupported)},
        {"MAXA(A1:A3)", e(FormulaError::Unsupported)},
        {"LARGE(A1:A3,1)", e(FormulaError::Unsupported)},
        {"RANK(5,A1:A3)", e(FormulaError::Unsupported)},
        // B1 is of another kind: the halving looks above it first, at C1.
        {"HLOOKUP(5,A1:C1,1)", resource(LimitKind::TextBytes)},
        // Match type -1 scans from the first value, A1.
        {"MATCH(5,A1:A3,-1)", e(FormulaError::Unsupported)},
        {"XMATCH(5,A1:A3,-1)", e(FormulaError::Unsupported)},
        {"SUMSQ(A1:A3)", e(FormulaError::Unsupported)},
        {"NPV(0.1,A1:A3)", e(FormulaError::Unsupported)},
        // Rows before the fatal value are read as before.
        {"MATCH(5,A2:A3,0)", n(1)},
        {"COUNTIF(A2:A3,\">0\")", n(1)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula), expected) << formula;
}

// The same over a literal column, once it is indexed: a literal that stands
// for a missing result above the match ends the exact scans there.
TEST_F(EvalTest, IndexedExactScansMeetTheFatalLiteralTheWalkMeets)
{
    for (std::uint32_t row = 1; row <= 100; ++row)
        set(0, row, 1, n(row));
    store(0, 5, 1, workbook::CellValue::error(workbook::ErrorValue::GettingData));
    for (const char* formula : {"MATCH(50,A1:A100,0)", "VLOOKUP(50,A1:A100,1,FALSE)", "XLOOKUP(50,A1:A100,A1:A100)",
             "COUNTIF(A1:A100,50)", "MATCH(50,A6:A100,0)"}) {
        context.column_caches = ColumnCaches{};
        forget_kept_columns();
        const RuntimeValue walked = result(formula);
        const std::uint64_t walked_reads = counters.array_cells;
        for (int use = 2; use <= 3; ++use) {
            EXPECT_EQ(result(formula), walked) << formula << " use " << use;
            EXPECT_EQ(counters.array_cells, walked_reads) << formula << " use " << use;
        }
    }
    EXPECT_NE(column_index_cache(context).column(context, 0, 1), nullptr);
}

// A criterion read from an empty cell is the number 0; the written "" is blank.
TEST_F(EvalTest, EmptyCellCriterionMatchesZero)
{
    set(0, 1, 1, n(0));
    set(0, 2, 1, n(4));
    set(0, 4, 1, t("a"));
    for (std::uint32_t row = 1; row <= 4; ++row)
        set(0, row, 2, n(row * 10));
    // C1 stays empty.
    const std::pair<std::string_view, RuntimeValue> cases[] = {
        {"COUNTIF(A:A,C1)", n(1)},
        {"COUNTIF(A1:A4,C1)", n(1)},
        {"COUNTIFS(A:A,C1,B:B,\">0\")", n(1)},
        {"SUMIF(A1:A4,C1,B1:B4)", n(10)},
        {"SUMIFS(B1:B4,A1:A4,C1)", n(10)},
        {"AVERAGEIF(A1:A4,C1,B1:B4)", n(10)},
        {"AVERAGEIFS(B1:B4,A1:A4,C1)", n(10)},
        {"MAXIFS(B1:B4,A1:A4,C1)", n(10)},
        {"MINIFS(B1:B4,A1:A4,C1)", n(10)},
        {"COUNTIF(A1:A4,\"\")", n(1)},
        {"COUNTIF(A:A,\"\")", n(1048576 - 3)},
        {"SUMIF(A1:A4,\"\",B1:B4)", n(30)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula), expected) << formula;
    // The array form reads each criterion cell the same way.
    auto counts = array("COUNTIF(A1:A4,C1:C2)");
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->array.values, (std::vector<RuntimeValue>{n(1), n(1)}));
}

// An ordering criterion counts numbers only, never a text that reads as one;
// "<>" alone counts every cell that is not empty, one holding "" included.
// Equality still reads a numeric text as its number, and "<>23" leaves out
// the number 23 only. Every function of the
// criteria family answers alike, whole columns and the array form too.
TEST_F(EvalTest, OrderingsCompareNumbersAndNotEmptyCountsEmptyTexts)
{
    constexpr std::uint32_t g = 7, h = 8, y = 25, z = 26;
    const RuntimeValue column_g[] = {n(23), t("23"), b(true), n(1), n(-23), t("hey"), b(false), n(123)};
    for (std::uint32_t row = 2; row <= 9; ++row) {
        set(0, row, g, column_g[row - 2]);
        set(0, row, h, n(row - 1));
    }
    const RuntimeValue column_y[] = {e(FormulaError::NA), n(12), e(FormulaError::Div0), e(FormulaError::NA), n(0),
        t(""), t("")};
    for (std::uint32_t row = 2; row <= 8; ++row)
        set(0, row, y, column_y[row - 2]);
    set(0, 1, z, n(5));
    set(0, 2, z, t("5"));
    set(0, 4, z, t("x"));
    set(0, 1, 1, t(">=12"));
    set(0, 2, 1, t("<>"));
    const std::pair<std::string_view, RuntimeValue> cases[] = {
        {"COUNTIF(G2:G15,\">=23\")", n(2)},
        {"COUNTIF(G2:G15,\">0\")", n(3)},
        {"COUNTIF(G2:G15,\"<=23\")", n(3)},
        {"COUNTIF(G2:G15,\"<0\")", n(1)},
        {"COUNTIF(G:G,\">=23\")", n(2)},
        {"COUNTIF(G2:G15,\"23\")", n(2)},
        {"COUNTIF(G2:G15,\"<>23\")", n(13)},
        {"COUNTIF(G2:G15,\"<>\")", n(8)},
        {"COUNTIFS(G2:G15,\">=23\",H2:H15,\"<5\")", n(1)},
        {"SUMIF(G2:G15,\">=23\",H2:H15)", n(9)},
        {"SUMIFS(H2:H15,G2:G15,\">=23\")", n(9)},
        {"AVERAGEIF(G2:G15,\">=23\",H2:H15)", n(4.5)},
        {"AVERAGEIFS(H2:H15,G2:G15,\">=23\")", n(4.5)},
        {"MAXIFS(H2:H15,G2:G15,\">=23\")", n(8)},
        {"MINIFS(H2:H15,G2:G15,\">=23\")", n(1)},
        {"COUNTIF(Y2:Y8,\"<>\")", n(7)},
        {"COUNTIF(Y1:Y9,\"<>\")", n(7)},
        {"COUNTIF(Y:Y,\"<>\")", n(7)},
        {"COUNTIF(Y2:Y8,\"=\")", n(2)},
        {"COUNTIF(Y2:Y8,\"\")", n(2)},
        {"SUMIF(Y2:Y8,\"<>\",H2:H8)", n(28)},
        {"SUMIFS(H1:H9,Y1:Y9,\"<>\")", n(28)},
        {"COUNTIF(Z1:Z4,\"5\")", n(2)},
        {"COUNTIF(Z1:Z4,5)", n(2)},
        {"COUNTIF(Z1:Z4,\">4\")", n(1)},
    };
    // Twice: the second walk may take a column's index.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [formula, expected] : cases)
            EXPECT_EQ(result(formula), expected) << formula;
    auto counts = array("COUNTIF(Y2:Y8,A1:A2)");
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->array.values, (std::vector<RuntimeValue>{n(1), n(7)}));
}

// "<>23" is "not the number 23": the text "23", which "23" and "=23" match,
// is counted, by every function of the criteria family and in every walk.
TEST_F(EvalTest, NotEqualToANumberKeepsNumericTexts)
{
    const RuntimeValue column_a[] = {t("hey"), n(23), t("23")};
    for (std::uint32_t row = 3; row <= 5; ++row) {
        set(0, row, 1, column_a[row - 3]);
        set(0, row, 2, n(row == 3 ? 1 : row == 4 ? 10 : 100));
    }
    const std::pair<std::string_view, RuntimeValue> cases[] = {
        {"COUNTIF(A3:A5,\"<>23\")", n(2)},
        {"COUNTIF(A3:A5,\"23\")", n(2)},
        {"COUNTIF(A:A,\"<>23\")", n(1048576 - 1)},
        {"COUNTIFS(A3:A5,\"<>23\")", n(2)},
        {"COUNTIFS(A3:A5,\"<>23\",B3:B5,\">5\")", n(1)},
        {"SUMIF(A3:A5,\"<>23\",B3:B5)", n(101)},
        {"SUMIFS(B3:B5,A3:A5,\"<>23\")", n(101)},
        {"SUMIFS(B:B,A:A,\"<>23\")", n(101)},
        {"AVERAGEIF(A3:A5,\"<>23\",B3:B5)", n(50.5)},
        {"AVERAGEIFS(B3:B5,A3:A5,\"<>23\")", n(50.5)},
        {"MINIFS(B3:B5,A3:A5,\"<>23\")", n(1)},
        {"MAXIFS(B3:B5,A3:A5,\"<>23\")", n(100)},
        {"COUNTIF(B3:B5,\"<>10\")", n(2)},
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [formula, expected] : cases)
            EXPECT_EQ(result(formula), expected) << formula;
    set(0, 1, 3, t("<>23"));
    set(0, 2, 3, t("23"));
    auto counts = array("COUNTIF(A3:A5,C1:C2)");
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->array.values, (std::vector<RuntimeValue>{n(2), n(2)}));
}

// The words for infinity and not-a-number are texts, in a criterion and in a
// cell alike: "nan" matches the text "nan", ">inf" compares texts, and an
// aggregate refuses them typed as arguments (each as LibreOffice computes it).
TEST_F(EvalTest, InfinityAndNanWordsAreTexts)
{
    set(0, 1, 1, t("nan"));
    set(0, 2, 1, t("inf"));
    set(0, 3, 1, n(7));
    set(0, 4, 1, t("x"));
    const std::pair<std::string_view, RuntimeValue> cases[] = {
        {"COUNTIF(A1:A4,\"nan\")", n(1)},
        {"COUNTIF(A1:A4,\"=nan\")", n(1)},
        {"COUNTIF(A1:A4,\">inf\")", n(2)},
        {"COUNTIF(A1:A4,\"<inf\")", n(0)},
        {"COUNT(\"inf\",\"nan\")", n(0)},
        {"SUM(\"inf\")", e(FormulaError::Value)},
        {"AVERAGE(\"inf\")", e(FormulaError::Value)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula), expected) << formula;
}

// Whole rows and other wide areas read only as far as something is used (the
// stored cells, a spill region, a spill the pass placed); past that every
// position is blank and is charged and counted as if read, so the results,
// the cells charged and the limit outcomes are those of reading every cell.
TEST_F(EvalTest, WideRowAreasCostTheirUsedColumns)
{
    const char* words[] = {"x", "y", "x", "", "z"};
    for (std::uint32_t column = 1; column <= 5; ++column) {
        set(0, 1, column, column == 4 ? n(4) : t(words[column - 1]));
        set(0, 2, column, n(column));
    }
    // A spill region's member in row 1, and a cell a placed spill wrote in row 2.
    context.spill_regions.push_back(SpillRegion{CellKey{0, 1, 20}, 0, 1, 20, 1, 20, false, true});
    context.calculated_values[CellKey{0, 1, 20}] = t("x");
    context.column_extents[0][30] = 2;
    context.calculated_values[CellKey{0, 2, 30}] = n(7);
    constexpr std::uint64_t row_cells = max_sheet_columns;
    struct Case {
        std::string_view formula;
        RuntimeValue expected;
        std::uint64_t cells;
    };
    const Case cases[] = {
        {"COUNTIF(1:1,\"x\")", n(3), row_cells},
        {"COUNTIF(1:1,\"\")", n(row_cells - 6), row_cells},
        {"COUNTIF(2:2,\">0\")", n(6), row_cells},
        {"COUNTIF(1:2,\"<>\")", n(12), 2 * row_cells},
        {"COUNTIF(Z1:XFD1,\"\")", n(row_cells - 25), row_cells - 25},
        {"COUNTIF(AE1:XFD2,\"\")", n(2 * (row_cells - 30)), 2 * (row_cells - 30)},
        // The second criterion is read only where the first holds.
        {"COUNTIFS(1:1,\"\",2:2,\">0\")", n(1), 2 * row_cells - 6},
        {"COUNTIFS(1:1,\"x\",2:2,\">0\")", n(2), row_cells + 3},
        {"SUMIF(2:2,\">1\")", n(2 + 3 + 4 + 5 + 7), row_cells + 5},
        {"SUMIFS(2:2,1:1,\"\")", n(7), 2 * row_cells - 6},
        {"SUMIFS(2:2,1:1,\"x\")", n(4), row_cells + 3},
        {"AVERAGEIF(1:1,\"\",2:2)", n(7), 2 * row_cells - 6},
        {"COUNTIF(1:1,\"\")+COUNTIF(1:1,\"\")", n(2.0 * (row_cells - 6)), 2 * row_cells},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(result(item.formula, 0, 10, 10), item.expected) << item.formula;
        EXPECT_EQ(counters.array_cells, item.cells) << item.formula;
    }
    // A limit reached in the blank part ends the walk as a read there does.
    context.options.limits.max_array_cells = row_cells + 100;
    EXPECT_EQ(result("COUNTIF(1:1,\"\")+COUNTIF(1:1,\"\")", 0, 10, 10), resource(LimitKind::ArrayCells));
    EXPECT_EQ(counters.array_cells, row_cells + 100);
    EXPECT_EQ(result("COUNTIF(2:2,\">1\")+COUNTIF(1:1,\"x\")", 0, 10, 10), resource(LimitKind::ArrayCells));
    context.options.limits.max_array_cells = 2 * row_cells;
    EXPECT_EQ(result("COUNTIF(1:1,\"\")+COUNTIF(1:1,\"\")", 0, 10, 10), n(2.0 * (row_cells - 6)));
    EXPECT_EQ(result("SUMIF(1:1,\"x\",2:2)", 0, 10, 10), n(4));
    EXPECT_EQ(counters.array_cells, row_cells + 3);
    context.options.limits = CalculationLimits{};
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

// Criteria answered from the most selective index of all pairs give the
// row-by-row walk's value and charge, whichever pair is chosen, with
// criteria no index answers among them and where a limit cuts the walk.
TEST_F(EvalTest, MostSelectiveIndexedCriterionAgreesWithTheWalk)
{
    const char* regions[] = {"north", "South", "south", "east", " 5", "west"};
    for (std::uint32_t row = 1; row <= 2000; ++row) {
        const std::uint32_t mixed = row * 7919 % 2003;
        set(0, row, 1, t(regions[mixed % 6]));
        set(0, row, 2, mixed % 23 == 0 ? t("n/a") : mixed % 29 == 0 ? RuntimeValue() : n(mixed % 400));
        set(0, row, 3, row == 250 ? e(FormulaError::NA) : n(row * 0.25));
        set(0, row, 4, n(row % 7));
    }
    const std::string_view formulas[] = {
        "COUNTIFS(A1:A2000,\"south\",D1:D2000,3)",
        "COUNTIFS(D1:D2000,3,A1:A2000,\"south\")",
        "COUNTIFS(B1:B2000,\">=10\",B1:B2000,\"<12\")",
        "COUNTIFS(B1:B2000,\">=10\",B1:B2000,\"<12\",A1:A2000,\"north\")",
        "COUNTIFS(B1:B2000,\">5\",A1:A2000,\"north\",B1:B2000,\"<=9\",D1:D2000,\">2\")",
        "COUNTIFS(A1:A2000,\"south\",B1:B2000,\">30\",B1:B2000,\"<33\")",
        "COUNTIFS(B1:B1999,\">=10\",B2:B2000,\"<12\")",
        "COUNTIFS(A1:A2000,\"north\",B1:B2000,\">300\",D1:D2000,\"<=1\",D1:D2000,\">0\")",
        "COUNTIFS(B1:B2000,\"<5\",A1:A2000,\"<>east\",D1:D2000,2)",
        "COUNTIFS(A1:A2000,\"<>east\",D1:D2000,2)",
        "COUNTIFS(A1:A2000,5,D1:D2000,\">3\")",
        "COUNTIFS(A1:A2000,\"s*\",D1:D2000,2)",
        "COUNTIFS(A2:A2000,\"west\",D1:D1999,4)",
        "COUNTIFS(B:B,\">396\",A:A,\"east\")",
        "SUMIFS(C1:C249,A1:A249,\"south\",D1:D249,5)",
        "SUMIFS(C1:C2000,D1:D2000,5,A1:A2000,\"south\")",
        "SUMIFS(C1:C2000,D1:D2000,6,A1:A2000,\"west\")",
        "SUMIFS(C1:C2000,B1:B2000,\">=20\",B1:B2000,\"<=22\",A1:A2000,\"north\")",
        "AVERAGEIFS(C1:C240,B1:B240,\">390\",D1:D240,\"<3\")",
        "SUMIF(B1:B2000,\"<2\",C1:C2000)",
    };
    // The walk with no index, then with every column indexed, from fresh caches.
    auto evaluate = [&](std::string_view formula, bool indexed) {
        context.column_caches = ColumnCaches{};
        forget_kept_columns();
        if (indexed)
            for (std::uint32_t column = 1; column <= 4; ++column)
                for (int use = 0; use < 2; ++use)
                    (void)column_index_cache(context).column(context, 0, column);
        RuntimeValue value = result(formula);
        return std::pair(value, counters.array_cells);
    };
    const std::pair<std::uint64_t, std::uint64_t> limits[] = {
        {1000000, 1000000}, {2100, 1000000}, {4100, 1000000}, {4400, 1000000}, {1000000, 3000}, {1000000, 11000}};
    for (const auto& [cells, steps] : limits) {
        context.options.limits.max_array_cells = cells;
        context.options.limits.max_function_iterations = steps;
        for (std::string_view formula : formulas)
            EXPECT_EQ(evaluate(formula, true), evaluate(formula, false)) << formula << " " << cells << " " << steps;
    }
    context.options.limits = CalculationLimits{};
    EXPECT_EQ(evaluate("COUNTIFS(B1:B2000,\">=10\",B1:B2000,\"<12\")", true).first,
        evaluate("SUMPRODUCT((B1:B2000>=10)*(B1:B2000<12)*ISNUMBER(B1:B2000))", false).first);
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

// COUNTIF over one row is answered from the row's index from its second use
// on: the count, the cells charged and the limit outcomes are the cell-by-cell
// walk's of its first use, for every kind of cell and criterion, and a fatal
// value in the area or a criterion no index answers keeps the walk.
TEST_F(EvalTest, CountsAlongARowFromItsIndexAgreeWithTheWalk)
{
    for (std::uint32_t column = 1; column <= 60; ++column) {
        const std::uint32_t pick = column % 9;
        const RuntimeValue value = pick < 3 ? n(column % 7)
            : pick < 6                      ? t((column % 2 ? "k" : "K") + std::to_string(column % 4))
            : pick == 6                     ? t(column % 4 == 0 ? "5" : "")
            : pick == 7                     ? b(column % 2 == 0)
                                            : e(FormulaError::NA);
        if (column % 13 != 0) // a few blank cells
            set(0, 1, column, value);
        set(0, 3, column, n(column % 5));
    }
    store(0, 1, 50, workbook::CellValue::error(workbook::ErrorValue::GettingData));
    set(0, 1, 21, t("k3" + std::string(60, 'y'))); // longer than a step limit below
    const char* areas[] = {"1:1", "A1:AW1", "AX1:BH1", "B1:O1", "AA1:AW1", "3:3", "C3:BA3", "BZ1:CA1"};
    const std::string long_text = "\"K3" + std::string(60, 'Y') + "\"";
    const std::string criteria[] = {long_text, "\"k3\"", "\"K1\"", "\"k9\"", "5", "\"5\"", "\"=2\"", "\">3\"", "\"<=2\"",
        "\">=0\"", "\"<5\"", "\"<>k3\"", "\"k*\"", "\"\"", "\"=\"", "TRUE", "\"#N/A\"", "0"};
    struct Limits {
        std::uint64_t cells;
        std::uint64_t steps;
    };
    const Limits limits[] = {{1000000, 1000000}, {30, 1000000}, {49, 1000000}, {16384, 1000000}, {1000000, 10},
        {1000000, 40}};
    for (const Limits& limit : limits) {
        context.options.limits.max_array_cells = limit.cells;
        context.options.limits.max_function_iterations = limit.steps;
        for (const char* area : areas) {
            for (const std::string& criterion : criteria) {
                const std::string formula = std::string("COUNTIF(") + area + "," + criterion + ")";
                context.column_caches = ColumnCaches{};
                const RuntimeValue walked = result(formula, 0, 10, 100);
                const std::uint64_t walked_cells = counters.array_cells;
                // The walk counted a use of the row's index, or stopped before it.
                ColumnIndexCache& cache = column_index_cache(context);
                const std::uint32_t row = area[0] == '3' || area[1] == '3' ? 3 : 1;
                if (cache.row(context, 0, row) == nullptr) {
                    ASSERT_NE(cache.row(context, 0, row), nullptr) << formula;
                }
                EXPECT_EQ(result(formula, 0, 10, 100), walked)
                    << formula << " cells " << limit.cells << " steps " << limit.steps;
                EXPECT_EQ(counters.array_cells, walked_cells)
                    << formula << " cells " << limit.cells << " steps " << limit.steps;
            }
        }
    }
    context.options.limits = CalculationLimits{};
    context.column_caches = ColumnCaches{};
    for (int use = 0; use < 2; ++use) {
        EXPECT_EQ(result("COUNTIF(3:3,\">=3\")", 0, 10, 100), n(24));
        EXPECT_EQ(result("COUNTIF(A1:AW1,\"K1\")", 0, 10, 100), n(3));
    }
}

} // namespace
} // namespace brindlex::calculation::testing
