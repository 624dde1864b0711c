// Cell reads of the snapshot during a run.
#include "brindlex/calculation/eval/cell_values.h"

#include <algorithm>

namespace brindlex::calculation {

CellSource locate_cell_value(const EvaluationContext& context, CellKey key)
{
    if (auto found = context.calculated_values.find(key); found != context.calculated_values.end())
        return {CellSourceKind::Calculated, found->second};
    if (!context.circular_cells.empty() && context.circular_cells.contains(key))
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Ref};
    if (context.dependency_edges_exceeded)
        return {CellSourceKind::Unreadable, RuntimeValue(), resource_limit_error(LimitKind::DependencyEdges)};
    if (!context.blocked_cells.empty() && context.blocked_cells.contains(key))
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    if (!context.unsupported_cells.empty() && context.unsupported_cells.contains(key))
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    if (!context.spill_regions.empty()) {
        if (auto anchor = spill_region_anchor(context.spill_regions, key)) {
            auto found = context.calculated_values.find(*anchor);
            if (found == context.calculated_values.end())
                return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
            return {CellSourceKind::Calculated, found->second};
        }
    }
    if (context.snapshot == nullptr || key.sheet >= sheet_count(*context.snapshot))
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Ref};
    auto cell = find_stored_cell(*context.snapshot, key.sheet, key.row, key.column);
    if (!cell)
        return {CellSourceKind::Empty, RuntimeValue(), FormulaError::NoError};
    if (cell->is_formula)
        return {CellSourceKind::Unreadable, RuntimeValue(), FormulaError::Unsupported};
    return {CellSourceKind::Literal, std::move(cell->literal)};
}

RuntimeValue cell_runtime_value(const EvaluationContext& context, CellKey key)
{
    CellSource source = locate_cell_value(context, key);
    switch (source.kind) {
    case CellSourceKind::Calculated:
    case CellSourceKind::Literal: return std::move(source.value);
    case CellSourceKind::Empty: return RuntimeValue::blank();
    case CellSourceKind::Unreadable: return RuntimeValue::error(source.error);
    }
    return RuntimeValue::blank();
}

std::expected<RuntimeValue, FormulaError> next_range_cell_value(const EvaluationContext& context,
    const EvaluationFrame& frame, CellKey key)
{
    FormulaError error = count_cell_read(context.limits(), *frame.counters, frame.cancellation);
    if (error != FormulaError::NoError)
        return std::unexpected(error);
    return cell_runtime_value(context, key);
}

std::optional<Decimal> cell_exact_decimal(const EvaluationContext& context, CellKey key)
{
    if (context.options.arithmetic_semantics != ArithmeticSemantics::ExcelNearZero)
        return std::nullopt;
    CellSource source = locate_cell_value(context, key);
    switch (source.kind) {
    case CellSourceKind::Calculated: {
        auto found = context.exact_values.find(key);
        if (found == context.exact_values.end())
            return std::nullopt;
        return found->second;
    }
    case CellSourceKind::Literal:
        if (source.value.is_number())
            return exact_decimal_of_float(source.value.as_number());
        return std::nullopt;
    case CellSourceKind::Empty:
    case CellSourceKind::Unreadable: break;
    }
    return std::nullopt;
}

RuntimeValue cell_value_with_exact(const EvaluationContext& context, CellKey key, std::optional<Decimal>& exact)
{
    exact.reset();
    CellSource source = locate_cell_value(context, key);
    switch (source.kind) {
    case CellSourceKind::Calculated:
        if (source.value.is_number() && context.options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero) {
            if (auto found = context.exact_values.find(key); found != context.exact_values.end())
                exact = found->second;
        }
        return std::move(source.value);
    case CellSourceKind::Literal:
        if (source.value.is_number() && context.options.arithmetic_semantics == ArithmeticSemantics::ExcelNearZero)
            exact = exact_decimal_of_float(source.value.as_number());
        return std::move(source.value);
    case CellSourceKind::Empty: return RuntimeValue::blank();
    case CellSourceKind::Unreadable: return RuntimeValue::error(source.error);
    }
    return RuntimeValue::blank();
}

std::uint32_t area_last_row(const EvaluationContext& context, const ReferenceArea& area)
{
    if (!area.whole_column)
        return area.last_row;
    std::optional<std::uint32_t> stored;
    if (context.snapshot != nullptr)
        stored = sheet_last_stored_row(*context.snapshot, area.sheet());
    std::uint32_t used = used_last_row(stored, context.spill_regions, area.sheet(), area.first_column, area.last_column);
    // The formula pass raises the column extents by the spills it places.
    used = std::max(used, column_extent_last_row(context.column_extents, {}, area.sheet(), area.first_column,
        area.last_column));
    return std::min(area.last_row, used);
}

} // namespace brindlex::calculation
