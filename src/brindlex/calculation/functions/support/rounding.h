// ROUND's arithmetic: half away from zero at a count of decimal digits, on the
// number as a cell shows it.
#pragma once

#include <cstdint>

namespace brindlex::calculation {

/// ROUND(x, digits) as the application rounds: the number and the number
/// scaled by 10^|digits| are both taken as they show (fifteen significant
/// digits), so that 1.005 and 4.35*100, stored just below themselves, round as
/// written. The result may be non-finite (a scale past the doubles).
[[nodiscard]] double round_half_away_as_shown(double x, std::int32_t digits);

/// The same result, reading the number as shown only where that can change
/// it: where the scaled number lies within a few dozen ulps of a half. Taking
/// a number as shown moves it by at most 1e-14 of itself, so a scaled number
/// farther than that from every half rounds to the same whole number either way.
[[nodiscard]] double round_half_away(double x, std::int32_t digits);

} // namespace brindlex::calculation
