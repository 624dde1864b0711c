/*
 * Applies operators to whole arrays and checks the shape and the values that come back. Operands
 * of different sizes are stretched to a common shape, and positions that neither repetition nor
 * data can fill become #N/A. Exact decimals travel beside the doubles, so that chained operations
 * can cancel to zero. Row and column views follow the same stretching rules.
 */
#include "brindlex/calculation/runtime/broadcast.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

// Values are listed row by row, and there must be rows times columns of them, which is not checked
// here. No exact decimals are attached.
EvaluatedArray numbers(std::uint32_t rows, std::uint32_t columns, std::vector<double> values)
{
    EvaluatedArray array;
    array.array.rows = rows;
    array.array.columns = columns;
    for (double value : values)
        array.array.values.push_back(RuntimeValue::number(value));
    return array;
}

std::vector<RuntimeValue> as_numbers(std::vector<double> values)
{
    std::vector<RuntimeValue> result;
    for (double value : values)
        result.push_back(RuntimeValue::number(value));
    return result;
}

TEST(Broadcast, Shapes)
{
    struct Case {
        EvaluatedArray left, right;
        std::uint32_t rows, columns;
        std::vector<RuntimeValue> expected;
    };
    auto na = RuntimeValue::error(FormulaError::NA);
    // Of three columns against two, the first two add up to 11 and 22. A width of 2 doesn't
    // repeat, so the third has no partner.
    std::vector<RuntimeValue> partial = as_numbers({11, 22});
    partial.push_back(na);
    Case cases[] = {
        {numbers(3, 1, {1, 2, 3}), numbers(1, 1, {10}), 3, 1, as_numbers({11, 12, 13})},
        {numbers(1, 3, {1, 2, 3}), numbers(2, 1, {10, 20}), 2, 3, as_numbers({11, 12, 13, 21, 22, 23})},
        {numbers(1, 3, {1, 2, 3}), numbers(1, 2, {10, 20}), 1, 3, partial},
    };
    for (auto& item : cases) {
        auto result = elementwise_binary(BinaryOperator::Add, item.left, item.right, 32767,
            ArithmeticSemantics::ExcelNearZero);
        EXPECT_EQ(result.array.rows, item.rows);
        EXPECT_EQ(result.array.columns, item.columns);
        EXPECT_EQ(result.array.values, item.expected);
    }
}

TEST(Broadcast, UnaryAndExactPerElement)
{
    EvaluatedArray mixed;
    mixed.array.rows = 1;
    mixed.array.columns = 3;
    mixed.array.values = {RuntimeValue::number(1), RuntimeValue::text("a"), RuntimeValue::boolean(true)};
    auto negated = elementwise_unary(UnaryOperator::Negate, mixed);
    // The text fails in its own element only, and true counts as 1.
    EXPECT_EQ(negated.array.values,
        (std::vector{RuntimeValue::number(-1), RuntimeValue::error(FormulaError::Value), RuntimeValue::number(-1)}));

    // Builds a single row in which values and exact decimals match by index, so both have to be
    // filled in the same loop.
    auto with_exact = [](std::vector<const char*> texts) {
        EvaluatedArray array;
        array.array.rows = 1;
        array.array.columns = static_cast<std::uint32_t>(texts.size());
        for (const char* text : texts) {
            array.array.values.push_back(RuntimeValue::number(std::strtod(text, nullptr)));
            array.exact.push_back(parse_decimal_literal(text));
        }
        return array;
    };
    // In doubles alone, 0.1+0.2-0.3 leaves about 5.6e-17. The single 0.3 is stretched over both
    // columns.
    auto sum = elementwise_binary(BinaryOperator::Add, with_exact({"0.1", "0.2"}), with_exact({"0.2", "0.1"}), 32767,
        ArithmeticSemantics::ExcelNearZero);
    auto difference = elementwise_binary(BinaryOperator::Subtract, sum, with_exact({"0.3"}), 32767,
        ArithmeticSemantics::ExcelNearZero);
    EXPECT_EQ(difference.array.values, as_numbers({0, 0}));
}

TEST(Broadcast, RowAndColumnViews)
{
    auto array = numbers(2, 2, {1, 2, 3, 4});
    // Row 1, counted from zero, holds 3 and 4. The third element asked for lies past the array's
    // width.
    EXPECT_EQ(broadcast_row(array.array, 1, 0, 3), (std::vector{RuntimeValue::number(3), RuntimeValue::number(4),
                                                      RuntimeValue::error(FormulaError::NA)}));
    // A single value answers for any column and row, even column 5.
    EXPECT_EQ(broadcast_column(numbers(1, 1, {7}).array, 5, 0, 2), as_numbers({7, 7}));
}

} // namespace
} // namespace brindlex::calculation
