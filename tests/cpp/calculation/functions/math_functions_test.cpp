#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, RoundingToDigits)
{
    const NumericCase rows[] = {
        {"ROUND(2.5,0)", n(3)},
        {"ROUND(-2.5,0)", n(-3)},
        {"ROUND(1234.5,-2)", n(1200)},
        {"ROUND(1.5,400)", num_error}, // 10^400 overflows before rounding
        {"ROUND(1.5,-400)", num_error},
        {"ROUND(1.5,\"x\")", value_error},
        {"ROUND(1/0,2)", div0_error},
        {"ROUND(1)", value_error},
        {"ROUNDUP(-1.21,1)", n(-1.3)},
        {"ROUNDUP(1.21,1)", n(1.3)},
        {"ROUNDUP(0,1)", n(0)},
        {"ROUNDDOWN(-1.29,1)", n(-1.2)},
        {"ROUNDDOWN(1.29)", n(1)},
        {"TRUNC(5.9)", n(5)},
        {"TRUNC(-5.9)", n(-5)},
        {"TRUNC(123.456,-1)", n(120)},
        {"TRUNC(1.5,)", n(1)},
        {"INT(-5.5)", n(-6)},
        {"INT(5.5)", n(5)},
    };
    check(rows);
}

TEST_F(NumericFunctionTest, MultiplesEvenAndOdd)
{
    const NumericCase rows[] = {
        {"MROUND(10,3)", n(9)},
        {"MROUND(-10,-3)", n(-9)},
        {"MROUND(-10,3)", num_error},
        {"MROUND(0,-3)", n(0)},
        {"MROUND(5,0)", n(0)},
        {"MROUND(1.5,1)", n(2)},
        {"CEILING(2.5,1)", n(3)},
        {"CEILING(-2.5,-2)", n(-4)},
        {"CEILING(-2.5,2)", n(-2)},
        {"FLOOR(-2.5,-2)", n(-2)},
        {"FLOOR(-2.5,2)", n(-4)},
        {"FLOOR(2.5,1)", n(2)},
        {"CEILING(2.5,-1)", num_error},
        {"FLOOR(5,0)", div0_error},
        {"FLOOR(0,0)", n(0)},
        {"CEILING(5,B7)", n(0)}, // an empty significance
        {"CEILING(5,\"2\")", n(6)},
        {"CEILING(5,\"two\")", value_error},
        {"CEILING.MATH(-5.5,2)", n(-4)},
        {"CEILING.MATH(-5.5,2,1)", n(-6)},
        {"CEILING.MATH(5.5)", n(6)},
        {"CEILING.MATH(5.5,0,1/0)", n(0)}, // the mode is not read after a zero significance
        {"FLOOR.MATH(-5.5,2,1)", n(-4)},
        {"FLOOR.MATH(-5.5,2)", n(-6)},
        {"FLOOR.MATH(7,0)", n(0)},
        {"CEILING.PRECISE(4.3,-2)", n(6)},
        {"CEILING.PRECISE(-4.3)", n(-4)},
        {"ISO.CEILING(4.3,-2)", n(6)},
        {"FLOOR.PRECISE(-4.3,2)", n(-6)},
        {"FLOOR.PRECISE(4.3)", n(4)},
        {"EVEN(1.5)", n(2)},
        {"EVEN(3)", n(4)},
        {"EVEN(0)", n(0)},
        {"EVEN(-0.5)", n(-2)},
        {"ODD(2)", n(3)},
        {"ODD(-1.5)", n(-3)},
        {"ODD(0)", n(1)},
        {"ODD(1)", n(1)},
    };
    check(rows);
}

TEST_F(NumericFunctionTest, RadixTexts)
{
    const NumericCase rows[] = {
        {"BASE(255,16)", t("FF")},
        {"BASE(0,2)", t("0")},
        {"BASE(7,2,8)", t("00000111")},
        {"BASE(35.9,36)", t("Z")},
        {"BASE(9007199254740991,36)", t("2GOSA7PA2GV")},
        {"BASE(9007199254740992,2)", num_error},
        {"BASE(-1,2)", num_error},
        {"BASE(5,37)", num_error},
        {"BASE(5,1)", num_error},
        {"BASE(5,2,256)", num_error},
        {"BASE(5,37,1/0)", num_error}, // the radix is checked before min_length is read
        {"BASE(5,2,)", t("101")},
        {"DECIMAL(\"ff\",16)", n(255)},
        {"DECIMAL(\"FF\",16)", n(255)},
        {"DECIMAL(\" FF\",16)", num_error},
        {"DECIMAL(\"\",16)", value_error},
        {"DECIMAL(\"12\",2)", num_error},
        {"DECIMAL(11,2)", n(3)},
        {"DECIMAL(\"zz\",36)", n(1295)},
        {"DECIMAL(\"A\",10)", num_error},
        {"DECIMAL(\":\",16)", num_error},
        {"DECIMAL(\"-1\",10)", num_error},
        {"DECIMAL(\"1\",37)", num_error},
    };
    check(rows);
    // 256 "1" digits are refused as text before the radix is read.
    std::string long_text(256, '1');
    EXPECT_EQ(result("DECIMAL(\"" + long_text + "\",1/0)"), value_error);
    context.options.limits.max_text_bytes = 3;
    EXPECT_EQ(result("BASE(8,2)"), resource(LimitKind::TextBytes));
    EXPECT_EQ(result("BASE(7,2)"), t("111"));
}

TEST_F(NumericFunctionTest, PowersLogarithmsAndDivision)
{
    const NumericCase rows[] = {
        {"LOG(8,2)", n(3), 1e-15},
        {"LOG(100)", n(2)},
        {"LOG(8,1)", num_error},
        {"LOG(8,-2)", num_error},
        {"LOG(0,2)", num_error},
        {"LN(0)", num_error},
        {"LN(1)", n(0)},
        {"LOG10(1000)", n(3)},
        {"LOG10(-1)", num_error},
        {"EXP(1)", n(2.718281828459045)},
        {"EXP(1000)", num_error},
        {"POWER(0,0)", num_error},
        {"POWER(0,-1)", num_error},
        {"POWER(-8,1/3)", num_error},
        {"POWER(2,10)", n(1024)},
        {"POWER(10,400)", num_error},
        {"MOD(5,0)", div0_error},
        {"MOD(-1,3)", n(2)},
        {"MOD(1,-3)", n(-2)},
        {"MOD(7,3)", n(1)},
        {"QUOTIENT(-7,2)", n(-3)},
        {"QUOTIENT(7,0)", div0_error},
        {"SIGN(-0)", n(0)},
        {"SIGN(-3)", n(-1)},
        {"SIGN(2)", n(1)},
        {"SQRT(-1)", num_error},
        {"SQRT(16)", n(4)},
        {"SQRTPI(1)", n(1.7724538509055159)},
        {"SQRTPI(-1)", num_error},
        {"ABS(-2)", n(2)},
        {"ABS(\"-2\")", n(2)},
        {"PI()", n(3.141592653589793)},
        {"PI(1)", value_error},
    };
    check(rows);
}

} // namespace
} // namespace brindlex::calculation::testing
