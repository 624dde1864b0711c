// Reading a literal column's stored cells for the column indexes.
#include "brindlex/calculation/eval/literal_column.h"

#include "brindlex/calculation/runtime/cell_conversion.h"

namespace brindlex::calculation {

// Collects a column's values with their rows, from row 1 to the sheet's last used row, and refuses
// the whole column when one cell holds a formula.
std::optional<std::vector<LiteralCell>> read_literal_cells(const workbook::Sheet& sheet, std::uint32_t column)
{
    std::vector<LiteralCell> cells;
    const std::optional<std::uint32_t> last = sheet.used_range.last_row;
    // An empty list, not nullopt, which is kept for a column with a formula.
    if (!last)
        return cells;
    const workbook::CellRange range{{1, column}, {*last, column}};
    bool has_formula = false;
    sheet.cells.for_each_in(range, [&](const workbook::CellView& cell) {
        if (cell.is_formula()) {
            // Returning skips only this cell, so the flag must outlast the walk.
            has_formula = true;
            return;
        }
        cells.emplace_back(cell.row(), runtime_value_from_cell_value(cell.value()));
    });
    if (has_formula)
        return std::nullopt;
    return cells;
}

} // namespace brindlex::calculation
