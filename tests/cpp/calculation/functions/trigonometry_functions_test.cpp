/*
 * Evaluates trigonometric, combinatorial and paired-sum formulas and compares them with known
 * values, some within a stated tolerance. The combinatorial test also lowers the iteration limit
 * in the shared context between formulas.
 */
#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, TrigonometryDomainsAndReciprocals)
{
    const NumericCase rows[] = {
        {"ACOTH(2)", n(0.5493061443340549), 1e-15},
        {"ATANH(0.5)", n(0.5493061443340549), 1e-15},
        {"ASINH(1)", n(0.881373587019543), 1e-15},
        {"ASINH(-1)", n(-0.881373587019543), 1e-15},
        {"ASINH(1E300)", n(691.4686750787736), 1e-12},
        {"SIN(1E300)", n(std::sin(1e300))}, // no bound on the circular functions
    };
    check(rows);
    // Read through the sign bit, because -0.0 and 0.0 compare equal.
    EXPECT_TRUE(std::signbit(result("ASINH(-0)").as_number()));
}

TEST_F(NumericFunctionTest, Combinatorics)
{
    // Doubles near 1.18e17 lie 16 apart, so 64 allows four steps.
    const NumericCase rows[] = {
        {"COMBIN(60,30)", n(118264581564861424.0), 64},
        {"FACT(170)", n(7.257415615307994e306), 1e293},
    };
    check(rows);
    // The step limit refuses a long product before it starts.
    context.options.limits.max_function_iterations = 499999;
    // 500000 factors are one more than the limit allows; choosing 999999 passes because it equals
    // choosing 1.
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
    // The first and third rows give (1 - 2)² + (3 - 1)² = 5.
    const NumericCase rows[] = {
        {"SUMXMY2(A1:A3,B1:B3)", n(5)}, // the text row drops its pair
        {"SUMXMY2(A2:A4,B2:B4)", RuntimeValue::error(FormulaError::Ref)},
        {"SUMXMY2(1/0,B1)", div0_error},
    };
    check(rows);
}

} // namespace
} // namespace brindlex::calculation::testing
