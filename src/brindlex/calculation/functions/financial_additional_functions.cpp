// The closed-form financial family: fractional prices, effective and nominal
// rates, FVSCHEDULE, ISPMT, MIRR, PDURATION and RRI. Nothing here iterates or
// solves; each check is made right after the argument it concerns.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

#include <cmath>
#include <limits>
#include <vector>

namespace brindlex::calculation {

namespace {

using Context = EvaluationContext;
using Frame = EvaluationFrame;

// DOLLARFR or DOLLARDE.
enum class PriceNotation : bool { ToFraction, ToDecimal };

// DOLLARDE and DOLLARFR: the fraction's denominator scaled to the next power
// of ten at or above it.
BodyResult fractional_price(const Context& context, const Frame& frame, ArgumentList arguments, PriceNotation notation)
{
    const bool to_decimal = notation == PriceNotation::ToDecimal;
    double dollar = BX_TRY(number_argument(context, frame, arguments[0]));
    // Truncation comes before both tests, so 0.5 and -0.5 each become a zero denominator and give
    // #DIV/0!, while -1 or lower gives #NUM!. Past the tests the denominator is a whole number of
    // at least 1.
    double fraction = std::trunc(BX_TRY(number_argument(context, frame, arguments[1])));
    if (fraction == 0)
        return std::unexpected(FormulaError::Div0);
    if (fraction < 0)
        return num_error();
    // Since the denominator is at least 1, its logarithm is not negative and the cast to an
    // unsigned exponent holds. A denominator of 16 gives 2 digits and a scale of 100, 10 gives 1
    // and 10, and 1 gives 0 and 1.
    double digits = std::ceil(std::log10(fraction));
    double scale = whole_power(10.0, static_cast<std::uint64_t>(digits));
    // Truncation towards zero leaves the remainder with the sign of the price, so negative prices
    // mirror positive ones. With 16ths, 1.02 becomes 1 + 0.02 * 100 / 16 = 1.125, and the other
    // direction turns 1.125 back into 1 + 0.125 * 16 / 100 = 1.02.
    double whole = std::trunc(dollar);
    if (to_decimal)
        return number_value(whole + (dollar - whole) * scale / fraction);
    return number_value(whole + (dollar - whole) * fraction / scale);
}

// NOMINAL or EFFECT.
enum class RateConversion : bool { ToNominal, ToEffective };

// EFFECT and NOMINAL: the rate must be positive before the period count is read.
BodyResult compounding(const Context& context, const Frame& frame, ArgumentList arguments, RateConversion conversion)
{
    const bool effective = conversion == RateConversion::ToEffective;
    double rate = BX_TRY(number_argument(context, frame, arguments[0]));
    if (rate <= 0)
        return num_error();
    double periods = BX_TRY(number_argument(context, frame, arguments[1]));
    if (periods < 1)
        return num_error();
    // The test above guarantees that n is at least 1, so neither branch divides by zero.
    double n = std::trunc(periods);
    // The two formulas are inverses: a nominal 0.12 over 12 periods gives 1.01^12 - 1, about
    // 0.1268, and that rate converts back to 0.12.
    if (effective)
        return number_value(std::pow(rate / n + 1, n) - 1);
    return number_value(n * (std::pow(rate + 1, 1 / n) - 1));
}

// Interest on a balance that falls in a straight line, counted from period 0. A rate of 0.1,
// period 1 of 3 and a principal of 3000 give -300 * (1 - 1/3) = -200; at per equal to nper the
// result is zero.
BodyResult interest_part(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double numbers[4];
    // All four arguments are read before nper is tested, so an error in the principal takes
    // precedence over #DIV/0!.
    for (std::size_t i = 0; i < 4; ++i)
        numbers[i] = BX_TRY(number_argument(context, frame, arguments[i]));
    double rate = numbers[0], per = numbers[1], nper = numbers[2], pv = numbers[3];
    if (nper == 0)
        return std::unexpected(FormulaError::Div0);
    return number_value(-(pv * rate) * (1 - per / nper));
}

// Solves pv * (1 + rate)^n = fv for n by logarithms: growing 100 to 121 at 0.1 takes 2 periods. A
// target below pv gives a negative count.
BodyResult periods_to_grow(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double numbers[3];
    for (std::size_t i = 0; i < 3; ++i) {
        numbers[i] = BX_TRY(number_argument(context, frame, arguments[i]));
        // Testing inside the loop lets a rate that is not positive give #NUM! before pv or fv is
        // evaluated.
        if (numbers[i] <= 0)
            return num_error();
    }
    double rate = numbers[0], pv = numbers[1], fv = numbers[2];
    return number_value(std::log(fv / pv) / std::log(rate + 1));
}

// The constant rate per period that takes pv to fv: 2 periods from 100 to 121 give the square root
// of 1.21 less 1, or 0.1. An fv of zero gives -1.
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

std::expected<std::vector<CollectedValue>, FormulaError> collect_list(const Context& context, const Frame& frame,
    const Expression& argument)
{
    // The counter starts at zero for each list and is dropped on return, so nothing carries over
    // between calls.
    std::uint64_t cell_total = 0;
    return collect_argument_values(context, frame, ArgumentList(&argument, 1), cell_total,
        SheetSpanPolicy::RejectSpans);
}

// Compounds the principal through the rates in list order: 100 with 0.1 and 0.2 becomes 110, then
// 132. An empty list returns the principal unchanged.
BodyResult future_value_schedule(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double principal = BX_TRY(number_argument(context, frame, arguments[0]));
    std::vector<CollectedValue> schedule = BX_TRY(collect_list(context, frame, arguments[1]));
    for (const CollectedValue& item : schedule) {
        const RuntimeValue& value = item.value;
        switch (value.kind()) {
        // A blank acts as a rate of zero and goes straight to the next item.
        case ValueKind::Blank: continue;
        case ValueKind::Number: principal *= value.as_number() + 1; break;
        case ValueKind::Text:
        case ValueKind::Boolean: return std::unexpected(FormulaError::Value);
        case ValueKind::Error: return std::unexpected(value.as_error());
        }
        // The negated comparison also catches NaN, which a plain "greater than" test would let
        // through. Checking after each factor means an overflow is reported before any error later
        // in the list.
        if (!(std::fabs(principal) <= std::numeric_limits<double>::max()))
            return num_error();
    }
    return number_value(principal);
}

// Negative flows are discounted to the start at the finance rate, positive
// ones carried to the end at the reinvestment rate; every value, whatever its
// kind, takes its period.
BodyResult modified_internal_rate(const Context& context, const Frame& frame, ArgumentList arguments)
{
    std::vector<CollectedValue> values = BX_TRY(collect_list(context, frame, arguments[0]));
    // The count includes values that are not numbers. At least two are needed so that the root
    // below has a nonzero n - 1, and a shorter list fails before either rate is read.
    if (values.size() < 2)
        return std::unexpected(FormulaError::Div0);
    double finance_rate = BX_TRY(number_argument(context, frame, arguments[1]));
    double reinvest_rate = BX_TRY(number_argument(context, frame, arguments[2]));
    if (reinvest_rate == -1)
        return std::unexpected(FormulaError::Div0);
    std::size_t n = values.size();
    double negative = 0, positive = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const RuntimeValue& value = values[i].value;
        if (value.is_error())
            return std::unexpected(value.as_error());
        // Skipping still advances i, so in -100, text, 121 the last flow stands at period 2 and
        // the result is a square root: 0.1.
        if (!value.is_number())
            continue;
        double flow = value.as_number();
        if (flow < 0) {
            // A finance rate of -1 is not rejected up front; it matters only where a negative flow
            // would be divided by a zero discount.
            double discount = whole_power(1 + finance_rate, i);
            if (discount == 0)
                return std::unexpected(FormulaError::Div0);
            negative += flow / discount;
        } else if (flow > 0) {
            // The exponent cannot wrap because i is below n; the last flow is carried over zero
            // periods.
            positive += whole_power(1 + reinvest_rate, n - 1 - i) * flow;
        }
    }
    if (negative == 0 || positive == 0)
        return std::unexpected(FormulaError::Div0);
    // The flows -100, 50 and 66 reinvested at 0.1 give 55 + 66 = 121 against -100 over 2 periods,
    // so the result is 0.1.
    return number_value(std::pow(-positive / negative, 1.0 / static_cast<double>(n - 1)) - 1);
}

} // namespace

// The bodies index their arguments without checking the count, so the caller must supply as many
// as the chosen function reads, four for ISPMT for example.
BodyResult financial_additional_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    auto function = static_cast<FinancialAdditionalFunction>(index);
    switch (function) {
    case FinancialAdditionalFunction::Dollarde:
        return fractional_price(context, frame, arguments, PriceNotation::ToDecimal);
    case FinancialAdditionalFunction::Dollarfr:
        return fractional_price(context, frame, arguments, PriceNotation::ToFraction);
    case FinancialAdditionalFunction::Effect:
        return compounding(context, frame, arguments, RateConversion::ToEffective);
    case FinancialAdditionalFunction::Nominal: return compounding(context, frame, arguments, RateConversion::ToNominal);
    case FinancialAdditionalFunction::Ispmt: return interest_part(context, frame, arguments);
    case FinancialAdditionalFunction::Pduration: return periods_to_grow(context, frame, arguments);
    case FinancialAdditionalFunction::Rri: return equivalent_rate(context, frame, arguments);
    case FinancialAdditionalFunction::Fvschedule: return future_value_schedule(context, frame, arguments);
    case FinancialAdditionalFunction::Mirr: return modified_internal_rate(context, frame, arguments);
    }
    // Reached only when the index matches none of the cases above.
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
