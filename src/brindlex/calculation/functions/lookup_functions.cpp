// Bodies of the Lookup family, in table order; SHEET and SHEETS go to the
// information bodies. Every member answers one value on the scalar road;
// CHOOSE and XLOOKUP also answer arrays where they spill.
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/functions/family_bodies.h"
#include "brindlex/calculation/functions/information_functions.h"
#include "brindlex/calculation/functions/support/argument_slots.h"
#include "brindlex/calculation/functions/support/lookup_column_index.h"
#include "brindlex/calculation/functions/xmatch_function.h"

#include "brindlex/calculation/criteria/approximate_search.h"
#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/runtime/broadcast.h"
#include "brindlex/calculation/runtime/extents.h"
#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/common/ascii.h"
#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/shared_text.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace brindlex::calculation {

namespace {

// One probe against max_function_iterations: the count must be below the limit
// before it goes up, and a requested cancellation stops the search.
[[nodiscard]] FormulaError charge_probe(const EvaluationContext& context, const EvaluationFrame& frame)
{
    if (frame.is_cancelled())
        return resource_limit_error(LimitKind::FunctionIterations);
    return charge_function_iterations(context.limits(), *frame.counters, 1);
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
    if (value.is_text() && !context.limits().within(LimitKind::TextBytes, value.as_text().size()))
        return resource_limit_error(LimitKind::TextBytes);
    return FormulaError::NoError;
}

enum class TableAxis : std::uint8_t { Vertical, Horizontal };

// A text lookup value that reads as a pattern: "*", "?" or the escape "~".
[[nodiscard]] bool holds_wildcard_marks(const RuntimeValue& lookup)
{
    return lookup.is_text() && lookup.as_text().find_first_of("*?~") != std::string_view::npos;
}

// The exact pass over `length` cells of one column from `first` down (or of
// one row from it across), answered from the line's index with the reads,
// charge and outcome of the scan: the offset of the first equal cell met, none
// when no cell is equal, or the error of the first error cell met. None when
// the line has no index.
using ExactPass = std::expected<std::optional<std::uint64_t>, FormulaError>;
[[nodiscard]] std::optional<ExactPass> indexed_exact_pass(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& lookup, CellKey first, std::uint64_t length,
    ScanDirection direction, bool down = true)
{
    if (length == 0 || lookup.is_blank() || lookup.is_error())
        return std::nullopt;
    const ColumnIndex* line = down ? column_index_cache(context).column(context, first.sheet, first.column)
                                   : column_index_cache(context).row(context, first.sheet, first.row);
    if (line == nullptr)
        return std::nullopt;
    // Positions along the line: rows of a column, columns of a row.
    const std::uint32_t first_position = down ? first.row : first.column;
    const auto last_position = static_cast<std::uint32_t>(first_position + length - 1);
    const std::optional<ScanStop> stop = first_stop(*line, lookup, first_position, last_position, direction);
    if (!stop)
        return std::nullopt;
    const bool forward = direction == ScanDirection::FirstToLast;
    const std::uint64_t reads = !stop->row ? length
        : forward                          ? *stop->row - first_position + 1
                                           : last_position - *stop->row + 1;
    if (const FormulaError charged = charge_cell_reads(context, frame, reads); charged != FormulaError::NoError)
        return ExactPass(std::unexpected(charged));
    if (stop->error != FormulaError::NoError)
        return ExactPass(std::unexpected(stop->error));
    if (!stop->row)
        return ExactPass(std::nullopt);
    return ExactPass(std::uint64_t{*stop->row - first_position});
}

// The search of VLOOKUP and HLOOKUP along the table's first column (row) of
// `length` values: exact, or when approximate by halving over ascending data.
// `line_value(position)` reads one value; the indexed pass, when it answers,
// replaces the exact scan.
template <typename LineValue, typename IndexedPass, typename Positions = EveryPosition>
[[nodiscard]] std::expected<std::uint64_t, FormulaError> search_table_line(const EvaluationContext& context,
    const RuntimeValue& lookup, std::uint64_t length, bool approximate, LineValue&& line_value,
    IndexedPass&& indexed_pass, Positions&& positions = {})
{
    auto compare_at = [&](std::uint64_t position) -> std::expected<Ordering, FormulaError> {
        const RuntimeValue value = BX_TRY(line_value(position));
        return compare_values(value, lookup);
    };
    if (approximate) {
        const std::optional<std::uint64_t> found
            = BX_TRY(approximate_position(length, lookup, ApproximateOrder::Ascending, line_value, positions));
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
    if (!context.limits().within(LimitKind::ArrayCells, length))
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    auto line_cell = [&](std::uint64_t position) {
        return vertical ? CellKey{table.sheet(), static_cast<std::uint32_t>(table.first_row + position), table.first_column}
                        : CellKey{table.sheet(), table.first_row, static_cast<std::uint32_t>(table.first_column + position)};
    };
    auto line_value = [&](std::uint64_t position) { return next_range_cell_value(context, frame, line_cell(position)); };
    auto indexed_pass = [&]() -> std::optional<ExactPass> {
        return indexed_exact_pass(context, frame, lookup, line_cell(0), length, ScanDirection::FirstToLast, vertical);
    };
    // The approximate search reads only cells of the lookup value's kind.
    const ColumnIndex* line_index = !approximate ? nullptr
        : vertical ? column_index_cache(context).column(context, table.sheet(), table.first_column)
                   : column_index_cache(context).row(context, table.sheet(), table.first_row);
    const TypedPositions positions(line_index, vertical ? table.first_row : table.first_column, lookup,
        [&](std::uint64_t position) { return cell_runtime_value(context, line_cell(position)); });
    const auto found
        = static_cast<std::uint32_t>(BX_TRY(search_table_line(context, lookup, length, approximate, line_value,
            indexed_pass, positions)));
    const auto offset = static_cast<std::uint32_t>(index - 1);
    const CellKey result = vertical ? CellKey{table.sheet(), table.first_row + found, table.first_column + offset}
                                    : CellKey{table.sheet(), table.first_row + offset, table.first_column + found};
    return next_range_cell_value(context, frame, result);
}

// A LOOKUP argument: a reference to one area of one sheet, searched and read
// in place, or else its array.
using LookupArgument = std::variant<ReferenceArea, RuntimeArray>;

[[nodiscard]] std::expected<LookupArgument, FormulaError> lookup_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    // A whole column keeps the array road, which cuts it where the formula's
    // other whole columns are cut.
    if (node_kind(node) == ExpressionKind::Reference) {
        ReferenceResult areas = evaluate_as_reference(context, frame, node);
        if (areas && *areas && (*areas)->size() == 1) {
            const ReferenceArea& area = (**areas).front();
            if (area.is_single_sheet() && !area.whole_column)
                return LookupArgument(area);
        }
    }
    return LookupArgument(BX_TRY(evaluate_array_expression(context, frame, node)));
}

// One line of a LOOKUP argument: `length` values from `first`, down or across.
struct LookupLine {
    const LookupArgument* argument = nullptr;
    std::uint32_t row = 0; ///< the first value's offsets within the argument
    std::uint32_t column = 0;
    bool down = true;

    [[nodiscard]] const ReferenceArea* area() const { return std::get_if<ReferenceArea>(argument); }
    [[nodiscard]] CellKey cell(std::uint64_t position) const
    {
        const ReferenceArea& range = *area();
        const auto step = static_cast<std::uint32_t>(position);
        return CellKey{range.sheet(), range.first_row + row + (down ? step : 0),
            range.first_column + column + (down ? 0 : step)};
    }
    [[nodiscard]] const RuntimeValue& element(std::uint64_t position) const
    {
        const RuntimeArray& array = std::get<RuntimeArray>(*argument);
        const auto step = static_cast<std::uint32_t>(position);
        return array.at(row + (down ? step : 0), column + (down ? 0 : step));
    }
    /// The value at `position`: a cell is read, and charged, as a range's cell is.
    [[nodiscard]] std::expected<RuntimeValue, FormulaError> value(const EvaluationContext& context,
        const EvaluationFrame& frame, std::uint64_t position) const
    {
        if (area() != nullptr)
            return next_range_cell_value(context, frame, cell(position));
        return element(position);
    }
};

[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> lookup_shape(const LookupArgument& argument)
{
    if (const auto* area = std::get_if<ReferenceArea>(&argument))
        return {area->last_row - area->first_row + 1, area->last_column - area->first_column + 1};
    const RuntimeArray& array = std::get<RuntimeArray>(argument);
    return {array.rows, array.columns};
}

// LOOKUP: the searched line is halved over as approximate MATCH does, so
// errors and values of other kinds are passed over and the last of equal
// sorted values wins. A searched range is read in place, only at the cells of
// the lookup value's kind; an array is read whole. A fatal value anywhere in
// the line is the result either way.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> lookup_vector_or_array(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    const RuntimeValue lookup = BX_TRY(scalar_argument(context, frame, arguments[0]));
    const LookupArgument searched_argument = BX_TRY(lookup_argument(context, frame, arguments[1]));
    std::optional<LookupArgument> result_argument;
    if (!is_absent(arguments, 2))
        result_argument = BX_TRY(lookup_argument(context, frame, arguments[2]));

    const auto [rows, columns] = lookup_shape(searched_argument);
    LookupLine searched{&searched_argument};
    LookupLine result{};
    std::uint32_t length = 0;
    if (result_argument) {
        const auto [result_rows, result_columns] = lookup_shape(*result_argument);
        const bool vectors = (rows == 1 || columns == 1) && (result_rows == 1 || result_columns == 1);
        if (!vectors || std::max(rows, columns) != std::max(result_rows, result_columns))
            return std::unexpected(FormulaError::NA);
        searched.down = columns == 1;
        result = LookupLine{&*result_argument, 0, 0, result_columns == 1};
        length = std::max(rows, columns);
    } else {
        // The first row when there are fewer rows than columns, else the
        // first column; the answer is in the last row (column).
        searched.down = rows >= columns;
        length = searched.down ? rows : columns;
        result = searched.down ? LookupLine{&searched_argument, 0, columns - 1, true}
                               : LookupLine{&searched_argument, rows - 1, 0, false};
    }
    BX_TRY(within_function_iterations(context.limits(), 2 * std::uint64_t{length}));
    auto value_at = [&](std::uint64_t position) { return searched.value(context, frame, position); };
    std::optional<std::uint64_t> found;
    if (const ReferenceArea* area = searched.area()) {
        const ColumnIndex* line_index = searched.down
            ? column_index_cache(context).column(context, area->sheet(), area->first_column)
            : column_index_cache(context).row(context, area->sheet(), area->first_row);
        const std::uint32_t first = searched.down ? area->first_row : area->first_column;
        auto peek = [&](std::uint64_t position) { return cell_runtime_value(context, searched.cell(position)); };
        // A fatal value anywhere in the line is the result, as when the line
        // is read whole: found from the index, else by peeking, uncharged.
        if (line_index != nullptr) {
            const std::span<const std::uint32_t> fatal
                = rows_within(line_index->fatal_error_rows, first, first + length - 1);
            if (!fatal.empty())
                return std::unexpected(peek(fatal.front() - first).as_error());
        } else {
            for (std::uint32_t position = 0; position < length; ++position)
                if (const RuntimeValue value = peek(position); is_fatal_error_value(value))
                    return std::unexpected(value.as_error());
        }
        found = BX_TRY(approximate_position(length, lookup, ApproximateOrder::Ascending, value_at,
            TypedPositions(line_index, first, lookup, peek)));
    } else {
        // Ordinary errors are skipped; a fatal one is a missing result, not data.
        for (std::uint32_t position = 0; position < length; ++position)
            if (const RuntimeValue& element = searched.element(position); is_fatal_error_value(element))
                return std::unexpected(element.as_error());
        found = BX_TRY(approximate_position(length, lookup, ApproximateOrder::Ascending, value_at));
    }
    if (!found)
        return std::unexpected(FormulaError::NA);
    return result.value(context, frame, *found);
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

// Where XLOOKUP found its lookup value: the return array's row (column) at
// the match, one cell when it is one column (row) wide; none when no value is
// equal.
using LookupFound = std::optional<AreaOrArray>;

// Row `offset` of the array (`down`), else its column `offset`.
[[nodiscard]] EvaluatedArray line_of_array(const RuntimeArray& array, bool down, std::uint32_t offset)
{
    EvaluatedArray line = EvaluatedArray::with_room(down ? 1 : array.rows, down ? array.columns : 1);
    if (down) {
        for (std::uint32_t column = 0; column < array.columns; ++column)
            line.array.values.push_back(array.at(offset, column));
    } else {
        for (std::uint32_t row = 0; row < array.rows; ++row)
            line.array.values.push_back(array.at(row, offset));
    }
    return line;
}

// XLOOKUP when its lookup or return array is an array value: the same rules
// as over ranges, each value compared one probe.
[[nodiscard]] std::expected<LookupFound, FormulaError> xlookup_in_arrays(const EvaluationContext& context,
    const EvaluationFrame& frame, const RuntimeValue& lookup, const RuntimeArray& searched,
    const RuntimeArray& returned, std::int64_t search_mode)
{
    const bool down = searched.columns == 1;
    if (down ? returned.rows != searched.rows : searched.rows != 1 || returned.columns != searched.columns)
        return std::unexpected(FormulaError::Value);
    const std::uint32_t length = down ? searched.rows : searched.columns;
    for (std::uint32_t step = 0; step < length; ++step) {
        if (const FormulaError limit = charge_probe(context, frame); limit != FormulaError::NoError)
            return std::unexpected(limit);
        const std::uint32_t offset = search_mode == 1 ? step : length - 1 - step;
        const RuntimeValue& value = down ? searched.at(offset, 0) : searched.at(0, offset);
        if (BX_TRY(compare_values(value, lookup)) == Ordering::Equal)
            return LookupFound(line_of_array(returned, down, offset));
    }
    return LookupFound();
}

// XLOOKUP's search: exact match only, first to last or last to first. The
// return array is as high (wide) as the lookup array and may be several
// columns (rows) wide.
[[nodiscard]] std::expected<LookupFound, FormulaError> xlookup_search(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, const RuntimeValue& lookup)
{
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
        return xlookup_in_arrays(context, frame, lookup, searched, returned, search_mode);
    }
    const ReferenceArea& searched = std::get<ReferenceArea>(searched_argument);
    const ReferenceArea& returned = std::get<ReferenceArea>(returned_argument);

    const bool down = searched.first_column == searched.last_column;
    std::uint64_t length = 0;
    if (down) {
        // Heights compare as written: a whole column against a whole column
        // agrees whatever rows each column uses.
        if (returned.last_row - returned.first_row != searched.last_row - searched.first_row)
            return std::unexpected(FormulaError::Value);
        const std::uint32_t last_row = searched.whole_column ? area_last_row(context, searched) : searched.last_row;
        length = last_row < searched.first_row ? 0 : std::uint64_t{last_row} - searched.first_row + 1;
    } else if (searched.first_row == searched.last_row) {
        if (returned.last_column - returned.first_column != searched.last_column - searched.first_column)
            return std::unexpected(FormulaError::Value);
        length = std::uint64_t{searched.last_column} - searched.first_column + 1;
    } else {
        return std::unexpected(FormulaError::Value);
    }
    if (!context.limits().within(LimitKind::ArrayCells, length))
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    auto cell_at = [&](const ReferenceArea& area, std::uint64_t offset) {
        const auto step = static_cast<std::uint32_t>(offset);
        return down ? CellKey{area.sheet(), area.first_row + step, area.first_column}
                    : CellKey{area.sheet(), area.first_row, area.first_column + step};
    };
    auto line_at = [&](std::uint64_t offset) {
        const auto step = static_cast<std::uint32_t>(offset);
        if (down)
            return ReferenceArea::single_sheet(returned.sheet(), returned.first_row + step, returned.first_column,
                returned.first_row + step, returned.last_column);
        return ReferenceArea::single_sheet(returned.sheet(), returned.first_row, returned.first_column + step,
            returned.last_row, returned.first_column + step, returned.whole_column);
    };
    {
        const ScanDirection direction = search_mode == 1 ? ScanDirection::FirstToLast : ScanDirection::LastToFirst;
        if (auto indexed = indexed_exact_pass(context, frame, lookup, cell_at(searched, 0), length, direction, down)) {
            if (const std::optional<std::uint64_t> offset = BX_TRY(std::move(*indexed)))
                return LookupFound(line_at(*offset));
            length = 0;
        }
    }
    for (std::uint64_t step = 0; step < length; ++step) {
        const std::uint64_t offset = search_mode == 1 ? step : length - 1 - step;
        const RuntimeValue cell = BX_TRY(next_range_cell_value(context, frame, cell_at(searched, offset)));
        if (BX_TRY(compare_values(cell, lookup)) == Ordering::Equal)
            return LookupFound(line_at(offset));
    }
    return LookupFound();
}

// XLOOKUP on the scalar road: a found row (column) of several cells meets the
// formula's own column (row), as any reference in a value's place does.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> xlookup(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    const RuntimeValue lookup = BX_TRY(scalar_argument(context, frame, arguments[0]));
    const LookupFound found = BX_TRY(xlookup_search(context, frame, arguments, lookup));
    if (!found) {
        if (!is_absent(arguments, 3))
            return evaluate_scalar(context, frame, arguments[3]).value;
        return std::unexpected(FormulaError::NA);
    }
    if (const auto* line = std::get_if<EvaluatedArray>(&*found))
        return line->array.values.front();
    const CellKey cell = BX_TRY(implicit_intersection_cell(std::get<ReferenceArea>(*found), frame.row, frame.column));
    return next_range_cell_value(context, frame, cell);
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

// An argument evaluated whole in array evaluation; an ordinary error is a
// value, as the scalar road hands it on.
[[nodiscard]] ArrayResult lookup_argument_values(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    ArrayResult values = evaluate_expression(context, frame, node);
    if (!values && !is_fatal_error(values.error()))
        return EvaluatedArray::from_scalar(EvaluatedScalar::error(values.error()));
    return values;
}

// The argument position an index value of CHOOSE picks: its integer part,
// from 1 to the number of values.
[[nodiscard]] std::expected<std::size_t, FormulaError> choose_position(const RuntimeValue& index, std::size_t count)
{
    const double number = BX_TRY(value_to_number(index));
    if (std::isnan(number) || number < 1 || number >= static_cast<double>(count))
        return std::unexpected(FormulaError::Value);
    return static_cast<std::size_t>(number);
}

// CHOOSE in array evaluation gives the chosen value whole: CHOOSE(1,B1:D1)
// spills the range. An index array picks element by element, each chosen
// value evaluated once and broadcast with the index as an operator's operands
// are, so CHOOSE({1,2},A1:A3,B1:B3) gives both columns side by side.
[[nodiscard]] ArrayResult choose_array(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const EvaluatedArray index = BX_TRY(lookup_argument_values(context, frame, arguments[0]));
    if (index.array.values.size() == 1) {
        const auto position = choose_position(index.array.values.front(), arguments.size());
        if (!position)
            return EvaluatedArray::from_scalar(EvaluatedScalar::error(position.error()));
        return lookup_argument_values(context, frame, arguments[*position]);
    }
    std::vector<std::optional<EvaluatedArray>> chosen(arguments.size());
    std::uint32_t rows = index.array.rows;
    std::uint32_t columns = index.array.columns;
    for (const RuntimeValue& value : index.array.values) {
        const auto position = choose_position(value, arguments.size());
        if (!position || chosen[*position])
            continue;
        chosen[*position] = BX_TRY(lookup_argument_values(context, frame, arguments[*position]));
        rows = std::max(rows, chosen[*position]->array.rows);
        columns = std::max(columns, chosen[*position]->array.columns);
    }
    const std::uint64_t cells = std::uint64_t{rows} * columns;
    if (!context.limits().within(LimitKind::ArrayCells, cells))
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    if (const FormulaError limit = charge_function_iterations(context.limits(), *frame.counters, cells);
        limit != FormulaError::NoError)
        return std::unexpected(limit);
    EvaluatedArray result = EvaluatedArray::with_room(rows, columns);
    for (std::uint32_t r = 0; r < rows; ++r) {
        if (frame.is_cancelled())
            return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
        for (std::uint32_t c = 0; c < columns; ++c) {
            const auto position = choose_position(broadcast_value(index.array, r, c), arguments.size());
            EvaluatedScalar element = position ? broadcast_element(*chosen[*position], r, c)
                                               : EvaluatedScalar::error(position.error());
            result.push_element(element.exact, std::move(element.value), static_cast<std::size_t>(cells));
        }
    }
    return result;
}

// XLOOKUP in array evaluation gives the whole row (column) of the return
// array it finds, and an if_not_found array whole. None when the lookup value
// is an array: each of its values then looks up one value, as the call lifts.
[[nodiscard]] std::optional<ArrayResult> xlookup_array(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const ArrayResult lookup = lookup_argument_values(context, frame, arguments[0]);
    if (!lookup)
        return lookup;
    if (lookup->array.values.size() != 1)
        return std::nullopt;
    const RuntimeValue& value = lookup->array.values.front();
    if (value.is_error())
        return EvaluatedArray::from_scalar(EvaluatedScalar::error(value.as_error()));
    auto found = xlookup_search(context, frame, arguments, value);
    if (!found)
        return EvaluatedArray::from_scalar(EvaluatedScalar::error(found.error()));
    if (!*found) {
        if (!is_absent(arguments, 3))
            return lookup_argument_values(context, frame, arguments[3]);
        return EvaluatedArray::from_scalar(EvaluatedScalar::error(FormulaError::NA));
    }
    if (auto* line = std::get_if<EvaluatedArray>(&**found))
        return ArrayResult(std::move(*line));
    const ReferenceArea& area = std::get<ReferenceArea>(**found);
    WholeColumnExtent extent = whole_column_extent(context.column_extents, context.spill_regions, {&area, 1});
    ArrayCellBudget budget{extent.found, extent.row_extent, 0};
    return read_area_as_array(context, frame, area, budget);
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
            const bool plain = is_ascii_letter(character) || is_ascii_digit(character) || character == U'_'
                || character == U'.' || character == U'[' || character == U']';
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
    workbook::append_doubled_apostrophes(out, sheet);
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
    if (!context.limits().within(LimitKind::TextBytes, text.size()))
        return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    return RuntimeValue::text(text);
}

} // namespace

std::optional<ArrayResult> lookup_family_array_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<LookupFunction>(index)) {
    case LookupFunction::Choose: return choose_array(context, frame, arguments);
    case LookupFunction::Xlookup: return xlookup_array(context, frame, arguments);
    case LookupFunction::Address:
    case LookupFunction::Column:
    case LookupFunction::Columns:
    case LookupFunction::Hlookup:
    case LookupFunction::Hyperlink:
    case LookupFunction::Indirect:
    case LookupFunction::Lookup:
    case LookupFunction::Offset:
    case LookupFunction::Rows:
    case LookupFunction::Row:
    case LookupFunction::Sheet:
    case LookupFunction::Sheets:
    case LookupFunction::Vlookup:
    case LookupFunction::Xmatch: break;
    }
    return std::nullopt;
}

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
    case LookupFunction::Lookup: return value_or_error(lookup_vector_or_array(context, frame, arguments));
    case LookupFunction::Offset:
        return value_or_error(dynamic_reference_value(context, frame, arguments, DynamicReference::Offset));
    case LookupFunction::Rows: return value_or_error(area_extent(context, frame, arguments, AreaEdge::Row));
    case LookupFunction::Row: return value_or_error(area_position(context, frame, arguments, AreaEdge::Row));
    // Answered by the information bodies.
    case LookupFunction::Sheet: return sheet_number(context, frame, arguments);
    case LookupFunction::Sheets: return sheet_count(context, frame, arguments);
    case LookupFunction::Vlookup: return value_or_error(table_lookup(context, frame, arguments, TableAxis::Vertical));
    case LookupFunction::Xmatch: return xmatch_function(context, frame, arguments);
    case LookupFunction::Xlookup: return value_or_error(xlookup(context, frame, arguments));
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
