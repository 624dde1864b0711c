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

/// One area of a reference. A single-sheet area has a span that is not a range;
/// only a reference written with a range of sheets carries a range span.
/// `whole_column` marks an area that runs down to the grid's last row and is
/// read only as far as its sheet's used rows.
struct ReferenceArea {
    SheetSpan span;
    std::uint32_t first_row = 1;
    std::uint32_t first_column = 1;
    std::uint32_t last_row = 1;
    std::uint32_t last_column = 1;
    bool whole_column = false;

    [[nodiscard]] static constexpr ReferenceArea single_sheet(std::uint64_t sheet, std::uint32_t first_row,
        std::uint32_t first_column, std::uint32_t last_row, std::uint32_t last_column, bool whole_column = false)
    {
        return ReferenceArea{SheetSpan{sheet, sheet, false}, first_row, first_column, last_row, last_column, whole_column};
    }
    [[nodiscard]] constexpr bool is_single_sheet() const { return !span.is_range; }
    [[nodiscard]] constexpr std::uint64_t sheet() const { return span.first; }
    [[nodiscard]] constexpr bool is_single_cell() const
    {
        return first_row == last_row && first_column == last_column;
    }

    friend constexpr bool operator==(const ReferenceArea&, const ReferenceArea&) = default;
};

} // namespace brindlex::calculation
