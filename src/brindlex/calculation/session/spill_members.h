// The shape rule of a resized spill, beside the cache that keeps a sheet's
// resized spills: a page read and a save ask the same two questions here, so
// what a read shows is what a save writes.
#pragma once

#include "brindlex/calculation/session/calculation_session.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/workbook_model.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace brindlex::calculation {

/// Whether a save removes `member`, a cell of a spill's recorded range whose
/// calculated range is now `extent`: a literal (an old member the file
/// stored) that the extent leaves out, that no edit wrote (`kept`) and that
/// no calculated result covers. Reads show such a cell as the save writes it.
[[nodiscard]] bool is_cleared_spill_member(const workbook::CellView& member, const workbook::CellRange& extent, bool kept,
                                           bool has_result);

/// The spill of `anchor`, a dynamic-array anchor of `sheet` with no value
/// (circular, unsupported, behind a limit), as reads and saves take it: its
/// recorded range while every literal there (besides the anchor) is a member
/// the package cached (inside `cached_member_range` of `source`, and not
/// `kept`, that is written by an edit); the anchor alone once a literal of
/// the user's stands in it, since no result occupies more, and a recorded
/// range over that literal would make it a cached member after a reopen.
/// None while it keeps its range.
template <typename Kept>
[[nodiscard]] std::optional<ResizedSpill> valueless_spill(const workbook::Sheet& sheet, const workbook::CellView& anchor,
                                                          const workbook::WorkbookModel* source, Kept&& kept)
{
    if (!anchor.is_formula() || !anchor.formula_kind_is<workbook::DynamicArrayFormula>())
        return std::nullopt;
    const workbook::CellAddress cell{anchor.row(), anchor.column()};
    const std::optional<workbook::CellRange> recorded =
        std::get<workbook::DynamicArrayFormula>(anchor.formula().kind).range;
    if (!recorded || *recorded == workbook::CellRange{cell, cell})
        return std::nullopt;
    const std::optional<workbook::CellRange> members = workbook::cached_member_range(source, sheet.id, cell, *recorded);
    bool owned = false;
    sheet.cells.for_each_in(*recorded, [&](const workbook::CellView& member) {
        if (owned || member.is_formula() || (member.row() == cell.row && member.column() == cell.column))
            return;
        const workbook::CellAddress at{member.row(), member.column()};
        owned = !members || !members->contains(at) || kept(workbook::SheetCell{sheet.id, at.row, at.column});
    });
    if (!owned)
        return std::nullopt;
    return ResizedSpill{{sheet.id, cell.row, cell.column}, *recorded, workbook::CellRange{cell, cell}};
}

/// The spill of `anchor`, a cell of sheet `sheet_id` calculated with a value
/// over `extent`, where that is not the range its dynamic-array formula
/// records (a formula recording none records its own cell); none for another
/// kind of cell or a spill of the recorded shape. Reads and saves both ask it.
[[nodiscard]] std::optional<ResizedSpill> resized_spill(const workbook::CellView& anchor, std::uint32_t sheet_id,
                                                        const workbook::CellRange& extent);

} // namespace brindlex::calculation
