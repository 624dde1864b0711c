// The reference readers: a strict one fails the open with the text it found
// (cut as a detail); a lenient one answers nothing, and its caller warns.
#include "brindlex/xlsx/reader/detail/worksheet_cell_reference.h"

#include "brindlex/common/common.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"

namespace brindlex::xlsx {
namespace {

// Turns reference text such as "B7" or "A1:C3" into addresses and ranges within the sheet bounds.
// parse_cell_reference splits the text at its first digit and checks each half;
// parse_range_reference runs it on both corners and wraps its error as the cause of a formula
// metadata error. parse_lenient_cell_address stands apart: it makes one pass with no error object
// and accepts zeros before the row number. The functions share no state.
XlsxReadError invalid_reference(std::string_view text, const PartReadContext& context)
{
    // The text comes from the file: a detail quotes no more of it than a person reads.
    std::string detail;
    append_detail_text(detail, text);
    return make_read_error(XlsxReadErrorCode::InvalidCellReference, std::move(detail), context.source_id);
}

} // namespace

std::expected<workbook::CellAddress, XlsxReadError> parse_cell_reference(std::string_view text,
                                                                         const PartReadContext& context)
{
    std::size_t digits_at = 0;
    while (digits_at < text.size() && !is_ascii_digit(text[digits_at]))
        ++digits_at;
    // No digit means no row, and a digit in first place means no column; empty text meets both
    // tests. Past this point both halves are non-empty.
    if (digits_at == text.size() || digits_at == 0)
        return std::unexpected(invalid_reference(text, context));
    workbook::ColumnLetters letters = workbook::parse_column_letters(text.substr(0, digits_at));
    // The letters must fill the whole first half: in "A$1" that half is "A$", and the "$" is left
    // over.
    if (letters.length != digits_at)
        return std::unexpected(invalid_reference(text, context));
    std::uint32_t column = letters.column;
    std::string_view digits = text.substr(digits_at);
    // Refuses row 0 and leading zeros together, so an accepted row is at least 1.
    if (digits.front() == '0')
        return std::unexpected(invalid_reference(text, context));
    // The split looked only for the first digit, so "A1B" gets this far and is refused here.
    for (char digit : digits)
        if (!is_ascii_digit(digit))
            return std::unexpected(invalid_reference(text, context));
    auto row = parse_unsigned_decimal(digits, UINT32_MAX);
    if (!row)
        return std::unexpected(read_error_with_cause(invalid_reference(text, context), std::move(row).error()));
    if (column > workbook::max_column || *row > workbook::max_row)
        return std::unexpected(invalid_reference(text, context));
    return workbook::CellAddress{static_cast<std::uint32_t>(*row), column};
}

std::optional<workbook::CellAddress> parse_lenient_cell_address(std::string_view text)
{
    workbook::ColumnLetters letters = workbook::parse_column_letters(text);
    if (letters.column > workbook::max_column)
        return std::nullopt;
    std::size_t position = letters.length;
    if (position == 0 || position == text.size())
        return std::nullopt;
    // Checked after every digit, so the running value cannot overflow.
    std::uint32_t row = 0;
    // "A007" runs through 0, 0 and 7 and gives row 7.
    for (; position < text.size(); ++position) {
        if (!is_ascii_digit(text[position]))
            return std::nullopt;
        row = row * 10 + static_cast<std::uint32_t>(text[position] - '0');
        if (row > workbook::max_row)
            return std::nullopt;
    }
    // Reached by "A0" or "A000", whose digits are valid but name no row.
    if (row == 0)
        return std::nullopt;
    return workbook::CellAddress{row, letters.column};
}

std::expected<workbook::CellRange, XlsxReadError> parse_range_reference(std::string_view text,
                                                                        const PartReadContext& context)
{
    // Without a colon both corners are the whole text, so "B2" becomes the range from B2 to B2.
    std::size_t colon = text.find(':');
    std::string_view first = colon == std::string_view::npos ? text : text.substr(0, colon);
    std::string_view second = colon == std::string_view::npos ? text : text.substr(colon + 1);
    // A second colon, as in "A1:B2:C3", is refused here with the full text as detail.
    if (colon != std::string_view::npos && second.find(':') != std::string_view::npos)
        return std::unexpected(
            make_read_error(XlsxReadErrorCode::InvalidFormulaMetadata, std::string(text), context.source_id));
    // An empty corner, as in "A1:", also fails here, through parse_cell_reference.
    auto corner = [&](std::string_view corner_text) -> std::expected<workbook::CellAddress, XlsxReadError> {
        auto address = parse_cell_reference(corner_text, context);
        if (!address)
            return std::unexpected(read_error_with_cause(
                part_error(context, XlsxReadErrorCode::InvalidFormulaMetadata), std::move(address).error()));
        return *address;
    };
    workbook::CellAddress start = BX_TRY(corner(first));
    workbook::CellAddress end = BX_TRY(corner(second));
    auto range = workbook::new_cell_range(start, end);
    if (!range)
        return std::unexpected(part_validation_error(context, XlsxReadErrorCode::InvalidFormulaMetadata, range.error()));
    return *range;
}

} // namespace brindlex::xlsx
