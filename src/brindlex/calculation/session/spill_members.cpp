// The shape rule of a resized spill that reads and saves share.
#include "brindlex/calculation/session/spill_members.h"

#include <variant>

namespace brindlex::calculation {

// Compares a dynamic array's recorded range with its calculated one, and picks out the old
// literals that a changed range leaves behind.
std::optional<ResizedSpill> resized_spill(const workbook::CellView& anchor, std::uint32_t sheet_id,
                                          const workbook::CellRange& extent)
{
    if (!anchor.is_formula() || !anchor.formula_kind_is<workbook::DynamicArrayFormula>())
        return std::nullopt;
    const workbook::CellAddress cell{anchor.row(), anchor.column()};
    workbook::FormulaCell formula = anchor.formula();
    // With no range recorded the anchor's own cell stands in: B2 now spilling over B2:B4 is
    // resized, B2 still alone is not. The kind check above keeps std::get from throwing.
    workbook::CellRange recorded =
        std::get<workbook::DynamicArrayFormula>(formula.kind).range.value_or(workbook::CellRange{cell, cell});
    if (recorded == extent)
        return std::nullopt;
    return ResizedSpill{{sheet_id, cell.row, cell.column}, recorded, extent};
}

bool is_cleared_spill_member(const workbook::CellView& member, const workbook::CellRange& extent, bool kept,
                             bool has_result)
{
    // After a shrink from B2:B5 to B2:B3, a literal in B4 is cleared unless kept or has_result
    // holds.
    return !member.is_formula() && !extent.contains(workbook::CellAddress{member.row(), member.column()}) && !kept &&
           !has_result;
}

} // namespace brindlex::calculation
