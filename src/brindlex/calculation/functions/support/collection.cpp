// Argument collection and the exact running sum.
#include "brindlex/calculation/functions/support/collection.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/eval/evaluator.h"

#include <algorithm>
#include <cmath>

namespace brindlex::calculation {

namespace {

// Flattens function arguments into one list of values, each marked as typed into the call or read
// indirectly, and reduces such lists to numbers. An argument is evaluated, then goes either
// through collect_areas to collect_area_cells or through append_array. These share a running cell
// total, which grow_total checks against the array limit before anything is stored.
// numbers_of_collected then uses the marks to decide which values count. Number pairs take a
// separate path that evaluates both lists whole and matches them by position.
constexpr FormulaError too_many_cells = resource_limit_error(LimitKind::ArrayCells);

// Adds to the total only when the sum neither overflows 64 bits nor passes the limit, so a refused
// call leaves the total as it was.
FormulaError grow_total(const EvaluationContext& context, std::uint64_t& total, std::uint64_t count)
{
    std::uint64_t grown = 0;
    if (__builtin_add_overflow(total, count, &grown) || !context.limits().within(LimitKind::ArrayCells, grown))
        return too_many_cells;
    total = grown;
    return FormulaError::NoError;
}

FormulaError span_policy_error(SheetSpanPolicy policy)
{
    switch (policy) {
    case SheetSpanPolicy::RefError: return FormulaError::Ref;
    case SheetSpanPolicy::ValueError: return FormulaError::Value;
    case SheetSpanPolicy::ReadEverySheet: return FormulaError::NoError;
    case SheetSpanPolicy::RejectSpans:
    case SheetSpanPolicy::NoPolicy: break;
    }
    return FormulaError::Unsupported;
}

// Appends the cells of each area in order, sheet by sheet. On an error the values appended so far
// stay in the output, so a caller has to drop the list.
FormulaError collect_areas(const EvaluationContext& context, const EvaluationFrame& frame,
    const std::optional<std::vector<ReferenceArea>>& areas, std::uint64_t& total, SheetSpanPolicy policy,
    CollectedValues& out, LeftOutCells left_out = LeftOutCells::None, BlankCells blanks = BlankCells::Collected)
{
    if (!areas)
        return FormulaError::Ref;
    // The policy is checked over the whole list before the first cell is read, so a refused span
    // leaves both the output and the total untouched.
    if (policy != SheetSpanPolicy::ReadEverySheet)
        for (const ReferenceArea& area : *areas)
            if (!area.is_single_sheet())
                return span_policy_error(policy);
    for (const ReferenceArea& area : *areas) {
        if (area.is_single_sheet()) {
            if (FormulaError error = collect_area_cells(context, frame, area, total, out, left_out, blanks);
                error != FormulaError::NoError)
                return error;
            continue;
        }
        // Both ends are included: a span from sheet 2 to sheet 4 is read as three single-sheet
        // copies of the area, 2, then 3, then 4, each charged to the same total.
        for (std::uint64_t sheet = area.span.first; sheet <= area.span.last; ++sheet) {
            ReferenceArea one = area;
            one.span = SheetSpan{sheet, sheet, false};
            if (FormulaError error = collect_area_cells(context, frame, one, total, out, left_out, blanks);
                error != FormulaError::NoError)
                return error;
        }
    }
    return FormulaError::NoError;
}

// Whether appended values count as indirect (from an array or a cell) or as
// typed into the call (a lone scalar result).
enum class ValueOrigin : std::uint8_t { Typed, Indirect };

FormulaError append_array(const EvaluationContext& context, const EvaluatedArray& array, ValueOrigin origin,
    std::uint64_t& total, CollectedValues& out)
{
    const bool indirect = origin == ValueOrigin::Indirect;
    // Charging comes before the reserve, so an array over the limit is refused before memory is
    // taken for it.
    if (FormulaError error = grow_total(context, total, array.array.values.size()); error != FormulaError::NoError)
        return error;
    out.reserve(out.size() + array.array.values.size());
    for (std::size_t i = 0; i < array.array.values.size(); ++i)
        out.push_back(CollectedValue{array.exact_at(i), array.array.values[i], indirect, false, false});
    return FormulaError::NoError;
}

bool calls_let(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    if (node_kind(node) != ExpressionKind::FunctionCall)
        return false;
    // A local binding or a defined name that uses the same name wins over the built-in function,
    // so the registry is asked last.
    std::string_view name = text_of(node);
    if (find_binding(frame.bindings, name) || find_defined_name_formula(context, frame, name))
        return false;
    const FunctionDescriptor* descriptor = lookup_function(name);
    return descriptor != nullptr && descriptor->is_let();
}

// The cells of an area whose every column has a view, read from the views in
// the same order; none (nothing read or charged) when one has none, or when
// a view holds formulas and SUBTOTAL's formulas are to be left out.
std::optional<FormulaError> collect_column_views(const EvaluationContext& context, const EvaluationFrame& frame,
    const ReferenceArea& area, std::uint32_t last_row, bool leave_out, CollectedValues& out)
{
    const std::uint64_t rows = last_row - area.first_row + 1;
    std::vector<ColumnView> views;
    // All views are gathered before anything is charged or appended. Falling back after a partial
    // read would make the caller's cell-by-cell loop add the same cells twice.
    if (!column_views(context, area, rows, views))
        return std::nullopt;
    if (leave_out && std::ranges::any_of(views, [](const ColumnView& view) { return view.calculated; }))
        return std::nullopt;
    if (FormulaError error = charge_cell_reads(context, frame, rows * views.size()); error != FormulaError::NoError)
        return error;
    // Rows are the outer loop, so two columns over rows 1 and 2 come out as row 1 left, row 1
    // right, row 2 left, row 2 right, just as the cell-by-cell loop appends them.
    for (std::uint32_t row = area.first_row; row <= last_row; ++row) {
        for (const ColumnView& view : views) {
            CollectedValue collected;
            collected.value = column_view_value(context, view, row, collected.exact);
            collected.indirect = true;
            collected.from_cell = true;
            out.push_back(std::move(collected));
        }
    }
    return FormulaError::NoError;
}

// The rows of one area a SUBTOTAL leaves out, asked in ascending order: a
// step through the sheet's hidden spans per span passed, so an area without
// a hidden row costs one search. Below 100 they are the hidden rows of a sheet
// that filters, as the application counts a filtered sheet's, but for those
// hidden by hand.
class LeftOutRows {
public:
    LeftOutRows(const EvaluationContext& context, const ReferenceArea& area, std::uint32_t last_row,
        LeftOutCells left_out)
    {
        // Each early return leaves the spans empty and m_any false, so no row is left out. The
        // bounds test has to come before the sheet is indexed below.
        if (left_out == LeftOutCells::None || context.snapshot == nullptr
            || area.sheet() >= sheet_count(*context.snapshot))
            return;
        const workbook::Sheet& sheet = context.snapshot->sheets[static_cast<std::size_t>(area.sheet())];
        if (left_out == LeftOutCells::SubtotalsAndFilteredRows && !workbook::has_filtering_auto_filter(sheet))
            return;
        m_spans = spans_from(sheet.hidden_rows, area.first_row, last_row);
        // Rows hidden by hand are exempt only in this mode. In the other mode m_kept stays empty,
        // so each hidden row is left out however it was hidden.
        if (left_out == LeftOutCells::SubtotalsAndFilteredRows)
            m_kept = spans_from(sheet.rows_hidden_by_hand, area.first_row, last_row);
        // Needs both span lists in place, since kept_covers compares them.
        m_any = !m_spans.empty() && !kept_covers(area.first_row, last_row);
    }

    [[nodiscard]] bool any() const { return m_any; }

    // Rows have to be asked in ascending order, because both cursors only move forward. The second
    // cursor moves only on hidden rows and catches up when it is next needed.
    [[nodiscard]] bool left_out(std::uint32_t row)
    {
        return in_spans(m_spans, m_next, row) && !in_spans(m_kept, m_next_kept, row);
    }

private:
    static std::span<const workbook::RowSpan> spans_from(std::span<const workbook::RowSpan> spans,
        std::uint32_t first_row, std::uint32_t last_row)
    {
        // Finds the first span that ends at or after first_row, which needs spans sorted by their
        // last row. With spans 2-4 and 8-10 and an area from row 5 to 9, 2-4 is passed over and
        // the result starts at 8-10. The tail is not cut at last_row, so readers have to stop
        // there themselves.
        auto first = std::ranges::lower_bound(spans, first_row, {}, &workbook::RowSpan::last);
        if (first == spans.end() || first->first > last_row)
            return {};
        return spans.subspan(static_cast<std::size_t>(first - spans.begin()));
    }

    static bool in_spans(std::span<const workbook::RowSpan> spans, std::size_t& next, std::uint32_t row)
    {
        // Spans that end before the row can't matter to later rows either. With spans 3-4 and 8-8,
        // row 5 moves the cursor to 8-8 and is outside it, and row 8 is then found without another
        // step.
        while (next < spans.size() && spans[next].last < row)
            ++next;
        return next != spans.size() && spans[next].first <= row;
    }

    // Whether every hidden row from `first_row` to `last_row` is hidden by
    // hand, so none is left out.
    bool kept_covers(std::uint32_t first_row, std::uint32_t last_row) const
    {
        // This cursor carries over from one hidden span to the next, as both lists ascend.
        std::size_t kept = 0;
        for (const workbook::RowSpan& hidden : m_spans) {
            if (hidden.first > last_row)
                break;
            std::uint32_t row = std::max(hidden.first, first_row);
            const std::uint32_t end = std::min(hidden.last, last_row);
            // Walks the hidden span in jumps from one kept span to the next. For hidden rows 5-9
            // with kept spans 5-6 and 7-9, row goes from 5 to 7 and the second span reaches the
            // end, so all are covered. With 5-6 and 8-9 it stops at row 7, which no kept span
            // holds, and returns false.
            while (row <= end) {
                while (kept < m_kept.size() && m_kept[kept].last < row)
                    ++kept;
                if (kept == m_kept.size() || m_kept[kept].first > row)
                    return false;
                if (m_kept[kept].last >= end)
                    break;
                row = m_kept[kept].last + 1;
            }
        }
        return true;
    }

    // Both are views into the snapshot's sheet, not copies, so the snapshot has to outlive this
    // object.
    std::span<const workbook::RowSpan> m_spans;
    std::span<const workbook::RowSpan> m_kept;
    // Cursors into the two lists above, moved by left_out; a second pass over the rows needs a new
    // object.
    std::size_t m_next = 0;
    std::size_t m_next_kept = 0;
    bool m_any = false;
};

} // namespace

bool leaves_out_rows(const EvaluationContext& context, const ReferenceArea& area, LeftOutCells left_out)
{
    if (left_out == LeftOutCells::None)
        return false;
    // An area that ends before it begins has no rows to leave out, and the test keeps such a range
    // from reaching LeftOutRows.
    const std::uint32_t last_row = area_last_row(context, area);
    return last_row >= area.first_row && LeftOutRows(context, area, last_row, left_out).any();
}

// Charges the whole area first, then reads it by column views if it can, else row by row. Cells
// come out in row order, and left-out rows and cells are part of the charge though they are never
// appended.
FormulaError collect_area_cells(const EvaluationContext& context, const EvaluationFrame& frame,
    const ReferenceArea& area, std::uint64_t& cell_total, CollectedValues& out, LeftOutCells left_out,
    BlankCells blanks)
{
    std::uint32_t last_row = area_last_row(context, area);
    // Nothing to read is not an error, and returning here also keeps the unsigned subtraction
    // below from wrapping.
    if (last_row < area.first_row)
        return FormulaError::NoError;
    std::uint64_t rows = last_row - area.first_row + 1;
    std::uint64_t columns = area.last_column - area.first_column + 1;
    // The total has to be charged before the reserve below, which would otherwise ask for memory
    // in proportion to an unchecked area.
    if (FormulaError error = grow_total(context, cell_total, rows * columns); error != FormulaError::NoError)
        return error;
    const bool single = area.is_single_cell();
    // Past the sheet's used columns each row reads blank, as a whole column
    // does below its used rows: those cells are charged and appended (or
    // skipped) in one step per row, not looked up one by one.
    const std::uint32_t last_read_column
        = single ? area.last_column : std::max(area_last_used_column(context, area), area.first_column - 1);
    // For columns 3 to 10 with column 5 the last one used, 3 to 5 are looked up and 5 columns are
    // blank. If the last used column is 1, the floor of first_column - 1 gives 2, so no column is
    // looked up and all 8 are blank.
    const std::uint64_t blank_columns = area.last_column - last_read_column;
    // Skipping covers just the cells past the last used column. A blank cell within the columns
    // that are looked up is still appended, so readers have to handle blanks in either mode.
    const bool blanks_skipped = blanks == BlankCells::Skipped;
    out.reserve(out.size() + rows * (blanks_skipped ? columns - blank_columns : columns));
    LeftOutRows left_out_rows(context, area, last_row, left_out);
    const bool rows_left_out = left_out_rows.any();
    // With no recorded subtotal cells there is nothing to exclude, which spares a set lookup per
    // cell.
    const bool leave_out = left_out != LeftOutCells::None && !context.subtotal_cells.empty();
    // A literal view holds no formula, so only a left-out row keeps it from being read whole.
    if (!single && !rows_left_out)
        if (auto read = collect_column_views(context, frame, area, last_row, leave_out, out))
            return *read;
    // A row of several columns of a small area is found with one search and read in place.
    const bool by_rows = columns > 1 && rows <= StoredRowCells::max_rows;
    StoredRowCells row_cells;
    CollectedValue blank;
    blank.value = RuntimeValue::blank();
    blank.indirect = true;
    blank.single_cell = single;
    blank.from_cell = true;
    auto read_row = [&] [[gnu::always_inline]] (std::uint32_t row) {
        // When the row search finds nothing usable, in_row is false and each cell of this row is
        // looked up by its own key.
        const bool in_row = by_rows && row_cells.find(context, area.sheet(), row, area.first_column, last_read_column);
        for (std::uint32_t column = area.first_column; column <= last_read_column; ++column) {
            // Counted before the subtotal test, so a cell that is then skipped still uses up read
            // allowance, and cancellation is passed in at each cell.
            FormulaError error = count_cell_read(context.limits(), *frame.counters, frame.cancellation);
            if (error != FormulaError::NoError)
                return error;
            if (leave_out && context.subtotal_cells.contains(CellKey{area.sheet(), row, column}))
                continue;
            CollectedValue collected;
            collected.value = in_row ? row_cells.value_with_exact(context, column, collected.exact)
                                     : cell_value_with_exact(context, CellKey{area.sheet(), row, column}, collected.exact);
            collected.indirect = true;
            collected.single_cell = single;
            collected.from_cell = true;
            out.push_back(std::move(collected));
        }
        if (blank_columns == 0)
            return FormulaError::NoError;
        // Trailing blanks are charged as reads even when they are not appended, so the cost of an
        // area doesn't depend on the blank mode.
        if (FormulaError error = charge_cell_reads(context, frame, blank_columns); error != FormulaError::NoError)
            return error;
        if (!blanks_skipped)
            out.insert(out.end(), blank_columns, blank);
        return FormulaError::NoError;
    };
    // The loop without hidden rows asks nothing per row: it is the one over
    // every area outside a SUBTOTAL.
    if (!rows_left_out) {
        for (std::uint32_t row = area.first_row; row <= last_row; ++row)
            if (FormulaError error = read_row(row); error != FormulaError::NoError)
                return error;
        return FormulaError::NoError;
    }
    // Ascending order is required by left_out. A row left out here is in the cell total but is not
    // counted as read.
    for (std::uint32_t row = area.first_row; row <= last_row; ++row)
        if (!left_out_rows.left_out(row))
            if (FormulaError error = read_row(row); error != FormulaError::NoError)
                return error;
    return FormulaError::NoError;
}

// Sends an evaluated value down the path for its kind. Omitted and scalar values each cost one
// cell, and a callable can't be flattened, so it gives a value error.
FormulaError collect_evaluated_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& value, std::uint64_t& cell_total, SheetSpanPolicy policy, CollectedValues& out,
    LeftOutCells left_out, BlankCells blanks)
{
    switch (value.kind()) {
    case EvaluatedValueKind::Omitted: {
        if (FormulaError error = grow_total(context, cell_total, 1); error != FormulaError::NoError)
            return error;
        out.push_back(CollectedValue{});
        return FormulaError::NoError;
    }
    case EvaluatedValueKind::Scalar: {
        if (FormulaError error = grow_total(context, cell_total, 1); error != FormulaError::NoError)
            return error;
        // Not marked as indirect, so numbers_of_collected converts a text or boolean here instead
        // of passing over it.
        out.push_back(CollectedValue{value.as_scalar().exact, value.as_scalar().value, false, false, false});
        return FormulaError::NoError;
    }
    case EvaluatedValueKind::Array:
        // An array held as a value is indirect even with a single element, unlike the one-value
        // result of an ordinary expression in collect_argument_value.
        return append_array(context, value.as_array(), ValueOrigin::Indirect, cell_total, out);
    case EvaluatedValueKind::Reference:
        return collect_areas(context, frame, value.as_reference().areas, cell_total, policy, out, left_out, blanks);
    case EvaluatedValueKind::Callable: break;
    }
    return FormulaError::Value;
}

FormulaError collect_argument_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& argument, std::uint64_t& cell_total, SheetSpanPolicy policy, CollectedValues& out,
    LeftOutCells left_out, BlankCells blanks)
{
    const Expression& node = strip_parentheses(argument);
    ExpressionKind kind = node_kind(node);
    // These kinds can stand for more than plain values, such as a reference or a callable, so they
    // are evaluated to a value that keeps its kind.
    if (kind == ExpressionKind::Name || kind == ExpressionKind::FunctionReference || kind == ExpressionKind::Array)
        return collect_evaluated_value(context, frame, evaluate_expression_value(context, frame, node), cell_total,
            policy, out, left_out, blanks);
    // Handled before the reference attempt, so that a result which is itself a reference is still
    // read as cells, with the span policy and left-out rules applied.
    if (calls_let(context, frame, node))
        return collect_evaluated_value(context, frame, evaluate_let(context, frame, arguments_of(node)), cell_total,
            policy, out, left_out, blanks);
    // Reading the areas directly keeps each cell's origin marks, which would be lost if the
    // reference were first evaluated to an array.
    if (auto areas = evaluate_as_reference(context, frame, node))
        return collect_areas(context, frame, *areas, cell_total, policy, out, left_out, blanks);
    auto array = evaluate_expression(context, frame, argument);
    if (!array)
        return array.error();
    // A formula that yields the single text "7" counts as typed and later becomes the number 7.
    // One that yields two texts counts as indirect, and both are later passed over.
    bool scalar = array->array.values.size() == 1 && node_kind(argument) != ExpressionKind::Array;
    return append_array(context, *array, scalar ? ValueOrigin::Typed : ValueOrigin::Indirect, cell_total, out);
}

// Flattens arguments from left to right into one list and stops at the first error, dropping what
// was gathered. The caller's total runs across all arguments, so the limit holds for their sum and
// not for each alone.
std::expected<CollectedValues, FormulaError> collect_argument_values(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, std::uint64_t& cell_total, SheetSpanPolicy policy,
    LeftOutCells left_out, BlankCells blanks)
{
    CollectedValues out;
    for (const Expression& argument : arguments)
        if (FormulaError error = collect_argument_value(context, frame, argument, cell_total, policy, out, left_out,
                blanks);
            error != FormulaError::NoError)
            return std::unexpected(error);
    return out;
}

namespace {

// Vectors kept for reuse on this thread; a nested call takes its own.
thread_local std::vector<CollectedValues> scratch_pool;

// A vector past this many values is let go rather than kept.
constexpr std::size_t kept_scratch_capacity = 256;

} // namespace

ScratchValues::ScratchValues()
{
    if (!scratch_pool.empty()) {
        // The entry is moved out and then removed, so a nested user on this thread can't be handed
        // the same storage. With an empty pool the member simply starts without storage.
        m_values = std::move(scratch_pool.back());
        scratch_pool.pop_back();
    }
}

ScratchValues::~ScratchValues()
{
    // A vector without storage would save nothing on reuse, and a large one would hold its memory
    // for as long as the thread keeps the pool.
    if (m_values.capacity() == 0 || m_values.capacity() > kept_scratch_capacity)
        return;
    // Clearing destroys the values but keeps the capacity, so the next user gets an empty list
    // with room already allocated.
    m_values.clear();
    scratch_pool.push_back(std::move(m_values));
}

std::expected<std::vector<double>, FormulaError> collect_numeric_arguments(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, SheetSpanPolicy policy, CellTexts cell_texts)
{
    std::uint64_t total = 0;
    // Leaving out trailing blanks can't change the result, since numbers_of_collected ignores
    // blanks; it only keeps the list short.
    auto values = BX_TRY(
        collect_argument_values(context, frame, arguments, total, policy, LeftOutCells::None, BlankCells::Skipped));
    return numbers_of_collected(values, cell_texts);
}

// Keeps the numbers in order and ends at the first value that is an error or a typed text that
// can't be converted, so the earlier of two failures is the one reported.
std::expected<std::vector<double>, FormulaError> numbers_of_collected(const CollectedValues& values,
    CellTexts cell_texts)
{
    const bool read_cell_texts = cell_texts == CellTexts::ReadAsTyped;
    std::vector<double> numbers;
    numbers.reserve(values.size());
    for (const CollectedValue& collected : values) {
        const RuntimeValue& value = collected.value;
        switch (value.kind()) {
        case ValueKind::Blank: break;
        case ValueKind::Number: numbers.push_back(value.as_number()); break;
        case ValueKind::Text:
            // Typed text "12" gives 12 and typed "abc" gives a value error. The same texts in
            // cells are passed over, unless cell texts are read as typed; texts inside arrays are
            // passed over in both modes.
            if (!collected.indirect || (read_cell_texts && collected.from_cell)) {
                auto number = value_to_number(value);
                if (!number || !std::isfinite(*number))
                    return std::unexpected(FormulaError::Value);
                numbers.push_back(*number);
            }
            break;
        case ValueKind::Boolean:
            // A typed TRUE adds 1. One from a cell or an array is ignored, whatever the cell text
            // mode.
            if (!collected.indirect)
                numbers.push_back(value.as_boolean() ? 1.0 : 0.0);
            break;
        case ValueKind::Error: return std::unexpected(value.as_error());
        }
    }
    return numbers;
}

// Flattens values that are already evaluated, with one total across them all. Nothing is filtered,
// so texts, booleans and error values come back in the list for the caller to deal with.
std::expected<CollectedValues, FormulaError> collect_numeric_values(const EvaluationContext& context,
    const EvaluationFrame& frame, std::span<const EvaluatedValue> values)
{
    CollectedValues out;
    std::uint64_t total = 0;
    for (const EvaluatedValue& value : values) {
        FormulaError error = collect_evaluated_value(context, frame, value, total, SheetSpanPolicy::ReadEverySheet, out);
        if (error != FormulaError::NoError)
            return std::unexpected(error);
    }
    return out;
}

// Pairs two lists by position. An evaluation failure in the first list is reported before the
// second is evaluated, and a length mismatch before any error held in an element.
std::expected<std::vector<NumberPair>, FormulaError> collect_number_pairs(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& first, const Expression& second)
{
    EvaluatedArray first_list = BX_TRY(evaluate_expression(context, frame, first));
    EvaluatedArray second_list = BX_TRY(evaluate_expression(context, frame, second));
    const std::vector<RuntimeValue>& as = first_list.array.values;
    const std::vector<RuntimeValue>& bs = second_list.array.values;
    // Only the element counts are compared, not the shapes: 2 by 3 against 3 by 2 passes, as both
    // hold 6 values.
    if (as.size() != bs.size())
        return std::unexpected(FormulaError::NA);
    std::vector<NumberPair> pairs;
    for (std::size_t i = 0; i < as.size(); ++i) {
        if (as[i].is_error())
            return std::unexpected(as[i].as_error());
        if (bs[i].is_error())
            return std::unexpected(bs[i].as_error());
        // A position without a number on both sides is dropped whole, which keeps the rest
        // aligned: 1, "x", 3 against 4, 5, 6 gives (1, 4) and (3, 6).
        if (as[i].is_number() && bs[i].is_number())
            pairs.push_back({as[i].as_number(), bs[i].as_number()});
    }
    return pairs;
}

} // namespace brindlex::calculation
