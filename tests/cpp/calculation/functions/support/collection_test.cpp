#include "calculation/eval/eval_fixture.h"

#include <cmath>

#include "brindlex/calculation/functions/support/collection.h"

namespace brindlex::calculation::testing {
namespace {

class CollectionTest : public EvalTest {
protected:
    std::expected<CollectedValues, FormulaError> collect(std::string_view call, SheetSpanPolicy policy)
    {
        m_root = parse(call);
        frame = frame_at(0, 1, 10);
        total = 0;
        return collect_argument_values(context, frame, arguments_of(*m_root), total, policy);
    }
    std::expected<std::vector<double>, FormulaError> numbers(std::string_view call)
    {
        m_root = parse(call);
        frame = frame_at(0, 1, 10);
        return collect_numeric_arguments(context, frame, arguments_of(*m_root), SheetSpanPolicy::ReadEverySheet);
    }

    EvaluationFrame frame;
    std::uint64_t total = 0;

private:
    std::shared_ptr<const Expression> m_root;
};

TEST_F(CollectionTest, DirectAndIndirectValues)
{
    set(0, 1, 1, t("2"));
    set(0, 2, 1, b(true));
    set(0, 3, 1, e(FormulaError::NA));
    define("two", 0, "A1");
    using Numbers = std::vector<double>;
    const std::pair<std::string_view, std::expected<Numbers, FormulaError>> cases[] = {
        {"F(1,\"2\",TRUE)", Numbers{1, 2, 1}},
        {"F(A1:A2,1)", Numbers{1}},
        {"F(\"abc\")", std::unexpected(FormulaError::Value)},
        {"F(A1:A3)", std::unexpected(FormulaError::NA)},
        {"F((\"3\"))", Numbers{3}},        // a 1 x 1 result is direct
        {"F({\"3\"})", Numbers{}},         // a one-element array constant is not
        {"F({1,\"2\";TRUE,4})", Numbers{1, 4}},
        {"F(\" 4 \")", Numbers{4}},        // direct text is read as value_to_number reads it
        {"F(two,5)", Numbers{5}},          // a name denoting a cell is a reference
        {"F(LET(x,A1:A2,x),6)", Numbers{6}},
        {"F(1/0)", std::unexpected(FormulaError::Div0)},
        {"F(Sheet9!A1)", std::unexpected(FormulaError::Ref)},
        {"F((A1,A2),7)", Numbers{7}},
    };
    for (const auto& [call, expected] : cases)
        EXPECT_EQ(numbers(call), expected) << call;
}

TEST_F(CollectionTest, OriginFlagsAndOmitted)
{
    set(0, 1, 1, n(1));
    set(0, 2, 1, n(2));
    auto values = collect("F(A1,A1:A2,3,{4})", SheetSpanPolicy::ReadEverySheet);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 5u);
    const std::pair<bool, bool> flags[] = {{true, true}, {true, false}, {true, false}, {false, false}, {true, false}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ((*values)[i].indirect, flags[i].first) << i;
        EXPECT_EQ((*values)[i].single_cell, flags[i].second) << i;
    }
    EXPECT_EQ(total, 5u);
    // Evaluated values: an omitted one is one direct blank, a callable #VALUE!.
    EvaluationFrame frame = frame_at(0, 1, 1);
    const EvaluatedValue omitted[] = {EvaluatedValue::omitted(), EvaluatedValue::scalar_value(n(2))};
    auto collected = collect_numeric_values(context, frame, omitted);
    ASSERT_TRUE(collected);
    EXPECT_TRUE((*collected)[0].value.is_blank());
    EXPECT_FALSE((*collected)[0].indirect);
    const EvaluatedValue callable[] = {EvaluatedValue::callable(CallableValue{BuiltinCallable{FunctionId{"SUM"}}})};
    EXPECT_EQ(collect_numeric_values(context, frame, callable).error(), FormulaError::Value);
}

TEST_F(CollectionTest, SheetSpansFollowThePolicy)
{
    set(0, 1, 1, n(1));
    set(1, 1, 1, n(10));
    set(2, 1, 1, n(100));
    auto every = collect("F(Sheet1:Sheet2!A1)", SheetSpanPolicy::ReadEverySheet);
    ASSERT_TRUE(every);
    ASSERT_EQ(every->size(), 2u);
    EXPECT_EQ((*every)[0].value, n(1)); // first sheet first
    EXPECT_EQ((*every)[1].value, n(10));
    EXPECT_EQ(collect("F(Sheet1:Sheet2!A1)", SheetSpanPolicy::RejectSpans).error(), FormulaError::Unsupported);
    EXPECT_EQ(collect("F(Sheet1:Sheet2!A1)", SheetSpanPolicy::ValueError).error(), FormulaError::Value);
    EXPECT_EQ(collect("F(Sheet1:Sheet2!A1)", SheetSpanPolicy::RefError).error(), FormulaError::Ref);
}

TEST_F(CollectionTest, CellLimits)
{
    set(0, 3, 1, n(1));
    // A whole column stops at the sheet's last used row.
    ASSERT_TRUE(collect("F(A:A)", SheetSpanPolicy::ReadEverySheet));
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(counters.array_cells, 3u);
    // Areas are charged whole before their first cell is read.
    context.options.limits.max_array_cells = 10;
    EXPECT_EQ(collect("F(A1:A6,B1:B5)", SheetSpanPolicy::ReadEverySheet).error(),
        resource_limit_error(LimitKind::ArrayCells));
    EXPECT_EQ(counters.array_cells, 6u);
    EXPECT_TRUE(collect("F(A1:A5,B1:B5)", SheetSpanPolicy::ReadEverySheet));
    EXPECT_EQ(collect("F(A1:A5,B1:B5,1)", SheetSpanPolicy::ReadEverySheet).error(),
        resource_limit_error(LimitKind::ArrayCells));
    cancel = true;
    EXPECT_EQ(collect("F(A1)", SheetSpanPolicy::ReadEverySheet).error(), resource_limit_error(LimitKind::FunctionIterations));
}

// A whole row reads only as far as something is used (the stored cells, a
// spill region, a spill the pass placed); past that each cell is blank, and
// is charged, and collected unless the caller skips blanks: the results, the
// cells charged and the limit outcomes are those of reading every cell.
TEST_F(CollectionTest, WholeRowsCostTheirUsedColumns)
{
    for (std::uint32_t column = 1; column <= 5; ++column) {
        set(0, 1, column, column == 4 ? n(4) : t(column == 2 ? "y" : "x"));
        set(0, 2, column, n(column));
    }
    // A spill region's member in row 1, and a cell a placed spill wrote in row 2.
    context.spill_regions.push_back(SpillRegion{CellKey{0, 1, 20}, 0, 1, 20, 1, 20, false, true});
    context.calculated_values[CellKey{0, 1, 20}] = n(10);
    context.column_extents[0][30] = 2;
    context.calculated_values[CellKey{0, 2, 30}] = n(7);
    constexpr std::uint64_t row_cells = max_sheet_columns;
    struct Case {
        std::string_view formula;
        RuntimeValue expected;
        std::uint64_t cells;
    };
    const Case cases[] = {
        {"SUM(2:2)", n(1 + 2 + 3 + 4 + 5 + 7), row_cells},
        {"SUM(1:1)", n(4 + 10), row_cells},
        {"COUNT(1:2)", n(8), 2 * row_cells},
        {"COUNTA(1:1)", n(6), row_cells},
        {"MAX(1:2)", n(10), 2 * row_cells},
        {"MIN(2:2)", n(1), row_cells},
        {"AVERAGE(2:2)", n(22.0 / 6), row_cells},
        {"PRODUCT(2:2)", n(120 * 7), row_cells},
        {"SUM(Z1:XFD2)", n(7), 2 * (row_cells - 25)},
        {"SUM(AE1:XFD2)", n(0), 2 * (row_cells - 30)},
        {"STDEV.P(Z2:XFD2,AD2)", n(0), row_cells - 25 + 1},
        // A caller that reads blanks gets every one of them.
        {"LEN(TEXTJOIN(\",\",FALSE,1:1))", n(5 + 2 + (row_cells - 1)), row_cells},
        {"SUM(1:1)+SUM(1:1)", n(28), 2 * row_cells},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(result(item.formula, 0, 10, 10), item.expected) << item.formula;
        EXPECT_EQ(counters.array_cells, item.cells) << item.formula;
    }
    // A limit reached in the blank part ends the collection as a read there does.
    context.options.limits.max_array_cells = row_cells + 100;
    EXPECT_EQ(result("SUM(1:1)+SUM(1:1)", 0, 10, 10), resource(LimitKind::ArrayCells));
    EXPECT_EQ(counters.array_cells, row_cells + 100);
    context.options.limits = CalculationLimits{};
    // Behind an incomplete dependency map every cell is unreadable, blank or not.
    context.dependency_edges_exceeded = true;
    EXPECT_EQ(result("SUM(Z5:XFD5)", 0, 10, 10), resource(LimitKind::DependencyEdges));
}

TEST(RunningSum, NearZeroUnderBothSemantics)
{
    auto add_all = [](ArithmeticSemantics semantics, bool exact_last) {
        RunningSum sum = RunningSum::for_semantics(semantics);
        running_sum_add(sum, 0.1, exact_decimal_of_float(0.1));
        running_sum_add(sum, 0.2, exact_decimal_of_float(0.2));
        running_sum_add(sum, -0.3, exact_last ? exact_decimal_of_float(-0.3) : std::nullopt);
        return sum.value;
    };
    EXPECT_EQ(add_all(ArithmeticSemantics::ExcelNearZero, true), 0.0);
    EXPECT_FALSE(std::signbit(add_all(ArithmeticSemantics::ExcelNearZero, true)));
    EXPECT_EQ(add_all(ArithmeticSemantics::Ieee754, true), 5.551115123125783e-17);
    EXPECT_EQ(add_all(ArithmeticSemantics::ExcelNearZero, false), 5.551115123125783e-17);
}

} // namespace
} // namespace brindlex::calculation::testing
