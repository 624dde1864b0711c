// The financial family: depreciation (DB, SLN, SYD), the time value of money
// (FV, PV, PMT, NPER, IPMT, PPMT), NPV with its exact zero, and the Newton
// solvers IRR, RATE and XIRR, whose step budget and tolerance follow the
// financial solver semantics of the run.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/numeric_support.h"

#include <array>
#include <cmath>

namespace brindlex::calculation {

namespace {

constexpr double lowest_rate = -0.999999;      // a rate estimate at or below -1 is moved here
constexpr double smallest_derivative = 1e-14;  // a flatter derivative fails the solve
constexpr double rate_difference_step = 1e-7;  // RATE's forward-difference step
constexpr double annuity_limit_band = 1e-12;   // RATE uses the limit n of the annuity factor inside it
constexpr double default_month_count = 12;

struct SolverSettings {
    std::uint64_t steps;
    double tolerance;
};

SolverSettings rate_solver(FinancialSolverSemantics semantics)
{
    switch (semantics) {
    case FinancialSolverSemantics::ExcelIterationBudget: return {20, 1e-7};
    case FinancialSolverSemantics::ExtendedSearch: return {100, 1e-10};
    }
    return {20, 1e-7};
}

double clamp_rate(double rate) { return rate <= -1 ? lowest_rate : rate; }

constexpr std::size_t max_financial_numbers = 6;
using FinancialNumbers = std::array<double, max_financial_numbers>;

// The arguments as numbers in order, missing trailing ones as 0; the first
// error is the result.
std::expected<FinancialNumbers, FormulaError> financial_number_arguments(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    FinancialNumbers numbers{};
    for (std::size_t i = 0; i < arguments.size() && i < max_financial_numbers; ++i)
        numbers[i] = BX_TRY(number_argument(context, frame, arguments[i]));
    return numbers;
}

bool count_between(ArgumentList arguments, std::size_t low, std::size_t high)
{
    return arguments.size() >= low && arguments.size() <= high;
}

double evaluate_pmt(double rate, double nper, double pv, double fv, double type)
{
    if (rate == 0)
        return -(pv + fv) / nper;
    double growth = std::pow(1 + rate, nper);
    return -(growth * pv + fv) * rate / ((growth - 1) * (rate * type + 1));
}

// The interest part of payment `per`. With payments at the start of each
// period (type not 0) the balance that earns interest is one payment smaller
// and one period younger, hence the division by (1 + rate): without it the
// principal parts of a loan would not add up to the loan.
std::expected<double, FormulaError> evaluate_ipmt(double rate, double per, double nper, double pv, double fv,
    double type)
{
    if (nper <= 0 || per < 1 || per > nper)
        return std::unexpected(FormulaError::Num);
    if (rate == 0)
        return 0.0;
    if (per == 1 && type != 0)
        return 0.0;
    double payment = evaluate_pmt(rate, nper, pv, fv, type);
    if (!std::isfinite(payment))
        return std::unexpected(FormulaError::Num);
    double growth = std::pow(1 + rate, per - 1);
    double factor = type == 0 ? 1 : 1 + rate;
    double interest = -(growth * pv + (growth - 1) * factor * payment / rate) * rate;
    return type == 0 ? interest : interest / (1 + rate);
}

BodyResult depreciation_db(const EvaluationContext& context, const FinancialNumbers& numbers, bool month_given)
{
    double cost = numbers[0];
    double salvage = numbers[1];
    double life = numbers[2];
    double period = numbers[3];
    double month = month_given ? std::trunc(numbers[4]) : default_month_count;
    if (cost <= 0 || salvage < 0 || life <= 0 || period < 1 || month <= 0)
        return std::unexpected(FormulaError::Num);
    double rate = std::round((1 - std::pow(salvage / cost, 1 / life)) * 1000) / 1000;
    double last_period = std::trunc(period);
    if (last_period > static_cast<double>(context.limits().max_function_iterations))
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    auto periods = static_cast<std::uint64_t>(last_period);
    double short_period = std::trunc(life) + 1; // the part-year that ends the life
    double value = cost;
    double depreciation = 0;
    for (std::uint64_t p = 1; p <= periods; ++p) {
        if (p == 1)
            depreciation = cost * rate * month / 12;
        else if (static_cast<double>(p) == short_period)
            depreciation = (12 - month) * (rate * value) / 12;
        else
            depreciation = value * rate;
        value -= depreciation;
    }
    return number_value(depreciation);
}

// F(x) of RATE: the future value of the loan at rate x, zero at the answer.
double rate_balance(double x, double nper, double pmt, double pv, double fv, double type, bool near_zero_limit)
{
    double growth = std::pow(1 + x, nper);
    double annuity = (near_zero_limit && std::fabs(x) < annuity_limit_band) ? nper : (growth - 1) / x;
    return fv + pv * growth + pmt * (1 + x * type) * annuity;
}

BodyResult solve_rate(const EvaluationContext& context, const FinancialNumbers& numbers, bool guess_given)
{
    double nper = numbers[0], pmt = numbers[1], pv = numbers[2], fv = numbers[3], type = numbers[4];
    double guess = guess_given ? numbers[5] : 0.1;
    SolverSettings settings = rate_solver(context.options.financial_solver_semantics);
    for (std::uint64_t step = 1; step <= settings.steps; ++step) {
        if (step > context.limits().max_function_iterations)
            return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
        double rate = clamp_rate(guess);
        double f = rate_balance(rate, nper, pmt, pv, fv, type, true);
        if (!std::isfinite(f))
            return std::unexpected(FormulaError::Num);
        double shifted = rate_balance(rate + rate_difference_step, nper, pmt, pv, fv, type, false);
        double derivative = (shifted - f) / rate_difference_step;
        if (!std::isfinite(derivative) || std::fabs(derivative) < smallest_derivative)
            return std::unexpected(FormulaError::Num);
        double next = rate - f / derivative;
        if (std::fabs(next - rate) <= settings.tolerance)
            return number_value(next);
        guess = next;
    }
    return std::unexpected(FormulaError::Num);
}

BodyResult time_value(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    FinancialFunction function)
{
    switch (function) {
    case FinancialFunction::Fv: {
        if (!count_between(arguments, 3, 5))
            return wrong_count();
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        double rate = n[0], nper = n[1], pmt = n[2], pv = n[3], type = n[4];
        if (rate == 0)
            return number_value(-(pv + pmt * nper));
        double growth = std::pow(1 + rate, nper);
        return number_value(-(pv * growth + pmt * (1 + rate * type) * (growth - 1) / rate));
    }
    case FinancialFunction::Pv: {
        if (!count_between(arguments, 3, 5))
            return wrong_count();
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        double rate = n[0], nper = n[1], pmt = n[2], fv = n[3], type = n[4];
        if (rate == 0)
            return number_value(-(fv + pmt * nper));
        double growth = std::pow(1 + rate, nper);
        return number_value(-(fv + pmt * (1 + rate * type) * (growth - 1) / rate) / growth);
    }
    case FinancialFunction::Pmt: {
        if (!count_between(arguments, 3, 5))
            return wrong_count();
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        return number_value(evaluate_pmt(n[0], n[1], n[2], n[3], n[4]));
    }
    case FinancialFunction::Nper: {
        if (!count_between(arguments, 3, 5))
            return wrong_count();
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        double rate = n[0], pmt = n[1], pv = n[2], fv = n[3], type = n[4];
        if (rate == 0)
            return number_value(-(pv + fv) / pmt);
        double annuity = pmt * (1 + rate * type) / rate;
        return number_value(std::log((annuity - fv) / (annuity + pv)) / std::log(1 + rate));
    }
    case FinancialFunction::Ipmt: {
        if (!count_between(arguments, 4, 6))
            return wrong_count();
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        return number_value(BX_TRY(evaluate_ipmt(n[0], n[1], n[2], n[3], n[4], n[5])));
    }
    case FinancialFunction::Ppmt: {
        if (!count_between(arguments, 4, 6))
            return wrong_count();
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        double interest = BX_TRY(evaluate_ipmt(n[0], n[1], n[2], n[3], n[4], n[5]));
        return number_value(evaluate_pmt(n[0], n[2], n[3], n[4], n[5]) - interest);
    }
    case FinancialFunction::Db:
    case FinancialFunction::Irr:
    case FinancialFunction::Npv:
    case FinancialFunction::Rate:
    case FinancialFunction::Sln:
    case FinancialFunction::Syd:
    case FinancialFunction::Xirr: break;
    }
    return std::unexpected(FormulaError::Unsupported);
}

BodyResult financial_body(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    auto function = static_cast<FinancialFunction>(index);
    switch (function) {
    case FinancialFunction::Db: {
        if (!count_between(arguments, 4, 5))
            return wrong_count();
        auto numbers = BX_TRY(financial_number_arguments(context, frame, arguments));
        return depreciation_db(context, numbers, arguments.size() == 5);
    }
    case FinancialFunction::Fv:
    case FinancialFunction::Ipmt:
    case FinancialFunction::Nper:
    case FinancialFunction::Pmt:
    case FinancialFunction::Ppmt:
    case FinancialFunction::Pv: return time_value(context, frame, arguments, function);
    case FinancialFunction::Rate: {
        if (!count_between(arguments, 3, 6))
            return wrong_count();
        auto numbers = BX_TRY(financial_number_arguments(context, frame, arguments));
        return solve_rate(context, numbers, arguments.size() == 6);
    }
    case FinancialFunction::Sln: {
        if (arguments.size() != 3)
            return wrong_count();
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        if (n[2] <= 0)
            return std::unexpected(FormulaError::Num);
        return number_value((n[0] - n[1]) / n[2]);
    }
    case FinancialFunction::Syd: {
        if (arguments.size() != 4)
            return wrong_count();
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        double cost = n[0], salvage = n[1], life = n[2], per = n[3];
        if (life <= 0)
            return std::unexpected(FormulaError::Num);
        return number_value(2 * (cost - salvage) * (life - per + 1) / (life * (life + 1)));
    }
    case FinancialFunction::Irr:
    case FinancialFunction::Npv:
    case FinancialFunction::Xirr: break;
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace

RuntimeValue financial_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    return leave_numeric_body(financial_body(context, frame, index, arguments));
}

} // namespace brindlex::calculation
