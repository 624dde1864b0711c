// Where a cell is: 1-based A1 addresses and rectangles of them.
#pragma once

#include "brindlex/common/ascii.h"
#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/validation_error.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brindlex::workbook {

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

[[nodiscard]] inline std::string a1_text(CellAddress cell) { return a1_text(cell.row, cell.column); }

/// A1 text to an address: letters (either case) then digits, nothing else, no
/// trimming. Fails with CellAddressInvalid, ColumnOutOfRange or RowOutOfRange
/// (with the first running value past the bound, or 0 for row 0); the column
/// is checked before the row.
[[nodiscard]] std::expected<CellAddress, ValidationError> parse_a1_address(std::string_view text);

/// Whether a text reads as an R1C1 reference to a cell, a row or a column, as
/// the application reads one: "R", "C", "R1", "C1", "RC", "R1C", "RC1",
/// "R1C1" (either case), and nothing after it.
[[nodiscard]] bool reads_as_r1c1_reference(std::string_view text);

/// Whether a text reads as a cell reference, A1 or R1C1: what a bare name may
/// not be.
[[nodiscard]] inline bool reads_as_cell_reference(std::string_view text)
{
    return parse_a1_address(text).has_value() || reads_as_r1c1_reference(text);
}

/// A range from two parsed corners; an end before the start in either
/// direction fails with RangeStartAfterEnd (corners are not swapped).
[[nodiscard]] std::expected<CellRange, ValidationError> new_cell_range(CellAddress start, CellAddress end);

} // namespace brindlex::workbook
