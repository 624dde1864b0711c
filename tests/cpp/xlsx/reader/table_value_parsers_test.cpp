/*
 * Pins down how text taken from table markup is accepted or refused, and what value each accepted
 * form gives. The tests run from plain token lookups through number and date syntax to the checks
 * that build whole records. Three ways of reporting refusal appear: a sentinel constant for
 * enumeration tokens, false for syntax predicates, and an empty result for the rest, which for
 * column records also carries a code and message. The tests share no state, so they can run in any
 * order.
 */
#include "brindlex/xlsx/reader/detail/table_value_parsers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brindlex::xlsx {
namespace {

TEST(TableValueParsers, EnumerationTokensAreExact)
{
    // The numbers are fixed positions within each token set, so reordering a token table breaks
    // these expectations. Matching is by exact bytes: a change of case or one trailing space
    // yields the sentinel.
    EXPECT_EQ(parse_icon_set_type("3Arrows"), 0);
    EXPECT_EQ(parse_icon_set_type("4TrafficLights"), 12);
    EXPECT_EQ(parse_icon_set_type("5Quarters"), 16);
    EXPECT_EQ(parse_icon_set_type("3arrows"), icon_set_unrecognised);
    EXPECT_EQ(parse_icon_set_type("3Arrows "), icon_set_unrecognised);
    EXPECT_EQ(parse_icon_set_type(""), icon_set_unrecognised);

    EXPECT_EQ(parse_calendar_type("none"), 0);
    EXPECT_EQ(parse_calendar_type("gregorian"), 1);
    EXPECT_EQ(parse_calendar_type("gregorianXlitFrench"), 13);
    EXPECT_EQ(parse_calendar_type("Gregorian"), calendar_type_unrecognised);

    EXPECT_EQ(parse_dynamic_filter_type("aboveAverage"), 0);
    EXPECT_EQ(parse_dynamic_filter_type("yearToDate"), 17);
    // Quarters fill 18 to 21 and months 22 to 33 in calendar order, so M10 is 22 + 9 = 31. Sorting
    // the tokens as text would put M10 before M2 and shift these values. M13 falls to the
    // sentinel, although "null" is a real token with its own position.
    EXPECT_EQ(parse_dynamic_filter_type("Q1"), 18);
    EXPECT_EQ(parse_dynamic_filter_type("Q4"), 21);
    EXPECT_EQ(parse_dynamic_filter_type("M1"), 22);
    EXPECT_EQ(parse_dynamic_filter_type("M10"), 31);
    EXPECT_EQ(parse_dynamic_filter_type("M12"), 33);
    EXPECT_EQ(parse_dynamic_filter_type("null"), 34);
    EXPECT_EQ(parse_dynamic_filter_type("M13"), dynamic_filter_type_unrecognised);
    EXPECT_EQ(parse_dynamic_filter_type("Null"), dynamic_filter_type_unrecognised);
}

TEST(TableValueParsers, XsdDoubleLexicalForms)
{
    // Whitespace around the number is ignored but not inside it, hence "  12 " passes and "1 2"
    // fails. A digit on one side of the point is enough, while an exponent mark needs digits both
    // before and after it. The special values are case-sensitive, and of them INF alone takes a
    // sign, which may only be minus.
    const struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"42", true},        {"-3.25", true},   {"7.", true},      {".5", true},
        {"1e3", true},       {"1E-3", true},    {"2.5e+10", true}, {"INF", true},
        {"-INF", true},      {"NaN", true},     {"  12 ", true},   {"\t+0\n", true},
        {"", false},         {"   ", false},    {".", false},      {"+", false},
        {"1e", false},       {"1e+", false},    {"e5", false},     {"1.2.3", false},
        {"+INF", false},     {"inf", false},    {"nan", false},    {"-NaN", false},
        {"0x1A", false},     {"1,5", false},    {"12a", false},    {"1 2", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(is_xsd_double(test.text), test.valid) << "\"" << test.text << "\"";
}

TEST(TableValueParsers, XsdDateTimeLexicalForms)
{
    // Hour 24 passes only when minutes, seconds and any fraction are zero. Offsets stop at 14:00
    // exactly, so +14:30 fails. A year needs at least four digits, may be longer only without a
    // leading zero, and may not be 0000. Day checks follow the calendar, which is why 29 February
    // passes in 2024 but not in 2023 or 1900.
    const struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"2024-02-29T00:00:00", true},
        {"2024-01-31T23:59:59.125Z", true},
        {"2024-01-31T24:00:00", true},
        {"2024-01-31T24:00:00.000", true},
        {"2024-01-31T10:00:00+14:00", true},
        {"2024-01-31T10:00:00-05:30", true},
        {"-0044-03-15T12:00:00", true},
        {"12024-03-15T12:00:00", true},
        {" 2024-03-15T12:00:00 ", true},
        {"2023-02-29T00:00:00", false},
        {"1900-02-29T00:00:00", false},
        {"2024-04-31T00:00:00", false},
        {"2024-01-31T24:00:01", false},
        {"2024-01-31T24:00:00.5", false},
        {"2024-01-31T10:00:00+14:30", false},
        {"2024-01-31T10:00:00+1:00", false},
        {"2024-01-31T10:00:60", false},
        {"2024-01-31T10:60:00", false},
        {"2024-01-31T10:00:00.", false},
        {"2024-1-31T10:00:00", false},
        {"0000-01-01T00:00:00", false},
        {"02024-01-01T00:00:00", false},
        {"124-01-01T00:00:00", false},
        {"2024-01-31", false},
        {"2024-01-31T10:00", false},
        {"2024-01-31T10:00:00TZ", false},
        {"2024-13-01T00:00:00", false},
        {"2024-00-01T00:00:00", false},
        {"2024-01-00T00:00:00", false},
        {"2024-01-01-01T00:00:00", false},
        {"", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(is_xsd_date_time(test.text), test.valid) << "\"" << test.text << "\"";
}

TEST(TableValueParsers, DaysInMonthCarriesLeapYearsOverLongYears)
{
    // The year is passed as text, so its length is not bounded by an integer type. 2000 is
    // divisible by 400 and is a leap year; 1900 is divisible by 100 but not by 400 and is not.
    EXPECT_EQ(days_in_month("2000", 2), 29u);
    EXPECT_EQ(days_in_month("1900", 2), 28u);
    EXPECT_EQ(days_in_month("2024", 2), 29u);
    EXPECT_EQ(days_in_month("2023", 2), 28u);
    EXPECT_EQ(days_in_month("2023", 4), 30u);
    EXPECT_EQ(days_in_month("2023", 12), 31u);
    // Twenty digits, divisible by 400: no machine integer holds it.
    EXPECT_EQ(days_in_month("12345678901234567600", 2), 29u);
    // Since 10000 is a multiple of 400, the last four digits decide: 7600 is 19 * 400, but 7700
    // leaves 100, so this century year has 28 days.
    EXPECT_EQ(days_in_month("12345678901234567700", 2), 28u);
}

TEST(TableValueParsers, CheckedTextsKeepTheValueAsWritten)
{
    // The surrounding spaces are skipped for the check yet kept in the stored text, so the value
    // can be written back unchanged.
    const auto number = check_xsd_double(" 1.5e3 ");
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(number->view(), " 1.5e3 ");
    EXPECT_FALSE(check_xsd_double("1,5").has_value());
    const auto date = check_xsd_date_time("2024-02-29T00:00:00Z");
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->view(), "2024-02-29T00:00:00Z");
    EXPECT_FALSE(check_xsd_date_time("2023-02-29T00:00:00").has_value());
}

TEST(TableValueParsers, DateGroupItems)
{
    using workbook::DateGroupItem;
    using workbook::DateTimeGrouping;
    // Fixes the year at 2024 and leaves the trailing time fields empty unless given, so a case
    // spells out only the fields it is about.
    const auto item = [](DateTimeGrouping grouping, std::optional<std::uint16_t> month, std::optional<std::uint16_t> day,
                         std::optional<std::uint16_t> hour = {}, std::optional<std::uint16_t> minute = {},
                         std::optional<std::uint16_t> second = {}) {
        return DateGroupItem{2024, month, day, hour, minute, second, grouping};
    };
    EXPECT_TRUE(check_date_group_item(item(DateTimeGrouping::Year, {}, {})).has_value());
    // 31 February is accepted: the day is held to the range 1 to 31 without consulting the month.
    EXPECT_TRUE(check_date_group_item(item(DateTimeGrouping::Day, 2, 31)).has_value());
    EXPECT_TRUE(check_date_group_item(item(DateTimeGrouping::Second, 1, 1, 23, 59, 59)).has_value());
    // A grouping needs its own field and the coarser ones. Here the day is absent; in the next
    // case a day does not make up for the missing month.
    EXPECT_FALSE(check_date_group_item(item(DateTimeGrouping::Day, 2, {})).has_value());
    EXPECT_FALSE(check_date_group_item(item(DateTimeGrouping::Month, {}, 3)).has_value());
    EXPECT_FALSE(check_date_group_item(item(DateTimeGrouping::Hour, 1, 1, 24)).has_value());
    // Fields finer than the grouping are optional, but when present they are still range-checked,
    // so month 13 fails even under Year.
    EXPECT_FALSE(check_date_group_item(item(DateTimeGrouping::Year, 13, {})).has_value());
    EXPECT_FALSE(check_date_group_item(item(DateTimeGrouping::Year, 0, {})).has_value());
    EXPECT_FALSE(check_date_group_item(item(DateTimeGrouping::Year, {}, 32)).has_value());
    EXPECT_FALSE(check_date_group_item(item(DateTimeGrouping::Year, {}, {}, {}, 60)).has_value());
    EXPECT_FALSE(check_date_group_item(item(DateTimeGrouping::Minute, 1, 1, 1, {}, 5)).has_value());
    EXPECT_FALSE(check_date_group_item(item(DateTimeGrouping::Second, 1, 1, 1, 1)).has_value());
}

TEST(TableValueParsers, TableColumnRecords)
{
    const auto column = build_table_column_record(3, "Amount", workbook::TotalsRowFunction::Sum);
    ASSERT_TRUE(column.has_value());
    EXPECT_EQ(column->id, 3u);
    EXPECT_EQ(column->name, "Amount");
    EXPECT_EQ(column->totals_row_function, workbook::TotalsRowFunction::Sum);
    EXPECT_FALSE(column->totals_row_label.has_value());

    // The first row breaks two rules at once, a zero id and an empty name, and expects the id
    // code, which fixes the order of the checks.
    const struct {
        std::uint32_t id;
        std::string name;
        std::string_view code;
    } refusals[] = {
        {0, "", "validation.table_column_id_zero"},
        {1, "", "validation.table_column_name_empty"},
        {1, std::string(256, 'x'), "validation.table_column_name_too_long"},
        {1, "A\x01", "validation.table_column_name_invalid_character"},
    };
    for (const auto& test : refusals) {
        const auto refused = build_table_column_record(test.id, test.name, std::nullopt);
        // Must stop the test here, because error() may not be called on a result that holds a
        // value.
        ASSERT_FALSE(refused.has_value()) << test.name;
        EXPECT_EQ(refused.error().code(), test.code);
    }
    // The message reports the actual length, 256; the next check shows that 255 is still accepted.
    EXPECT_EQ(build_table_column_record(1, std::string(256, 'x'), std::nullopt).error().message(),
              "table column name exceeds 255 UTF-16 code units: 256");
    EXPECT_TRUE(build_table_column_record(1, std::string(255, 'x'), std::nullopt).has_value());
    // Applications store headers with spaces at either end; the table keeps them.
    for (std::string_view spaced : {" Amount", "Name ", " both "})
        EXPECT_EQ(build_table_column_record(1, spaced, std::nullopt).value().name, spaced);
}

TEST(TableValueParsers, UnsignedDecimals)
{
    EXPECT_EQ(parse_table_u32("0"), std::optional<std::uint32_t>(0));
    EXPECT_EQ(parse_table_u32("+7"), std::optional<std::uint32_t>(7));
    EXPECT_EQ(parse_table_u32("007"), std::optional<std::uint32_t>(7));
    EXPECT_EQ(parse_table_u32("4294967295"), std::optional<std::uint32_t>(4294967295u));
    // 4294967296 is one past the 32-bit maximum, and the twenty-digit value overflows 64 bits too,
    // so a wider accumulator alone would not catch it. Unlike the double syntax above, whitespace
    // is not skipped here.
    for (std::string_view refused : {"", "+", "-1", " 1", "1 ", "1.0", "4294967296", "99999999999999999999", "++1"})
        EXPECT_FALSE(parse_table_u32(refused).has_value()) << refused;
    EXPECT_EQ(parse_table_u16("65535"), std::optional<std::uint16_t>(65535));
    EXPECT_FALSE(parse_table_u16("65536").has_value());
}

TEST(TableValueParsers, TableRefs)
{
    using workbook::CellRange;
    // Corners are row first, then column, both counted from 1: C10 becomes {10, 3}. A single cell
    // gives a range whose two corners are equal.
    EXPECT_EQ(parse_table_ref("A1:C10"), (CellRange{{1, 1}, {10, 3}}));
    EXPECT_EQ(parse_table_ref("b2"), (CellRange{{2, 2}, {2, 2}}));
    // XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column, so XFE in the refusals is one too
    // far, as is row 1048577. Reversed corners are refused rather than swapped, even when just the
    // rows are reversed, as in A3:B1.
    EXPECT_EQ(parse_table_ref("xfd1048576"), (CellRange{{1048576, 16384}, {1048576, 16384}}));
    EXPECT_EQ(parse_table_ref("A01:A02"), (CellRange{{1, 1}, {2, 1}}));
    for (std::string_view refused : {"", ":", "A1:", ":A1", "$A$1:$B$2", "A1:B2:C3", "B3:A1", "A3:B1", "A0:B2",
                                     "XFE1", "A1048577", "1A", "A", "A1 ", "A-1", "A1:B2 "})
        EXPECT_FALSE(parse_table_ref(refused).has_value()) << refused;
}

} // namespace
} // namespace brindlex::xlsx
