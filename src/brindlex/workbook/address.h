// Where a cell is: 1-based A1 addresses and rectangles of them.
#pragma once

#include "brindlex/common/common.h"
#include "brindlex/workbook/validation_error.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brindlex::workbook {

inline constexpr std::uint32_t max_row = 1048576;    // 0x100000 rows, the sheet height
inline constexpr std::uint32_t max_column = 16384;   // columns A to XFD

/// The run of ASCII letters that starts a text, read as a column number.
struct ColumnLetters {
    std::size_t length = 0;   // letters in the run (0 when the text starts otherwise)
    std::uint32_t column = 0; // A is 1, Z 26, AA 27; past max_column, the first running value past it
};

namespace detail {

template <typename Char>
[[nodiscard]] constexpr ColumnLetters parse_column_letters(std::basic_string_view<Char> text)
{
    ColumnLetters letters;
    while (letters.length < text.size() && is_ascii_letter(text[letters.length])) {
        const auto letter = static_cast<std::uint32_t>(text[letters.length] | 0x20);
        if (letters.column <= max_column)
            letters.column = letters.column * 26 + (letter - 'a' + 1);
        ++letters.length;
    }
    return letters;
}

} // namespace detail

/// Reads every leading letter (either case). The running value stops growing
/// once it passes max_column, so it never wraps and a caller can report it.
[[nodiscard]] constexpr ColumnLetters parse_column_letters(std::string_view text)
{
    return detail::parse_column_letters(text);
}

/// The same over decoded text (binding names are read as code points).
[[nodiscard]] constexpr ColumnLetters parse_column_letters(std::u32string_view text)
{
    return detail::parse_column_letters(text);
}

/// Appends upper-case column letters: 1 is A, 27 is AA, 16384 is XFD; nothing for 0.
void append_column_letters(std::string& out, std::uint32_t column);

/// The same as a new text.
[[nodiscard]] std::string column_letters(std::uint32_t column);

/// Appends the A1 text of a cell, column letters then the row ("XFD1048576").
void append_a1_text(std::string& out, std::uint32_t row, std::uint32_t column);

/// The same as a new text.
[[nodiscard]] std::string a1_text(std::uint32_t row, std::uint32_t column);

/// Orders by row first, then column: the key order of every cell map.
struct CellAddress {
    std::uint32_t row = 1;
    std::uint32_t column = 1;

    friend constexpr auto operator<=>(const CellAddress&, const CellAddress&) = default;
};

[[nodiscard]] inline std::string a1_text(CellAddress cell) { return a1_text(cell.row, cell.column); }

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

/// A1 text to an address: letters (either case) then digits, nothing else, no
/// trimming. Fails with CellAddressInvalid, ColumnOutOfRange or RowOutOfRange
/// (with the first running value past the bound, or 0 for row 0); the column
/// is checked before the row.
[[nodiscard]] std::expected<CellAddress, ValidationError> parse_a1_address(std::string_view text);

/// A range from two parsed corners; an end before the start in either
/// direction fails with RangeStartAfterEnd (corners are not swapped).
[[nodiscard]] std::expected<CellRange, ValidationError> new_cell_range(CellAddress start, CellAddress end);

} // namespace brindlex::workbook
