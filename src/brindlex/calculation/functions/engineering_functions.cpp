// The engineering family: binary, octal, decimal and hexadecimal texts in
// ten-digit two's complement, bitwise operations on 48-bit whole numbers, the
// step functions DELTA and GESTEP, and the error function and its complement.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/numeric_support.h"

#include <cmath>
#include <string>

namespace brindlex::calculation {

namespace {

// Answers one engineering function call per entry into engineering_family_body, which picks a
// helper by function index. Conversions take two routes that meet in format_in_base:
// decimal_to_base starts from a number, parse_base_text from digits, and the latter stops early
// when the target is decimal. The bitwise, shift, comparison and error-function helpers work on
// numbers alone. Nothing is kept between calls, and each problem travels back as an unexpected
// FormulaError. The helpers index their arguments without counting them, so the arity check in the
// family table has to come first.
enum class BaseKind : std::uint8_t { Binary = 0, Octal = 1, Hexadecimal = 2, Decimal = 3 };

// The width is ten digits times the bits one digit carries: 10 x 1 for binary, 10 x 3 for octal,
// 10 x 4 for hexadecimal. Range checks and sign handling both derive from it, so radix and width
// must change together.
struct BaseRules {
    std::uint64_t radix;
    unsigned width; // bits of the two's-complement text
};

BaseRules rules_of(BaseKind kind)
{
    switch (kind) {
    case BaseKind::Binary: return {2, 10};
    case BaseKind::Octal: return {8, 30};
    case BaseKind::Hexadecimal: return {16, 40};
    case BaseKind::Decimal: break;
    }
    return {10, 63};
}

constexpr std::size_t max_base_text_bytes = 10; // every base text has at most ten digits
constexpr double max_places = 10;
constexpr double max_bitwise_operand = 281474976710655.0; // 2^48 - 1
constexpr double bitwise_limit = 281474976710656.0;       // 2^48
constexpr double max_shift = 53;

// Produces digits from the least significant end and then reverses them: 10 in radix 2 yields 0,
// 1, 0, 1 and returns "1010". The 64-byte buffer is enough for any 64-bit value, since radix 2 is
// the smallest used. The do-while makes zero come out as "0" rather than an empty text.
std::string radix_digits(std::uint64_t value, std::uint64_t radix)
{
    char buffer[64];
    std::size_t length = 0;
    do {
        std::uint64_t digit = value % radix;
        buffer[length++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
        value /= radix;
    } while (value != 0);
    std::string digits(length, '0');
    for (std::size_t i = 0; i < length; ++i)
        digits[i] = buffer[length - 1 - i];
    return digits;
}

// A whole number as base text: non-negative values in as many digits as they
// need (or the places asked), negative ones as the ten-digit two's complement.
BodyResult format_in_base(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression* places_argument, std::int64_t value, BaseKind kind)
{
    BaseRules rules = rules_of(kind);
    // Half the span of the two's complement, giving an asymmetric range: binary has a bound of
    // 512, so -512 to 511 is accepted and 512 is #NUM!.
    std::int64_t bound = std::int64_t{1} << (rules.width - 1);
    if (value < -bound || value >= bound)
        return std::unexpected(FormulaError::Num);
    // Places are read only after the value has passed its range check, so an out-of-range value is
    // reported ahead of a bad places argument. They are evaluated and checked for negative values
    // too, although the ten-digit form then ignores them.
    std::optional<std::size_t> places;
    if (places_argument != nullptr) {
        double asked = std::trunc(BX_TRY(number_argument(context, frame, *places_argument)));
        // Written as a negated range test so that NaN fails it as well, before the cast to an
        // unsigned size.
        if (!(asked >= 1 && asked <= max_places))
            return std::unexpected(FormulaError::Num);
        places = static_cast<std::size_t>(asked);
    }
    std::string text;
    if (value >= 0) {
        text = radix_digits(static_cast<std::uint64_t>(value), rules.radix);
        if (places) {
            // Places never shorten a result: 9 in binary is "1001", so 6 places give "001001"
            // while 3 places give an error. This test also keeps the subtraction below from
            // wrapping around.
            if (*places < text.size())
                return std::unexpected(FormulaError::Num);
            text.insert(0, *places - text.size(), '0');
        }
    } else {
        // The unsigned sum wraps to 2^width minus the magnitude: -3 in binary is 1024 - 3 = 1021,
        // or "1111111101". Because the value is at least -bound, the top bit is set and the text
        // has exactly ten digits without padding.
        text = radix_digits((std::uint64_t{1} << rules.width) + static_cast<std::uint64_t>(value), rules.radix);
    }
    if (!context.limits().within(LimitKind::TextBytes, text.size()))
        return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    return RuntimeValue::text(text);
}

// The value a base conversion converts: a logical is none, TRUE not being 1 here.
std::expected<RuntimeValue, FormulaError> converted_value(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& argument)
{
    // Errors and logicals are turned away before any conversion to number or text, so a caller's
    // own conversion never sees them.
    RuntimeValue value = evaluate_scalar(context, frame, argument).value;
    if (value.is_error())
        return std::unexpected(value.as_error());
    if (value.is_boolean())
        return std::unexpected(FormulaError::Value);
    return value;
}

// The fraction is dropped toward zero before the range checks, so 9.9 converts as 9 and -3.7 as
// -3. The narrower range of the target base is left to format_in_base.
BodyResult decimal_to_base(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    BaseKind kind)
{
    const RuntimeValue value = BX_TRY(converted_value(context, frame, arguments[0]));
    double number = std::trunc(BX_TRY(value_to_number(value)));
    // Out-of-range magnitudes are refused here so the conversion below is exact.
    if (!(std::fabs(number) < two_pow_53))
        return std::unexpected(FormulaError::Num);
    const Expression* places = arguments.size() == 2 ? &arguments[1] : nullptr;
    return format_in_base(context, frame, places, static_cast<std::int64_t>(number), kind);
}

// The digit starts out equal to the radix, so an unrecognised character fails the same final test
// as a digit too large for the base: '8' is refused in octal, and 'f' gives 15 in hexadecimal.
// Both letter cases are accepted.
std::optional<std::uint64_t> digit_of(char character, std::uint64_t radix)
{
    std::uint64_t digit = radix;
    if (character >= '0' && character <= '9')
        digit = static_cast<std::uint64_t>(character - '0');
    else if (character >= 'A' && character <= 'F')
        digit = static_cast<std::uint64_t>(character - 'A' + 10);
    else if (character >= 'a' && character <= 'f')
        digit = static_cast<std::uint64_t>(character - 'a' + 10);
    if (digit >= radix)
        return std::nullopt;
    return digit;
}

// Base text to a whole number, then to decimal or to another base. Only a
// text of exactly ten bytes with its top bit set reads as negative.
BodyResult parse_base_text(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    BaseKind source, BaseKind target)
{
    const RuntimeValue converted = BX_TRY(converted_value(context, frame, arguments[0]));
    SharedText shared = BX_TRY(value_to_text(converted));
    std::string_view text = shared.view();
    if (text.empty() || text.size() > max_base_text_bytes)
        return std::unexpected(FormulaError::Num);
    // Measured before a leading '+' is removed, so the sign counts toward the ten bytes.
    // "+111111111" is therefore full width, but its nine digits give 511, which leaves the top bit
    // clear and the value positive.
    bool full_width = text.size() == max_base_text_bytes;
    if (text.front() == '+')
        text.remove_prefix(1);
    // A text of just "+" is empty by now and would otherwise read as 0. Only one sign is stripped;
    // a second '+', a '-' or a space fails in digit_of.
    if (text.empty())
        return std::unexpected(FormulaError::Num);
    BaseRules rules = rules_of(source);
    std::uint64_t value = 0;
    for (char character : text) {
        auto digit = digit_of(character, rules.radix);
        if (!digit)
            return std::unexpected(FormulaError::Num);
        // Cannot overflow: ten digits stay below 2^40 even in hexadecimal.
        value = value * rules.radix + *digit;
    }
    std::uint64_t span = std::uint64_t{1} << rules.width;
    if (value >= span)
        return std::unexpected(FormulaError::Num);
    auto signed_value = static_cast<std::int64_t>(value);
    // In binary, "1111111101" is 1021 with bit 9 set, so it becomes 1021 - 1024 = -3. The
    // nine-digit "111111101" stays 509, because short texts are never negative.
    if (full_width && (value >> (rules.width - 1)) != 0)
        signed_value -= static_cast<std::int64_t>(span);
    if (target == BaseKind::Decimal)
        return number_value(static_cast<double>(signed_value));
    const Expression* places = arguments.size() == 2 ? &arguments[1] : nullptr;
    // The signed value is checked again against the target's range, which may be narrower than the
    // source's: hexadecimal "1FF" is 511 and fits binary, while "200" is 512 and gives #NUM!.
    return format_in_base(context, frame, places, signed_value, target);
}

// Accepts whole numbers from 0 to 2^48 - 1; NaN fails the comparisons. Passing this test is what
// makes the callers' casts to std::uint64_t exact.
bool is_bitwise_operand(double value)
{
    return value >= 0 && value <= max_bitwise_operand && value == std::trunc(value);
}

// BITAND, BITOR, BITXOR: the first argument's problem wins over the second's.
BodyResult bitwise(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    EngineeringFunction function)
{
    double first = BX_TRY(number_argument(context, frame, arguments[0]));
    if (!is_bitwise_operand(first))
        return std::unexpected(FormulaError::Num);
    double second = BX_TRY(number_argument(context, frame, arguments[1]));
    if (!is_bitwise_operand(second))
        return std::unexpected(FormulaError::Num);
    auto left = static_cast<std::uint64_t>(first);
    auto right = static_cast<std::uint64_t>(second);
    // XOR is the starting result and stands unless the function is Bitand or Bitor, so a further
    // function routed here would need its own branch. Results stay below 2^48, which a double
    // holds exactly.
    std::uint64_t result = left ^ right;
    if (function == EngineeringFunction::Bitand)
        result = left & right;
    else if (function == EngineeringFunction::Bitor)
        result = left | right;
    return number_value(static_cast<double>(result));
}

// BITRSHIFT or BITLSHIFT.
enum class ShiftDirection : bool { Right, Left };

// A negative amount shifts the other way, so a left shift of 16 by -2 is a right shift by 2 and
// gives 4. The amount loses its fraction first, which makes -0.5 a shift by zero.
BodyResult bit_shift(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    ShiftDirection direction)
{
    bool left = direction == ShiftDirection::Left;
    double number = BX_TRY(number_argument(context, frame, arguments[0]));
    if (!is_bitwise_operand(number))
        return std::unexpected(FormulaError::Num);
    double amount = std::trunc(BX_TRY(number_argument(context, frame, arguments[1])));
    // The limit applies to the magnitude, so both directions share it, and it keeps the integer
    // shift below the 64-bit width, where >> would be undefined.
    if (!(std::fabs(amount) <= max_shift))
        return std::unexpected(FormulaError::Num);
    if (amount < 0) {
        left = !left;
        amount = -amount;
    }
    auto shift = static_cast<unsigned>(amount);
    if (left) {
        // Multiplying by a power of two is exact, and stays below 2^101.
        double shifted = std::ldexp(number, static_cast<int>(shift));
        // A left shift must still fit in 48 bits: 2^46 shifted by 1 passes, while 2^47 shifted by
        // 1 reaches 2^48 and is refused rather than losing its high bits.
        if (shifted >= bitwise_limit)
            return std::unexpected(FormulaError::Num);
        return number_value(shifted);
    }
    // Low bits fall away, so 13 shifted by 2 gives 3, and any shift of 48 or more gives 0.
    return number_value(static_cast<double>(static_cast<std::uint64_t>(number) >> shift));
}

// DELTA or GESTEP.
enum class NumberTest : bool { Equal, AtLeast };

// DELTA and GESTEP: the second argument defaults to 0.
BodyResult compare_two(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    NumberTest test)
{
    const bool at_least = test == NumberTest::AtLeast;
    double first = BX_TRY(number_argument(context, frame, arguments[0]));
    double second = 0;
    if (arguments.size() == 2)
        second = BX_TRY(number_argument(context, frame, arguments[1]));
    // The comparison is exact, with no tolerance: 0.1 + 0.2 against 0.3 does not count as equal in
    // binary floating point.
    bool holds = at_least ? first >= second : first == second;
    return number_value(holds ? 1 : 0);
}

// ERF or ERFC.
enum class ErrorIntegral : bool { Erf, Erfc };

BodyResult error_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    ErrorIntegral integral)
{
    const bool complement = integral == ErrorIntegral::Erfc;
    double x = BX_TRY(number_argument(context, frame, arguments[0]));
    // std::erfc is called directly because 1 - erf(x) would lose its significant digits for large
    // x, where erf(x) rounds to 1. This path reads only the first argument.
    if (complement)
        return number_value(std::erfc(x));
    if (arguments.size() == 2) {
        double upper = BX_TRY(number_argument(context, frame, arguments[1]));
        // With two arguments the result is the integral from the first to the second, so swapping
        // them flips the sign: 0 and 1 give about 0.8427, 1 and 0 give about -0.8427.
        return number_value(std::erf(upper) - std::erf(x));
    }
    return number_value(std::erf(x));
}

} // namespace

// The index is cast to the enumeration unchecked; a value matching no case falls out of the switch
// and gives the Unsupported error. Binary, octal and hexadecimal sources go to parse_base_text,
// decimal sources to decimal_to_base.
BodyResult engineering_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    using E = EngineeringFunction;
    auto function = static_cast<E>(index);
    switch (function) {
    case E::Bin2dec: return parse_base_text(context, frame, arguments, BaseKind::Binary, BaseKind::Decimal);
    case E::Bin2hex: return parse_base_text(context, frame, arguments, BaseKind::Binary, BaseKind::Hexadecimal);
    case E::Bin2oct: return parse_base_text(context, frame, arguments, BaseKind::Binary, BaseKind::Octal);
    case E::Bitand:
    case E::Bitor:
    case E::Bitxor: return bitwise(context, frame, arguments, function);
    case E::Bitlshift: return bit_shift(context, frame, arguments, ShiftDirection::Left);
    case E::Bitrshift: return bit_shift(context, frame, arguments, ShiftDirection::Right);
    case E::Dec2bin: return decimal_to_base(context, frame, arguments, BaseKind::Binary);
    case E::Dec2hex: return decimal_to_base(context, frame, arguments, BaseKind::Hexadecimal);
    case E::Dec2oct: return decimal_to_base(context, frame, arguments, BaseKind::Octal);
    case E::Delta: return compare_two(context, frame, arguments, NumberTest::Equal);
    case E::Erf: return error_function(context, frame, arguments, ErrorIntegral::Erf);
    case E::ErfPrecise: return error_function(context, frame, arguments, ErrorIntegral::Erf);
    case E::Erfc:
    case E::ErfcPrecise: return error_function(context, frame, arguments, ErrorIntegral::Erfc);
    case E::Gestep: return compare_two(context, frame, arguments, NumberTest::AtLeast);
    case E::Hex2bin: return parse_base_text(context, frame, arguments, BaseKind::Hexadecimal, BaseKind::Binary);
    case E::Hex2dec: return parse_base_text(context, frame, arguments, BaseKind::Hexadecimal, BaseKind::Decimal);
    case E::Hex2oct: return parse_base_text(context, frame, arguments, BaseKind::Hexadecimal, BaseKind::Octal);
    case E::Oct2bin: return parse_base_text(context, frame, arguments, BaseKind::Octal, BaseKind::Binary);
    case E::Oct2dec: return parse_base_text(context, frame, arguments, BaseKind::Octal, BaseKind::Decimal);
    case E::Oct2hex: return parse_base_text(context, frame, arguments, BaseKind::Octal, BaseKind::Hexadecimal);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
