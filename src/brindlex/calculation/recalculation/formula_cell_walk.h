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

} // namespace brindlex::calculation
