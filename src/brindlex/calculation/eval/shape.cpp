// Shape conversions, cell and area reads, implicit intersection.
#include "brindlex/calculation/eval/detail/recursion.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/eval/detail/plain_cell.h"
#include "brindlex/calculation/limits.h"

namespace brindlex::calculation {

namespace {

// Reads cells and areas and converts between scalars, arrays and references. Single cells go
// through read_cell_scalar and larger areas through read_area_as_array, both charging their reads
// to the counters in the frame. Where one value is wanted, a reference is reduced to the cell in
// line with the formula's own row or column, while an array gives its first element.
// reference_scalar tries a node as a reference first and leaves the rest to
// reference_scalar_fallback, which follows defined names up to a depth limit.
EvaluatedScalar scalar_from_read(std::expected<EvaluatedScalar, FormulaError> read)
{
    return read ? std::move(*read) : EvaluatedScalar::error(read.error());
}

// Only one area on one sheet can be intersected; having no area list is #REF!, several areas or
// sheets are #VALUE!. A formula in C3 that reads A1:A5 this way gets A3.
EvaluatedScalar intersect_areas(const EvaluationContext& context, const EvaluationFrame& frame,
    const std::optional<std::vector<ReferenceArea>>& areas)
{
    if (!areas)
        return EvaluatedScalar::error(FormulaError::Ref);
    if (areas->size() != 1 || !areas->front().is_single_sheet())
        return EvaluatedScalar::error(FormulaError::Value);
    auto cell = implicit_intersection_cell(areas->front(), frame.row, frame.column);
    if (!cell)
        return EvaluatedScalar::error(cell.error());
    return scalar_from_read(read_cell_scalar(context, frame, *cell));
}

EvaluatedScalar reference_scalar_fallback(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node, int depth);

// Where a fallback call was reached from: the plain scalar read or the scalar
// read of a reference.
enum class FallbackRoute : bool { Scalar, ReferenceScalar };

EvaluatedScalar fallback_call(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& call,
    FallbackRoute route)
{
    // A callable found under this name is tried before the catalog, so it wins over a built-in of
    // the same name.
    if (auto callee = lookup_callable_name(context, frame, text_of(call)))
        return value_to_scalar(context, frame, evaluate_call(context, frame, *callee, arguments_of(call)));
    const FunctionDescriptor* descriptor = function_of(call);
    if (returns_reference(descriptor)) {
        // This does not loop. If reference_scalar finds no areas, it comes back through
        // reference_scalar_fallback with the Scalar route, which takes the evaluate_reference
        // branch below.
        if (route == FallbackRoute::ReferenceScalar)
            return reference_scalar(context, frame, call);
        auto area = evaluate_reference(context, frame, call);
        if (!area) {
            // INDEX over an array value gives a value, not a reference.
            if (area.error() == FormulaError::Value && indexes_array_value(*descriptor, arguments_of(call)))
                return dispatch_catalog_call(context, frame, text_of(call), descriptor, arguments_of(call));
            return EvaluatedScalar::error(area.error());
        }
        // A call that denotes several cells is intersected with the formula's cell, just as a
        // written range is.
        return intersect_areas(context, frame, std::vector<ReferenceArea>{*area});
    }
    if (route == FallbackRoute::ReferenceScalar)
        return first_element_scalar(context, frame, call);
    return top_left_of(evaluate_expression(context, frame, call));
}

// Decides by the kind of node left once parentheses and intersections are stripped. depth counts
// the defined names followed so far, and the first caller passes 0.
EvaluatedScalar reference_scalar_fallback(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node, int depth)
{
    const Expression* inner = &strip_parentheses_and_intersections(node);
    ExpressionKind kind = node_kind(*inner);
    if (kind == ExpressionKind::FunctionCall)
        return fallback_call(context, frame, *inner, FallbackRoute::Scalar);
    if (is_reference_kind(kind)) {
        auto areas = evaluate_as_reference(context, frame, *inner);
        if (!areas)
            return EvaluatedScalar::error(areas.error());
        return intersect_areas(context, frame, *areas);
    }
    if (kind == ExpressionKind::Name) {
        auto found = find_defined_name_formula(context, frame, text_of(*inner));
        if (!found)
            return EvaluatedScalar::error(FormulaError::Name);
        // Names that refer to each other would recurse forever; the depth limit ends such a chain
        // with #REF!.
        if (depth >= max_defined_name_chain)
            return EvaluatedScalar::error(FormulaError::Ref);
        if (frame.is_cancelled())
            return EvaluatedScalar::error(resource_limit_error(LimitKind::FunctionIterations));
        // The name's formula is evaluated in a frame made for its own scope, not in the scope of
        // the formula that used it.
        return reference_scalar_fallback(context, frame.for_defined_name(found->scope), *found->formula, depth + 1);
    }
    return top_left_of(evaluate_expression(context, frame, *inner));
}

// The rows of an area whose every column has a view, read from the views in
// the same order; none (nothing read or charged) when one has none.
std::optional<FormulaError> read_column_views(const EvaluationContext& context, const EvaluationFrame& frame,
    const ReferenceArea& area, std::uint32_t rows, EvaluatedArray& result)
{
    // The caller tells three outcomes apart: none means it must read the cells itself, NoError
    // means the result is filled, and any other error ends the read.
    if (rows == 0)
        return std::nullopt;
    std::vector<ColumnView> views;
    if (!column_views(context, area, rows, views))
        return std::nullopt;
    const std::size_t count = std::size_t{rows} * views.size();
    // The whole count is charged before the first element is pushed, so a refused charge leaves
    // the result without elements.
    if (FormulaError error = charge_cell_reads(context, frame, count); error != FormulaError::NoError)
        return error;
    // Rows form the outer loop because the values are one flat list: a 2 by 3 area is stored as
    // three values of its first row, then three of its second.
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (const ColumnView& view : views) {
            std::optional<Decimal> exact;
            RuntimeValue value = column_view_value(context, view, area.first_row + r, exact);
            result.push_element(exact, std::move(value), count);
        }
    }
    return FormulaError::NoError;
}

} // namespace

EvaluatedScalar top_left_of(const ArrayResult& result)
{
    if (!result)
        return EvaluatedScalar::error(result.error());
    // An empty array has no element 0 to give, so it reads as #VALUE!.
    if (result->array.values.empty())
        return EvaluatedScalar::error(FormulaError::Value);
    return result->element(0);
}

std::expected<EvaluatedScalar, FormulaError> read_cell_scalar(const EvaluationContext& context,
    const EvaluationFrame& frame, CellKey cell)
{
    // Counted before the two ways of reading part, so a value found by id costs as much against
    // the limit as one read the general way.
    FormulaError error = count_cell_read(context.limits(), *frame.counters, frame.cancellation);
    if (error != FormulaError::NoError)
        return std::unexpected(error);
    // A formula valued in this run is read by its id: one probe finds both its
    // value and its decimal, which share the id table. A calculated value wins
    // over every mark, so nothing else needs a look.
    const std::shared_ptr<const FormulaIds>& ids = context.calculated_values.ids();
    // An id means the same cell in both stores only if they share one id table, hence the pointer
    // comparison. A context with on_demand set takes the general read below.
    if (ids && ids == context.exact_values.ids() && context.on_demand == nullptr) {
        const std::uint32_t id = ids->find(cell);
        if (id != FormulaIds::none) {
            // A cell that has an id but no calculated value falls through to the general read.
            if (std::optional<RuntimeValue> value = context.calculated_values.at_id(id)) {
                std::optional<Decimal> exact;
                // The decimal is attached only to numbers and only under ExcelNearZero; otherwise
                // it stays empty on this path.
                if (value->is_number() && context.options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero) {
                    exact = context.exact_values.at_id(id);
                }
                return EvaluatedScalar{exact, std::move(*value)};
            }
        }
    }
    std::optional<Decimal> exact;
    RuntimeValue value = cell_value_with_exact(context, cell, exact);
    return EvaluatedScalar{exact, std::move(value)};
}

ArrayResult read_area_as_array(const EvaluationContext& context, const EvaluationFrame& frame,
    const ReferenceArea& area, ArrayCellBudget& budget)
{
    // A single cell counts as a cell read but is not charged to the array budget.
    if (area.is_single_cell()) {
        auto scalar = BX_TRY(read_cell_scalar(context, frame, CellKey{area.sheet(), area.first_row, area.first_column}));
        return EvaluatedArray::from_scalar(std::move(scalar));
    }
    std::uint32_t last_row = area.last_row;
    if (area.whole_column) {
        // A whole column can be read only with a budget that accumulates; without one the area is
        // refused, not read to the sheet's end.
        if (!budget.accumulate)
            return std::unexpected(FormulaError::Unsupported);
        // An area starting below the used rows still gives one row.
        last_row = std::min(last_row, std::max(budget.row_extent, area.first_row));
    }
    // With a row extent of 20, A:B has been cut to last row 20, so 20 rows and 2 columns are
    // charged. The comparison keeps the unsigned subtraction from wrapping when the last row lies
    // before the first.
    std::uint32_t rows = last_row >= area.first_row ? last_row - area.first_row + 1 : 0;
    std::uint32_t columns = area.last_column - area.first_column + 1;
    // The size is charged before the result array is made, so an area over the limit is refused
    // before room for it is requested.
    FormulaError error = charge_array_result(context.limits(), budget, rows, columns);
    if (error != FormulaError::NoError)
        return std::unexpected(error);
    EvaluatedArray result = EvaluatedArray::with_room(rows, columns);
    const std::size_t count = static_cast<std::size_t>(rows) * columns;
    // An empty answer means nothing was read or charged, so the loop below can start from the
    // first cell without counting twice.
    if (auto read = read_column_views(context, frame, area, rows, result)) {
        if (*read != FormulaError::NoError)
            return std::unexpected(*read);
        return result;
    }
    // A row of several columns of a small area is found with one search and read in place.
    const bool by_rows = columns > 1 && rows <= StoredRowCells::max_rows;
    StoredRowCells row_cells;
    for (std::uint32_t r = 0; r < rows; ++r) {
        // A row that find does not deliver is read cell by cell, so both ways can alternate within
        // one area.
        const bool in_row = by_rows
            && row_cells.find(context, area.sheet(), area.first_row + r, area.first_column, area.last_column);
        for (std::uint32_t c = 0; c < columns; ++c) {
            CellKey key{area.sheet(), area.first_row + r, area.first_column + c};
            // Cells are counted one at a time here, so a limit or a cancellation can stop the read
            // partway; the partial result is dropped.
            error = count_cell_read(context.limits(), *frame.counters, frame.cancellation);
            if (error != FormulaError::NoError)
                return std::unexpected(error);
            std::optional<Decimal> exact;
            RuntimeValue value = in_row ? row_cells.value_with_exact(context, key.column, exact)
                                        : cell_value_with_exact(context, key, exact);
            result.push_element(exact, std::move(value), count);
        }
    }
    return result;
}

std::expected<RuntimeArray, FormulaError> read_area_array(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node, const ReferenceArea& area)
{
    // The prescan of the node supplies the row extent by which read_area_as_array cuts a
    // whole-column area.
    WholeColumnExtent extent = whole_column_prescan(context, frame, node);
    ArrayCellBudget budget{extent.found, extent.row_extent, 0};
    auto array = BX_TRY(read_area_as_array(context, frame, area, budget));
    return std::move(array.array);
}

EvaluatedScalar value_to_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& value)
{
    // Arrays and references are reduced differently: in C3 the array {1;2;3} gives 1, its first
    // element, while the reference A1:A3 gives the cell A3.
    switch (value.kind()) {
    case EvaluatedValueKind::Omitted: return EvaluatedScalar::of(RuntimeValue::blank());
    case EvaluatedValueKind::Scalar: return value.as_scalar();
    case EvaluatedValueKind::Array:
        if (value.as_array().array.values.empty())
            return EvaluatedScalar::error(FormulaError::Value);
        return value.as_array().element(0);
    case EvaluatedValueKind::Reference: return intersect_areas(context, frame, value.as_reference().areas);
    case EvaluatedValueKind::Callable: return EvaluatedScalar::error(FormulaError::Value);
    }
    return EvaluatedScalar::error(FormulaError::Value);
}

ArrayResult value_to_array_result(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& value, ArrayCellBudget& budget)
{
    switch (value.kind()) {
    case EvaluatedValueKind::Omitted: return EvaluatedArray::from_scalar(EvaluatedScalar::of(RuntimeValue::blank()));
    case EvaluatedValueKind::Scalar: return EvaluatedArray::from_scalar(value.as_scalar());
    case EvaluatedValueKind::Array: return value.as_array();
    case EvaluatedValueKind::Reference: {
        // Several areas cannot form one array, so the list must come down to a single area before
        // it is read against the caller's budget.
        auto area = BX_TRY(single_area_or_error(value.as_reference().areas));
        return read_area_as_array(context, frame, area, budget);
    }
    // The error is an element of a successful 1 by 1 array, not a failed result, so a caller that
    // checks only for failure goes on with it.
    case EvaluatedValueKind::Callable: return EvaluatedArray::from_scalar(EvaluatedScalar::error(FormulaError::Value));
    }
    return std::unexpected(FormulaError::Value);
}

EvaluatedValue array_to_value(EvaluatedArray array)
{
    // A 1 by 1 array becomes a plain scalar, so later steps that look at the kind treat it as one
    // value. The size of the list is tested too, because element(0) needs an element.
    if (array.array.rows == 1 && array.array.columns == 1 && array.array.values.size() == 1)
        return EvaluatedValue::scalar(array.element(0));
    return EvaluatedValue::array(std::move(array));
}

EvaluatedScalar reference_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    // A plain cell of the formula's sheet is read without building its area
    // list, as the general road reads it: off the grid #REF!, else the cell.
    // An area limit below one is left to the general road's check.
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    if (context.limits().within(LimitKind::ReferenceAreas, 1)
        && plain_cell_of(node, frame.reference_offset, row, column)) {
        if (row < 1 || row > max_sheet_rows || column < 1 || column > max_sheet_columns)
            return EvaluatedScalar::error(FormulaError::Ref);
        return scalar_from_read(read_cell_scalar(context, frame, CellKey{frame.sheet, row, column}));
    }
    auto areas = evaluate_as_reference(context, frame, node);
    // Failing to be a reference is not final: the fallback evaluates the node as a call, a defined
    // name or another expression.
    if (!areas)
        return reference_scalar_fallback(context, frame, node, 0);
    return intersect_areas(context, frame, *areas);
}

EvaluatedScalar implicit_intersection_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    const Expression* inner = &strip_parentheses_and_intersections(node);
    ExpressionKind kind = node_kind(*inner);
    if (is_reference_kind(kind))
        return reference_scalar(context, frame, *inner);
    if (kind == ExpressionKind::FunctionCall)
        return fallback_call(context, frame, *inner, FallbackRoute::ReferenceScalar);
    if (kind == ExpressionKind::Name) {
        // A name bound in the frame already has a value and hides a defined name of the same
        // spelling. A qualified name, handled below, skips this look-up.
        if (auto bound = find_binding(frame.bindings, text_of(*inner)))
            return value_to_scalar(context, frame, *bound);
        return reference_scalar(context, frame, *inner);
    }
    if (kind == ExpressionKind::QualifiedName)
        return reference_scalar(context, frame, *inner);
    return first_element_scalar(context, frame, *inner);
}

EvaluatedScalar first_element_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    return top_left_of(evaluate_expression(context, frame, node));
}

// Separates INDEX over an array, whose failed reference reading may be retried as a value, from a
// call whose error must stand. The function must be able to return either, and its first argument
// must be able to yield an array.
bool indexes_array_value(const FunctionDescriptor& descriptor, ArgumentList arguments)
{
    return descriptor.result_kind == ResultKind::ReferenceOrArray && !arguments.empty()
        && may_hold_array_value(arguments[0]);
}

// Judged from the kind of node alone, without evaluating it, so true promises no array.
bool may_hold_array_value(const Expression& node)
{
    return node_class(node_kind(strip_parentheses(node))).may_yield_array;
}

ArrayResult evaluate_array_argument(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    const Expression& inner = strip_parentheses(node);
    const ExpressionKind kind = node_kind(inner);
    // Outside array evaluation an operator works on intersected values: A1:A3*2 in a formula on
    // row 2 gives one value from A2, not three.
    const bool intersected = !frame.in_array_evaluation
        && (kind == ExpressionKind::Unary || kind == ExpressionKind::Binary);
    ArrayResult array = intersected ? ArrayResult(EvaluatedArray::from_scalar(evaluate_scalar(context, frame, inner)))
                                    : evaluate_expression(context, frame, inner);
    // One error value is passed on, as an error argument is; an array constant
    // holding one stays an array.
    if (array && kind != ExpressionKind::Array && array->array.values.size() == 1
        && array->array.values.front().is_error())
        return std::unexpected(array->array.values.front().as_error());
    return array;
}

std::expected<AreaOrArray, FormulaError> evaluate_area_or_array(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    auto area = evaluate_reference(context, frame, node);
    if (area)
        return AreaOrArray(*area);
    // Only #VALUE! from a node that may yield an array is tried again as a value; any other error,
    // such as #REF!, is passed on.
    if (area.error() != FormulaError::Value || !may_hold_array_value(node))
        return std::unexpected(area.error());
    auto array = BX_TRY(evaluate_array_argument(context, frame, node));
    return AreaOrArray(std::move(array));
}

} // namespace brindlex::calculation
