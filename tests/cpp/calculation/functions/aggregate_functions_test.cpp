#include "calculation/eval/eval_fixture.h"

#include <cmath>

#include "brindlex/calculation/functions/aggregate_functions.h"

namespace brindlex::calculation::testing {
namespace {

using Case = std::pair<std::string_view, RuntimeValue>;


class AggregateTest : public EvalTest {
protected:
    void run(std::span<const Case> cases)
    {
        for (const auto& [formula, expected] : cases)
            EXPECT_EQ(result(formula), expected) << formula;
    }
};

TEST_F(AggregateTest, SumFamilyKernels)
{
    set(0, 1, 1, t("1"));
    set(0, 2, 1, t("x"));
    set(0, 3, 1, b(true));
    set(0, 1, 2, e(FormulaError::NA));
    set(0, 1, 3, n(4));
    set(0, 2, 3, n(-2));
    set(0, 3, 3, n(8));
    set(0, 1, 4, t("a"));
    set(0, 2, 4, e(FormulaError::Div0));
    const Case cases[] = {
        {"SUM(A1:A3)", n(0)},
        {"SUM(\"1\",TRUE)", n(2)},
        {"SUM(\" 1\")", e(FormulaError::Value)}, // direct text is not trimmed here
        {"SUM(\"inf\")", e(FormulaError::Value)}, // the word is a text, as in the application
        {"SUM(B1)", e(FormulaError::NA)},
        {"SUM(C1:C3,10)", n(20)},
        {"SUM(1E308,1E308)", e(FormulaError::Num)},
        {"AVERAGE(C1:C3)", n(10.0 / 3)},
        {"AVERAGE(A1:A3)", e(FormulaError::Div0)},
        {"MIN(A1:A3)", n(0)},
        {"MAX(A1:A3)", n(0)},
        {"MIN(C1:C3)", n(-2)},
        {"MAX(C1:C3,\"9\")", n(9)},
        {"PRODUCT(C1:C3)", n(-64)},
        {"PRODUCT(A1:A3)", n(0)},
        {"COUNT(\"1\",\"a\",TRUE)", n(2)},
        {"COUNT(A1:A3,D1:D2)", n(0)},
        {"COUNT(C1:C3,1/0)", n(3)},
        {"COUNTA(A1:A3,D1:D2)", n(5)},
        {"COUNTA(A1:D3)", n(9)},
        {"SUM(Sheet1:Sheet3!C1)", n(4)},
        {"SUM({1,2;3,4})", n(10)},
        {"SUM(A1:A3*1)", e(FormulaError::Value)},
    };
    run(cases);
    EXPECT_EQ(result("MIN(-0,0)"), n(0));
    EXPECT_TRUE(std::signbit(result("MIN(0,-0)").as_number()));
    EXPECT_FALSE(std::signbit(result("MAX(-0,0)").as_number()));
}

// The numeric folds take their arguments one at a time: the first failing
// value in argument order is the result, yet every argument is still
// collected, so a later argument's collection error (here the array-cell
// limit) wins over an earlier value's error, as when all were collected first.
TEST_F(AggregateTest, FoldsKeepTheOrderOfFailures)
{
    set(0, 1, 1, n(5));
    set(0, 1, 2, e(FormulaError::NA));
    set(0, 2, 2, e(FormulaError::Div0));
    set(0, 1, 3, n(-1));
    set(0, 2, 3, t("9"));
    set(0, 3, 3, n(7));
    const Case cases[] = {
        {"MAX(A1,C1:C3,2)", n(7)},
        {"MIN(A1,C1:C3,2)", n(-1)},
        {"MAX(A1,B1:B2)", e(FormulaError::NA)},
        {"MIN(B2,B1)", e(FormulaError::Div0)},
        {"SUM(\"x\",B1)", e(FormulaError::Value)},
        {"MAX(SQRT(-1),B1)", e(FormulaError::Num)},
        {"AVERAGE(A1,\"2\",TRUE)", n(8.0 / 3)},
        {"PRODUCT(C1:C3,A1)", n(-35)},
        {"MAX(MIN(C1:C3),MAX(A1,8),MIN(MAX(C1,C3),6))", n(8)},
    };
    run(cases);
    const Case limited[] = {
        {"MAX(1/0,C1:C3)", e(FormulaError::Div0)},              // four cells: within the limit
        {"MAX(1/0,C1:C3,1)", resource(LimitKind::ArrayCells)}, // the fifth is past it
        {"MIN(B1,A1:C3)", resource(LimitKind::ArrayCells)},
    };
    context.options.limits.max_array_cells = 4;
    run(limited);
}

TEST_F(AggregateTest, CountBlankAndSubtotal)
{
    set(0, 1, 1, n(1));
    set(0, 2, 1, t(""));
    set(0, 4, 1, n(3));
    const Case cases[] = {
        {"COUNTBLANK(A1:A4)", n(2)},
        {"COUNTBLANK(A:A)", n(1048576 - 2)}, // rows below the used extent count in one step
        {"COUNTBLANK(1)", e(FormulaError::Value)},
        {"SUBTOTAL(109,A1:A4)", n(4)},
        {"SUBTOTAL(9.9,A1:A4)", n(4)},
        {"SUBTOTAL(1,A1:A4)", n(2)},
        {"SUBTOTAL(2,A1:A4)", n(2)},
        {"SUBTOTAL(3,A1:A4)", n(3)},
        {"SUBTOTAL(104,A1:A4)", n(3)},
        {"SUBTOTAL(5,A1:A4)", n(1)},
        {"SUBTOTAL(1009,A1:A4)", n(4)},
        {"SUBTOTAL(6,A1:A4)", n(3)},
        {"SUBTOTAL(12,A1:A4)", e(FormulaError::Unsupported)},
        {"SUBTOTAL(100,A1:A4)", e(FormulaError::Unsupported)},
        {"SUBTOTAL(-9,A1:A4)", e(FormulaError::Unsupported)},
        {"SUBTOTAL(\"x\",A1:A4)", e(FormulaError::Value)},
        {"SUBTOTAL(1E300,A1)", e(FormulaError::Unsupported)},
    };
    run(cases);
    context.options.limits.max_array_cells = 3;
    EXPECT_EQ(result("COUNTBLANK(A1:A4)"), resource(LimitKind::ArrayCells));
}

// B1:B8 = 2, 4, 0.5, 1, 3, "x", 10, 6 with rows 3 and 7 hidden; only row 3
// lies in the sheet's filter A2:C5, yet on a sheet that filters every hidden
// row counts as filtered. Each function number against the named function
// over the cells it keeps: 1 to 11 leave out both rows, as 101 to 111 do.
TEST_F(AggregateTest, SubtotalLeavesOutHiddenRowsByFunctionNumber)
{
    const RuntimeValue column[] = {n(2), n(4), n(0.5), n(1), n(3), t("x"), n(10), n(6)};
    for (std::uint32_t row = 1; row <= 8; ++row)
        set(0, row, 2, column[row - 1]);
    workbook::Sheet& sheet = snapshot.sheets[0];
    sheet.hidden_rows = {{3, 3}, {7, 7}, {20, 30}};
    sheet.filter_range = workbook::CellRange{{2, 1}, {5, 3}};
    const std::string_view functions[] = {"AVERAGE", "COUNT", "COUNTA", "MAX", "MIN", "PRODUCT", "STDEV", "STDEVP",
        "SUM", "VAR", "VARP"};
    for (int number = 1; number <= 11; ++number) {
        const std::string name(functions[number - 1]);
        const std::string filtered = "SUBTOTAL(" + std::to_string(number) + ",B1:B8)";
        const std::string hidden = "SUBTOTAL(" + std::to_string(number + 100) + ",B1:B8)";
        EXPECT_EQ(result(filtered), result(name + "(B1:B2,B4:B6,B8)")) << filtered;
        EXPECT_EQ(result(hidden), result(name + "(B1:B2,B4:B6,B8)")) << hidden;
    }
    const Case cases[] = {
        {"SUBTOTAL(9,B1:B8)", n(16)},
        {"SUBTOTAL(109,B1:B8)", n(16)},
        {"SUBTOTAL(5,B1:B8)", n(1)},
        {"SUBTOTAL(104,B1:B8)", n(6)},
        {"SUBTOTAL(6,B1:B8)", n(144)},
        {"SUBTOTAL(109,B3)", n(0)},                   // a hidden single cell too
        {"SUBTOTAL(109,B:B)", n(16)},
        {"SUBTOTAL(109,B3:B3,B7)", n(0)},
        {"SUBTOTAL(7,B3)", e(FormulaError::Div0)},    // no number left
        {"SUBTOTAL(108,B3,B7)", e(FormulaError::Div0)},
        {"SUBTOTAL(8,B3,B7)", e(FormulaError::Div0)},
        {"SUBTOTAL(9,B6:B8)", n(6)},                  // row 7 lies outside the filter's rows
        {"SUBTOTAL(1009,B1:B8)", n(16)},              // past 100 every hidden row goes
        {"SUBTOTAL(109,{1,2},B1:B2)", n(9)},          // arrays are taken whole
        {"SUM(B1:B8)", n(26.5)},
    };
    run(cases);

    // A table's filter counts as the sheet's does once it has a filter column;
    // on a sheet without one, or under a filter without one, hidden rows stay
    // in for 1 to 11.
    sheet.filter_range.reset();
    EXPECT_EQ(result("SUBTOTAL(9,B1:B8)"), n(26.5));
    workbook::Table table;
    table.range = workbook::CellRange{{1, 2}, {4, 2}};
    table.auto_filter.emplace().range = workbook::CellRange{{1, 2}, {4, 2}};
    sheet.tables.push_back(table);
    EXPECT_EQ(result("SUBTOTAL(9,B1:B8)"), n(26.5));
    sheet.tables.front().auto_filter->filter_columns.emplace_back();
    EXPECT_EQ(result("SUBTOTAL(9,B1:B8)"), n(16));
    EXPECT_EQ(result("SUBTOTAL(9,B6:B8)"), n(6)); // row 7 lies below the table
    sheet.tables.front().auto_filter.reset();
    EXPECT_EQ(result("SUBTOTAL(9,B1:B8)"), n(26.5));
    EXPECT_EQ(result("SUBTOTAL(109,B1:B8)"), n(16));
}

// The sheets of a stored workbook: A1:B4 with row 4 hidden, B14:B16 = 1, 2, 3
// with row 16 hidden, under no filter, filters without a filter column and
// filters with one (the sheet's A1:B4, or a table's). A sheet that filters
// leaves out every hidden row for 1 to 11 but those hidden by hand (with a
// height of their own), as row 23 is beside N21:N23 = 1, 2, 3.
TEST_F(AggregateTest, SubtotalKeepsRowsHiddenByHandOnASheetThatFilters)
{
    workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= 4; ++row)
        set(0, row, 2, n(row * 10));
    for (std::uint32_t row = 14; row <= 16; ++row)
        set(0, row, 2, n(row - 13));
    for (std::uint32_t row = 21; row <= 23; ++row)
        set(0, row, 14, n(row - 20));
    const workbook::CellRange data{{1, 1}, {4, 2}};
    auto filter = [&](bool with_column) {
        workbook::AutoFilter made;
        made.range = data;
        if (with_column)
            made.filter_columns.emplace_back();
        return made;
    };
    struct SheetCase {
        std::string_view label;
        bool sheet_filter = false;       // the sheet's own filter, which filters
        std::optional<bool> table;       // a table's filter, with a column or not
        double kept = 0;                 // SUBTOTAL(9,$B14:$B16)
    };
    const SheetCase sheets[] = {
        {"no filter", false, std::nullopt, 6},
        {"a sheet filter without a column", false, std::nullopt, 6},
        {"a table without a filter column", false, false, 6},
        {"a sheet filter with a column", true, std::nullopt, 3},
        {"a table whose filter has a column", false, true, 3},
        {"both", true, true, 3},
    };
    for (const SheetCase& config : sheets) {
        SCOPED_TRACE(config.label);
        sheet.hidden_rows = {{4, 4}, {16, 16}};
        sheet.rows_hidden_by_hand.clear();
        sheet.filter_range.reset();
        sheet.tables.clear();
        if (config.sheet_filter)
            sheet.filter_range = data;
        if (config.table) {
            workbook::Table table;
            table.range = data;
            table.auto_filter = filter(*config.table);
            sheet.tables.push_back(table);
        }
        EXPECT_EQ(result("SUBTOTAL(9,$B14:$B16)"), n(config.kept));
        EXPECT_EQ(result("SUBTOTAL(109,$B14:$B16)"), n(3));
    }
    // The seventh sheet filters and hides row 23 by hand, outside the filter's rows.
    sheet.hidden_rows = {{4, 4}, {16, 16}, {23, 23}};
    sheet.rows_hidden_by_hand = {{23, 23}};
    const Case filtering[] = {
        {"SUBTOTAL(9,$B14:$B16)", n(3)},
        {"SUBTOTAL(9,N21:N23)", n(6)},
        {"SUBTOTAL(109,N21:N23)", n(3)},
        {"SUBTOTAL(9,N23)", n(3)},
        {"SUBTOTAL(9,B1:B16)", n(63)},
    };
    run(filtering);
    sheet.rows_hidden_by_hand = {{4, 4}, {16, 16}, {23, 23}};
    EXPECT_EQ(result("SUBTOTAL(9,B1:B16)"), n(106));
}

// A column long enough for the literal-block shortcuts still loses its hidden rows.
TEST_F(AggregateTest, SubtotalOfALiteralColumnLeavesOutHiddenRows)
{
    for (std::uint32_t row = 1; row <= 40; ++row) {
        set(2, row, 1, n(row));
        set(2, row, 2, n(1));
    }
    snapshot.sheets[2].hidden_rows = {{5, 6}};
    for (int pass = 0; pass < 3; ++pass) { // the blocks are typed once the reads reach the sheet's cells
        EXPECT_EQ(result("SUM(Sheet3!A1:A40)"), n(820));
        EXPECT_EQ(result("SUBTOTAL(109,Sheet3!A1:A40)"), n(809)) << pass;
        EXPECT_EQ(result("SUBTOTAL(9,Sheet3!A1:A40)"), n(820)) << pass;
        EXPECT_EQ(result("SUM(Sheet3!A1:B40)"), n(860));
        EXPECT_EQ(result("SUBTOTAL(109,Sheet3!A1:B40)"), n(847)) << pass;
        EXPECT_EQ(result("SUBTOTAL(102,Sheet3!A:A)"), n(38)) << pass;
    }
}

TEST_F(AggregateTest, ConditionalSums)
{
    for (std::uint32_t row = 1; row <= 3; ++row) {
        set(0, row, 1, n(row));
        set(0, row, 2, n(row * 10.0));
    }
    set(0, 1, 3, t("x"));
    set(0, 2, 3, t("y"));
    set(0, 3, 3, t("x"));
    set(0, 1, 4, t("5"));
    set(0, 3, 4, e(FormulaError::NA));
    const Case cases[] = {
        {"SUMIF(A1:A3,\">1\",B1:B3)", n(50)},
        {"SUMIF(A1:A3,\">1\",B1)", n(50)}, // the sum range takes the criteria range's shape
        {"SUMIF(A1:A3,\">1\")", n(5)},
        {"SUMIF(A:A,\">0\",B:B)", n(60)},
        {"SUMIF(A1:A3,\">5\")", n(0)},
        {"AVERAGEIF(A1:A3,\">5\")", e(FormulaError::Div0)},
        {"AVERAGEIF(C1:C3,\"X\",B1:B3)", n(20)},
        {"SUMIFS(B1:B3,A1:A3,\">1\",C1:C3,\"x\")", n(30)},
        {"SUMIFS(B1:B3,A1:A3,\">1\",C1:C2,\"x\")", e(FormulaError::Value)},
        {"SUMIFS(B1:B3,A1:A3)", e(FormulaError::Value)},
        {"AVERAGEIFS(B1:B3,C1:C3,\"x\")", n(20)},
        {"SUMIF(C1:C3,\"y\",D1:D3)", n(0)},        // no number at the matching position
        {"SUMIF(C1:C3,\"x\",D1:D3)", e(FormulaError::NA)},
        {"SUMIF(C1:C2,\"x\",D1:D2)", n(0)},         // the text 5 is not summed
        {"SUMIF(C1:C3,#N/A,B1:B3)", n(0)},          // an error criterion is a criterion
        {"SUMIF(A1:A3,1/0)", n(0)},
        {"SUMIF(A1:A3,\">1\",B1048576)", e(FormulaError::Ref)},
        {"SUMIF(1,1)", e(FormulaError::Value)},
        {"SUMIF(A1:A3,LOG(-1)*0+NOSUCH())", n(0)},  // #NUM! is a criterion too
        {"SUMIF(A1:A3,RAND())", e(FormulaError::Unsupported)},
    };
    run(cases);
    context.options.limits.max_array_cells = 10;
    EXPECT_EQ(result("SUMIFS(B1:B4,A1:A4,\">0\",C1:C4,\"x\")"), resource(LimitKind::ArrayCells));
    EXPECT_EQ(counters.array_cells, 0u);
    EXPECT_EQ(result("SUMIFS(B1:B3,A1:A3,\">0\",C1:C3,\"x\")"), n(40)); // 3 x 1 x 3 = 9
}

TEST_F(AggregateTest, SumsAreExactNearZero)
{
    set(0, 1, 1, n(0.1));
    set(0, 2, 1, n(0.2));
    set(0, 3, 1, n(-0.3));
    set(0, 1, 2, n(1));
    set(0, 2, 2, n(1));
    set(0, 3, 2, n(1));
    const double residue = 5.551115123125783e-17;
    const std::string_view formulas[] = {"SUM(A1:A3)", "SUMIF(B1:B3,1,A1:A3)", "SUBTOTAL(9,A1:A3)",
        "SUM(0.1,0.2,-0.3)", "SUMIFS(A1:A3,B1:B3,1)"};
    for (std::string_view formula : formulas) {
        context.options.arithmetic_semantics = ArithmeticSemantics::ExcelNearZero;
        EXPECT_EQ(result(formula), n(0)) << formula;
        context.options.arithmetic_semantics = ArithmeticSemantics::Ieee754;
        EXPECT_EQ(result(formula), n(residue)) << formula;
    }
    context.options.arithmetic_semantics = ArithmeticSemantics::ExcelNearZero;
    EXPECT_EQ(result("AVERAGE(A1:A3)"), n(0));
}

TEST_F(AggregateTest, BuiltinCallablesAggregate)
{
    set(0, 1, 1, n(2));
    set(0, 2, 1, n(5));
    EvaluationFrame frame = frame_at(0, 1, 1);
    const EvaluatedValue values[] = {
        EvaluatedValue::reference(RuntimeReference{std::vector<ReferenceArea>{ReferenceArea::single_sheet(0, 1, 1, 2, 1)}}),
        EvaluatedValue::scalar_value(t("3")), EvaluatedValue::scalar_value(e(FormulaError::NA))};
    EXPECT_EQ(apply_builtin_aggregate(context, frame, 0, std::span(values, 2)), n(10));
    EXPECT_EQ(apply_builtin_aggregate(context, frame, 0, values), e(FormulaError::NA));
    EXPECT_EQ(apply_builtin_aggregate(context, frame, 4, values), n(3));
    EXPECT_EQ(apply_builtin_aggregate(context, frame, 5, values), n(4));
    EXPECT_EQ(apply_builtin_aggregate(context, frame, 3, std::span(values, 2)), n(5));
    EXPECT_EQ(apply_builtin_aggregate(context, frame, 7, std::span(values, 2)), n(30));
    EXPECT_EQ(apply_builtin_aggregate(context, frame, 0, {}), e(FormulaError::Value));
    const EvaluatedValue fatal[] = {EvaluatedValue::scalar_value(e(FormulaError::Unsupported))};
    EXPECT_EQ(apply_builtin_aggregate(context, frame, 5, fatal), e(FormulaError::Unsupported));
    EXPECT_EQ(result("LET(f,_xleta.SUM,f(A1:A2,1))"), n(8));
}

} // namespace
} // namespace brindlex::calculation::testing
