// Token tables and lexical checks for the attribute values of table parts.
#include "brindlex/xlsx/reader/detail/table_value_parsers.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <array>
#include <cstddef>
#include <limits>

namespace brindlex::xlsx {

namespace {

constexpr std::array<std::string_view, icon_set_unrecognised> icon_set_tokens = {
    "3Arrows",        "3ArrowsGray", "3Flags",     "3TrafficLights1", "3TrafficLights2", "3Signs",
    "3Symbols",       "3Symbols2",   "4Arrows",    "4ArrowsGray",     "4RedToBlack",     "4Rating",
    "4TrafficLights", "5Arrows",     "5ArrowsGray", "5Rating",        "5Quarters",
};

constexpr std::array<std::string_view, calendar_type_unrecognised> calendar_type_tokens = {
    "none",  "gregorian", "gregorianUs", "gregorianMeFrench", "gregorianArabic",      "hijri",
    "hebrew", "taiwan",   "japan",       "thai",              "korea",                "saka",
    "gregorianXlitEnglish", "gregorianXlitFrench",
};

constexpr std::array<std::string_view, dynamic_filter_type_unrecognised> dynamic_filter_type_tokens = {
    "aboveAverage", "belowAverage", "tomorrow",    "today",       "yesterday",   "nextWeek",
    "thisWeek",     "lastWeek",     "nextMonth",   "thisMonth",   "lastMonth",   "nextQuarter",
    "thisQuarter",  "lastQuarter",  "nextYear",    "thisYear",    "lastYear",    "yearToDate",
    "Q1",           "Q2",           "Q3",          "Q4",          "M1",          "M2",
    "M3",           "M4",           "M5",          "M6",          "M7",          "M8",
    "M9",           "M10",          "M11",         "M12",         "null",
};

template <std::size_t N>
std::uint8_t token_index(const std::array<std::string_view, N>& tokens, std::string_view token)
{
    for (std::size_t index = 0; index < N; ++index) {
        if (tokens[index] == token)
            return static_cast<std::uint8_t>(index);
    }
    return static_cast<std::uint8_t>(N);
}

constexpr bool is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_xml_space(std::string_view text)
{
    while (!text.empty() && is_xml_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool all_digits(std::string_view text)
{
    for (char c : text) {
        if (!is_ascii_digit(c))
            return false;
    }
    return true;
}

// Value of exactly two ASCII digits, or -1.
int two_digit_value(std::string_view text)
{
    if (text.size() != 2 || !is_ascii_digit(text[0]) || !is_ascii_digit(text[1]))
        return -1;
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// Consumes a run of digits from the front; returns how many there were.
std::size_t take_digits(std::string_view& text)
{
    std::size_t count = 0;
    while (count < text.size() && is_ascii_digit(text[count]))
        ++count;
    text.remove_prefix(count);
    return count;
}

// "+hh:mm" or "-hh:mm" with minutes below 60 and at most 14:00.
bool is_time_zone_offset(std::string_view zone)
{
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':')
        return false;
    const int hours = two_digit_value(zone.substr(1, 2));
    const int minutes = two_digit_value(zone.substr(4, 2));
    if (hours < 0 || minutes < 0 || minutes >= 60)
        return false;
    return hours < 14 || (hours == 14 && minutes == 0);
}

bool is_date_part(std::string_view date)
{
    if (!date.empty() && date.front() == '-')
        date.remove_prefix(1);
    const std::size_t first_dash = date.find('-');
    if (first_dash == std::string_view::npos)
        return false;
    const std::size_t second_dash = date.find('-', first_dash + 1);
    if (second_dash == std::string_view::npos || date.find('-', second_dash + 1) != std::string_view::npos)
        return false;
    const std::string_view year = date.substr(0, first_dash);
    const std::string_view month_text = date.substr(first_dash + 1, second_dash - first_dash - 1);
    const std::string_view day_text = date.substr(second_dash + 1);

    if (year.size() < 4 || !all_digits(year))
        return false;
    if (year.find_first_not_of('0') == std::string_view::npos)
        return false;
    if (year.size() >= 5 && year.front() == '0')
        return false;
    const int month = two_digit_value(month_text);
    const int day = two_digit_value(day_text);
    if (month < 1 || month > 12 || day < 1)
        return false;
    return static_cast<unsigned>(day) <= days_in_month(year, static_cast<unsigned>(month));
}

bool is_time_part(std::string_view time)
{
    const std::size_t first_colon = time.find(':');
    if (first_colon == std::string_view::npos)
        return false;
    const std::size_t second_colon = time.find(':', first_colon + 1);
    if (second_colon == std::string_view::npos || time.find(':', second_colon + 1) != std::string_view::npos)
        return false;
    const int hours = two_digit_value(time.substr(0, first_colon));
    const int minutes = two_digit_value(time.substr(first_colon + 1, second_colon - first_colon - 1));
    std::string_view seconds_text = time.substr(second_colon + 1);
    std::string_view fraction;
    if (const std::size_t point = seconds_text.find('.'); point != std::string_view::npos) {
        fraction = seconds_text.substr(point + 1);
        seconds_text = seconds_text.substr(0, point);
        if (fraction.empty() || !all_digits(fraction))
            return false;
    }
    const int seconds = two_digit_value(seconds_text);
    if (hours < 0 || minutes < 0 || seconds < 0 || minutes >= 60 || seconds >= 60)
        return false;
    if (hours < 24)
        return true;
    // 24:00:00 is the end of the day, allowed only with nothing after it.
    return hours == 24 && minutes == 0 && seconds == 0 &&
           fraction.find_first_not_of('0') == std::string_view::npos;
}

template <typename Unsigned>
std::optional<Unsigned> parse_unsigned_attribute(std::string_view text)
{
    auto value = parse_unsigned_decimal(text, std::numeric_limits<Unsigned>::max());
    if (!value)
        return std::nullopt;
    return static_cast<Unsigned>(*value);
}

// One cell of a `ref`: ASCII letters, then ASCII digits, nothing else. The
// running values are checked after every character, so they cannot overflow.
std::optional<workbook::CellAddress> parse_ref_cell(std::string_view text)
{
    workbook::ColumnLetters letters = workbook::parse_column_letters(text);
    if (letters.column > workbook::max_column)
        return std::nullopt;
    std::size_t position = letters.length;
    std::uint32_t column = letters.column;
    if (position == 0 || position == text.size())
        return std::nullopt;
    std::uint32_t row = 0;
    for (; position < text.size(); ++position) {
        if (!is_ascii_digit(text[position]))
            return std::nullopt;
        row = row * 10 + static_cast<std::uint32_t>(text[position] - '0');
        if (row > workbook::max_row)
            return std::nullopt;
    }
    if (row == 0)
        return std::nullopt;
    return workbook::CellAddress{row, column};
}

} // namespace

std::uint8_t parse_icon_set_type(std::string_view token)
{
    return token_index(icon_set_tokens, token);
}

std::uint8_t parse_calendar_type(std::string_view token)
{
    return token_index(calendar_type_tokens, token);
}

std::uint8_t parse_dynamic_filter_type(std::string_view token)
{
    return token_index(dynamic_filter_type_tokens, token);
}

bool is_xsd_double(std::string_view value)
{
    std::string_view text = trim_xml_space(value);
    if (text == "INF" || text == "-INF" || text == "NaN")
        return true;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    const std::size_t integer_digits = take_digits(text);
    std::size_t fraction_digits = 0;
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        fraction_digits = take_digits(text);
    }
    if (integer_digits == 0 && fraction_digits == 0)
        return false;
    if (!text.empty() && (text.front() == 'e' || text.front() == 'E')) {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            text.remove_prefix(1);
        if (take_digits(text) == 0)
            return false;
    }
    return text.empty();
}

bool is_xsd_date_time(std::string_view value)
{
    const std::string_view text = trim_xml_space(value);
    const std::size_t separator = text.find('T');
    if (separator == std::string_view::npos || text.find('T', separator + 1) != std::string_view::npos)
        return false;
    const std::string_view date = text.substr(0, separator);
    std::string_view time = text.substr(separator + 1);

    if (!time.empty() && time.back() == 'Z') {
        time.remove_suffix(1);
    } else if (const std::size_t sign = time.find_last_of("+-"); sign != std::string_view::npos) {
        if (!is_time_zone_offset(time.substr(sign)))
            return false;
        time = time.substr(0, sign);
    }
    return is_date_part(date) && is_time_part(time);
}

unsigned days_in_month(std::string_view year_digits, unsigned month)
{
    if (month == 4 || month == 6 || month == 9 || month == 11)
        return 30;
    if (month != 2)
        return 31;
    unsigned remainder_400 = 0;
    for (char c : year_digits) {
        if (is_ascii_digit(c))
            remainder_400 = (remainder_400 * 10 + static_cast<unsigned>(c - '0')) % 400;
    }
    // 4 and 100 divide 400, so both remainders follow from the one by 400.
    const bool leap = remainder_400 % 4 == 0 && (remainder_400 % 100 != 0 || remainder_400 == 0);
    return leap ? 29 : 28;
}

std::optional<workbook::SharedText> check_xsd_double(std::string_view value)
{
    if (!is_xsd_double(value))
        return std::nullopt;
    return workbook::SharedText(value);
}

std::optional<workbook::SharedText> check_xsd_date_time(std::string_view value)
{
    if (!is_xsd_date_time(value))
        return std::nullopt;
    return workbook::SharedText(value);
}

std::optional<workbook::DateGroupItem> check_date_group_item(const workbook::DateGroupItem& item)
{
    constexpr std::uint16_t months = 12;
    constexpr std::uint16_t longest_month = 31;
    constexpr std::uint16_t hours = 24;
    constexpr std::uint16_t minutes = 60;
    if (item.month && (*item.month < 1 || *item.month > months))
        return std::nullopt;
    if (item.day && (*item.day < 1 || *item.day > longest_month))
        return std::nullopt;
    if (item.hour && *item.hour >= hours)
        return std::nullopt;
    if ((item.minute && *item.minute >= minutes) || (item.second && *item.second >= minutes))
        return std::nullopt;
    using workbook::DateTimeGrouping;
    const auto level = static_cast<std::uint8_t>(item.grouping);
    const bool complete = (level < static_cast<std::uint8_t>(DateTimeGrouping::Month) || item.month) &&
                          (level < static_cast<std::uint8_t>(DateTimeGrouping::Day) || item.day) &&
                          (level < static_cast<std::uint8_t>(DateTimeGrouping::Hour) || item.hour) &&
                          (level < static_cast<std::uint8_t>(DateTimeGrouping::Minute) || item.minute) &&
                          (level < static_cast<std::uint8_t>(DateTimeGrouping::Second) || item.second);
    if (!complete)
        return std::nullopt;
    return item;
}

std::expected<workbook::TableColumn, workbook::ValidationError>
build_table_column_record(std::uint32_t id, std::string_view name,
                          std::optional<workbook::TotalsRowFunction> totals_row_function)
{
    const auto column_id = workbook::new_table_column_id(id);
    if (!column_id.has_value())
        return std::unexpected(column_id.error());
    // The model's own name rules, so that no column read from a file breaks
    // the invariant every later user of the table relies on; a stored name
    // may begin or end with a space.
    auto column_name = workbook::new_stored_table_column_name(std::string(name));
    if (!column_name.has_value())
        return std::unexpected(column_name.error());
    workbook::TableColumn column;
    column.id = *column_id;
    column.name = std::move(*column_name);
    column.totals_row_function = totals_row_function;
    return column;
}

std::optional<std::uint32_t> parse_table_u32(std::string_view text)
{
    return parse_unsigned_attribute<std::uint32_t>(text);
}

std::optional<std::uint16_t> parse_table_u16(std::string_view text)
{
    return parse_unsigned_attribute<std::uint16_t>(text);
}

std::optional<workbook::CellRange> parse_table_ref(std::string_view text)
{
    const std::size_t colon = text.find(':');
    const std::string_view first = text.substr(0, colon);
    const std::string_view second = colon == std::string_view::npos ? first : text.substr(colon + 1);
    if (colon != std::string_view::npos && second.find(':') != std::string_view::npos)
        return std::nullopt;
    const auto start = parse_ref_cell(first);
    const auto end = parse_ref_cell(second);
    if (!start.has_value() || !end.has_value())
        return std::nullopt;
    if (start->row > end->row || start->column > end->column)
        return std::nullopt;
    return workbook::CellRange{*start, *end};
}

} // namespace brindlex::xlsx
