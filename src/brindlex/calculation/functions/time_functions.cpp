// The time family: the time of day of a serial, TIME, day counts between two
// dates (plain and 30/360) and week numbers, over the date serials and the
// calendar arithmetic the date family uses.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/date_support.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

#include <cmath>

namespace brindlex::calculation {

namespace {

using Context = EvaluationContext;
using Frame = EvaluationFrame;
using workbook::DateSystem;

constexpr double largest_time_part = 32767; // TIME refuses larger hours, minutes or seconds
constexpr std::int64_t seconds_per_hour = 3600;
constexpr std::int64_t seconds_per_minute = 60;
constexpr std::uint32_t thursday = 3;
constexpr std::uint32_t wednesday = 2;

BodyResult whole_value(std::int64_t value) { return number_value(static_cast<double>(value)); }

BodyResult days(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const double end_number = BX_TRY(number_argument(context, frame, arguments[0]));
    const double start_number = BX_TRY(number_argument(context, frame, arguments[1]));
    const DateSystem system = date_system_of(context);
    const std::int64_t end = whole_part(end_number);
    const std::int64_t start = whole_part(start_number);
    if (!serial_to_civil_date(system, static_cast<double>(end)) ||
        !serial_to_civil_date(system, static_cast<double>(start)))
        return num_error();
    return whole_value(end - start);
}

// DAYS360: FALSE (the default) counts by the US method, TRUE by the European one.
BodyResult days360(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const double start_number = BX_TRY(number_argument(context, frame, arguments[0]));
    const double end_number = BX_TRY(number_argument(context, frame, arguments[1]));
    bool european = false;
    if (arguments.size() == 3)
        european = BX_TRY(value_to_boolean(evaluate_scalar(context, frame, arguments[2]).value));
    const DateSystem system = date_system_of(context);
    const auto start = serial_to_civil_date(system, static_cast<double>(whole_part(start_number)));
    const auto end = serial_to_civil_date(system, static_cast<double>(whole_part(end_number)));
    if (!start || !end)
        return num_error();
    return whole_value(european ? days_360_european(*start, *end) : days_360_us(*start, *end));
}

enum class ClockPart : std::uint8_t { Hour, Minute, Second };

// HOUR, MINUTE and SECOND read only the fraction, so any non-negative serial
// has a time of day, in the workbook's date range or not.
BodyResult clock_part(const Context& context, const Frame& frame, ArgumentList arguments, ClockPart part)
{
    const double serial = BX_TRY(number_argument(context, frame, arguments[0]));
    if (serial < 0)
        return num_error();
    const std::int64_t seconds = seconds_of_day(serial);
    switch (part) {
    case ClockPart::Hour: return whole_value(seconds / seconds_per_hour);
    case ClockPart::Minute: return whole_value(seconds / seconds_per_minute % 60);
    case ClockPart::Second: return whole_value(seconds % seconds_per_minute);
    }
    return num_error();
}

// TIME: each part loses its fraction as it is read, and a whole part above
// 32,767 is refused (32767.99 hours are 32,767). The whole hours, minutes and seconds, negative ones too, add up to
// a count of seconds: below 0 it is #NUM!, else the time of day it reaches,
// wrapped at a whole day (TIME(12,-2,10) is 11:58:10).
BodyResult time(const Context& context, const Frame& frame, ArgumentList arguments)
{
    constexpr double scales[3] = {seconds_per_hour, seconds_per_minute, 1};
    // The parts are at most 32,767 each: a total of 0 or more is a whole count
    // of seconds a double holds exactly, and a part far below 0 keeps it below.
    double total = 0;
    for (std::size_t position = 0; position < 3; ++position) {
        const double part = std::trunc(BX_TRY(number_argument(context, frame, arguments[position])));
        if (!(part <= largest_time_part))
            return num_error();
        total += part * scales[position];
    }
    if (!(total >= 0))
        return num_error();
    const double day = static_cast<double>(seconds_per_day);
    return number_value(std::fmod(total, day) / day);
}

// 53 when 1 January is a Thursday, or a Wednesday in a leap year.
std::int64_t iso_weeks_in_year(std::int64_t year)
{
    const std::uint32_t first_day = calendar_weekday(year, 1, 1);
    return first_day == thursday || (first_day == wednesday && is_leap_year(year)) ? 53 : 52;
}

BodyResult iso_week_number(const Context& context, const Frame& frame, const Expression& argument)
{
    const double number = BX_TRY(number_argument(context, frame, argument));
    const DateSystem system = date_system_of(context);
    const std::int64_t serial = whole_part(number);
    const auto date = serial_to_civil_date(system, static_cast<double>(serial));
    if (!date)
        return num_error();
    const std::int64_t weekday = serial_weekday(system, serial) + 1;
    const std::int64_t week = floor_div(day_of_year(*date) - weekday + 10, 7);
    if (week < 1)
        return whole_value(iso_weeks_in_year(static_cast<std::int64_t>(date->year) - 1));
    if (week > iso_weeks_in_year(date->year))
        return whole_value(1);
    return whole_value(week);
}

constexpr std::int64_t iso_return_type = 21;

// WEEKNUM: the week that holds 1 January is week 1. The date is checked
// before the return type is read.
BodyResult week_number(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const double number = BX_TRY(number_argument(context, frame, arguments[0]));
    const DateSystem system = date_system_of(context);
    const std::int64_t serial = whole_part(number);
    const auto date = serial_to_civil_date(system, static_cast<double>(serial));
    if (!date)
        return num_error();
    double return_number = 1;
    if (arguments.size() == 2)
        return_number = BX_TRY(number_argument(context, frame, arguments[1]));
    const std::int64_t return_type = whole_part(return_number);
    if (return_type == iso_return_type)
        return iso_week_number(context, frame, arguments[0]);
    const auto start = week_start_of_return_type(return_type);
    if (!start)
        return num_error();
    const auto first_of_year = civil_date_to_serial(system, date->year, 1, 1);
    if (!first_of_year)
        return num_error();
    const std::int64_t offset =
        floor_mod(static_cast<std::int64_t>(serial_weekday(system, *first_of_year)) - *start, 7);
    return whole_value(floor_div(serial - *first_of_year + offset, 7) + 1);
}

} // namespace

BodyResult time_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<TimeFunction>(index)) {
    case TimeFunction::Days: return days(context, frame, arguments);
    case TimeFunction::Days360: return days360(context, frame, arguments);
    case TimeFunction::Hour: return clock_part(context, frame, arguments, ClockPart::Hour);
    case TimeFunction::Isoweeknum:
        return iso_week_number(context, frame, arguments[0]);
    case TimeFunction::Minute: return clock_part(context, frame, arguments, ClockPart::Minute);
    case TimeFunction::Second: return clock_part(context, frame, arguments, ClockPart::Second);
    case TimeFunction::Time: return time(context, frame, arguments);
    case TimeFunction::Weeknum: return week_number(context, frame, arguments);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
