// The serial systems against the calendar: every serial of both systems maps
// to a date and back, consecutive serials are consecutive days, and the
// weekday of a serial is the calendar's except where the 1900 system counts
// its missing leap day.
#include "brindlex/calculation/runtime/date_serial.h"

#include <gtest/gtest.h>

#include <limits>

namespace brindlex::calculation {
namespace {

using workbook::DateSystem;

void expect_serials_follow_calendar(DateSystem system, std::int64_t first_real_day)
{
    std::int64_t previous_day = 0;
    for (std::int64_t serial = 0; serial <= largest_serial(system); ++serial) {
        // A time of day is ignored, except past the largest serial itself.
        const double time_of_day = serial < largest_serial(system) ? 0.5 : 0.0;
        const auto date = serial_to_civil_date(system, static_cast<double>(serial) + time_of_day);
        ASSERT_TRUE(date) << serial;
        const std::int64_t day = days_from_civil(date->year, date->month, date->day);
        if (serial < first_real_day)
            continue;
        ASSERT_EQ(civil_date_to_serial(system, date->year, date->month, date->day), serial) << serial;
        ASSERT_EQ(serial_weekday(system, serial), calendar_weekday(date->year, date->month, date->day)) << serial;
        if (serial > first_real_day) {
            ASSERT_EQ(day, previous_day + 1) << serial;
        }
        previous_day = day;
    }
    const auto last = serial_to_civil_date(system, static_cast<double>(largest_serial(system)));
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (CivilDate{9999, 12, 31}));
    EXPECT_FALSE(serial_to_civil_date(system, static_cast<double>(largest_serial(system)) + 0.5));
    EXPECT_FALSE(civil_date_to_serial(system, 10000, 1, 1));
}

TEST(DateSerial, Serials1904FollowTheCalendarThroughout)
{
    expect_serials_follow_calendar(DateSystem::Excel1904, 0);
    EXPECT_EQ(serial_to_civil_date(DateSystem::Excel1904, 0), (CivilDate{1904, 1, 1}));
    EXPECT_FALSE(civil_date_to_serial(DateSystem::Excel1904, 1903, 12, 31));
}

TEST(DateSerial, Serials1900FollowTheCalendarFromTheFirstOfMarch1900)
{
    expect_serials_follow_calendar(DateSystem::Excel1900, 61);
    struct Row {
        double serial;
        CivilDate date;
    };
    // Before March 1900 the serials run one day ahead of the weekdays they are given.
    const Row rows[] = {
        {-0.0, {1900, 1, 0}}, {0.99, {1900, 1, 0}}, {1, {1900, 1, 1}}, {59.5, {1900, 2, 28}},
        {60, {1900, 2, 29}}, {60.99, {1900, 2, 29}}, {61, {1900, 3, 1}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(serial_to_civil_date(DateSystem::Excel1900, row.serial), row.date) << row.serial;
    EXPECT_EQ(serial_weekday(DateSystem::Excel1900, 1), 6u);  // a Sunday, as the serials count
    EXPECT_EQ(serial_weekday(DateSystem::Excel1900, 60), 2u); // a Wednesday
    for (double bad : {-1e-300, -1.0, 2958466.0, std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(serial_to_civil_date(DateSystem::Excel1900, bad)) << bad;
}

} // namespace
} // namespace brindlex::calculation
