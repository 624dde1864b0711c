// The text family: joining, comparing, searching, slicing and re-casing texts.
// Positions and lengths count characters (Unicode scalar values); every text a
// body builds is held to max_text_bytes, measured in UTF-8 bytes, and no
// body applies itself element by element over an array.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/functions/support/text.h"
#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brindlex::calculation {

namespace {

constexpr std::uint64_t rept_byte_bound = 32768; // REPT refuses this many bytes whatever max_text_bytes says

using Context = EvaluationContext;
using Frame = EvaluationFrame;

BodyResult text_limit_error() { return std::unexpected(resource_limit_error(LimitKind::TextBytes)); }

bool over_text_limit(const Context& context, std::uint64_t bytes)
{
    return !context.limits().within(LimitKind::TextBytes, bytes);
}

// A whole non-negative count from a number already checked to be >= 0: the
// integer part, saturated, so a huge count simply takes everything.
std::uint64_t whole_count(double value)
{
    const double whole = std::trunc(value);
    if (!(whole < 18446744073709551616.0)) // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(whole);
}

// A number argument that must be at least `minimum`; below it is #VALUE!.
std::expected<std::uint64_t, FormulaError> count_argument(const Context& context, const Frame& frame,
    const Expression& node, double minimum)
{
    double value = BX_TRY(number_argument(context, frame, node));
    if (!(value >= minimum))
        return std::unexpected(FormulaError::Value);
    return whole_count(value);
}

// The byte offset after the first `count` characters (the size when shorter).
std::size_t byte_offset_of_char(std::string_view text, std::uint64_t count)
{
    std::size_t offset = 0;
    while (count > 0 && offset < text.size()) {
        offset += utf8_sequence_length(static_cast<unsigned char>(text[offset]));
        --count;
    }
    return std::min(offset, text.size());
}

enum class EmptyTexts : std::uint8_t { Keep, Skip };

// The values of CONCAT and TEXTJOIN, each converted to text in order and
// joined with `delimiter` between them (CONCAT: none); the first error value
// is the failure, and the text is held to max_text_bytes as it grows.
BodyResult join_collected_texts(const Context& context, const Frame& frame, ArgumentList arguments,
    std::string_view delimiter, EmptyTexts empty_texts)
{
    std::uint64_t cell_total = 0;
    auto values = BX_TRY(collect_argument_values(context, frame, arguments, cell_total,
        SheetSpanPolicy::ReadEverySheet));
    std::string result;
    bool first = true;
    for (const CollectedValue& collected : values) {
        SharedText text = BX_TRY(value_to_text(collected.value));
        const std::string_view piece = text.view();
        if (empty_texts == EmptyTexts::Skip && piece.empty())
            continue;
        const std::string_view separator = first ? std::string_view() : delimiter;
        if (over_text_limit(context, saturating_add(saturating_add(result.size(), separator.size()), piece.size())))
            return text_limit_error();
        result.append(separator).append(piece);
        first = false;
    }
    return RuntimeValue::text(SharedText(std::move(result)));
}

BodyResult concat(const Context& context, const Frame& frame, ArgumentList arguments)
{
    return join_collected_texts(context, frame, arguments, std::string_view(), EmptyTexts::Keep);
}

// Both texts are evaluated before either result is looked at.
BodyResult exact(const Context& context, const Frame& frame, ArgumentList arguments)
{
    RuntimeValue first = evaluate_scalar(context, frame, arguments[0]).value;
    RuntimeValue second = evaluate_scalar(context, frame, arguments[1]).value;
    SharedText left = BX_TRY(value_to_text(first));
    SharedText right = BX_TRY(value_to_text(second));
    return RuntimeValue::boolean(left.view() == right.view());
}

// The characters FIND and SEARCH compare, and for each the index of the
// character of the unfolded text it came from (ascending). SEARCH folds each
// character by itself, so U+0130 gives two characters with the same index.
struct SearchableText {
    std::vector<char32_t> characters;
    std::vector<std::uint64_t> source_index;
};

SearchableText fold_text_for_search(std::string_view text, CaseMatching matching)
{
    SearchableText folded;
    folded.characters.reserve(text.size());
    folded.source_index.reserve(text.size());
    std::uint64_t index = 0;
    for (std::size_t offset = 0; offset < text.size(); ++index) {
        const Utf8Step step = decode_utf8(text, offset);
        offset += step.length;
        if (matching == CaseMatching::Sensitive) {
            folded.characters.push_back(step.code_point);
            folded.source_index.push_back(index);
            continue;
        }
        char32_t mapped[3];
        const std::size_t count = lowercase_mapping(step.code_point, mapped);
        for (std::size_t k = 0; k < count; ++k) {
            folded.characters.push_back(mapped[k]);
            folded.source_index.push_back(index);
        }
    }
    return folded;
}

// The searched text folded, kept for the next search of the same text: an
// element-wise FIND or SEARCH over one long text and many starts or needles
// folds it once, not once per element.
struct FoldedHaystack {
    SearchableText folded;
    std::uint64_t characters = 0; // of the unfolded text
};

const FoldedHaystack& folded_haystack(std::string_view text, CaseMatching matching)
{
    struct Kept {
        bool valid = false;
        CaseMatching matching = CaseMatching::Sensitive;
        std::string text;
        FoldedHaystack haystack;
    };
    thread_local Kept kept;
    if (!kept.valid || kept.matching != matching || kept.text != text) {
        kept.valid = false;
        kept.text.assign(text);
        kept.haystack.folded = fold_text_for_search(text, matching);
        kept.haystack.characters = char_count(text);
        kept.matching = matching;
        kept.valid = true;
    }
    return kept.haystack;
}

// The comparisons one wildcard search may make: max_function_iterations, so
// a search whose matching runs without end meets the limit, while searches
// linear in their texts pass however many cells they cover.
struct SearchSteps {
    std::uint64_t left = 0;
    std::uint64_t used = 0;
};

// Whether the items of a pattern piece without "*" match the characters at
// `at`; each item compared is one step. Steps run out: the limit error.
std::expected<bool, FormulaError> piece_matches_at(std::span<const WildcardItem> piece,
    std::span<const char32_t> text, std::size_t at, SearchSteps& steps)
{
    if (text.size() < at || text.size() - at < piece.size())
        return false;
    for (std::size_t k = 0; k < piece.size(); ++k) {
        if (steps.used == steps.left)
            return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
        ++steps.used;
        if (piece[k] != wildcard_any_char && piece[k] != text[at + k])
            return false;
    }
    return true;
}

// The first position from `from` on where the piece matches; none when it matches nowhere.
std::expected<std::optional<std::size_t>, FormulaError> find_piece(std::span<const WildcardItem> piece,
    std::span<const char32_t> text, std::size_t from, SearchSteps& steps)
{
    for (std::size_t at = from; at <= text.size() && text.size() - at >= piece.size(); ++at)
        if (BX_TRY(piece_matches_at(piece, text, at, steps)))
            return at;
    return std::nullopt;
}

// SEARCH's wildcard match: the first position from `from` on where the pattern
// matches a run of the text ("?" one character, "*" any run, the rest of the
// text free). The piece before the first "*" must stand at that position and
// each later piece is taken where it first occurs after the one before: a
// later start could only find the later pieces later, so the first position
// where the first piece stands decides.
std::expected<std::optional<std::size_t>, FormulaError> find_wildcard_match(const WildcardPattern& pattern,
    std::span<const char32_t> text, std::size_t from, SearchSteps& steps)
{
    const std::span<const WildcardItem> items = pattern.items;
    const auto first_run = std::find(items.begin(), items.end(), wildcard_any_run);
    const std::span<const WildcardItem> head(items.begin(), first_run);
    const std::optional<std::size_t> start = BX_TRY(find_piece(head, text, from, steps));
    if (!start)
        return std::nullopt;
    std::size_t cursor = *start + head.size();
    for (auto piece_begin = first_run; piece_begin != items.end();) {
        ++piece_begin; // past the "*"
        const auto piece_end = std::find(piece_begin, items.end(), wildcard_any_run);
        const std::optional<std::size_t> found
            = BX_TRY(find_piece(std::span<const WildcardItem>(piece_begin, piece_end), text, cursor, steps));
        if (!found)
            return std::nullopt;
        cursor = *found + static_cast<std::size_t>(piece_end - piece_begin);
        piece_begin = piece_end;
    }
    return start;
}

BodyResult find_text_position(const Context& context, const Frame& frame, ArgumentList arguments,
    CaseMatching matching)
{
    SharedText find_text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    SharedText within_text = BX_TRY(evaluate_text_argument(context, frame, arguments[1]));
    if (over_text_limit(context, std::max(find_text.view().size(), within_text.view().size())))
        return text_limit_error();
    std::uint64_t start = 0;
    if (arguments.size() == 3)
        start = BX_TRY(count_argument(context, frame, arguments[2], 1)) - 1;
    // SEARCH reads "?" and "*" as wildcards and "~" before either (or before
    // "~") as the character itself; FIND takes its text as it is.
    SearchableText needle;
    WildcardPattern pattern;
    if (matching == CaseMatching::Insensitive) {
        pattern = compile_wildcard_pattern(find_text.view());
        if (!pattern.has_tokens())
            needle.characters.assign(pattern.items.begin(), pattern.items.end());
    } else {
        needle = fold_text_for_search(find_text.view(), matching);
    }
    const FoldedHaystack& kept = folded_haystack(within_text.view(), matching);
    const SearchableText& haystack = kept.folded;
    // A start one past the last character is allowed; further is not.
    if (kept.characters < start)
        return std::unexpected(FormulaError::Value);
    const auto first = std::lower_bound(haystack.source_index.begin(), haystack.source_index.end(), start);
    const auto from = static_cast<std::uint64_t>(first - haystack.source_index.begin());
    const CalculationLimits& limits = context.limits();
    // One pass over the searched text is bounded by the text itself; the
    // formula is charged the needle (or pattern) each search compares, which
    // a long needle over many texts makes large.
    if (pattern.has_tokens()) {
        SearchSteps steps{limits.max_function_iterations};
        const std::optional<std::size_t> at = BX_TRY(find_wildcard_match(pattern, haystack.characters, from, steps));
        if (FormulaError error = charge_function_iterations(limits, *frame.counters, pattern.items.size());
            error != FormulaError::NoError)
            return std::unexpected(error);
        double position = search_result_position(at.has_value(), at.value_or(from) - from, from,
            haystack.source_index, -1);
        if (position < 0)
            return std::unexpected(FormulaError::Value);
        return RuntimeValue::number(position);
    }
    if (needle.characters.empty())
        return RuntimeValue::number(static_cast<double>(start) + 1.0);
    CharSearchState state{haystack.characters, from, haystack.characters.size() - from, needle.characters.size()};
    std::uint64_t running = 0;
    auto found = find_char_sequence(state, needle.characters, running);
    // The search is linear, the needle and the characters passed its work.
    if (FormulaError error = charge_function_iterations(limits, *frame.counters, needle.characters.size());
        error != FormulaError::NoError)
        return std::unexpected(error);
    double position = search_result_position(found.has_value(), found.value_or(0), from, haystack.source_index, -1);
    if (position < 0)
        return std::unexpected(FormulaError::Value);
    return RuntimeValue::number(position);
}

enum class TextEnd : std::uint8_t { Left, Right };

BodyResult left_right(const Context& context, const Frame& frame, ArgumentList arguments, TextEnd end)
{
    SharedText text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    std::uint64_t count = 1;
    if (arguments.size() == 2)
        count = BX_TRY(count_argument(context, frame, arguments[1], 0));
    if (end == TextEnd::Left)
        return text_result(context, first_chars(text.view(), count));
    const std::uint64_t characters = char_count(text.view());
    return text_result(context, chars_after(text.view(), count >= characters ? 0 : characters - count));
}

BodyResult len(const Context&, std::string_view text)
{
    return RuntimeValue::number(static_cast<double>(char_count(text)));
}

BodyResult mid(const Context& context, const Frame& frame, ArgumentList arguments)
{
    SharedText text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    std::uint64_t start = BX_TRY(count_argument(context, frame, arguments[1], 1));
    std::uint64_t count = BX_TRY(count_argument(context, frame, arguments[2], 0));
    return text_result(context, char_slice(text.view(), start - 1, count));
}

BodyResult proper(const Context& context, std::string_view view)
{
    std::string result;
    result.reserve(view.size());
    bool word_start = true;
    for (std::size_t offset = 0; offset < view.size();) {
        const Utf8Step step = decode_utf8(view, offset);
        if (step.valid)
            proper_case_char(word_start, step.code_point, result);
        else
            result.push_back(view[offset]);
        offset += step.length;
    }
    return text_result(context, std::move(result));
}

BodyResult replace(const Context& context, const Frame& frame, ArgumentList arguments)
{
    SharedText old_text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    std::uint64_t start = BX_TRY(count_argument(context, frame, arguments[1], 1));
    std::uint64_t count = BX_TRY(count_argument(context, frame, arguments[2], 0));
    SharedText new_text = BX_TRY(evaluate_text_argument(context, frame, arguments[3]));
    std::string_view view = old_text.view();
    const std::uint64_t characters = char_count(view);
    // A start past the end appends the new text.
    const std::uint64_t skip = std::min(start - 1, characters);
    const std::size_t from = byte_offset_of_char(view, skip);
    const std::size_t to = from + byte_offset_of_char(view.substr(from), std::min(count, characters - skip));
    if (over_text_limit(context, view.size() - (to - from) + new_text.view().size()))
        return text_limit_error();
    std::string result;
    result.reserve(view.size() - (to - from) + new_text.view().size());
    result.append(view.substr(0, from)).append(new_text.view()).append(view.substr(to));
    return RuntimeValue::text(SharedText(std::move(result)));
}

BodyResult rept(const Context& context, const Frame& frame, ArgumentList arguments)
{
    SharedText text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    std::uint64_t times = BX_TRY(count_argument(context, frame, arguments[1], 0));
    const std::uint64_t piece = text.view().size();
    if (piece != 0 && times > std::numeric_limits<std::uint64_t>::max() / piece)
        return std::unexpected(FormulaError::Value);
    const std::uint64_t bytes = piece * times;
    if (bytes >= rept_byte_bound)
        return std::unexpected(FormulaError::Value);
    if (over_text_limit(context, bytes))
        return text_limit_error();
    std::string result;
    result.reserve(bytes);
    // Doubled rather than appended piece by piece: a long repeat is made in
    // a few copies. The reserve keeps the copied bytes in place.
    if (piece != 0 && times != 0) {
        result.append(text.view());
        while (result.size() <= bytes / 2)
            result.append(result.data(), result.size());
        result.append(result.data(), bytes - result.size());
    }
    return RuntimeValue::text(SharedText(std::move(result)));
}

BodyResult substitute(const Context& context, const Frame& frame, ArgumentList arguments)
{
    SharedText text = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    SharedText old_text = BX_TRY(evaluate_text_argument(context, frame, arguments[1]));
    SharedText new_text = BX_TRY(evaluate_text_argument(context, frame, arguments[2]));
    std::string_view view = text.view();
    std::string_view find = old_text.view();
    std::string_view replacement = new_text.view();
    if (find.empty()) {
        if (over_text_limit(context, view.size()))
            return text_limit_error();
        return RuntimeValue::text(text);
    }
    if (arguments.size() == 3) {
        std::uint64_t occurrences = 0;
        for (std::size_t found = view.find(find); found != std::string_view::npos;
             found = view.find(find, found + find.size()))
            ++occurrences;
        // length - k * old + k * new; k * old never exceeds the length.
        const std::uint64_t kept = view.size() - occurrences * find.size();
        if (replacement.size() != 0 && occurrences > (std::numeric_limits<std::uint64_t>::max() - kept) / replacement.size())
            return text_limit_error();
        if (over_text_limit(context, kept + occurrences * replacement.size()))
            return text_limit_error();
        if (occurrences == 0)
            return RuntimeValue::text(text);
        return RuntimeValue::text(SharedText(replace_all_occurrences(view, find, replacement)));
    }
    std::uint64_t instance = BX_TRY(count_argument(context, frame, arguments[3], 1));
    std::size_t found = view.find(find);
    for (std::uint64_t seen = 1; found != std::string_view::npos && seen < instance; ++seen)
        found = view.find(find, found + find.size());
    if (found == std::string_view::npos) {
        if (over_text_limit(context, view.size()))
            return text_limit_error();
        return RuntimeValue::text(text);
    }
    if (over_text_limit(context, view.size() - find.size() + replacement.size()))
        return text_limit_error();
    std::string result;
    result.reserve(view.size() - find.size() + replacement.size());
    result.append(view.substr(0, found)).append(replacement).append(view.substr(found + find.size()));
    return RuntimeValue::text(SharedText(std::move(result)));
}

BodyResult textjoin(const Context& context, const Frame& frame, ArgumentList arguments)
{
    SharedText delimiter = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    const bool ignore_empty = BX_TRY(value_to_boolean(evaluate_scalar(context, frame, arguments[1]).value));
    return join_collected_texts(context, frame, arguments.subspan(2), delimiter.view(),
        ignore_empty ? EmptyTexts::Skip : EmptyTexts::Keep);
}

// Only U+0020 is a space here: tabs and no-break spaces stay. A space is one
// byte that never occurs inside a multi-byte character.
BodyResult trim(const Context& context, std::string_view view)
{
    std::string result;
    result.reserve(view.size());
    for (std::size_t offset = 0; offset < view.size();) {
        if (view[offset] == ' ') {
            ++offset;
            continue;
        }
        std::size_t end = view.find(' ', offset);
        if (end == std::string_view::npos)
            end = view.size();
        if (!result.empty())
            result.push_back(' ');
        result.append(view.substr(offset, end - offset));
        offset = end;
    }
    return text_result(context, std::move(result));
}

BodyResult upper(const Context& context, std::string_view text)
{
    return text_result(context, to_uppercase_string(text));
}

} // namespace

BodyResult text_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<TextFunction>(index)) {
    case TextFunction::Concat: return concat(context, frame, arguments);
    case TextFunction::Exact: return exact(context, frame, arguments);
    case TextFunction::Find: return find_text_position(context, frame, arguments, CaseMatching::Sensitive);
    case TextFunction::Left: return left_right(context, frame, arguments, TextEnd::Left);
    case TextFunction::Len: return one_text_body(context, frame, arguments, len);
    case TextFunction::Mid: return mid(context, frame, arguments);
    case TextFunction::Proper: return one_text_body(context, frame, arguments, proper);
    case TextFunction::Replace: return replace(context, frame, arguments);
    case TextFunction::Rept: return rept(context, frame, arguments);
    case TextFunction::Right: return left_right(context, frame, arguments, TextEnd::Right);
    case TextFunction::Search: return find_text_position(context, frame, arguments, CaseMatching::Insensitive);
    case TextFunction::Substitute: return substitute(context, frame, arguments);
    case TextFunction::Textjoin: return textjoin(context, frame, arguments);
    case TextFunction::Trim: return one_text_body(context, frame, arguments, trim);
    case TextFunction::Upper: return one_text_body(context, frame, arguments, upper);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
