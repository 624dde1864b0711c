// The one walk over every formula cell of a snapshot, polling a cancellation
// token per cell: the cancellable and never-cancelled forms are one body.
#pragma once

#include "brindlex/calculation/eval/snapshot_view.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/sheet.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace brindlex::calculation {

/// Whether the walk also polls once before each sheet, ahead of its cells.
enum class SheetPoll : bool { No = false, Yes = true };

/// Calls `visit(position, sheet, row, column)` for every formula cell, sheet
/// by sheet and each sheet by (row, column), after one poll per cell (and per
/// sheet when asked). A visit that polls on its own returns false when its
/// poll answered cancelled. False when cancelled: no cell is visited or
/// polled after that. Kept in the header: it runs once per formula cell.
template <CancellationToken Token, typename Visit>
[[nodiscard]] bool for_each_formula_cell(const WorkbookSnapshot& snapshot, const Token& token, Visit&& visit,
    SheetPoll sheet_poll = SheetPoll::No)
{
    for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
        if (sheet_poll == SheetPoll::Yes && token.is_cancelled())
            return false;
        const workbook::Sheet& sheet = snapshot.sheets[position];
        bool cancelled = false;
        sheet.formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
            if (cancelled || (cancelled = token.is_cancelled()))
                return;
            if constexpr (std::is_same_v<decltype(visit(position, sheet, row, column)), bool>)
                cancelled = !visit(position, sheet, row, column);
            else
                visit(position, sheet, row, column);
        });
        if (cancelled)
            return false;
    }
    return true;
}

/// A sheet holding at most this many stored cells per formula cell is read in
/// one pass over its cells: a lookup per formula costs more than passing
/// over a few other cells.
inline constexpr std::size_t formula_view_scan_share = 8;

/// The walk of for_each_formula_cell with each formula cell's stored view:
/// calls `visit(position, sheet, view)` in the same order, after the same
/// poll per cell. A sheet mostly of formulas is read in one pass over its
/// cells, the others by a lookup per formula cell. False when cancelled.
template <CancellationToken Token, typename Visit>
[[nodiscard]] bool for_each_formula_view(const WorkbookSnapshot& snapshot, const Token& token, Visit&& visit)
{
    for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
        const workbook::Sheet& sheet = snapshot.sheets[position];
        bool cancelled = false;
        auto visit_cell = [&](const workbook::CellView& view) {
            if (cancelled || (cancelled = token.is_cancelled()))
                return;
            if constexpr (std::is_same_v<decltype(visit(position, sheet, view)), bool>)
                cancelled = !visit(position, sheet, view);
            else
                visit(position, sheet, view);
        };
        if (sheet.cells.size() <= formula_view_scan_share * sheet.formula_cells.size()) {
            sheet.cells.for_each([&](const workbook::CellView& view) {
                if (view.is_formula())
                    visit_cell(view);
            });
        } else {
            sheet.formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
                if (auto view = sheet.cells.find(row, column); view && view->is_formula())
                    visit_cell(*view);
            });
        }
        if (cancelled)
            return false;
    }
    return true;
}

} // namespace brindlex::calculation
