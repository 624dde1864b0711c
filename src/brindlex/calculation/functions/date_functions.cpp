// The date family: building and taking apart date serials in the workbook's
// date system, month and working-day arithmetic, day counts between dates,
// and TODAY and NOW, which read the clock values the caller passed in and
// never a clock of their own.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/argument_slots.h"
#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/date_support.h"
#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace brindlex::calculation {

namespace {

using Context = EvaluationContext;
using Frame = EvaluationFrame;
using workbook::DateSystem;

constexpr std::int64_t last_year = 9999;
constexpr std::int64_t two_digit_year_end = 1899; // DATE reads years 0 to 1899 as 1900 to 3799
constexpr std::int64_t weekdays_per_week = 5;

BodyResult iteration_limit() { return std::unexpected(resource_limit_error(LimitKind::FunctionIterations)); }

BodyResult serial_value(std::int64_t serial) { return number_value(static_cast<double>(serial)); }

// floor(value) as a signed 64-bit integer, saturated at its bounds.
std::int64_t saturating_floor(double value)
{
    const double whole = std::floor(value);
    if (!(whole > -two_pow_63))
        return std::numeric_limits<std::int64_t>::min();
    if (whole >= two_pow_63)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(whole);
}

enum class DateField : std::uint8_t { Year, Month, Day };

BodyResult date_field(const Context& context, const Frame& frame, ArgumentList arguments, DateField field)
{
    // The time of day is dropped before the range check: the last day of the
    // serial range holds every time of that day.
    const double serial = std::floor(BX_TRY(number_argument(context, frame, arguments[0])));
    const auto date = serial_to_civil_date(date_system_of(context), serial);
    if (!date)
        return num_error();
    switch (field) {
    case DateField::Year: return number_value(date->year);
    case DateField::Month: return number_value(date->month);
    case DateField::Day: return number_value(date->day);
    }
    return num_error();
}

// DATE: months roll into years and days into months, both ways; the serial of
// the month's first day is found first, so DATE(1900, 3, 0) is the 1900
// system's 29 February.
BodyResult date(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const double year_number = BX_TRY(number_argument(context, frame, arguments[0]));
    const double month_number = BX_TRY(number_argument(context, frame, arguments[1]));
    const double day_number = BX_TRY(number_argument(context, frame, arguments[2]));
    std::int64_t year = whole_part(year_number);
    const std::int64_t month = whole_part(month_number);
    const std::int64_t day = whole_part(day_number);
    if (year >= 0 && year <= two_digit_year_end)
        year += 1900;
    year += floor_div(month - 1, 12);
    if (year < 0 || year > last_year)
        return num_error();
    const DateSystem system = date_system_of(context);
    const auto first = civil_date_to_serial(system, year, floor_mod(month - 1, 12) + 1, 1);
    if (!first)
        return num_error();
    const std::int64_t serial = *first + day - 1;
    if (!is_serial_in_range(system, serial))
        return num_error();
    return serial_value(serial);
}

// DATEDIF: the end must not come before the start, which is tested before the
// unit is even read.
BodyResult datedif(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const double start_number = BX_TRY(number_argument(context, frame, arguments[0]));
    const double end_number = BX_TRY(number_argument(context, frame, arguments[1]));
    const std::int64_t start = floor_part(start_number);
    const std::int64_t end = floor_part(end_number);
    if (end < start)
        return num_error();
    const SharedText unit_text = BX_TRY(value_to_text(evaluate_scalar(context, frame, arguments[2]).value));
    const std::string unit = to_ascii_upper(unit_text.view());
    const DateSystem system = date_system_of(context);
    const auto first = serial_to_civil_date(system, static_cast<double>(start));
    const auto last = serial_to_civil_date(system, static_cast<double>(end));
    if (!first || !last)
        return num_error();
    const std::int64_t day1 = first->day;
    const std::int64_t day2 = last->day;
    const std::int64_t months = (static_cast<std::int64_t>(last->year) - first->year) * 12 +
                                (static_cast<std::int64_t>(last->month) - first->month) - (day2 < day1 ? 1 : 0);
    if (unit == "D")
        return serial_value(end - start);
    if (unit == "M")
        return serial_value(months);
    if (unit == "Y")
        return serial_value(months / 12);
    if (unit == "YM")
        return serial_value(months % 12);
    if (unit == "MD") {
        if (day2 >= day1)
            return serial_value(day2 - day1);
        // January borrows December's 31 days; March borrows February of the end year.
        const std::uint32_t previous_month_days =
            last->month == 1 ? 31 : days_in_month(last->year, last->month - 1);
        return serial_value(day2 - day1 + previous_month_days);
    }
    if (unit == "YD") {
        const bool before_start_in_year = std::pair{last->month, last->day} < std::pair{first->month, first->day};
        const std::int64_t year = static_cast<std::int64_t>(last->year) - (before_start_in_year ? 1 : 0);
        const std::int64_t day = std::min<std::int64_t>(first->day, days_in_month(year, first->month));
        return serial_value(days_from_civil(last->year, last->month, last->day) -
                            days_from_civil(year, first->month, day));
    }
    return num_error();
}

enum class MonthEnd : std::uint8_t { SameDay, LastDay };

// EDATE keeps the day where the new month has it; EOMONTH takes the month's
// last day. The start's time of day is dropped before its range check.
BodyResult shift_months(const Context& context, const Frame& frame, ArgumentList arguments, MonthEnd month_end)
{
    const double start_number = BX_TRY(number_argument(context, frame, arguments[0]));
    const double months = BX_TRY(number_argument(context, frame, arguments[1]));
    const DateSystem system = date_system_of(context);
    const auto start = serial_to_civil_date(system, std::floor(start_number));
    if (!start)
        return num_error();
    const std::int64_t total = static_cast<std::int64_t>(start->year) * 12 + (start->month - 1) + whole_part(months);
    const std::int64_t year = floor_div(total, 12);
    const auto month = static_cast<std::uint32_t>(floor_mod(total, 12) + 1);
    if (year < 0 || year > last_year)
        return num_error();
    const std::uint32_t month_days = days_in_month(year, month);
    const std::uint32_t day = month_end == MonthEnd::LastDay ? month_days : std::min(start->day, month_days);
    const auto serial = civil_date_to_serial(system, year, month, day);
    if (!serial)
        return num_error();
    return serial_value(*serial);
}

// The holiday set of NETWORKDAYS and WORKDAY: whole days of the numbers of
// the third argument, sorted and unique; other values are ignored and the
// first error ends the call.
std::expected<std::vector<std::int64_t>, FormulaError> collect_holidays(const Context& context, const Frame& frame,
    ArgumentList arguments)
{
    std::vector<std::int64_t> holidays;
    if (is_absent(arguments, 2))
        return holidays;
    std::uint64_t cell_total = 0;
    const CollectedValues values = BX_TRY(
        collect_argument_values(context, frame, arguments.subspan(2, 1), cell_total, SheetSpanPolicy::RejectSpans));
    holidays.reserve(values.size());
    for (const CollectedValue& item : values) {
        if (item.value.is_error())
            return std::unexpected(item.value.as_error());
        if (item.value.is_number())
            holidays.push_back(saturating_floor(item.value.as_number()));
    }
    std::sort(holidays.begin(), holidays.end());
    holidays.erase(std::unique(holidays.begin(), holidays.end()), holidays.end());
    return holidays;
}

// Monday to Friday among the serials first ... last (first <= last), whole
// weeks at once.
std::int64_t weekdays_between(DateSystem system, std::int64_t first, std::int64_t last)
{
    const std::int64_t days = last - first + 1;
    std::int64_t count = days / 7 * weekdays_per_week;
    const std::uint32_t weekday = serial_weekday(system, first);
    for (std::int64_t offset = 0; offset < days % 7; ++offset)
        if ((weekday + offset) % 7 < weekdays_per_week)
            ++count;
    return count;
}

// NETWORKDAYS counts with a closed form rather than day by day, but refuses
// the same spans a day-by-day count would: more days than the iteration limit.
BodyResult networkdays(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const double start_number = BX_TRY(number_argument(context, frame, arguments[0]));
    const double end_number = BX_TRY(number_argument(context, frame, arguments[1]));
    const std::vector<std::int64_t> holidays = BX_TRY(collect_holidays(context, frame, arguments));
    const std::int64_t start = saturating_floor(start_number);
    const std::int64_t end = saturating_floor(end_number);
    const std::int64_t low = std::min(start, end);
    const std::int64_t high = std::max(start, end);
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    if (span == std::numeric_limits<std::uint64_t>::max())
        return num_error();
    BX_TRY(within_function_iterations(context.limits(), span + 1));
    const DateSystem system = date_system_of(context);
    const std::int64_t first = std::max<std::int64_t>(low, 0);
    const std::int64_t last = std::min(high, largest_serial(system));
    std::int64_t count = 0;
    if (first <= last) {
        count = weekdays_between(system, first, last);
        auto from = std::lower_bound(holidays.begin(), holidays.end(), first);
        for (auto holiday = from; holiday != holidays.end() && *holiday <= last; ++holiday)
            if (serial_weekday(system, *holiday) < weekdays_per_week)
                --count;
    }
    return serial_value(start > end ? -count : count);
}

BodyResult clock_value(const std::optional<double>& serial)
{
    if (!serial)
        return std::unexpected(FormulaError::Unsupported);
    return number_value(*serial);
}

// The time of day is dropped before the range check, as for the date fields.
BodyResult weekday(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const double serial = BX_TRY(number_argument(context, frame, arguments[0]));
    double return_number = 1;
    if (arguments.size() == 2)
        return_number = BX_TRY(number_argument(context, frame, arguments[1]));
    const DateSystem system = date_system_of(context);
    if (!std::isfinite(serial) || !is_serial_in_range(system, std::floor(serial)))
        return num_error();
    const std::uint32_t day = serial_weekday(system, floor_part(serial));
    const std::int64_t return_type = whole_part(return_number);
    if (return_type == 3)
        return number_value(day);
    const auto start = week_start_of_return_type(return_type);
    if (!start)
        return num_error();
    return number_value(static_cast<double>((day + 7 - *start) % 7 + 1));
}

// WORKDAY steps day by day (every step counted against the iteration limit,
// weekends and holidays included); the holidays are passed in order, so each
// step looks at one holiday at most.
BodyResult workday(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const double start_number = BX_TRY(number_argument(context, frame, arguments[0]));
    const double days_number = BX_TRY(number_argument(context, frame, arguments[1]));
    const std::vector<std::int64_t> holidays = BX_TRY(collect_holidays(context, frame, arguments));
    const std::uint64_t limit = context.limit(LimitKind::FunctionIterations);
    const std::int64_t days = whole_part(days_number);
    const std::uint64_t remaining_days = days < 0 ? static_cast<std::uint64_t>(-days) : static_cast<std::uint64_t>(days);
    if (remaining_days > limit)
        return iteration_limit();
    std::int64_t current = saturating_floor(start_number);
    if (days == 0)
        return serial_value(current);
    const DateSystem system = date_system_of(context);
    const std::int64_t step = days > 0 ? 1 : -1;
    std::uint64_t remaining = remaining_days;
    // Forward: the first holiday not before the start; backward: the last not after it.
    auto next_holiday = std::lower_bound(holidays.begin(), holidays.end(), current);
    auto previous_holiday = std::upper_bound(holidays.begin(), holidays.end(), current);
    for (std::uint64_t steps = 1;; ++steps) {
        if (steps > limit || frame.is_cancelled())
            return iteration_limit();
        if ((step > 0 && current == std::numeric_limits<std::int64_t>::max()) ||
            (step < 0 && current == std::numeric_limits<std::int64_t>::min()))
            return num_error();
        current += step;
        bool holiday = false;
        if (step > 0) {
            while (next_holiday != holidays.end() && *next_holiday < current)
                ++next_holiday;
            holiday = next_holiday != holidays.end() && *next_holiday == current;
        } else {
            while (previous_holiday != holidays.begin() && *(previous_holiday - 1) > current)
                --previous_holiday;
            holiday = previous_holiday != holidays.begin() && *(previous_holiday - 1) == current;
        }
        if (is_serial_in_range(system, current) && serial_weekday(system, current) < weekdays_per_week && !holiday &&
            --remaining == 0)
            return serial_value(current);
    }
}

// YEARFRAC: the basis is read and checked first, so that its error comes
// before any error of the dates. The fraction is the one between the two
// dates whichever comes first: the application stores it without a sign.
BodyResult yearfrac(const Context& context, const Frame& frame, ArgumentList arguments)
{
    std::int64_t basis = 0;
    if (arguments.size() == 3)
        basis = whole_part(BX_TRY(number_argument(context, frame, arguments[2])));
    if (basis < 0 || basis > 4)
        return num_error();
    const double start_number = BX_TRY(number_argument(context, frame, arguments[0]));
    const double end_number = BX_TRY(number_argument(context, frame, arguments[1]));
    const std::int64_t start = whole_part(start_number);
    const std::int64_t end = whole_part(end_number);
    const std::int64_t low = std::min(start, end);
    const std::int64_t high = std::max(start, end);
    const DateSystem system = date_system_of(context);
    const auto first = serial_to_civil_date(system, static_cast<double>(low));
    const auto last = serial_to_civil_date(system, static_cast<double>(high));
    if (!first || !last)
        return num_error();
    const auto days = static_cast<double>(high - low);
    switch (basis) {
    case 0: return number_value(static_cast<double>(days_360_us(*first, *last)) / 360);
    case 1: return number_value(days / year_length_actual(*first, *last));
    case 2: return number_value(days / 360);
    case 3: return number_value(days / 365);
    case 4: return number_value(static_cast<double>(days_360_european(*first, *last)) / 360);
    default: return num_error();
    }
}

} // namespace

BodyResult date_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<DateFunction>(index)) {
    case DateFunction::Date: return date(context, frame, arguments);
    case DateFunction::Datedif: return datedif(context, frame, arguments);
    case DateFunction::Day: return date_field(context, frame, arguments, DateField::Day);
    case DateFunction::Edate: return shift_months(context, frame, arguments, MonthEnd::SameDay);
    case DateFunction::Eomonth: return shift_months(context, frame, arguments, MonthEnd::LastDay);
    case DateFunction::Month: return date_field(context, frame, arguments, DateField::Month);
    case DateFunction::Networkdays: return networkdays(context, frame, arguments);
    case DateFunction::Now: return clock_value(context.options.now_serial);
    case DateFunction::Today: return clock_value(context.options.today_serial);
    case DateFunction::Weekday: return weekday(context, frame, arguments);
    case DateFunction::Workday: return workday(context, frame, arguments);
    case DateFunction::Year: return date_field(context, frame, arguments, DateField::Year);
    case DateFunction::Yearfrac: return yearfrac(context, frame, arguments);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
