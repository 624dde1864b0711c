// Bodies of the DynamicArray family, in table order. Every body checks its
// argument count, evaluates its arrays (exact decimals dropped), charges its
// work to the function-iteration budget before the walk, refuses an output
// above max_array_cells and polls cancellation once per element.
#include "brindlex/calculation/functions/family_bodies.h"
#include "brindlex/calculation/functions/support/argument_slots.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

#include "brindlex/calculation/functions/support/sort_order.h"
#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brindlex::calculation {

namespace {

using ArrayOrError = std::expected<RuntimeArray, FormulaError>;

// Which sibling of a shared body runs.
enum class FlatShape : std::uint8_t { Column, Row };
enum class WrapBy : std::uint8_t { Columns, Rows };
enum class TakeOrDrop : std::uint8_t { Take, Drop };
enum class StackDirection : std::uint8_t { Horizontal, Vertical };

[[nodiscard]] FormulaError cancelled_error() { return resource_limit_error(LimitKind::FunctionIterations); }

[[nodiscard]] ArrayOrError evaluate_array(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    return evaluate_array_expression(context, frame, node);
}

[[nodiscard]] FormulaError charge_array_work(const EvaluationContext& context, const EvaluationFrame& frame,
    std::uint64_t work)
{
    return charge_function_iterations(context.limits(), *frame.counters, work);
}

[[nodiscard]] FormulaError size_check(const EvaluationContext& context, std::uint64_t rows, std::uint64_t columns)
{
    if (context.limits().within(LimitKind::ArrayCells, rows * columns))
        return FormulaError::NoError;
    return resource_limit_error(LimitKind::ArrayCells);
}

[[nodiscard]] FormulaError fatal_error_scan(const EvaluationFrame& frame, const RuntimeArray& array)
{
    for (const RuntimeValue& value : array.values) {
        if (frame.is_cancelled())
            return cancelled_error();
        if (value.is_error() && is_fatal_error(value.as_error()))
            return value.as_error();
    }
    return FormulaError::NoError;
}

[[nodiscard]] std::uint64_t cells_of(const RuntimeArray& array)
{
    return std::uint64_t{array.rows} * std::uint64_t{array.columns};
}

#define BX_CHECK(expression)                                                                                           \
    do {                                                                                                               \
        if (const FormulaError bx_check_error_ = (expression); bx_check_error_ != FormulaError::NoError)              \
            return std::unexpected(bx_check_error_);                                                                   \
    } while (false)

// An array argument evaluated, its cells charged and then scanned: a fatal
// error anywhere in it ends the call.
[[nodiscard]] ArrayOrError evaluate_scanned_array(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    RuntimeArray array = BX_TRY(evaluate_array(context, frame, node));
    BX_CHECK(charge_array_work(context, frame, cells_of(array)));
    BX_CHECK(fatal_error_scan(frame, array));
    return array;
}

// An integer argument: absent or empty gives the default; otherwise the
// number truncated toward zero, a magnitude at or past 2^63 #NUM!.
[[nodiscard]] std::expected<std::int64_t, FormulaError> integer_argument_or_default(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot, std::int64_t fallback)
{
    if (is_absent(arguments, slot))
        return fallback;
    const EvaluatedScalar scalar = evaluate_scalar(context, frame, arguments[slot]);
    const double number = std::trunc(BX_TRY(value_to_number(scalar.value)));
    if (!std::isfinite(number) || std::fabs(number) >= two_pow_63)
        return std::unexpected(FormulaError::Num);
    return static_cast<std::int64_t>(number);
}

[[nodiscard]] std::expected<bool, FormulaError> boolean_argument_or_false(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot)
{
    if (is_absent(arguments, slot))
        return false;
    return value_to_boolean(evaluate_scalar(context, frame, arguments[slot]).value);
}

// A size argument: absent or empty keeps the current size; 1 to 2^32 - 1.
[[nodiscard]] std::expected<std::uint32_t, FormulaError> dimension_argument_or_current(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot,
    std::uint32_t current)
{
    if (is_absent(arguments, slot))
        return current;
    const EvaluatedScalar scalar = evaluate_scalar(context, frame, arguments[slot]);
    const double number = std::trunc(BX_TRY(value_to_number(scalar.value)));
    if (!std::isfinite(number) || number > static_cast<double>(max_array_dimension))
        return std::unexpected(FormulaError::Num);
    if (number < 1)
        return std::unexpected(FormulaError::Value);
    return static_cast<std::uint32_t>(number);
}

// The pad value: #N/A unless given; a fatal error value is the call's error.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> pad_value_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot)
{
    if (is_absent(arguments, slot))
        return RuntimeValue::error(FormulaError::NA);
    RuntimeValue value = evaluate_scalar(context, frame, arguments[slot]).value;
    if (value.is_error() && is_fatal_error(value.as_error()))
        return std::unexpected(value.as_error());
    return value;
}

[[nodiscard]] RuntimeArray shaped(std::uint32_t rows, std::uint32_t columns)
{
    RuntimeArray array;
    array.rows = rows;
    array.columns = columns;
    array.values.reserve(std::size_t{rows} * columns);
    return array;
}

// A rows x columns array filled in row order from `cell_at(row, column)`, the
// cancellation polled before every cell.
template <typename CellAt>
[[nodiscard]] ArrayOrError filled_array(const EvaluationFrame& frame, std::uint32_t rows, std::uint32_t columns,
    CellAt cell_at)
{
    RuntimeArray out = shaped(rows, columns);
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column) {
            if (frame.is_cancelled())
                return std::unexpected(cancelled_error());
            out.values.push_back(cell_at(row, column));
        }
    }
    return out;
}

// The rows (or columns) of `array` that `indices` name, in their order; the
// other axis stays whole.
[[nodiscard]] ArrayOrError reorder(const EvaluationFrame& frame, const RuntimeArray& array,
    std::span<const std::uint32_t> indices, SortAxis axis)
{
    const auto picked = static_cast<std::uint32_t>(indices.size());
    if (axis == SortAxis::Rows)
        return filled_array(frame, picked, array.columns,
            [&](std::uint32_t row, std::uint32_t column) -> const RuntimeValue& {
                return array.at(indices[row], column);
            });
    return filled_array(frame, array.rows, picked,
        [&](std::uint32_t row, std::uint32_t column) -> const RuntimeValue& { return array.at(row, indices[column]); });
}

// The axis a one-column or one-row vector runs along beside `array`: a column
// as tall as the array picks rows, a row as wide picks columns; otherwise none.
[[nodiscard]] std::optional<SortAxis> vector_axis_along(const RuntimeArray& vector, const RuntimeArray& array)
{
    if (vector.rows == array.rows && vector.columns == 1)
        return SortAxis::Rows;
    if (vector.rows == 1 && vector.columns == array.columns)
        return SortAxis::Columns;
    return std::nullopt;
}

[[nodiscard]] std::vector<std::uint32_t> identity_indices(std::uint32_t count)
{
    std::vector<std::uint32_t> indices(count);
    std::iota(indices.begin(), indices.end(), 0u);
    return indices;
}

[[nodiscard]] ArrayOrError expand_array(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const RuntimeArray array = BX_TRY(evaluate_scanned_array(context, frame, arguments[0]));
    const std::uint32_t rows = BX_TRY(dimension_argument_or_current(context, frame, arguments, 1, array.rows));
    const std::uint32_t columns = BX_TRY(dimension_argument_or_current(context, frame, arguments, 2, array.columns));
    if (rows < array.rows || columns < array.columns)
        return std::unexpected(FormulaError::Value);
    BX_CHECK(size_check(context, rows, columns));
    BX_CHECK(charge_array_work(context, frame, std::uint64_t{rows} * columns));
    const RuntimeValue pad = BX_TRY(pad_value_argument(context, frame, arguments, 3));
    return filled_array(frame, rows, columns, [&](std::uint32_t row, std::uint32_t column) -> const RuntimeValue& {
        return row < array.rows && column < array.columns ? array.at(row, column) : pad;
    });
}

// The chosen rows (or columns) of `array`, in the order given: refused above
// max_array_cells and charged before they are copied.
[[nodiscard]] ArrayOrError chosen_lines(const EvaluationContext& context, const EvaluationFrame& frame,
    const RuntimeArray& array, std::span<const std::uint32_t> positions, SortAxis axis)
{
    const auto kept = static_cast<std::uint32_t>(positions.size());
    const std::uint32_t rows = axis == SortAxis::Rows ? kept : array.rows;
    const std::uint32_t columns = axis == SortAxis::Rows ? array.columns : kept;
    BX_CHECK(size_check(context, rows, columns));
    BX_CHECK(charge_array_work(context, frame, std::uint64_t{rows} * columns));
    return reorder(frame, array, positions, axis);
}

[[nodiscard]] ArrayOrError filter_array(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const RuntimeArray array = BX_TRY(evaluate_array(context, frame, arguments[0]));
    const RuntimeArray include = BX_TRY(evaluate_array(context, frame, arguments[1]));
    const std::optional<SortAxis> include_axis = vector_axis_along(include, array);
    if (!include_axis)
        return std::unexpected(FormulaError::Value);
    const SortAxis axis = *include_axis;
    const std::uint64_t work = cells_of(array) + cells_of(include);
    if (work < cells_of(array))
        return std::unexpected(FormulaError::Num);
    BX_CHECK(charge_array_work(context, frame, work));
    std::vector<std::uint32_t> selected;
    for (std::size_t i = 0; i < include.values.size(); ++i) {
        if (frame.is_cancelled())
            return std::unexpected(cancelled_error());
        if (BX_TRY(value_to_boolean(include.values[i])))
            selected.push_back(static_cast<std::uint32_t>(i));
    }
    if (selected.empty()) {
        if (is_absent(arguments, 2))
            return std::unexpected(FormulaError::Calc);
        return RuntimeArray::single(evaluate_scalar(context, frame, arguments[2]).value);
    }
    return chosen_lines(context, frame, array, selected, axis);
}

[[nodiscard]] ArrayOrError sort_array(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const RuntimeArray array = BX_TRY(evaluate_array(context, frame, arguments[0]));
    const bool by_column = BX_TRY(boolean_argument_or_false(context, frame, arguments, 3));
    const std::int64_t sort_index = BX_TRY(integer_argument_or_default(context, frame, arguments, 1, 1));
    const std::uint32_t key_range = by_column ? array.rows : array.columns;
    if (sort_index < 1 || sort_index > std::int64_t{key_range})
        return std::unexpected(FormulaError::Value);
    const std::int64_t sort_order = BX_TRY(integer_argument_or_default(context, frame, arguments, 2, 1));
    if (sort_order != 1 && sort_order != -1)
        return std::unexpected(FormulaError::Value);
    const std::uint32_t count = by_column ? array.columns : array.rows;
    BX_CHECK(charge_array_work(context, frame, 64 * std::uint64_t{count}));
    const SortAxis axis = by_column ? SortAxis::Columns : SortAxis::Rows;
    std::vector<std::uint32_t> indices = identity_indices(count);
    BX_CHECK(sort_indices_by_key(indices, array, axis, static_cast<std::uint32_t>(sort_index - 1),
                                 sort_order == 1 ? SortDirection::Ascending : SortDirection::Descending,
                                 frame.cancellation));
    return reorder(frame, array, indices, axis);
}

// The number of merge comparisons charged per key: n x ceil(log2 n).
[[nodiscard]] std::uint64_t merge_work(std::uint64_t count)
{
    if (count < 2)
        return 0;
    std::uint64_t passes = 0;
    while ((std::uint64_t{1} << passes) < count)
        ++passes;
    return count * passes;
}

[[nodiscard]] ArrayOrError sort_by_keys(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    if (arguments.size() < 3 || arguments.size() % 2 == 0)
        return std::unexpected(FormulaError::Value);
    const RuntimeArray array = BX_TRY(evaluate_scanned_array(context, frame, arguments[0]));
    const std::size_t pairs = (arguments.size() - 1) / 2;
    std::vector<RuntimeArray> key_arrays;
    key_arrays.reserve(pairs);
    std::vector<SortKey> keys;
    keys.reserve(pairs);
    std::optional<SortAxis> axis;
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        if (frame.is_cancelled())
            return std::unexpected(cancelled_error());
        RuntimeArray key = BX_TRY(evaluate_scanned_array(context, frame, arguments[1 + 2 * pair]));
        const std::optional<SortAxis> orientation = vector_axis_along(key, array);
        if (!orientation || (axis && *axis != *orientation))
            return std::unexpected(FormulaError::Value);
        axis = orientation;
        const EvaluatedScalar order_value = evaluate_scalar(context, frame, arguments[2 + 2 * pair]);
        const double order = std::trunc(BX_TRY(value_to_number(order_value.value)));
        if (std::fabs(order) >= two_pow_63)
            return std::unexpected(FormulaError::Num);
        if (order != 1 && order != -1)
            return std::unexpected(FormulaError::Value);
        key_arrays.push_back(std::move(key));
        keys.push_back({nullptr, order == 1 ? SortDirection::Ascending : SortDirection::Descending});
    }
    for (std::size_t pair = 0; pair < pairs; ++pair)
        keys[pair].values = &key_arrays[pair];
    const std::uint32_t count = *axis == SortAxis::Rows ? array.rows : array.columns;
    const std::uint64_t per_key = merge_work(count);
    if (per_key != 0 && pairs > std::numeric_limits<std::uint64_t>::max() / per_key)
        return std::unexpected(FormulaError::Num);
    BX_CHECK(size_check(context, array.rows, array.columns));
    const std::uint64_t keyed = pairs * per_key;
    const std::uint64_t total = keyed + per_key + cells_of(array);
    if (total < keyed)
        return std::unexpected(FormulaError::Num);
    BX_CHECK(charge_array_work(context, frame, total));
    std::vector<std::uint32_t> indices = identity_indices(count);
    BX_CHECK(sort_key_order(indices, keys, *axis, frame.cancellation));
    return reorder(frame, array, indices, *axis);
}

// TOCOL and TOROW.
[[nodiscard]] ArrayOrError flatten_array(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, FlatShape shape)
{
    const bool row = shape == FlatShape::Row;
    const RuntimeArray array = BX_TRY(evaluate_scanned_array(context, frame, arguments[0]));
    const std::int64_t ignore = BX_TRY(integer_argument_or_default(context, frame, arguments, 1, 0));
    if (ignore < 0 || ignore > 3)
        return std::unexpected(FormulaError::Value);
    const bool by_column = BX_TRY(boolean_argument_or_false(context, frame, arguments, 2));
    BX_CHECK(size_check(context, array.rows, array.columns));
    BX_CHECK(charge_array_work(context, frame, cells_of(array)));
    const bool skip_blanks = ignore == 1 || ignore == 3;
    const bool skip_errors = ignore == 2 || ignore == 3;
    std::vector<RuntimeValue> kept;
    kept.reserve(array.values.size());
    const std::uint32_t outer = by_column ? array.columns : array.rows;
    const std::uint32_t inner = by_column ? array.rows : array.columns;
    for (std::uint32_t i = 0; i < outer; ++i) {
        for (std::uint32_t j = 0; j < inner; ++j) {
            if (frame.is_cancelled())
                return std::unexpected(cancelled_error());
            const RuntimeValue& value = by_column ? array.at(j, i) : array.at(i, j);
            if ((skip_blanks && value.is_blank()) || (skip_errors && value.is_error()))
                continue;
            kept.push_back(value);
        }
    }
    if (kept.empty())
        return std::unexpected(FormulaError::Calc);
    if (kept.size() > max_array_dimension)
        return std::unexpected(FormulaError::Num);
    const auto length = static_cast<std::uint32_t>(kept.size());
    RuntimeArray out;
    out.rows = row ? 1 : length;
    out.columns = row ? length : 1;
    out.values = std::move(kept);
    return out;
}

[[nodiscard]] ArrayOrError transpose_array(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const RuntimeArray array = BX_TRY(evaluate_array(context, frame, arguments[0]));
    BX_CHECK(charge_array_work(context, frame, cells_of(array)));
    return filled_array(frame, array.columns, array.rows,
        [&](std::uint32_t row, std::uint32_t column) -> const RuntimeValue& { return array.at(column, row); });
}

// WRAPCOLS and WRAPROWS.
[[nodiscard]] ArrayOrError wrap_vector(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, WrapBy wrap_by)
{
    const bool rows = wrap_by == WrapBy::Rows;
    const RuntimeArray array = BX_TRY(evaluate_scanned_array(context, frame, arguments[0]));
    if (array.rows != 1 && array.columns != 1)
        return std::unexpected(FormulaError::Value);
    const std::uint64_t length = std::max(array.rows, array.columns);
    const EvaluatedScalar count_value = evaluate_scalar(context, frame, arguments[1]);
    const double wrap = std::trunc(BX_TRY(value_to_number(count_value.value)));
    if (!(wrap >= 1) || wrap > static_cast<double>(max_array_dimension))
        return std::unexpected(FormulaError::Num);
    const auto t = static_cast<std::uint64_t>(wrap);
    const std::uint64_t width = std::min(t, length);
    const std::uint64_t lines = (length + t - 1) / t;
    const std::uint64_t out_rows = rows ? lines : width;
    const std::uint64_t out_columns = rows ? width : lines;
    BX_CHECK(size_check(context, out_rows, out_columns));
    BX_CHECK(charge_array_work(context, frame, out_rows * out_columns + cells_of(array)));
    const RuntimeValue pad = BX_TRY(pad_value_argument(context, frame, arguments, 2));
    return filled_array(frame, static_cast<std::uint32_t>(out_rows), static_cast<std::uint32_t>(out_columns),
        [&](std::uint64_t row, std::uint64_t column) -> const RuntimeValue& {
            const std::uint64_t index = rows ? row * t + column : column * t + row;
            return index < length ? array.values[index] : pad;
        });
}

// A part of one axis: the first element kept and how many.
struct AxisSpan {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// The block of `array` that the row and column spans cut out.
[[nodiscard]] ArrayOrError sub_block(const EvaluationFrame& frame, const RuntimeArray& array, AxisSpan rows,
    AxisSpan columns)
{
    return filled_array(frame, rows.length, columns.length,
        [&](std::uint32_t row, std::uint32_t column) -> const RuntimeValue& {
            return array.at(rows.start + row, columns.start + column);
        });
}

[[nodiscard]] std::expected<AxisSpan, FormulaError> count_span_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot, std::uint32_t length, TakeOrDrop part)
{
    const bool drop = part == TakeOrDrop::Drop;
    if (is_absent(arguments, slot))
        return AxisSpan{0, length};
    const EvaluatedScalar scalar = evaluate_scalar(context, frame, arguments[slot]);
    const double t = std::trunc(BX_TRY(value_to_number(scalar.value)));
    if (!(std::fabs(t) <= static_cast<double>(length)))
        return std::unexpected(FormulaError::Num);
    if (t == 0)
        return std::unexpected(FormulaError::Calc);
    const auto k = static_cast<std::uint32_t>(std::fabs(t));
    if (!drop)
        return t > 0 ? AxisSpan{0, k} : AxisSpan{length - k, k};
    if (k == length)
        return std::unexpected(FormulaError::Calc);
    return t > 0 ? AxisSpan{k, length - k} : AxisSpan{0, length - k};
}

// DROP and TAKE.
[[nodiscard]] ArrayOrError take_or_drop(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, TakeOrDrop part)
{
    const RuntimeArray array = BX_TRY(evaluate_array(context, frame, arguments[0]));
    const AxisSpan rows = BX_TRY(count_span_argument(context, frame, arguments, 1, array.rows, part));
    const AxisSpan columns = BX_TRY(count_span_argument(context, frame, arguments, 2, array.columns, part));
    BX_CHECK(size_check(context, rows.length, columns.length));
    BX_CHECK(charge_array_work(context, frame, std::uint64_t{rows.length} * columns.length));
    return sub_block(frame, array, rows, columns);
}

// VSTACK and HSTACK; shorter parts are padded with #N/A.
[[nodiscard]] ArrayOrError stack_arrays(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, StackDirection direction)
{
    const bool vertical = direction == StackDirection::Vertical;
    std::vector<RuntimeArray> parts;
    parts.reserve(arguments.size());
    std::uint64_t height = 0;
    std::uint64_t width = 0;
    std::uint64_t total = 0;
    for (const Expression& node : arguments) {
        RuntimeArray part = BX_TRY(evaluate_array(context, frame, node));
        const std::uint64_t cells = cells_of(part);
        if (total + cells < total)
            return std::unexpected(FormulaError::Num);
        total += cells;
        BX_TRY(within_function_iterations(context.limits(), total));
        if (vertical) {
            height += part.rows;
            width = std::max<std::uint64_t>(width, part.columns);
        } else {
            height = std::max<std::uint64_t>(height, part.rows);
            width += part.columns;
        }
        if (height > max_array_dimension || width > max_array_dimension)
            return std::unexpected(FormulaError::Num);
        BX_CHECK(size_check(context, height, width));
        parts.push_back(std::move(part));
    }
    const std::uint64_t work = height * width + total;
    if (work < total)
        return std::unexpected(FormulaError::Num);
    BX_CHECK(charge_array_work(context, frame, work));
    const RuntimeValue fill = RuntimeValue::error(FormulaError::NA);
    RuntimeArray out = shaped(static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(width));
    if (vertical) {
        for (const RuntimeArray& part : parts) {
            for (std::uint32_t row = 0; row < part.rows; ++row) {
                for (std::uint64_t column = 0; column < width; ++column) {
                    if (frame.is_cancelled())
                        return std::unexpected(cancelled_error());
                    out.values.push_back(column < part.columns ? part.at(row, static_cast<std::uint32_t>(column))
                                                               : fill);
                }
            }
        }
        return out;
    }
    for (std::uint64_t row = 0; row < height; ++row) {
        for (const RuntimeArray& part : parts) {
            for (std::uint32_t column = 0; column < part.columns; ++column) {
                if (frame.is_cancelled())
                    return std::unexpected(cancelled_error());
                out.values.push_back(row < part.rows ? part.at(static_cast<std::uint32_t>(row), column) : fill);
            }
        }
    }
    return out;
}

// CHOOSECOLS and CHOOSEROWS: positions from every element of
// every further argument, negative ones counted from the end.
[[nodiscard]] ArrayOrError choose_rows_or_columns(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, SortAxis axis)
{
    const bool columns = axis == SortAxis::Columns;
    const RuntimeArray array = BX_TRY(evaluate_array(context, frame, arguments[0]));
    const std::uint32_t length = columns ? array.columns : array.rows;
    const std::uint64_t across = columns ? array.rows : array.columns;
    std::vector<std::uint32_t> positions;
    for (std::size_t slot = 1; slot < arguments.size(); ++slot) {
        const RuntimeArray chosen = BX_TRY(evaluate_array(context, frame, arguments[slot]));
        for (const RuntimeValue& element : chosen.values) {
            if (frame.is_cancelled())
                return std::unexpected(cancelled_error());
            const double t = std::trunc(BX_TRY(value_to_number(element)));
            if (t == 0 || std::fabs(t) > static_cast<double>(length))
                return std::unexpected(FormulaError::Value);
            if (positions.size() == max_array_dimension)
                return std::unexpected(FormulaError::Num);
            const std::uint64_t output = (positions.size() + 1) * across;
            if (!context.limits().within(LimitKind::ArrayCells, output))
                return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
            BX_TRY(within_function_iterations(context.limits(), output));
            positions.push_back(t > 0 ? static_cast<std::uint32_t>(t) - 1
                                      : length - static_cast<std::uint32_t>(-t));
        }
    }
    if (positions.empty())
        return std::unexpected(FormulaError::Value);
    return chosen_lines(context, frame, array, positions, axis);
}

// A computed number joins the result only when finite; otherwise the call is #NUM!.
[[nodiscard]] FormulaError append_finite_number(RuntimeArray& out, double value)
{
    if (!std::isfinite(value))
        return FormulaError::Num;
    out.values.push_back(RuntimeValue::number(value));
    return FormulaError::NoError;
}

// The product a x b with every step charged before any is done.
[[nodiscard]] ArrayOrError matrix_product(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const RuntimeArray left = BX_TRY(evaluate_array(context, frame, arguments[0]));
    const RuntimeArray right = BX_TRY(evaluate_array(context, frame, arguments[1]));
    if (left.columns != right.rows)
        return std::unexpected(FormulaError::Value);
    const std::uint64_t inner = left.columns;
    const std::uint64_t cells = std::uint64_t{left.rows} * right.columns;
    if (inner != 0 && cells > std::numeric_limits<std::uint64_t>::max() / inner)
        return std::unexpected(FormulaError::Num);
    BX_CHECK(size_check(context, left.rows, right.columns));
    BX_CHECK(charge_array_work(context, frame, cells * inner));
    const std::vector<double> a = BX_TRY(numbers_from_values(left.values));
    const std::vector<double> b = BX_TRY(numbers_from_values(right.values));
    RuntimeArray out = shaped(left.rows, right.columns);
    for (std::uint32_t row = 0; row < left.rows; ++row) {
        for (std::uint32_t column = 0; column < right.columns; ++column) {
            double sum = 0;
            for (std::uint64_t k = 0; k < inner; ++k) {
                if (frame.is_cancelled())
                    return std::unexpected(cancelled_error());
                sum += a[std::size_t{row} * inner + k] * b[k * right.columns + column];
            }
            BX_CHECK(append_finite_number(out, sum));
        }
    }
    return out;
}

// A SEQUENCE size: truncated, 1 to 2^32 - 1, else #NUM!.
[[nodiscard]] std::expected<std::uint32_t, FormulaError> sequence_dimension(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot)
{
    if (is_absent(arguments, slot))
        return 1;
    const double number = std::trunc(BX_TRY(evaluate_number_argument(context, frame, arguments[slot])).value.as_number());
    if (!(number >= 1) || number > static_cast<double>(max_array_dimension))
        return std::unexpected(FormulaError::Num);
    return static_cast<std::uint32_t>(number);
}

[[nodiscard]] std::expected<double, FormulaError> sequence_number(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot)
{
    if (is_absent(arguments, slot))
        return 1.0;
    return BX_TRY(evaluate_number_argument(context, frame, arguments[slot])).value.as_number();
}

[[nodiscard]] ArrayOrError sequence(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const std::uint32_t rows = BX_TRY(sequence_dimension(context, frame, arguments, 0));
    const std::uint32_t columns = BX_TRY(sequence_dimension(context, frame, arguments, 1));
    const double start = BX_TRY(sequence_number(context, frame, arguments, 2));
    const double step = BX_TRY(sequence_number(context, frame, arguments, 3));
    BX_CHECK(size_check(context, rows, columns));
    const std::uint64_t cells = std::uint64_t{rows} * columns;
    BX_CHECK(charge_array_work(context, frame, cells));
    RuntimeArray out = shaped(rows, columns);
    for (std::uint64_t i = 0; i < cells; ++i) {
        if (frame.is_cancelled())
            return std::unexpected(cancelled_error());
        BX_CHECK(append_finite_number(out, start + step * static_cast<double>(i)));
    }
    return out;
}

[[nodiscard]] std::expected<std::int64_t, FormulaError> trim_mode_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot)
{
    const std::int64_t mode = BX_TRY(integer_argument_or_default(context, frame, arguments, slot, 3));
    if (mode < 0 || mode > 3)
        return std::unexpected(FormulaError::Value);
    return mode;
}

// The half-open range of lines (rows, or columns along SortAxis::Columns) that survives
// trimming: mode 1 drops leading blank lines, 2 trailing ones, 3 both.
[[nodiscard]] std::expected<AxisSpan, FormulaError> trimmed_bounds(const EvaluationFrame& frame,
    const RuntimeArray& array, std::int64_t mode, SortAxis axis)
{
    const bool columns = axis == SortAxis::Columns;
    const std::uint32_t lines = columns ? array.columns : array.rows;
    const std::uint32_t across = columns ? array.rows : array.columns;
    auto line_has_value = [&](std::uint32_t line) -> std::expected<bool, FormulaError> {
        for (std::uint32_t i = 0; i < across; ++i) {
            if (frame.is_cancelled())
                return std::unexpected(cancelled_error());
            if (!(columns ? array.at(i, line) : array.at(line, i)).is_blank())
                return true;
        }
        return false;
    };
    std::uint32_t first = 0;
    std::uint32_t end = lines;
    if (mode == 1 || mode == 3) {
        while (first < lines && !BX_TRY(line_has_value(first)))
            ++first;
        if (first == lines)
            return std::unexpected(FormulaError::Ref);
    }
    if (mode == 2 || mode == 3) {
        while (end > first && !BX_TRY(line_has_value(end - 1)))
            --end;
        if (end == first)
            return std::unexpected(FormulaError::Ref);
    }
    return AxisSpan{first, end - first};
}

[[nodiscard]] ArrayOrError trim_range(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const RuntimeArray array = BX_TRY(evaluate_scanned_array(context, frame, arguments[0]));
    const std::int64_t row_mode = BX_TRY(trim_mode_argument(context, frame, arguments, 1));
    const std::int64_t column_mode = BX_TRY(trim_mode_argument(context, frame, arguments, 2));
    auto scans = [](std::int64_t mode) -> std::uint64_t { return mode == 3 ? 2 : mode == 0 ? 0 : 1; };
    const std::uint64_t factor = 1 + scans(row_mode) + scans(column_mode);
    if (cells_of(array) > std::numeric_limits<std::uint64_t>::max() / factor)
        return std::unexpected(FormulaError::Num);
    BX_CHECK(charge_array_work(context, frame, cells_of(array) * factor));
    const AxisSpan rows = BX_TRY(trimmed_bounds(frame, array, row_mode, SortAxis::Rows));
    const AxisSpan columns = BX_TRY(trimmed_bounds(frame, array, column_mode, SortAxis::Columns));
    BX_CHECK(size_check(context, rows.length, columns.length));
    return sub_block(frame, array, rows, columns);
}

// UNIQUE's equality: kinds never mix, texts fold ASCII letters only, errors
// (resource limits with their kind) compare by code.
[[nodiscard]] bool unique_values_equal(const RuntimeValue& left, const RuntimeValue& right)
{
    if (left.kind() != right.kind())
        return false;
    switch (left.kind()) {
    case ValueKind::Blank: return true;
    case ValueKind::Number: return left.as_number() == right.as_number();
    case ValueKind::Boolean: return left.as_boolean() == right.as_boolean();
    case ValueKind::Error: return left.as_error() == right.as_error();
    case ValueKind::Text: {
        const std::string_view a = left.as_text();
        const std::string_view b = right.as_text();
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (to_ascii_lower(a[i]) != to_ascii_lower(b[i]))
                return false;
        return true;
    }
    }
    return false;
}

// A hash that agrees with unique_values_equal: -0 hashes as 0, texts by their
// ASCII-folded bytes.
[[nodiscard]] std::uint64_t unique_value_hash(const RuntimeValue& value)
{
    constexpr std::uint64_t prime = 1099511628211ull; // FNV-1a
    std::uint64_t hash = 14695981039346656037ull ^ static_cast<std::uint64_t>(value.kind());
    auto mix = [&](std::uint64_t bits) { hash = (hash ^ bits) * prime; };
    switch (value.kind()) {
    case ValueKind::Blank: break;
    case ValueKind::Number: {
        const double number = value.as_number() == 0 ? 0.0 : value.as_number();
        mix(std::bit_cast<std::uint64_t>(number));
        break;
    }
    case ValueKind::Boolean: mix(value.as_boolean() ? 1 : 0); break;
    case ValueKind::Error: mix(static_cast<std::uint64_t>(value.as_error())); break;
    case ValueKind::Text:
        for (const char character : value.as_text())
            mix(static_cast<unsigned char>(to_ascii_lower(character)));
        break;
    }
    return hash;
}

// The items are compared pairwise by the rule; a hash of each item only
// groups the candidates, so the result is that of the quadratic walk.
[[nodiscard]] ArrayOrError unique_items(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const RuntimeArray array = BX_TRY(evaluate_array(context, frame, arguments[0]));
    const bool by_column = BX_TRY(boolean_argument_or_false(context, frame, arguments, 1));
    const bool exactly_once = BX_TRY(boolean_argument_or_false(context, frame, arguments, 2));
    const std::uint64_t items = by_column ? array.columns : array.rows;
    const std::uint64_t width = by_column ? array.rows : array.columns;
    if (items != 0 && (items > std::numeric_limits<std::uint64_t>::max() / items
                       || (width != 0 && items * items > std::numeric_limits<std::uint64_t>::max() / width)))
        return std::unexpected(FormulaError::Num);
    BX_CHECK(charge_array_work(context, frame, items * items * width));
    if (items == 0)
        return std::unexpected(FormulaError::Calc);
    auto element = [&](std::uint32_t item, std::uint32_t i) -> const RuntimeValue& {
        return by_column ? array.at(i, item) : array.at(item, i);
    };
    auto items_equal = [&](std::uint32_t a, std::uint32_t b) {
        for (std::uint32_t i = 0; i < width; ++i)
            if (!unique_values_equal(element(a, i), element(b, i)))
                return false;
        return true;
    };
    // Per item the first item of its class; per class head its member count.
    std::vector<std::uint32_t> head(items);
    std::vector<std::uint32_t> members(items, 0);
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> heads_by_hash;
    heads_by_hash.reserve(items);
    for (std::uint32_t item = 0; item < items; ++item) {
        if (frame.is_cancelled())
            return std::unexpected(cancelled_error());
        std::uint64_t hash = 0;
        for (std::uint32_t i = 0; i < width; ++i)
            hash = hash * 31 + unique_value_hash(element(item, i));
        std::vector<std::uint32_t>& bucket = heads_by_hash[hash];
        auto found = std::find_if(bucket.begin(), bucket.end(), [&](std::uint32_t other) { return items_equal(other, item); });
        if (found == bucket.end()) {
            bucket.push_back(item);
            head[item] = item;
        } else {
            head[item] = *found;
        }
        ++members[head[item]];
    }
    std::vector<std::uint32_t> chosen;
    for (std::uint32_t item = 0; item < items; ++item)
        if (head[item] == item && (!exactly_once || members[item] == 1))
            chosen.push_back(item);
    if (chosen.empty())
        return std::unexpected(FormulaError::Calc);
    const auto kept = static_cast<std::uint32_t>(chosen.size());
    const std::uint32_t rows = by_column ? array.rows : kept;
    const std::uint32_t columns = by_column ? kept : array.columns;
    BX_CHECK(size_check(context, rows, columns));
    RuntimeArray out = shaped(rows, columns);
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column) {
            if (frame.is_cancelled())
                return std::unexpected(cancelled_error());
            out.values.push_back(by_column ? array.at(row, chosen[column]) : array.at(chosen[row], column));
        }
    }
    return out;
}

[[nodiscard]] BuiltinCallResult as_call_result(ArrayOrError result)
{
    if (!result)
        return std::unexpected(result.error());
    EvaluatedArray evaluated;
    evaluated.array = std::move(*result);
    return evaluated;
}

} // namespace

std::optional<ArrayResult> dynamic_array_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<DynamicArrayFunction>(index)) {
    case DynamicArrayFunction::Expand: return as_call_result(expand_array(context, frame, arguments));
    case DynamicArrayFunction::Filter: return as_call_result(filter_array(context, frame, arguments));
    case DynamicArrayFunction::Sort: return as_call_result(sort_array(context, frame, arguments));
    case DynamicArrayFunction::Sortby: return as_call_result(sort_by_keys(context, frame, arguments));
    case DynamicArrayFunction::Tocol: return as_call_result(flatten_array(context, frame, arguments, FlatShape::Column));
    case DynamicArrayFunction::Torow: return as_call_result(flatten_array(context, frame, arguments, FlatShape::Row));
    case DynamicArrayFunction::Transpose: return as_call_result(transpose_array(context, frame, arguments));
    case DynamicArrayFunction::Wrapcols: return as_call_result(wrap_vector(context, frame, arguments, WrapBy::Columns));
    case DynamicArrayFunction::Wraprows: return as_call_result(wrap_vector(context, frame, arguments, WrapBy::Rows));
    case DynamicArrayFunction::Drop: return as_call_result(take_or_drop(context, frame, arguments, TakeOrDrop::Drop));
    case DynamicArrayFunction::Take: return as_call_result(take_or_drop(context, frame, arguments, TakeOrDrop::Take));
    case DynamicArrayFunction::Hstack: return as_call_result(stack_arrays(context, frame, arguments, StackDirection::Horizontal));
    case DynamicArrayFunction::Vstack: return as_call_result(stack_arrays(context, frame, arguments, StackDirection::Vertical));
    case DynamicArrayFunction::Choosecols:
        return as_call_result(choose_rows_or_columns(context, frame, arguments, SortAxis::Columns));
    case DynamicArrayFunction::Chooserows:
        return as_call_result(choose_rows_or_columns(context, frame, arguments, SortAxis::Rows));
    case DynamicArrayFunction::Mmult: return as_call_result(matrix_product(context, frame, arguments));
    case DynamicArrayFunction::Sequence: return as_call_result(sequence(context, frame, arguments));
    case DynamicArrayFunction::Trimrange: return as_call_result(trim_range(context, frame, arguments));
    case DynamicArrayFunction::Unique: return as_call_result(unique_items(context, frame, arguments));
    }
    return std::unexpected(FormulaError::Unsupported);
}

// In a scalar position a dynamic-array call gives its top-left element.
RuntimeValue dynamic_array_family_scalar_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    const std::optional<ArrayResult> result = dynamic_array_family_array_call(context, frame, index, arguments);
    if (!result || !*result)
        return RuntimeValue::error(result ? result->error() : FormulaError::Unsupported);
    if ((*result)->array.values.empty())
        return RuntimeValue::error(FormulaError::Value);
    return (*result)->array.values.front();
}

} // namespace brindlex::calculation
