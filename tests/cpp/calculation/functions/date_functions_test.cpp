// The date and time families where a case file cannot reach: the 1904 date
// system, the caller's clock values, holidays held in cells, and the
// iteration limit of the working-day functions set low.
#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

class DateFunctionTest : public NumericFunctionTest {};

TEST_F(DateFunctionTest, Serials1904StartOnTheFirstOfJanuary1904)
{
    snapshot.date_system = workbook::DateSystem::Excel1904;
    const NumericCase rows[] = {
        {"DATE(1904,1,1)", n(0)},
        {"DATE(1904,1,2)", n(1)},
        {"DATE(1904,1,0)", num_error},
        {"DATE(1900,2,29)", num_error},
        {"DATE(2020,1,1)", n(42369)},
        {"DATE(9999,12,31)", n(2957003)},
        {"DATE(9999,12,32)", num_error},
        {"YEAR(2957003)", n(9999)},
        {"YEAR(2957004)", num_error},
        {"DAY(0)", n(1)},
        // 1904 is a leap year: serial 59 is 29 February, 60 the first of March.
        {"DAY(59)", n(29)},
        {"MONTH(60)", n(3)},
        {"EOMONTH(0,1)", n(59)},
        {"EDATE(0,-1)", num_error},
        // 1904-01-01 is a Friday.
        {"WEEKDAY(0)", n(6)},
        {"WEEKDAY(0,2)", n(5)},
        {"NETWORKDAYS(0,6)", n(5)},
        {"WORKDAY(0,1)", n(3)},
        {"WORKDAY(3,-1)", n(0)},
        {"WEEKNUM(0)", n(1)},
        {"WEEKNUM(DATE(2021,1,3))", n(2)},
        {"ISOWEEKNUM(DATE(2021,1,1))", n(53)},
        {"ISOWEEKNUM(0)", n(53)},
        {"DAYS(2957003,0)", n(2957003)},
        {"DAYS(2957004,0)", num_error},
        {"DATEDIF(DATE(2020,1,31),DATE(2020,3,1),\"MD\")", n(-1)},
        {"YEARFRAC(DATE(2020,1,1),DATE(2020,7,1),1)", n(182.0 / 366)},
        {"DAYS360(DATE(2020,2,29),DATE(2020,3,31))", n(30)},
    };
    check(rows);
}

TEST_F(DateFunctionTest, TodayAndNowAnswerTheCallersClockValuesUnchanged)
{
    EXPECT_EQ(result("TODAY()"), e(FormulaError::Unsupported));
    EXPECT_EQ(result("NOW()"), e(FormulaError::Unsupported));
    context.options.today_serial = 45000.0;
    EXPECT_EQ(result("TODAY()"), n(45000));
    // Only the value that was set is read: NOW stays without a clock value.
    EXPECT_EQ(result("NOW()"), e(FormulaError::Unsupported));
    context.options.today_serial = 45000.75;
    context.options.now_serial = 45000.5;
    const NumericCase rows[] = {
        {"TODAY()", n(45000.75)},
        {"NOW()", n(45000.5)},
        {"HOUR(NOW())", n(12)},
        {"YEAR(TODAY())", n(2023)},
        {"DAYS(TODAY(),DATE(2023,1,1))", n(73)},
    };
    check(rows);
}

TEST_F(DateFunctionTest, HolidaysInCellsSkipTextsAndLogicals)
{
    set(0, 1, 1, n(44201));       // Tuesday 2021-01-05
    set(0, 2, 1, t("44202"));     // a text, even of a number, is no holiday
    set(0, 3, 1, b(true));
    set(0, 4, 1, n(44203.9));     // Thursday 2021-01-07, its fraction dropped
    const NumericCase rows[] = {
        {"NETWORKDAYS(44200,44204,A1:A5)", n(3)},
        {"WORKDAY(44200,2,A1:A5)", n(44204)},
    };
    check(rows);
    set(0, 5, 1, e(FormulaError::Div0));
    EXPECT_EQ(result("NETWORKDAYS(44200,44204,A1:A5)"), e(FormulaError::Div0));
    EXPECT_EQ(result("WORKDAY(44200,2,A1:A5)"), e(FormulaError::Div0));
}

TEST_F(DateFunctionTest, WorkingDaysStopAtTheIterationLimit)
{
    context.options.limits.max_function_iterations = 5;
    const RuntimeValue limit = resource(LimitKind::FunctionIterations);
    // 2021-01-08 is a Friday; the weekend's two steps count.
    const NumericCase rows[] = {
        {"WORKDAY(44204,3)", n(44209)},
        {"WORKDAY(44204,4)", limit},
        {"WORKDAY(44204,6)", limit},
        {"NETWORKDAYS(44204,44208)", n(3)},
        {"NETWORKDAYS(44208,44204)", n(-3)},
        {"NETWORKDAYS(44204,44209)", limit},
    };
    check(rows);
}

} // namespace
} // namespace brindlex::calculation::testing
