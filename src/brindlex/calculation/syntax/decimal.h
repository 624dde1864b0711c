// Exact readings of the numbers written in formulas. The evaluator keeps a
// Decimal beside each float so a sum of written numbers that is exactly zero
// (0.1 + 0.2 - 0.3) is noticed; every operation yields nothing on overflow.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

using Int128 = __int128;

/// mantissa x 10^exponent, always normalised: zero is (0, 0), otherwise the
/// mantissa is not a multiple of ten unless the exponent is INT32_MAX.
struct Decimal {
    Int128 mantissa = 0;
    std::int32_t exponent = 0;

    friend constexpr bool operator==(const Decimal&, const Decimal&) = default;
};

/// An exact fraction in lowest terms with denominator >= 1; zero is 0/1.
struct Rational {
    Int128 numerator = 0;
    Int128 denominator = 1;

    friend constexpr bool operator==(const Rational&, const Rational&) = default;
};

/// Exact reading of number text ([sign] digits [. digits] [e|E [sign] digits]);
/// nothing for text outside that grammar, a digit string above 2^127 - 1 or an
/// exponent outside the 32-bit range.
[[nodiscard]] std::optional<Decimal> parse_decimal_literal(std::string_view text);

/// The float's shortest round-trip text read exactly; nothing for NaN, an
/// infinity, or digits beyond 2^127 - 1 (magnitudes from about 1.7e38).
[[nodiscard]] std::optional<Decimal> decimal_from_f64(double value);

/// A decimal whose mantissa fits 55 bits and exponent 8, packed into one word
/// with its lowest bit clear (a holder may tag words with it): every whole
/// number below 2^53 and most written fractions fit, so records of a
/// decimal per calculated number keep 8 bytes instead of 32.
[[nodiscard]] inline std::optional<std::uint64_t> packed_decimal(const Decimal& value)
{
    constexpr Int128 limit = Int128{1} << 54;
    if (value.mantissa < -limit || value.mantissa >= limit || value.exponent < INT8_MIN || value.exponent > INT8_MAX)
        return std::nullopt;
    const auto mantissa = static_cast<std::uint64_t>(static_cast<std::int64_t>(value.mantissa));
    const auto exponent = static_cast<std::uint8_t>(static_cast<std::int8_t>(value.exponent));
    return (mantissa << 9) | (std::uint64_t{exponent} << 1);
}

/// The decimal packed_decimal made the word of.
[[nodiscard]] inline Decimal unpacked_decimal(std::uint64_t word)
{
    // An arithmetic shift: the mantissa's sign comes back with it.
    const std::int64_t mantissa = static_cast<std::int64_t>(word) >> 9;
    const auto exponent = static_cast<std::int8_t>(static_cast<std::uint8_t>((word >> 1) & 0xFF));
    return Decimal{Int128{mantissa}, std::int32_t{exponent}};
}

enum class DecimalStep : bool { Add, Subtract };

/// a + b or a - b; nothing when scaling needs 10^39 or more or any step
/// overflows.
[[nodiscard]] std::optional<Decimal> decimal_add_sub(Decimal a, Decimal b, DecimalStep step);

[[nodiscard]] std::optional<Rational> rational_from_decimal(Decimal value);
[[nodiscard]] std::optional<Rational> rational_add(Rational a, Rational b);
/// Nothing when b is zero.
[[nodiscard]] std::optional<Rational> rational_div(Rational a, Rational b);
/// base^n by squaring; n = 0 gives 1/1, also for a zero base.
[[nodiscard]] std::optional<Rational> rational_pow(Rational base, std::uint32_t n);

} // namespace brindlex::calculation
