// The stored cells of one literal column, read once for the column indexes of
// the criteria walks and the lookup scans: they index only columns whose
// cells are all values, so the run can change none of them.
#pragma once

#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/calculation/runtime/runtime_value.h"
#include "brindlex/workbook/sheet.h"

#include <cstdint>
#include <optional>

namespace brindlex::calculation {

/// Calls visit(row, value) for the stored cells of the column from row 1 to
/// the sheet's last used row, in ascending row order, each read as the run
/// reads it; false when one of them holds a formula (the visits then mean
/// nothing). Read straight from the store, without a copy of the column.
template <typename Visit>
[[nodiscard]] bool for_each_literal_cell(const workbook::Sheet& sheet, std::uint32_t column, Visit&& visit)
{
    const std::optional<std::uint32_t> last = sheet.used_range.last_row;
    if (!last)
        return true;
    const workbook::CellRange range{{1, column}, {*last, column}};
    bool has_formula = false;
    sheet.cells.for_each_in(range, [&](const workbook::CellView& cell) {
        if (has_formula)
            return;
        if (cell.is_formula()) {
            has_formula = true;
            return;
        }
        visit(cell.row(), runtime_value_from_cell_value(cell.value()));
    });
    return !has_formula;
}

} // namespace brindlex::calculation
