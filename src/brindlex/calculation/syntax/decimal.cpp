// Exact decimal and fraction arithmetic on signed 128-bit integers with
// overflow detection at every step.
#include "brindlex/calculation/syntax/decimal.h"

#include <charconv>
#include <limits>

namespace brindlex::calculation {

namespace {

// Shifted as unsigned because 2^127 does not fit the signed type; taking 1 off brings it back into
// range before the cast.
constexpr Int128 int128_max = static_cast<Int128>((static_cast<unsigned __int128>(1) << 127) - 1);
constexpr Int128 int128_min = -int128_max - 1;

// 10^38 is the largest power of ten below 2^127.
constexpr std::int64_t max_power_of_ten = 38;

std::optional<Int128> checked_mul(Int128 a, Int128 b)
{
    Int128 product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

std::optional<Int128> checked_add(Int128 a, Int128 b)
{
    Int128 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

// Built from 10, 100, 10^4, 10^8, 10^16 and 10^32 for the set bits of k.
std::optional<Int128> power_of_ten(std::int64_t k)
{
    if (k < 0 || k > max_power_of_ten)
        return std::nullopt;
    Int128 result = 1;
    Int128 factor = 10;
    for (std::int64_t bits = k; bits != 0; bits >>= 1) {
        if (bits & 1) {
            auto product = checked_mul(result, factor);
            if (!product)
                return std::nullopt;
            result = *product;
        }
        // The square is taken only while higher bits remain. For k = 38 (binary 100110) the result
        // is 10^2 x 10^4 x 10^32, and one more squaring would ask for 10^64 and turn a valid power
        // into nothing.
        if ((bits >> 1) != 0) {
            auto square = checked_mul(factor, factor);
            if (!square)
                return std::nullopt;
            factor = *square;
        }
    }
    return result;
}

// Moves trailing zeros from the mantissa into the exponent, so that equal values get equal fields
// and the defaulted comparison works: 1200 x 10^-2 becomes 12 x 10^0.
Decimal normalise(Int128 mantissa, std::int32_t exponent)
{
    // Zero divides by ten without end, so the loops below would push its exponent up to INT32_MAX
    // instead of giving (0, 0).
    if (mantissa == 0)
        return Decimal{};
    // Most mantissas fit 64 bits, where the division is far cheaper.
    if (mantissa > -static_cast<Int128>(std::numeric_limits<std::int64_t>::max())
        && mantissa <= std::numeric_limits<std::int64_t>::max()) {
        auto narrow = static_cast<std::int64_t>(mantissa);
        while (narrow % 10 == 0 && exponent != std::numeric_limits<std::int32_t>::max()) {
            narrow /= 10;
            ++exponent;
        }
        return Decimal{narrow, exponent};
    }
    while (mantissa % 10 == 0 && exponent != std::numeric_limits<std::int32_t>::max()) {
        mantissa /= 10;
        ++exponent;
    }
    return Decimal{mantissa, exponent};
}

bool all_digits(std::string_view text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::optional<std::int32_t> parse_exponent(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !all_digits(text))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // The bound is 2^31, one above INT32_MAX, so that the digits of -2147483648 pass before
        // the sign is applied. Testing after each digit also keeps the 64-bit value from
        // overflowing on long digit strings.
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Euclid's algorithm on the absolute values: -12 and 18 give 6. With one zero the other magnitude
// comes back, and two zeros give 0, which callers must not divide by.
Int128 magnitude_gcd(Int128 a, Int128 b)
{
    // Callers rule out -2^127, so the magnitudes fit.
    if (a < 0)
        a = -a;
    if (b < 0)
        b = -b;
    while (b != 0) {
        Int128 remainder = a % b;
        a = b;
        b = remainder;
    }
    return a;
}

// Brings a fraction to lowest terms with the sign on the numerator: -10/4 becomes -5/2. A
// denominator below 1 is refused rather than having its sign moved, so callers settle the sign
// first.
std::optional<Rational> reduce(Int128 numerator, Int128 denominator)
{
    if (denominator < 1 || numerator == int128_min)
        return std::nullopt;
    if (numerator == 0)
        return Rational{0, 1};
    Int128 divisor = magnitude_gcd(numerator, denominator);
    return Rational{numerator / divisor, denominator / divisor};
}

// -2^127 has no positive counterpart in Int128, so the negations in magnitude_gcd and rational_div
// would overflow on it.
bool has_min_component(Rational value)
{
    return value.numerator == int128_min || value.denominator == int128_min;
}

// Cancels common factors across the two fractions before multiplying, which avoids needless
// overflow: 2/3 x 9/4 has g1 = 2 and g2 = 3, leaving (1 x 3) / (1 x 2) = 3/2.
std::optional<Rational> rational_mul(Rational x, Rational y)
{
    Int128 g1 = magnitude_gcd(x.numerator, y.denominator);
    Int128 g2 = magnitude_gcd(y.numerator, x.denominator);
    if (g1 == 0 || g2 == 0)
        return std::nullopt;
    auto numerator = checked_mul(x.numerator / g1, y.numerator / g2);
    auto denominator = checked_mul(x.denominator / g2, y.denominator / g1);
    if (!numerator || !denominator)
        return std::nullopt;
    return reduce(*numerator, *denominator);
}

} // namespace

// Collects the digits on both sides of the point into one integer and lowers the exponent by the
// number of fraction digits: -12.50e3 reads as -1250 with exponent 3 - 2 = 1, which normalise
// turns into -125 x 10^2.
std::optional<Decimal> parse_decimal_literal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int32_t exponent = 0;
    auto letter = text.find('e');
    if (letter == std::string_view::npos)
        letter = text.find('E');
    std::string_view mantissa_text = text;
    if (letter != std::string_view::npos) {
        auto parsed = parse_exponent(text.substr(letter + 1));
        if (!parsed)
            return std::nullopt;
        exponent = *parsed;
        mantissa_text = text.substr(0, letter);
    }
    std::string_view integer_digits = mantissa_text;
    std::string_view fraction_digits;
    if (auto point = mantissa_text.find('.'); point != std::string_view::npos) {
        integer_digits = mantissa_text.substr(0, point);
        fraction_digits = mantissa_text.substr(point + 1);
    }
    // A point needs a digit on at least one side: 5. and .5 are read, a lone point is not.
    if (integer_digits.empty() && fraction_digits.empty())
        return std::nullopt;
    if (!all_digits(integer_digits) || !all_digits(fraction_digits))
        return std::nullopt;

    Int128 value = 0;
    if (integer_digits.size() + fraction_digits.size() <= 18) {
        // Eighteen digits stay below 10^18 < 2^63: no step can overflow.
        std::uint64_t small = 0;
        for (char c : integer_digits)
            small = small * 10 + static_cast<std::uint64_t>(c - '0');
        for (char c : fraction_digits)
            small = small * 10 + static_cast<std::uint64_t>(c - '0');
        value = small;
    } else {
        // Longer texts are checked at each digit. The value decides, not the length: forty leading
        // zeros are fine, while 1 followed by a point and 39 zeros reaches 10^39 and gives
        // nothing.
        for (std::string_view part : {integer_digits, fraction_digits}) {
            for (char c : part) {
                auto scaled = checked_mul(value, 10);
                if (!scaled)
                    return std::nullopt;
                auto next = checked_add(*scaled, c - '0');
                if (!next)
                    return std::nullopt;
                value = *next;
            }
        }
    }
    if (negative)
        value = -value;
    if (fraction_digits.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    std::int64_t shifted = static_cast<std::int64_t>(exponent) - static_cast<std::int64_t>(fraction_digits.size());
    if (shifted < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return normalise(value, static_cast<std::int32_t>(shifted));
}

std::optional<Decimal> decimal_from_f64(double value)
{
    if (value != value || value == std::numeric_limits<double>::infinity()
        || value == -std::numeric_limits<double>::infinity())
        return std::nullopt;
    // The shortest round-trip digits come in scientific form; they are laid
    // out positionally (digits, zeros, point) so that a float whose whole
    // digit string passes 2^127 - 1 has no exact reading, as documented.
    char scientific[64];
    auto written = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    if (written.ec != std::errc{})
        return std::nullopt;
    std::string_view text(scientific, static_cast<std::size_t>(written.ptr - scientific));
    auto letter = text.find('e');
    std::string_view mantissa = text.substr(0, letter);
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so a plus is stepped over: e+03 is read from the
    // 0, e-01 from the minus.
    std::from_chars(text.data() + letter + (text[letter + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    char digits[32];
    std::size_t digit_count = 0;
    bool negative = false;
    for (char c : mantissa) {
        if (c == '-')
            negative = true;
        else if (c != '.')
            digits[digit_count++] = c;
    }
    // Value = digits x 10^(exponent - digit_count + 1); at most 309 integer
    // or 324 fraction digits.
    char buffer[400];
    std::size_t length = 0;
    if (negative)
        buffer[length++] = '-';
    // Treating the digits as an integer moves the point right by digit_count - 1 places: 1500
    // arrives as 1.5e+03, so shift = 3 - 2 + 1 = 2 and the buffer holds 1500; 0.1 arrives as
    // 1e-01, so shift = -1 and the buffer holds 1e-1.
    int shift = exponent - static_cast<int>(digit_count) + 1;
    for (std::size_t i = 0; i < digit_count; ++i)
        buffer[length++] = digits[i];
    if (shift >= 0) {
        for (int i = 0; i < shift; ++i)
            buffer[length++] = '0';
    } else {
        // Written as an integer string with a negative exponent: the reading
        // is the same as that of the positional text.
        buffer[length++] = 'e';
        auto end = std::to_chars(buffer + length, buffer + sizeof buffer, shift);
        length = static_cast<std::size_t>(end.ptr - buffer);
    }
    return parse_decimal_literal(std::string_view(buffer, length));
}

// Scales both operands to the smaller exponent and adds the mantissas: 1.5 + 0.25 is 15 x 10^-1
// and 25 x 10^-2, hence 150 + 25 = 175 at 10^-2.
std::optional<Decimal> decimal_add_sub(Decimal a, Decimal b, DecimalStep step)
{
    std::int32_t common = a.exponent < b.exponent ? a.exponent : b.exponent;
    auto scale = [common](Decimal operand) -> std::optional<Int128> {
        std::int64_t k = static_cast<std::int64_t>(operand.exponent) - common;
        if (k > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        auto power = power_of_ten(k);
        if (!power)
            return std::nullopt;
        return checked_mul(operand.mantissa, *power);
    };
    auto left = scale(a);
    auto right = scale(b);
    if (!left || !right)
        return std::nullopt;
    Int128 second = *right;
    if (step == DecimalStep::Subtract) {
        // A sum may itself be -2^127, so a decimal from an earlier step can bring it here, where
        // it cannot be negated.
        if (second == int128_min)
            return std::nullopt;
        second = -second;
    }
    auto sum = checked_add(*left, second);
    if (!sum)
        return std::nullopt;
    return normalise(*sum, common);
}

// A non-negative exponent gives a whole number over 1; a negative one gives the power of ten as
// denominator, so 125 x 10^-3 is 125/1000, reduced to 1/8. Exponents beyond 38 either way give
// nothing.
std::optional<Rational> rational_from_decimal(Decimal value)
{
    if (value.mantissa == int128_min)
        return std::nullopt;
    if (value.exponent >= 0) {
        auto power = power_of_ten(value.exponent);
        if (!power)
            return std::nullopt;
        auto numerator = checked_mul(value.mantissa, *power);
        if (!numerator)
            return std::nullopt;
        return reduce(*numerator, 1);
    }
    if (value.exponent == std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    auto power = power_of_ten(-static_cast<std::int64_t>(value.exponent));
    if (!power)
        return std::nullopt;
    return reduce(value.mantissa, *power);
}

// Uses the least common denominator to keep the products small: 1/6 + 1/4 has g = 2, so 1 x 2 + 1
// x 3 = 5 over 6 x 2 = 12.
std::optional<Rational> rational_add(Rational a, Rational b)
{
    if (has_min_component(a) || has_min_component(b))
        return std::nullopt;
    Int128 g = magnitude_gcd(a.denominator, b.denominator);
    if (g == 0)
        return std::nullopt;
    auto left = checked_mul(a.numerator, b.denominator / g);
    auto right = checked_mul(b.numerator, a.denominator / g);
    auto denominator = checked_mul(a.denominator, b.denominator / g);
    if (!left || !right || !denominator)
        return std::nullopt;
    auto numerator = checked_add(*left, *right);
    if (!numerator)
        return std::nullopt;
    return reduce(*numerator, *denominator);
}

std::optional<Rational> rational_div(Rational a, Rational b)
{
    if (has_min_component(a) || has_min_component(b) || b.numerator == 0)
        return std::nullopt;
    // Moves the divisor's sign to what becomes the reciprocal's numerator: dividing by -3/4
    // multiplies by -4/3. Left in the denominator, it would make reduce return nothing.
    if (b.numerator < 0) {
        b.numerator = -b.numerator;
        b.denominator = -b.denominator;
    }
    // Dividing is multiplying by the reciprocal, whose denominator stays positive.
    return rational_mul(a, Rational{b.denominator, b.numerator});
}

// Multiplies in the squares that match the set bits of n: for n = 5 (binary 101), 2/3 goes through
// 4/9 to 16/81, and 2/3 x 16/81 = 32/243.
std::optional<Rational> rational_pow(Rational base, std::uint32_t n)
{
    if (n == 0)
        return Rational{1, 1};
    if (has_min_component(base))
        return std::nullopt;
    Rational result{1, 1};
    while (true) {
        if (n & 1u) {
            auto product = rational_mul(result, base);
            if (!product)
                return std::nullopt;
            result = *product;
            // Leaves at the highest set bit, before a square nobody needs could overflow and lose
            // a result that fits. A nonzero n has such a bit, so the loop ends.
            if ((n >> 1) == 0)
                break;
        }
        auto square = rational_mul(base, base);
        if (!square)
            return std::nullopt;
        base = *square;
        n >>= 1;
    }
    return result;
}

} // namespace brindlex::calculation
