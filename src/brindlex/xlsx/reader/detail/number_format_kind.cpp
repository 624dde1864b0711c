// Number-format classification: the built-in format table and the scan of a
// declared format code for date, time and elapsed-time tokens.
#include "brindlex/xlsx/reader/detail/number_format_kind.h"

#include "brindlex/common/common.h"

#include <array>
#include <cstddef>
#include <string>

namespace brindlex::xlsx {

namespace {

using workbook::NumberFormatKind;

// Decides whether a cell's number format shows a date, a time, both, a duration or a plain number.
// classify_number_format picks the source: a declared code goes to the scan in
// classify_format_code, otherwise the id is looked up in the built-in table. The scan walks the
// code once, steps over quoted, escaped and bracketed text, and notes which date and time letters
// remain. Only an elapsed-time bracket ends it early; the other kinds are settled from the noted
// letters at the end.
struct BuiltInFormat {
    std::uint32_t id;
    std::string_view code;
    NumberFormatKind kind;
};

// The built-in ids whose meaning the reader needs; every other id without a
// declared code is a plain number format.
constexpr std::array<BuiltInFormat, 13> built_in_formats = {{
    {0, "General", NumberFormatKind::General},
    {14, "mm-dd-yy", NumberFormatKind::Date},
    {15, "d-mmm-yy", NumberFormatKind::Date},
    {16, "d-mmm", NumberFormatKind::Date},
    {17, "mmm-yy", NumberFormatKind::Date},
    {18, "h:mm AM/PM", NumberFormatKind::Time},
    {19, "h:mm:ss AM/PM", NumberFormatKind::Time},
    {20, "h:mm", NumberFormatKind::Time},
    {21, "h:mm:ss", NumberFormatKind::Time},
    {22, "m/d/yy h:mm", NumberFormatKind::DateTime},
    {45, "mm:ss", NumberFormatKind::Time},
    {46, "[h]:mm:ss", NumberFormatKind::Duration},
    {47, "mm:ss.0", NumberFormatKind::Time},
}};

// One letter or the same letter twice counts, in any case, so [HH] matches while [Red] does not.
bool is_elapsed_time_token(std::string_view bracket_text)
{
    std::string folded = to_ascii_lower(bracket_text);
    return folded == "h" || folded == "m" || folded == "s" || folded == "hh" || folded == "mm" || folded == "ss";
}

constexpr std::string_view general_word = "general";

} // namespace

NumberFormatKind classify_format_code(std::string_view code)
{
    if (code.empty())
        return NumberFormatKind::Number;
    if (equals_ignoring_ascii_case(code, general_word))
        return NumberFormatKind::General;

    bool in_quotes = false;
    bool escape_next = false;
    bool bracket_open = false;
    std::size_t bracket_start = 0;
    bool hour_or_second_seen = false;
    bool date_letter_seen = false;
    bool m_seen = false;

    std::size_t position = 0;
    while (position < code.size()) {
        const char c = code[position];
        const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(c));
        // Steps cover whole UTF-8 characters, so an escape skips all bytes of the character after
        // it. The minimum keeps a sequence cut off at the end from stepping past the code.
        const std::size_t next = std::min(code.size(), position + length);

        // Tested before everything else, so an escaped quote or bracket opens nothing and an
        // escaped letter is no token.
        if (escape_next) {
            escape_next = false;
            position = next;
            continue;
        }
        if (c == '"' && !bracket_open) {
            in_quotes = !in_quotes;
            position = next;
            continue;
        }
        // Inside quotes a backslash is ordinary text and must not swallow the closing quote.
        if ((c == '*' || c == '\\' || c == '_') && !bracket_open) {
            if (!in_quotes)
                escape_next = true;
            position = next;
            continue;
        }
        if (in_quotes) {
            position = next;
            continue;
        }
        if (bracket_open) {
            // Everything up to the closing bracket is the bracket's own text,
            // quotes and escapes included.
            if (c == ']') {
                bracket_open = false;
                // In "[h]:mm:ss" the bracket text is "h", which settles the kind at once, whatever
                // follows. Other brackets are passed over.
                if (is_elapsed_time_token(code.substr(bracket_start, position - bracket_start)))
                    return NumberFormatKind::Duration;
            }
            position = next;
            continue;
        }
        if (c == '[') {
            bracket_open = true;
            bracket_start = position + 1;
            position = next;
            continue;
        }

        const char folded = to_ascii_lower(c);
        // Without this the "e" would count as a date letter: "General;[Red]-General" would become
        // a date instead of a number.
        if (folded == 'g' && equals_ignoring_ascii_case(code.substr(position, general_word.size()), general_word)) {
            // The word General names the general section, its letters are no
            // date tokens.
            position += general_word.size();
            continue;
        }
        if (folded == 'h' || folded == 's') {
            hour_or_second_seen = true;
        } else if (folded == 'd' || folded == 'y') {
            date_letter_seen = true;
        } else if (folded == 'e') {
            // An e directly before a sign is the exponent of a scientific format.
            const bool exponent = next < code.size() && (code[next] == '+' || code[next] == '-');
            // "0.00E+00" therefore stays a number.
            if (!exponent)
                date_letter_seen = true;
        } else if (folded == 'm') {
            // An m may mean month or minute, so it is kept apart and decides only when no other
            // letter does.
            m_seen = true;
        }
        position = next;
    }

    // "h:mm" is a time, "yyyy-mm-dd hh:mm" a date-time and "mmm" alone a date.
    if (hour_or_second_seen)
        return date_letter_seen ? NumberFormatKind::DateTime : NumberFormatKind::Time;
    if (date_letter_seen || m_seen)
        return NumberFormatKind::Date;
    return NumberFormatKind::Number;
}

workbook::NumberFormat classify_number_format(std::uint32_t id, std::optional<std::string_view> code)
{
    workbook::NumberFormat format;
    format.id = id;
    // Presence decides, not content: id 14 with a declared empty code keeps that empty code and is
    // a number, not the built-in date.
    if (code.has_value()) {
        format.code = std::string(*code);
        format.kind = classify_format_code(*code);
        return format;
    }
    for (const BuiltInFormat& built_in : built_in_formats) {
        if (built_in.id == id) {
            format.code = std::string(built_in.code);
            format.kind = built_in.kind;
            return format;
        }
    }
    format.code.reset();
    format.kind = NumberFormatKind::Number;
    return format;
}

} // namespace brindlex::xlsx
