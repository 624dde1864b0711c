// The math family: absolute value, rounding to digits and to multiples, radix
// texts, powers and logarithms, MOD and QUOTIENT, signs, square roots, PI and
// power series. Every body evaluates its own arguments in order and stops at
// the first error; every result passes the one finite check on its way out.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/functions/support/rounding.h"
#include "brindlex/calculation/functions/support/text.h"
#include "brindlex/calculation/runtime/coercion.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace brindlex::calculation {

namespace {

constexpr double pi = 3.141592653589793;
constexpr std::size_t max_radix_text_bytes = 255; // DECIMAL refuses longer digit texts
constexpr double max_base_length = 255;            // BASE pads to at most this many digits

using Context = EvaluationContext;
using Frame = EvaluationFrame;

enum class DigitRounding : std::uint8_t { HalfAwayFromZero, AwayFromZero, TowardZero };

double round_step(double y, DigitRounding rounding)
{
    switch (rounding) {
    case DigitRounding::HalfAwayFromZero: return std::round(y);
    case DigitRounding::AwayFromZero: return std::signbit(y) ? std::floor(y) : std::ceil(y);
    case DigitRounding::TowardZero: return std::trunc(y);
    }
    return y;
}

// ROUND, ROUNDUP, ROUNDDOWN and TRUNC: the number is scaled by 10^|digits|
// before rounding, so a scale that overflows gives a non-finite result (#NUM!).
// Both the number and the scaled number are taken as they show, so that the
// decimal a workbook displays is what gets rounded: 1.005 is stored just
// below itself, and 4.35*100 just below 435, yet both round as written.
BodyResult round_to_digits(const Context& context, const Frame& frame, ArgumentList arguments, DigitRounding rounding)
{
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    std::int32_t digits = 0;
    if (arguments.size() == 2)
        digits = saturating_int32(BX_TRY(number_argument(context, frame, arguments[1])));
    // ROUND, the commonest, reads the number as shown only near a half.
    if (rounding == DigitRounding::HalfAwayFromZero)
        return number_value(round_half_away(x, digits));
    x = number_as_shown(x);
    std::int64_t magnitude = digits < 0 ? -static_cast<std::int64_t>(digits) : digits;
    double scale = whole_power(10.0, static_cast<std::uint64_t>(magnitude));
    if (digits >= 0)
        return number_value(round_step(number_as_shown(x * scale), rounding) / scale);
    return number_value(round_step(number_as_shown(x / scale), rounding) * scale);
}

// The quotient of a number by a multiple, both as a cell shows them, and the
// quotient itself as it shows: 0.3/0.1 is just below 3 in binary, yet is 3,
// and PI()/PI() taken at fifteen digits on one side only would fall just
// short of 1.
double shown_quotient(double number, double multiple)
{
    return number_as_shown(number_as_shown(number) / number_as_shown(multiple));
}

// The whole count of multiples as it shows: 7 times 0.1 is just above 0.7 in
// binary, and FLOOR(0.7,0.1) must not come out above its number. A multiple
// with more digits than a cell shows (PI(), 1/3) is no decimal one: its
// multiples are the plain products, so FLOOR(PI(),PI()) is PI() itself.
double shown_multiple(double multiple, double count)
{
    const double product = multiple * count;
    return number_as_shown(multiple) == multiple ? number_as_shown(product) : product;
}

BodyResult mround(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double n = BX_TRY(number_argument(context, frame, arguments[0]));
    double m = BX_TRY(number_argument(context, frame, arguments[1]));
    if (m == 0)
        return number_value(0);
    if (n != 0 && std::signbit(n) != std::signbit(m))
        return std::unexpected(FormulaError::Num);
    double result = shown_multiple(m, std::round(shown_quotient(n, m)));
    if (std::fabs(result) > largest_double)
        return std::unexpected(FormulaError::Num);
    return number_value(result);
}

// EVEN or ODD.
enum class RoundToParity : bool { Even, Odd };

BodyResult even_odd(const Context& context, const Frame& frame, ArgumentList arguments, RoundToParity parity_asked)
{
    const bool odd = parity_asked == RoundToParity::Odd;
    return one_number_body(context, frame, arguments, [odd](double x) -> BodyResult {
        double whole = std::ceil(std::fabs(x));
        bool is_odd = std::fmod(whole, 2.0) == 1.0;
        if (is_odd != odd)
            whole += 1;
        return number_value(std::signbit(x) ? -whole : whole);
    });
}

// FLOOR or CEILING.
enum class RoundingDirection : bool { Floor, Ceiling };

// CEILING and FLOOR with two arguments. A blank significance is 0: a zero
// significance rounds CEILING to 0; FLOOR keeps its #DIV/0! for any number but 0.
BodyResult ceiling_floor(const Context& context, const Frame& frame, ArgumentList arguments,
    RoundingDirection direction)
{
    const bool ceiling = direction == RoundingDirection::Ceiling;
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    double s = BX_TRY(number_argument(context, frame, arguments[1]));
    if (s == 0 && (ceiling || x == 0))
        return number_value(0);
    if (s == 0)
        return std::unexpected(FormulaError::Div0);
    if (x > 0 && s < 0)
        return std::unexpected(FormulaError::Num);
    double q = shown_quotient(x, std::fabs(s));
    bool toward_ceiling = (s > 0 || x >= 0) ? ceiling : !ceiling;
    double rounded = toward_ceiling ? std::ceil(q) : std::floor(q);
    return number_value(shown_multiple(std::fabs(s), rounded));
}

enum class MultipleVariant : std::uint8_t { CeilingMath, CeilingPrecise, FloorMath, FloorPrecise };

// CEILING.MATH, CEILING.PRECISE, ISO.CEILING, FLOOR.MATH and FLOOR.PRECISE: the
// sign of the significance is never used, only the mode turns negative numbers.
BodyResult rounded_multiple(const Context& context, const Frame& frame, ArgumentList arguments,
    MultipleVariant variant)
{
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    double significance = 1;
    if (arguments.size() >= 2)
        significance = std::fabs(BX_TRY(number_argument(context, frame, arguments[1])));
    // The mode is read, and must be a number, before a zero significance ends the call.
    bool mode = false;
    if (arguments.size() == 3)
        mode = BX_TRY(number_argument(context, frame, arguments[2])) != 0;
    if (significance == 0)
        return number_value(0);
    double q = shown_quotient(x, significance);
    double rounded = 0;
    switch (variant) {
    case MultipleVariant::CeilingMath: rounded = (x < 0 && mode) ? std::floor(q) : std::ceil(q); break;
    case MultipleVariant::FloorMath: rounded = (x < 0 && mode) ? std::ceil(q) : std::floor(q); break;
    case MultipleVariant::CeilingPrecise: rounded = std::ceil(q); break;
    case MultipleVariant::FloorPrecise: rounded = std::floor(q); break;
    }
    double result = shown_multiple(significance, rounded);
    if (std::fabs(result) > largest_double)
        return std::unexpected(FormulaError::Num);
    return number_value(result);
}

char32_t digit_character(std::uint64_t digit)
{
    return digit < 10 ? static_cast<char32_t>(U'0' + digit) : static_cast<char32_t>(U'A' + (digit - 10));
}

BodyResult base_text(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double number = BX_TRY(number_argument(context, frame, arguments[0]));
    if (!(number >= 0 && number < two_pow_53))
        return std::unexpected(FormulaError::Num);
    double radix_argument = std::trunc(BX_TRY(number_argument(context, frame, arguments[1])));
    if (!(radix_argument >= 2 && radix_argument <= 36))
        return std::unexpected(FormulaError::Num);
    double min_length = 0;
    if (arguments.size() == 3) {
        min_length = std::trunc(BX_TRY(number_argument(context, frame, arguments[2])));
        if (!(min_length >= 0 && min_length <= max_base_length))
            return std::unexpected(FormulaError::Num);
    }
    auto radix = static_cast<std::uint64_t>(radix_argument);
    auto value = static_cast<std::uint64_t>(number);
    std::vector<char32_t> digits;
    digits.reserve(64);
    do {
        digits.push_back(digit_character(value % radix));
        value /= radix;
    } while (value != 0);
    while (digits.size() < static_cast<std::size_t>(min_length))
        digits.push_back(U'0');
    std::string text = collect_reversed_chars(std::move(digits));
    if (!context.limits().within(LimitKind::TextBytes, text.size()))
        return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    return RuntimeValue::text(text);
}

// The digit value of one character: anything that is no digit of the radix
// gives a value at or above the radix.
std::uint64_t radix_digit_value(char32_t character, std::uint64_t radix)
{
    if (character <= U'9')
        return static_cast<std::uint64_t>(character) - U'0'; // wraps above every radix below '0'
    if (radix <= 10)
        return radix;
    std::uint64_t folded = static_cast<std::uint64_t>(character) & ~std::uint64_t{0x20};
    return folded - U'A' + 10; // wraps above every radix below 'A'
}

BodyResult decimal_from_text(const Context& context, const Frame& frame, ArgumentList arguments)
{
    SharedText text = BX_TRY(value_to_text(evaluate_scalar(context, frame, arguments[0]).value));
    if (text.view().empty() || text.view().size() > max_radix_text_bytes)
        return std::unexpected(FormulaError::Value);
    double radix_argument = std::trunc(BX_TRY(number_argument(context, frame, arguments[1])));
    if (!(radix_argument >= 2 && radix_argument <= 36))
        return std::unexpected(FormulaError::Num);
    auto radix = static_cast<std::uint64_t>(radix_argument);
    double value = 0;
    for (char32_t character : decode_chars(text.view())) {
        std::uint64_t digit = radix_digit_value(character, radix);
        if (digit >= radix)
            return std::unexpected(FormulaError::Num);
        value = value * static_cast<double>(radix) + static_cast<double>(digit);
        if (std::fabs(value) > largest_double)
            return std::unexpected(FormulaError::Num);
    }
    return number_value(value);
}

BodyResult logarithm(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double number = BX_TRY(number_argument(context, frame, arguments[0]));
    double base = 10;
    if (arguments.size() == 2)
        base = BX_TRY(number_argument(context, frame, arguments[1]));
    if (base == 1 || number <= 0 || base <= 0)
        return std::unexpected(FormulaError::Num);
    return number_value(std::log(number) / std::log(base));
}

template <typename Compute>
BodyResult binary(const Context& context, const Frame& frame, ArgumentList arguments, Compute compute)
{
    double first = BX_TRY(number_argument(context, frame, arguments[0]));
    double second = BX_TRY(number_argument(context, frame, arguments[1]));
    return compute(first, second);
}

BodyResult positive_log(double x, double (*library_log)(double))
{
    if (x <= 0)
        return std::unexpected(FormulaError::Num);
    return number_value(library_log(x));
}

// Every coefficient takes its position, whatever its kind; only numbers add a term.
BodyResult series_sum(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    double n = BX_TRY(number_argument(context, frame, arguments[1]));
    double m = BX_TRY(number_argument(context, frame, arguments[2]));
    std::uint64_t cell_total = 0;
    std::vector<CollectedValue> coefficients = BX_TRY(collect_argument_values(context, frame,
        arguments.subspan(3, 1), cell_total, SheetSpanPolicy::RejectSpans));
    double sum = 0;
    for (std::size_t i = 0; i < coefficients.size(); ++i) {
        const RuntimeValue& value = coefficients[i].value;
        if (value.is_error())
            return std::unexpected(value.as_error());
        if (value.is_number())
            sum += value.as_number() * std::pow(x, n + static_cast<double>(i) * m);
    }
    return number_value(sum);
}

} // namespace

BodyResult math_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<MathFunction>(index)) {
    case MathFunction::Abs:
        return one_number_body(context, frame, arguments, [](double x) { return number_value(std::fabs(x)); });
    case MathFunction::Base: return base_text(context, frame, arguments);
    case MathFunction::Ceiling: return ceiling_floor(context, frame, arguments, RoundingDirection::Ceiling);
    case MathFunction::CeilingMath: return rounded_multiple(context, frame, arguments, MultipleVariant::CeilingMath);
    case MathFunction::CeilingPrecise:
    case MathFunction::IsoCeiling:
        return rounded_multiple(context, frame, arguments, MultipleVariant::CeilingPrecise);
    case MathFunction::Decimal: return decimal_from_text(context, frame, arguments);
    case MathFunction::Even: return even_odd(context, frame, arguments, RoundToParity::Even);
    case MathFunction::Exp:
        return one_number_body(context, frame, arguments, [](double x) { return number_value(std::exp(x)); });
    case MathFunction::Floor: return ceiling_floor(context, frame, arguments, RoundingDirection::Floor);
    case MathFunction::FloorMath: return rounded_multiple(context, frame, arguments, MultipleVariant::FloorMath);
    case MathFunction::FloorPrecise: return rounded_multiple(context, frame, arguments, MultipleVariant::FloorPrecise);
    case MathFunction::Int:
        return one_number_body(context, frame, arguments,
            [](double x) -> BodyResult { return number_value(std::floor(number_as_shown(x))); });
    case MathFunction::Ln:
        return one_number_body(context, frame, arguments,
            [](double x) { return positive_log(x, [](double v) { return std::log(v); }); });
    case MathFunction::Log: return logarithm(context, frame, arguments);
    case MathFunction::Log10:
        return one_number_body(context, frame, arguments,
            [](double x) { return positive_log(x, [](double v) { return std::log10(v); }); });
    case MathFunction::Mod:
        return binary(context, frame, arguments, [](double n, double d) -> BodyResult {
            if (d == 0)
                return std::unexpected(FormulaError::Div0);
            return number_value(n - d * std::floor(n / d));
        });
    case MathFunction::Mround: return mround(context, frame, arguments);
    case MathFunction::Odd: return even_odd(context, frame, arguments, RoundToParity::Odd);
    case MathFunction::Pi: return number_value(pi);
    case MathFunction::Power:
        return binary(context, frame, arguments, [](double b, double e) -> BodyResult {
            if (b == 0 && e == 0)
                return std::unexpected(FormulaError::Num);
            if (b == 0 && e < 0) // 1 / 0^-e
                return std::unexpected(FormulaError::Div0);
            return number_value(std::pow(b, e));
        });
    case MathFunction::Quotient:
        return binary(context, frame, arguments, [](double n, double d) -> BodyResult {
            if (d == 0)
                return std::unexpected(FormulaError::Div0);
            return number_value(std::trunc(n / d));
        });
    case MathFunction::Round: return round_to_digits(context, frame, arguments, DigitRounding::HalfAwayFromZero);
    case MathFunction::Rounddown:
    case MathFunction::Trunc: return round_to_digits(context, frame, arguments, DigitRounding::TowardZero);
    case MathFunction::Roundup: return round_to_digits(context, frame, arguments, DigitRounding::AwayFromZero);
    case MathFunction::Seriessum: return series_sum(context, frame, arguments);
    case MathFunction::Sign:
        return one_number_body(context, frame, arguments,
            [](double x) -> BodyResult { return number_value(x == 0 ? 0.0 : std::copysign(1.0, x)); });
    case MathFunction::Sqrt:
        return one_number_body(context, frame, arguments, [](double x) -> BodyResult {
            if (x < 0)
                return std::unexpected(FormulaError::Num);
            return number_value(std::sqrt(x));
        });
    case MathFunction::Sqrtpi:
        return one_number_body(context, frame, arguments, [](double x) -> BodyResult {
            if (x < 0)
                return std::unexpected(FormulaError::Num);
            return number_value(std::sqrt(x * pi));
        });
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
