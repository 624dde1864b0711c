// GROUPBY, PIVOTBY and PERCENTOF where a case file cannot reach: the scalar
// path, the calculation limits, fatal errors, cancellation and key identity.
#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/functions/support/grouping_kernel.h"

#include <cmath>

namespace brindlex::calculation::testing {
namespace {

class GroupingTest : public EvalTest {
protected:
    std::expected<RuntimeArray, FormulaError> grouped(std::string_view formula)
    {
        ArrayResult result = array(formula);
        if (!result)
            return std::unexpected(result.error());
        return result->array;
    }
    std::expected<RuntimeArray, FormulaError> grouped(const Expression& root)
    {
        ArrayResult result = array(root);
        if (!result)
            return std::unexpected(result.error());
        return result->array;
    }
};

// The error of a result, NoError for an array.
FormulaError failure_of(const std::expected<RuntimeArray, FormulaError>& result)
{
    return result ? FormulaError::NoError : result.error();
}

TEST_F(GroupingTest, ScalarPathGivesTopLeftCell)
{
    struct Case {
        std::string_view formula;
        RuntimeValue expected;
    };
    const Case cases[] = {
        {"GROUPBY({\"b\";\"a\"},{1;2},SUM)", t("a")},
        {"GROUPBY({\"a\";\"b\"},{1;2},SUM,,,,{FALSE;FALSE})", e(FormulaError::Calc)},
        {"GROUPBY({\"a\";\"b\"},{1;2},SUM,2)", t("Row Field 1")},
        {"PIVOTBY({\"a\"},{\"x\"},{1},SUM)", t("")},
        {"PIVOTBY({\"a\"},{\"x\"},{1},SUM,,,,,,,9)", e(FormulaError::Value)},
        {"PERCENTOF({1;3},4)", n(1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(result(c.formula), c.expected) << c.formula;
}

// Ratio basis 3: a two-argument function receives the rows of the column
// group's parent block, which one column key makes every data row.
TEST_F(GroupingTest, ParentColumnBlockIsTheRatioTotal)
{
    const auto parent = grouped(
        "PIVOTBY({\"a\";\"a\";\"b\"},{\"g\",\"x\";\"g\",\"y\";\"h\",\"x\"},{1;3;4},PERCENTOF,,0,,0,,,3)");
    ASSERT_TRUE(parent.has_value());
    ASSERT_EQ(parent->rows, 4u);
    ASSERT_EQ(parent->columns, 4u);
    EXPECT_EQ(parent->at(2, 1), n(0.25));
    EXPECT_EQ(parent->at(2, 2), n(0.75));
    EXPECT_EQ(parent->at(2, 3), t(""));
    EXPECT_EQ(parent->at(3, 3), n(1));
    const auto one_key = grouped("PIVOTBY({\"a\";\"a\";\"b\"},{\"x\";\"y\";\"x\"},{1;3;4},PERCENTOF,,0,,0,,,3)");
    const auto grand_total = grouped("PIVOTBY({\"a\";\"a\";\"b\"},{\"x\";\"y\";\"x\"},{1;3;4},PERCENTOF,,0,,0,,,2)");
    ASSERT_TRUE(one_key.has_value() && grand_total.has_value());
    EXPECT_EQ(one_key->values, grand_total->values);
}

TEST_F(GroupingTest, OutputSizeIsCheckedBeforeItIsBuilt)
{
    // Three rows (two groups and the total) of two columns.
    const std::string_view groupby = "GROUPBY({\"a\";\"b\"},{1;2},SUM)";
    // A one-row header, two groups and the total, by one label and three result columns.
    const std::string_view pivotby = "PIVOTBY({\"a\";\"b\"},{\"x\";\"y\"},{1;2},SUM)";
    context.options.limits.max_array_cells = 6;
    EXPECT_TRUE(grouped(groupby).has_value());
    context.options.limits.max_array_cells = 5;
    EXPECT_EQ(failure_of(grouped(groupby)), resource_limit_error(LimitKind::ArrayCells));
    context.options.limits.max_array_cells = 16;
    EXPECT_TRUE(grouped(pivotby).has_value());
    context.options.limits.max_array_cells = 15;
    EXPECT_EQ(failure_of(grouped(pivotby)), resource_limit_error(LimitKind::ArrayCells));
}

TEST_F(GroupingTest, LimitsAndCancellationStopTheWholeCall)
{
    const std::string_view two_keys = "GROUPBY({\"East\",\"a\";\"West\",\"b\"},{1;2},SUM,0,2)";
    context.options.limits.max_text_bytes = 10; // "Grand Total" needs 11
    EXPECT_EQ(failure_of(grouped(two_keys)), resource_limit_error(LimitKind::TextBytes));
    EXPECT_TRUE(grouped("GROUPBY({\"East\",\"a\";\"West\",\"b\"},{1;2},SUM,0,1)").has_value());
    context.options.limits = CalculationLimits{};

    context.options.limits.max_lambda_invocations = 3; // three groups and the total call it four times
    EXPECT_EQ(failure_of(grouped("GROUPBY({\"a\";\"b\";\"c\"},{1;2;3},LAMBDA(x,SUM(x)))")),
              resource_limit_error(LimitKind::LambdaInvocations));
    context.options.limits = CalculationLimits{};

    context.options.limits.max_function_iterations = 20;
    EXPECT_EQ(failure_of(grouped("GROUPBY({\"a\";\"b\";\"c\";\"d\"},{1;2;3;4},SUM)")),
              resource_limit_error(LimitKind::FunctionIterations));
    context.options.limits = CalculationLimits{};

    cancel = true;
    EXPECT_EQ(failure_of(grouped("GROUPBY({\"a\";\"b\"},{1;2},SUM)")), resource_limit_error(LimitKind::FunctionIterations));
    EXPECT_EQ(failure_of(grouped("PIVOTBY({\"a\";\"b\"},{\"x\";\"y\"},{1;2},SUM)")),
              resource_limit_error(LimitKind::FunctionIterations));
    cancel = false;
}

TEST_F(GroupingTest, FatalErrorsOfTheInputsWinInArgumentOrder)
{
    const Expression bad_function = *parse("LAMBDA(x,y,z,1)");
    const Expression fatal_keys = array_constant({{err(resource_limit_error(LimitKind::TextBytes))}});
    // Keys are checked before the function argument is looked at.
    EXPECT_EQ(failure_of(grouped(call("GROUPBY", {fatal_keys, num(1), bad_function}))),
              resource_limit_error(LimitKind::TextBytes));
    // A fatal error in the values, or in PIVOTBY's column keys, stops the call too.
    EXPECT_EQ(failure_of(grouped(call("GROUPBY", {num(1), fatal_keys, *parse("LAMBDA(x,1)")}))),
              resource_limit_error(LimitKind::TextBytes));
    EXPECT_EQ(failure_of(grouped(call("PIVOTBY", {num(1), fatal_keys, num(1), *parse("LAMBDA(x,1)")}))),
              resource_limit_error(LimitKind::TextBytes));
    // A LAMBDA that produces a fatal error ends the call with it.
    EXPECT_EQ(failure_of(grouped(call("GROUPBY", {num(1), num(1),
                                       call("LAMBDA", {name("x"), err(resource_limit_error(LimitKind::ArrayCells))})}))),
              resource_limit_error(LimitKind::ArrayCells));
}

TEST_F(GroupingTest, KeysAreComparedByTheirNormalisedForms)
{
    // Negative zero joins zero; the group shows its first row's value.
    auto zeros = grouped(call("GROUPBY", {array_constant({{num(-0.0)}, {num(0.0)}}), array_constant({{num(1)}, {num(2)}}),
                                          *parse("LAMBDA(x,SUM(x))"), num(0), num(0)}));
    ASSERT_TRUE(zeros.has_value());
    ASSERT_EQ(zeros->rows, 1u);
    EXPECT_TRUE(std::signbit(zeros->at(0, 0).as_number()));
    EXPECT_EQ(zeros->at(0, 1), n(3));

    // Equal keys hash alike: non-ASCII case pairs, expanding lower-case maps.
    const KeyRowEqual equal;
    const KeyRowHash hash;
    const std::pair<RuntimeValue, RuntimeValue> same[] = {
        {t("ÄPFEL"), t("äpfel")}, {t("İx"), t("i\xcc\x87X")}, {n(-0.0), n(0.0)}, {e(FormulaError::NA), e(FormulaError::NA)},
    };
    for (const auto& [left, right] : same) {
        const KeyRowView a{&left, 1};
        const KeyRowView b{&right, 1};
        EXPECT_TRUE(equal(a, b));
        EXPECT_EQ(hash(a), hash(b));
    }
    const std::pair<RuntimeValue, RuntimeValue> different[] = {
        {t("straße"), t("strasse")}, {n(1), t("1")}, {b(true), n(1)},
        {resource(LimitKind::TextBytes), resource(LimitKind::ArrayCells)}, {t("ab"), t("a")},
    };
    for (const auto& [left, right] : different)
        EXPECT_FALSE(equal(KeyRowView{&left, 1}, KeyRowView{&right, 1}));
}

} // namespace
} // namespace brindlex::calculation::testing
