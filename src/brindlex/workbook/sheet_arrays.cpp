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

/// The first range anchored above and left of the cell (by `anchored_at`)
/// that holds it. An anchor is the first cell of its range, so only formula
/// cells in the rows down to this one and the columns up to it can hold it.
template <typename AnchoredAt>
std::optional<CellRange> range_holding(const Sheet& sheet, std::uint32_t row, std::uint32_t column,
                                       AnchoredAt anchored_at)
{
    std::optional<CellRange> holding;
    sheet.formula_cells.for_each_from(1, 1, [&](std::uint32_t anchor_row, std::uint32_t anchor_column) {
        if (anchor_row > row)
            return false;
        if (anchor_column > column || (anchor_row == row && anchor_column == column))
            return true;
        auto range = anchored_at(sheet, anchor_row, anchor_column);
        if (range && range->contains(CellAddress{row, column}))
            holding = range;
        return !holding;
    });
    return holding;
}

} // namespace

std::optional<CellRange> legacy_array_holding(const Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    return range_holding(sheet, row, column, legacy_array_anchored_at);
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
    return range_holding(sheet, row, column, recorded_spill_range).has_value();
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
