#include "brindlex/calculation/functions/support/rounding.h"

#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/runtime/coercion.h"

#include <cmath>

namespace brindlex::calculation {

namespace {

double digits_scale(std::int32_t digits)
{
    const std::int64_t magnitude = digits < 0 ? -static_cast<std::int64_t>(digits) : digits;
    return whole_power(10.0, static_cast<std::uint64_t>(magnitude));
}

// Each reading as shown moves a number by at most twice the half unit of its
// fifteenth digit (1e-14 of itself), and the scaling rounds once more: the
// scaled number the shown path rounds lies within 2.1e-14 of this one's
// magnitude. The margin is five times that.
constexpr double shown_margin = 0x1p-43;

} // namespace

double round_half_away_as_shown(double x, std::int32_t digits)
{
    const double shown = number_as_shown(x);
    const double scale = digits_scale(digits);
    if (digits >= 0)
        return std::round(number_as_shown(shown * scale)) / scale;
    return std::round(number_as_shown(shown / scale)) * scale;
}

double round_half_away(double x, std::int32_t digits)
{
    const double scale = digits_scale(digits);
    const double scaled = digits >= 0 ? x * scale : x / scale;
    const double magnitude = std::fabs(scaled);
    // Past 1e14 a margin nears a half, and from 1e15 on a whole number itself
    // reads otherwise as shown.
    if (!std::isfinite(scale) || !(magnitude < 1e14))
        return round_half_away_as_shown(x, digits);
    const double fraction = magnitude - std::floor(magnitude);
    if (std::fabs(fraction - 0.5) <= magnitude * shown_margin)
        return round_half_away_as_shown(x, digits);
    return digits >= 0 ? std::round(scaled) / scale : std::round(scaled) * scale;
}

} // namespace brindlex::calculation
