#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, TrigonometryDomainsAndReciprocals)
{
    const NumericCase rows[] = {
        {"ATAN2(1,1)", n(0.7853981633974483)},
        {"ATAN2(-1,0)", n(3.141592653589793)},
        {"ATAN2(0,0)", div0_error},
        {"ACOT(0)", n(1.5707963267948966)},
        {"ACOT(-1)", n(2.356194490192345)},
        {"COT(0)", div0_error},
        {"COT(134217728)", num_error},
        {"COT(-134217728)", num_error},
        {"CSC(0)", div0_error},
        {"CSCH(0)", div0_error},
        {"COTH(0)", div0_error},
        {"SEC(0)", n(1)},
        {"SECH(0)", n(1)},
        {"SECH(134217728)", num_error},
        {"ACOSH(0.5)", num_error},
        {"ACOSH(1)", n(0)},
        {"ACOTH(1)", num_error},
        {"ACOTH(-1)", num_error},
        {"ACOTH(2)", n(0.5493061443340549), 1e-15},
        {"ATANH(1)", num_error},
        {"ATANH(0.5)", n(0.5493061443340549), 1e-15},
        {"ASINH(0)", n(0)},
        {"ASINH(1)", n(0.881373587019543), 1e-15},
        {"ASINH(-1)", n(-0.881373587019543), 1e-15},
        {"ASINH(1E300)", n(691.4686750787736), 1e-12},
        {"ACOS(2)", num_error},
        {"ASIN(-1.5)", num_error},
        {"ASIN(1)", n(1.5707963267948966)},
        {"COSH(1000)", num_error},
        {"SINH(-1000)", num_error},
        {"TANH(1000)", n(1)},
        {"SIN(1E300)", n(std::sin(1e300))}, // no bound on the circular functions
        {"DEGREES(PI())", n(180)},
        {"RADIANS(180)", n(3.141592653589793)},
        {"COS(\"x\")", value_error},
        {"SIN()", value_error},
    };
    check(rows);
    EXPECT_TRUE(std::signbit(result("ASINH(-0)").as_number()));
}

TEST_F(NumericFunctionTest, Combinatorics)
{
    const NumericCase rows[] = {
        {"COMBIN(5,2)", n(10)},
        {"COMBIN(2,5)", num_error},
        {"COMBIN(-1,0)", num_error},
        {"COMBIN(5.9,2.9)", n(10)},
        {"COMBIN(9007199254740992,1)", num_error},
        {"COMBIN(60,30)", n(118264581564861424.0), 64},
        {"COMBIN(2000,1000)", num_error},
        {"COMBINA(4,3)", n(20)},
        {"COMBINA(0,0)", n(1)},
        {"COMBINA(0,2)", num_error},
        {"FACT(0)", n(1)},
        {"FACT(5)", n(120)},
        {"FACT(5.9)", n(120)},
        {"FACT(170)", n(7.257415615307994e306), 1e293},
        {"FACT(171)", num_error},
        {"FACT(-1)", num_error},
        {"FACTDOUBLE(7)", n(105)},
        {"FACTDOUBLE(8)", n(384)},
        {"FACTDOUBLE(0)", n(1)},
        {"PERMUT(5,2)", n(20)},
        {"PERMUT(5,0)", n(1)},
        {"PERMUT(2,5)", num_error},
        {"PERMUT(1000,500)", num_error},
        {"PERMUTATIONA(3,2)", n(9)},
        {"PERMUTATIONA(0,0)", n(1)},
        {"PERMUTATIONA(0,2)", num_error},
    };
    check(rows);
    // The step limit refuses a long product before it starts.
    context.options.limits.max_function_iterations = 499999;
    EXPECT_EQ(result("COMBIN(1000000,500000)"), resource(LimitKind::FunctionIterations));
    EXPECT_EQ(result("COMBIN(1000000,999999)"), n(1000000));
    context.options.limits.max_function_iterations = 2;
    EXPECT_EQ(result("COMBINA(4,3)"), resource(LimitKind::FunctionIterations));
}

TEST_F(NumericFunctionTest, PairedSumsOfSquares)
{
    set(0, 1, 1, n(1));
    set(0, 2, 1, t("x"));
    set(0, 3, 1, n(3));
    set(0, 1, 2, n(2));
    set(0, 2, 2, n(5));
    set(0, 3, 2, n(1));
    set(0, 4, 2, RuntimeValue::error(FormulaError::Ref));
    const NumericCase rows[] = {
        {"SUMX2MY2({2,3},{1,2})", n(8)},
        {"SUMX2PY2({2,3},{1,2})", n(18)},
        {"SUMXMY2({1,2},{1,2,3})", na_error},
        {"SUMXMY2({1,2;3,4},{1,2,3,5})", n(1)}, // only the counts are compared
        {"SUMX2PY2({\"a\",\"b\"},{\"c\",\"d\"})", div0_error},
        {"SUMXMY2(A1:A3,B1:B3)", n(5)}, // the text row drops its pair
        {"SUMXMY2(A2:A4,B2:B4)", RuntimeValue::error(FormulaError::Ref)},
        {"SUMXMY2({1,#N/A},{#DIV/0!,2})", div0_error},
        {"SUMXMY2(1/0,B1)", div0_error},
        {"SUMX2MY2(1E200,0)", num_error},
    };
    check(rows);
}

} // namespace
} // namespace brindlex::calculation::testing
