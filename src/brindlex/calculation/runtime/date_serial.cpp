// Date serials and calendar arithmetic. Day numbers count from 1970-01-01 in
// the proleptic Gregorian calendar; the serial systems are offsets from them.
#include "brindlex/calculation/runtime/date_serial.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brindlex::calculation {

namespace {

using workbook::DateSystem;

// Day numbers of serial 0 in each system. The 1900 system counts a
// 29 February 1900 that never was, so its serials from 61 on sit one day
// further from their day number than the serials 1 to 59.
constexpr std::int64_t day_of_serial_zero_1904 = -24107; // 1904-01-01
constexpr std::int64_t day_of_serial_zero_1900 = -25568; // 1899-12-31, for serials below 60
constexpr std::int64_t day_of_first_march_1900 = -25508; // serial 61
constexpr std::int64_t leap_day_serial_1900 = 60;
constexpr double saturation = 4611686018427387904.0; // 2^62: room for sums of a few such values

// The inverse of days_from_civil over whole days.
CivilDate civil_from_days(std::int64_t days)
{
    // Moves day 0 to 1 March of year 0. With years that start in March the leap day comes last, so
    // it never shifts the months before it.
    days += 719468;
    // An era is 400 years, always 146097 days. Rounding down keeps day_of_era in 0 to 146096 for
    // days before year 0 too.
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t day_of_era = days - era * 146097;
    // Takes out the leap days so that the division by 365 yields 0 to 399. The last term matters
    // on the final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would
    // give 400.
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_march_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0, and March to July make 153 days. Day 31 gives (155 + 2) / 153
    // = 1, which is April, and the next line gives day 31 - 31 + 1 = 1.
    const std::int64_t shifted_month = (5 * day_of_march_year + 2) / 153;
    const std::int64_t day = day_of_march_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<std::uint32_t>(year), static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
}

// Leap years among 1 ... year (year >= 0).
constexpr std::int64_t leap_years_through(std::int64_t year) { return year / 4 - year / 100 + year / 400; }

bool is_last_day_of_february(const CivilDate& date)
{
    return date.month == 2 && date.day == days_in_month(date.year, 2);
}

// The date fields are unsigned; widening the end's field first makes each difference signed. From
// 30 January to 28 February the sum is 30 + (28 - 30) = 28.
std::int64_t sum_360(const CivilDate& start, const CivilDate& end, std::int64_t start_day, std::int64_t end_day)
{
    return (static_cast<std::int64_t>(end.year) - start.year) * 360 +
           (static_cast<std::int64_t>(end.month) - start.month) * 30 + (end_day - start_day);
}

} // namespace

// The month must be 1 to 12, since only the day carries into other months and years.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t year_of_era = year - era * 400;
    // The term in 153 is the number of days before the month, counted from March: 0 for March, 31
    // for April, 61 for May.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

std::optional<CivilDate> serial_to_civil_date(DateSystem system, double serial)
{
    if (system == DateSystem::Excel1900) {
        // The two dates outside the real calendar are answered here, because civil_from_days can
        // only produce real ones. NaN fails both comparisons and is turned away below.
        if (serial >= 0 && serial < 1)
            return CivilDate{1900, 1, 0};
        if (serial >= leap_day_serial_1900 && serial < leap_day_serial_1900 + 1)
            return CivilDate{1900, 2, 29};
    }
    // Must precede the cast, as converting a double that does not fit the integer type is
    // undefined.
    if (!std::isfinite(serial) || !is_serial_in_range(system, serial))
        return std::nullopt;
    const auto whole = static_cast<std::int64_t>(std::floor(serial));
    switch (system) {
    case DateSystem::Excel1900:
        // Serial 59 gives -25509, 28 February 1900, and serial 61 gives 61 - 25568 - 1 = -25508, 1
        // March.
        return civil_from_days(whole + day_of_serial_zero_1900 - (whole > leap_day_serial_1900 ? 1 : 0));
    case DateSystem::Excel1904: return civil_from_days(whole + day_of_serial_zero_1904);
    }
    return std::nullopt;
}

std::optional<std::int64_t> civil_date_to_serial(DateSystem system, std::int64_t year, std::int64_t month,
    std::int64_t day)
{
    const std::int64_t days = days_from_civil(year, month, day);
    std::int64_t serial = 0;
    switch (system) {
    case DateSystem::Excel1900:
        // Mirrors the step in serial_to_civil_date: day -25509 becomes 59 and day -25508 becomes
        // 61.
        serial = days - day_of_serial_zero_1900 + (days >= day_of_first_march_1900 ? 1 : 0);
        break;
    case DateSystem::Excel1904: serial = days - day_of_serial_zero_1904; break;
    }
    if (!is_serial_in_range(system, serial))
        return std::nullopt;
    return serial;
}

std::uint32_t serial_weekday(DateSystem system, std::int64_t serial)
{
    // Serial 1 of 1900 is a Sunday (index 6), serial 0 of 1904 a Friday (4).
    switch (system) {
    // Serial 61 gives 66 mod 7 = 3, a Thursday, and from there on this agrees with
    // calendar_weekday. Serials 1 to 59 come out one weekday earlier than the calendar.
    case DateSystem::Excel1900: return static_cast<std::uint32_t>(floor_mod(serial + 5, 7));
    // The offset is day_of_serial_zero_1904 plus the 3 of calendar_weekday, so both agree on every
    // date of this system.
    case DateSystem::Excel1904: return static_cast<std::uint32_t>(floor_mod(serial - 24104, 7));
    }
    return 0;
}

// The floored remainder keeps dates before 1970 in 0 to 6: 1969-12-28 is day -4, and -1 becomes 6,
// a Sunday.
std::uint32_t calendar_weekday(std::int64_t year, std::int64_t month, std::int64_t day)
{
    // 1970-01-01 was a Thursday (index 3).
    return static_cast<std::uint32_t>(floor_mod(days_from_civil(year, month, day) + 3, 7));
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month)
{
    constexpr std::uint32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year))
        return 29;
    // A month outside 1 to 12 has length 0 rather than reading past the table.
    return month >= 1 && month <= 12 ? lengths[month - 1] : 0;
}

std::int64_t day_of_year(const CivilDate& date)
{
    return days_from_civil(date.year, date.month, date.day) - days_from_civil(date.year, 1, 1) + 1;
}

// The order of the adjustments matters, since the last one tests the start day already changed to
// 30. From 31 January to 31 March the count is 60, but from 15 January it is 60 + (31 - 15) = 76,
// as the end keeps its 31.
std::int64_t days_360_us(const CivilDate& start, const CivilDate& end)
{
    const bool start_is_february_end = is_last_day_of_february(start);
    std::int64_t start_day = start.day;
    std::int64_t end_day = end.day;
    if (start_day == 31 || start_is_february_end)
        start_day = 30;
    // Makes 28 February 2023 to 29 February 2024 exactly 360 days.
    if (start_is_february_end && is_last_day_of_february(end))
        end_day = 30;
    if (end_day == 31 && start_day == 30)
        end_day = 30;
    return sum_360(start, end, start_day, end_day);
}

std::int64_t days_360_european(const CivilDate& start, const CivilDate& end)
{
    return sum_360(start, end, std::min<std::int64_t>(start.day, 30), std::min<std::int64_t>(end.day, 30));
}

double year_length_actual(const CivilDate& start, const CivilDate& end)
{
    auto year_length = [](std::int64_t year) { return is_leap_year(year) ? 366.0 : 365.0; };
    if (start.year == end.year)
        return year_length(start.year);
    const auto month_day = [](const CivilDate& date) { return std::pair{date.month, date.day}; };
    // A span of at most one year across New Year has 366 days only if it holds a 29 February. From
    // 2023-03-01, an end of 2024-02-28 gives 365 and 2024-02-29 gives 366.
    if (end.year == start.year + 1 && month_day(end) <= month_day(start)) {
        const std::pair<std::uint32_t, std::uint32_t> leap_day{2, 29};
        const bool start_holds_leap_day = is_leap_year(start.year) && month_day(start) <= leap_day;
        const bool end_holds_leap_day = is_leap_year(end.year) && month_day(end) >= leap_day;
        return start_holds_leap_day || end_holds_leap_day ? 366.0 : 365.0;
    }
    const std::int64_t years = static_cast<std::int64_t>(end.year) - start.year + 1;
    // Longer spans average over every calendar year touched, both ends included: 2020 to 2022
    // gives (1095 + 1) / 3, about 365.33.
    const std::int64_t leap_years = leap_years_through(end.year) - leap_years_through(start.year - 1);
    return static_cast<double>(years * 365 + leap_years) / static_cast<double>(years);
}

std::int64_t whole_part(double value)
{
    // NaN would pass through the clamp and make the cast undefined; infinities are caught by the
    // clamp.
    if (std::isnan(value))
        return 0;
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), -saturation, saturation));
}

std::int64_t seconds_of_day(double serial)
{
    const double seconds = std::round((serial - std::trunc(serial)) * static_cast<double>(seconds_per_day));
    // Wraps a rounded full day to 0, as with a fraction of 0.999999, and brings negative times
    // into the day: -0.25 gives -21600, then 64800. The serial must be finite.
    return floor_mod(static_cast<std::int64_t>(seconds), seconds_per_day);
}

// Differs from whole_part only for negative fractions: -1.5 gives -2 here and -1 there.
std::int64_t floor_part(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<std::int64_t>(std::clamp(std::floor(value), -saturation, saturation));
}

} // namespace brindlex::calculation
