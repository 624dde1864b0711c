// Date serials of the two workbook date systems and the calendar arithmetic
// every date and time function shares: serial to calendar date and back, the
// weekday of a serial, and the 30/360 and actual/actual day counts.
#pragma once

#include "brindlex/workbook/workbook_model.h"

#include <cstdint>
#include <optional>

namespace brindlex::calculation {

/// A calendar date. The 1900 system also yields the two dates the calendar
/// lacks: (1900, 1, 0) for serial 0 and (1900, 2, 29) for serial 60.
struct CivilDate {
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;

    friend constexpr auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

inline constexpr std::int64_t last_serial_1900 = 2958465; // 9999-12-31
inline constexpr std::int64_t last_serial_1904 = 2957003; // 9999-12-31
inline constexpr std::int64_t seconds_per_day = 86400;

/// Division and remainder rounding toward minus infinity (b > 0).
[[nodiscard]] constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t quotient = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? quotient - 1 : quotient;
}

[[nodiscard]] constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

[[nodiscard]] constexpr std::int64_t largest_serial(workbook::DateSystem system)
{
    return system == workbook::DateSystem::Excel1904 ? last_serial_1904 : last_serial_1900;
}

/// 0 <= serial <= the system's largest serial (-0 included, NaN not).
[[nodiscard]] constexpr bool is_serial_in_range(workbook::DateSystem system, double serial)
{
    return serial >= 0 && serial <= static_cast<double>(largest_serial(system));
}

[[nodiscard]] constexpr bool is_serial_in_range(workbook::DateSystem system, std::int64_t serial)
{
    return serial >= 0 && serial <= largest_serial(system);
}

/// The calendar date of floor(serial); its fraction is ignored. None for a
/// non-finite or negative serial, or one past the largest serial.
[[nodiscard]] std::optional<CivilDate> serial_to_civil_date(workbook::DateSystem system, double serial);

/// The serial of a date; the day may be 0 or past the month's end and counts
/// on from the month's first day. None below 0 or past the largest serial.
[[nodiscard]] std::optional<std::int64_t> civil_date_to_serial(workbook::DateSystem system, std::int64_t year,
    std::int64_t month, std::int64_t day);

/// Days from 1970-01-01 in the proleptic Gregorian calendar; the day counts on
/// from the month's first day, so 0 is the previous month's last day.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

/// 0 = Monday to 6 = Sunday, following the serial (in the 1900 system serial
/// 1 is a Sunday, serial 60 a Wednesday).
[[nodiscard]] std::uint32_t serial_weekday(workbook::DateSystem system, std::int64_t serial);

/// 0 = Monday to 6 = Sunday from the calendar alone.
[[nodiscard]] std::uint32_t calendar_weekday(std::int64_t year, std::int64_t month, std::int64_t day);

[[nodiscard]] constexpr bool is_leap_year(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

[[nodiscard]] std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

/// 1 for 1 January; 0 for the 1900 system's day 0 of January.
[[nodiscard]] std::int64_t day_of_year(const CivilDate& date);

/// The US 30/360 count from start to end (negative when the end comes first).
[[nodiscard]] std::int64_t days_360_us(const CivilDate& start, const CivilDate& end);

/// The European 30/360 count: both days capped at 30.
[[nodiscard]] std::int64_t days_360_european(const CivilDate& start, const CivilDate& end);

/// The year length of the actual/actual basis; the start must not be after the end.
[[nodiscard]] double year_length_actual(const CivilDate& start, const CivilDate& end);

/// The integer part (toward zero) saturated at +-2^62, NaN as 0, so that
/// the calendar arithmetic on it cannot overflow.
[[nodiscard]] std::int64_t whole_part(double value);

/// The time of day of a serial in whole seconds, 0 to 86399: its fraction
/// times 86400 rounded half away from zero, so a fraction that rounds to a
/// whole day is 0.
[[nodiscard]] std::int64_t seconds_of_day(double serial);

/// floor(value) saturated as whole_part saturates.
[[nodiscard]] std::int64_t floor_part(double value);

} // namespace brindlex::calculation
