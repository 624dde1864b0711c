// Reading a plain numeric format and rendering a number through it.
#include "brindlex/calculation/textfmt/number_format.h"

#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/common/common.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace brindlex::calculation {

namespace {

// Below 2^53 every whole number is exact in a double and is rendered digit for
// digit; from there on a number shows its fifteen significant digits, then zeros.
constexpr double max_exact_integer = 9007199254740992.0;

// What read_format learns from a format and format_number_text renders from. The zero counts never
// exceed their placeholder counts, so subtracting one from the other cannot wrap around.
struct NumberFormatPlan {
    std::string prefix_text;
    std::string suffix_text;
    std::uint32_t integer_placeholders = 0;
    std::uint32_t integer_zeros = 0;
    std::uint32_t decimal_placeholders = 0;
    std::uint32_t decimal_zeros = 0;
    std::uint32_t percent_count = 0;
    bool grouping = false;
    bool decimal_point = false;
};

// Position in the format, which only moves forward: once literal text follows the number, no
// further digit placeholder is accepted.
enum class ReadState : std::uint8_t { Prefix = 0, Integer = 1, Decimal = 2, Suffix = 3 };

// Applies to bare characters only; quoted or backslash-escaped ones are taken as literals before
// this is asked.
bool refused_character(char32_t c)
{
    switch (c) {
    case U';': case U'@': case U'd': case U'm': case U'y': case U'h': case U's': case U'e': case U'g':
    case U'D': case U'M': case U'Y': case U'H': case U'S': case U'E': case U'G': case U'?': case U'*':
    case U'_': case U'[': case U']': return true;
    default: return false;
    }
}

// Decodes the format to code points, then reads it in one pass, refusing the whole format at the
// first character it cannot place.
std::expected<NumberFormatPlan, FormulaError> read_format(std::string_view format)
{
    constexpr auto unsupported = std::unexpected(FormulaError::Unsupported);
    std::vector<char32_t> chars;
    for (std::size_t offset = 0; offset < format.size();) {
        Utf8Step step = decode_utf8(format, offset);
        chars.push_back(step.code_point);
        offset += step.length;
    }
    NumberFormatPlan plan;
    ReadState state = ReadState::Prefix;
    // Text before the number leaves the state alone; text after it has begun closes it, so "0-0"
    // is refused at its second zero.
    auto literal = [&](char32_t c) {
        if (state == ReadState::Prefix) {
            append_utf8(plan.prefix_text, c);
        } else {
            append_utf8(plan.suffix_text, c);
            state = ReadState::Suffix;
        }
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (c == U'"') {
            std::size_t close = i + 1;
            while (close < chars.size() && chars[close] != U'"')
                ++close;
            if (close == chars.size())
                return unsupported;
            for (std::size_t k = i + 1; k < close; ++k)
                literal(chars[k]);
            i = close;
        } else if (c == U'\\') {
            if (i + 1 == chars.size())
                return unsupported;
            literal(chars[++i]);
        } else if (c == U'0' || c == U'#') {
            if (state == ReadState::Suffix)
                return unsupported;
            if (state == ReadState::Decimal) {
                ++plan.decimal_placeholders;
                plan.decimal_zeros += c == U'0';
            } else {
                ++plan.integer_placeholders;
                plan.integer_zeros += c == U'0';
                state = ReadState::Integer;
            }
        } else if (c == U'.') {
            if (state != ReadState::Prefix && state != ReadState::Integer)
                return unsupported;
            state = ReadState::Decimal;
            plan.decimal_point = true;
        } else if (c == U',') {
            // A comma must stand between integer placeholders: "#,##0" turns grouping on, while
            // "0," and ",0" are refused.
            if (state != ReadState::Integer || i + 1 == chars.size() || (chars[i + 1] != U'0' && chars[i + 1] != U'#'))
                return unsupported;
            plan.grouping = true;
        } else if (c == U'%') {
            // Counted for scaling and also kept as visible text, so "0%" shows 0.5 as "50%".
            ++plan.percent_count;
            literal(c);
        } else if (refused_character(c)) {
            return unsupported;
        } else {
            literal(c);
        }
    }
    if (plan.integer_placeholders == 0 && plan.decimal_placeholders == 0)
        return unsupported;
    return plan;
}

} // namespace

// Scales and rounds the magnitude to a whole number, then splits its digits at the decimal point.
// With "$#,##0.00", -1234.5 becomes 123450, then "1234" and "50", and finally "-$1,234.50". A
// refused format gives Unsupported, a value that is not finite gives Num.
std::expected<std::string, FormulaError> format_number_text(double number, std::string_view format)
{
    auto read = read_format(format);
    if (!read)
        return std::unexpected(read.error());
    const NumberFormatPlan& plan = *read;
    double x = number;
    for (std::uint32_t i = 0; i < plan.percent_count && std::isfinite(x); ++i)
        x *= 100;
    if (!std::isfinite(x))
        return std::unexpected(FormulaError::Num);
    // Halves round away from zero. Zero is handled apart because a very long run of decimal
    // placeholders makes the power infinite, and zero times infinity is not a number.
    double scaled = x == 0 ? 0.0 : std::round(std::fabs(x) * std::pow(10.0, plan.decimal_placeholders));
    if (!std::isfinite(scaled))
        return std::unexpected(FormulaError::Num);
    std::string digits = scaled < max_exact_integer ? std::to_string(static_cast<std::uint64_t>(scaled))
                                                    : number_to_text(scaled);
    // Guarantees at least one integer digit for the split: 0.05 through "0.00" gives "5", padded
    // to "005", then "0" and "05".
    if (digits.size() < std::size_t{plan.decimal_placeholders} + 1)
        digits.insert(0, std::size_t{plan.decimal_placeholders} + 1 - digits.size(), '0');
    std::string integer_part = digits.substr(0, digits.size() - plan.decimal_placeholders);
    std::string fraction = digits.substr(digits.size() - plan.decimal_placeholders);
    if (integer_part.size() < plan.integer_zeros)
        integer_part.insert(0, plan.integer_zeros - integer_part.size(), '0');
    // Without a required integer digit, "#.##" shows 0.5 as ".5"; plain "#" still shows zero as
    // "0".
    if (integer_part == "0" && plan.integer_zeros == 0 && plan.decimal_placeholders != 0)
        integer_part.clear();
    // Only places beyond the required zeros may be dropped: 1.5 through "0.0##" has fraction
    // "500", loses two zeros and keeps "5".
    for (std::uint32_t removable = plan.decimal_placeholders - plan.decimal_zeros;
         removable > 0 && !fraction.empty() && fraction.back() == '0'; --removable)
        fraction.pop_back();
    if (plan.grouping) {
        std::string grouped;
        for (std::size_t i = 0; i < integer_part.size(); ++i) {
            // A comma goes in wherever a multiple of three digits remains. Padding has already
            // been added, so 7 through "0,000" shows as "0,007".
            if (i != 0 && (integer_part.size() - i) % 3 == 0)
                grouped.push_back(',');
            grouped.push_back(integer_part[i]);
        }
        integer_part = std::move(grouped);
    }
    std::string result;
    // A number that shows as zero shows no sign.
    if (x < 0 && scaled != 0)
        result.push_back('-');
    result += plan.prefix_text;
    result += integer_part;
    // The point shows whenever the format has one, even with no digit after
    // it: "#.###" shows 1 as "1." and 0 as ".".
    if (plan.decimal_point)
        result.push_back('.');
    result += fraction;
    result += plan.suffix_text;
    return result;
}

} // namespace brindlex::calculation
