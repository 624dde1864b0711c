#include "calculation/eval/typed_column_fixture.h"

namespace brindlex::calculation::testing {
namespace {

using RememberedWalkTest = TypedColumnTest;

// A criteria function over typed columns gives, from its remembered walk,
// exactly what its first walk gave: the value, and the cells charged, also
// when the array-cell or the step limit ends the walk partway, and whether the
// criterion is written, worked out or read from a cell.
TEST_F(RememberedWalkTest, RepeatsTheFirstWalk)
{
    for (std::uint32_t row = 1; row <= 40; ++row) {
        set(0, row, 1, n(row * 0.1 - 1.5)); // exact decimals that floats sum inexactly
        if (row % 6 != 0) {
            const RuntimeValue mixed[] = {n(row % 4), t("x"), t("5"), b(true), b(false)};
            set(0, row, 2, row == 29 ? e(FormulaError::NA) : mixed[row % 5]);
        }
        set(0, row, 3, n(row % 9));
        set(0, row, 4, row % 4 == 0 ? t("xy" + std::to_string(row)) : t(std::to_string(row % 7)));
        set(0, row, 5, row == 17 ? e(FormulaError::Div0) : row % 7 == 0 ? t("n") : n(row * 1.25));
    }
    set(0, 1, 7, n(3)); // G1: a criterion read from a cell
    const std::string_view formulas[] = {
        "SUMIF(C:C,3,A:A)", "SUMIF(C:C,1+2,A:A)", "SUMIF(C:C,G1,A:A)", "SUMIF(C1:C40,\">4\",E1:E40)",
        "SUMIF(C:C,8,E:E)", "SUMIF(D:D,\"xy*\",A:A)", "SUMIF(B:B,\"\",A:A)", "SUMIF(B:B,TRUE,A:A)",
        "SUMIF(B:B,#N/A,C:C)", "SUMIFS(A:A,C:C,\">5\",D:D,\"<>x*\")", "SUMIFS(E:E,C:C,2,B:B,\"<3\")",
        "AVERAGEIF(B:B,\"5\",A:A)", "AVERAGEIF(C:C,99,A:A)", "AVERAGEIFS(A:A,B:B,\">0\",C:C,\"<7\")",
        "AVERAGEIFS(E1:E40,D1:D40,\"1\")", "COUNTIF(B:B,TRUE)", "COUNTIF(D:D,\"?\")", "COUNTIF(B:B,\"=\")",
        "COUNTIF(A1:A40,\">0.5\")", "COUNTIFS(D:D,\"5\",C:C,\"<9\")", "COUNTIFS(C:C,G1,B:B,\"x\",E:E,\"n\")",
        "COUNTIFS(B:B,#N/A)",
    };
    struct Case {
        ArithmeticSemantics semantics;
        std::uint64_t max_cells;
        std::uint64_t max_steps;
    };
    const Case cases[] = {{ArithmeticSemantics::ExcelNearZero, 1000000, 1000000},
        {ArithmeticSemantics::Ieee754, 1000000, 1000000}, {ArithmeticSemantics::ExcelNearZero, 40, 1000000},
        {ArithmeticSemantics::ExcelNearZero, 57, 1000000}, {ArithmeticSemantics::ExcelNearZero, 1000000, 30}};
    for (const Case& c : cases) {
        context.options.arithmetic_semantics = c.semantics;
        context.options.limits.max_function_iterations = c.max_steps;
        for (std::string_view formula : formulas) {
            context.column_caches = ColumnCaches{};
            context.options.limits.max_array_cells = c.max_cells;
            const Outcome first = outcome(formula);
            type_columns(7);
            // Remembered without the cell limit, then charged under it.
            context.options.limits.max_array_cells = 1000000;
            (void)outcome(formula);
            context.options.limits.max_array_cells = c.max_cells;
            for (int again = 0; again < 2; ++again) {
                const Outcome remembered = outcome(formula);
                EXPECT_EQ(remembered.result.value, first.result.value) << formula << " limit " << c.max_cells;
                EXPECT_EQ(remembered.result.exact, first.result.exact) << formula;
                EXPECT_EQ(remembered.cells, first.cells) << formula << " limit " << c.max_cells;
                EXPECT_EQ(remembered.iterations, first.iterations) << formula;
            }
        }
    }
    context.options = CalculationOptions{};
    context.column_caches = ColumnCaches{};
    type_columns(7);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(outcome("SUMIF(C:C,3,A:A)").result.value, outcome("SUMIF(C:C,1+2,A:A)").result.value);
        EXPECT_EQ(outcome("SUMIF(C:C,8,E:E)").result.value, e(FormulaError::Div0));
        EXPECT_EQ(outcome("COUNTIFS(D:D,\"5\",C:C,\"<9\")").result.value, n(4));
        EXPECT_EQ(outcome("AVERAGEIF(C:C,99,A:A)").result.value, e(FormulaError::Div0));
    }
}

} // namespace
} // namespace brindlex::calculation::testing
