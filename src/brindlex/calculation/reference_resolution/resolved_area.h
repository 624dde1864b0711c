// One area of the workbook a reference resolves to, and the sheet grid that
// bounds it: what resolution gives and every later stage passes on.
#pragma once

#include "brindlex/workbook/cell_location.h"

#include <cstdint>

namespace brindlex::calculation {

/// Sheet positions of a reference: first == last unless a range of sheets was named.
struct SheetSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool is_range = false;

    friend constexpr bool operator==(const SheetSpan&, const SheetSpan&) = default;
};

// The sheet grid, as the workbook model bounds it.
inline constexpr std::uint32_t max_sheet_rows = workbook::max_row;
inline constexpr std::uint32_t max_sheet_columns = workbook::max_column;

/// One area of a reference: its rectangle on its sheets. A single-sheet
/// area has a span that is not a range; only a reference written with a range
/// of sheets carries a range span. `whole_column` marks an area that runs down
/// to the grid's last row and is read only as far as its sheet's used rows.
struct ReferenceArea : workbook::CellRectangle {
    SheetSpan span;
    bool whole_column = false;

    [[nodiscard]] static constexpr ReferenceArea single_sheet(std::uint64_t sheet, std::uint32_t first_row,
        std::uint32_t first_column, std::uint32_t last_row, std::uint32_t last_column, bool whole_column = false)
    {
        return ReferenceArea{{first_row, first_column, last_row, last_column}, SheetSpan{sheet, sheet, false},
            whole_column};
    }
    [[nodiscard]] constexpr bool is_single_sheet() const { return !span.is_range; }
    [[nodiscard]] constexpr std::uint64_t sheet() const { return span.first; }

    friend constexpr bool operator==(const ReferenceArea&, const ReferenceArea&) = default;
};
// Every resolved reference is one: the rectangle moved to the front keeps the size.
static_assert(sizeof(ReferenceArea) == 48);

} // namespace brindlex::calculation
