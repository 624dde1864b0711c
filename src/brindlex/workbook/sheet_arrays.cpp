// The array formulas of a sheet: which legacy array or recorded spill holds a
// cell, found from the formula cells above and left of it.
#include "brindlex/workbook/sheet.h"

namespace brindlex::workbook {

namespace {

/// The range of the legacy array formula anchored at the cell, if one is.
std::optional<CellRange> legacy_array_anchored_at(const Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    auto anchor = sheet.cells.find(row, column);
    if (!anchor || !anchor->is_formula() || !anchor->formula_kind_is<ArrayFormula>())
        return std::nullopt;
    // formula() builds the record: the range is copied out of it.
    return std::get<ArrayFormula>(anchor->formula().kind).range;
}

} // namespace

std::optional<CellRange> legacy_array_holding(const Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    std::optional<CellRange> holding;
    // An anchor is the first cell of its range, so only formula cells in the
    // rows down to this one and the columns up to it can hold it.
    sheet.formula_cells.for_each_from(1, 1, [&](std::uint32_t anchor_row, std::uint32_t anchor_column) {
        if (anchor_row > row)
            return false;
        if (anchor_column > column || (anchor_row == row && anchor_column == column))
            return true;
        auto range = legacy_array_anchored_at(sheet, anchor_row, anchor_column);
        if (range && range->contains(CellAddress{row, column}))
            holding = range;
        return !holding;
    });
    return holding;
}

std::optional<CellRange> recorded_spill_range(const Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    auto anchor = sheet.cells.find(row, column);
    if (!anchor || !anchor->is_formula() || !anchor->formula_kind_is<DynamicArrayFormula>())
        return std::nullopt;
    return std::get<DynamicArrayFormula>(anchor->formula().kind).range;
}

bool in_recorded_spill_range(const Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    bool held = false;
    sheet.formula_cells.for_each_from(1, 1, [&](std::uint32_t anchor_row, std::uint32_t anchor_column) {
        if (anchor_row > row)
            return false;
        if (anchor_column > column || (anchor_row == row && anchor_column == column))
            return true;
        auto range = recorded_spill_range(sheet, anchor_row, anchor_column);
        held = range && range->contains(CellAddress{row, column});
        return !held;
    });
    return held;
}

std::vector<CellRange> multi_cell_legacy_arrays(const Sheet& sheet)
{
    std::vector<CellRange> ranges;
    sheet.formula_cells.for_each_from(1, 1, [&](std::uint32_t anchor_row, std::uint32_t anchor_column) {
        if (auto range = legacy_array_anchored_at(sheet, anchor_row, anchor_column); range && range->start != range->end)
            ranges.push_back(*range);
        return true;
    });
    return ranges;
}

} // namespace brindlex::workbook
