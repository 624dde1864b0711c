/*
 * Pins how runtime values turn into numbers, logicals and text, how two values compare, and what
 * the unary and binary operators return. The operators rest on the conversions: Add reads the text
 * "1" as 1, and Concat writes 2.5 as "2.5". A failed conversion comes back as the error side of an
 * expected, while an operator returns a plain RuntimeValue that holds the error. Both keep an
 * error found in an operand rather than replacing it with a new one. The tests share no state and
 * can run in any order.
 */
#include "brindlex/calculation/runtime/coercion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace brindlex::calculation {
namespace {

RuntimeValue num(double x) { return RuntimeValue::number(x); }
RuntimeValue txt(std::string_view t) { return RuntimeValue::text(t); }
RuntimeValue boolean(bool b) { return RuntimeValue::boolean(b); }
RuntimeValue err(FormulaError e) { return RuntimeValue::error(e); }

TEST(Coercion, ValueToNumber)
{
    struct Case {
        RuntimeValue value;
        std::optional<double> expected;
        // Texts that do not parse give Value. A row overrides this only when its input is already
        // an error, which must pass through as it is: NA in, NA out.
        FormulaError error = FormulaError::Value;
    };
    // Texts are trimmed before parsing, and the third row puts multi-byte sequences around -2.5,
    // so trimming cannot look for ASCII spaces alone. Thousands separators, percent signs and hex
    // digits are not part of the grammar. An empty text is an error, whereas a blank counts as 0.
    const Case cases[] = {
        {txt(" 12.5 "), 12.5},
        {txt("1e3"), 1000},
        {txt("\xC2\xA0-2.5\xE3\x80\x80"), -2.5},
        {txt("+.5"), 0.5},
        {txt("inf"), std::nullopt},
        {txt("nan"), std::nullopt},
        {txt("1e400"), std::nullopt},
        {txt("1,000"), std::nullopt},
        {txt("50%"), std::nullopt},
        {txt(""), std::nullopt},
        {txt("0x10"), std::nullopt},
        {RuntimeValue::blank(), 0},
        {boolean(true), 1},
        {err(FormulaError::NA), std::nullopt, FormulaError::NA},
    };
    for (const auto& item : cases) {
        auto result = value_to_number(item.value);
        if (item.expected) {
            // The check must stop the test, because reading the value of an expected that holds an
            // error is undefined.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, *item.expected);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), item.error);
        }
    }
}

// One grammar with two readings: the finite texts read alike, and only the
// words and the overflowing decimals differ.
TEST(Coercion, DecimalTextReadings)
{
    struct Case {
        std::string_view text;
        std::optional<double> number;
    };
    // The words for infinity and not-a-number, and a decimal past the largest
    // double, are texts: a criterion "nan" matches the text, SUM("inf") is #VALUE!.
    const Case cases[] = {
        {"12", 12}, {"-1.5", -1.5}, {"+.5", 0.5}, {"5.", 5}, {"1E+2", 100}, {"1e-400", 0},
        {".", std::nullopt}, {"1e", std::nullopt}, {"--1", std::nullopt}, {"0x10", std::nullopt},
        {"nan(1)", std::nullopt}, {"", std::nullopt}, {"INF", std::nullopt}, {"-Infinity", std::nullopt},
        {"nan", std::nullopt}, {"1e400", std::nullopt}, {"-1e400", std::nullopt},
    };
    // Comparing optionals checks presence as well as value, so a text wrongly read as 0 does not
    // pass for nullopt. Underflow and overflow part here: 1e-400 reads as 0, 1e400 is no number.
    for (const Case& item : cases)
        EXPECT_EQ(parse_decimal_text(item.text, TrimWhiteSpace::No), item.number) << item.text;
    EXPECT_EQ(parse_decimal_text(" 1 ", TrimWhiteSpace::No), std::nullopt);
    EXPECT_EQ(parse_decimal_text(" 1 ", TrimWhiteSpace::Yes), 1.0);
}

TEST(Coercion, ValueToBoolean)
{
    EXPECT_EQ(value_to_boolean(txt("true")).value(), true);
    EXPECT_EQ(value_to_boolean(txt("True")).value(), true);
    EXPECT_EQ(value_to_boolean(txt("FALSE")).value(), false);
    // Letter case is ignored but white space is not trimmed, unlike in value_to_number.
    EXPECT_EQ(value_to_boolean(txt(" TRUE")).error(), FormulaError::Value);
    // NaN is not equal to zero, so it counts as true.
    EXPECT_EQ(value_to_boolean(num(std::nan(""))).value(), true);
    EXPECT_EQ(value_to_boolean(num(0)).value(), false);
    EXPECT_EQ(value_to_boolean(RuntimeValue::blank()).value(), false);
    EXPECT_EQ(value_to_boolean(err(FormulaError::Div0)).error(), FormulaError::Div0);
}

TEST(Coercion, NumberToText)
{
    // The digits are written out in positional form, without an exponent. With 1234567.891234567,
    // seven of the fifteen digits stand before the point, which leaves eight after it:
    // 1234567.89123457. The largest double becomes its fifteen digits and 294 zeros, 309 places in
    // all. Negative zero loses its sign.
    const std::pair<double, std::string> cases[] = {
        {0.1 + 0.2, "0.3"},
        // Fifteen significant digits rounded from the exact value, as the
        // application writes numbers as text.
        {2.0 / 3.0, "0.666666666666667"},
        {-2.0 / 3.0, "-0.666666666666667"},
        {-0.0, "0"},
        {1e15, "1000000000000000"},
        {123.456, "123.456"},
        {1e20, "100000000000000000000"},
        {1.5e-7, "0.00000015"},
        {42, "42"},
        {-7, "-7"},
        // Rounded digits at every magnitude, not the binary expansion.
        {123456789012345678.0, "123456789012346000"},
        {1.7976931348623157e308, "179769313486232" + std::string(294, '0')},
        {5e-324, "0." + std::string(323, '0') + "494065645841247"},
        // No power of ten is multiplied in: the digits stay those of the value.
        {999999999999999.9, "1000000000000000"},
        {0.09999999999999999, "0.1"},
        {1e23, "100000000000000000000000"},
        {7.123456e-9, "0.000000007123456"},
        {1234567.891234567, "1234567.89123457"},
        {123456.7891, "123456.7891"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {NAN, "NaN"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(number_to_text(value), text) << value;
}

TEST(Coercion, CompareValues)
{
    // A blank takes the type of the other side: "" against text, false against a logical, 0
    // against a number, which is why it is greater than -1.
    EXPECT_EQ(compare_values(RuntimeValue::blank(), txt("")).value(), Ordering::Equal);
    EXPECT_EQ(compare_values(RuntimeValue::blank(), boolean(false)).value(), Ordering::Equal);
    EXPECT_EQ(compare_values(RuntimeValue::blank(), num(-1)).value(), Ordering::Greater);
    EXPECT_EQ(compare_values(txt("abc"), txt("ABC")).value(), Ordering::Equal);
    EXPECT_EQ(compare_values(txt("a"), txt("ab")).value(), Ordering::Less);
    // Values of different types are ranked by type and not converted: a number comes before a text
    // and a text before a logical, so "1" is greater than 1.
    EXPECT_EQ(compare_values(boolean(true), txt("z")).value(), Ordering::Greater);
    EXPECT_EQ(compare_values(txt("1"), num(1)).value(), Ordering::Greater);
    // These texts also differ in their multi-byte characters, so ignoring case cannot stop at
    // ASCII letters.
    EXPECT_EQ(compare_values(txt("\xC3\x89t\xC3\xA9"), txt("\xC3\xA9T\xC3\x89")).value(), Ordering::Equal);
    // NaN is neither less nor greater than 1, and that is reported as Equal.
    EXPECT_EQ(compare_values(num(NAN), num(1)).value(), Ordering::Equal);
    EXPECT_EQ(compare_values(num(1), err(FormulaError::Ref)).error(), FormulaError::Ref);
    // With two errors the left one wins.
    EXPECT_EQ(compare_values(err(FormulaError::NA), err(FormulaError::Ref)).error(), FormulaError::NA);
}

TEST(Coercion, Operators)
{
    constexpr std::uint64_t limit = 32767;
    struct Case {
        BinaryOperator op;
        RuntimeValue left, right, expected;
    };
    // Equal compares without converting, so "1" differs from 1, while Add converts both sides. A
    // result that is not finite becomes Num, as with 1e308 * 10, and 0^0 is Num as well. Operands
    // are converted from left to right before the operation: Ref / 0 stays Ref, and "x" - NA gives
    // Value because "x" fails first.
    const Case cases[] = {
        {BinaryOperator::Equal, txt("1"), num(1), boolean(false)},
        {BinaryOperator::Add, txt("1"), num(1), num(2)},
        {BinaryOperator::Add, boolean(true), boolean(true), num(2)},
        {BinaryOperator::Power, num(0), num(0), err(FormulaError::Num)},
        {BinaryOperator::Power, num(-8), num(0.5), err(FormulaError::Num)},
        {BinaryOperator::Multiply, num(1e308), num(10), err(FormulaError::Num)},
        {BinaryOperator::Divide, num(1), num(0), err(FormulaError::Div0)},
        {BinaryOperator::Divide, err(FormulaError::Ref), num(0), err(FormulaError::Ref)},
        {BinaryOperator::Subtract, txt("x"), err(FormulaError::NA), err(FormulaError::Value)},
        {BinaryOperator::Concat, txt("a"), err(FormulaError::NA), err(FormulaError::NA)},
        {BinaryOperator::Concat, txt("a"), num(2.5), txt("a2.5")},
        {BinaryOperator::Concat, boolean(true), RuntimeValue::blank(), txt("TRUE")},
        {BinaryOperator::LessEqual, num(2), num(2), boolean(true)},
        {BinaryOperator::GreaterEqual, txt("a"), txt("B"), boolean(false)},
        {BinaryOperator::NotEqual, txt("a"), txt("A"), boolean(false)},
    };
    for (const auto& item : cases)
        EXPECT_EQ(apply_binary_operator(item.op, item.left, item.right, limit), item.expected)
            << static_cast<int>(item.op);

    EXPECT_EQ(apply_unary_operator(UnaryOperator::Negate, RuntimeValue::blank()), num(-0.0));
    // Floating-point comparison takes -0.0 and 0.0 as equal, so the sign bit is read directly.
    // Computing 0 - 0 instead of negating would lose the sign.
    EXPECT_TRUE(std::signbit(apply_unary_operator(UnaryOperator::Negate, boolean(false)).as_number()));
    EXPECT_EQ(apply_unary_operator(UnaryOperator::Negate, boolean(true)), num(-1));
    EXPECT_EQ(apply_unary_operator(UnaryOperator::Percent, num(50)), num(0.5));
    EXPECT_EQ(apply_unary_operator(UnaryOperator::Plus, txt("x")), err(FormulaError::Value));
}

TEST(Coercion, ConcatTextLimit)
{
    // The limit is inclusive and counts the joined text: 2 + 3 bytes fit in 5, 2 + 4 do not.
    auto at_limit = apply_binary_operator(BinaryOperator::Concat, txt("ab"), txt("cde"), 5);
    EXPECT_EQ(at_limit, txt("abcde"));
    auto over = apply_binary_operator(BinaryOperator::Concat, txt("ab"), txt("cdef"), 5);
    ASSERT_TRUE(over.is_error());
    EXPECT_EQ(over.as_error(), resource_limit_error(LimitKind::TextBytes));
    EXPECT_EQ(formula_error_text(over.as_error()), "#RESOURCE!");
    // The error value carries the kind of limit, so a text overrun can be told from an array
    // overrun.
    EXPECT_NE(over.as_error(), resource_limit_error(LimitKind::ArrayCells));
}

} // namespace
} // namespace brindlex::calculation
