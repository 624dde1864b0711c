// Dynamic-array bodies over sheet ranges, where blanks can be written.
#include "calculation/eval/eval_fixture.h"

namespace brindlex::calculation::testing {
namespace {

// Takes `values` row by row, so a 3 by 2 result lists six of them, blanks included.
RuntimeArray make(std::uint32_t rows, std::uint32_t columns, std::vector<RuntimeValue> values)
{
    RuntimeArray array;
    array.rows = rows;
    array.columns = columns;
    array.values = std::move(values);
    return array;
}

TEST_F(EvalTest, TrimRangeDropsBlankEdges)
{
    // B2:E6 holds values only in C3 and D5.
    set(0, 3, 3, n(1));
    set(0, 5, 4, t("x"));
    const RuntimeValue blank;
    // The optional arguments pick the blank edges to drop, rows first, then columns: 0 none, 1
    // leading, 2 trailing, both when left out. With 1,0 the 5 by 4 range loses row 2 and keeps its
    // columns, giving 4 by 4. Blanks between the two values stay.
    const std::pair<std::string_view, RuntimeArray> cases[] = {
        {"TRIMRANGE(B2:E6)", make(3, 2, {n(1), blank, blank, blank, blank, t("x")})},
        {"TRIMRANGE(B2:E6,1,0)", make(4, 4, {blank, n(1), blank, blank, blank, blank, blank, blank, blank, blank,
                                             t("x"), blank, blank, blank, blank, blank})},
        {"TRIMRANGE(B2:E6,2,2)", make(4, 3, {blank, blank, blank, blank, n(1), blank, blank, blank, blank, blank,
                                             blank, t("x")})},
        {"TRIMRANGE(D5:E6)", make(1, 1, {t("x")})},
    };
    for (const auto& [formula, expected] : cases) {
        auto evaluated = array(formula, 0, 1, 20);
        ASSERT_TRUE(evaluated) << formula;
        EXPECT_EQ(evaluated->array.rows, expected.rows) << formula;
        EXPECT_EQ(evaluated->array.columns, expected.columns) << formula;
        EXPECT_EQ(evaluated->array.values, expected.values) << formula;
    }
    // A range without a value has nothing to keep and gives #REF!, even when its columns are not
    // to be trimmed.
    EXPECT_EQ(result("TRIMRANGE(F1:G9)", 0, 1, 20), e(FormulaError::Ref));
    EXPECT_EQ(result("TRIMRANGE(F1:G9,2,0)", 0, 1, 20), e(FormulaError::Ref));
    // Cancellation is reported as the iteration limit; the flag stays set, so this check comes
    // last.
    cancel = true;
    EXPECT_EQ(result("TRIMRANGE(B2:E6)", 0, 1, 20), resource(LimitKind::FunctionIterations));
}

TEST_F(EvalTest, UniqueKeepsBlankApartFromZeroAndEmptyText)
{
    set(0, 2, 1, n(0));
    set(0, 3, 1, t(""));
    // A1 and A4 are both blank and count as one value, so four cells give three, in order of first
    // appearance.
    auto evaluated = array("UNIQUE(A1:A4)", 0, 1, 20);
    ASSERT_TRUE(evaluated);
    EXPECT_EQ(evaluated->array.values, (std::vector<RuntimeValue>{RuntimeValue(), n(0), t("")}));
}

} // namespace
} // namespace brindlex::calculation::testing
