// Bodies of the Grouping family, in table order: GROUPBY, PERCENTOF and
// PIVOTBY, with the argument parsers GROUPBY and PIVOTBY share. Arguments are
// evaluated and checked in a fixed order and the first failure is the result;
// the grouping itself is the kernel's (support/grouping_kernel.h).
#include "brindlex/calculation/functions/grouping_functions.h"

#include "brindlex/calculation/functions/aggregate_functions.h"
#include "brindlex/calculation/functions/family_bodies.h"
#include "brindlex/calculation/functions/support/argument_slots.h"
#include "brindlex/calculation/functions/support/grouping_kernel.h"
#include "brindlex/calculation/functions/support/numeric_support.h"
#include "brindlex/calculation/runtime/coercion.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>

namespace brindlex::calculation {

namespace {

// A whole number argument: the value read as a number, truncated toward zero.
[[nodiscard]] std::expected<std::int64_t, FormulaError> evaluate_integer_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& argument)
{
    const EvaluatedScalar scalar = evaluate_scalar(context, frame, argument);
    const double number = BX_TRY(value_to_number(scalar.value));
    // A NaN, an infinity or a magnitude above 2^63 is #NUM! here, before a caller's range check
    // can make it #VALUE!. So 1E+19 gives #NUM!, while 9 for an option that ends at 3 passes here
    // and is refused by numbered_option.
    if (!std::isfinite(number) || std::fabs(number) > two_pow_63)
        return std::unexpected(FormulaError::Num);
    const double truncated = std::trunc(number);
    // Of the values left, just 2^63 itself lies outside the int64_t range, since -2^63 fits.
    // Casting it would be undefined behaviour in C++, so the largest int64_t stands in for it.
    if (truncated >= two_pow_63)
        return std::numeric_limits<std::int64_t>::max(); // out of every accepted range
    return static_cast<std::int64_t>(truncated);
}

// A numbered option: none when absent, else a whole number from 0 to `last`
// (#VALUE! otherwise).
[[nodiscard]] std::expected<std::optional<std::int64_t>, FormulaError> numbered_option(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot,
    std::int64_t last)
{
    // Absence is kept apart from 0, which is a valid option in its own right, so that each caller
    // can pick its own default.
    if (is_absent(arguments, slot))
        return std::nullopt;
    const std::int64_t value = BX_TRY(evaluate_integer_argument(context, frame, arguments[slot]));
    if (value < 0 || value > last)
        return std::unexpected(FormulaError::Value);
    return value;
}

// Options 0 to 3 become a HeaderMode by adding one to the number: 0 turns into underlying value 1
// and 3 into 4. The enumerators have to keep that order and offset, because the cast checks
// nothing.
[[nodiscard]] std::expected<HeaderMode, FormulaError> parse_field_headers(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot)
{
    const std::optional<std::int64_t> value = BX_TRY(numbered_option(context, frame, arguments, slot, 3));
    return value ? static_cast<HeaderMode>(*value + 1) : HeaderMode::Guess;
}

// The sign picks the placement and the magnitude the depth. With two key columns, -2 gives depth 2
// at the top, 1 gives depth 1 at the bottom, and 3 or -3 is #VALUE!. Truncation comes first, so
// -0.5 counts as 0 and is placed at the bottom.
[[nodiscard]] std::expected<TotalDepth, FormulaError> parse_total_depth(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot, std::uint32_t key_columns)
{
    // An explicit 0 is a different result from this one: it sets the first member to true with
    // magnitude 0, while an absent argument leaves the struct at its defaults.
    if (is_absent(arguments, slot))
        return TotalDepth{};
    const std::int64_t value = BX_TRY(evaluate_integer_argument(context, frame, arguments[slot]));
    // Negating in unsigned arithmetic is defined for the lowest int64_t too, where -value would
    // overflow. For -2 the subtraction 0 - (2^64 - 2) wraps to 2.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (magnitude > key_columns)
        return std::unexpected(FormulaError::Value);
    // The magnitude is at most key_columns, a 32-bit count, so the narrowing loses nothing.
    return TotalDepth{true, static_cast<std::uint32_t>(magnitude), value < 0 ? TotalPlacement::Top : TotalPlacement::Bottom};
}

// An optional array argument evaluated, charged and scanned for a fatal error.
[[nodiscard]] std::expected<RuntimeArray, FormulaError> evaluate_checked_array(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& argument)
{
    RuntimeArray array = BX_TRY(evaluate_array_expression(context, frame, argument));
    // The scan runs before the callers look at the shape, so an error it finds among the elements
    // wins over their #VALUE! for wrong dimensions.
    BX_GROUPING_CHECK(charge_array_and_find_error(context, frame, array));
    return array;
}

// Reads a row or column of signed column numbers, counted from 1 with the key columns first and
// the values columns after them. Each becomes a zero-based column with a direction, in the order
// of the array. An absent argument gives an empty list, which group_by and pivot_by still hand to
// sort_groups.
[[nodiscard]] std::expected<std::vector<GroupSortKey>, FormulaError> parse_sort_order(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot, std::uint32_t key_columns,
    std::uint32_t value_columns)
{
    std::vector<GroupSortKey> keys;
    if (is_absent(arguments, slot))
        return keys;
    const RuntimeArray order = BX_TRY(evaluate_checked_array(context, frame, arguments[slot]));
    // One row or one column is accepted, a single cell included; a grid such as 2 by 2 has no
    // single order of keys.
    if (order.rows >= 2 && order.columns >= 2)
        return std::unexpected(FormulaError::Value);
    // Only a single sort key may name a values column.
    const std::uint64_t count = order.values.size();
    // With two key columns and one values column, {3} or {-3} alone is accepted, but {1,3} is
    // #VALUE! because the limit drops to 2.
    const std::uint64_t highest = count == 1 ? std::uint64_t{key_columns} + value_columns : key_columns;
    BX_GROUPING_CHECK(charge_grouping(context, frame, count));
    // Sized for key and values columns together, so that the column of a lone key that names a
    // values column is still a valid index.
    std::vector<bool> used(std::size_t{key_columns} + value_columns, false);
    for (const RuntimeValue& element : order.values) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        const double number = BX_TRY(value_to_number(element));
        if (!std::isfinite(number) || std::fabs(number) > two_pow_63)
            return std::unexpected(FormulaError::Num);
        const double truncated = std::trunc(number);
        const double magnitude = std::fabs(truncated);
        // Zero names no column, and 0.9 is refused with it because it truncates to 0. The upper
        // bound has to be tested before the cast and before `used` is indexed, since it is what
        // keeps the column in range.
        if (magnitude == 0 || magnitude > static_cast<double>(highest))
            return std::unexpected(FormulaError::Value);
        const auto column = static_cast<std::uint64_t>(magnitude) - 1;
        // The direction plays no part in this test: {1,-1} names column 0 twice and is #VALUE!.
        if (used[column])
            return std::unexpected(FormulaError::Value);
        used[column] = true;
        // For example, -2 is stored as column 1, descending.
        keys.push_back({column, truncated < 0 ? SortDirection::Descending : SortDirection::Ascending});
    }
    return keys;
}

// Gives one flag per row of the row keys, or no vector at all when the argument is absent, which
// is how select_data_rows learns that there is no filter. An element that does not convert to a
// boolean fails the whole argument.
[[nodiscard]] std::expected<std::optional<std::vector<bool>>, FormulaError> parse_filter_array(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot,
    std::uint32_t row_count)
{
    if (is_absent(arguments, slot))
        return std::nullopt;
    const RuntimeArray filter = BX_TRY(evaluate_checked_array(context, frame, arguments[slot]));
    // The length is that of the full field, header row included: ten rows of which the first is a
    // header still need ten flags. A filter laid out as a row is refused unless it is a single
    // cell for a single row.
    if (filter.rows != row_count || filter.columns != 1)
        return std::unexpected(FormulaError::Value);
    BX_GROUPING_CHECK(charge_grouping(context, frame, row_count));
    std::vector<bool> flags;
    flags.reserve(row_count);
    for (const RuntimeValue& element : filter.values) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        flags.push_back(BX_TRY(value_to_boolean(element)));
    }
    return flags;
}

// Comparing the optional with 1 covers both other cases at once: an absent argument and an
// explicit 0 are each unequal to 1 and give Hierarchy.
[[nodiscard]] std::expected<FieldRelationship, FormulaError> parse_field_relationship(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot)
{
    const std::optional<std::int64_t> value = BX_TRY(numbered_option(context, frame, arguments, slot, 1));
    return value == 1 ? FieldRelationship::Flat : FieldRelationship::Hierarchy;
}

// Unlike the header option, the number is cast without an offset, so the underlying values of
// RatioBasis have to match the option numbers 0 to 4.
[[nodiscard]] std::expected<RatioBasis, FormulaError> parse_relative_to(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::size_t slot)
{
    const std::optional<std::int64_t> value = BX_TRY(numbered_option(context, frame, arguments, slot, 4));
    return value ? static_cast<RatioBasis>(*value) : RatioBasis::ColumnTotals;
}

// A field of GROUPBY or PIVOTBY: charged and scanned for errors first, then
// one column at least and as many rows as the row keys, else #VALUE!.
[[nodiscard]] FormulaError check_field_array(const EvaluationContext& context, const EvaluationFrame& frame,
    const RuntimeArray& array, std::uint32_t row_key_rows)
{
    if (const FormulaError error = charge_array_and_find_error(context, frame, array); error != FormulaError::NoError)
        return error;
    return array.rows != row_key_rows || array.columns == 0 ? FormulaError::Value : FormulaError::NoError;
}

// The fields of one call, checked in argument order: the first failure is the result.
[[nodiscard]] FormulaError check_field_arrays(const EvaluationContext& context, const EvaluationFrame& frame,
    std::initializer_list<const EvaluatedArray*> fields, std::uint32_t row_key_rows)
{
    // The list holds pointers because an initializer_list copies its elements, and the arrays may
    // be large. Each pointer is dereferenced unchecked, so none may be null.
    for (const EvaluatedArray* field : fields)
        if (const FormulaError error = check_field_array(context, frame, field->array, row_key_rows);
            error != FormulaError::NoError)
            return error;
    return FormulaError::NoError;
}

// The function argument and the header argument after it, with whether the
// values' first row is then read as headers.
struct FunctionAndHeaders {
    GroupingCallable function;
    // The mode as the argument gave it. It is kept beside the flag because the output builders
    // receive both.
    HeaderMode header_mode = HeaderMode::Guess;
    // Derived from the mode and the values; it decides whether the first row is left out of the
    // data rows.
    bool header_flag = false;
};

// The header argument is taken from the slot right after the function: 2 and 3 for GROUPBY, 3 and
// 4 for PIVOTBY. The values must already be evaluated and checked, as values_have_headers looks at
// them to settle the flag.
[[nodiscard]] std::expected<FunctionAndHeaders, FormulaError> parse_function_and_headers(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments, std::size_t function_slot,
    const RuntimeArray& values)
{
    GroupingCallable function = BX_TRY(parse_grouping_callable(context, frame, arguments[function_slot]));
    const HeaderMode header_mode = BX_TRY(parse_field_headers(context, frame, arguments, function_slot + 1));
    return FunctionAndHeaders{std::move(function), header_mode, values_have_headers(header_mode, values)};
}

// Zero-based columns from key_columns upward belong to the values: with two key columns, column 2
// is the first values column. The answer tells the callers whether the groups need aggregates
// before they are sorted.
[[nodiscard]] bool sorts_by_values(std::span<const GroupSortKey> keys, std::uint32_t key_columns)
{
    return std::any_of(keys.begin(), keys.end(), [&](const GroupSortKey& key) { return key.column >= key_columns; });
}

// GROUPBY(row_keys, values, function, [header], [total_depth], [sort_order],
// [filter], [relationship])
[[nodiscard]] ArrayResult group_by(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const EvaluatedArray row_keys = BX_TRY(evaluate_expression(context, frame, arguments[0]));
    const EvaluatedArray values = BX_TRY(evaluate_expression(context, frame, arguments[1]));
    // The row keys are compared with their own row count, so for them just the column count can
    // fail; for the values both tests matter.
    BX_GROUPING_CHECK(check_field_arrays(context, frame, {&row_keys, &values}, row_keys.array.rows));
    const auto [function, header_mode, header_flag] =
        BX_TRY(parse_function_and_headers(context, frame, arguments, 2, values.array));
    const std::uint32_t k = row_keys.array.columns;
    const TotalDepth depth = BX_TRY(parse_total_depth(context, frame, arguments, 4, k));
    const std::vector<GroupSortKey> sort_order =
        BX_TRY(parse_sort_order(context, frame, arguments, 5, k, values.array.columns));
    // Read ahead of the filter in slot 6, so when both are bad the error of the relationship is
    // the result.
    const FieldRelationship relationship = BX_TRY(parse_field_relationship(context, frame, arguments, 7));
    // Either sign counts, as the magnitude is tested: 2 and -2 are refused with a flat
    // relationship, while 1, -1 and 0 pass.
    if (depth.present && depth.magnitude >= 2 && relationship == FieldRelationship::Flat)
        return std::unexpected(FormulaError::Value);
    const std::optional<std::vector<bool>> filter =
        BX_TRY(parse_filter_array(context, frame, arguments, 6, row_keys.array.rows));

    // With headers the selection starts at row 1 instead of 0. The indexes still refer to the full
    // arrays, so keys, values and filter stay aligned.
    const RowList data_rows =
        BX_TRY(select_data_rows(context, frame, row_keys.array.rows, header_flag ? 1 : 0, filter));
    // Reached, for instance, when the filter drops every row or the header is the only row.
    if (data_rows.empty())
        return std::unexpected(FormulaError::Calc);
    std::vector<GroupingRow> groups = BX_TRY(build_groups(context, frame, row_keys, data_rows));
    // Aggregates are computed ahead of the sort only when a sort key refers to them; a sort on key
    // columns alone does without this pass over the data. It has to precede sort_groups, which
    // compares the results.
    if (sorts_by_values(sort_order, k))
        BX_GROUPING_CHECK(aggregate_groups_for_sort(context, frame, function, values, data_rows, groups, relationship));
    BX_GROUPING_CHECK(sort_groups(context, frame, groups, sort_order, relationship));
    // The groups are moved from here on; later steps must use `rows`.
    const std::vector<GroupingRow> rows =
        BX_TRY(grouping_total_rows(context, frame, std::move(groups), depth, relationship));
    // The input carries pointers to locals of this call, so the output has to be built before it
    // returns and must not keep them.
    return build_groupby_output(context, frame,
        GroupByInput{data_rows, rows, &row_keys, &values, &function, header_mode, header_flag});
}

// PIVOTBY(row_keys, column_keys, values, function, [header], [row_total_depth],
// [row_sort_order], [column_total_depth], [column_sort_order], [filter],
// [ratio_basis])
[[nodiscard]] ArrayResult pivot_by(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    const EvaluatedArray row_keys = BX_TRY(evaluate_expression(context, frame, arguments[0]));
    const EvaluatedArray column_keys = BX_TRY(evaluate_expression(context, frame, arguments[1]));
    const EvaluatedArray values = BX_TRY(evaluate_expression(context, frame, arguments[2]));
    // All three fields must have the row count of the row keys, since one row index is used for
    // the keys on both axes and for the values.
    BX_GROUPING_CHECK(check_field_arrays(context, frame, {&row_keys, &column_keys, &values}, row_keys.array.rows));
    const auto [function, header_mode, header_flag] =
        BX_TRY(parse_function_and_headers(context, frame, arguments, 3, values.array));
    const std::uint32_t rk = row_keys.array.columns;
    const std::uint32_t ck = column_keys.array.columns;
    const std::uint32_t m = values.array.columns;
    const TotalDepth row_depth = BX_TRY(parse_total_depth(context, frame, arguments, 5, rk));
    // Each axis is checked against its own key count: with one row key, one column key and two
    // values columns, 2 or 3 on either axis sorts by a values column.
    const std::vector<GroupSortKey> row_sort = BX_TRY(parse_sort_order(context, frame, arguments, 6, rk, m));
    const TotalDepth column_depth = BX_TRY(parse_total_depth(context, frame, arguments, 7, ck));
    const std::vector<GroupSortKey> column_sort = BX_TRY(parse_sort_order(context, frame, arguments, 8, ck, m));
    const std::optional<std::vector<bool>> filter =
        BX_TRY(parse_filter_array(context, frame, arguments, 9, row_keys.array.rows));
    const RatioBasis ratio_basis = BX_TRY(parse_relative_to(context, frame, arguments, 10));

    const RowList data_rows =
        BX_TRY(select_data_rows(context, frame, row_keys.array.rows, header_flag ? 1 : 0, filter));
    if (data_rows.empty())
        return std::unexpected(FormulaError::Calc);
    // Both axes are grouped from the same data rows, so a filtered row is missing from rows and
    // columns alike.
    std::vector<GroupingRow> row_groups = BX_TRY(build_groups(context, frame, row_keys, data_rows));
    std::vector<GroupingRow> column_groups = BX_TRY(build_groups(context, frame, column_keys, data_rows));
    // PIVOTBY has no relationship argument, so both axes use the hierarchy in every step that asks
    // for one.
    constexpr FieldRelationship hierarchy = FieldRelationship::Hierarchy;
    if (sorts_by_values(row_sort, rk))
        BX_GROUPING_CHECK(
            aggregate_groups_for_sort(context, frame, function, values, data_rows, row_groups, hierarchy));
    if (sorts_by_values(column_sort, ck))
        BX_GROUPING_CHECK(
            aggregate_groups_for_sort(context, frame, function, values, data_rows, column_groups, hierarchy));
    BX_GROUPING_CHECK(sort_groups(context, frame, row_groups, row_sort, hierarchy));
    BX_GROUPING_CHECK(sort_groups(context, frame, column_groups, column_sort, hierarchy));
    const std::vector<GroupingRow> row_axis =
        BX_TRY(grouping_total_rows(context, frame, std::move(row_groups), row_depth, hierarchy));
    const std::vector<GroupingRow> column_axis =
        BX_TRY(grouping_total_rows(context, frame, std::move(column_groups), column_depth, hierarchy));
    return build_pivotby_output(context, frame,
        PivotByInput{GroupByInput{data_rows, row_axis, &row_keys, &values, &function, header_mode, header_flag},
                     column_axis, &column_keys, ratio_basis});
}

// Where a single value is needed: the top-left cell of the array result.
[[nodiscard]] RuntimeValue grouping_scalar_result(const ArrayResult& result)
{
    if (!result)
        return RuntimeValue::error(result.error());
    // Calling front() on an empty vector is undefined, so an empty result has to be turned into an
    // error first.
    if (result->array.values.empty())
        return RuntimeValue::error(FormulaError::Calc);
    return result->array.values.front();
}

// Each argument is summed as if it were the sole argument of SUM, so ranges and arrays are read by
// the rules of that function. Both sums are computed before either is checked; percentof_ratio
// then lets an error in the part win.
[[nodiscard]] RuntimeValue percent_of(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    constexpr FunctionIndex sum = index_of(AggregateFunction::Sum);
    const RuntimeValue part = aggregate_family_call(context, frame, sum, arguments.subspan(0, 1));
    const RuntimeValue whole = aggregate_family_call(context, frame, sum, arguments.subspan(1, 1));
    return percentof_ratio(part, whole);
}

} // namespace

RuntimeValue percentof_ratio(const RuntimeValue& part, const RuntimeValue& whole)
{
    const std::expected<double, FormulaError> numerator = value_to_number(part);
    if (!numerator)
        return RuntimeValue::error(numerator.error());
    const std::expected<double, FormulaError> denominator = value_to_number(whole);
    if (!denominator)
        return RuntimeValue::error(denominator.error());
    // Tested before dividing, because a floating-point division by zero would give an infinity or
    // NaN and end up as #NUM! below.
    if (*denominator == 0)
        return RuntimeValue::error(FormulaError::Div0);
    // Finite operands can still overflow: 1E+300 / 1E-300 is an infinity and becomes #NUM!.
    const double quotient = *numerator / *denominator;
    if (!std::isfinite(quotient))
        return RuntimeValue::error(FormulaError::Num);
    return RuntimeValue::number(quotient);
}

// The entry for a single value. GROUPBY and PIVOTBY still compute their whole array here and then
// keep one cell of it; PERCENTOF is a single value from the start. An index that matches no case
// falls through to Unsupported.
RuntimeValue grouping_family_call(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    switch (static_cast<GroupingFunction>(index)) {
    case GroupingFunction::Groupby: return grouping_scalar_result(group_by(context, frame, arguments));
    case GroupingFunction::Percentof: return percent_of(context, frame, arguments);
    case GroupingFunction::Pivotby: return grouping_scalar_result(pivot_by(context, frame, arguments));
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

// The entry for a function passed as a value, with arguments already evaluated; that is why it
// sums through apply_builtin_aggregate and not through the expression path of percent_of.
RuntimeValue grouping_family_callable(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, std::span<const EvaluatedValue> values)
{
    switch (static_cast<GroupingFunction>(index)) {
    case GroupingFunction::Percentof: {
        // The ratio of the sums of its two arguments, as the call computes it.
        constexpr FunctionIndex sum = index_of(AggregateFunction::Sum);
        const RuntimeValue part = apply_builtin_aggregate(context, frame, sum, values.first(1));
        // This is the second value only when exactly two are passed, and with an empty span both
        // first(1) and last(1) are out of bounds; the caller has to supply two.
        const RuntimeValue whole = apply_builtin_aggregate(context, frame, sum, values.last(1));
        return percentof_ratio(part, whole);
    }
    case GroupingFunction::Groupby:
    case GroupingFunction::Pivotby: break; // not callable values
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

// An empty optional means that there is no array form and the caller should use the scalar entry.
// It differs from an ArrayResult holding an error, which is a final answer.
std::optional<ArrayResult> grouping_family_array_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<GroupingFunction>(index)) {
    case GroupingFunction::Groupby: return group_by(context, frame, arguments);
    case GroupingFunction::Pivotby: return pivot_by(context, frame, arguments);
    case GroupingFunction::Percentof: break; // no array form: the scalar path answers
    }
    return std::nullopt;
}

} // namespace brindlex::calculation
