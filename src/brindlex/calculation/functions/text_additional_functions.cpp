// The additional text family: characters by code, numbers written as text
// (VALUE and DOLLAR share one number reader), delimited text and the display
// text of a value. Characters are Unicode scalar values and every text a body
// builds is held to max_text_bytes.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/functions/support/text.h"
#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/calculation/textfmt/number_format.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::calculation {

namespace {

// Evaluates one family of text functions, reached through the switch at the end by function index.
// Most bodies evaluate their own arguments, and the order in which they do so decides which error
// is answered when several arguments fail. CLEAN and UNICODE instead go through a shared wrapper
// that passes them one text. TEXTBEFORE and TEXTAFTER are one body: it collects the delimiter
// matches as byte ranges of the source, selects one by instance number, and differs between the
// two only in the final cut.
constexpr char32_t max_code_point = 0x10FFFF;
constexpr std::int32_t min_dollar_decimals = -308; // 10^308 is the largest finite power of ten
constexpr std::int32_t max_dollar_decimals = 127;

using Context = EvaluationContext;
using Frame = EvaluationFrame;

// Encodes the code point as given, with no replacement step, so callers must rule out surrogates
// and values above U+10FFFF first.
BodyResult character_result(const Context& context, char32_t code_point)
{
    std::string text;
    append_utf8(text, code_point);
    return text_result(context, std::move(text));
}

// Windows-1252 at 0x80 to 0x9F. The five positions it leaves unassigned (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) give the control character of the same number, as
// the application answers them.
constexpr std::array<char32_t, 32> windows_1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

BodyResult char_function(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double number = BX_TRY(number_argument(context, frame, arguments[0]));
    // The negated form also refuses a value that is not a number. The range is tested before the
    // fraction is cut, so 65.9 gives code 65 but 255.5 is #VALUE!.
    if (!(number >= 1 && number <= 255))
        return std::unexpected(FormulaError::Value);
    auto code = static_cast<char32_t>(std::trunc(number));
    // Only these 32 codes differ from Unicode; the others up to 255 already are their own code
    // points. Code 128 reads entry 0 and gives U+20AC.
    if (code >= 0x80 && code <= 0x9F)
        code = windows_1252_high[code - 0x80];
    return character_result(context, code);
}

BodyResult clean(const Context& context, std::string_view text)
{
    return text_result(context, remove_control_chars(text));
}

// Each argument is one value: a range is reduced, not walked cell by cell.
BodyResult concatenate(const Context& context, const Frame& frame, ArgumentList arguments)
{
    std::string result;
    for (const Expression& argument : arguments) {
        SharedText piece = BX_TRY(evaluate_text_argument(context, frame, argument));
        // Tested before the append, so the joined text never grows past the limit and can be
        // returned without another check. Arguments are read in order, so an earlier failure wins
        // over a later one.
        if (!context.limits().within(LimitKind::TextBytes, result.size() + piece.view().size()))
            return std::unexpected(resource_limit_error(LimitKind::TextBytes));
        result.append(piece.view());
    }
    return RuntimeValue::text(SharedText(std::move(result)));
}

bool is_currency_symbol(char32_t code_point)
{
    // Dollar, won, euro, pound and yen signs.
    return code_point == U'$' || code_point == 0x20A9 || code_point == 0x20AC || code_point == 0x00A3
        || code_point == 0x00A5;
}

bool all_ascii_digits(std::string_view text)
{
    // An empty text passes, so callers that need at least one digit test the size themselves.
    return std::all_of(text.begin(), text.end(), [](char byte) { return is_ascii_digit(static_cast<unsigned char>(byte)); });
}

// A number text with thousands separators, rebuilt without them: the integer
// part must be groups of 1 to 3 and then exactly 3 digits, and a fraction, if
// a point is written, must hold digits. None when the grouping is wrong.
std::optional<std::string> without_thousands_separators(std::string_view text)
{
    // The exponent is set aside first, so the grouping rules and the search for the point see only
    // the mantissa. Without a letter the position is npos and the mantissa is the whole text.
    const std::size_t letter = text.find_first_of("Ee");
    std::string_view mantissa = text.substr(0, letter);
    std::string_view exponent = letter == std::string_view::npos ? std::string_view() : text.substr(letter);
    const std::size_t point = mantissa.find('.');
    std::string_view integer = mantissa.substr(0, point);
    std::string rebuilt;
    rebuilt.reserve(text.size());
    // The sign is moved to the result first, so that the first group's size counts digits only.
    if (!integer.empty() && (integer.front() == '+' || integer.front() == '-')) {
        rebuilt.push_back(integer.front());
        integer.remove_prefix(1);
    }
    std::size_t groups = 0;
    // The counter steps only when a comma was found, so at the break it holds the number of
    // commas: 1,234,567 ends with 2. The text 12,34 fails because its second group has two digits,
    // and a trailing comma fails because it leaves an empty group.
    for (std::size_t from = 0;; ++groups) {
        const std::size_t comma = integer.find(',', from);
        std::string_view group = integer.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        const bool size_fits = groups == 0 ? (group.size() >= 1 && group.size() <= 3) : group.size() == 3;
        if (!size_fits || !all_ascii_digits(group))
            return std::nullopt;
        rebuilt.append(group);
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    // The caller comes here for a comma anywhere in the text. One that stands only after the
    // point, as in 1.2,3, leaves the counter at 0 and is refused.
    if (groups < 1) // one comma at least: two groups
        return std::nullopt;
    if (point != std::string_view::npos) {
        std::string_view fraction = mantissa.substr(point + 1);
        if (fraction.empty() || !all_ascii_digits(fraction))
            return std::nullopt;
        rebuilt.push_back('.');
        rebuilt.append(fraction);
    }
    rebuilt.append(exponent);
    return rebuilt;
}

// The number reader of VALUE and DOLLAR: white space, one pair of
// parentheses (negative), a trailing percent sign, a leading currency symbol
// (a sign comes after it) and thousands separators around a decimal literal.
std::optional<double> parse_value_text(std::string_view text)
{
    // The layers are removed from the outside in, and their order defines the accepted forms:
    // parentheses, percent sign, currency symbol. So (5%) reads as -0.05, while (5)% is refused
    // because its last character is not the closing parenthesis.
    std::string_view body = trim_white_space(text);
    if (body.empty())
        return std::nullopt;
    bool negate = false;
    if (body.front() == '(') {
        if (body.size() < 2 || body.back() != ')')
            return std::nullopt;
        body = trim_white_space(body.substr(1, body.size() - 2));
        negate = true;
    } else if (body.back() == ')') {
        return std::nullopt;
    }
    bool percent = false;
    if (!body.empty() && body.back() == '%') {
        body = trim_white_space(body.substr(0, body.size() - 1));
        if (body.empty())
            return std::nullopt;
        percent = true;
    }
    // Parentheses around nothing but white space leave an empty body, which has no first character
    // to decode.
    if (!body.empty()) {
        const Utf8Step first = decode_utf8(body, 0);
        if (first.valid && is_currency_symbol(first.code_point)) {
            // The symbol is removed by its encoded length: one byte for the dollar sign, three for
            // the euro sign. A symbol with nothing after it is no number.
            body.remove_prefix(first.length);
            if (body.empty())
                return std::nullopt;
            body = trim_white_space(body);
        }
    }
    std::optional<double> number;
    // Only a text with a comma has to pass the grouping rules; 1234 goes to the number parser as
    // it is.
    if (body.find(',') != std::string_view::npos) {
        auto rebuilt = without_thousands_separators(body);
        if (!rebuilt)
            return std::nullopt;
        number = parse_number_text(*rebuilt);
    } else {
        number = parse_number_text(body);
    }
    if (!number)
        return std::nullopt;
    double value = negate ? -*number : *number;
    // Dividing by 100 avoids the factor 0.01, which has no exact binary form.
    return percent ? value / 100 : value;
}

BodyResult dollar(const Context& context, const Frame& frame, ArgumentList arguments)
{
    RuntimeValue first = evaluate_scalar(context, frame, arguments[0]).value;
    // A blank keeps this zero. Logicals count as 1 and 0 here, unlike in VALUE, which reads them
    // as texts. An error in the amount is answered before the second argument is looked at.
    double value = 0;
    switch (first.kind()) {
    case ValueKind::Blank: break;
    case ValueKind::Number: value = first.as_number(); break;
    case ValueKind::Boolean: value = first.as_boolean() ? 1 : 0; break;
    case ValueKind::Error: return std::unexpected(first.as_error());
    case ValueKind::Text: {
        auto parsed = parse_value_text(first.as_text());
        if (!parsed)
            return std::unexpected(FormulaError::Value);
        value = *parsed;
        break;
    }
    }
    std::int32_t decimals = 2;
    if (arguments.size() == 2)
        decimals = saturating_int32(BX_TRY(number_argument(context, frame, arguments[1])));
    if (decimals < min_dollar_decimals || decimals > max_dollar_decimals)
        return std::unexpected(FormulaError::Value);
    if (decimals < 0) {
        // Rounded to tens, hundreds, ...: half away from zero, then no decimals.
        const double scale = whole_power(10.0, static_cast<std::uint64_t>(-static_cast<std::int64_t>(decimals)));
        // With -2 decimals the scale is 100: 1250 becomes 12.5, rounds to 13 and gives 1300.
        value = scale * std::round(value / scale);
        decimals = 0;
    }
    // Scaling back can overflow even for a finite amount: 1.7E308 at -308 decimals rounds to 2
    // times 10^308, which no double holds.
    if (!std::isfinite(value))
        return std::unexpected(FormulaError::Num);
    std::string format = "$#,##0";
    if (decimals > 0)
        format.append(".").append(static_cast<std::size_t>(decimals), '0');
    // The magnitude is formatted alone and the sign is shown by parentheses, so -1234.5 gives
    // ($1,234.50). The sign test sees the amount after rounding to tens: -4 at -1 decimals has
    // become a zero and gets no parentheses.
    std::string formatted = BX_TRY(format_number_text(std::fabs(value), format));
    if (value < 0)
        formatted = "(" + formatted + ")";
    return text_result(context, std::move(formatted));
}

// The offset of a character inside a decoded text, with one entry past the end.
struct DecodedText {
    std::vector<char32_t> characters;
    // One entry longer than the characters, so a window that ends with the text still finds its
    // end offset. Characters of 1 and 2 bytes give 0, 1, 3.
    std::vector<std::size_t> byte_offsets;
};

DecodedText decode_with_offsets(std::string_view text)
{
    DecodedText decoded;
    decoded.characters.reserve(text.size());
    decoded.byte_offsets.reserve(text.size() + 1);
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decode_utf8(text, offset);
        decoded.characters.push_back(step.code_point);
        decoded.byte_offsets.push_back(offset);
        offset += step.length;
    }
    decoded.byte_offsets.push_back(text.size());
    return decoded;
}

// Whether the window of `length` characters from `start`, lower-cased as a
// text of its own (the final sigma decided inside the window), equals the
// lower-cased delimiter. Compared as it is mapped, so a mismatch stops early
// and nothing is allocated.
bool window_matches_lowercase(std::span<const char32_t> text, std::size_t start, std::size_t length,
    std::span<const char32_t> lowered_delimiter)
{
    constexpr char32_t capital_sigma = 0x03A3;
    const std::size_t end = start + length;
    std::size_t matched = 0;
    // Tells whether a cased character precedes inside the window, with only case-ignorable
    // characters in between.
    bool cased_before = false;
    for (std::size_t position = start; position < end; ++position) {
        const char32_t character = text[position];
        char32_t mapped[3];
        std::size_t count = 1;
        if (character == capital_sigma) {
            bool cased_after = false;
            // Looks past case-ignorable characters for a cased one. It stops at the window's end,
            // because what follows in the text must not change how the window is lower-cased.
            for (std::size_t ahead = position + 1; ahead < end; ++ahead) {
                if (is_cased(text[ahead])) {
                    cased_after = true;
                    break;
                }
                if (!is_case_ignorable(text[ahead]))
                    break;
            }
            // Final sigma needs a cased character before it and none after. A window that is a
            // single capital sigma has neither and gives the ordinary small sigma, U+03C3.
            mapped[0] = cased_before && !cased_after ? 0x03C2 : 0x03C3;
        } else {
            count = lowercase_mapping(character, mapped);
        }
        for (std::size_t k = 0; k < count; ++k) {
            // One character may map to several, so each mapped one is compared by itself. The size
            // test comes first to keep the index inside the delimiter.
            if (matched == lowered_delimiter.size() || lowered_delimiter[matched] != mapped[k])
                return false;
            ++matched;
        }
        // A case-ignorable character, such as an apostrophe, leaves the flag as it was; any other
        // uncased character starts afresh.
        if (is_cased(character))
            cased_before = true;
        else if (!is_case_ignorable(character))
            cased_before = false;
    }
    // A window that runs out before the lowered delimiter does is no match.
    return matched == lowered_delimiter.size();
}

// Half-open byte offsets into the source text: the text before a match ends at `begin`, the text
// after it starts at `end`. Equal offsets stand for an empty match at an edge of the text.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Lists the matches from left to right without overlap: aa in aaaa gives 0 to 2 and 2 to 4. The
// delimiter must not be empty, since neither loop would then advance; the caller deals with that
// case before calling.
std::vector<ByteRange> delimiter_matches(std::string_view text, std::string_view delimiter, bool case_insensitive)
{
    std::vector<ByteRange> matches;
    if (!case_insensitive) {
        // Searching bytes is enough here, because in well-formed UTF-8 one character's encoding
        // never begins inside another's.
        for (std::size_t found = text.find(delimiter); found != std::string_view::npos;
             found = text.find(delimiter, found + delimiter.size()))
            matches.push_back({found, found + delimiter.size()});
        return matches;
    }
    const DecodedText decoded = decode_with_offsets(text);
    const std::vector<char32_t> lowered = decode_with_offsets(to_lowercase_with_final_sigma(delimiter)).characters;
    // The window takes the length of the delimiter as written, not as lowered, because
    // lower-casing can change the number of characters and the window covers text that is not yet
    // lowered.
    const std::size_t length = char_count(delimiter);
    const std::size_t count = decoded.characters.size();
    for (std::size_t start = 0; length <= count && start + length <= count;) {
        if (window_matches_lowercase(decoded.characters, start, length, lowered)) {
            matches.push_back({decoded.byte_offsets[start], decoded.byte_offsets[start + length]});
            start += length;
        } else {
            ++start;
        }
    }
    return matches;
}

enum class TextSide : std::uint8_t { Before, After };

BodyResult text_before_after(const Context& context, const Frame& frame, ArgumentList arguments, TextSide side)
{
    SharedText text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    SharedText delimiter = BX_TRY(evaluate_text_argument(context, frame, arguments[1]));
    double instance = 1;
    if (arguments.size() >= 3) {
        // Cut toward zero before the test, so 0.9 is refused like 0 and -1.5 means the last match.
        instance = std::trunc(BX_TRY(number_argument(context, frame, arguments[2])));
        if (instance == 0)
            return std::unexpected(FormulaError::Value);
    }
    bool case_insensitive = false;
    if (arguments.size() >= 4) {
        const double mode = std::trunc(BX_TRY(number_argument(context, frame, arguments[3])));
        if (mode != 0 && mode != 1)
            return std::unexpected(FormulaError::Value);
        case_insensitive = mode == 1;
    }
    bool match_end = false;
    if (arguments.size() >= 5)
        match_end = BX_TRY(value_to_boolean(evaluate_scalar(context, frame, arguments[4]).value));

    std::string_view view = text.view();
    // An instance past the text's length, or a delimiter longer than the text,
    // can never apply: #VALUE!, whatever if_not_found says. Without an instance
    // number a delimiter longer than the text is merely not found.
    const std::size_t text_length = char_count(view);
    const bool longer_delimiter = char_count(delimiter.view()) > text_length;
    // Fewer than three arguments also means that there is no if_not_found value to fall back on.
    if (longer_delimiter && arguments.size() < 3)
        return std::unexpected(FormulaError::NA);
    if (std::fabs(instance) > static_cast<double>(text_length) || longer_delimiter)
        return std::unexpected(FormulaError::Value);
    std::optional<ByteRange> selected;
    if (delimiter.view().empty()) {
        // An empty delimiter matches at the start when counting forward and at the end when
        // counting backward, for each instance number that passed the length test. TEXTBEFORE of
        // abc is then empty for 1 and abc for -1.
        const std::size_t at = instance > 0 ? 0 : view.size();
        selected = ByteRange{at, at};
    } else {
        std::vector<ByteRange> matches = delimiter_matches(view, delimiter.view(), case_insensitive);
        // The far edge of the text, seen from the counting direction, acts as one more delimiter
        // of no width. For a-b with instance 2 the matches are 1 to 2 and 3 to 3, so TEXTBEFORE
        // answers the whole text and TEXTAFTER an empty one.
        if (match_end) {
            if (instance > 0)
                matches.push_back({view.size(), view.size()});
            else
                matches.insert(matches.begin(), ByteRange{0, 0});
        }
        const double wanted = std::fabs(instance);
        // Compared as a double first, so the conversion to an index happens only for a number
        // within the list.
        if (wanted <= static_cast<double>(matches.size())) {
            const auto number = static_cast<std::size_t>(wanted);
            // Negative instances count from the back: of three matches, -1 takes index 2 and -3
            // takes index 0.
            selected = instance > 0 ? matches[number - 1] : matches[matches.size() - number];
        }
    }
    if (!selected) {
        // The fallback argument is evaluated only here, so an error in it goes unnoticed when a
        // match was found. Its value is returned as it is, not turned into text.
        if (arguments.size() == 6)
            return evaluate_scalar(context, frame, arguments[5]).value;
        return std::unexpected(FormulaError::NA);
    }
    if (side == TextSide::After)
        return text_result(context, std::string(view.substr(selected->end)));
    return text_result(context, std::string(view.substr(0, selected->begin)));
}

BodyResult unichar(const Context& context, const Frame& frame, ArgumentList arguments)
{
    double number = BX_TRY(number_argument(context, frame, arguments[0]));
    if (!(number >= 1 && number <= static_cast<double>(max_code_point)))
        return std::unexpected(FormulaError::Value);
    const auto code = static_cast<char32_t>(std::trunc(number));
    // Surrogates lie inside the numeric range but are no characters, and the encoding step after
    // this does not replace them.
    if (code >= 0xD800 && code <= 0xDFFF)
        return std::unexpected(FormulaError::Value);
    return character_result(context, code);
}

BodyResult unicode(const Context&, std::string_view text)
{
    if (text.empty())
        return std::unexpected(FormulaError::Value);
    // Only the first character counts. A malformed first byte reads as U+FFFD and gives 65533.
    return RuntimeValue::number(static_cast<double>(decode_utf8(text, 0).code_point));
}

// A number goes through its canonical text; TRUE and FALSE are texts that
// read as no number. A blank cell is 0, though the empty text is no number.
BodyResult value_function(const Context& context, const Frame& frame, ArgumentList arguments)
{
    const RuntimeValue value = evaluate_scalar(context, frame, arguments[0]).value;
    if (value.is_blank())
        return RuntimeValue::number(0);
    // The text form is what makes VALUE refuse logicals: the number reader finds no digits in
    // them, and the answer is #VALUE!.
    const SharedText text = BX_TRY(value_to_text(value));
    auto number = parse_value_text(text.view());
    if (!number)
        return std::unexpected(FormulaError::Value);
    return RuntimeValue::number(*number);
}

// The format is read before the value.
BodyResult value_to_text_function(const Context& context, const Frame& frame, ArgumentList arguments)
{
    DisplayQuoting quoting = DisplayQuoting::Concise;
    if (arguments.size() == 2) {
        // The fraction is cut before the test, so 1.9 asks for the strict form.
        const double format = std::trunc(BX_TRY(number_argument(context, frame, arguments[1])));
        if (format != 0 && format != 1)
            return std::unexpected(FormulaError::Value);
        quoting = format == 1 ? DisplayQuoting::Strict : DisplayQuoting::Concise;
    }
    // The value is not tested for errors here: an ordinary error becomes the text of its literal,
    // and only a fatal one makes the function fail.
    RuntimeValue value = evaluate_scalar(context, frame, arguments[0]).value;
    return text_result(context, BX_TRY(value_to_display_text(value, quoting)));
}

} // namespace

BodyResult text_additional_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    // There is no default case, so a compiler that checks switches can point out an enumerator
    // without a body. An index that matches none falls through to #UNSUPPORTED!.
    switch (static_cast<TextAdditionalFunction>(index)) {
    case TextAdditionalFunction::Char: return char_function(context, frame, arguments);
    case TextAdditionalFunction::Clean: return one_text_body(context, frame, arguments, clean);
    case TextAdditionalFunction::Concatenate: return concatenate(context, frame, arguments);
    case TextAdditionalFunction::Dollar: return dollar(context, frame, arguments);
    case TextAdditionalFunction::Textafter: return text_before_after(context, frame, arguments, TextSide::After);
    case TextAdditionalFunction::Textbefore: return text_before_after(context, frame, arguments, TextSide::Before);
    case TextAdditionalFunction::Unichar: return unichar(context, frame, arguments);
    case TextAdditionalFunction::Unicode: return one_text_body(context, frame, arguments, unicode);
    case TextAdditionalFunction::Value: return value_function(context, frame, arguments);
    case TextAdditionalFunction::Valuetotext: return value_to_text_function(context, frame, arguments);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
