// The stored cells of one literal column (or row), read once for the indexes
// of the criteria walks and the lookup scans: they index only lines whose
// cells are all values, so the run can change none of them.
#pragma once

#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/calculation/runtime/runtime_value.h"
#include "brindlex/workbook/sheet.h"

#include <cstdint>
#include <optional>

namespace brindlex::calculation {

/// A column or a row of a sheet read as one line: its stored cells from the
/// first to the sheet's last used one, each at its place along the line (a
/// column's row, a row's column).
struct SheetLine {
    enum class Along : bool { Column, Row };
    Along along = Along::Column;
    std::uint32_t at = 1; ///< the column's number or the row's

    /// The line's cells up to the sheet's last used one; none for a sheet with no cells.
    [[nodiscard]] std::optional<workbook::CellRange> range(const workbook::Sheet& sheet) const
    {
        if (along == Along::Column) {
            if (const std::optional<std::uint32_t> last = sheet.used_range.last_row)
                return workbook::CellRange{{1, at}, {*last, at}};
            return std::nullopt;
        }
        if (const std::optional<std::uint32_t> last = sheet.used_range.last_column)
            return workbook::CellRange{{at, 1}, {at, *last}};
        return std::nullopt;
    }
    [[nodiscard]] std::uint32_t place_of(const workbook::CellView& cell) const
    {
        return along == Along::Column ? cell.row() : cell.column();
    }
};

/// Calls visit(place, value) for the line's stored cells, in ascending order,
/// each read as the run reads it; false when one of them holds a formula (the
/// visits then mean nothing). Read straight from the store, without a copy of
/// the line.
template <typename Visit>
[[nodiscard]] bool for_each_literal_cell(const workbook::Sheet& sheet, SheetLine line, Visit&& visit)
{
    const std::optional<workbook::CellRange> range = line.range(sheet);
    if (!range)
        return true;
    bool has_formula = false;
    sheet.cells.for_each_in(*range, [&](const workbook::CellView& cell) {
        if (has_formula)
            return;
        if (cell.is_formula()) {
            has_formula = true;
            return;
        }
        visit(line.place_of(cell), runtime_value_from_cell_value(cell.value()));
    });
    return !has_formula;
}

} // namespace brindlex::calculation
