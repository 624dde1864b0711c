// The closed-form financial family: fractional prices, effective and nominal
// rates, FVSCHEDULE, ISPMT, MIRR, PDURATION and RRI. Nothing here iterates or
// solves; each check is made right after the argument it concerns.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/numeric_support.h"

#include <cmath>

namespace brindlex::calculation {

namespace {

using Context = EvaluationContext;
using Frame = EvaluationFrame;

BodyResult num_error() { return std::unexpected(FormulaError::Num); }

// DOLLARDE and DOLLARFR: the fraction's denominator scaled to the next power
// of ten at or above it.
BodyResult fractional_price(const Context& context, const Frame& frame, ArgumentList arguments, bool to_decimal)
{
    double dollar = BX_TRY(number_argument(context, frame, arguments[0]));
    double fraction = std::trunc(BX_TRY(number_argument(context, frame, arguments[1])));
    if (fraction == 0)
        return std::unexpected(FormulaError::Div0);
    if (fraction < 0)
        return num_error();
    double digits = std::ceil(std::log10(fraction));
    double scale = whole_power(10.0, static_cast<std::uint64_t>(digits));
    double whole = std::trunc(dollar);
    if (to_decimal)
        return number_value(whole + (dollar - whole) * scale / fraction);
    return number_value(whole + (dollar - whole) * fraction / scale);
}

// EFFECT and NOMINAL: the rate must be positive before the period count is read.
BodyResult compounding(const Context& context, const Frame& frame, ArgumentList arguments, bool effective)
{
    double rate = BX_TRY(number_argument(context, frame, arguments[0]));
    if (rate <= 0)
        return num_error();
    double periods = BX_TRY(number_argument(context, frame, arguments[1]));
    if (periods < 1)
        return num_error();
    double n = std::trunc(periods);
    if (effective)
        return number_value(std::pow(rate / n + 1, n) - 1);
    return number_value(n * (std::pow(rate + 1, 1 / n) - 1));
}

BodyResult interest_part(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double numbers[4];
    for (std::size_t i = 0; i < 4; ++i)
        numbers[i] = BX_TRY(number_argument(context, frame, arguments[i]));
    double rate = numbers[0], per = numbers[1], nper = numbers[2], pv = numbers[3];
    if (nper == 0)
        return std::unexpected(FormulaError::Div0);
    return number_value(-(pv * rate) * (1 - per / nper));
}

BodyResult periods_to_grow(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double numbers[3];
    for (std::size_t i = 0; i < 3; ++i) {
        numbers[i] = BX_TRY(number_argument(context, frame, arguments[i]));
        if (numbers[i] <= 0)
            return num_error();
    }
    double rate = numbers[0], pv = numbers[1], fv = numbers[2];
    return number_value(std::log(fv / pv) / std::log(rate + 1));
}

BodyResult equivalent_rate(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double nper = BX_TRY(number_argument(context, frame, arguments[0]));
    if (nper <= 0)
        return num_error();
    double pv = BX_TRY(number_argument(context, frame, arguments[1]));
    if (pv == 0)
        return num_error();
    double fv = BX_TRY(number_argument(context, frame, arguments[2]));
    return number_value(std::pow(fv / pv, 1 / nper) - 1);
}

std::size_t expected_count(FinancialAdditionalFunction function)
{
    switch (function) {
    case FinancialAdditionalFunction::Dollarde:
    case FinancialAdditionalFunction::Dollarfr:
    case FinancialAdditionalFunction::Effect:
    case FinancialAdditionalFunction::Fvschedule:
    case FinancialAdditionalFunction::Nominal: return 2;
    case FinancialAdditionalFunction::Mirr:
    case FinancialAdditionalFunction::Pduration:
    case FinancialAdditionalFunction::Rri: return 3;
    case FinancialAdditionalFunction::Ispmt: return 4;
    }
    return 0;
}

BodyResult financial_additional_body(const Context& context, const Frame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    auto function = static_cast<FinancialAdditionalFunction>(index);
    if (arguments.size() != expected_count(function))
        return wrong_count();
    switch (function) {
    case FinancialAdditionalFunction::Dollarde: return fractional_price(context, frame, arguments, true);
    case FinancialAdditionalFunction::Dollarfr: return fractional_price(context, frame, arguments, false);
    case FinancialAdditionalFunction::Effect: return compounding(context, frame, arguments, true);
    case FinancialAdditionalFunction::Nominal: return compounding(context, frame, arguments, false);
    case FinancialAdditionalFunction::Ispmt: return interest_part(context, frame, arguments);
    case FinancialAdditionalFunction::Pduration: return periods_to_grow(context, frame, arguments);
    case FinancialAdditionalFunction::Rri: return equivalent_rate(context, frame, arguments);
    case FinancialAdditionalFunction::Fvschedule:
    case FinancialAdditionalFunction::Mirr: break;
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace

RuntimeValue financial_additional_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    return leave_numeric_body(financial_additional_body(context, frame, index, arguments));
}

} // namespace brindlex::calculation
