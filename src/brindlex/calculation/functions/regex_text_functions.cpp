// Bodies of the regular-expression and text-splitting family, in table order:
// ARRAYTOTEXT, REGEXEXTRACT, REGEXREPLACE, REGEXTEST and TEXTSPLIT. Every body
// evaluates its arguments in order and stops at the first error; all bulk work
// is paid from the formula's iteration budget.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/core_functions.h"
#include "brindlex/calculation/functions/support/argument_slots.h"
#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/functions/support/regex_engine.h"
#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/common/ascii.h"
#include "brindlex/common/common.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace brindlex::calculation {

namespace {

// Implements five text functions as bodies that return either a value or a FormulaError, with two
// entry points at the end that pick a body by index and convert its outcome. The regex bodies
// share one path: evaluate subject and pattern, read the options, prepare the regex, find the
// matches, then slice the subject by the byte ranges found. Splitting cuts the text into rows,
// cuts each row into cells, and pads the short rows. Matches and pieces refer into the evaluated
// text, so that text must outlive them. Work is charged to the counters of the frame, mostly
// before it is done, so an oversized request stops early.
template <typename T>
using Result = std::expected<T, FormulaError>;

constexpr FormulaError iterations_exhausted = resource_limit_error(LimitKind::FunctionIterations);
constexpr FormulaError text_too_long = resource_limit_error(LimitKind::TextBytes);
constexpr FormulaError too_many_cells = resource_limit_error(LimitKind::ArrayCells);

enum class DisplayFormat : std::uint8_t { Concise, Strict };

// Bridges helpers that report failure as a plain FormulaError code to the Result style, so that
// BX_TRY can pass their errors on.
[[nodiscard]] Result<void> check(FormulaError error)
{
    if (error != FormulaError::NoError)
        return std::unexpected(error);
    return {};
}

// The counters are reached through a pointer in the frame, so charges from separate steps add up
// even though the frame itself is const.
[[nodiscard]] Result<void> charge_regex_work(const EvaluationContext& context, const EvaluationFrame& frame,
    std::uint64_t work)
{
    return check(charge_function_iterations(context.limits(), *frame.counters, work));
}

// Charges left times right. The caller chooses the error for a product beyond 64 bits: cell counts
// report exhausted iterations, while the padding of a split reports #NUM!.
[[nodiscard]] Result<void> charge_product(const EvaluationContext& context, const EvaluationFrame& frame,
    std::uint64_t left, std::uint64_t right, FormulaError on_overflow)
{
    std::uint64_t work = 0;
    if (__builtin_mul_overflow(left, right, &work))
        return std::unexpected(on_overflow);
    return charge_regex_work(context, frame, work);
}

// Cancellation is reported with the same error as a spent iteration budget, so callers need no
// separate path for it. Loops call this once per element or position.
[[nodiscard]] Result<void> poll(const EvaluationFrame& frame)
{
    if (frame.is_cancelled())
        return std::unexpected(iterations_exhausted);
    return {};
}

[[nodiscard]] Result<void> append_within(const EvaluationContext& context, std::string& out, std::string_view bytes)
{
    return check(append_text_within_limit(context.limits(), out, bytes));
}

// Ends the Result chain for functions with a single value: a failure becomes an ordinary Error
// value, so nothing has to be unwrapped above this level.
[[nodiscard]] RuntimeValue as_value(const Result<RuntimeValue>& result)
{
    return result ? *result : RuntimeValue::error(result.error());
}

// An absent or empty option is 0; otherwise its number truncated toward zero,
// which must fit 64 bits.
[[nodiscard]] Result<std::int64_t> integer_option(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, std::size_t position)
{
    if (is_absent(arguments, position))
        return 0;
    // Truncation comes before the range test, so 1.9 is read as 1, and both 0.9 and -0.9 count as
    // 0.
    double number = std::trunc(BX_TRY(value_to_number(evaluate_scalar(context, frame, arguments[position]).value)));
    // Written as a negated conjunction so that NaN, for which both comparisons are false, is
    // rejected too. The upper bound is exclusive because 2^63 itself does not fit a signed 64-bit
    // integer and the cast below would be undefined.
    if (!(number >= -two_pow_63 && number < two_pow_63))
        return std::unexpected(FormulaError::Value);
    return static_cast<std::int64_t>(number);
}

// An absent option arrives here as 0 and therefore means case-sensitive. Any integer other than 0
// and 1 is #VALUE!.
[[nodiscard]] Result<CaseMatching> case_option(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, std::size_t position)
{
    switch (BX_TRY(integer_option(context, frame, arguments, position))) {
    case 0: return CaseMatching::Sensitive;
    case 1: return CaseMatching::Insensitive;
    default: return std::unexpected(FormulaError::Value);
    }
}

// Gives the scalar form of a function that yields an array: the whole array is computed, and its
// top-left element is returned. An array without elements becomes #CALC!, since front() must not
// be called on an empty vector.
[[nodiscard]] RuntimeValue first_element(const Result<RuntimeArray>& result)
{
    if (!result)
        return RuntimeValue::error(result.error());
    if (result->values.empty())
        return RuntimeValue::error(FormulaError::Calc);
    return result->values.front();
}

// Writes one to four bytes and returns how many; no terminator is added, so the caller must use
// the returned length. For example U+03A3 takes the two-byte branch: 0xC0 | 0x0E gives CE and 0x80
// | 0x23 gives A3.
[[nodiscard]] std::size_t encode_utf8(char32_t code_point, char out[4])
{
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

// Whether the window, lower-cased as a whole text, equals `lowered`. Only a
// capital sigma depends on its neighbours; without one the characters are
// mapped and compared one by one, so no window is copied.
[[nodiscard]] bool lowercase_window_equals(std::string_view window, std::string_view lowered)
{
    constexpr std::string_view capital_sigma = "\xCE\xA3";
    // Searching for the two bytes is enough to find the character, because in valid UTF-8 a lead
    // byte such as CE cannot occur inside another character. The slow path then lets
    // lowercase_text choose between the two lower-case forms of sigma.
    if (window.find(capital_sigma) != std::string_view::npos)
        return lowercase_text(window) == lowered;
    std::size_t cursor = 0;
    for (std::size_t offset = 0; offset < window.size();) {
        Utf8Step step = decode_utf8(window, offset);
        offset += step.length;
        // One character can lower-case to several code points, so the mapped form may be longer
        // than the source and has to be compared code point by code point.
        char32_t mapped[3];
        std::size_t count = lowercase_mapping(step.code_point, mapped);
        for (std::size_t k = 0; k < count; ++k) {
            char bytes[4];
            std::size_t length = encode_utf8(mapped[k], bytes);
            // The cursor moves only over bytes that have already matched, so it never passes the
            // end of `lowered` and the subtraction cannot wrap.
            if (lowered.size() - cursor < length || lowered.compare(cursor, length, bytes, length) != 0)
                return false;
            cursor += length;
        }
    }
    // Reaching the end of the window is not enough: window "a" against "ab" leaves the cursor at 1
    // of 2 and is no match.
    return cursor == lowered.size();
}

// The byte offset of every character of the text, then the text's end.
void list_char_boundaries(std::string_view text, std::vector<std::size_t>& boundaries)
{
    // The vector is reused for one row after another, so old offsets must go first. For "aé" the
    // result is 0, 1, 3: one entry more than there are characters, so that the character range i
    // to j always spans boundaries[i] to boundaries[j].
    boundaries.clear();
    for (std::size_t offset = 0; offset < text.size(); offset += decode_utf8(text, offset).length)
        boundaries.push_back(offset);
    boundaries.push_back(text.size());
}

// Steps through the text exactly as list_char_boundaries does, so a delimiter's length counts in
// the same units as the positions of the text being split.
[[nodiscard]] std::uint64_t count_chars(std::string_view text)
{
    std::uint64_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += decode_utf8(text, offset).length)
        ++count;
    return count;
}

// ARRAYTOTEXT ---------------------------------------------------------------

struct DisplaySeparators {
    std::string_view open, element, row, close;
};

// The concise form uses the same separator between cells and between rows, so the shape is lost: a
// 2 by 2 array reads "1, 2, 3, 4", while the strict form gives "{1,2;3,4}".
[[nodiscard]] constexpr DisplaySeparators separators_of(DisplayFormat format)
{
    switch (format) {
    case DisplayFormat::Concise: return {"", ", ", ", ", ""};
    case DisplayFormat::Strict: return {"{", ",", ";", "}"};
    }
    return {};
}

[[nodiscard]] Result<DisplayFormat> display_format_option(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t position)
{
    switch (BX_TRY(integer_option(context, frame, arguments, position))) {
    case 0: return DisplayFormat::Concise;
    case 1: return DisplayFormat::Strict;
    default: return std::unexpected(FormulaError::Value);
    }
}

// A text as is (strict: quoted, inner quotes doubled), an ordinary error its
// literal, anything else its value text; #UNSUPPORTED! and the resource-limit
// errors are the failure.
[[nodiscard]] Result<void> append_display_text(std::string& out, const RuntimeValue& value, DisplayFormat format)
{
    switch (value.kind()) {
    case ValueKind::Text: {
        if (format == DisplayFormat::Concise) {
            out += value.as_text();
            return {};
        }
        out += '"';
        // Doubling each inner quote keeps the closing quote unambiguous: a"b is written as "a""b".
        for (char c : value.as_text()) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
        return {};
    }
    case ValueKind::Error:
        if (is_fatal_error(value.as_error()))
            return std::unexpected(value.as_error());
        out += formula_error_text(value.as_error());
        return {};
    case ValueKind::Blank:
    case ValueKind::Number:
    case ValueKind::Boolean: {
        SharedText text = BX_TRY(value_to_text(value));
        out += text.view();
        return {};
    }
    }
    return {};
}

// An argument evaluated whole, its cells charged as iterations: a fatal error
// anywhere in it wins over the ordinary errors before it.
[[nodiscard]] Result<EvaluatedArray> array_without_fatal_error(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& argument)
{
    EvaluatedArray evaluated = BX_TRY(evaluate_expression(context, frame, argument));
    const RuntimeArray& array = evaluated.array;
    // The charge covers the scan below and comes before it, so an array beyond the remaining
    // budget is refused without visiting its elements.
    BX_TRY(charge_product(context, frame, array.rows, array.columns, iterations_exhausted));
    for (const RuntimeValue& element : array.values) {
        BX_TRY(poll(frame));
        if (is_fatal_error_value(element))
            return std::unexpected(element.as_error());
    }
    // The ordinary errors are still in the returned array; each caller decides what to do with
    // them.
    return evaluated;
}

[[nodiscard]] Result<RuntimeValue> array_to_text(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const EvaluatedArray evaluated = BX_TRY(array_without_fatal_error(context, frame, arguments[0]));
    const RuntimeArray& array = evaluated.array;
    // Read after the array, so an error from the array argument is reported before one from a bad
    // format number.
    const DisplayFormat format = BX_TRY(display_format_option(context, frame, arguments, 1));
    const DisplaySeparators separators = separators_of(format);
    std::string out;
    std::string piece;
    if (format == DisplayFormat::Strict)
        BX_TRY(append_within(context, out, separators.open));
    for (std::uint32_t row = 0; row < array.rows; ++row) {
        if (row > 0)
            BX_TRY(append_within(context, out, separators.row));
        for (std::uint32_t column = 0; column < array.columns; ++column) {
            if (column > 0)
                BX_TRY(append_within(context, out, separators.element));
            BX_TRY(poll(frame));
            piece.clear();
            // The piece is built on its own because append_display_text does not check the text
            // limit; append_within then checks the whole piece as it joins the output. Reusing one
            // string keeps its capacity from cell to cell.
            BX_TRY(append_display_text(piece, array.at(row, column), format));
            BX_TRY(append_within(context, out, piece));
        }
    }
    if (format == DisplayFormat::Strict)
        BX_TRY(append_within(context, out, separators.close));
    return RuntimeValue::text(out);
}

// The regular-expression functions -----------------------------------------

struct PreparedSearch {
    SharedText text;
    PreparedRegex prepared;
    RegexMatches matches;
};

// The subject text and the pattern, the first two arguments of REGEXEXTRACT,
// REGEXREPLACE and REGEXTEST, evaluated in that order.
struct SubjectAndPattern {
    SharedText text;
    SharedText pattern;
};

[[nodiscard]] Result<SubjectAndPattern> subject_and_pattern(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    // Both arguments are read without a test for absence, so the argument list must hold at least
    // two entries. Separate statements fix the order: an error in the subject wins over one in the
    // pattern.
    SharedText text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    SharedText pattern = BX_TRY(evaluate_text_argument(context, frame, arguments[1]));
    return SubjectAndPattern{std::move(text), std::move(pattern)};
}

// The range is half-open: start 2 and end 5 give three bytes. The result is a view, valid only
// while the text lives, and the range must be one that is present.
[[nodiscard]] std::string_view slice(std::string_view text, const CaptureRange& range)
{
    return text.substr(range.start, range.end - range.start);
}

// Reads match 0 unconditionally, so the caller must have ruled out an empty match list, as
// regex_extract does.
[[nodiscard]] Result<RuntimeArray> extract_first_match(const EvaluationContext& context,
    const EvaluationFrame& frame, const PreparedSearch& search)
{
    if (!context.limits().within(LimitKind::ArrayCells, 1))
        return std::unexpected(too_many_cells);
    std::string_view match = slice(search.text.view(), search.matches.whole(0));
    BX_TRY(charge_regex_work(context, frame, match.size()));
    if (!context.limits().within(LimitKind::TextBytes, match.size()))
        return std::unexpected(text_too_long);
    return RuntimeArray::single(RuntimeValue::text(match));
}

// A result of one row or column: its length is a 32-bit dimension (else
// #NUM!) and within max_array_cells.
[[nodiscard]] Result<void> check_result_line(const EvaluationContext& context, std::uint64_t count)
{
    // This test also protects the later casts of the count to a 32-bit row or column number, so it
    // has to run before any array is shaped.
    if (count > max_array_dimension)
        return std::unexpected(FormulaError::Num);
    if (!context.limits().within(LimitKind::ArrayCells, count))
        return std::unexpected(too_many_cells);
    return {};
}

[[nodiscard]] Result<RuntimeArray> extract_all_matches(const EvaluationContext& context,
    const EvaluationFrame& frame, const PreparedSearch& search)
{
    const std::size_t count = search.matches.size();
    BX_TRY(check_result_line(context, count));
    // A first pass adds up the match lengths so that all the copying is charged in one step,
    // before any text is created. Matches of 3 and 4 bytes charge 7.
    std::uint64_t bytes = 0;
    for (std::size_t match = 0; match < count; ++match) {
        const CaptureRange& range = search.matches.whole(match);
        if (__builtin_add_overflow(bytes, std::uint64_t{range.end - range.start}, &bytes))
            return std::unexpected(FormulaError::Num);
    }
    BX_TRY(charge_regex_work(context, frame, bytes));
    RuntimeArray array;
    array.rows = static_cast<std::uint32_t>(count);
    // Each match fills one row of a single column, in the order in which the matches are stored.
    array.columns = 1;
    array.values.reserve(count);
    for (std::size_t match = 0; match < count; ++match) {
        std::string_view text = slice(search.text.view(), search.matches.whole(match));
        if (!context.limits().within(LimitKind::TextBytes, text.size()))
            return std::unexpected(text_too_long);
        array.values.push_back(RuntimeValue::text(text));
    }
    return array;
}

[[nodiscard]] Result<RuntimeArray> extract_capture_groups(const EvaluationContext& context,
    const EvaluationFrame& frame, const PreparedSearch& search)
{
    const std::size_t slots = search.matches.slot_count();
    // Slot 0 is the whole match, so fewer than two slots means that the pattern has no capture
    // groups. A pattern such as (a)(b) has three slots and gives a row of two cells.
    if (slots < 2)
        return std::unexpected(FormulaError::Calc);
    const std::size_t groups = slots - 1;
    BX_TRY(check_result_line(context, groups));
    std::uint64_t bytes = 0;
    for (std::size_t group = 1; group < slots; ++group) {
        // Only the groups of the first match are returned; the search in this mode asks for just
        // one.
        const CaptureRange& range = search.matches.slot(0, group);
        if (range.present && __builtin_add_overflow(bytes, std::uint64_t{range.end - range.start}, &bytes))
            return std::unexpected(FormulaError::Num);
    }
    BX_TRY(charge_regex_work(context, frame, bytes));
    RuntimeArray array;
    array.rows = 1;
    array.columns = static_cast<std::uint32_t>(groups);
    array.values.reserve(groups);
    for (std::size_t group = 1; group < slots; ++group) {
        const CaptureRange& range = search.matches.slot(0, group);
        // A group that took no part in the match gives an empty text instead of being skipped, so
        // column n always belongs to group n + 1 when columns count from 0. Its start and end are
        // not read.
        std::string_view text = range.present ? slice(search.text.view(), range) : std::string_view{};
        if (!context.limits().within(LimitKind::TextBytes, text.size()))
            return std::unexpected(text_too_long);
        array.values.push_back(RuntimeValue::text(text));
    }
    return array;
}

// The values are the numbers a formula passes as the third argument, because regex_extract casts
// that number straight to this type after its range check.
enum class ExtractMode : std::uint8_t { FirstMatch = 0, AllMatches = 1, CaptureGroups = 2 };

// Both options are evaluated before the pattern is prepared, so a bad mode or case number is
// reported ahead of an error in the pattern. Once something has matched, the mode chooses the
// helper that shapes the result.
[[nodiscard]] Result<RuntimeArray> regex_extract(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    auto [subject, pattern] = BX_TRY(subject_and_pattern(context, frame, arguments));
    PreparedSearch search{std::move(subject), {}, RegexMatches{}};
    const std::int64_t mode_number = BX_TRY(integer_option(context, frame, arguments, 2));
    if (mode_number < 0 || mode_number > 2)
        return std::unexpected(FormulaError::Value);
    const auto mode = static_cast<ExtractMode>(mode_number);
    const CaseMatching case_matching = BX_TRY(case_option(context, frame, arguments, 3));
    search.prepared = BX_TRY(prepare_regex(context, frame, pattern.view(), case_matching));
    MatchCount limited = MatchCount::Limited;
    std::uint64_t most = 1;
    if (mode == ExtractMode::AllMatches) {
        // One match past max_array_cells is enough to know the result is too large.
        const std::uint64_t cells = context.limits().max_array_cells;
        // With the largest possible limit, cells + 1 would wrap to 0, so that case searches
        // without a bound. With a limit of 100 the search stops at 101 matches, and
        // check_result_line then rejects the count.
        if (cells == std::numeric_limits<std::uint64_t>::max())
            limited = MatchCount::Unlimited;
        else
            most = cells + 1;
    }
    search.matches = BX_TRY(regex_find_at(search.prepared, context, frame, search.text.view(), limited, most));
    // No match is #N/A in every mode, and returning here is what allows the helpers to read match
    // 0.
    if (search.matches.empty())
        return std::unexpected(FormulaError::NA);
    switch (mode) {
    case ExtractMode::FirstMatch: return extract_first_match(context, frame, search);
    case ExtractMode::AllMatches: return extract_all_matches(context, frame, search);
    case ExtractMode::CaptureGroups: return extract_capture_groups(context, frame, search);
    }
    return std::unexpected(FormulaError::Value);
}

// Replacement templates: $$ $& $` $' $_ $n ${n} ${name} $<name>.

[[nodiscard]] Result<void> append_group_number(const EvaluationContext& context, const PreparedSearch& search,
    std::size_t match, std::uint64_t group, std::string& out)
{
    // Checked before the number is narrowed and used as a slot index. Group 0 passes and refers to
    // the whole match, so $0 is accepted.
    if (group > search.prepared.capture_count)
        return std::unexpected(FormulaError::Value);
    const CaptureRange& range = search.matches.slot(match, static_cast<std::size_t>(group));
    // Unlike extraction, which yields an empty text, a replacement that names a group absent from
    // this match fails with #VALUE!.
    if (!range.present)
        return std::unexpected(FormulaError::Value);
    return append_within(context, out, slice(search.text.view(), range));
}

[[nodiscard]] Result<void> append_group_reference(const EvaluationContext& context, const EvaluationFrame& frame,
    const PreparedSearch& search, std::size_t match, std::string_view name, std::string& out)
{
    // This name is refused before the lookup, whether it was written in braces or in angle
    // brackets.
    if (name == "*MARK")
        return std::unexpected(FormulaError::Value);
    auto found = search.prepared.group_names.find(name);
    if (found == search.prepared.group_names.end())
        return std::unexpected(FormulaError::Value);
    BX_TRY(charge_regex_work(context, frame, found->second.size()));
    // One name can stand for several groups. The first in the stored order that took part in this
    // match supplies the text, and if none did the reference fails.
    for (std::uint32_t group : found->second) {
        const CaptureRange& range = search.matches.slot(match, group);
        if (range.present)
            return append_within(context, out, slice(search.text.view(), range));
    }
    return std::unexpected(FormulaError::Value);
}

[[nodiscard]] std::optional<std::uint64_t> parse_group_number(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c))
            return std::nullopt;
        // Both steps are checked because either can overflow. For 18446744073709551616 the
        // multiplication still fits, giving 18446744073709551610, and adding the final 6 goes past
        // 64 bits. "12" runs through 1 and then 1 * 10 + 2.
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value)
            || __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value))
            return std::nullopt;
    }
    return value;
}

// Copies literal text up to each dollar sign and then acts on the character after it. `position`
// marks the first template byte not yet handled. The template's length is charged anew for every
// match it is expanded for.
[[nodiscard]] Result<void> expand_replacement(const EvaluationContext& context, const EvaluationFrame& frame,
    const PreparedSearch& search, std::size_t match, std::string_view replacement, std::string& out)
{
    BX_TRY(charge_regex_work(context, frame, replacement.size()));
    const std::string_view text = search.text.view();
    const CaptureRange& whole = search.matches.whole(match);
    std::size_t position = 0;
    while (position < replacement.size()) {
        const std::size_t dollar = replacement.find('$', position);
        // When no dollar is left, `dollar` is npos and the length is huge; substr clips it to the
        // rest of the template, so the tail is copied before the loop ends.
        BX_TRY(append_within(context, out, replacement.substr(position, dollar - position)));
        if (dollar == std::string_view::npos)
            break;
        // A lone dollar at the end names nothing and is an error; a literal dollar has to be
        // written as $$.
        if (dollar + 1 >= replacement.size())
            return std::unexpected(FormulaError::Value);
        const char kind = replacement[dollar + 1];
        position = dollar + 2;
        // Inside this switch, `continue` goes on with the enclosing while loop. Only the default
        // case leaves the switch normally and reaches the digit handling below it.
        switch (kind) {
        case '$': BX_TRY(append_within(context, out, "$")); continue;
        case '&': BX_TRY(append_within(context, out, slice(text, whole))); continue;
        // The prefix runs from the start of the subject, not from the previous match: in "a1b2",
        // for the match "2", it is "a1b". The suffix case below likewise runs to the end of the
        // whole subject.
        case '`': BX_TRY(append_within(context, out, text.substr(0, whole.start))); continue;
        case '\'': BX_TRY(append_within(context, out, text.substr(whole.end))); continue;
        case '_': BX_TRY(append_within(context, out, text)); continue;
        case '{':
        case '<': {
            const std::size_t close = replacement.find(kind == '{' ? '}' : '>', position);
            if (close == std::string_view::npos)
                return std::unexpected(FormulaError::Value);
            std::string_view inside = replacement.substr(position, close - position);
            position = close + 1;
            if (kind == '{') {
                // Only the braced form takes numbers, optionally with a plus sign: ${2} and ${+2}
                // are both group 2, while $<2> is looked up as a name. Text that is all digits
                // never falls back to a name, and an empty number does not count as one.
                std::string_view digits = inside.starts_with('+') ? inside.substr(1) : inside;
                if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
                    auto group = parse_group_number(digits);
                    if (!group)
                        return std::unexpected(FormulaError::Value);
                    BX_TRY(append_group_number(context, search, match, *group, out));
                    continue;
                }
            }
            BX_TRY(append_group_reference(context, frame, search, match, inside, out));
            continue;
        }
        default: break;
        }
        // Any other character after the dollar, such as the x in $x, is an error and is not copied
        // literally.
        if (!is_ascii_digit(kind))
            return std::unexpected(FormulaError::Value);
        // The longest run of digits names the group: $12 is group 12.
        std::size_t end = dollar + 1;
        while (end < replacement.size() && is_ascii_digit(replacement[end]))
            ++end;
        auto group = parse_group_number(replacement.substr(dollar + 1, end - dollar - 1));
        if (!group)
            return std::unexpected(FormulaError::Value);
        // Replaces the earlier guess of two characters, because the run of digits may be longer:
        // after $12 scanning resumes behind the 2.
        position = end;
        BX_TRY(append_group_number(context, search, match, *group, out));
    }
    return {};
}

// The occurrence selects what is replaced: 0 means every match, n the nth match, and -n the nth
// from the end. The output is built from left to right out of unchanged stretches of the subject
// and expanded templates.
[[nodiscard]] Result<RuntimeValue> regex_replace(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    auto [subject, pattern] = BX_TRY(subject_and_pattern(context, frame, arguments));
    PreparedSearch search{std::move(subject), {}, RegexMatches{}};
    SharedText replacement = BX_TRY(evaluate_text_argument(context, frame, arguments[2]));
    if (!context.limits().within(LimitKind::TextBytes, replacement.size()))
        return std::unexpected(text_too_long);
    const std::int64_t occurrence = BX_TRY(integer_option(context, frame, arguments, 3));
    const CaseMatching case_matching = BX_TRY(case_option(context, frame, arguments, 4));
    search.prepared = BX_TRY(prepare_regex(context, frame, pattern.view(), case_matching));
    // A positive occurrence n needs only the first n matches, so the search can stop there. Zero
    // needs them all, and a negative number needs the total in order to count from the end.
    const MatchCount limited = occurrence > 0 ? MatchCount::Limited : MatchCount::Unlimited;
    const auto most = occurrence > 0 ? static_cast<std::uint64_t>(occurrence) : 0;
    search.matches = BX_TRY(regex_find_at(search.prepared, context, frame, search.text.view(), limited, most));

    const std::string_view text = search.text.view();
    std::string out;
    // Marks how much of the subject is already represented in `out`. Matches must be replaced in
    // ascending order, since a start before this mark would make the length in the lambda wrap.
    // Replacing each digit of "a1b2" by "#" adds "a#", moves the mark to 2, adds "b#" and moves it
    // to 4.
    std::size_t copied_to = 0;
    auto replace = [&](std::size_t match) -> Result<void> {
        const CaptureRange& whole = search.matches.whole(match);
        BX_TRY(append_within(context, out, text.substr(copied_to, whole.start - copied_to)));
        BX_TRY(expand_replacement(context, frame, search, match, replacement.view(), out));
        copied_to = whole.end;
        return {};
    };
    const std::uint64_t count = search.matches.size();
    if (occurrence == 0) {
        for (std::size_t match = 0; match < count; ++match)
            BX_TRY(replace(match));
    } else if (occurrence > 0) {
        // With fewer matches than the requested occurrence nothing is replaced, and the final
        // append returns the subject unchanged.
        if (static_cast<std::uint64_t>(occurrence) <= count)
            BX_TRY(replace(static_cast<std::size_t>(occurrence - 1)));
    } else {
        // -1 is the last match; -(occurrence + 1) cannot overflow.
        const auto from_last = static_cast<std::uint64_t>(-(occurrence + 1));
        // For occurrence -3 and five matches, from_last is 2 and the index is 5 - 1 - 2 = 2, the
        // third match. The comparison keeps the subtraction from wrapping when there are too few
        // matches or none.
        if (from_last < count)
            BX_TRY(replace(static_cast<std::size_t>(count - 1 - from_last)));
    }
    // Adds the part after the last replaced match, or the whole subject when no replacement was
    // made.
    BX_TRY(append_within(context, out, text.substr(copied_to)));
    return RuntimeValue::text(out);
}

// A single match settles the answer, so the search is limited to one. Finding nothing is FALSE
// here, not the #N/A of extraction.
[[nodiscard]] Result<RuntimeValue> regex_test(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    auto [text, pattern] = BX_TRY(subject_and_pattern(context, frame, arguments));
    const CaseMatching case_matching = BX_TRY(case_option(context, frame, arguments, 2));
    PreparedRegex prepared = BX_TRY(prepare_regex(context, frame, pattern.view(), case_matching));
    RegexMatches matches = BX_TRY(regex_find_at(prepared, context, frame, text.view(), MatchCount::Limited, 1));
    return RuntimeValue::boolean(!matches.empty());
}

// TEXTSPLIT -----------------------------------------------------------------

struct SplitDelimiter {
    std::string text;
    std::string lowercase;
    std::uint64_t length_in_chars = 0;
};

[[nodiscard]] Result<SplitDelimiter> prepare_split_delimiter(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& element)
{
    SharedText text = BX_TRY(value_to_text(element));
    // An empty delimiter is rejected, so every prepared one is at least one character long. The
    // scan relies on this to move forward after each match.
    if (text.empty())
        return std::unexpected(FormulaError::Value);
    if (!context.limits().within(LimitKind::TextBytes, text.size()))
        return std::unexpected(text_too_long);
    // The factor 2 pays for the two passes over the bytes, lower-casing and counting characters.
    // The charge is made before either of them starts.
    BX_TRY(charge_product(context, frame, 2, text.size(), iterations_exhausted));
    BX_TRY(poll(frame));
    return SplitDelimiter{text.str(), lowercase_text(text.view()), count_chars(text.view())};
}

// An absent or empty slot is no delimiter at all; a fatal error anywhere in
// the array wins over the ordinary errors before it.
[[nodiscard]] Result<std::vector<SplitDelimiter>> evaluate_split_delimiters(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t position)
{
    std::vector<SplitDelimiter> delimiters;
    // The empty vector returned here is what text_split tests to see whether any delimiter was
    // given, and what makes split_by_delimiters leave its text uncut.
    if (is_absent(arguments, position))
        return delimiters;
    const EvaluatedArray evaluated = BX_TRY(array_without_fatal_error(context, frame, arguments[position]));
    const RuntimeArray& array = evaluated.array;
    delimiters.reserve(array.values.size());
    for (const RuntimeValue& element : array.values)
        delimiters.push_back(BX_TRY(prepare_split_delimiter(context, frame, element)));
    return delimiters;
}

enum class EmptyPieces : std::uint8_t { Keep, Ignore };

// Cuts the text at every delimiter match, appending the pieces to `pieces`.
// Where several delimiters match at one position the one that reaches
// furthest wins; the scan goes on after the match.
[[nodiscard]] Result<void> split_by_delimiters(const EvaluationContext& context, const EvaluationFrame& frame,
    std::string_view text, std::span<const SplitDelimiter> delimiters, EmptyPieces empty_pieces,
    CaseMatching case_matching, std::vector<std::size_t>& boundaries, std::vector<std::string_view>& pieces)
{
    // Without delimiters the text stays one piece, even when it is empty and empty pieces are to
    // be ignored.
    if (delimiters.empty()) {
        pieces.push_back(text);
        return {};
    }
    list_char_boundaries(text, boundaries);
    // The price of testing all delimiters at one position is the sum of their lengths in
    // characters: "," and "--" cost 3 for each position visited.
    std::uint64_t position_cost = 0;
    for (const SplitDelimiter& delimiter : delimiters)
        if (__builtin_add_overflow(position_cost, std::max<std::uint64_t>(delimiter.length_in_chars, 1), &position_cost))
            return std::unexpected(FormulaError::Num);
    // The pieces are views into the text, so nothing is copied here. Two neighbouring delimiters
    // give an empty range, which is dropped only under Ignore.
    auto emit = [&](std::size_t from, std::size_t to) {
        if (to > from || empty_pieces == EmptyPieces::Keep)
            pieces.push_back(text.substr(from, to - from));
    };
    const std::size_t char_count = boundaries.size() - 1;
    std::size_t piece_start = 0;
    std::size_t position = 0;
    while (position < char_count) {
        BX_TRY(poll(frame));
        BX_TRY(charge_regex_work(context, frame, position_cost));
        // Zero can stand for "no match", because a match ends at least one character beyond the
        // current position.
        std::size_t best_end = 0;
        for (const SplitDelimiter& delimiter : delimiters) {
            // Clipped at the end of the text so that the lookup in `boundaries` stays within its
            // last entry.
            const std::size_t end = static_cast<std::size_t>(
                std::min<std::uint64_t>(position + delimiter.length_in_chars, char_count));
            // A delimiter that would not reach beyond the best match so far is not compared at
            // all. With "," and ",," at two commas the longer one wins in either order, giving one
            // cut instead of two.
            if (end <= best_end)
                continue;
            std::string_view window = text.substr(boundaries[position], boundaries[end] - boundaries[position]);
            bool matched = case_matching == CaseMatching::Sensitive ? window == delimiter.text
                                                                     : lowercase_window_equals(window, delimiter.lowercase);
            if (matched)
                best_end = end;
        }
        if (best_end == 0) {
            ++position;
            continue;
        }
        emit(piece_start, boundaries[position]);
        // `piece_start` is a byte offset, while `position` and `best_end` count characters; the
        // boundaries table converts between them.
        piece_start = boundaries[best_end];
        position = best_end;
    }
    // The rest after the last delimiter is a piece too, so under Keep "a,b," ends with an empty
    // third piece. An empty text gives a single empty piece.
    emit(piece_start, text.size());
    return {};
}

// Argument 1 holds the column delimiters and argument 2 the row delimiters, but the text is cut
// into rows first and each row into cells afterwards. The cells stay views into `text` until the
// result is filled, so `text` must live for the whole call.
[[nodiscard]] Result<RuntimeArray> text_split(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const CalculationLimits& limits = context.limits();
    SharedText text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    if (!limits.within(LimitKind::TextBytes, text.size()))
        return std::unexpected(text_too_long);
    BX_TRY(charge_regex_work(context, frame, text.size()));
    const auto column_delimiters = BX_TRY(evaluate_split_delimiters(context, frame, arguments, 1));
    const auto row_delimiters = BX_TRY(evaluate_split_delimiters(context, frame, arguments, 2));
    if (column_delimiters.empty() && row_delimiters.empty())
        return std::unexpected(FormulaError::Value);
    EmptyPieces empty_pieces = EmptyPieces::Keep;
    if (!is_absent(arguments, 3))
        empty_pieces = BX_TRY(value_to_boolean(evaluate_scalar(context, frame, arguments[3]).value))
            ? EmptyPieces::Ignore
            : EmptyPieces::Keep;
    const CaseMatching case_matching = BX_TRY(case_option(context, frame, arguments, 4));
    RuntimeValue pad = RuntimeValue::error(FormulaError::NA);
    if (!is_absent(arguments, 5)) {
        // An ordinary error is a valid pad, like the default #N/A, and is kept as a value. Only a
        // fatal one ends the call.
        pad = evaluate_scalar(context, frame, arguments[5]).value;
        if (is_fatal_error_value(pad))
            return std::unexpected(pad.as_error());
        if (pad.is_text() && !limits.within(LimitKind::TextBytes, pad.as_text().size()))
            return std::unexpected(text_too_long);
    }

    std::vector<std::size_t> boundaries;
    std::vector<std::string_view> rows;
    BX_TRY(split_by_delimiters(context, frame, text.view(), row_delimiters, empty_pieces, case_matching, boundaries,
        rows));
    // All cells lie in one flat list, and row_ends tells where each row stops. For "a,b;c" cut by
    // ";" and "," the cells are a, b, c, the row ends are 2 and 3, and the width is 2.
    std::vector<std::string_view> cells;
    std::vector<std::size_t> row_ends; // the end of each row's pieces in `cells`
    row_ends.reserve(rows.size());
    std::uint64_t width = 0;
    for (std::string_view row : rows) {
        BX_TRY(poll(frame));
        const std::size_t before = cells.size();
        BX_TRY(split_by_delimiters(context, frame, row, column_delimiters, empty_pieces, case_matching, boundaries,
            cells));
        row_ends.push_back(cells.size());
        width = std::max<std::uint64_t>(width, cells.size() - before);
    }
    const std::uint64_t height = rows.size();
    // Ignoring empty pieces can leave no row at all, or rows without any cell; an array of size
    // zero is reported as #CALC!.
    if (height == 0 || width == 0)
        return std::unexpected(FormulaError::Calc);
    if (height > max_array_dimension || width > max_array_dimension)
        return std::unexpected(FormulaError::Num);
    // Computed only after both sides have passed the dimension limit, so the 64-bit product cannot
    // overflow.
    const std::uint64_t total = height * width;
    if (!limits.within(LimitKind::ArrayCells, total))
        return std::unexpected(too_many_cells);
    BX_TRY(charge_regex_work(context, frame, total));
    // The missing cells each receive a copy of the pad text. Two rows of width 2 with three pieces
    // need one copy. No row has more than `width` pieces, so the subtraction does not go below
    // zero.
    if (pad.is_text())
        BX_TRY(charge_product(context, frame, total - cells.size(), pad.as_text().size(), FormulaError::Num));

    RuntimeArray array;
    array.rows = static_cast<std::uint32_t>(height);
    array.columns = static_cast<std::uint32_t>(width);
    array.values.reserve(total);
    std::size_t row_start = 0;
    for (std::size_t row_end : row_ends) {
        for (std::size_t cell = row_start; cell < row_end; ++cell)
            array.values.push_back(RuntimeValue::text(cells[cell]));
        // Fills the row up to the common width so that the values stay in row-major order. A row
        // that lost all its pieces consists of pads only.
        for (std::size_t padded = row_end - row_start; padded < width; ++padded)
            array.values.push_back(pad);
        row_start = row_end;
    }
    return array;
}

} // namespace

// The two functions with array results run in full here and keep only their first element, so a
// failure in a later element still fails the scalar call. An index outside the enumeration gives
// the unsupported error.
RuntimeValue regex_text_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<RegexTextFunction>(index)) {
    case RegexTextFunction::Arraytotext: return as_value(array_to_text(context, frame, arguments));
    case RegexTextFunction::Regexextract: return first_element(regex_extract(context, frame, arguments));
    case RegexTextFunction::Regexreplace: return as_value(regex_replace(context, frame, arguments));
    case RegexTextFunction::Regextest: return as_value(regex_test(context, frame, arguments));
    case RegexTextFunction::Textsplit: return first_element(text_split(context, frame, arguments));
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

// An empty optional means that the function has no array form here. That differs from a contained
// error, which is the outcome of a function that does have one.
std::optional<ArrayResult> regex_text_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments)
{
    // Takes the array by value so that its elements can be moved into the evaluated result instead
    // of being copied.
    auto wrap = [](Result<RuntimeArray> array) -> ArrayResult {
        if (!array)
            return std::unexpected(array.error());
        return EvaluatedArray::from_array(std::move(*array));
    };
    switch (static_cast<RegexTextFunction>(index)) {
    case RegexTextFunction::Regexextract: return wrap(regex_extract(context, frame, arguments));
    case RegexTextFunction::Textsplit: return wrap(text_split(context, frame, arguments));
    case RegexTextFunction::Arraytotext:
    case RegexTextFunction::Regexreplace:
    case RegexTextFunction::Regextest: break;
    }
    return std::nullopt;
}

} // namespace brindlex::calculation
