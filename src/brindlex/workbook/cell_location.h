// Where a cell is, as records alone: the sheet and table ids, an address, a
// range of addresses, a rectangle by its four bounds and a cell of the
// workbook. Records that only name cells or tables include this instead of
// the model.
#pragma once

#include <compare>
#include <cstdint>

namespace brindlex::workbook {

inline constexpr std::uint32_t max_row = 1048576;    // 0x100000 rows, the sheet height
inline constexpr std::uint32_t max_column = 16384;   // columns A to XFD

/// Unsigned 32-bit sheet identifier, never 0, allocated by the workbook.
using SheetId = std::uint32_t;
using TableId = std::uint32_t;        // never 0, unique in the workbook
using TableColumnId = std::uint32_t;  // never 0, unique within its table

/// Orders by row first, then column: the key order of every cell map.
struct CellAddress {
    std::uint32_t row = 1;
    std::uint32_t column = 1;

    friend constexpr auto operator<=>(const CellAddress&, const CellAddress&) = default;
};

/// Start not after end in either direction; a one-cell range is valid.
struct CellRange {
    CellAddress start;
    CellAddress end;

    [[nodiscard]] constexpr std::uint32_t width() const { return end.column - start.column + 1; }
    [[nodiscard]] constexpr std::uint32_t height() const { return end.row - start.row + 1; }
    [[nodiscard]] constexpr bool contains(CellAddress cell) const
    {
        return cell.row >= start.row && cell.row <= end.row && cell.column >= start.column && cell.column <= end.column;
    }
    /// Both corners of `inner` lie inside this range.
    [[nodiscard]] constexpr bool contains(const CellRange& inner) const
    {
        return contains(inner.start) && contains(inner.end);
    }

    friend constexpr auto operator<=>(const CellRange&, const CellRange&) = default;
};

/// A rectangle of cells by its four bounds, inclusive, in the order the
/// calculation's records spell an area. Nothing is checked: a reference as
/// written may hold its corners in either order, or a part moved off the grid,
/// until it is resolved.
struct CellRectangle {
    std::uint32_t first_row = 1;
    std::uint32_t first_column = 1;
    std::uint32_t last_row = 1;
    std::uint32_t last_column = 1;

    [[nodiscard]] constexpr bool contains(std::uint32_t row, std::uint32_t column) const
    {
        return row >= first_row && row <= last_row && column >= first_column && column <= last_column;
    }
    [[nodiscard]] constexpr bool is_single_cell() const
    {
        return first_row == last_row && first_column == last_column;
    }

    friend constexpr bool operator==(const CellRectangle&, const CellRectangle&) = default;
};

/// A cell of the workbook: sheet, then row, then column.
struct SheetCell {
    SheetId sheet_id = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    friend auto operator<=>(const SheetCell&, const SheetCell&) = default;
};

} // namespace brindlex::workbook
