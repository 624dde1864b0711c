// Bodies of the core family, in table order, then their array forms.
#include "brindlex/calculation/functions/core_functions.h"

#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/functions/family_bodies.h"
#include "brindlex/calculation/functions/support/argument_slots.h"

#include "brindlex/calculation/criteria/criteria_scan.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/syntax_tree.h"
#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/runtime/broadcast.h"
#include "brindlex/calculation/textfmt/number_format.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <cmath>

namespace brindlex::calculation {

namespace {

// IF(condition, [value_if_true], [value_if_false]): only the branch taken is evaluated.
RuntimeValue if_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    auto condition = value_to_boolean(evaluate_scalar(context, frame, arguments[0]).value);
    if (!condition)
        return RuntimeValue::error(condition.error());
    const Expression* branch = *condition ? &arguments[1] : (arguments.size() == 3 ? &arguments[2] : nullptr);
    return evaluate_optional_argument(context, frame, branch, RuntimeValue::boolean(false));
}

// AND keeps evaluating after a FALSE: every argument is read, so its errors count.
RuntimeValue and_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    const CalculationLimits& limits = context.limits();
    std::uint64_t counted = 0;
    bool all_true = true;
    bool not_a_truth_value = false;
    std::uint64_t area_total = 0;
    auto count = [&](bool value) {
        ++counted;
        all_true = all_true && value;
    };
    for (const Expression& argument : arguments) {
        auto area = evaluate_reference(context, frame, argument);
        if (area && !area->is_single_cell()) {
            std::uint32_t last_row = area_last_row(context, *area);
            if (last_row < area->first_row)
                continue;
            std::uint64_t cells = std::uint64_t{last_row - area->first_row + 1} * (area->last_column - area->first_column + 1);
            area_total += cells;
            if (!limits.within(LimitKind::ArrayCells, area_total))
                return RuntimeValue::error(resource_limit_error(LimitKind::ArrayCells));
            for (std::uint32_t row = area->first_row; row <= last_row; ++row) {
                for (std::uint32_t column = area->first_column; column <= area->last_column; ++column) {
                    auto value = next_range_cell_value(context, frame, CellKey{area->sheet(), row, column});
                    if (!value)
                        return RuntimeValue::error(value.error());
                    switch (value->kind()) {
                    case ValueKind::Number: count(value->as_number() != 0); break;
                    case ValueKind::Boolean: count(value->as_boolean()); break;
                    case ValueKind::Blank:
                    case ValueKind::Text: break;
                    case ValueKind::Error: return *value;
                    }
                }
            }
            continue;
        }
        // A one-cell reference is read as a range is, its text left out; a
        // text typed into the call must read TRUE or FALSE: "0" is no truth value.
        RuntimeValue value = evaluate_scalar(context, frame, argument).value;
        if (area && (value.is_blank() || value.is_text()))
            continue;
        auto truth = value_to_boolean(value);
        if (!truth && value.is_text()) {
            // An error argument further on wins over a text that is no truth value.
            not_a_truth_value = true;
            continue;
        }
        if (!truth)
            return RuntimeValue::error(truth.error());
        count(*truth);
    }
    if (counted == 0 || not_a_truth_value)
        return RuntimeValue::error(FormulaError::Value);
    return RuntimeValue::boolean(all_true);
}

// IFERROR traps ordinary errors only: a resource limit or #UNSUPPORTED! passes.
RuntimeValue if_error_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    RuntimeValue value = evaluate_scalar(context, frame, arguments[0]).value;
    if (!value.is_error() || is_fatal_error(value.as_error()))
        return value;
    return evaluate_scalar(context, frame, arguments[1]).value;
}

RuntimeValue lower_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    auto text = value_to_text(evaluate_scalar(context, frame, arguments[0]).value);
    if (!text)
        return RuntimeValue::error(text.error());
    std::string lowered = lowercase_text(text->view());
    if (!context.limits().within(LimitKind::TextBytes, lowered.size()))
        return RuntimeValue::error(resource_limit_error(LimitKind::TextBytes));
    return RuntimeValue::text(std::string_view(lowered));
}

// TEXT(value, format): an error value leaves the format unevaluated. A text
// that is no number passes an empty format unchanged, as stored files hold.
RuntimeValue text_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    const RuntimeValue value = evaluate_scalar(context, frame, arguments[0]).value;
    auto number = value_to_number(value);
    if (!number) {
        if (value.is_text()) {
            auto format = value_to_text(evaluate_scalar(context, frame, arguments[1]).value);
            if (format && format->view().empty())
                return value;
        }
        return RuntimeValue::error(number.error());
    }
    auto format = value_to_text(evaluate_scalar(context, frame, arguments[1]).value);
    if (!format)
        return RuntimeValue::error(format.error());
    auto rendered = format_number_text(*number, format->view());
    if (!rendered)
        return RuntimeValue::error(rendered.error());
    if (!context.limits().within(LimitKind::TextBytes, rendered->size()))
        return RuntimeValue::error(resource_limit_error(LimitKind::TextBytes));
    return RuntimeValue::text(std::string_view(*rendered));
}

// The pairs of COUNTIF (one) and COUNTIFS (any), each range one area of the
// first area's written shape, the criteria left unevaluated.
struct CriteriaPairs {
    std::vector<ReferenceArea> areas;
    std::vector<const Expression*> criteria;
};

enum class PairCount : bool { Many = false, One = true };

std::expected<CriteriaPairs, FormulaError> prepare_criteria_range(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, PairCount pairs)
{
    const std::size_t count = arguments.size();
    if (pairs == PairCount::One ? count != 2 : (count < 2 || count % 2 != 0))
        return std::unexpected(FormulaError::Value);
    CriteriaPairs prepared;
    for (std::size_t i = 0; i < count; i += 2) {
        auto area = evaluate_reference(context, frame, arguments[i]);
        if (!area)
            return std::unexpected(area.error());
        prepared.areas.push_back(*area);
        prepared.criteria.push_back(&arguments[i + 1]);
    }
    const ReferenceArea& first = prepared.areas.front();
    for (const ReferenceArea& area : prepared.areas)
        if (area.last_row - area.first_row != first.last_row - first.first_row
            || area.last_column - area.first_column != first.last_column - first.first_column)
            return std::unexpected(FormulaError::Value);
    return prepared;
}

RuntimeValue count_criteria_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, PairCount pairs)
{
    auto prepared = prepare_criteria_range(context, frame, arguments, pairs);
    if (!prepared)
        return RuntimeValue::error(prepared.error());
    std::vector<Criterion> criteria;
    criteria.reserve(prepared->criteria.size());
    for (const Expression* node : prepared->criteria) {
        auto criterion = parse_criterion(evaluate_scalar(context, frame, *node).value);
        if (!criterion)
            return RuntimeValue::error(criterion.error());
        criteria.push_back(std::move(*criterion));
    }
    WildcardStepBudget budget{0, context.limits().max_function_iterations};
    auto counted = count_matching_cells(context, frame, prepared->areas, criteria, budget, BudgetReuse::Discarded);
    if (!counted)
        return RuntimeValue::error(counted.error());
    return RuntimeValue::number(*counted);
}

// The exact product of SUMPRODUCT: 128-bit mantissas multiplied, exponents
// added; none on overflow of either.
std::optional<Decimal> exact_product(const Decimal& left, const Decimal& right)
{
    Decimal result;
    if (__builtin_mul_overflow(left.mantissa, right.mantissa, &result.mantissa)
        || __builtin_add_overflow(left.exponent, right.exponent, &result.exponent))
        return std::nullopt;
    if (result.mantissa == 0)
        return Decimal{};
    while (result.mantissa % 10 == 0) {
        if (result.exponent == INT32_MAX)
            return std::nullopt;
        result.mantissa /= 10;
        result.exponent += 1;
    }
    return result;
}

RuntimeValue sum_of_products(const EvaluationContext& context, const std::vector<EvaluatedArray>& arrays,
    std::uint64_t cells);

// Kinds of the results remembered for blocks (see remember_block_result).
constexpr std::uint32_t sum_product_result = 1u << 16;

// The literal blocks SUMPRODUCT's one or two arguments read, when each is a
// written reference to one column area with a block and both start on the same
// row: the product sum then depends only on the blocks' rows and is remembered
// for the run. Probed before the arguments are evaluated, which reads nothing.
struct ProductBlocks {
    const LiteralBlock* first = nullptr;
    const LiteralBlock* second = nullptr;
    std::uint32_t first_row = 0;
    /// Both areas end on this row and neither is a whole column: their arrays'
    /// rows are known before they are read.
    std::optional<std::uint32_t> last_row;
};

std::optional<ProductBlocks> product_blocks(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    if (arguments.size() > 2)
        return std::nullopt;
    ProductBlocks blocks;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::optional<ReferenceArea> written = written_column_area(context, frame, arguments[at]);
        if (!written || (at != 0 && written->first_row != blocks.first_row))
            return std::nullopt;
        const ReferenceArea& area = *written;
        const LiteralBlock* block = literal_block(context, area.sheet(), area.first_column, 0);
        if (block == nullptr)
            return std::nullopt;
        if (at == 0)
            blocks.last_row = area.last_row;
        if (area.whole_column || blocks.last_row != area.last_row)
            blocks.last_row.reset();
        blocks.first_row = area.first_row;
        (at == 0 ? blocks.first : blocks.second) = block;
    }
    return blocks;
}

// A product sum already remembered for the arguments' blocks, with the charges
// their evaluation would make, in order: each argument's array against
// max_array_cells, then its reads. None when it does not apply (the arguments
// are then evaluated); the nesting depth must leave room for each argument's
// evaluation, which then cannot fail on it.
std::optional<RuntimeValue> remembered_product(const EvaluationContext& context, const EvaluationFrame& frame,
    const std::optional<ProductBlocks>& blocks, std::size_t arguments)
{
    constexpr int depth_room = 8;
    if (!blocks || !blocks->last_row || evaluation_depth_left() <= depth_room)
        return std::nullopt;
    const RuntimeValue* known = remembered_block_result(context,
        BlockResultKey{blocks->first, blocks->second, blocks->first_row, *blocks->last_row, sum_product_result});
    if (known == nullptr)
        return std::nullopt;
    const std::uint64_t rows = *blocks->last_row - blocks->first_row + 1;
    for (std::size_t at = 0; at < arguments; ++at) {
        if (!context.limits().within(LimitKind::ArrayCells, rows))
            return RuntimeValue::error(resource_limit_error(LimitKind::ArrayCells));
        if (FormulaError error = charge_cell_reads(context, frame, rows); error != FormulaError::NoError)
            return RuntimeValue::error(error);
    }
    return *known;
}

RuntimeValue sum_product_function(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const std::optional<ProductBlocks> blocks = product_blocks(context, frame, arguments);
    if (auto known = remembered_product(context, frame, blocks, arguments.size()))
        return std::move(*known);
    std::vector<EvaluatedArray> arrays;
    arrays.reserve(arguments.size());
    for (const Expression& argument : arguments) {
        auto array = evaluate_expression(context, frame, argument);
        if (!array)
            return RuntimeValue::error(array.error());
        arrays.push_back(std::move(*array));
    }
    const std::uint32_t rows = arrays.front().array.rows;
    const std::uint32_t columns = arrays.front().array.columns;
    for (const EvaluatedArray& array : arrays)
        if (array.array.rows != rows || array.array.columns != columns)
            return RuntimeValue::error(FormulaError::Value);
    const std::uint64_t cells = std::uint64_t{rows} * columns;
    if (!context.limits().within(LimitKind::ArrayCells, cells))
        return RuntimeValue::error(resource_limit_error(LimitKind::ArrayCells));
    std::optional<BlockResultKey> key;
    if (blocks && rows != 0)
        key = BlockResultKey{blocks->first, blocks->second, blocks->first_row, blocks->first_row + rows - 1,
            sum_product_result};
    if (key)
        if (const RuntimeValue* known = remembered_block_result(context, *key))
            return *known;
    RuntimeValue result = sum_of_products(context, arrays, cells);
    if (key)
        remember_block_result(context, *key, result);
    return result;
}

RuntimeValue sum_of_products(const EvaluationContext& context, const std::vector<EvaluatedArray>& arrays,
    std::uint64_t cells)
{
    RunningSum sum = RunningSum::for_semantics(context.options.arithmetic_semantics);
    for (std::size_t position = 0; position < cells; ++position) {
        double product = 1.0;
        std::optional<Decimal> exact = Decimal{1, 0};
        for (const EvaluatedArray& array : arrays) {
            const RuntimeValue& value = array.array.values[position];
            double factor = 0;
            std::optional<Decimal> factor_exact = Decimal{};
            switch (value.kind()) {
            case ValueKind::Number:
                factor = value.as_number();
                factor_exact = array.exact_at(position);
                break;
            case ValueKind::Blank:
            case ValueKind::Text:
            case ValueKind::Boolean: break;
            case ValueKind::Error: return value;
            }
            product *= factor;
            if (exact && factor_exact)
                exact = exact_product(*exact, *factor_exact);
            else
                exact.reset();
        }
        running_sum_add(sum, product, exact);
    }
    return RuntimeValue::number(sum.value);
}

// Whether INDEX's or MATCH's first or second argument is an array value (an
// array constant, a function's array result, a LET value) rather than a
// reference: those are read by position, the reference forms stay as they are.
bool is_array_value_argument(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    auto areas = evaluate_as_reference(context, frame, node);
    return !areas && areas.error() == FormulaError::Value;
}

// A position argument of INDEX truncated toward zero, saturated far past any
// array size so that a huge one compares as out of range.
std::expected<std::int64_t, FormulaError> index_position(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    auto number = value_to_number(evaluate_scalar(context, frame, node).value);
    if (!number)
        return std::unexpected(number.error());
    if (std::isnan(*number))
        return std::unexpected(FormulaError::Value);
    constexpr double bound = 9.0e18; // inside int64, far past every array size
    return static_cast<std::int64_t>(std::trunc(std::clamp(*number, -bound, bound)));
}

// INDEX over an array value, by the reference form's rules: one row read
// along its columns when column_num is absent, 0 keeps every row (column),
// negative is #VALUE!, past the array #REF!, and only area 1 exists. A table
// of several rows and columns without column_num gives the whole row.
ArrayResult index_of_array_value(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    EvaluatedArray source = BX_TRY(evaluate_array_argument(context, frame, arguments[0]));
    std::int64_t row_index = BX_TRY(index_position(context, frame, arguments[1]));
    std::int64_t column_index = 1;
    const std::int64_t rows = source.array.rows;
    const std::int64_t columns = source.array.columns;
    if (is_absent(arguments, 2)) {
        if (rows == 1 && columns > 1) {
            column_index = row_index;
            row_index = 1;
        } else if (columns > 1) {
            column_index = 0;
        }
    } else {
        column_index = BX_TRY(index_position(context, frame, arguments[2]));
    }
    if (!is_absent(arguments, 3)) {
        const std::int64_t area_number = BX_TRY(index_position(context, frame, arguments[3]));
        if (area_number < 1)
            return std::unexpected(FormulaError::Value);
        if (area_number > 1)
            return std::unexpected(FormulaError::Ref);
    }
    if (row_index < 0 || column_index < 0)
        return std::unexpected(FormulaError::Value);
    if (row_index > rows || column_index > columns)
        return std::unexpected(FormulaError::Ref);
    const auto first_row = static_cast<std::uint32_t>(row_index == 0 ? 0 : row_index - 1);
    const auto first_column = static_cast<std::uint32_t>(column_index == 0 ? 0 : column_index - 1);
    const std::uint32_t result_rows = row_index == 0 ? source.array.rows : 1;
    const std::uint32_t result_columns = column_index == 0 ? source.array.columns : 1;
    EvaluatedArray result = EvaluatedArray::with_room(result_rows, result_columns);
    const bool with_exact = !source.exact.empty();
    for (std::uint32_t r = 0; r < result_rows; ++r) {
        for (std::uint32_t c = 0; c < result_columns; ++c) {
            const std::size_t at = std::size_t{first_row + r} * source.array.columns + first_column + c;
            result.array.values.push_back(source.array.values[at]);
            if (with_exact)
                result.exact.push_back(source.exact_at(at));
        }
    }
    return result;
}

// INDEX on the scalar path: the designated area intersected with the row or
// column of the formula cell, as implicit intersection does.
RuntimeValue index_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    if (is_array_value_argument(context, frame, arguments[0])) {
        auto picked = index_of_array_value(context, frame, arguments);
        if (!picked)
            return RuntimeValue::error(picked.error());
        return picked->array.values.empty() ? RuntimeValue::error(FormulaError::Value) : picked->array.values.front();
    }
    auto area = evaluate_reference_function(context, frame, arguments);
    if (!area)
        return RuntimeValue::error(area.error());
    auto cell = implicit_intersection_cell(*area, frame.row, frame.column);
    if (!cell)
        return RuntimeValue::error(cell.error());
    auto value = next_range_cell_value(context, frame, *cell);
    return value ? std::move(*value) : RuntimeValue::error(value.error());
}

// MATCH's match type: 1 when absent, else exactly 1, 0 or -1 (#N/A otherwise).
std::expected<MatchType, FormulaError> match_type_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    double match_type = 1;
    if (arguments.size() == 3)
        match_type = BX_TRY(value_to_number(evaluate_scalar(context, frame, arguments[2]).value));
    if (match_type != 1 && match_type != 0 && match_type != -1)
        return std::unexpected(FormulaError::NA);
    return match_type == 0 ? MatchType::Exact : match_type == 1 ? MatchType::Ascending : MatchType::Descending;
}

// The match type read once the searched line is known; a blank or empty-text
// lookup value then matches nothing (#N/A), whatever the line holds.
std::expected<MatchType, FormulaError> match_type_for_lookup(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, const RuntimeValue& lookup)
{
    const MatchType type = BX_TRY(match_type_argument(context, frame, arguments));
    if (lookup.is_blank() || (lookup.is_text() && lookup.as_text().empty()))
        return std::unexpected(FormulaError::NA);
    return type;
}

Criterion match_criterion(const RuntimeValue& lookup)
{
    return lookup.is_number() ? Criterion::equal_number(lookup.as_number())
        : lookup.is_text()    ? Criterion::equal_text(lookup.as_text())
                              : Criterion::equal_logical(lookup.as_boolean());
}

// MATCH over an array value (FILTER, SORT, a constant): the one row or column
// is scanned as the cells of a range are, in every match type.
RuntimeValue match_in_array_value(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, const RuntimeValue& lookup)
{
    auto searched = evaluate_array_expression(context, frame, arguments[1]);
    if (!searched)
        return RuntimeValue::error(searched.error());
    if (searched->rows != 1 && searched->columns != 1)
        return RuntimeValue::error(FormulaError::NA);
    auto type = match_type_for_lookup(context, frame, arguments, lookup);
    if (!type)
        return RuntimeValue::error(type.error());
    WildcardStepBudget budget{0, context.limits().max_function_iterations};
    auto found = match_position_in_values(frame, searched->values, match_criterion(lookup), lookup, *type, budget);
    if (!found)
        return RuntimeValue::error(found.error());
    if (*found == 0)
        return RuntimeValue::error(FormulaError::NA);
    return RuntimeValue::number(static_cast<double>(*found));
}

RuntimeValue match_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    RuntimeValue lookup = evaluate_scalar(context, frame, arguments[0]).value;
    if (lookup.is_error())
        return lookup;
    if (is_array_value_argument(context, frame, arguments[1]))
        return match_in_array_value(context, frame, arguments, lookup);
    auto area = evaluate_reference(context, frame, arguments[1]);
    if (!area)
        return RuntimeValue::error(area.error());
    const bool down = area->first_column == area->last_column;
    if (!down && area->first_row != area->last_row)
        return RuntimeValue::error(FormulaError::Unsupported);
    auto type = match_type_for_lookup(context, frame, arguments, lookup);
    if (!type)
        return RuntimeValue::error(type.error());
    const Criterion criterion = match_criterion(lookup);
    std::uint64_t length = 0;
    if (down) {
        std::uint32_t last_row = area_last_row(context, *area);
        if (last_row < area->first_row)
            return RuntimeValue::error(FormulaError::NA);
        length = last_row - area->first_row + 1;
    } else {
        length = area->last_column - area->first_column + 1;
    }
    if (!context.limits().within(LimitKind::ArrayCells, length))
        return RuntimeValue::error(resource_limit_error(LimitKind::ArrayCells));
    WildcardStepBudget budget{0, context.limits().max_function_iterations};
    auto found = match_position(context, frame, *area, down, length, criterion, lookup, *type, budget);
    if (!found)
        return RuntimeValue::error(found.error());
    if (*found == 0)
        return RuntimeValue::error(FormulaError::NA);
    return RuntimeValue::number(static_cast<double>(*found));
}

// An empty result of rows x columns, its values reserved, within max_array_cells.
ArrayResult sized_result(const EvaluationContext& context, std::uint32_t rows, std::uint32_t columns)
{
    if (!context.limits().within(LimitKind::ArrayCells, std::uint64_t{rows} * columns))
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    EvaluatedArray result = EvaluatedArray::with_room(rows, columns);
    return result;
}

std::optional<ArrayResult> count_criteria_array(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, PairCount pairs)
{
    auto prepared = prepare_criteria_range(context, frame, arguments, pairs);
    if (!prepared)
        return std::nullopt;
    bool any_range = false;
    for (const Expression* node : prepared->criteria) {
        auto area = evaluate_reference(context, frame, *node);
        any_range = any_range || (area && !area->is_single_cell());
    }
    if (!any_range)
        return std::nullopt;
    std::vector<EvaluatedArray> arrays;
    std::uint32_t rows = 1, columns = 1;
    for (const Expression* node : prepared->criteria) {
        auto area = evaluate_reference(context, frame, *node);
        if (area && !area->is_single_cell()) {
            auto array = evaluate_expression(context, frame, *node);
            if (!array)
                return ArrayResult(std::unexpected(array.error()));
            arrays.push_back(std::move(*array));
        } else {
            arrays.push_back(EvaluatedArray::from_scalar(evaluate_scalar(context, frame, *node)));
        }
        rows = std::max(rows, arrays.back().array.rows);
        columns = std::max(columns, arrays.back().array.columns);
    }
    auto sized = sized_result(context, rows, columns);
    if (!sized)
        return ArrayResult(std::unexpected(sized.error()));
    EvaluatedArray result = std::move(*sized);
    WildcardStepBudget budget{0, context.limits().max_function_iterations};
    std::vector<Criterion> criteria(arrays.size());
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            RuntimeValue cell;
            for (std::size_t k = 0; k < arrays.size() && !cell.is_error(); ++k) {
                auto criterion = parse_criterion(broadcast_value(arrays[k].array, r, c));
                if (criterion)
                    criteria[k] = std::move(*criterion);
                else
                    cell = RuntimeValue::error(criterion.error());
            }
            if (!cell.is_error()) {
                auto counted = count_matching_cells(context, frame, prepared->areas, criteria, budget, BudgetReuse::Shared);
                cell = counted ? RuntimeValue::number(*counted) : RuntimeValue::error(counted.error());
            }
            result.array.values.push_back(std::move(cell));
        }
    }
    return ArrayResult(std::move(result));
}

// IF over a condition array: a branch is evaluated only when some element selects it.
ArrayResult if_array(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    EvaluatedArray condition = BX_TRY(evaluate_expression(context, frame, arguments[0]));
    bool any_true = false, any_false = false;
    for (const RuntimeValue& value : condition.array.values) {
        auto truth = value_to_boolean(value);
        if (truth) {
            any_true = any_true || *truth;
            any_false = any_false || !*truth;
        }
    }
    auto branch = [&](std::size_t position, RuntimeValue absent) -> ArrayResult {
        if (position >= arguments.size())
            return EvaluatedArray::from_scalar(EvaluatedScalar::of(std::move(absent)));
        if (node_kind(arguments[position]) == ExpressionKind::MissingArgument)
            return EvaluatedArray::from_scalar(EvaluatedScalar::of(RuntimeValue::number(0)));
        return evaluate_expression(context, frame, arguments[position]);
    };
    std::optional<EvaluatedArray> when_true, when_false;
    std::uint32_t rows = condition.array.rows, columns = condition.array.columns;
    if (any_true) {
        when_true = BX_TRY(branch(1, RuntimeValue::boolean(false)));
        rows = std::max(rows, when_true->array.rows);
        columns = std::max(columns, when_true->array.columns);
    }
    if (any_false) {
        when_false = BX_TRY(branch(2, RuntimeValue::boolean(false)));
        rows = std::max(rows, when_false->array.rows);
        columns = std::max(columns, when_false->array.columns);
    }
    // The result is written over an array of its own size when one is at
    // hand (a branch, else the condition): its element at a place is read
    // before it is written, and the other arrays are only read.
    const std::size_t cells = std::size_t{rows} * columns;
    auto result_sized = [&](const std::optional<EvaluatedArray>& array) {
        return array && array->array.rows == rows && array->array.columns == columns
            && array->array.values.size() == cells;
    };
    EvaluatedArray* host = result_sized(when_true) ? &*when_true : result_sized(when_false) ? &*when_false : nullptr;
    if (host == nullptr && condition.array.rows == rows && condition.array.columns == columns
        && condition.array.values.size() == cells)
        host = &condition;
    if (host == nullptr) {
        EvaluatedArray result = BX_TRY(sized_result(context, rows, columns));
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < columns; ++c) {
                auto truth = value_to_boolean(broadcast_value(condition.array, r, c));
                if (!truth)
                    result.array.values.push_back(RuntimeValue::error(truth.error()));
                else
                    result.array.values.push_back(broadcast_value((*truth ? when_true : when_false)->array, r, c));
            }
        }
        return result;
    }
    if (!context.limits().within(LimitKind::ArrayCells, cells))
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    std::vector<RuntimeValue>& values = host->array.values;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::size_t at = std::size_t{r} * columns + c;
            auto truth = value_to_boolean(host == &condition ? values[at] : broadcast_value(condition.array, r, c));
            if (!truth) {
                values[at] = RuntimeValue::error(truth.error());
                continue;
            }
            EvaluatedArray& chosen = *(*truth ? when_true : when_false);
            if (&chosen != host)
                values[at] = broadcast_value(chosen.array, r, c);
        }
    }
    // The elements keep no exact decimals, as a result built afresh keeps none.
    return EvaluatedArray::from_array(std::move(host->array));
}

// IFERROR in array evaluation: each ordinary error of the value gives way to
// the fallback's element at its place, the two broadcast as IF's branches
// are; a value that is one error is replaced by the whole fallback, so
// IFERROR(NA(), G12:G14) spills the range. The fallback is evaluated only
// when an error needs it.
ArrayResult if_error_array(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    auto is_trapped = [](const RuntimeValue& value) { return value.is_error() && !is_fatal_error(value.as_error()); };
    ArrayResult value = evaluate_expression(context, frame, arguments[0]);
    if (!value) {
        if (is_fatal_error(value.error()))
            return value;
        return evaluate_expression(context, frame, arguments[1]);
    }
    const RuntimeArray& values = value->array;
    if (std::none_of(values.values.begin(), values.values.end(), is_trapped))
        return value;
    EvaluatedArray fallback = BX_TRY(evaluate_expression(context, frame, arguments[1]));
    if (values.rows == 1 && values.columns == 1)
        return fallback;
    const std::uint32_t rows = std::max(values.rows, fallback.array.rows);
    const std::uint32_t columns = std::max(values.columns, fallback.array.columns);
    EvaluatedArray result = BX_TRY(sized_result(context, rows, columns));
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            RuntimeValue element = broadcast_value(values, r, c);
            result.array.values.push_back(is_trapped(element) ? broadcast_value(fallback.array, r, c) : std::move(element));
        }
    }
    return result;
}

// The literal that stands for a position's one value on the ordinary road.
Expression position_literal(const RuntimeValue& value)
{
    switch (value.kind()) {
    case ValueKind::Number: return number_node(value.as_number(), std::nullopt);
    case ValueKind::Text: return text_node(value.as_text());
    case ValueKind::Boolean: return boolean_node(value.as_boolean());
    case ValueKind::Error: return error_node(value.as_error());
    case ValueKind::Blank: break;
    }
    return number_node(0, std::nullopt);
}

// One element of an array of INDEX positions: a row (column) of the source
// counted from 0; 0 and negatives are #VALUE!, as one value is no whole row,
// and past the source #REF!.
std::expected<std::uint32_t, FormulaError> index_element_offset(const RuntimeValue& value, std::int64_t extent)
{
    const double number = std::trunc(BX_TRY(value_to_number(value)));
    if (std::isnan(number) || number < 1)
        return std::unexpected(FormulaError::Value);
    if (number > static_cast<double>(extent))
        return std::unexpected(FormulaError::Ref);
    return static_cast<std::uint32_t>(number - 1);
}

// INDEX whose row_num or column_num holds several values picks one value per
// position, the positions broadcast as an operator's operands are, so
// INDEX(g,SEQUENCE(3),2) gives a column of three. Positions are evaluated
// once; when each holds one value the call is answered with them in place,
// by the ordinary rules.
std::optional<ArrayResult> index_at_positions(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, std::vector<Expression>& in_place)
{
    const bool has_column = !is_absent(arguments, 2);
    if (is_literal_kind(node_kind(arguments[1])) && (!has_column || is_literal_kind(node_kind(arguments[2]))))
        return std::nullopt;
    auto positions = [&](std::size_t at) -> ArrayResult {
        ArrayResult values = evaluate_expression(context, frame, arguments[at]);
        if (!values && !is_fatal_error(values.error()))
            return EvaluatedArray::from_scalar(EvaluatedScalar::error(values.error()));
        return values;
    };
    const EvaluatedArray rows_at = BX_TRY(positions(1));
    const EvaluatedArray columns_at = has_column ? BX_TRY(positions(2)) : EvaluatedArray{};
    if (rows_at.array.values.size() == 1 && (!has_column || columns_at.array.values.size() == 1)) {
        in_place.assign(arguments.begin(), arguments.end());
        in_place[1] = position_literal(rows_at.array.values.front());
        if (has_column)
            in_place[2] = position_literal(columns_at.array.values.front());
        return std::nullopt;
    }
    // The source once: an array value, or the whole area INDEX designates.
    std::optional<EvaluatedArray> source;
    ReferenceArea area;
    std::int64_t source_rows = 0;
    std::int64_t source_columns = 0;
    if (is_array_value_argument(context, frame, arguments[0])) {
        source = BX_TRY(evaluate_array_argument(context, frame, arguments[0]));
        if (!is_absent(arguments, 3)) {
            const std::int64_t area_number = BX_TRY(index_position(context, frame, arguments[3]));
            if (area_number != 1)
                return ArrayResult(std::unexpected(area_number < 1 ? FormulaError::Value : FormulaError::Ref));
        }
        source_rows = source->array.rows;
        source_columns = source->array.columns;
    } else {
        std::vector<Expression> whole(arguments.begin(), arguments.end());
        whole.resize(std::max<std::size_t>(whole.size(), 3), empty_argument_node());
        whole[1] = number_node(0, std::nullopt);
        whole[2] = number_node(0, std::nullopt);
        area = BX_TRY(evaluate_reference_function(context, frame, whole));
        source_rows = std::int64_t{area.last_row} - area.first_row + 1;
        source_columns = std::int64_t{area.last_column} - area.first_column + 1;
    }
    // Without column_num a single row is indexed along its columns; a table
    // of several rows and columns would give whole rows, which no one value holds.
    const bool along_row = !has_column && source_rows == 1;
    const std::uint32_t rows = std::max(rows_at.array.rows, has_column ? columns_at.array.rows : 1u);
    const std::uint32_t columns = std::max(rows_at.array.columns, has_column ? columns_at.array.columns : 1u);
    EvaluatedArray result = BX_TRY(sized_result(context, rows, columns));
    if (const FormulaError limit = charge_function_iterations(context.limits(), *frame.counters,
            std::uint64_t{rows} * columns);
        limit != FormulaError::NoError)
        return ArrayResult(std::unexpected(limit));
    auto element = [&](std::uint32_t r, std::uint32_t c) -> std::expected<RuntimeValue, FormulaError> {
        if (frame.is_cancelled())
            return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
        std::uint32_t row = 0;
        std::uint32_t column = 0;
        const RuntimeValue at_row = broadcast_value(rows_at.array, r, c);
        if (along_row) {
            column = BX_TRY(index_element_offset(at_row, source_columns));
        } else {
            row = BX_TRY(index_element_offset(at_row, source_rows));
            if (has_column)
                column = BX_TRY(index_element_offset(broadcast_value(columns_at.array, r, c), source_columns));
            else if (source_columns > 1)
                return std::unexpected(FormulaError::Value);
        }
        if (source)
            return source->array.at(row, column);
        return next_range_cell_value(context, frame,
            CellKey{area.sheet(), area.first_row + row, area.first_column + column});
    };
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            auto value = element(r, c);
            if (!value && is_fatal_error(value.error()))
                return ArrayResult(std::unexpected(value.error()));
            result.array.values.push_back(value ? std::move(*value) : RuntimeValue::error(value.error()));
        }
    }
    return ArrayResult(std::move(result));
}

ArrayResult index_array(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList given)
{
    std::vector<Expression> in_place;
    if (auto picked = index_at_positions(context, frame, given, in_place))
        return std::move(*picked);
    const ArgumentList arguments = in_place.empty() ? given : ArgumentList(in_place);
    if (is_array_value_argument(context, frame, arguments[0]))
        return index_of_array_value(context, frame, arguments);
    ReferenceArea area = BX_TRY(evaluate_reference_function(context, frame, arguments));
    WholeColumnExtent extent = whole_column_extent(context.column_extents, context.spill_regions, {&area, 1});
    ArrayCellBudget budget{extent.found, extent.row_extent, 0};
    return read_area_as_array(context, frame, area, budget);
}

} // namespace

std::optional<ArrayResult> core_family_array_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<CoreFunction>(index)) {
    case CoreFunction::If: return if_array(context, frame, arguments);
    case CoreFunction::Countif: return count_criteria_array(context, frame, arguments, PairCount::One);
    case CoreFunction::Countifs: return count_criteria_array(context, frame, arguments, PairCount::Many);
    case CoreFunction::Index: return index_array(context, frame, arguments);
    case CoreFunction::Iferror: return if_error_array(context, frame, arguments);
    case CoreFunction::And:
    case CoreFunction::Lower:
    case CoreFunction::Text:
    case CoreFunction::Sumproduct:
    case CoreFunction::Match:
    case CoreFunction::XludfDummyfunction: break;
    }
    return std::nullopt;
}

std::string lowercase_text(std::string_view text)
{
    return to_lowercase_with_final_sigma(text);
}

RuntimeValue evaluate_optional_argument(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression* argument, RuntimeValue fallback)
{
    if (argument == nullptr)
        return fallback;
    if (node_kind(*argument) == ExpressionKind::MissingArgument)
        return RuntimeValue::number(0);
    return evaluate_scalar(context, frame, *argument).value;
}

RuntimeValue core_family_call(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    switch (static_cast<CoreFunction>(index)) {
    case CoreFunction::If: return if_function(context, frame, arguments);
    case CoreFunction::And: return and_function(context, frame, arguments);
    case CoreFunction::Iferror: return if_error_function(context, frame, arguments);
    case CoreFunction::Lower: return lower_function(context, frame, arguments);
    case CoreFunction::Text: return text_function(context, frame, arguments);
    case CoreFunction::Countif: return count_criteria_scalar(context, frame, arguments, PairCount::One);
    case CoreFunction::Countifs: return count_criteria_scalar(context, frame, arguments, PairCount::Many);
    case CoreFunction::Sumproduct: return sum_product_function(context, frame, arguments);
    case CoreFunction::Index: return index_function(context, frame, arguments);
    case CoreFunction::Match: return match_function(context, frame, arguments);
    case CoreFunction::XludfDummyfunction: return RuntimeValue::error(FormulaError::Name);
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
