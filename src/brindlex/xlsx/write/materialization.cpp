// Turning the installed calculation into the values a save writes.
#include "brindlex/xlsx/write/materialization.h"

#include "brindlex/xlsx/package/read_limits.h"

#include <algorithm>

namespace brindlex::xlsx {

std::expected<Materialization, XlsxWriteError> materialize_calculated_cells(const SaveCalculation& calculation,
                                                                           InvalidateUnavailable invalidate_unavailable,
                                                                           const SaveLimits& limits)
{
    if (calculation.formula_cell_count > limits.max_materialized_formula_cells)
        return std::unexpected(limit_exceeded_write_error("max_materialized_formula_cells", calculation.formula_cell_count,
                                                          limits.max_materialized_formula_cells));
    std::uint64_t entry_count = calculation.cells.size();
    std::uint64_t spill_count = entry_count > calculation.formula_cell_count ? entry_count - calculation.formula_cell_count : 0;
    if (spill_count > limits.max_materialized_spill_cells)
        return std::unexpected(
            limit_exceeded_write_error("max_materialized_spill_cells", spill_count, limits.max_materialized_spill_cells));
    Materialization materialization;
    materialization.cells.reserve(calculation.cells.size());
    for (const auto& [key, cell] : calculation.cells) {
        if (cell.current_value) {
            materialization.materialized_count = saturating_add(materialization.materialized_count, 1);
        } else if (invalidate_unavailable == InvalidateUnavailable::No) {
            return std::unexpected(make_write_error(XlsxWriteErrorKind::IncompleteCalculation, incomplete_calculation_detail));
        } else {
            materialization.invalidated_cells.push_back(key);
        }
        materialization.cells.emplace_back(key, MaterializedCell{cell.current_value, cell.origin, cell.anchor});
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
