// Turning the installed calculation into the values a save writes.
#include "brindlex/xlsx/write/materialization.h"

#include "brindlex/calculation/runtime/cell_conversion.h"

#include <algorithm>

namespace brindlex::xlsx {

namespace {

XlsxWriteError to_write_error(calculation::MaterializeFailure failure)
{
    switch (failure.refusal) {
    case calculation::MaterializeRefusal::FormulaCellLimit:
    case calculation::MaterializeRefusal::SpillCellLimit:
        return write_error_with_detail(XlsxWriteError(XlsxWriteErrorKind::ResourceLimitExceeded), std::move(failure.detail));
    case calculation::MaterializeRefusal::UnavailableValue:
        return write_error_with_detail(XlsxWriteError(XlsxWriteErrorKind::IncompleteCalculation), std::move(failure.detail));
    }
    return XlsxWriteError(XlsxWriteErrorKind::IncompleteCalculation);
}

MaterializedOrigin origin_of(calculation::CellOrigin origin)
{
    switch (origin) {
    case calculation::CellOrigin::DirectFormula: return MaterializedOrigin::DirectFormula;
    case calculation::CellOrigin::LegacyArray: return MaterializedOrigin::LegacyArray;
    case calculation::CellOrigin::DynamicSpill: return MaterializedOrigin::DynamicSpill;
    }
    return MaterializedOrigin::DirectFormula;
}

workbook::SheetCell sheet_cell(const calculation::MaterializedCellKey& key) { return {key.sheet_id, key.row, key.column}; }

} // namespace

std::expected<Materialization, XlsxWriteError> materialize_calculated_cells(const SaveCalculation& calculation,
                                                                           InvalidateUnavailable invalidate_unavailable,
                                                                           const SaveLimits& limits)
{
    static const calculation::MaterializedCells no_cells;
    const calculation::MaterializedCells& cells = calculation.cells ? *calculation.cells : no_cells;
    auto policy = invalidate_unavailable == InvalidateUnavailable::Yes ? calculation::UnavailablePolicy::Invalidate
                                                                       : calculation::UnavailablePolicy::RequireComplete;
    auto values = calculation::materialize_calculated_cells(cells, policy, limits.max_materialized_formula_cells,
                                                            limits.max_materialized_spill_cells);
    if (!values)
        return std::unexpected(to_write_error(std::move(values).error()));
    Materialization materialization;
    materialization.materialized_count = values->materialized_count;
    materialization.invalidated_cells.reserve(values->invalidated_cells.size());
    for (const calculation::MaterializedCellKey& key : values->invalidated_cells)
        materialization.invalidated_cells.push_back(sheet_cell(key));
    materialization.cells.reserve(values->cells.size());
    for (const auto& [key, entry] : values->cells) {
        const auto& [value, placement] = entry;
        std::optional<workbook::CellValue> cell_value;
        if (value)
            cell_value = calculation::cell_value_from_runtime_value(*value);
        // A direct formula is its own anchor.
        workbook::SheetCell anchor = placement.origin == calculation::CellOrigin::DirectFormula ? sheet_cell(key)
                                                                                                 : sheet_cell(placement.anchor);
        materialization.cells.emplace_back(sheet_cell(key),
                                           MaterializedCell{std::move(cell_value), origin_of(placement.origin), anchor});
    }
    return materialization;
}

const MaterializedCell* find_materialized(const MaterializedCells& cells, workbook::SheetCell key)
{
    auto found = std::lower_bound(cells.begin(), cells.end(), key,
                                  [](const auto& entry, const workbook::SheetCell& wanted) { return entry.first < wanted; });
    if (found == cells.end() || found->first != key)
        return nullptr;
    return &found->second;
}

} // namespace brindlex::xlsx
