// Token tables and lexical checks for the attribute values of table parts.
#include "brindlex/xlsx/reader/detail/table_value_parsers.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/reader/detail/worksheet_cell_reference.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <array>
#include <cstddef>
#include <limits>

namespace brindlex::xlsx {

namespace {

// The token's index among the model's texts of the enumeration, or `unrecognised`.
template <typename Enum>
std::uint8_t token_index(std::optional<Enum> value, std::uint8_t unrecognised)
{
    // The enumerator's numeric value is the result, so `unrecognised` must lie outside the
    // enumerators' values, or an unknown token would pass for a real one.
    return value ? static_cast<std::uint8_t>(*value) : unrecognised;
}

constexpr bool is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_xml_space(std::string_view text)
{
    // Only the view shrinks, so the result still points into the caller's text. Text made up of
    // spaces alone ends as an empty view, which both loops test for before touching a character.
    while (!text.empty() && is_xml_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool all_digits(std::string_view text)
{
    // Empty text passes, so callers that need at least one digit check the length themselves.
    for (char c : text) {
        if (!is_ascii_digit(c))
            return false;
    }
    return true;
}

// Value of exactly two ASCII digits, or -1.
int two_digit_value(std::string_view text)
{
    // The length test comes first because it guards both index reads. As -1 lies below every legal
    // field, callers can reject bad text with a plain range check: "07" gives 7, while "7" and
    // "+7" give -1.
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
    // The fixed length of six makes the index reads and both substr calls below valid.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':')
        return false;
    const int hours = two_digit_value(zone.substr(1, 2));
    const int minutes = two_digit_value(zone.substr(4, 2));
    if (hours < 0 || minutes < 0 || minutes >= 60)
        return false;
    // "+13:59" and "-14:00" pass, "+14:01" does not.
    return hours < 14 || (hours == 14 && minutes == 0);
}

// The three fields of `text` around exactly two `separator`s; none for another count.
std::optional<std::array<std::string_view, 3>> three_fields(std::string_view text, char separator)
{
    const std::size_t first = text.find(separator);
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = text.find(separator, first + 1);
    // The third search is what refuses a surplus separator. Fields may be empty, as in "::", so
    // callers have to check each one.
    if (second == std::string_view::npos || text.find(separator, second + 1) != std::string_view::npos)
        return std::nullopt;
    return std::array<std::string_view, 3>{text.substr(0, first), text.substr(first + 1, second - first - 1),
                                           text.substr(second + 1)};
}

bool is_date_part(std::string_view date)
{
    // A leading minus is the year's sign and would otherwise count as a separator: "-0044-03-15"
    // is split as 0044, 03 and 15. Only one is removed, so a doubled minus still fails the split.
    if (!date.empty() && date.front() == '-')
        date.remove_prefix(1);
    const auto fields = three_fields(date, '-');
    if (!fields)
        return false;
    const auto [year, month_text, day_text] = *fields;

    if (year.size() < 4 || !all_digits(year))
        return false;
    // Year zero is refused in any length. Leading zeros are accepted only to fill up four digits,
    // so "0044" passes and "02024" fails.
    if (year.find_first_not_of('0') == std::string_view::npos)
        return false;
    if (year.size() >= 5 && year.front() == '0')
        return false;
    const int month = two_digit_value(month_text);
    const int day = two_digit_value(day_text);
    if (month < 1 || month > 12 || day < 1)
        return false;
    // The cast is sound because day is at least 1 by now. The year goes over as text, since its
    // length has no upper limit and it might not fit an integer.
    return static_cast<unsigned>(day) <= days_in_month(year, static_cast<unsigned>(month));
}

bool is_time_part(std::string_view time)
{
    const auto fields = three_fields(time, ':');
    if (!fields)
        return false;
    const int hours = two_digit_value((*fields)[0]);
    const int minutes = two_digit_value((*fields)[1]);
    std::string_view seconds_text = (*fields)[2];
    std::string_view fraction;
    // The fraction is cut off first because the seconds must be exactly two digits: "05.250"
    // becomes 05 and 250. A point with no digits after it is refused.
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
    // The target type's own maximum is passed as the limit, and the narrowing cast below depends
    // on it.
    auto value = parse_unsigned_decimal(text, std::numeric_limits<Unsigned>::max());
    if (!value)
        return std::nullopt;
    return static_cast<Unsigned>(*value);
}

} // namespace

// An unknown token is not an error in this parser or the two after it. The caller gets the
// unrecognised value and must test for it before treating the result as an enumerator.
std::uint8_t parse_icon_set_type(std::string_view token)
{
    return token_index(workbook::icon_set_from_text(token), icon_set_unrecognised);
}

std::uint8_t parse_calendar_type(std::string_view token)
{
    return token_index(workbook::calendar_type_from_text(token), calendar_type_unrecognised);
}

std::uint8_t parse_dynamic_filter_type(std::string_view token)
{
    return token_index(workbook::dynamic_filter_type_from_text(token), dynamic_filter_type_unrecognised);
}

bool is_xsd_double(std::string_view value)
{
    std::string_view text = trim_xml_space(value);
    // The special names are compared before a sign is stripped, so "-INF" passes while "+INF"
    // falls through and fails for lack of digits.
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
    // One side of the point is enough: "5." and ".5" pass, "." alone does not.
    if (integer_digits == 0 && fraction_digits == 0)
        return false;
    if (!text.empty() && (text.front() == 'e' || text.front() == 'E')) {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            text.remove_prefix(1);
        if (take_digits(text) == 0)
            return false;
    }
    // Every step above consumed what it accepted, so anything left over, as in "1.5x" or "1 5",
    // makes the value invalid.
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

    // The zone is looked for in the time half only, because the date has hyphens of its own. In
    // "2024-02-29T08:30:00+05:30" the last sign starts the zone "+05:30" and leaves "08:30:00".
    // Only one zone form is removed, so "+05:30Z" leaves extra colons that is_time_part refuses.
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
    // Any other number also ends up here, so the caller must have checked that month is 1 to 12.
    if (month != 2)
        return 31;
    unsigned remainder_400 = 0;
    // Reducing after each digit keeps the value below 4000, so a year of any length cannot
    // overflow. 1900 leaves 300, which 100 divides, so February has 28 days; 2000 leaves 0 and
    // gets 29.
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
    // The text is passed on as it was read, surrounding whitespace included, since the check
    // trimmed only its own view.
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
    // These range checks skip absent fields; whether a field may be absent depends on the grouping
    // and is decided further down.
    if (item.month && (*item.month < 1 || *item.month > months))
        return std::nullopt;
    if (item.day && (*item.day < 1 || *item.day > longest_month))
        return std::nullopt;
    if (item.hour && *item.hour >= hours)
        return std::nullopt;
    if ((item.minute && *item.minute >= minutes) || (item.second && *item.second >= minutes))
        return std::nullopt;
    using workbook::DateTimeGrouping;
    // This relies on the enumerators running from coarse to fine. A grouping by Hour needs month,
    // day and hour, but not minute or second. Finer fields than the grouping asks for are accepted
    // when in range.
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
    // Only the id, name and totals function are filled in here; the rest of the record keeps its
    // defaults.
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
    // Without a colon the count is npos and substr takes the whole text, so "B3" serves as both
    // corners and gives a range of one cell.
    const std::string_view first = text.substr(0, colon);
    const std::string_view second = colon == std::string_view::npos ? first : text.substr(colon + 1);
    if (colon != std::string_view::npos && second.find(':') != std::string_view::npos)
        return std::nullopt;
    const auto start = parse_lenient_cell_address(first);
    const auto end = parse_lenient_cell_address(second);
    if (!start.has_value() || !end.has_value())
        return std::nullopt;
    // Reversed corners are refused, not swapped: "D9:B3" gives nothing. A returned range therefore
    // has its start at or before its end in both directions, and its row and column differences
    // cannot go below zero.
    if (start->row > end->row || start->column > end->column)
        return std::nullopt;
    return workbook::CellRange{*start, *end};
}

} // namespace brindlex::xlsx
