// A1 address parsing with the exact error precedence of the model.
#include "brindlex/workbook/address.h"

#include "brindlex/common/common.h"

namespace brindlex::workbook {

std::string column_letters(std::uint32_t column)
{
    char buffer[8];
    std::size_t length = 0;
    while (column > 0 && length < sizeof buffer) {
        std::uint32_t digit = (column - 1) % 26;
        buffer[length++] = static_cast<char>('A' + digit);
        column = (column - 1) / 26;
    }
    std::string letters(length, 'A');
    for (std::size_t index = 0; index < length; ++index)
        letters[index] = buffer[length - 1 - index];
    return letters;
}

std::expected<CellAddress, ValidationError> parse_a1_address(std::string_view text)
{
    const ValidationError invalid(ValidationErrorKind::CellAddressInvalid);
    std::size_t first_digit = 0;
    while (first_digit < text.size() && !is_ascii_digit(text[first_digit]))
        ++first_digit;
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
        if (row > max_row)
            return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::RowOutOfRange, row));
    }
    if (row == 0)
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::RowOutOfRange, 0));
    return CellAddress{row, column};
}

std::expected<CellRange, ValidationError> new_cell_range(CellAddress start, CellAddress end)
{
    if (end.row < start.row || end.column < start.column)
        return std::unexpected(ValidationError(ValidationErrorKind::RangeStartAfterEnd));
    return CellRange{start, end};
}

} // namespace brindlex::workbook
