// MAP, BYROW, BYCOL, MAKEARRAY, REDUCE and SCAN on hand-built trees.
#include "brindlex/calculation/functions/lambda_functions.h"

#include "calculation/eval/eval_fixture.h"

#include <vector>

namespace brindlex::calculation::testing {
namespace {

// The last argument is the body; those before it are the parameter names.
Expression lambda(std::vector<Expression> arguments) { return call("LAMBDA", std::move(arguments)); }

// The outer list holds rows: {{1, 2}} is one row of two cells, {{1}, {2}} two rows of one.
Expression numbers(std::vector<std::vector<double>> rows)
{
    std::vector<std::vector<Expression>> nodes;
    for (const auto& row : rows) {
        nodes.emplace_back();
        for (double value : row)
            nodes.back().push_back(num(value));
    }
    return array_constant(std::move(nodes));
}

// The shape and row-major values of a result.
struct Shaped {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::vector<RuntimeValue> values;

    friend bool operator==(const Shaped&, const Shaped&) = default;
};

// Brings a result into a form that one EXPECT_EQ can compare, whether it holds an array or an
// error. grid() and failure() build the expected side in the same type.
std::expected<Shaped, FormulaError> shaped(const ArrayResult& result)
{
    if (!result)
        return std::unexpected(result.error());
    return Shaped{result->array.rows, result->array.columns, result->array.values};
}

std::expected<Shaped, FormulaError> grid(std::uint32_t rows, std::uint32_t columns, std::vector<RuntimeValue> values)
{
    return Shaped{rows, columns, std::move(values)};
}

// Stands for a call that fails as a whole. An error that merely sits in a cell of a successful
// result is written with e(...) inside grid() instead.
std::expected<Shaped, FormulaError> failure(FormulaError error) { return std::unexpected(error); }

// Runs the helpers from J1 of the first sheet, clear of the cells in column A that the tests refer
// to. Both methods build a new frame for every call.
class LambdaHelpersTest : public EvalTest {
protected:
    std::expected<Shaped, FormulaError> map(std::vector<Expression> arguments)
    {
        return shaped(evaluate_map_call(context, frame_at(0, 1, 10), arguments));
    }
    std::expected<Shaped, FormulaError> helper(LambdaHelper which, std::vector<Expression> arguments)
    {
        return shaped(evaluate_lambda_family_call(context, frame_at(0, 1, 10), which, arguments));
    }
};

TEST_F(LambdaHelpersTest, Map)
{
    // MAP needs as many parameters as it is given arrays, so the first lambda fits one array and
    // the second fits two.
    const Expression times_ten = lambda({name("x"), mul(name("x"), num(10))});
    const Expression add_ab = lambda({name("a"), name("b"), add(name("a"), name("b"))});
    set(0, 1, 1, n(1));
    set(0, 2, 1, n(2));
    EXPECT_EQ(map({numbers({{1, 2}, {3, 4}}), times_ten}), grid(2, 2, {n(10), n(20), n(30), n(40)}));
    // A one-cell array is stretched to the other's shape: 10 is paired with 1 and then 2, giving
    // 11 and 12. Widths of 2 and 3 cannot be matched and fail.
    EXPECT_EQ(map({numbers({{1, 2}}), numbers({{10}}), add_ab}), grid(1, 2, {n(11), n(12)}));
    EXPECT_EQ(map({numbers({{10}}), numbers({{1}, {2}}), add_ab}), grid(2, 1, {n(11), n(12)}));
    EXPECT_EQ(map({numbers({{1, 2}}), numbers({{1, 2, 3}}), add_ab}), failure(FormulaError::Value));
    EXPECT_EQ(map({ref("A1:A2"), add_ab}), failure(FormulaError::Value));
    // A body must yield something that fits one cell; an array of two or another lambda fails the
    // whole call with Calc.
    EXPECT_EQ(map({ref("A1:A2"), lambda({name("x"), numbers({{1, 2}})})}), failure(FormulaError::Calc));
    EXPECT_EQ(map({ref("A1:A2"), lambda({name("x"), lambda({name("y"), name("y")})})}), failure(FormulaError::Calc));
    // An ordinary error from the body stays in its cell, so the call itself succeeds.
    EXPECT_EQ(map({ref("A1:A2"), lambda({name("x"), binary(BinaryOperator::Divide, name("x"), num(0))})}),
              grid(2, 1, {e(FormulaError::Div0), e(FormulaError::Div0)}));
    // A one-cell reference result is read as that cell.
    EXPECT_EQ(map({numbers({{7}}), lambda({name("x"), ref("A2")})}), grid(1, 1, {n(2)}));
    EXPECT_EQ(map({numbers({{7}}), lambda({name("x"), ref("A1:A2")})}), failure(FormulaError::Calc));
    EXPECT_EQ(map({numbers({{1}})}), failure(FormulaError::Value));
    EXPECT_EQ(map({numbers({{1}}), num(3)}), failure(FormulaError::Value));
    EXPECT_EQ(map({numbers({{1}}), empty()}), failure(FormulaError::Value));
    // A resource limit error among the inputs ends the call and is not handed to the lambda as a
    // value.
    EXPECT_EQ(map({array_constant({{num(1), err(resource_limit_error(LimitKind::TextBytes))}}), times_ten}),
              failure(resource_limit_error(LimitKind::TextBytes)));

    // The scalar form gives the first cell of the mapped array, here 10 out of {10, 20}.
    const EvaluatedValue scalar = evaluate_map_scalar(context, frame_at(0, 1, 10),
                                                      std::vector<Expression>{numbers({{1, 2}}), times_ten});
    EXPECT_EQ(scalar.as_scalar().value, n(10));
}

TEST_F(LambdaHelpersTest, MapChargesLimitsBeforeAnyCall)
{
    context.options.limits.max_function_iterations = 5;
    const Expression counted = lambda({name("x"), name("x")});
    // The frame is made here and not through map(), so that the counter can be preset between
    // building the frame and making the call.
    auto frame = frame_at(0, 1, 10);
    counters.function_iterations = 1;
    const std::vector<Expression> arguments = {numbers({{1, 2, 3}, {4, 5, 6}}), counted};
    EXPECT_EQ(shaped(evaluate_map_call(context, frame, arguments)),
              failure(resource_limit_error(LimitKind::FunctionIterations)));
    // The six cells are checked against the limit in one step: 1 + 6 exceeds 5, so the counter
    // keeps its 1 and no lambda has run.
    EXPECT_EQ(counters.function_iterations, 1u);
    EXPECT_EQ(counters.lambda_invocations, 0u);

    // Raising the iteration limit leaves the cell limit as the one that can fail. Six cells are
    // refused at a limit of 5 and accepted at exactly 6.
    context.options.limits.max_function_iterations = 1000000;
    context.options.limits.max_array_cells = 5;
    EXPECT_EQ(map(arguments), failure(resource_limit_error(LimitKind::ArrayCells)));
    context.options.limits.max_array_cells = 6;
    EXPECT_EQ(map(arguments), grid(2, 3, {n(1), n(2), n(3), n(4), n(5), n(6)}));
}

TEST_F(LambdaHelpersTest, ByRowAndByCol)
{
    const Expression square = numbers({{1, 2}, {3, 4}});
    // BYROW and BYCOL pass one slice per call, so a lambda with two parameters is refused.
    const Expression two_parameters = lambda({name("a"), name("b"), name("a")});
    const Expression keep = lambda({name("row_values"), name("row_values")});
    EXPECT_EQ(helper(LambdaHelper::ByRow, {square, two_parameters}), failure(FormulaError::Value));
    EXPECT_EQ(helper(LambdaHelper::ByRow, {square}), failure(FormulaError::Value));
    EXPECT_EQ(helper(LambdaHelper::ByCol, {square, num(1)}), failure(FormulaError::Value));
    // A two-element slice returned whole is not a cell.
    EXPECT_EQ(helper(LambdaHelper::ByRow, {square, keep}), failure(FormulaError::Calc));
    // With one column each row slice is a single cell, so returning it whole is allowed. BYCOL is
    // the same for a single row.
    EXPECT_EQ(helper(LambdaHelper::ByRow, {numbers({{1}, {3}}), keep}), grid(2, 1, {n(1), n(3)}));
    EXPECT_EQ(helper(LambdaHelper::ByCol, {numbers({{1, 2}}), keep}), grid(1, 2, {n(1), n(2)}));
    // There is one call per column, not per cell: three rows in one column give a single 9.
    EXPECT_EQ(helper(LambdaHelper::ByCol, {numbers({{1}, {2}, {3}}), lambda({name("x"), num(9)})}),
              grid(1, 1, {n(9)}));

    context.options.limits.max_function_iterations = 5;
    // Two rows mean only two calls, which would fit the limit of 5; the charge follows the six
    // cells of the input.
    EXPECT_EQ(helper(LambdaHelper::ByRow, {numbers({{1, 2, 3}, {4, 5, 6}}), keep}),
              failure(resource_limit_error(LimitKind::FunctionIterations)));
}

TEST_F(LambdaHelpersTest, MakeArray)
{
    // Row and column numbers start at 1, so the value row * 10 + col spells out its own position,
    // from 11 to 23 in a grid of 2 by 3.
    const Expression cell = lambda({name("row"), name("col"), add(mul(name("row"), num(10)), name("col"))});
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {num(2), num(3), cell}),
              grid(2, 3, {n(11), n(12), n(13), n(21), n(22), n(23)}));
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {num(0), num(1), cell}), failure(FormulaError::Value));
    // A fractional size is refused, not cut down to 1.
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {num(1.5), num(1), cell}), failure(FormulaError::Value));
    // 4294967296 is 2^32, one more than a std::uint32_t can hold, so the size has to be checked
    // before it is narrowed.
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {num(4294967296.0), num(1), cell}), failure(FormulaError::Value));
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {num(1), num(1e300), cell}), failure(FormulaError::Value));
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {txt("x"), num(1), cell}), failure(FormulaError::Value));
    // 1001 * 1000 is 1001000 cells, which is over the limit in force although each size is
    // acceptable alone.
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {num(1001), num(1000), cell}),
              failure(resource_limit_error(LimitKind::ArrayCells)));
    // The limits come before the callable is looked at.
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {num(1001), num(1000), num(1)}),
              failure(resource_limit_error(LimitKind::ArrayCells)));
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {num(1), num(1), lambda({name("x"), name("x")})}),
              failure(FormulaError::Value));
    EXPECT_EQ(helper(LambdaHelper::MakeArray, {num(1), num(2)}), failure(FormulaError::Value));
}

TEST_F(LambdaHelpersTest, ReduceAndScan)
{
    const Expression running_sum = lambda({name("a"), name("v"), add(name("a"), name("v"))});
    // Ignores both parameters and always yields two cells, to show where an array may serve as the
    // accumulator.
    const Expression to_array = lambda({name("a"), name("v"), numbers({{1, 2}})});
    const auto reduce = [&](std::vector<Expression> arguments) {
        auto frame = frame_at(0, 1, 10);
        return apply_lambda_over_array(context, frame, arguments);
    };

    auto six = reduce({num(0), numbers({{1, 2, 3}}), running_sum});
    ASSERT_TRUE(six.has_value());
    EXPECT_EQ(six->as_scalar().value, n(6));

    // With the initial value omitted, the first element becomes the accumulator: 1 is taken as it
    // is, and only 2 and 3 cost a call and an iteration.
    auto from_first = reduce({empty(), numbers({{1, 2, 3}}), running_sum});
    ASSERT_TRUE(from_first.has_value());
    EXPECT_EQ(from_first->as_scalar().value, n(6));
    EXPECT_EQ(counters.lambda_invocations, 2u);
    EXPECT_EQ(counters.function_iterations, 2u);

    // One element without an initial value needs no call, yet the last argument must still be
    // callable.
    auto single = reduce({empty(), numbers({{5}}), num(1)});
    EXPECT_EQ(single.error(), FormulaError::Value); // not a callable
    auto untouched = reduce({empty(), numbers({{5}}), running_sum});
    ASSERT_TRUE(untouched.has_value());
    EXPECT_EQ(untouched->as_scalar().value, n(5));
    EXPECT_EQ(counters.lambda_invocations, 0u);

    // REDUCE may end with an array as its accumulator, whereas SCAN below fails with Calc because
    // each step has to fill one cell.
    auto ends_with_array = reduce({num(0), numbers({{1, 2}}), to_array});
    ASSERT_TRUE(ends_with_array.has_value());
    EXPECT_EQ(ends_with_array->kind(), EvaluatedValueKind::Array);
    EXPECT_EQ(reduce({num(0), numbers({{1, 2}}), empty()}).error(), FormulaError::Value);
    EXPECT_EQ(reduce({num(0), numbers({{1, 2}})}).error(), FormulaError::Value);
    // Unsupported as the initial value stops the reduction before it can become an accumulator.
    EXPECT_EQ(reduce({err(FormulaError::Unsupported), numbers({{1}}), running_sum}).error(),
              FormulaError::Unsupported);
    // Ordinary errors travel on as the accumulator.
    auto carried = reduce({err(FormulaError::NA), numbers({{1}}), lambda({name("a"), name("v"), name("v")})});
    ASSERT_TRUE(carried.has_value());

    const auto scan = [&](std::vector<Expression> arguments) {
        return shaped(build_lambda_array_result(context, frame_at(0, 1, 10), arguments, Accumulation::Scan));
    };
    EXPECT_EQ(scan({num(0), numbers({{1, 2, 3}}), running_sum}), grid(1, 3, {n(1), n(3), n(6)}));
    // Without an initial value the first cell is the first element itself, so the output matches
    // the scan from 0 but takes two calls, not three.
    EXPECT_EQ(scan({empty(), numbers({{1, 2, 3}}), running_sum}), grid(1, 3, {n(1), n(3), n(6)}));
    EXPECT_EQ(counters.lambda_invocations, 2u);
    // The accumulator runs on from the end of one row into the next: 1, 3, then 6 and 10.
    EXPECT_EQ(scan({num(0), numbers({{1, 2}, {3, 4}}), running_sum}), grid(2, 2, {n(1), n(3), n(6), n(10)}));
    EXPECT_EQ(scan({num(0), numbers({{1, 2}}), to_array}), failure(FormulaError::Calc));
    EXPECT_EQ(scan({num(0), numbers({{1, 2}}), lambda({name("a"), name("b"), name("a")}), num(1)}),
              failure(FormulaError::Value));

    // The array form of REDUCE keeps only the final accumulator: an array retains its shape and a
    // single value becomes one cell.
    const auto reduce_array = [&](std::vector<Expression> arguments) {
        return shaped(build_lambda_array_result(context, frame_at(0, 1, 10), arguments, Accumulation::Reduce));
    };
    EXPECT_EQ(reduce_array({num(0), numbers({{1, 2}}), to_array}), grid(1, 2, {n(1), n(2)}));
    EXPECT_EQ(reduce_array({num(0), numbers({{1, 2, 3}}), running_sum}), grid(1, 1, {n(6)}));

    // Three elements after an initial value need three iterations and exceed 2; omitting the
    // initial value saves one, and the same input passes.
    context.options.limits.max_function_iterations = 2;
    EXPECT_EQ(reduce({num(0), numbers({{1, 2, 3}}), running_sum}).error(),
              resource_limit_error(LimitKind::FunctionIterations));
    EXPECT_TRUE(reduce({empty(), numbers({{1, 2, 3}}), running_sum}).has_value());
}

TEST_F(LambdaHelpersTest, ResultToCell)
{
    auto frame = frame_at(0, 1, 10);
    set(0, 1, 1, n(4));
    // Checks the conversion the helpers rely on for a lambda's result. An ordinary error such as
    // NA becomes the cell's value, while Unsupported comes back as the failure of the conversion.
    const auto cell = [&](const EvaluatedValue& value) { return lambda_result_to_cell(context, frame, value); };
    EXPECT_EQ(cell(EvaluatedValue::omitted())->value, RuntimeValue::blank());
    EXPECT_EQ(cell(EvaluatedValue::error(FormulaError::NA))->value, e(FormulaError::NA));
    EXPECT_EQ(cell(EvaluatedValue::error(FormulaError::Unsupported)).error(), FormulaError::Unsupported);
    EXPECT_EQ(cell(EvaluatedValue::reference({std::vector{ReferenceArea::single_sheet(0, 1, 1, 1, 1)}}))->value, n(4));
    EXPECT_EQ(cell(EvaluatedValue::reference({std::vector{ReferenceArea::single_sheet(0, 1, 1, 2, 1)}})).error(),
              FormulaError::Calc);
    // A reference without areas, or with an empty list of them, has no cell to read and gives Calc
    // like one that covers two cells.
    EXPECT_EQ(cell(EvaluatedValue::reference({std::nullopt})).error(), FormulaError::Calc);
    EXPECT_EQ(cell(EvaluatedValue::reference({std::vector<ReferenceArea>{}})).error(), FormulaError::Calc);
    ReferenceArea span = ReferenceArea::single_sheet(0, 1, 1, 1, 1);
    // The area is still one cell wide and high, but it reaches over sheets 0 and 1 and so names
    // two cells.
    span.span = SheetSpan{0, 1, true};
    EXPECT_EQ(cell(EvaluatedValue::reference({std::vector{span}})).error(), FormulaError::Calc);
    EXPECT_EQ(cell(EvaluatedValue::array(EvaluatedArray::from_array(RuntimeArray{{}, 0, 0}))).error(),
              FormulaError::Calc);
}

} // namespace
} // namespace brindlex::calculation::testing
