// The grouping kernel that GROUPBY and PIVOTBY share: groups of equal keys,
// their order, the total rows, the function applied to one values column, and
// the output layouts. Every pass charges its work to function_iterations before
// it starts and polls cancellation once per element.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/functions/support/sort_order.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace brindlex::calculation {

// Returns the error of a step that answers a FormulaError (NoError: go on).
#define BX_GROUPING_CHECK(expression)                                                                                 \
    do {                                                                                                               \
        if (const FormulaError bx_grouping_error_ = (expression); bx_grouping_error_ != FormulaError::NoError)        \
            return std::unexpected(bx_grouping_error_);                                                                \
    } while (false)

using RowList = std::vector<std::uint32_t>;

enum class GroupingRowKind : std::uint8_t { Detail = 0, Subtotal = 1, GrandTotal = 2 };

/// One group of equal keys, or one total row.
struct GroupingRow {
    GroupingRowKind kind = GroupingRowKind::Detail;
    /// For a Subtotal: the length of the key prefix whose block it totals.
    std::uint64_t level = 0;
    /// As written in the group's first data row (a text keeps its case).
    std::vector<RuntimeValue> key_values;
    std::vector<std::optional<Decimal>> key_exact;
    /// The data rows covered, ascending.
    RowList rows;
    /// One aggregated value per values column, only when sorting by values.
    std::vector<RuntimeValue> sort_values;
    /// Per prefix length 1 .. k - 1: the aggregated values of the block of
    /// groups sharing that prefix, shared by every group of the block.
    std::vector<std::shared_ptr<const std::vector<RuntimeValue>>> ancestor_values;
};

/// Whether the inputs start with a header row and whether the result shows
/// one: the header argument plus 1, 0 when it is omitted.
enum class HeaderMode : std::uint8_t {
    Guess = 0,           ///< omitted: guessed from the values
    NoHeaders = 1,       ///< 0
    SkipHeaders = 2,     ///< 1: the inputs have a header row, not shown
    GenerateHeaders = 3, ///< 2: none in the inputs, generated labels shown
    ShowHeaders = 4,     ///< 3: the inputs' header row shown
};

[[nodiscard]] constexpr bool shows_header_row(HeaderMode mode)
{
    return mode == HeaderMode::GenerateHeaders || mode == HeaderMode::ShowHeaders;
}

enum class FieldRelationship : std::uint8_t { Hierarchy = 0, Flat = 1 };
enum class TotalPlacement : std::uint8_t { Bottom, Top };

/// A parsed total-depth argument; absent counts as 1 at the bottom.
struct TotalDepth {
    bool present = false;
    std::uint32_t magnitude = 1;
    TotalPlacement placement = TotalPlacement::Bottom;
};

/// One sort key: key columns first, then values columns (column - k).
struct GroupSortKey {
    std::uint64_t column = 0;
    SortDirection direction = SortDirection::Ascending;
};

/// The function argument: what computes every cell; arity 2 also receives a
/// total set of rows.
struct GroupingCallable {
    CallableValue callable;
    std::uint8_t arity = 1;
};

// Key rows are compared by their normalised values (negative zero as zero,
// texts lower-cased, errors by byte) without building the normalised copies.
struct KeyRowView {
    const RuntimeValue* values = nullptr;
    std::size_t length = 0;
};
struct KeyRowHash {
    [[nodiscard]] std::size_t operator()(const KeyRowView& row) const noexcept;
};
struct KeyRowEqual {
    [[nodiscard]] bool operator()(const KeyRowView& left, const KeyRowView& right) const noexcept;
};
/// Views must outlive the map; they point into key arrays or group rows.
template <class Mapped>
using KeyRowMap = std::unordered_map<KeyRowView, Mapped, KeyRowHash, KeyRowEqual>;

/// The normalised form of one key value.
[[nodiscard]] RuntimeValue normalized_key_value(const RuntimeValue& value);
[[nodiscard]] bool key_values_equal(const RuntimeValue& left, const RuntimeValue& right) noexcept;

// Charging and polling as every grouping pass does it: a cancelled call ends
// with the function-iteration limit's error.
[[nodiscard]] FormulaError charge_grouping(const EvaluationContext& context, const EvaluationFrame& frame,
    std::uint64_t work);
[[nodiscard]] inline FormulaError grouping_cancelled() { return resource_limit_error(LimitKind::FunctionIterations); }
[[nodiscard]] inline FormulaError poll_grouping(const EvaluationFrame& frame)
{
    return frame.is_cancelled() ? grouping_cancelled() : FormulaError::NoError;
}

/// Groups and inputs.

/// For Guess: more than one row, a text at (0, 0) and a number at (1, 0).
[[nodiscard]] bool values_have_headers(HeaderMode mode, const RuntimeArray& values);

/// Rows from first_row up, kept where the filter (one flag per input row) is set.
[[nodiscard]] std::expected<RowList, FormulaError> select_data_rows(const EvaluationContext& context,
    const EvaluationFrame& frame, std::uint32_t row_count, std::uint32_t first_row,
    const std::optional<std::vector<bool>>& filter);

/// Groups in the order of their first data rows; #NUM! when rows x columns
/// does not fit 64 bits.
[[nodiscard]] std::expected<std::vector<GroupingRow>, FormulaError> build_groups(const EvaluationContext& context,
    const EvaluationFrame& frame, const EvaluatedArray& keys, std::span<const std::uint32_t> data_rows);

/// (p, normalised first p key cells) -> data rows, p = 1 .. k - 1; empty map
/// for fewer than two key columns.
[[nodiscard]] std::expected<KeyRowMap<RowList>, FormulaError> build_prefix_row_index(
    const EvaluationContext& context, const EvaluationFrame& frame, const EvaluatedArray& keys,
    std::span<const std::uint32_t> data_rows);

/// The first resource-limit or #UNSUPPORTED! element after charging every
/// cell; ordinary errors are data.
[[nodiscard]] FormulaError charge_array_and_find_error(const EvaluationContext& context, const EvaluationFrame& frame,
    const RuntimeArray& array);

/// Ordering.

[[nodiscard]] std::expected<Ordering, FormulaError> compare_groups(const EvaluationFrame& frame,
    const GroupingRow& a, const GroupingRow& b, std::span<const GroupSortKey> keys, FieldRelationship relationship,
    const std::vector<bool>* directions);

[[nodiscard]] FormulaError sort_groups(const EvaluationContext& context, const EvaluationFrame& frame,
    std::vector<GroupingRow>& groups, std::span<const GroupSortKey> keys, FieldRelationship relationship);

/// Fills sort_values and, for a hierarchy of two or more key columns,
/// ancestor_values.
[[nodiscard]] FormulaError aggregate_groups_for_sort(const EvaluationContext& context, const EvaluationFrame& frame,
    const GroupingCallable& function, const EvaluatedArray& values, std::span<const std::uint32_t> data_rows,
    std::vector<GroupingRow>& groups, FieldRelationship relationship);

/// Totals: the groups with the subtotal and grand total rows the depth asks for.
[[nodiscard]] std::expected<std::vector<GroupingRow>, FormulaError> grouping_total_rows(
    const EvaluationContext& context, const EvaluationFrame& frame, std::vector<GroupingRow> groups, TotalDepth depth,
    FieldRelationship relationship);

/// The grouping function.

/// #VALUE! for anything but a LAMBDA of one or two parameters or a built-in
/// aggregation; a fatal error of the argument is that error.
[[nodiscard]] std::expected<GroupingCallable, FormulaError> parse_grouping_callable(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& argument);

/// One cell of a grouping result; a fatal error of the callable is the failure.
[[nodiscard]] std::expected<EvaluatedScalar, FormulaError> apply_grouping_function(const EvaluationContext& context,
    const EvaluationFrame& frame, const GroupingCallable& function, const EvaluatedArray& values,
    std::uint32_t column, std::span<const std::uint32_t> subset, std::span<const std::uint32_t> total);

/// Output.

struct GroupByInput {
    std::span<const std::uint32_t> data_rows;
    std::span<const GroupingRow> rows;
    const EvaluatedArray* row_keys = nullptr;
    const EvaluatedArray* values = nullptr;
    const GroupingCallable* function = nullptr;
    HeaderMode header_mode = HeaderMode::Guess;
    bool header_flag = false;
};

/// The total a two-argument function receives beside each PIVOTBY cell's
/// rows; the values are the relative_to argument's numbers.
enum class RatioBasis : std::uint8_t {
    ColumnTotals = 0,       ///< the column group's own rows
    RowTotals = 1,          ///< the row group's own rows
    GrandTotal = 2,         ///< all data rows
    ParentColumnTotals = 3, ///< the rows of the column group's parent block
    ParentRowTotals = 4,    ///< the rows of the row group's parent block
};

struct PivotByInput {
    GroupByInput base; ///< rows: the row axis
    std::span<const GroupingRow> column_axis;
    const EvaluatedArray* column_keys = nullptr;
    RatioBasis ratio_basis = RatioBasis::ColumnTotals;
};

/// Refuses a result above max_array_cells before building it.
[[nodiscard]] ArrayResult build_groupby_output(const EvaluationContext& context, const EvaluationFrame& frame,
    const GroupByInput& input);
[[nodiscard]] ArrayResult build_pivotby_output(const EvaluationContext& context, const EvaluationFrame& frame,
    const PivotByInput& input);

} // namespace brindlex::calculation
