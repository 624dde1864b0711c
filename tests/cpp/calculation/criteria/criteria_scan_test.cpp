#include "calculation/eval/eval_fixture.h"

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
        context.criteria_columns.reset();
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

} // namespace
} // namespace brindlex::calculation::testing
