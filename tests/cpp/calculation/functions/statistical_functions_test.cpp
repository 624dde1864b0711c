/*
 * Checks paired statistics and probability distributions by passing formula tables to the
 * fixture's check(), which compares exactly unless a row names a tolerance. The paired cases first
 * fill the cells their formulas refer to, and the distribution cases end by lowering the iteration
 * budget.
 */
#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, PairedStatistics)
{
    // A1:A4 = 1, 2, 3, 4; B1:B4 = 2, "x", 6, 9; C1:C3 = 1, #N/A, 3.
    for (std::uint32_t row = 1; row <= 4; ++row)
        set(0, row, 1, n(row));
    set(0, 1, 2, n(2));
    set(0, 2, 2, t("x"));
    set(0, 3, 2, n(6));
    set(0, 4, 2, n(9));
    set(0, 1, 3, n(1));
    set(0, 2, 3, na_error);
    set(0, 3, 3, n(3));
    // The text in B2 removes A2 as well, so SLOPE and INTERCEPT fit (1,2), (3,6), (4,9): slope
    // (32/3) / (14/3) = 16/7, intercept 17/3 - 16/7 * 8/3 = -3/7.
    const NumericCase rows[] = {
        {"CORREL({1,2,3},{2,4,6})", n(1), 1e-15},
        {"PEARSON({1,2,3},{3,2,1})", n(-1), 1e-15},
        {"CORREL(A1:A3,A1:A4)", na_error}, // counts differ, blanks or not
        {"CORREL(A1:A3,B1:B3)", n(1), 1e-15}, // the text row drops its pair
        {"SLOPE(B1:B4,A1:A4)", n(2.285714285714286), 1e-12},
        {"INTERCEPT(B1:B4,A1:A4)", n(-0.4285714285714288), 1e-12},
        {"RSQ({1,2,3},{2,4,7})", n(0.9868421052631579), 1e-12},
        {"COVARIANCE.P({1,2,3},{1,2,3})", n(2.0 / 3.0), 1e-15},
        {"COVAR({1,2,3},{1,2,3})", n(2.0 / 3.0), 1e-15},
        {"CORREL(C1:C3,A1:A3)", na_error},
    };
    check(rows);
}

TEST_F(NumericFunctionTest, NormalDistributions)
{
    // POISSON.DIST cuts 2.7 down to 2, hence e^-1 / 2!.
    const NumericCase rows[] = {
        {"NORMSDIST(1.96)", n(0.9750021048517795), 1e-15},
        {"NORM.S.DIST(1,TRUE)", n(0.8413447460685429), 1e-15},
        {"GAUSS(2)", n(0.4772498680518208), 1e-15},
        {"NORM.DIST(42,40,1.5,TRUE)", n(0.9087887802741321), 1e-15},
        {"NORMDIST(42,40,1.5,FALSE)", n(0.10934004978399577), 1e-15},
        {"EXPON.DIST(0.2,10,TRUE)", n(0.8646647167633873), 1e-15},
        {"POISSON.DIST(2.7,1,FALSE)", n(std::exp(-1.0) / 2)},
        {"POISSON.DIST(0,1,TRUE)", n(std::exp(-1.0))},
        {"POISSON(2,3,TRUE)", n(std::exp(-3.0) * (1 + 3 + 4.5)), 1e-15},
    };
    check(rows);
    // Lowered after the table so its rows keep the normal budget. The bound fits a sum over 0
    // through x: 11 terms for x = 10, 10 for x = 9.
    context.options.limits.max_function_iterations = 10;
    EXPECT_EQ(result("POISSON.DIST(10,1,TRUE)"), resource(LimitKind::FunctionIterations));
    EXPECT_TRUE(result("POISSON.DIST(9,1,TRUE)").is_number());
}

} // namespace
} // namespace brindlex::calculation::testing
