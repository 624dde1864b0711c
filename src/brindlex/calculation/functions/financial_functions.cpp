// The financial family: depreciation (DB, SLN, SYD), the time value of money
// (FV, PV, PMT, NPER, IPMT, PPMT), NPV with its exact zero, and the Newton
// solvers IRR, RATE and XIRR, whose step budget and tolerance follow the
// financial solver semantics of the run.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/date_support.h"
#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/syntax/decimal.h"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace brindlex::calculation {

namespace {

constexpr double lowest_rate = -0.999999;      // a rate estimate at or below -1 is moved here
constexpr double smallest_derivative = 1e-14;  // a flatter derivative fails the solve
constexpr double rate_difference_step = 1e-7;  // RATE's forward-difference step
constexpr double annuity_limit_band = 1e-12;   // RATE uses the limit n of the annuity factor inside it
constexpr double months_per_year = 12;        // DB's first year has at most this many months
constexpr double default_month_count = months_per_year;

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

SolverSettings xirr_solver(FinancialSolverSemantics semantics)
{
    switch (semantics) {
    case FinancialSolverSemantics::ExcelIterationBudget: return {100, 1e-8};
    case FinancialSolverSemantics::ExtendedSearch: return {100, 1e-10};
    }
    return {100, 1e-8};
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

// Payments fall at the end of each period (type 0) or at its start (any
// other type): the time-value functions and RATE read no other value into it.
double payment_timing(double type) { return type == 0 ? 0 : 1; }

double evaluate_pmt(double rate, double nper, double pv, double fv, double type)
{
    if (rate == 0)
        return -(pv + fv) / nper;
    double growth = std::pow(1 + rate, nper);
    return -(growth * pv + fv) * rate / ((growth - 1) * (rate * type + 1));
}

double evaluate_fv(double rate, double nper, double pmt, double pv, double type)
{
    if (rate == 0)
        return -(pv + pmt * nper);
    double growth = std::pow(1 + rate, nper);
    return -(pv * growth + pmt * (1 + rate * type) * (growth - 1) / rate);
}

double evaluate_pv(double rate, double nper, double pmt, double fv, double type)
{
    if (rate == 0)
        return -(fv + pmt * nper);
    double growth = std::pow(1 + rate, nper);
    return -(fv + pmt * (1 + rate * type) * (growth - 1) / rate) / growth;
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
    if (cost <= 0 || salvage < 0 || life <= 0 || period < 1 || month <= 0 || month > months_per_year)
        return std::unexpected(FormulaError::Num);
    double rate = std::round((1 - std::pow(salvage / cost, 1 / life)) * 1000) / 1000;
    double last_period = std::trunc(period);
    BX_TRY(within_function_iterations(context.limits(), last_period));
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

// Near a zero rate the annuity factor is its limit, nper, or the formula as written.
enum class ZeroRateAnnuity : bool { Formula, Limit };

// F(x) of RATE: the future value of the loan at rate x, zero at the answer.
double rate_balance(double x, double nper, double pmt, double pv, double fv, double type, ZeroRateAnnuity zero_rate)
{
    const bool near_zero_limit = zero_rate == ZeroRateAnnuity::Limit;
    double growth = std::pow(1 + x, nper);
    double annuity = (near_zero_limit && std::fabs(x) < annuity_limit_band) ? nper : (growth - 1) / x;
    return fv + pv * growth + pmt * (1 + x * type) * annuity;
}

BodyResult solve_rate(const EvaluationContext& context, const FinancialNumbers& numbers, bool guess_given)
{
    double nper = numbers[0], pmt = numbers[1], pv = numbers[2], fv = numbers[3], type = payment_timing(numbers[4]);
    double guess = guess_given ? numbers[5] : 0.1;
    SolverSettings settings = rate_solver(context.options.financial_solver_semantics);
    for (std::uint64_t step = 1; step <= settings.steps; ++step) {
        BX_TRY(within_function_iterations(context.limits(), step));
        double rate = clamp_rate(guess);
        double f = rate_balance(rate, nper, pmt, pv, fv, type, ZeroRateAnnuity::Limit);
        if (!std::isfinite(f))
            return std::unexpected(FormulaError::Num);
        double shifted = rate_balance(rate + rate_difference_step, nper, pmt, pv, fv, type, ZeroRateAnnuity::Formula);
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

// The numbers of cash-flow arguments with their exact decimals; blanks, texts
// and logicals are skipped wherever they stand, the first error is the result.
struct CashFlow {
    double value;
    std::optional<Decimal> exact;
};

std::expected<std::vector<CashFlow>, FormulaError> collect_financial_values(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    std::uint64_t cell_total = 0;
    std::vector<CollectedValue> values =
        BX_TRY(collect_argument_values(context, frame, arguments, cell_total, SheetSpanPolicy::RejectSpans));
    std::vector<CashFlow> flows;
    flows.reserve(values.size());
    for (const CollectedValue& item : values) {
        if (item.value.is_error())
            return std::unexpected(item.value.as_error());
        if (item.value.is_number())
            flows.push_back(CashFlow{item.value.as_number(), item.exact});
    }
    return flows;
}

constexpr std::size_t max_npv_values = 2147483647; // periods are counted in 32 bits
constexpr double near_zero_ratio = 1e-15;          // the snap of a sum whose exact value is zero

// The exact running sum of NPV while the rate and every value so far are exact.
class ExactPresentValue {
public:
    ExactPresentValue(std::optional<Decimal> rate)
    {
        if (!rate)
            return;
        auto one_plus = decimal_add_sub(Decimal{1, 0}, *rate, DecimalStep::Add);
        if (!one_plus)
            return;
        m_growth = rational_from_decimal(*one_plus);
        m_active = m_growth.has_value();
    }

    /// Adds value / growth^period; answers whether the exact sum is now zero.
    bool add(const std::optional<Decimal>& value, std::uint64_t period)
    {
        if (!m_active)
            return false;
        std::optional<Rational> term;
        if (value) {
            auto numerator = rational_from_decimal(*value);
            auto power = rational_pow(*m_growth, static_cast<std::uint32_t>(period));
            if (numerator && power)
                term = rational_div(*numerator, *power);
        }
        std::optional<Rational> sum = term ? rational_add(m_sum, *term) : std::nullopt;
        if (!sum) {
            m_active = false;
            return false;
        }
        m_sum = *sum;
        return m_sum.numerator == 0;
    }

private:
    bool m_active = false;
    std::optional<Rational> m_growth;
    Rational m_sum;
};

BodyResult net_present_value(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    EvaluatedScalar rate_argument = BX_TRY(evaluate_number_argument(context, frame, arguments[0]));
    double rate = rate_argument.value.as_number();
    if (rate == -1)
        return std::unexpected(FormulaError::Div0);
    std::vector<CashFlow> flows = BX_TRY(collect_financial_values(context, frame, arguments.subspan(1)));
    if (flows.size() > max_npv_values)
        return std::unexpected(FormulaError::Num);
    bool near_zero = context.options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero;
    ExactPresentValue exact(near_zero ? rate_argument.exact : std::nullopt);
    double sum = 0;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        std::uint64_t period = i + 1;
        double term = flows[i].value / whole_power(1 + rate, period);
        double previous = sum;
        sum = previous + term;
        if (near_zero && exact.add(flows[i].exact, period)
            && (sum == 0 || std::fabs(sum) <= near_zero_ratio * std::max(std::fabs(previous), std::fabs(term))))
            sum = 0;
    }
    return number_value(sum);
}

bool has_both_signs(const std::vector<double>& values)
{
    bool positive = false, negative = false;
    for (double value : values) {
        positive = positive || value > 0;
        negative = negative || value < 0;
    }
    return positive && negative;
}

// The work of step k of a solver over n values, against max_function_iterations.
FormulaError charge_solver_step(const EvaluationContext& context, std::uint64_t values, std::uint64_t step)
{
    std::uint64_t work = 0;
    if (__builtin_mul_overflow(values, step, &work))
        return FormulaError::Num;
    if (auto within = within_function_iterations(context.limits(), work); !within)
        return within.error();
    return FormulaError::NoError;
}

// The net present value of the flows at a rate and its derivative by the rate.
struct RateStep {
    double value;
    double derivative;
};

// Newton's method from `guess` for the rate where `at_rate` is zero, shared by
// IRR and XIRR: each step is charged against the iteration limit, a rate at or
// below -1 is clamped, and a flat or non-finite step fails with #NUM!.
template<typename AtRate>
BodyResult solve_rate(const EvaluationContext& context, SolverSettings settings, std::uint64_t work_per_step,
    double guess, AtRate at_rate)
{
    for (std::uint64_t step = 1; step <= settings.steps; ++step) {
        FormulaError charge = charge_solver_step(context, work_per_step, step);
        if (charge != FormulaError::NoError)
            return std::unexpected(charge);
        double rate = clamp_rate(guess);
        RateStep at = at_rate(rate);
        if (!std::isfinite(at.value) || !std::isfinite(at.derivative)
            || std::fabs(at.derivative) < smallest_derivative)
            return std::unexpected(FormulaError::Num);
        double next = rate - at.value / at.derivative;
        if (std::fabs(next - rate) <= settings.tolerance)
            return number_value(next);
        guess = next;
    }
    return std::unexpected(FormulaError::Num);
}

// Rates where IRR's fallback looks for a change of sign of the net present
// value, above -1 and far into the high rates a guess may point at.
constexpr std::array<double, 22> irr_bracket_rates = {-0.99, -0.9, -0.75, -0.5, -0.25, -0.1, 0, 0.05, 0.1, 0.2,
    0.35, 0.5, 0.75, 1, 2, 4, 8, 16, 32, 64, 128, 256};
constexpr int irr_bisection_steps = 60; // halves a bracket below a double's spacing

// IRR when Newton's method from the guess fails: the bracket between two of
// the rates above where the value changes sign, the one nearest the guess,
// halved until its ends meet. #NUM! when the value changes sign nowhere.
// Each value taken is one solver step, charged after `steps_taken`.
template<typename ValueAt>
BodyResult bracketed_internal_rate(const EvaluationContext& context, std::uint64_t work_per_step,
    std::uint64_t steps_taken, double guess, ValueAt value_at)
{
    std::uint64_t step = steps_taken;
    auto charged_value = [&](double rate) -> std::expected<double, FormulaError> {
        FormulaError charge = charge_solver_step(context, work_per_step, ++step);
        if (charge != FormulaError::NoError)
            return std::unexpected(charge);
        return value_at(rate);
    };
    std::array<double, irr_bracket_rates.size()> values{};
    for (std::size_t i = 0; i < irr_bracket_rates.size(); ++i) {
        values[i] = BX_TRY(charged_value(irr_bracket_rates[i]));
        if (values[i] == 0)
            return number_value(irr_bracket_rates[i]);
    }
    std::optional<std::size_t> nearest;
    double nearest_distance = 0;
    for (std::size_t i = 0; i + 1 < irr_bracket_rates.size(); ++i) {
        if (!std::isfinite(values[i]) || !std::isfinite(values[i + 1]) || std::signbit(values[i]) == std::signbit(values[i + 1]))
            continue;
        const double low = irr_bracket_rates[i], high = irr_bracket_rates[i + 1];
        const double distance = guess < low ? low - guess : guess > high ? guess - high : 0;
        if (!nearest || distance < nearest_distance) {
            nearest = i;
            nearest_distance = distance;
        }
    }
    if (!nearest)
        return std::unexpected(FormulaError::Num);
    double low = irr_bracket_rates[*nearest], high = irr_bracket_rates[*nearest + 1];
    const bool low_negative = std::signbit(values[*nearest]);
    for (int halving = 0; halving < irr_bisection_steps; ++halving) {
        const double middle = low + (high - low) / 2;
        if (middle <= low || middle >= high)
            break;
        const double value = BX_TRY(charged_value(middle));
        if (value == 0)
            return number_value(middle);
        if (!std::isfinite(value))
            return std::unexpected(FormulaError::Num);
        (std::signbit(value) == low_negative ? low : high) = middle;
    }
    return number_value(low + (high - low) / 2);
}

BodyResult internal_rate(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    std::vector<CashFlow> flows = BX_TRY(collect_financial_values(context, frame, arguments.first(1)));
    std::vector<double> values;
    values.reserve(flows.size());
    for (const CashFlow& flow : flows)
        values.push_back(flow.value);
    if (!has_both_signs(values))
        return std::unexpected(FormulaError::Num);
    double guess = 0.1;
    if (arguments.size() == 2)
        guess = BX_TRY(number_argument(context, frame, arguments[1]));
    // A rate at or below -100% discounts nothing: no guess at all.
    if (guess <= -1)
        return std::unexpected(FormulaError::Value);
    SolverSettings settings = rate_solver(context.options.financial_solver_semantics);
    auto at_rate = [&](double rate) {
        RateStep at{values[0], 0};
        for (std::size_t j = 1; j < values.size(); ++j) {
            double discount = whole_power(1 + rate, j);
            at.value += values[j] / discount;
            at.derivative -= static_cast<double>(j) * values[j] / whole_power(1 + rate, j + 1);
        }
        return at;
    };
    BodyResult newton = solve_rate(context, settings, values.size(), guess, at_rate);
    // A guess far from the rate (IRR(flows, 17)) leaves Newton's method on a
    // flat or wandering path; a rate that exists is still found by its bracket.
    if (newton || newton.error() != FormulaError::Num)
        return newton;
    return bracketed_internal_rate(context, values.size(), settings.steps, guess,
        [&](double rate) { return at_rate(rate).value; });
}

constexpr double days_per_year = 365;

std::expected<std::vector<CollectedValue>, FormulaError> collect_flows(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& argument)
{
    std::uint64_t cell_total = 0;
    return collect_argument_values(context, frame, ArgumentList(&argument, 1), cell_total,
        SheetSpanPolicy::RejectSpans);
}

BodyResult solve_xirr(const EvaluationContext& context, const std::vector<double>& values,
    const std::vector<double>& dates, double guess)
{
    SolverSettings settings = xirr_solver(context.options.financial_solver_semantics);
    std::size_t pairs = std::min(values.size(), dates.size());
    std::uint64_t work_per_step = values.empty() ? 1 : values.size();
    return solve_rate(context, settings, work_per_step, guess, [&](double rate) {
        RateStep at{0, 0};
        for (std::size_t j = 0; j < pairs; ++j) {
            double years = (dates[j] - dates[0]) / days_per_year;
            at.value += values[j] / std::pow(1 + rate, years);
            if (years != 0)
                at.derivative += -values[j] * years / std::pow(1 + rate, years + 1);
        }
        return at;
    });
}

// Each value and date of XIRR is a number: an error is itself, anything else #VALUE!.
std::expected<double, FormulaError> flow_number(const CollectedValue& item)
{
    if (item.value.is_error())
        return std::unexpected(item.value.as_error());
    if (!item.value.is_number())
        return std::unexpected(FormulaError::Value);
    return item.value.as_number();
}

BodyResult dated_internal_rate(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    std::vector<CollectedValue> value_items = BX_TRY(collect_flows(context, frame, arguments[0]));
    std::vector<CollectedValue> date_items = BX_TRY(collect_flows(context, frame, arguments[1]));
    if (value_items.empty() || value_items.size() != date_items.size())
        return std::unexpected(FormulaError::Num);
    std::vector<double> values;
    values.reserve(value_items.size());
    for (const CollectedValue& item : value_items)
        values.push_back(BX_TRY(flow_number(item)));
    if (!has_both_signs(values))
        return std::unexpected(FormulaError::Num);
    workbook::DateSystem system = date_system_of(context);
    std::vector<double> dates;
    dates.reserve(date_items.size());
    for (const CollectedValue& item : date_items) {
        double date = std::trunc(BX_TRY(flow_number(item)));
        if (!is_serial_in_range(system, date))
            return std::unexpected(FormulaError::Value);
        if (!dates.empty() && date < dates.front())
            return std::unexpected(FormulaError::Num);
        dates.push_back(date);
    }
    double guess = 0.1;
    if (arguments.size() == 3)
        guess = BX_TRY(number_argument(context, frame, arguments[2]));
    return solve_xirr(context, values, dates, guess);
}

BodyResult time_value(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    FinancialFunction function)
{
    switch (function) {
    case FinancialFunction::Fv: {
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        return number_value(evaluate_fv(n[0], n[1], n[2], n[3], payment_timing(n[4])));
    }
    case FinancialFunction::Pv: {
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        return number_value(evaluate_pv(n[0], n[1], n[2], n[3], payment_timing(n[4])));
    }
    case FinancialFunction::Pmt: {
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        return number_value(evaluate_pmt(n[0], n[1], n[2], n[3], payment_timing(n[4])));
    }
    case FinancialFunction::Nper: {
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        double rate = n[0], pmt = n[1], pv = n[2], fv = n[3], type = payment_timing(n[4]);
        if (rate == 0)
            return number_value(-(pv + fv) / pmt);
        double annuity = pmt * (1 + rate * type) / rate;
        return number_value(std::log((annuity - fv) / (annuity + pv)) / std::log(1 + rate));
    }
    case FinancialFunction::Ipmt: {
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        return number_value(BX_TRY(evaluate_ipmt(n[0], n[1], n[2], n[3], n[4], payment_timing(n[5]))));
    }
    case FinancialFunction::Ppmt: {
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        const double type = payment_timing(n[5]);
        double interest = BX_TRY(evaluate_ipmt(n[0], n[1], n[2], n[3], n[4], type));
        return number_value(evaluate_pmt(n[0], n[2], n[3], n[4], type) - interest);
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

} // namespace

BodyResult financial_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    auto function = static_cast<FinancialFunction>(index);
    switch (function) {
    case FinancialFunction::Db: {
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
        auto numbers = BX_TRY(financial_number_arguments(context, frame, arguments));
        return solve_rate(context, numbers, arguments.size() == 6);
    }
    case FinancialFunction::Sln: {
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        if (n[2] <= 0)
            return std::unexpected(FormulaError::Num);
        return number_value((n[0] - n[1]) / n[2]);
    }
    case FinancialFunction::Syd: {
        auto n = BX_TRY(financial_number_arguments(context, frame, arguments));
        double cost = n[0], salvage = n[1], life = n[2], per = n[3];
        // A period past the life has no depreciation to give.
        if (life <= 0 || per > life)
            return std::unexpected(FormulaError::Num);
        return number_value(2 * (cost - salvage) * (life - per + 1) / (life * (life + 1)));
    }
    case FinancialFunction::Irr: return internal_rate(context, frame, arguments);
    case FinancialFunction::Npv: return net_present_value(context, frame, arguments);
    case FinancialFunction::Xirr: return dated_internal_rate(context, frame, arguments);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
