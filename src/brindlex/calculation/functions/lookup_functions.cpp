// Bodies of the Lookup family, in table order; SHEET and SHEETS go to the
// information bodies. Every member answers one value on the scalar road.
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/functions/family_bodies.h"
#include "brindlex/calculation/functions/information_functions.h"
#include "brindlex/calculation/functions/support/argument_slots.h"
#include "brindlex/calculation/functions/support/lookup_column_index.h"

#include "brindlex/calculation/criteria/approximate_search.h"
#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/shared_text.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::calculation {

namespace {

enum class MatchMode : std::uint8_t { Exact, NextSmaller, NextLarger, Wildcard };
enum class SearchMode : std::uint8_t { FirstToLast, LastToFirst, BinaryAscending, BinaryDescending };

// One probe against max_function_iterations: the count must be below the limit
// before it goes up, and a requested cancellation stops the search.
[[nodiscard]] FormulaError charge_probe(const EvaluationContext& context, const EvaluationFrame& frame)
{
    if (frame.is_cancelled())
        return resource_limit_error(LimitKind::FunctionIterations);
    return charge_function_iterations(context.limits(), *frame.counters, 1);
}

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
    std::optional<std::pair<std::size_t, std::size_t>> resume;
    while (s < subject.size()) {
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        // The tokens lie above every character, so a token never equals one.
        if (p < items.size() && (items[p] == wildcard_any_char || items[p] == subject[s])) {
            ++p;
            ++s;
        } else if (p < items.size() && items[p] == wildcard_any_run) {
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
    while (p < items.size() && items[p] == wildcard_any_run) {
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        ++p;
    }
    return p == items.size();
}

// A mode argument truncated toward zero; none when it is not a number at all.
[[nodiscard]] std::expected<double, FormulaError> mode_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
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
                pattern = compile_lookup_pattern(lookup.as_text());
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
        if (value.is_error() && is_fatal_error(value.as_error()))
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

[[nodiscard]] RuntimeValue value_or_error(std::expected<RuntimeValue, FormulaError> result)
{
    return result ? std::move(*result) : RuntimeValue::error(result.error());
}

[[nodiscard]] std::expected<RuntimeValue, FormulaError> scalar_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    RuntimeValue value = evaluate_scalar(context, frame, node).value;
    if (value.is_error())
        return std::unexpected(value.as_error());
    return value;
}

// The integer part of a number argument, clamped into the int64 range so a
// huge count compares as out of range instead of overflowing.
[[nodiscard]] std::expected<std::int64_t, FormulaError> integer_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    const double number = BX_TRY(evaluate_number_argument(context, frame, node)).value.as_number();
    constexpr double bound = 9.0e18; // inside int64, far past every sheet size
    if (std::isnan(number))
        return std::unexpected(FormulaError::Value);
    return static_cast<std::int64_t>(std::trunc(std::clamp(number, -bound, bound)));
}

[[nodiscard]] FormulaError text_within_limit(const EvaluationContext& context, const RuntimeValue& value)
{
    if (value.is_text() && value.as_text().size() > context.limits().max_text_bytes)
        return resource_limit_error(LimitKind::TextBytes);
    return FormulaError::NoError;
}

enum class TableAxis : std::uint8_t { Vertical, Horizontal };

// A text lookup value that reads as a pattern: "*", "?" or the escape "~".
[[nodiscard]] bool holds_wildcard_marks(const RuntimeValue& lookup)
{
    return lookup.is_text() && lookup.as_text().find_first_of("*?~") != std::string_view::npos;
}

// The exact pass over `length` cells of one column from `first_row`, answered
// from the column's index with the reads, charge and outcome of the scan: the
// offset of the first equal cell met, none when no cell is equal, or the error
// of the first error cell met. None when the column has no index.
using ExactPass = std::expected<std::optional<std::uint64_t>, FormulaError>;
[[nodiscard]] std::optional<ExactPass> indexed_exact_pass(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& lookup, CellKey first, std::uint64_t length,
    ScanDirection direction)
{
    if (length == 0 || lookup.is_blank() || lookup.is_error())
        return std::nullopt;
    const ColumnIndex* column = column_index_cache(context).column(context, first.sheet, first.column);
    if (column == nullptr)
        return std::nullopt;
    const auto last_row = static_cast<std::uint32_t>(first.row + length - 1);
    const std::optional<ScanStop> stop = first_stop(*column, lookup, first.row, last_row, direction);
    if (!stop)
        return std::nullopt;
    const bool forward = direction == ScanDirection::FirstToLast;
    const std::uint64_t reads = !stop->row ? length : forward ? *stop->row - first.row + 1 : last_row - *stop->row + 1;
    if (const FormulaError charged = charge_cell_reads(context, frame, reads); charged != FormulaError::NoError)
        return ExactPass(std::unexpected(charged));
    if (stop->error != FormulaError::NoError)
        return ExactPass(std::unexpected(stop->error));
    if (!stop->row)
        return ExactPass(std::nullopt);
    return ExactPass(std::uint64_t{*stop->row - first.row});
}

// The search of VLOOKUP and HLOOKUP along the table's first column (row) of
// `length` values: exact, or when approximate by halving over ascending data.
// `line_value(position)` reads one value; the indexed pass, when it answers,
// replaces the exact scan.
template <typename LineValue, typename IndexedPass>
[[nodiscard]] std::expected<std::uint64_t, FormulaError> search_table_line(const EvaluationContext& context,
    const RuntimeValue& lookup, std::uint64_t length, bool approximate, LineValue&& line_value,
    IndexedPass&& indexed_pass)
{
    auto compare_at = [&](std::uint64_t position) -> std::expected<Ordering, FormulaError> {
        const RuntimeValue value = BX_TRY(line_value(position));
        return compare_values(value, lookup);
    };
    if (approximate) {
        const std::optional<std::uint64_t> found
            = BX_TRY(approximate_position(length, lookup, ApproximateOrder::Ascending, line_value));
        if (!found)
            return std::unexpected(FormulaError::NA);
        return *found;
    }
    std::optional<std::uint64_t> match;
    if (holds_wildcard_marks(lookup)) {
        // An exact lookup of "*an*" is a pattern, as in the criteria functions.
        const Criterion pattern = Criterion::equal_text(lookup.as_text());
        WildcardStepBudget budget{0, context.limits().max_function_iterations};
        for (std::uint64_t position = 0; position < length && !match; ++position) {
            const RuntimeValue value = BX_TRY(line_value(position));
            if (value.is_error())
                return std::unexpected(value.as_error());
            if (BX_TRY(criterion_matches(pattern, value, budget)))
                match = position;
        }
    } else if (std::optional<ExactPass> indexed = indexed_pass()) {
        match = BX_TRY(std::move(*indexed));
    } else {
        for (std::uint64_t position = 0; position < length && !match; ++position)
            if (BX_TRY(compare_at(position)) == Ordering::Equal)
                match = position;
    }
    if (!match)
        return std::unexpected(FormulaError::NA);
    return *match;
}

// VLOOKUP and HLOOKUP over a table that is an array value: each value read
// is one probe, as each cell of a range is one read.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> table_lookup_in_array(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& lookup, const RuntimeArray& table, std::int64_t index,
    bool approximate, TableAxis axis)
{
    const bool vertical = axis == TableAxis::Vertical;
    const std::uint64_t length = vertical ? table.rows : table.columns;
    if (length == 0)
        return std::unexpected(FormulaError::NA);
    auto line_value = [&](std::uint64_t position) -> std::expected<RuntimeValue, FormulaError> {
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        const auto at = static_cast<std::uint32_t>(position);
        return vertical ? table.at(at, 0) : table.at(0, at);
    };
    const auto found = static_cast<std::uint32_t>(BX_TRY(search_table_line(context, lookup, length, approximate,
        line_value, [] { return std::optional<ExactPass>(); })));
    const auto offset = static_cast<std::uint32_t>(index - 1);
    return vertical ? table.at(found, offset) : table.at(offset, found);
}

// VLOOKUP and HLOOKUP: the first column (row) of the table is searched for an
// equal cell, or with range_lookup by halving for the last one not greater.
// The table is a range or an array value.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> table_lookup(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, TableAxis axis)
{
    const RuntimeValue lookup = BX_TRY(scalar_argument(context, frame, arguments[0]));
    const AreaOrArray argument = BX_TRY(evaluate_area_or_array(context, frame, arguments[1]));
    const std::int64_t index = BX_TRY(integer_argument(context, frame, arguments[2]));
    const bool vertical = axis == TableAxis::Vertical;
    const auto* array = std::get_if<EvaluatedArray>(&argument);
    std::int64_t across = 0;
    if (array != nullptr)
        across = vertical ? array->array.columns : array->array.rows;
    else {
        const ReferenceArea& area = std::get<ReferenceArea>(argument);
        across = vertical ? std::int64_t{area.last_column} - area.first_column + 1
                          : std::int64_t{area.last_row} - area.first_row + 1;
    }
    // An index below 1 is no column (row) at all; one past the table's edge a
    // cell outside it.
    if (index < 1)
        return std::unexpected(FormulaError::Value);
    if (index > across)
        return std::unexpected(FormulaError::Ref);
    bool approximate = true;
    if (!is_absent(arguments, 3))
        approximate = BX_TRY(value_to_boolean(BX_TRY(scalar_argument(context, frame, arguments[3]))));
    if (array != nullptr)
        return table_lookup_in_array(context, frame, lookup, array->array, index, approximate, axis);

    const ReferenceArea& table = std::get<ReferenceArea>(argument);
    std::uint64_t length = 0;
    if (vertical) {
        const std::uint32_t last_row = table.whole_column ? area_last_row(context, table) : table.last_row;
        if (last_row < table.first_row)
            return std::unexpected(FormulaError::NA);
        length = std::uint64_t{last_row} - table.first_row + 1;
    } else {
        length = std::uint64_t{table.last_column} - table.first_column + 1;
    }
    if (length > context.limits().max_array_cells)
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    auto line_cell = [&](std::uint64_t position) {
        return vertical ? CellKey{table.sheet(), static_cast<std::uint32_t>(table.first_row + position), table.first_column}
                        : CellKey{table.sheet(), table.first_row, static_cast<std::uint32_t>(table.first_column + position)};
    };
    auto line_value = [&](std::uint64_t position) { return next_range_cell_value(context, frame, line_cell(position)); };
    auto indexed_pass = [&]() -> std::optional<ExactPass> {
        if (!vertical)
            return std::nullopt;
        return indexed_exact_pass(context, frame, lookup, line_cell(0), length, ScanDirection::FirstToLast);
    };
    const auto found
        = static_cast<std::uint32_t>(BX_TRY(search_table_line(context, lookup, length, approximate, line_value,
            indexed_pass)));
    const auto offset = static_cast<std::uint32_t>(index - 1);
    const CellKey result = vertical ? CellKey{table.sheet(), table.first_row + found, table.first_column + offset}
                                    : CellKey{table.sheet(), table.first_row + offset, table.first_column + found};
    return next_range_cell_value(context, frame, result);
}

[[nodiscard]] bool is_vector(const RuntimeArray& array) { return array.rows == 1 || array.columns == 1; }

[[nodiscard]] VectorView vector_of(const RuntimeArray& array) { return VectorView{&array, array.columns == 1}; }

[[nodiscard]] std::uint32_t vector_length(const RuntimeArray& array)
{
    return array.columns == 1 ? array.rows : array.columns;
}

// LOOKUP: the searched line is halved over as approximate MATCH does, so
// errors and values of other kinds are passed over and the last of equal
// sorted values wins.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> lookup_function(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    const RuntimeValue lookup = BX_TRY(scalar_argument(context, frame, arguments[0]));
    const RuntimeArray searched_array = BX_TRY(evaluate_array_expression(context, frame, arguments[1]));
    std::optional<RuntimeArray> result_array;
    if (!is_absent(arguments, 2))
        result_array = BX_TRY(evaluate_array_expression(context, frame, arguments[2]));

    VectorView searched{};
    std::uint32_t length = 0;
    if (result_array) {
        if (!is_vector(searched_array) || !is_vector(*result_array)
            || vector_length(searched_array) != vector_length(*result_array))
            return std::unexpected(FormulaError::NA);
        searched = vector_of(searched_array);
        length = vector_length(searched_array);
    } else {
        const bool by_row = searched_array.rows < searched_array.columns;
        searched = VectorView{&searched_array, !by_row};
        length = by_row ? searched_array.columns : searched_array.rows;
    }
    BX_TRY(within_function_iterations(context.limits(), 2 * std::uint64_t{length}));
    // Ordinary errors are skipped; a fatal one is a missing result, not data.
    for (std::uint32_t position = 0; position < length; ++position)
        if (const RuntimeValue& element = vector_view_element(searched, position); is_fatal_error_value(element))
            return std::unexpected(element.as_error());

    const std::optional<std::uint64_t> found = BX_TRY(approximate_position(length, lookup, ApproximateOrder::Ascending,
        [&](std::uint64_t position) -> std::expected<RuntimeValue, FormulaError> {
            return vector_view_element(searched, static_cast<std::uint32_t>(position));
        }));
    if (!found)
        return std::unexpected(FormulaError::NA);
    const auto match = static_cast<std::uint32_t>(*found);
    if (result_array)
        return vector_view_element(vector_of(*result_array), match);
    if (searched.down)
        return searched_array.at(match, searched_array.columns - 1);
    return searched_array.at(searched_array.rows - 1, match);
}

// An argument of XLOOKUP as values: a range is read whole when the other
// argument is an array value.
[[nodiscard]] std::expected<RuntimeArray, FormulaError> array_of_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node, AreaOrArray argument)
{
    if (auto* array = std::get_if<EvaluatedArray>(&argument))
        return std::move(array->array);
    return evaluate_array_expression(context, frame, node);
}

// XLOOKUP when its lookup or return array is an array value: the same rules
// as over ranges, each value compared one probe.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> xlookup_in_arrays(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, const RuntimeValue& lookup, const RuntimeArray& searched,
    const RuntimeArray& returned, std::int64_t search_mode)
{
    const bool down = searched.columns == 1;
    if (down ? returned.columns != 1 || returned.rows != searched.rows
             : searched.rows != 1 || returned.rows != 1 || returned.columns != searched.columns)
        return std::unexpected(FormulaError::Value);
    const std::uint32_t length = down ? searched.rows : searched.columns;
    for (std::uint32_t step = 0; step < length; ++step) {
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        const std::uint32_t offset = search_mode == 1 ? step : length - 1 - step;
        const RuntimeValue& value = down ? searched.at(offset, 0) : searched.at(0, offset);
        if (BX_TRY(compare_values(value, lookup)) == Ordering::Equal)
            return down ? returned.at(offset, 0) : returned.at(0, offset);
    }
    if (!is_absent(arguments, 3))
        return evaluate_scalar(context, frame, arguments[3]).value;
    return std::unexpected(FormulaError::NA);
}

// XLOOKUP: exact match only, first to last or last to first.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> xlookup(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    const RuntimeValue lookup = BX_TRY(scalar_argument(context, frame, arguments[0]));
    AreaOrArray searched_argument = BX_TRY(evaluate_area_or_array(context, frame, arguments[1]));
    AreaOrArray returned_argument = BX_TRY(evaluate_area_or_array(context, frame, arguments[2]));
    std::int64_t match_mode = 0;
    std::int64_t search_mode = 1;
    if (!is_absent(arguments, 4))
        match_mode = BX_TRY(integer_argument(context, frame, arguments[4]));
    if (!is_absent(arguments, 5))
        search_mode = BX_TRY(integer_argument(context, frame, arguments[5]));
    if (match_mode != 0 || (search_mode != 1 && search_mode != -1))
        return std::unexpected(FormulaError::Unsupported);
    if (std::holds_alternative<EvaluatedArray>(searched_argument)
        || std::holds_alternative<EvaluatedArray>(returned_argument)) {
        const RuntimeArray searched = BX_TRY(array_of_argument(context, frame, arguments[1], std::move(searched_argument)));
        const RuntimeArray returned = BX_TRY(array_of_argument(context, frame, arguments[2], std::move(returned_argument)));
        return xlookup_in_arrays(context, frame, arguments, lookup, searched, returned, search_mode);
    }
    const ReferenceArea& searched = std::get<ReferenceArea>(searched_argument);
    const ReferenceArea& returned = std::get<ReferenceArea>(returned_argument);

    const bool down = searched.first_column == searched.last_column;
    std::uint64_t length = 0;
    if (down) {
        // Heights compare as written: a whole column against a whole column
        // agrees whatever rows each column uses.
        if (returned.first_column != returned.last_column
            || returned.last_row - returned.first_row != searched.last_row - searched.first_row)
            return std::unexpected(FormulaError::Value);
        const std::uint32_t last_row = searched.whole_column ? area_last_row(context, searched) : searched.last_row;
        length = last_row < searched.first_row ? 0 : std::uint64_t{last_row} - searched.first_row + 1;
    } else if (searched.first_row == searched.last_row) {
        if (returned.first_row != returned.last_row
            || returned.last_column - returned.first_column != searched.last_column - searched.first_column)
            return std::unexpected(FormulaError::Value);
        length = std::uint64_t{searched.last_column} - searched.first_column + 1;
    } else {
        return std::unexpected(FormulaError::Value);
    }
    if (length > context.limits().max_array_cells)
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    auto cell_at = [&](const ReferenceArea& area, std::uint64_t offset) {
        const auto step = static_cast<std::uint32_t>(offset);
        return down ? CellKey{area.sheet(), area.first_row + step, area.first_column}
                    : CellKey{area.sheet(), area.first_row, area.first_column + step};
    };
    if (down) {
        const ScanDirection direction = search_mode == 1 ? ScanDirection::FirstToLast : ScanDirection::LastToFirst;
        if (auto indexed = indexed_exact_pass(context, frame, lookup, cell_at(searched, 0), length, direction)) {
            if (const std::optional<std::uint64_t> offset = BX_TRY(std::move(*indexed)))
                return next_range_cell_value(context, frame, cell_at(returned, *offset));
            length = 0;
        }
    }
    for (std::uint64_t step = 0; step < length; ++step) {
        const std::uint64_t offset = search_mode == 1 ? step : length - 1 - step;
        const RuntimeValue cell = BX_TRY(next_range_cell_value(context, frame, cell_at(searched, offset)));
        if (BX_TRY(compare_values(cell, lookup)) == Ordering::Equal)
            return next_range_cell_value(context, frame, cell_at(returned, offset));
    }
    if (!is_absent(arguments, 3))
        return evaluate_scalar(context, frame, arguments[3]).value;
    return std::unexpected(FormulaError::NA);
}

// Only the chosen value is evaluated.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> choose(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    const std::int64_t chosen = BX_TRY(integer_argument(context, frame, arguments[0]));
    if (chosen < 1 || chosen >= static_cast<std::int64_t>(arguments.size()))
        return std::unexpected(FormulaError::Value);
    return evaluate_scalar(context, frame, arguments[static_cast<std::size_t>(chosen)]).value;
}

enum class AreaEdge : std::uint8_t { Row, Column };

// ROW and COLUMN: the formula cell's position without an argument.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> area_position(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, AreaEdge edge)
{
    if (is_absent(arguments, 0))
        return RuntimeValue::number(edge == AreaEdge::Row ? frame.row : frame.column);
    const ReferenceArea area = BX_TRY(evaluate_reference(context, frame, arguments[0]));
    return RuntimeValue::number(edge == AreaEdge::Row ? area.first_row : area.first_column);
}

// ROWS and COLUMNS count the area as written (A:A is every row), or the array.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> area_extent(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, AreaEdge edge)
{
    const AreaOrArray argument = BX_TRY(evaluate_area_or_array(context, frame, arguments[0]));
    if (const auto* array = std::get_if<EvaluatedArray>(&argument))
        return RuntimeValue::number(edge == AreaEdge::Row ? array->array.rows : array->array.columns);
    const ReferenceArea& area = std::get<ReferenceArea>(argument);
    return RuntimeValue::number(edge == AreaEdge::Row ? area.last_row - area.first_row + 1
                                                      : area.last_column - area.first_column + 1);
}

// The value road of INDIRECT and OFFSET: one cell's value; a larger area only
// makes sense where a reference is taken.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> dynamic_reference_value(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, DynamicReference which)
{
    const ReferenceArea area = BX_TRY(evaluate_dynamic_reference(context, frame, which, arguments));
    if (!area.is_single_cell())
        return std::unexpected(FormulaError::Unsupported);
    return next_range_cell_value(context, frame, CellKey{area.sheet(), area.first_row, area.first_column});
}

[[nodiscard]] std::expected<RuntimeValue, FormulaError> hyperlink(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    const SharedText link = BX_TRY(evaluate_text_argument(context, frame, arguments[0]));
    RuntimeValue result = is_absent(arguments, 1) ? RuntimeValue::text(link)
                                                   : evaluate_scalar(context, frame, arguments[1]).value;
    if (const FormulaError limit = text_within_limit(context, result); limit != FormulaError::NoError)
        return std::unexpected(limit);
    return result;
}

// A sheet name that needs no quotes: letters, digits and a few marks.
[[nodiscard]] bool is_plain_sheet_name(std::string_view text)
{
    if (text.empty())
        return false;
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decode_utf8(text, offset);
        offset += step.length;
        const char32_t character = step.code_point;
        if (character < 0x80) {
            const bool plain = (character >= U'a' && character <= U'z') || (character >= U'A' && character <= U'Z')
                || (character >= U'0' && character <= U'9') || character == U'_' || character == U'.'
                || character == U'[' || character == U']';
            if (!plain)
                return false;
        } else if (!is_alphabetic(character) && !is_numeric(character)) {
            return false;
        }
    }
    return true;
}

void append_sheet_prefix(std::string_view sheet, std::string& out)
{
    if (is_plain_sheet_name(sheet)) {
        out += sheet;
        out += '!';
        return;
    }
    out += '\'';
    for (const char character : sheet) {
        out += character;
        if (character == '\'')
            out += '\'';
    }
    out += "'!";
}

// "R2" when absolute, else "R[2]": the number is written as given.
void append_r1c1_part(std::string& out, char letter, std::int64_t number, bool absolute)
{
    out += letter;
    if (!absolute)
        out += '[';
    out += std::to_string(number);
    if (!absolute)
        out += ']';
}

enum class AddressStyle : std::uint8_t { A1, R1C1 };

[[nodiscard]] std::expected<RuntimeValue, FormulaError> address(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    const std::int64_t row = BX_TRY(integer_argument(context, frame, arguments[0]));
    const std::int64_t column = BX_TRY(integer_argument(context, frame, arguments[1]));
    if (column > workbook::max_column || row < 1 || row > workbook::max_row || column < 1)
        return std::unexpected(FormulaError::Value);
    std::int64_t absolute = 1;
    if (!is_absent(arguments, 2)) {
        absolute = BX_TRY(integer_argument(context, frame, arguments[2]));
        if (absolute < 1 || absolute > 4)
            return std::unexpected(FormulaError::Value);
    }
    AddressStyle style = AddressStyle::A1;
    if (!is_absent(arguments, 3) && !BX_TRY(value_to_boolean(BX_TRY(scalar_argument(context, frame, arguments[3])))))
        style = AddressStyle::R1C1;
    std::string text;
    if (!is_absent(arguments, 4)) {
        const SharedText sheet = BX_TRY(evaluate_text_argument(context, frame, arguments[4]));
        append_sheet_prefix(sheet.view(), text);
    }
    // abs_num 1: both absolute, 2: row only, 3: column only, 4: neither.
    const bool absolute_row = absolute == 1 || absolute == 2;
    const bool absolute_column = absolute == 1 || absolute == 3;
    switch (style) {
    case AddressStyle::A1:
        if (absolute_column)
            text += '$';
        text += workbook::column_letters(static_cast<std::uint32_t>(column));
        if (absolute_row)
            text += '$';
        text += std::to_string(row);
        break;
    case AddressStyle::R1C1:
        append_r1c1_part(text, 'R', row, absolute_row);
        append_r1c1_part(text, 'C', column, absolute_column);
        break;
    }
    if (text.size() > context.limits().max_text_bytes)
        return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    return RuntimeValue::text(text);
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
    case LookupFunction::Address: return value_or_error(address(context, frame, arguments));
    case LookupFunction::Choose: return value_or_error(choose(context, frame, arguments));
    case LookupFunction::Column: return value_or_error(area_position(context, frame, arguments, AreaEdge::Column));
    case LookupFunction::Columns: return value_or_error(area_extent(context, frame, arguments, AreaEdge::Column));
    case LookupFunction::Hlookup: return value_or_error(table_lookup(context, frame, arguments, TableAxis::Horizontal));
    case LookupFunction::Hyperlink: return value_or_error(hyperlink(context, frame, arguments));
    case LookupFunction::Indirect:
        return value_or_error(dynamic_reference_value(context, frame, arguments, DynamicReference::Indirect));
    case LookupFunction::Lookup: return value_or_error(lookup_function(context, frame, arguments));
    case LookupFunction::Offset:
        return value_or_error(dynamic_reference_value(context, frame, arguments, DynamicReference::Offset));
    case LookupFunction::Rows: return value_or_error(area_extent(context, frame, arguments, AreaEdge::Row));
    case LookupFunction::Row: return value_or_error(area_position(context, frame, arguments, AreaEdge::Row));
    // Answered by the information bodies.
    case LookupFunction::Sheet: return sheet_number(context, frame, arguments);
    case LookupFunction::Sheets: return sheet_count(context, frame, arguments);
    case LookupFunction::Vlookup: return value_or_error(table_lookup(context, frame, arguments, TableAxis::Vertical));
    case LookupFunction::Xmatch: return number_or_error(xmatch(context, frame, arguments));
    case LookupFunction::Xlookup: return value_or_error(xlookup(context, frame, arguments));
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
