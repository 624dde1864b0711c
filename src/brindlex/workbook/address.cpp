// A1 text both ways: column letters and cell addresses, parsed with the exact
// error precedence of the model.
#include "brindlex/workbook/address.h"

#include "brindlex/common/common.h"

#include <charconv>

namespace brindlex::workbook {

// Turns row and column numbers into A1 text and back. The writers append to the caller's string,
// and the forms returning a new string wrap them. Parsing settles the shape of the whole text
// first, then the column bound, then the row bound, so a text with several faults gives a
// predictable error.
void append_column_letters(std::string& out, std::uint32_t column)
{
    char letters[8]; // 7 letters reach past the largest 32-bit column
    std::size_t count = 0;
    while (column > 0) {
        // There is no zero letter, so 1 is taken off before both the remainder and the division.
        // 28 gives B, then 27 / 26 = 1 gives A; the letters come last first and are read backwards
        // below.
        letters[count++] = static_cast<char>('A' + (column - 1) % 26);
        column = (column - 1) / 26;
    }
    while (count > 0)
        out += letters[--count];
}

std::string column_letters(std::uint32_t column)
{
    std::string letters;
    append_column_letters(letters, column);
    return letters;
}

void append_a1_text(std::string& out, std::uint32_t row, std::uint32_t column)
{
    append_column_letters(out, column);
    char digits[10]; // the largest 32-bit row has ten
    // Ten digits fit any value, so the error code needs no check; no terminator is written, hence
    // the end pointer.
    const auto written = std::to_chars(digits, digits + sizeof digits, row);
    out.append(digits, written.ptr);
}

std::string a1_text(std::uint32_t row, std::uint32_t column)
{
    std::string text;
    append_a1_text(text, row, column);
    return text;
}

std::expected<CellAddress, ValidationError> parse_a1_address(std::string_view text)
{
    const ValidationError invalid(ValidationErrorKind::CellAddressInvalid);
    std::size_t first_digit = 0;
    while (first_digit < text.size() && !is_ascii_digit(text[first_digit]))
        ++first_digit;
    // Catches empty text, a leading digit and letters without a row.
    if (first_digit == 0 || first_digit == text.size())
        return std::unexpected(invalid);
    for (std::size_t index = 0; index < first_digit; ++index) {
        if (!is_ascii_letter(text[index]))
            return std::unexpected(invalid);
    }
    for (std::size_t index = first_digit; index < text.size(); ++index) {
        if (!is_ascii_digit(text[index]))
            return std::unexpected(invalid);
    }
    std::uint32_t column = parse_column_letters(text.substr(0, first_digit)).column;
    if (column > max_column)
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::ColumnOutOfRange, column));
    std::uint32_t row = 0;
    for (std::size_t index = first_digit; index < text.size(); ++index) {
        row = row * 10 + static_cast<std::uint32_t>(text[index] - '0');
        // Testing after each digit keeps the row from wrapping: "A10485770" stops at 1048577,
        // which is the number reported.
        if (row > max_row)
            return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::RowOutOfRange, row));
    }
    if (row == 0)
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::RowOutOfRange, 0));
    return CellAddress{row, column};
}

bool reads_as_r1c1_reference(std::string_view text)
{
    std::size_t offset = 0;
    auto take_letter = [&](char letter) {
        if (offset < text.size() && to_ascii_lower(text[offset]) == letter) {
            ++offset;
            return true;
        }
        return false;
    };
    auto skip_digits = [&] {
        while (offset < text.size() && is_ascii_digit(static_cast<unsigned char>(text[offset])))
            ++offset;
    };
    if (take_letter('r')) {
        skip_digits();
        // The column part is optional after a row, and digits are not checked against the sheet's
        // bounds.
        if (take_letter('c'))
            skip_digits();
    } else if (take_letter('c')) {
        skip_digits();
    } else {
        return false;
    }
    return offset == text.size();
}

std::expected<CellRange, ValidationError> new_cell_range(CellAddress start, CellAddress end)
{
    // Each direction is tested alone because addresses order by row first: B1 to A2 ascends as
    // addresses, yet its columns run backwards.
    if (end.row < start.row || end.column < start.column)
        return std::unexpected(ValidationError(ValidationErrorKind::RangeStartAfterEnd));
    return CellRange{start, end};
}

} // namespace brindlex::workbook
