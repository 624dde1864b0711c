/*
 * Evaluates loan, depreciation, rate and conversion formulas and compares the results with known
 * numbers, within a tolerance given for each. Tables of plain cases go through `check`; cases that
 * depend on a solver mode or an iteration limit change `context.options` first and call `result`
 * directly. Such a change holds for the rest of its test, so the order of those statements
 * matters.
 */
#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, TimeValueOfMoney)
{
    // Money paid out is negative. Two payments of 100 at 10% grow to 100 * 1.1 + 100 = 210; paid
    // at the start of the period they earn one more period, 210 * 1.1 = 231.
    const NumericCase rows[] = {
        {"PMT(0.1,10,1000)", n(-162.74539488251153), 1e-9},
        {"PMT(0.1,10,1000,0,1)", n(-147.95035898410139), 1e-9},
        {"FV(0.1,2,-100)", n(210), 1e-9},
        {"FV(0.1,2,-100,,1)", n(231), 1e-9},
        {"PV(0.1,2,-100)", n(173.55371900826447), 1e-9},
        {"NPER(0.1,-162.74539488251153,1000)", n(10), 1e-9},
    };
    check(rows);
}

TEST_F(NumericFunctionTest, InterestAndPrincipalParts)
{
    const NumericCase rows[] = {
        {"IPMT(0.1,1,10,1000)", n(-100), 1e-9},
        // Payments at the start of the period: the balance is one payment smaller.
        {"IPMT(0.1,2,3,1000,0,1)", n(-63.44410876132931), 1e-9},
        {"IPMT(0.1,3,3,1000,0,1)", n(-33.232628398791545), 1e-9},
        {"PPMT(0.1,1,10,1000)", n(-62.74539488251153), 1e-9},
        {"PPMT(0.1,1,3,1000,0,1)", n(-365.5589123867069), 1e-9},
    };
    check(rows);
    // The principal parts of a loan add up to the loan, for both payment types.
    for (std::string_view type : {"0", "1"}) {
        double principal = 0;
        for (int per = 1; per <= 3; ++per) {
            RuntimeValue part = result("PPMT(0.1," + std::to_string(per) + ",3,1000,0," + std::string(type) + ")");
            ASSERT_TRUE(part.is_number()) << type;
            principal += part.as_number();
        }
        EXPECT_NEAR(principal, -1000, 1e-9) << "type " << type;
    }
}

TEST_F(NumericFunctionTest, DecliningBalance)
{
    // The rate is 1 - (100/1000)^(1/5), rounded to 0.369. Year 1 takes 369, so year 2 takes 631 *
    // 0.369 = 232.839.
    const NumericCase rows[] = {
        {"DB(1000,100,5,2)", n(232.839), 1e-9},
    };
    check(rows);
    // The part-year after the life: (12 - month) / 12 of a full year.
    double value = 1000;
    // With 6 months in the first year, 184.5 is written off and 815.5 carried into four full
    // years; period 6 takes the other half-year.
    double depreciation = 1000 * 0.369 * 6 / 12;
    value -= depreciation;
    for (int period = 2; period <= 5; ++period) {
        depreciation = value * 0.369;
        value -= depreciation;
    }
    EXPECT_TRUE(matches_case(result("DB(1000,100,5,6,6)"), {"DB(1000,100,5,6,6)", n(6 * 0.369 * value / 12), 1e-9}));
    // The limit follows the period asked for: 10 is still within it, 11 is not.
    context.options.limits.max_function_iterations = 10;
    EXPECT_EQ(result("DB(1000,100,5,11)"), resource(LimitKind::FunctionIterations));
    EXPECT_TRUE(result("DB(1000,100,5,10)").is_number());
}

TEST_F(NumericFunctionTest, RateSolverUnderBothSemantics)
{
    EXPECT_TRUE(matches_case(result("RATE(10,-200,1000)"), {"RATE", n(0.15098414477112768), 1e-9}));
    EXPECT_EQ(result("RATE(10,-200,1000,0,0,5)"), num_error); // needs 22 steps
    // Without payment or present value the balance is zero at any rate, so there is no slope to
    // follow.
    EXPECT_EQ(result("RATE(10,0,0)"), num_error);              // a flat balance
    context.options.financial_solver_semantics = FinancialSolverSemantics::ExtendedSearch;
    // The extended search reaches the root from the same guess of 5 that failed above.
    EXPECT_TRUE(matches_case(result("RATE(10,-200,1000,0,0,5)"), {"RATE", n(0.15098414477112573), 1e-12}));
    context.options.financial_solver_semantics = FinancialSolverSemantics::ExcelIterationBudget;
    // From the default guess the solver gets by with five steps but not four. Running into the
    // limit is a resource error, not the #NUM! of a failed search.
    context.options.limits.max_function_iterations = 4;
    EXPECT_EQ(result("RATE(10,-200,1000)"), resource(LimitKind::FunctionIterations));
    context.options.limits.max_function_iterations = 5;
    EXPECT_TRUE(result("RATE(10,-200,1000)").is_number());
}

TEST_F(NumericFunctionTest, ClosedFormFinance)
{
    // The digits after the point are a numerator: 1.02 in sixteenths is 1 + 2/16 = 1.125. A
    // denominator of 10 takes one digit, so 1.1 stays 1.1. NOMINAL has a wider tolerance because
    // its input is a rounded rate.
    const NumericCase rows[] = {
        {"DOLLARDE(1.02,16)", n(1.125), 1e-12},
        {"DOLLARFR(1.125,16)", n(1.02), 1e-12},
        {"DOLLARDE(1.1,10)", n(1.1), 1e-12},
        {"DOLLARDE(-1.02,16)", n(-1.125), 1e-12},
        {"EFFECT(0.0525,4)", n(0.05354266737075819), 1e-12},
        {"NOMINAL(0.053543,4)", n(0.0525), 1e-6},
        {"PDURATION(0.025,2000,2200)", n(3.859866162622662), 1e-12},
        {"RRI(96,10000,11000)", n(0.0009933073762913303), 1e-15},
    };
    check(rows);
}

} // namespace
} // namespace brindlex::calculation::testing
