// Exact number text, float conversion and exact fraction arithmetic.
#include "brindlex/calculation/syntax/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace brindlex::calculation {
namespace {

Int128 int128_max()
{
    // The shift is done unsigned because 2^127 does not fit the signed type; taking one off brings
    // it back into range.
    return static_cast<Int128>((static_cast<unsigned __int128>(1) << 127) - 1);
}

// Prints 128-bit values, for which std::to_string has no overload, so that a failed comparison
// shows digits.
std::string to_text(Int128 value)
{
    if (value == 0)
        return "0";
    bool negative = value < 0;
    // Negating the minimum directly would overflow. Adding one first avoids that, and the one is
    // put back in unsigned arithmetic: -5 becomes -(-4) + 1 = 5.
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : value;
    std::string digits;
    while (magnitude != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    }
    return negative ? "-" + digits : digits;
}

// The mantissa is text because C++ has no 128-bit integer literals. Mantissa and exponent are not
// read when present is false.
struct LiteralCase {
    const char* text;
    bool present;
    const char* mantissa;
    std::int32_t exponent;
};

TEST(DecimalLiteral, ReadsTheGrammarExactly)
{
    // Fraction digits lower the exponent and trailing zeros raise it: 1.25E+3 is 125 with exponent
    // 3 - 2 = 1. Zero has the single form 0, 0. Refusals include 1.5e-2147483648, whose mantissa
    // 15 would need an exponent one below the 32-bit minimum, and a long run of zeros whose digits
    // overflow before stripping could shorten them.
    const LiteralCase cases[] = {
        {"0.1", true, "1", -1},
        {"0.10", true, "1", -1},
        {"00.100", true, "1", -1},
        {"0.50", true, "5", -1},
        {"1.25E+3", true, "125", 1},
        {"-0", true, "0", 0},
        {"0e5", true, "0", 0},
        {"0.000", true, "0", 0},
        {"00012", true, "12", 0},
        {"1e-2", true, "1", -2},
        {"1e+5", true, "1", 5},
        {"1E5", true, "1", 5},
        {"1e5", true, "1", 5},
        {"+.5", true, "5", -1},
        {"5.", true, "5", 0},
        {"-12.5", true, "-125", -1},
        {"170141183460469231731687303715884105727", true, "170141183460469231731687303715884105727", 0},
        {"1e2147483647", true, "1", 2147483647},
        {"170141183460469231731687303715884105728", false, "", 0},
        {"1000000000000000000000000000000000000000", false, "", 0},
        {"1.5e-2147483648", false, "", 0},
        {"1e2147483648", false, "", 0},
        {"1e", false, "", 0},
        {"1e+", false, "", 0},
        {"1e5.0", false, "", 0},
        {"1e5e1", false, "", 0},
        {"1.2.3", false, "", 0},
        {"", false, "", 0},
        {".", false, "", 0},
        {"e5", false, "", 0},
        {"+-1", false, "", 0},
        {"1a", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = parse_decimal_literal(c.text);
        ASSERT_EQ(value.has_value(), c.present);
        if (!c.present)
            continue;
        EXPECT_EQ(to_text(value->mantissa), c.mantissa);
        EXPECT_EQ(value->exponent, c.exponent);
    }
}

TEST(DecimalLiteral, StrippingStopsAtTheLargestExponent)
{
    // Dropping the zero would need exponent 2147483648, one past the 32-bit maximum, so it stays
    // in the mantissa.
    auto value = parse_decimal_literal("10e2147483647");
    ASSERT_TRUE(value);
    EXPECT_EQ(to_text(value->mantissa), "10");
    EXPECT_EQ(value->exponent, 2147483647);
}

TEST(DecimalFromF64, WritesShortestPositionalText)
{
    EXPECT_EQ(decimal_from_f64(0.1), (Decimal{1, -1}));
    EXPECT_EQ(decimal_from_f64(1e-7), (Decimal{1, -7}));
    EXPECT_EQ(decimal_from_f64(1e38), (Decimal{1, 38}));
    EXPECT_EQ(decimal_from_f64(-0.0), (Decimal{0, 0}));
    EXPECT_EQ(decimal_from_f64(-2.5), (Decimal{-25, -1}));
    // The mantissa 2 would fit, but written out in full 2e38 exceeds the 128-bit maximum of about
    // 1.70e38. That is why 1e38 and 1.7e38 are accepted.
    EXPECT_FALSE(decimal_from_f64(2e38));
    EXPECT_FALSE(decimal_from_f64(1e300));
    EXPECT_FALSE(decimal_from_f64(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(decimal_from_f64(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(decimal_from_f64(-std::numeric_limits<double>::infinity()));
    EXPECT_EQ(decimal_from_f64(5e-324), (Decimal{5, -324}));
    EXPECT_EQ(decimal_from_f64(123456.789), (Decimal{123456789, -3}));
    EXPECT_EQ(decimal_from_f64(1.7e38), (Decimal{17, 37}));
}

TEST(DecimalAddSub, IsExactOrNothing)
{
    auto sum = decimal_add_sub(*parse_decimal_literal("0.1"), *parse_decimal_literal("0.2"), DecimalStep::Add);
    ASSERT_TRUE(sum);
    // With doubles 0.1 + 0.2 - 0.3 leaves a small remainder; here 3 - 3 at exponent -1 is exactly
    // zero.
    auto zero = decimal_add_sub(*sum, *parse_decimal_literal("0.3"), DecimalStep::Subtract);
    EXPECT_EQ(zero, (Decimal{0, 0}));

    auto big = decimal_add_sub(*parse_decimal_literal("1E38"), Decimal{1, 0}, DecimalStep::Add);
    ASSERT_TRUE(big);
    EXPECT_EQ(to_text(big->mantissa), "100000000000000000000000000000000000001");
    // Unequal exponents are brought to the smaller one, and 10^39 does not fit 128 bits. The next
    // sum has equal exponents, needs no scaling and just adds 1 + 1.
    EXPECT_FALSE(decimal_add_sub(*parse_decimal_literal("1E39"), Decimal{1, 0}, DecimalStep::Add));
    EXPECT_EQ(decimal_add_sub(*parse_decimal_literal("1E39"), *parse_decimal_literal("1E39"), DecimalStep::Add), (Decimal{2, 39}));
    // A zero operand is no shortcut: the other side would still have to be scaled by 10^50.
    EXPECT_FALSE(decimal_add_sub(Decimal{0, 0}, Decimal{1, 50}, DecimalStep::Add));
    EXPECT_FALSE(decimal_add_sub(Decimal{int128_max(), 0}, Decimal{1, 0}, DecimalStep::Add));
    // Subtracting the minimum from zero would give 2^127, one past the maximum.
    EXPECT_FALSE(decimal_add_sub(Decimal{0, 0}, Decimal{-int128_max() - 1, 0}, DecimalStep::Subtract));
}

TEST(Rational, ArithmeticReducesAndDetectsOverflow)
{
    EXPECT_EQ(rational_from_decimal(Decimal{25, -2}), (Rational{1, 4}));
    EXPECT_EQ(rational_from_decimal(Decimal{3, 2}), (Rational{300, 1}));
    EXPECT_FALSE(rational_from_decimal(Decimal{1, 39}));
    EXPECT_FALSE(rational_from_decimal(Decimal{1, -39}));
    // This exponent has no positive counterpart in 32 bits, so it cannot simply be negated to get
    // a power of ten.
    EXPECT_FALSE(rational_from_decimal(Decimal{1, std::numeric_limits<std::int32_t>::min()}));

    EXPECT_EQ(rational_add(Rational{1, 6}, Rational{1, 3}), (Rational{1, 2}));
    EXPECT_EQ(rational_add(Rational{1, 2}, Rational{-1, 2}), (Rational{0, 1}));
    EXPECT_FALSE(rational_add(Rational{int128_max(), 1}, Rational{1, 1}));

    // The sign ends up on the numerator: 3/-2 is returned as -3/2, since equality expects one form
    // for each value.
    EXPECT_EQ(rational_div(Rational{1, 2}, Rational{-1, 3}), (Rational{-3, 2}));
    EXPECT_FALSE(rational_div(Rational{1, 2}, Rational{0, 1}));
    EXPECT_FALSE(rational_div(Rational{-int128_max() - 1, 1}, Rational{1, 1}));

    EXPECT_EQ(rational_pow(Rational{0, 1}, 0), (Rational{1, 1}));
    EXPECT_EQ(rational_pow(Rational{3, 2}, 3), (Rational{27, 8}));
    EXPECT_EQ(rational_pow(Rational{-2, 3}, 2), (Rational{4, 9}));
    // 2^126 is the largest power of two the signed type holds; 2^127 is one past its maximum and
    // gives no result.
    EXPECT_EQ(rational_pow(Rational{2, 1}, 126), (Rational{static_cast<Int128>(1) << 126, 1}));
    EXPECT_FALSE(rational_pow(Rational{2, 1}, 127));
    EXPECT_EQ(rational_pow(Rational{11, 10}, 1), (Rational{11, 10}));
}

} // namespace
} // namespace brindlex::calculation
