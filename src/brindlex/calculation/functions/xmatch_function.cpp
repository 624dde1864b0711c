// XMATCH, a member of the Lookup family: the position of a value in one row
// or column of an array, exact, next smaller or larger, by wildcard, from
// either end or by halving over sorted data.
#include "brindlex/calculation/functions/xmatch_function.h"

#include "brindlex/calculation/criteria/column_index.h"
#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/functions/support/argument_slots.h"
#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/calculation/runtime/extents.h"
#include "brindlex/calculation/syntax/node_access.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace brindlex::calculation {

namespace {

// NextSmaller and NextLarger still return an equal value when the search meets one; the neighbour
// is only the fallback. Wildcard works with the two linear search modes, and the binary ones
// refuse it.
enum class MatchMode : std::uint8_t { Exact, NextSmaller, NextLarger, Wildcard };
enum class SearchMode : std::uint8_t { FirstToLast, LastToFirst, BinaryAscending, BinaryDescending };

// One probe against max_function_iterations: the count must be below the limit
// before it goes up, and a requested cancellation stops the search.
[[nodiscard]] FormulaError charge_match_probe(const EvaluationContext& context, const EvaluationFrame& frame)
{
    // A cancellation is reported with the same error as an exhausted iteration limit, so callers
    // have one kind of stop to pass on.
    if (frame.is_cancelled())
        return resource_limit_error(LimitKind::FunctionIterations);
    return charge_function_iterations(context.limits(), *frame.counters, 1);
}

// Pattern and subject both pass through here, which makes wildcard matching ignore case. One
// character may become up to three code points, so positions in the result are not positions in
// the text, and "?" matches one code point of the lowered form.
[[nodiscard]] std::vector<char32_t> lowercased_chars(std::string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decode_utf8(text, offset);
        offset += step.length;
        const char32_t character = step.code_point;
        char32_t mapped[3];
        const std::size_t count = lowercase_mapping(character, mapped);
        out.insert(out.end(), mapped, mapped + count);
    }
    return out;
}

// The lookup form of a wildcard pattern, lower-cased: "?" is any one character,
// "*" any run, and "~" makes whatever character follows it literal (criteria
// escape only "*", "?" and "~").
[[nodiscard]] WildcardPattern compile_lookup_pattern(std::string_view text)
{
    WildcardPattern pattern;
    const std::vector<char32_t> characters = lowercased_chars(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t character = characters[i];
        // A "~" at the very end has nothing to escape and falls through to the last branch as a
        // literal. "a~*b" becomes the items a, a literal "*", b, while "a*b" holds the any-run
        // token in the middle.
        if (character == U'~' && i + 1 < characters.size())
            pattern.items.push_back(characters[++i]);
        else if (character == U'?')
            pattern.items.push_back(wildcard_any_char);
        else if (character == U'*')
            pattern.items.push_back(wildcard_any_run);
        else
            pattern.items.push_back(character);
    }
    return pattern;
}

// Greedy matching with one resume point; every subject step and every trailing
// "*" is one charged probe.
[[nodiscard]] std::expected<bool, FormulaError> wildcard_matches(const EvaluationContext& context,
    const EvaluationFrame& frame, const WildcardPattern& pattern, const std::vector<char32_t>& subject)
{
    const std::vector<WildcardItem>& items = pattern.items;
    std::size_t p = 0;
    std::size_t s = 0;
    // Holds the index of the latest "*" and the subject position where its run currently ends.
    // Matching "*ab" against "aab" first takes an empty run, matches a, fails on b, then lengthens
    // the run to one character and matches the rest: five probes in all.
    std::optional<std::pair<std::size_t, std::size_t>> resume;
    while (s < subject.size()) {
        if (const FormulaError limit = charge_match_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        // The tokens lie above every character, so a token never equals one.
        if (p < items.size() && (items[p] == wildcard_any_char || items[p] == subject[s])) {
            ++p;
            ++s;
        } else if (p < items.size() && items[p] == wildcard_any_run) {
            // The run starts empty. A later "*" replaces the earlier resume point, because
            // lengthening an earlier run could not match anything the later one cannot reach.
            resume = std::pair{p, s};
            ++p;
        } else if (!resume) {
            // With no "*" passed yet there is nothing to lengthen. This also rejects a subject
            // longer than its pattern, such as "abc" for "ab": the whole text must match, not a
            // part of it.
            return false;
        } else {
            ++resume->second;
            s = resume->second;
            p = resume->first + 1;
        }
    }
    // The subject is used up, so the remaining items can match only if each one is a "*" taking an
    // empty run, as in "a*" against "a".
    while (p < items.size() && items[p] == wildcard_any_run) {
        if (const FormulaError limit = charge_match_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        ++p;
    }
    return p == items.size();
}

// A code a mode argument may hold, and the mode it names.
template <typename Mode>
struct ModeCode {
    // A double, so the truncated argument is compared as it is, and a value too large for an
    // integer type simply equals no code.
    double code;
    Mode mode;
};

constexpr std::array<ModeCode<MatchMode>, 4> match_mode_codes = {{
    {0, MatchMode::Exact},
    {-1, MatchMode::NextSmaller},
    {1, MatchMode::NextLarger},
    {2, MatchMode::Wildcard},
}};
constexpr std::array<ModeCode<SearchMode>, 4> search_mode_codes = {{
    {1, SearchMode::FirstToLast},
    {-1, SearchMode::LastToFirst},
    {2, SearchMode::BinaryAscending},
    {-2, SearchMode::BinaryDescending},
}};

// The mode whose code the argument truncates to, `fallback` when it is
// absent; #VALUE! for a code not in `codes`, the argument's error when it is
// not a number at all.
template <typename Mode, std::size_t Count>
[[nodiscard]] std::expected<Mode, FormulaError> mode_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot, Mode fallback,
    const std::array<ModeCode<Mode>, Count>& codes)
{
    if (is_absent(arguments, slot))
        return fallback;
    const EvaluatedScalar number = BX_TRY(evaluate_number_argument(context, frame, arguments[slot]));
    // Truncation is toward zero: 1.9 selects code 1. A match mode of -0.5 becomes 0, which is
    // Exact, but the same number as a search mode is #VALUE!, as that table has no 0.
    const double code = std::trunc(number.value.as_number());
    for (const ModeCode<Mode>& row : codes)
        if (row.code == code)
            return row.mode;
    return std::unexpected(FormulaError::Value);
}

// A view of a one-row or one-column array. It does not own the array, which must outlive it, and
// at() does not check the position against length.
struct LookupVector {
    const RuntimeArray* array = nullptr;
    std::size_t length = 0;
    bool vertical = true;

    [[nodiscard]] const RuntimeValue& at(std::size_t position) const
    {
        // Values lie row by row, so going down a column steps over a whole row each time.
        return vertical ? array->values[position * array->columns] : array->values[position];
    }
};

// The halving of the binary modes over `length` values read by `value_at(position)`.
template <typename ValueAt>
[[nodiscard]] std::expected<std::size_t, FormulaError> binary_search_values(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& lookup, std::size_t length, ValueAt&& value_at,
    MatchMode match, bool descending)
{
    // Halving needs an order, which a pattern does not have. The refusal comes before the first
    // probe, so it holds for an empty vector too.
    if (match == MatchMode::Wildcard)
        return std::unexpected(FormulaError::Value);
    // The range from low up to but not including high is still undecided. In sorted data, what
    // lies before low sorts ahead of the lookup value and what lies from high on sorts after it.
    // Unsorted data still ends the loop, but the position found then means little.
    std::size_t low = 0;
    std::size_t high = length;
    while (low < high) {
        if (const FormulaError limit = charge_match_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        const std::size_t middle = low + (high - low) / 2;
        const Ordering order = BX_TRY(compare_values(value_at(middle), lookup));
        // The first equal value hit is returned, not the first of its duplicates: for 2 in {1, 2,
        // 2, 2, 3} the first middle is 2, so the third element is the answer.
        if (order == Ordering::Equal)
            return middle;
        // The order is that of the element against the lookup value, so a smaller element sends an
        // ascending search to the right and a descending one to the left.
        const bool go_right = descending ? order == Ordering::Greater : order == Ordering::Less;
        if (go_right)
            low = middle + 1;
        else
            high = middle;
    }
    // No value was equal, and low is where the lookup value would be inserted. For 25 in {10, 20,
    // 30} low ends at 2: the next smaller is at 1, the next larger at 2. In {30, 20, 10} low ends
    // at 1 and the sides swap: the next larger is at 0, the next smaller at 1.
    const bool before = descending ? match == MatchMode::NextLarger : match == MatchMode::NextSmaller;
    if (match == MatchMode::Exact)
        return std::unexpected(FormulaError::NA);
    if (before) {
        if (low == 0)
            return std::unexpected(FormulaError::NA);
        return low - 1;
    }
    // Every value sorts before the lookup value, or the vector is empty.
    if (low == length)
        return std::unexpected(FormulaError::NA);
    return low;
}

[[nodiscard]] std::expected<std::size_t, FormulaError> binary_search_vector(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& lookup, const LookupVector& vector, MatchMode match,
    bool descending)
{
    // The lambda names its return type so that it hands back a reference; without it each probe
    // would copy the value.
    return binary_search_values(context, frame, lookup, vector.length,
        [&](std::size_t position) -> const RuntimeValue& { return vector.at(position); }, match, descending);
}

[[nodiscard]] std::expected<std::size_t, FormulaError> linear_search_vector(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& lookup, const LookupVector& vector, MatchMode match,
    bool reverse)
{
    std::optional<WildcardPattern> pattern;
    // The best neighbour so far for NextSmaller or NextLarger. It cannot be returned before the
    // whole vector is read, because an equal or closer value may still follow.
    std::optional<std::size_t> candidate;
    for (std::size_t step = 0; step < vector.length; ++step) {
        const std::size_t position = reverse ? vector.length - 1 - step : step;
        if (const FormulaError limit = charge_match_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        const RuntimeValue& element = vector.at(position);
        if (match == MatchMode::Wildcard) {
            if (!lookup.is_text())
                return std::unexpected(FormulaError::NA);
            // An error value ends a wildcard search only when the search reaches it, so a match
            // met earlier in the search direction wins. Other values that are not text are
            // skipped.
            if (element.is_error())
                return std::unexpected(element.as_error());
            if (!element.is_text())
                continue;
            // Compiled once: the pattern is the same for every element.
            if (!pattern)
                pattern = compile_lookup_pattern(lookup.as_text());
            if (BX_TRY(wildcard_matches(context, frame, *pattern, lowercased_chars(element.as_text()))))
                return position;
            continue;
        }
        const Ordering order = BX_TRY(compare_values(element, lookup));
        if (order == Ordering::Equal)
            return position;
        // An Exact search never gains a candidate and so ends in #N/A when no value is equal.
        const Ordering wanted = match == MatchMode::NextLarger ? Ordering::Greater : Ordering::Less;
        if (match == MatchMode::Exact || order != wanted)
            continue;
        if (!candidate) {
            candidate = position;
            continue;
        }
        // Comparing with the candidate is a second comparison for the same element and is charged
        // as its own probe.
        if (const FormulaError limit = charge_match_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        const Ordering against = BX_TRY(compare_values(element, vector.at(*candidate)));
        // Closer to the lookup value: smaller of the larger ones, larger of the smaller.
        if (against == (match == MatchMode::NextLarger ? Ordering::Less : Ordering::Greater))
            candidate = position;
    }
    if (!candidate)
        return std::unexpected(FormulaError::NA);
    return *candidate;
}

// The binary modes over one column of literal cells, searched in place: the
// reads, charges and checks of reading the column whole are made as counts,
// in the same order (the area's cells, the iterations, a fatal error in the
// column, the modes), and the halving reads only the cells it compares. None,
// with the counters as they were, when the column has no index or the modes
// turn out not to be binary: the array's road then decides.
[[nodiscard]] std::optional<std::expected<double, FormulaError>> binary_xmatch_in_place(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments, const RuntimeValue& lookup)
{
    // Without a fourth argument the search mode is its linear default, which this road does not
    // serve.
    if (arguments.size() < 4 || node_kind(arguments[1]) != ExpressionKind::Reference)
        return std::nullopt;
    // The frame is const, so the array flag is set on a copy. It applies only to resolving the
    // reference; the charges and the mode arguments below use the caller's frame.
    EvaluationFrame lifting = frame;
    lifting.in_array_evaluation = true;
    const ReferenceResult areas = evaluate_as_reference(context, lifting, arguments[1]);
    if (!areas || !*areas || (*areas)->size() != 1)
        return std::nullopt;
    const ReferenceArea& area = (*areas)->front();
    if (area.is_single_cell() || area.first_column != area.last_column)
        return std::nullopt;
    const WholeColumnExtent extent = whole_column_extent(context.column_extents, context.spill_regions, **areas);
    std::uint32_t last_row = area.last_row;
    if (area.whole_column) {
        if (!extent.found)
            return std::nullopt;
        // A whole-column reference is cut to the extent, so the rows past it are neither charged
        // nor searched.
        last_row = std::min(last_row, extent.row_extent);
    }
    if (last_row <= area.first_row)
        return std::nullopt;
    const ColumnIndex* column = column_index_cache(context).column(context, area.sheet(), area.first_column);
    if (column == nullptr)
        return std::nullopt;
    // Widened before the subtraction, and both ends count: rows 2 to 10 make 9.
    const std::uint64_t rows = std::uint64_t{last_row} - area.first_row + 1;
    EvaluationCounters& counters = *frame.counters;
    // Taken before the first charge; the restore below relies on this order. The lambda counters
    // are included because evaluating the mode arguments may change them.
    const std::array<std::uint64_t, 4> saved{counters.nested_lambda_calls, counters.lambda_invocations,
        counters.function_iterations, counters.array_cells};
    ArrayCellBudget budget{extent.found, extent.row_extent, 0};
    if (const FormulaError error = charge_array_result(context.limits(), budget, rows, 1); error != FormulaError::NoError)
        return std::unexpected(error);
    if (const FormulaError error = charge_cell_reads(context, frame, rows); error != FormulaError::NoError)
        return std::unexpected(error);
    // The whole column is charged although the halving reads few cells, so a formula meets the
    // iteration limit just as it does on the array's road.
    if (const FormulaError limit = charge_function_iterations(context.limits(), counters, rows);
        limit != FormulaError::NoError)
        return std::unexpected(limit);
    // The array's road reports the first fatal error it meets from the top, so the front of this
    // span has to be the topmost such row.
    const std::span<const std::uint32_t> fatal = rows_within(column->fatal_error_rows, area.first_row, last_row);
    if (!fatal.empty())
        return std::unexpected(cell_runtime_value(context, CellKey{area.sheet(), fatal.front(), area.first_column})
                .as_error());
    // The modes are read only after the fatal error check, and the match mode before the search
    // mode, so when several are wrong both roads report the same error.
    auto match = mode_argument(context, frame, arguments, 2, MatchMode::Exact, match_mode_codes);
    if (!match)
        return std::unexpected(match.error());
    auto search = mode_argument(context, frame, arguments, 3, SearchMode::FirstToLast, search_mode_codes);
    if (!search)
        return std::unexpected(search.error());
    // The array's road will charge the cells and evaluate the modes again, so what was counted
    // here is taken back to avoid counting it twice. The error returns above keep their charges,
    // because they are the final answer.
    if (*search != SearchMode::BinaryAscending && *search != SearchMode::BinaryDescending) {
        counters.nested_lambda_calls = saved[0];
        counters.lambda_invocations = saved[1];
        counters.function_iterations = saved[2];
        counters.array_cells = saved[3];
        return std::nullopt;
    }
    auto position = binary_search_values(context, frame, lookup, static_cast<std::size_t>(rows),
        [&](std::size_t offset) {
            // The offset counts from the top of the area: with a first row of 5, offset 3 reads
            // row 8.
            return cell_runtime_value(context,
                CellKey{area.sheet(), static_cast<std::uint32_t>(area.first_row + offset), area.first_column});
        },
        *match, *search == SearchMode::BinaryDescending);
    if (!position)
        return std::unexpected(position.error());
    return static_cast<double>(*position + 1);
}

[[nodiscard]] std::expected<double, FormulaError> xmatch(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    // The lookup value is evaluated once and handed to whichever road answers, and an error in it
    // is returned before the array is touched.
    const EvaluatedScalar lookup = evaluate_scalar(context, frame, arguments[0]);
    if (lookup.value.is_error())
        return std::unexpected(lookup.value.as_error());
    // The optional tells whether the column could be searched in place; the expected inside it
    // holds the position or the error, and either one is final.
    if (auto in_place = binary_xmatch_in_place(context, frame, arguments, lookup.value))
        return std::move(*in_place);
    const EvaluatedArray evaluated = BX_TRY(evaluate_expression(context, frame, arguments[1]));
    const RuntimeArray& array = evaluated.array;
    if (const FormulaError limit = charge_function_iterations(context.limits(), *frame.counters,
            std::uint64_t{array.rows} * std::uint64_t{array.columns});
        limit != FormulaError::NoError)
        return std::unexpected(limit);
    // Fatal errors come before the shape and mode checks, so one inside a block of several rows
    // and columns wins over #VALUE!. Other errors stay in place for the search to deal with.
    for (const RuntimeValue& value : array.values)
        if (value.is_error() && is_fatal_error(value.as_error()))
            return std::unexpected(value.as_error());
    LookupVector vector{.array = &array};
    // A single value counts as a column of length 1.
    if (array.columns == 1) {
        vector.length = array.rows;
    } else if (array.rows == 1) {
        vector.length = array.columns;
        vector.vertical = false;
    } else {
        return std::unexpected(FormulaError::Value);
    }

    const MatchMode match =
        BX_TRY(mode_argument(context, frame, arguments, 2, MatchMode::Exact, match_mode_codes));
    const SearchMode search =
        BX_TRY(mode_argument(context, frame, arguments, 3, SearchMode::FirstToLast, search_mode_codes));
    std::size_t position = 0;
    switch (search) {
    case SearchMode::BinaryAscending:
    case SearchMode::BinaryDescending:
        position = BX_TRY(binary_search_vector(context, frame, lookup.value, vector, match,
                                               search == SearchMode::BinaryDescending));
        break;
    case SearchMode::FirstToLast:
    case SearchMode::LastToFirst:
        // Only the linear modes need this test, as the halving handles an empty vector itself.
        if (vector.length == 0)
            return std::unexpected(FormulaError::NA);
        position = BX_TRY(linear_search_vector(context, frame, lookup.value, vector, match,
                                               search == SearchMode::LastToFirst));
        break;
    }
    // Positions are counted from 0 inside the searches and from 1 in the result.
    return static_cast<double>(position + 1);
}

} // namespace

RuntimeValue xmatch_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    const auto position = xmatch(context, frame, arguments);
    return position ? RuntimeValue::number(*position) : RuntimeValue::error(position.error());
}

} // namespace brindlex::calculation
