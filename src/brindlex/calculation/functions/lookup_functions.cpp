// Bodies of the Lookup family, in table order. Built so far: XMATCH; SHEET and
// SHEETS go to the information bodies. The other members still give
// #UNSUPPORTED! until their bodies land.
#include "brindlex/calculation/functions/family_bodies.h"
#include "brindlex/calculation/functions/information_functions.h"

#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/common/expected.h"
#include "brindlex/common/unicode.h"

#include <cmath>
#include <optional>
#include <vector>

namespace brindlex::calculation {

namespace {

enum class MatchMode : std::uint8_t { Exact, NextSmaller, NextLarger, Wildcard };
enum class SearchMode : std::uint8_t { FirstToLast, LastToFirst, BinaryAscending, BinaryDescending };

[[nodiscard]] bool is_fatal(FormulaError error)
{
    return is_resource_limit(error) || error == FormulaError::Unsupported;
}

[[nodiscard]] bool is_absent(ArgumentList arguments, std::size_t slot)
{
    return slot >= arguments.size() || node_kind(arguments[slot]) == NodeKind::EmptyArgument;
}

// One probe against max_function_iterations: the count must be below the limit
// before it goes up, and a requested cancellation stops the search.
[[nodiscard]] FormulaError charge_probe(const EvaluationContext& context, const EvaluationFrame& frame)
{
    if (frame.is_cancelled() || frame.counters->function_iterations >= context.limits().max_function_iterations)
        return resource_limit_error(LimitKind::FunctionIterations);
    ++frame.counters->function_iterations;
    return FormulaError::NoError;
}

// A lower-cased pattern: characters, "?" (any one) and "*" (any run); "~" makes
// the next character literal.
struct WildcardPattern {
    enum class Token : std::uint8_t { Character, AnyOne, AnyRun };
    struct Element {
        Token token = Token::Character;
        char32_t character = 0;
    };
    std::vector<Element> elements;
};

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

[[nodiscard]] WildcardPattern compile_wildcard_pattern(std::string_view text)
{
    WildcardPattern pattern;
    const std::vector<char32_t> characters = lowercased_chars(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t character = characters[i];
        if (character == U'~' && i + 1 < characters.size())
            pattern.elements.push_back({WildcardPattern::Token::Character, characters[++i]});
        else if (character == U'?')
            pattern.elements.push_back({WildcardPattern::Token::AnyOne, 0});
        else if (character == U'*')
            pattern.elements.push_back({WildcardPattern::Token::AnyRun, 0});
        else
            pattern.elements.push_back({WildcardPattern::Token::Character, character});
    }
    return pattern;
}

// Greedy matching with one resume point; every subject step and every trailing
// "*" is one charged probe.
[[nodiscard]] std::expected<bool, FormulaError> wildcard_matches(const EvaluationContext& context,
    const EvaluationFrame& frame, const WildcardPattern& pattern, const std::vector<char32_t>& subject)
{
    using Token = WildcardPattern::Token;
    const auto& elements = pattern.elements;
    std::size_t p = 0;
    std::size_t s = 0;
    std::optional<std::pair<std::size_t, std::size_t>> resume;
    while (s < subject.size()) {
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        if (p < elements.size() && (elements[p].token == Token::AnyOne ||
                                    (elements[p].token == Token::Character && elements[p].character == subject[s]))) {
            ++p;
            ++s;
        } else if (p < elements.size() && elements[p].token == Token::AnyRun) {
            resume = std::pair{p, s};
            ++p;
        } else if (!resume) {
            return false;
        } else {
            ++resume->second;
            s = resume->second;
            p = resume->first + 1;
        }
    }
    while (p < elements.size() && elements[p].token == Token::AnyRun) {
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        ++p;
    }
    return p == elements.size();
}

// A mode argument truncated toward zero; none when it is not a number at all.
[[nodiscard]] std::expected<double, FormulaError> mode_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const SyntaxNode& node)
{
    const EvaluatedScalar number = BX_TRY(evaluate_number_argument(context, frame, node));
    return std::trunc(number.value.as_number());
}

struct LookupVector {
    const RuntimeArray* array = nullptr;
    std::size_t length = 0;
    bool vertical = true;

    [[nodiscard]] const RuntimeValue& at(std::size_t position) const
    {
        return vertical ? array->values[position * array->columns] : array->values[position];
    }
};

[[nodiscard]] std::expected<std::size_t, FormulaError> binary_search_vector(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& lookup, const LookupVector& vector, MatchMode match,
    bool descending)
{
    if (match == MatchMode::Wildcard)
        return std::unexpected(FormulaError::Value);
    std::size_t low = 0;
    std::size_t high = vector.length;
    while (low < high) {
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        const std::size_t middle = low + (high - low) / 2;
        const Ordering order = BX_TRY(compare_values(vector.at(middle), lookup));
        if (order == Ordering::Equal)
            return middle;
        const bool go_right = descending ? order == Ordering::Greater : order == Ordering::Less;
        if (go_right)
            low = middle + 1;
        else
            high = middle;
    }
    const bool before = descending ? match == MatchMode::NextLarger : match == MatchMode::NextSmaller;
    if (match == MatchMode::Exact)
        return std::unexpected(FormulaError::NA);
    if (before) {
        if (low == 0)
            return std::unexpected(FormulaError::NA);
        return low - 1;
    }
    if (low == vector.length)
        return std::unexpected(FormulaError::NA);
    return low;
}

[[nodiscard]] std::expected<std::size_t, FormulaError> linear_search_vector(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& lookup, const LookupVector& vector, MatchMode match,
    bool reverse)
{
    std::optional<WildcardPattern> pattern;
    std::optional<std::size_t> candidate;
    for (std::size_t step = 0; step < vector.length; ++step) {
        const std::size_t position = reverse ? vector.length - 1 - step : step;
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        const RuntimeValue& element = vector.at(position);
        if (match == MatchMode::Wildcard) {
            if (!lookup.is_text())
                return std::unexpected(FormulaError::NA);
            if (element.is_error())
                return std::unexpected(element.as_error());
            if (!element.is_text())
                continue;
            // Compiled once: the pattern is the same for every element.
            if (!pattern)
                pattern = compile_wildcard_pattern(lookup.as_text());
            if (BX_TRY(wildcard_matches(context, frame, *pattern, lowercased_chars(element.as_text()))))
                return position;
            continue;
        }
        const Ordering order = BX_TRY(compare_values(element, lookup));
        if (order == Ordering::Equal)
            return position;
        const Ordering wanted = match == MatchMode::NextLarger ? Ordering::Greater : Ordering::Less;
        if (match == MatchMode::Exact || order != wanted)
            continue;
        if (!candidate) {
            candidate = position;
            continue;
        }
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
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

[[nodiscard]] std::expected<double, FormulaError> xmatch(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    if (arguments.size() < 2 || arguments.size() > 4)
        return std::unexpected(FormulaError::Value);
    const EvaluatedScalar lookup = evaluate_scalar(context, frame, arguments[0]);
    if (lookup.value.is_error())
        return std::unexpected(lookup.value.as_error());
    const EvaluatedArray evaluated = BX_TRY(evaluate_expression(context, frame, arguments[1]));
    const RuntimeArray& array = evaluated.array;
    if (const FormulaError limit = charge_function_iterations(context.limits(), *frame.counters,
            std::uint64_t{array.rows} * std::uint64_t{array.columns});
        limit != FormulaError::NoError)
        return std::unexpected(limit);
    for (const RuntimeValue& value : array.values)
        if (value.is_error() && is_fatal(value.as_error()))
            return std::unexpected(value.as_error());
    LookupVector vector{.array = &array};
    if (array.columns == 1) {
        vector.length = array.rows;
    } else if (array.rows == 1) {
        vector.length = array.columns;
        vector.vertical = false;
    } else {
        return std::unexpected(FormulaError::Value);
    }

    MatchMode match = MatchMode::Exact;
    if (!is_absent(arguments, 2)) {
        const double code = BX_TRY(mode_argument(context, frame, arguments[2]));
        if (code == 0)
            match = MatchMode::Exact;
        else if (code == -1)
            match = MatchMode::NextSmaller;
        else if (code == 1)
            match = MatchMode::NextLarger;
        else if (code == 2)
            match = MatchMode::Wildcard;
        else
            return std::unexpected(FormulaError::Value);
    }
    SearchMode search = SearchMode::FirstToLast;
    if (!is_absent(arguments, 3)) {
        const double code = BX_TRY(mode_argument(context, frame, arguments[3]));
        if (code == 1)
            search = SearchMode::FirstToLast;
        else if (code == -1)
            search = SearchMode::LastToFirst;
        else if (code == 2)
            search = SearchMode::BinaryAscending;
        else if (code == -2)
            search = SearchMode::BinaryDescending;
        else
            return std::unexpected(FormulaError::Value);
    }
    std::size_t position = 0;
    switch (search) {
    case SearchMode::BinaryAscending:
    case SearchMode::BinaryDescending:
        position = BX_TRY(binary_search_vector(context, frame, lookup.value, vector, match,
                                               search == SearchMode::BinaryDescending));
        break;
    case SearchMode::FirstToLast:
    case SearchMode::LastToFirst:
        if (vector.length == 0)
            return std::unexpected(FormulaError::NA);
        position = BX_TRY(linear_search_vector(context, frame, lookup.value, vector, match,
                                               search == SearchMode::LastToFirst));
        break;
    }
    return static_cast<double>(position + 1);
}

[[nodiscard]] RuntimeValue number_or_error(std::expected<double, FormulaError> result)
{
    return result ? RuntimeValue::number(*result) : RuntimeValue::error(result.error());
}

} // namespace

RuntimeValue lookup_family_call(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    switch (static_cast<LookupFunction>(index)) {
    case LookupFunction::Xmatch: return number_or_error(xmatch(context, frame, arguments));
    // Answered by the information bodies.
    case LookupFunction::Sheet: return sheet_number(context, frame, arguments);
    case LookupFunction::Sheets: return sheet_count(context, frame, arguments);
    // Not built yet.
    case LookupFunction::Address:
    case LookupFunction::Choose:
    case LookupFunction::Column:
    case LookupFunction::Columns:
    case LookupFunction::Hlookup:
    case LookupFunction::Hyperlink:
    case LookupFunction::Indirect:
    case LookupFunction::Lookup:
    case LookupFunction::Offset:
    case LookupFunction::Rows:
    case LookupFunction::Row:
    case LookupFunction::Vlookup:
    case LookupFunction::Xlookup: break;
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
