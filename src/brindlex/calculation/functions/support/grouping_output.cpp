// The function argument of GROUPBY and PIVOTBY applied to one values column,
// and the layouts of their results: header cells, key labels and one computed
// cell per group (and column group) and values column.
#include "brindlex/calculation/functions/support/grouping_kernel.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/functions/aggregate_functions.h"
#include "brindlex/calculation/functions/grouping_functions.h"
#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/runtime/coercion.h"

#include <string>

namespace brindlex::calculation {

namespace {

// A column of one group's rows, built or collected, is one array: held to the
// array cell limit and to the 32-bit dimensions.
[[nodiscard]] FormulaError within_column_rows(const EvaluationContext& context, std::uint64_t row_count)
{
    // The configured cell limit is tested before the dimension, so a count above both answers the
    // resource-limit error and not #NUM!. Callers run this check before they reserve memory, and
    // build_value_column also relies on it before narrowing the count to 32 bits.
    if (!context.limits().within(LimitKind::ArrayCells, row_count))
        return resource_limit_error(LimitKind::ArrayCells);
    if (row_count > max_array_dimension)
        return FormulaError::Num;
    return FormulaError::NoError;
}

// Copies one values column, for the given rows and in their order, into a one-column array. This
// is the form in which a LAMBDA receives its rows; built-in aggregations go through collect_rows
// instead.
[[nodiscard]] std::expected<EvaluatedValue, FormulaError> build_value_column(const EvaluationContext& context,
    const EvaluationFrame& frame, const EvaluatedArray& values, std::uint32_t column,
    std::span<const std::uint32_t> rows)
{
    BX_GROUPING_CHECK(within_column_rows(context, rows.size()));
    EvaluatedArray array = EvaluatedArray::with_room(static_cast<std::uint32_t>(rows.size()), 1);
    // An empty exact vector means that no cell carries an exact decimal. Otherwise it runs
    // parallel to the values and is read with the same index, so the loop has to append to both.
    const bool exact = !values.exact.empty();
    if (exact)
        array.exact.reserve(rows.size());
    const std::size_t stride = values.array.columns;
    for (const std::uint32_t row : rows) {
        if (frame.is_cancelled())
            return std::unexpected(grouping_cancelled());
        // Cells are stored row by row. With 3 columns, row 4 and column 1 give 4 * 3 + 1 = 13. The
        // row is widened first so that the product is not computed in 32 bits.
        const std::size_t index = std::size_t{row} * stride + column;
        array.array.values.push_back(values.array.values[index]);
        if (exact)
            array.exact.push_back(values.exact[index]);
    }
    return EvaluatedValue::array(std::move(array));
}

// Every cell starts as the empty text; exact decimals are kept only once a
// cell carries one.
class OutputGrid {
public:
    // build_groupby_output writes every cell and passes a default value as the fill.
    // build_pivotby_output leaves some cells unwritten and passes the empty text, which then shows
    // in the result.
    OutputGrid(std::uint32_t rows, std::uint32_t columns, const RuntimeValue& fill)
    {
        m_result.array.rows = rows;
        m_result.array.columns = columns;
        m_result.array.values.assign(std::size_t{rows} * columns, fill);
    }

    // The position is not range-checked, so callers must keep row and column inside the dimensions
    // given to the constructor.
    void set(std::uint64_t row, std::uint64_t column, EvaluatedScalar cell)
    {
        const std::size_t index = static_cast<std::size_t>(row * m_result.array.columns + column);
        m_result.array.values[index] = std::move(cell.value);
        if (cell.exact) {
            // The first exact cell sizes the vector for the whole grid, which leaves the cells
            // written before it without an exact decimal. A grid that never receives one keeps the
            // vector empty.
            if (m_result.exact.empty())
                m_result.exact.resize(m_result.array.values.size());
            m_result.exact[index] = cell.exact;
        } else if (!m_result.exact.empty()) {
            // A cell that is written again must not keep the exact decimal of its former value
            // beside the new one.
            m_result.exact[index].reset();
        }
    }

    // Moves the result out, so this has to be the last use of the grid.
    [[nodiscard]] EvaluatedArray take() { return std::move(m_result); }

private:
    EvaluatedArray m_result;
};

[[nodiscard]] const RuntimeValue& empty_text()
{
    // Built once, on the first call, and shared from then on; callers get a reference that stays
    // valid.
    static const RuntimeValue value = RuntimeValue::text(std::string_view{});
    return value;
}

// The key label of a group or total row in key column c.
[[nodiscard]] EvaluatedScalar key_label(const GroupingRow& row, std::size_t c)
{
    switch (row.kind) {
    case GroupingRowKind::Detail: return {row.key_exact[c], row.key_values[c]};
    case GroupingRowKind::Subtotal:
        // A subtotal shows only the keys of the prefix it totals. With three key columns and level
        // 1, column 0 shows its key while columns 1 and 2 show the empty text.
        if (c < row.level)
            return {row.key_exact[c], row.key_values[c]};
        return EvaluatedScalar::of(empty_text());
    case GroupingRowKind::GrandTotal:
        // The grand total's label is stored as its first key value, so such a row must have at
        // least one entry in key_values.
        if (c == 0)
            return EvaluatedScalar::of(row.key_values[0]);
        return EvaluatedScalar::of(empty_text());
    }
    return EvaluatedScalar::of(empty_text());
}

// The input's header cell when the inputs have one and it is shown, else the
// generated "<label> <c + 1>".
[[nodiscard]] std::expected<EvaluatedScalar, FormulaError> field_header_cell(const EvaluationContext& context,
    HeaderMode mode, bool header_flag, const EvaluatedArray& array, std::uint32_t c, std::string_view label)
{
    // Element c lies in the first row because c is below the column count. GenerateHeaders gets
    // the generated label even if header_flag is set, and ShowHeaders gets it when the flag is not
    // set.
    if (header_flag && (mode == HeaderMode::ShowHeaders || mode == HeaderMode::Guess))
        return array.element(c);
    std::string text(label);
    text += ' ';
    // Widened before adding 1 so that the largest 32-bit column index does not wrap to 0. Column 0
    // with the label "Value" gives "Value 1".
    text += std::to_string(std::uint64_t{c} + 1);
    if (!context.limits().within(LimitKind::TextBytes, text.size()))
        return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    return EvaluatedScalar::of(RuntimeValue::text(text));
}

// The header texts of the column keys joined with ", ".
[[nodiscard]] std::expected<RuntimeValue, FormulaError> joined_column_headers(const EvaluationContext& context,
    const EvaluatedArray& column_keys)
{
    std::string joined;
    // Reads row 0 of the column keys, so the caller must know that this row holds headers. Headers
    // "Year" and "Quarter" give "Year, Quarter"; a single column gives its header with no
    // separator.
    for (std::uint32_t c = 0; c < column_keys.array.columns; ++c) {
        if (c > 0)
            joined += ", ";
        const RuntimeValue& value = column_keys.array.at(0, c);
        const SharedText text = BX_TRY(value_to_text(value));
        joined += text.view();
        // Tested after each header and not once at the end, so the text stops growing as soon as
        // it passes the limit.
        if (!context.limits().within(LimitKind::TextBytes, joined.size()))
            return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    }
    return RuntimeValue::text(joined);
}

using RowSets = std::vector<std::span<const std::uint32_t>>;

// The sets are views into the axis entries, which must outlive them. Cancellation is reported
// through failure together with an empty result, so the caller has to test failure before it
// indexes the sets.
[[nodiscard]] RowSets axis_row_sets(const EvaluationFrame& frame, std::span<const GroupingRow> axis,
    FormulaError& failure)
{
    RowSets sets;
    sets.reserve(axis.size());
    for (const GroupingRow& entry : axis) {
        if (frame.is_cancelled()) {
            failure = grouping_cancelled();
            return {};
        }
        sets.emplace_back(entry.rows);
    }
    return sets;
}

// Per axis entry the rows of its parent block: the block of the entry's
// prefix one shorter than its own, all data rows at the top level.
[[nodiscard]] std::expected<RowSets, FormulaError> parent_row_sets(const EvaluationContext& context,
    const EvaluationFrame& frame, const KeyRowMap<RowList>& prefix_index, std::span<const GroupingRow> axis,
    std::span<const std::uint32_t> data_rows)
{
    // A group with three keys has a parent prefix of 2, a subtotal at level 2 has one of 1, and a
    // subtotal at level 1 or a grand total has 0, the top level. The tests for empty keys and
    // level 0 keep the unsigned subtraction from wrapping.
    const auto parent_length = [](const GroupingRow& entry) -> std::uint64_t {
        switch (entry.kind) {
        case GroupingRowKind::Detail: return entry.key_values.empty() ? 0 : entry.key_values.size() - 1;
        case GroupingRowKind::Subtotal: return entry.level == 0 ? 0 : entry.level - 1;
        case GroupingRowKind::GrandTotal: return 0;
        }
        return 0;
    };
    // Each lookup below hashes and compares as many key cells as its prefix is long, so the work
    // charged is the sum of the prefix lengths and not the number of entries.
    std::uint64_t lengths = 0;
    for (const GroupingRow& entry : axis)
        if (__builtin_add_overflow(lengths, parent_length(entry), &lengths))
            return std::unexpected(FormulaError::Num);
    BX_GROUPING_CHECK(charge_grouping(context, frame, lengths));
    RowSets sets;
    sets.reserve(axis.size());
    for (const GroupingRow& entry : axis) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        const std::uint64_t p = parent_length(entry);
        // The index holds prefixes of length 1 and up, so the top level cannot be looked up and
        // takes all data rows directly.
        if (p == 0) {
            sets.push_back(data_rows);
            continue;
        }
        // The probe is a view of the entry's first p keys, so no key is copied. Length is part of
        // the key, which keeps the prefixes of different levels apart in one map.
        const auto found = prefix_index.find(KeyRowView{entry.key_values.data(), p});
        if (found == prefix_index.end())
            return std::unexpected(FormulaError::Value);
        // This views the list stored in the map, so prefix_index must stay alive and unchanged
        // while the sets are in use.
        sets.emplace_back(found->second);
    }
    return sets;
}

// For every input row, the column-axis entries that cover it (ascending), so
// the rows a row entry shares with each column entry are dealt out in one
// pass over the row entry's rows instead of one walk per pair.
struct AxisMembership {
    std::vector<std::uint32_t> offsets; ///< per input row, into entries; one extra at the end
    // Axis positions, grouped by input row: those of one row run from offsets[row] up to, but not
    // including, offsets[row + 1].
    std::vector<std::uint32_t> entries;
};

// Works as a counting sort: count the entries per row, turn the counts into start offsets, then
// place the positions. If entry 0 covers rows 0 and 2 and entry 1 covers rows 0, 1 and 2, offsets
// become 0, 2, 3, 5 and entries 0, 1, 1, 0, 1. Every covered row must be below row_count.
[[nodiscard]] std::expected<AxisMembership, FormulaError> axis_membership(const EvaluationFrame& frame,
    std::span<const GroupingRow> axis, std::uint32_t row_count)
{
    AxisMembership membership;
    membership.offsets.assign(std::size_t{row_count} + 1, 0);
    for (const GroupingRow& entry : axis) {
        for (const std::uint32_t row : entry.rows) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            // Counted one slot further on, so that the running sum below leaves the start of each
            // row's slice in offsets[row] and the total in the last slot.
            ++membership.offsets[row + 1];
        }
    }
    for (std::size_t row = 0; row < row_count; ++row)
        membership.offsets[row + 1] += membership.offsets[row];
    membership.entries.resize(membership.offsets.back());
    // Placement advances these copies of the start offsets; offsets itself must stay unchanged
    // because readers use it to find the slices.
    std::vector<std::uint32_t> cursor(membership.offsets.begin(), membership.offsets.end() - 1);
    // Walking the axis in order is what makes the positions within each row's slice ascending.
    for (std::uint32_t j = 0; j < axis.size(); ++j) {
        for (const std::uint32_t row : axis[j].rows) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            membership.entries[cursor[row]++] = j;
        }
    }
    return membership;
}

// Takes the count in 64 bits so that it can be tested before it is narrowed to a 32-bit grid
// dimension.
[[nodiscard]] bool checked_dimension(std::uint64_t value) { return value <= max_array_dimension; }

// A built-in aggregation reads the values of the rows straight into its
// collected list: the same values, in the same order and with the same flags
// (array elements are indirect) as the column array would give it, without
// building that array first.
[[nodiscard]] std::expected<CollectedValues, FormulaError> collect_rows(const EvaluationContext& context,
    const EvaluationFrame& frame, const EvaluatedArray& values, std::uint32_t column,
    std::span<const std::uint32_t> rows)
{
    BX_GROUPING_CHECK(within_column_rows(context, rows.size()));
    CollectedValues collected;
    collected.reserve(rows.size());
    const std::size_t stride = values.array.columns;
    for (const std::uint32_t row : rows) {
        if (frame.is_cancelled())
            return std::unexpected(grouping_cancelled());
        const std::size_t index = std::size_t{row} * stride + column;
        collected.push_back(CollectedValue{values.exact_at(index), values.array.values[index], true, false, false});
    }
    return collected;
}

[[nodiscard]] RuntimeValue aggregate_of_group(const EvaluationContext& context, FunctionIndex aggregation,
    CollectedValues collected)
{
    // If the aggregation yields no value, the group's cell becomes #VALUE! and the rest of the
    // result is still computed.
    return aggregate_collected(context.options.arithmetic_semantics, aggregation, std::move(collected))
        .value_or(RuntimeValue::error(FormulaError::Value));
}

// The value invoke_lambda gives for a built-in callable over the column
// arrays of `subset` (and `total`); the inputs hold no fatal error by now.
[[nodiscard]] std::expected<EvaluatedScalar, FormulaError> apply_builtin_to_rows(const EvaluationContext& context,
    const EvaluationFrame& frame, const FunctionDescriptor& descriptor, std::uint8_t arity,
    const EvaluatedArray& values, std::uint32_t column, std::span<const std::uint32_t> subset,
    std::span<const std::uint32_t> total)
{
    CollectedValues part = BX_TRY(collect_rows(context, frame, values, column, subset));
    std::optional<CollectedValues> whole;
    if (arity == 2)
        whole = BX_TRY(collect_rows(context, frame, values, column, total));
    // This poll answers with the lambda-invocation limit as a cell value, whereas the polls in
    // collect_rows fail with the function-iteration limit. The caller's test for fatal cell values
    // turns it into a failure.
    if (frame.is_cancelled())
        return EvaluatedScalar::error(resource_limit_error(LimitKind::LambdaInvocations));
    // Both sides are plain sums of the same values column. For a subset of 10 and 20 and a total
    // of 10, 20 and 90, percentof_ratio receives 30 and 120. whole is set here because
    // parse_grouping_callable gives these functions arity 2.
    if (descriptor.grouping_aggregation == GroupingAggregation::TwoArguments) {
        constexpr FunctionIndex sum = index_of(AggregateFunction::Sum);
        const RuntimeValue numerator = aggregate_of_group(context, sum, std::move(part));
        const RuntimeValue denominator = aggregate_of_group(context, sum, std::move(*whole));
        return EvaluatedScalar::of(percentof_ratio(numerator, denominator));
    }
    return EvaluatedScalar::of(aggregate_of_group(context, descriptor.index, std::move(part)));
}

} // namespace

std::expected<GroupingCallable, FormulaError> parse_grouping_callable(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& argument)
{
    const EvaluatedValue value = evaluate_expression_value(context, frame, argument);
    switch (value.kind()) {
    case EvaluatedValueKind::Callable: {
        const CallableValue& callable = value.as_callable();
        if (callable.is_lambda()) {
            // The parameter count decides whether the function also receives a total set. The
            // check leaves only 1 or 2, so the narrowing below loses nothing.
            const std::size_t parameters = callable.lambda().parameters.size();
            if (parameters != 1 && parameters != 2)
                return std::unexpected(FormulaError::Value);
            return GroupingCallable{callable, static_cast<std::uint8_t>(parameters)};
        }
        // A built-in has no parameter list to count here, so its arity comes from how the registry
        // classifies it; one that is not an aggregation is refused.
        switch (descriptor_for_id(callable.builtin().id).grouping_aggregation) {
        case GroupingAggregation::OneArgument: return GroupingCallable{callable, 1};
        case GroupingAggregation::TwoArguments: return GroupingCallable{callable, 2};
        case GroupingAggregation::NotAggregation: break;
        }
        return std::unexpected(FormulaError::Value);
    }
    case EvaluatedValueKind::Scalar:
    case EvaluatedValueKind::Array: {
        // A plain value is never a function, but a fatal error inside it is passed on so that it
        // is not hidden behind #VALUE!.
        const FormulaError fatal = find_fatal_error(value);
        return std::unexpected(fatal != FormulaError::NoError ? fatal : FormulaError::Value);
    }
    case EvaluatedValueKind::Omitted:
    case EvaluatedValueKind::Reference: break;
    }
    return std::unexpected(FormulaError::Value);
}

std::expected<EvaluatedScalar, FormulaError> apply_grouping_function(const EvaluationContext& context,
    const EvaluationFrame& frame, const GroupingCallable& function, const EvaluatedArray& values,
    std::uint32_t column, std::span<const std::uint32_t> subset, std::span<const std::uint32_t> total)
{
    // The cost is the number of rows handed to the function: 3 rows with a total set of 10 cost 13
    // for arity 2 and 3 for arity 1, where total is ignored. It is charged before any column is
    // built.
    std::uint64_t cost = subset.size();
    if (function.arity == 2 && __builtin_add_overflow(cost, total.size(), &cost))
        return std::unexpected(FormulaError::Num);
    BX_GROUPING_CHECK(charge_grouping(context, frame, cost));
    if (!function.callable.is_lambda()) {
        const FunctionDescriptor& descriptor = descriptor_for_id(function.callable.builtin().id);
        const EvaluatedScalar cell =
            BX_TRY(apply_builtin_to_rows(context, frame, descriptor, function.arity, values, column, subset, total));
        // Only a fatal error ends the whole calculation. An ordinary error stays in its cell as
        // the group's result.
        if (is_fatal_error_value(cell.value))
            return std::unexpected(cell.value.as_error());
        return cell;
    }
    std::vector<EvaluatedValue> arguments;
    arguments.reserve(function.arity);
    // The argument order is fixed: the group's own rows go to the first parameter and the total
    // set to the second.
    arguments.push_back(BX_TRY(build_value_column(context, frame, values, column, subset)));
    if (function.arity == 2)
        arguments.push_back(BX_TRY(build_value_column(context, frame, values, column, total)));
    const EvaluatedValue result = invoke_lambda(context, frame, function.callable, std::move(arguments));
    switch (result.kind()) {
    case EvaluatedValueKind::Scalar: {
        if (is_fatal_error_value(result.as_scalar().value))
            return std::unexpected(result.as_scalar().value.as_error());
        return result.as_scalar();
    }
    case EvaluatedValueKind::Array: {
        // Searched before the size is looked at, so a fatal error in an array of any shape is a
        // failure and not just a #VALUE! cell.
        if (const FormulaError fatal = find_fatal_error(result); fatal != FormulaError::NoError)
            return std::unexpected(fatal);
        const EvaluatedArray& array = result.as_array();
        // A one-cell array counts as its single value. A larger one does not fit a result cell and
        // makes only this cell #VALUE!.
        if (array.array.rows == 1 && array.array.columns == 1)
            return array.element(0);
        return EvaluatedScalar::error(FormulaError::Value);
    }
    case EvaluatedValueKind::Omitted:
    case EvaluatedValueKind::Reference:
    case EvaluatedValueKind::Callable: break;
    }
    return EvaluatedScalar::error(FormulaError::Value);
}

ArrayResult build_groupby_output(const EvaluationContext& context, const EvaluationFrame& frame,
    const GroupByInput& input)
{
    // The row_keys, values and function pointers default to null and are dereferenced without a
    // test, so the caller must set all three.
    const EvaluatedArray& row_keys = *input.row_keys;
    const EvaluatedArray& values = *input.values;
    const std::uint64_t k = row_keys.array.columns;
    const std::uint64_t m = values.array.columns;
    const std::uint64_t header = shows_header_row(input.header_mode) ? 1 : 0;
    const std::uint64_t rows = input.rows.size() + header;
    const std::uint64_t columns = k + m;
    // Both dimensions are tested before they are multiplied; once each fits 32 bits, rows *
    // columns cannot overflow 64 bits. Two key columns, three values columns, ten rows and a
    // header make 11 * 5 = 55 cells.
    if (!checked_dimension(rows) || !checked_dimension(columns))
        return std::unexpected(FormulaError::Num);
    if (!context.limits().within(LimitKind::ArrayCells, rows * columns))
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    // This covers filling the grid. The rows read by the function are charged separately in
    // apply_grouping_function.
    BX_GROUPING_CHECK(charge_grouping(context, frame, rows * columns));

    OutputGrid grid(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(columns), RuntimeValue());
    if (header == 1) {
        for (std::uint32_t c = 0; c < k; ++c) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            grid.set(0, c, BX_TRY(field_header_cell(context, input.header_mode, input.header_flag, row_keys, c,
                                                    "Row Field")));
        }
        for (std::uint32_t v = 0; v < m; ++v) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            grid.set(0, k + v, BX_TRY(field_header_cell(context, input.header_mode, input.header_flag, values, v,
                                                        "Value")));
        }
    }
    for (std::uint64_t r = 0; r < input.rows.size(); ++r) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        const GroupingRow& row = input.rows[r];
        for (std::uint32_t c = 0; c < k; ++c) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            grid.set(header + r, c, key_label(row, c));
        }
        for (std::uint32_t v = 0; v < m; ++v) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            // The total set is all data rows for every line, so a two-argument function relates
            // each group, and each total row, to the whole input. A failure here abandons the
            // grid, and no partial result is returned.
            grid.set(header + r, k + v,
                BX_TRY(apply_grouping_function(context, frame, *input.function, values, v, row.rows,
                                               input.data_rows)));
        }
    }
    return grid.take();
}

ArrayResult build_pivotby_output(const EvaluationContext& context, const EvaluationFrame& frame,
    const PivotByInput& input)
{
    const GroupByInput& base = input.base;
    const EvaluatedArray& row_keys = *base.row_keys;
    const EvaluatedArray& column_keys = *input.column_keys;
    const EvaluatedArray& values = *base.values;
    const std::span<const GroupingRow> row_axis = base.rows;
    const std::span<const GroupingRow> column_axis = input.column_axis;
    const std::uint64_t rk = row_keys.array.columns;
    const std::uint64_t ck = column_keys.array.columns;
    const std::uint64_t m = values.array.columns;
    const bool header_rows = shows_header_row(base.header_mode);
    // With headers, row 0 holds the column field caption, the next ck rows the column keys, and
    // row top - 1 the row field and value headers. For ck = 1 that makes top = 3, with results
    // from row 3 on. Without headers the column keys start at row 0 and top = ck.
    const std::uint64_t h = header_rows ? 2 : 0;
    const std::uint64_t label_row = header_rows ? 1 : 0;
    const std::uint64_t top = h + ck;
    const std::uint64_t rows = top + row_axis.size();
    std::uint64_t columns = 0;
    // The width is a product of two input sizes, so each step is checked for overflow. Four column
    // entries, two values columns and one row key column give 4 * 2 + 1 = 9 columns.
    if (__builtin_mul_overflow(std::uint64_t{column_axis.size()}, m, &columns)
        || __builtin_add_overflow(columns, rk, &columns) || !checked_dimension(top) || !checked_dimension(rows)
        || !checked_dimension(columns))
        return std::unexpected(FormulaError::Num);
    std::uint64_t cells = 0;
    // A cell count that overflows 64 bits is above any limit, so it is reported as the array cell
    // limit and not as #NUM!.
    if (__builtin_mul_overflow(rows, columns, &cells) || !context.limits().within(LimitKind::ArrayCells, cells))
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    BX_GROUPING_CHECK(charge_grouping(context, frame, cells));

    OutputGrid grid(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(columns), empty_text());

    // The total sets a two-argument function receives, by ratio basis; the
    // parent sets view the prefix index, which lives as long as the sets.
    RowSets row_sets;
    RowSets column_sets;
    KeyRowMap<RowList> prefix_index;
    // For arity 1 both set lists stay empty, and ratio_row_set returns before it would index them.
    if (base.function->arity == 2) {
        FormulaError failure = FormulaError::NoError;
        switch (input.ratio_basis) {
        case RatioBasis::ColumnTotals: column_sets = axis_row_sets(frame, column_axis, failure); break;
        case RatioBasis::RowTotals: row_sets = axis_row_sets(frame, row_axis, failure); break;
        case RatioBasis::GrandTotal: break; // every cell's total is all data rows
        case RatioBasis::ParentColumnTotals:
            prefix_index = BX_TRY(build_prefix_row_index(context, frame, column_keys, base.data_rows));
            column_sets = BX_TRY(parent_row_sets(context, frame, prefix_index, column_axis, base.data_rows));
            break;
        case RatioBasis::ParentRowTotals:
            prefix_index = BX_TRY(build_prefix_row_index(context, frame, row_keys, base.data_rows));
            row_sets = BX_TRY(parent_row_sets(context, frame, prefix_index, row_axis, base.data_rows));
            break;
        }
        // A cancelled axis_row_sets leaves its list empty, so the call must end here, before
        // ratio_row_set indexes that list.
        BX_GROUPING_CHECK(failure);
    }
    // Picks the total set for the cell at row entry r and column entry j. The cases must match the
    // switch above: column bases fill column_sets, indexed by j, and row bases fill row_sets,
    // indexed by r.
    const auto ratio_row_set = [&](std::size_t r, std::size_t j) -> std::span<const std::uint32_t> {
        if (base.function->arity != 2)
            return base.data_rows;
        switch (input.ratio_basis) {
        case RatioBasis::ColumnTotals:
        case RatioBasis::ParentColumnTotals: return column_sets[j];
        case RatioBasis::RowTotals:
        case RatioBasis::ParentRowTotals: return row_sets[r];
        case RatioBasis::GrandTotal: break;
        }
        return base.data_rows;
    };

    // Header area and column labels.
    if (header_rows) {
        if (base.header_mode == HeaderMode::ShowHeaders && base.header_flag)
            grid.set(0, rk, EvaluatedScalar::of(BX_TRY(joined_column_headers(context, column_keys))));
        else
            grid.set(0, rk, EvaluatedScalar::of(RuntimeValue::text(std::string_view("Column Field"))));
        for (std::uint32_t c = 0; c < rk; ++c)
            grid.set(top - 1, c,
                BX_TRY(field_header_cell(context, base.header_mode, base.header_flag, row_keys, c, "Row Field")));
    }
    if (m > 0) {
        for (std::uint64_t j = 0; j < column_axis.size(); ++j) {
            for (std::uint32_t v = 0; v < m; ++v) {
                BX_GROUPING_CHECK(poll_grouping(frame));
                // Each column entry owns m adjacent grid columns, after the rk row key columns.
                // With rk = 2 and m = 3, entry 1 and values column 2 land in column 2 + 3 + 2 = 7.
                const std::uint64_t x = rk + j * m + v;
                // The keys are repeated over each of the entry's m columns, so every result column
                // carries its full label.
                for (std::uint32_t c = 0; c < ck; ++c)
                    grid.set(label_row + c, x, key_label(column_axis[j], c));
                if (header_rows)
                    grid.set(top - 1, x,
                        BX_TRY(field_header_cell(context, base.header_mode, base.header_flag, values, v, "Value")));
            }
        }
    }

    // Sized by the rows of the whole input, not by the number of data rows, because row lists hold
    // input row numbers and may skip header or filtered rows.
    const AxisMembership membership = BX_TRY(axis_membership(frame, column_axis, values.array.rows));
    // One list per column entry, reused for each row entry; clearing a list keeps its memory,
    // which saves new allocations per row.
    std::vector<RowList> shared(column_axis.size());
    for (std::uint64_t r = 0; r < row_axis.size(); ++r) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        const GroupingRow& row_entry = row_axis[r];
        for (std::uint32_t c = 0; c < rk; ++c)
            grid.set(top + r, c, key_label(row_entry, c));
        for (RowList& rows_of_cell : shared)
            rows_of_cell.clear();
        // Row entry rows are ascending, so each cell's rows come out ascending.
        for (const std::uint32_t row : row_entry.rows) {
            // A row may belong to several column entries, such as a group, its subtotal and the
            // grand total, and it is added to the list of each.
            const std::uint32_t end = membership.offsets[row + 1];
            for (std::uint32_t at = membership.offsets[row]; at < end; ++at) {
                BX_GROUPING_CHECK(poll_grouping(frame));
                shared[membership.entries[at]].push_back(row);
            }
        }
        for (std::uint64_t j = 0; j < column_axis.size(); ++j) {
            // Charged once per pair of row and column entries, even if they share no row, and in
            // addition to what apply_grouping_function charges for each values column.
            std::uint64_t pair = 0;
            if (__builtin_add_overflow(row_entry.rows.size(), column_axis[j].rows.size(), &pair))
                return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
            BX_GROUPING_CHECK(charge_grouping(context, frame, pair));
            const RowList& subset = shared[j];
            const std::span<const std::uint32_t> total = ratio_row_set(r, j);
            for (std::uint32_t v = 0; v < m; ++v) {
                BX_GROUPING_CHECK(poll_grouping(frame));
                // The function is not called without rows, so an aggregation that would answer 0
                // for an empty set leaves the cell blank.
                if (subset.empty())
                    continue; // no common data row: the cell keeps its empty text
                grid.set(top + r, rk + j * m + v,
                    BX_TRY(apply_grouping_function(context, frame, *base.function, values, v, subset, total)));
            }
        }
    }
    return grid.take();
}

} // namespace brindlex::calculation
