/*
 * Pins scalars that carry an exact decimal beside their floating value, and how that decimal
 * decides whether a tiny remainder becomes zero. The decimal passes from one operation to the next
 * through the whole EvaluatedScalar, so a chain must hand on the scalar and not just its value.
 */
#include "brindlex/calculation/runtime/evaluated.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlex::calculation {
namespace {

// The text is parsed twice, once as an exact decimal and once as the nearest double. The copy into
// a string is needed because strtod reads up to a terminating null, which a string_view does not
// promise.
EvaluatedScalar literal(std::string_view text)
{
    auto exact = parse_decimal_literal(text);
    return {exact, RuntimeValue::number(std::strtod(std::string(text).c_str(), nullptr))};
}

// Calculates (a op1 b) op2 c.
EvaluatedScalar chain(ArithmeticSemantics semantics, EvaluatedScalar a, BinaryOperator op1, EvaluatedScalar b,
    BinaryOperator op2, EvaluatedScalar c)
{
    auto first = evaluate_binary_scalar(op1, a, b, 32767, semantics);
    return evaluate_binary_scalar(op2, first, c, 32767, semantics);
}

TEST(EvaluatedScalar, NearZeroSnap)
{
    using enum BinaryOperator;
    auto near_zero = ArithmeticSemantics::ExcelNearZero;
    auto ieee = ArithmeticSemantics::Ieee754;

    // In doubles 0.1 + 0.2 - 0.3 leaves about 5.55e-17. The exact decimals give 0.3 - 0.3 = 0, so
    // the value snaps to zero.
    auto snapped = chain(near_zero, literal("0.1"), Add, literal("0.2"), Subtract, literal("0.3"));
    EXPECT_EQ(snapped.value, RuntimeValue::number(0));
    EXPECT_EQ(snapped.exact, (Decimal{0, 0}));

    auto kept = chain(ieee, literal("1"), Subtract, literal("0.9"), Subtract, literal("0.1"));
    EXPECT_EQ(kept.value, RuntimeValue::number(-2.7755575615628914e-17));
    EXPECT_EQ(chain(near_zero, literal("1"), Subtract, literal("0.9"), Subtract, literal("0.1")).value,
        RuntimeValue::number(0));

    // A product has no exact decimal, so nothing snaps under either semantics.
    for (auto semantics : {near_zero, ieee}) {
        auto product = chain(semantics, literal("3"), Multiply, literal("0.1"), Subtract, literal("0.3"));
        EXPECT_FALSE(product.exact.has_value());
        EXPECT_NE(product.value.as_number(), 0);
    }
}

TEST(EvaluatedScalar, UnaryExact)
{
    auto negated = evaluate_unary_scalar(UnaryOperator::Negate, literal("2.5"));
    // A Decimal is a mantissa and a power of ten: -25 and -1 stand for -2.5.
    EXPECT_EQ(negated.exact, (Decimal{-25, -1}));
    auto percent = evaluate_unary_scalar(UnaryOperator::Percent, literal("50"));
    EXPECT_EQ(percent.value, RuntimeValue::number(0.5));
    // Trailing zeros are dropped, so 50% is 5 and -1, not 50 and -2.
    EXPECT_EQ(percent.exact, (Decimal{5, -1}));
    auto zero = evaluate_unary_scalar(UnaryOperator::Percent, literal("0"));
    EXPECT_EQ(zero.exact, (Decimal{0, 0}));
    auto text = evaluate_unary_scalar(UnaryOperator::Plus, EvaluatedScalar::of(RuntimeValue::text("x")));
    EXPECT_EQ(text.value, RuntimeValue::error(FormulaError::Value));
    EXPECT_FALSE(text.exact);
}

TEST(EvaluatedScalar, SingleArrayKeepsExact)
{
    auto array = EvaluatedArray::from_scalar(literal("0.1"));
    ASSERT_EQ(array.exact.size(), 1u);
    EXPECT_EQ(array.exact[0], (Decimal{1, -1}));
}

} // namespace
} // namespace brindlex::calculation

namespace brindlex::calculation {
namespace {

TEST(EvaluatedScalar, ExactDecimalOfCellNumbers)
{
    // The list ends its run of integers at 2^53, past which doubles no longer hold every integer.
    for (double value : {0.0, -0.0, 1.0, 100.0, -120.0, 0.1, 2.5, 1e15, 9007199254740991.0, 9007199254740992.0, 1e300})
        EXPECT_EQ(exact_decimal_of_float(value), decimal_from_f64(value)) << value;
    EXPECT_FALSE(exact_decimal_of_float(INFINITY));
    EXPECT_FALSE(exact_decimal_of_float(NAN));
}

} // namespace
} // namespace brindlex::calculation
