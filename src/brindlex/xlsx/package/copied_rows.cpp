// The digests of copied runs, taken where the save copies them and where the
// check reads them back, and the record of a formula cell the save wrote.
#include "brindlex/xlsx/package/copied_rows.h"

#include "brindlex/workbook/address.h"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace brindlex::xlsx {

std::uint64_t copied_run_digest(std::string_view bytes)
{
    const std::uint64_t crc = libdeflate_crc32(0, bytes.data(), bytes.size());
    const std::uint64_t adler = libdeflate_adler32(1, bytes.data(), bytes.size());
    return crc << 32 | adler;
}

CopiedRowsOfPart copied_rows_of_part(std::string_view source, std::vector<CopiedRows> runs,
                                     std::vector<WrittenFormulaCell> written)
{
    CopiedRowsOfPart part;
    part.source_size = source.size();
    // A run past the source's end is refused by its place before its digest is read.
    for (CopiedRows& run : runs)
        if (run.source_begin <= source.size() && run.size <= source.size() - run.source_begin)
            run.source_digest = copied_run_digest(source.substr(run.source_begin, run.size));
    const std::size_t head = runs.empty() ? source.size() : std::min(runs.front().source_begin, source.size());
    part.source_head = std::make_shared<const std::string>(source.substr(0, head));
    part.runs = std::move(runs);
    part.written = std::move(written);
    return part;
}

namespace {

// What the reader takes as written in element text: printable ASCII
// without a reference, markup or the end of a CDATA section.
bool plain_text(std::string_view text)
{
    return text.find("]]>") == std::string_view::npos &&
           std::ranges::all_of(text, [](char byte) { return byte >= 0x20 && byte <= 0x7e && byte != '&' && byte != '<'; });
}

// Reads `prefix` at the front of `rest`, dropping it.
bool take(std::string_view& rest, std::string_view prefix)
{
    if (!rest.starts_with(prefix))
        return false;
    rest.remove_prefix(prefix.size());
    return true;
}

} // namespace

std::optional<WrittenFormulaCell> written_formula_cell(std::string_view cell, std::size_t output_begin,
                                                       std::uint32_t row, std::uint32_t column)
{
    std::string_view rest = cell;
    if (!take(rest, "<c"))
        return std::nullopt;
    std::string reference;
    workbook::append_a1_text(reference, row, column);
    bool seen_r = false;
    bool seen_s = false;
    bool seen_t = false;
    WrittenFormulaCell written;
    // Attributes r, s and t only, each once, one space before each.
    while (take(rest, " ")) {
        const std::size_t equals = rest.find("=\"");
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = rest.substr(0, equals);
        rest.remove_prefix(equals + 2);
        const std::size_t quote = rest.find('"');
        if (quote == std::string_view::npos)
            return std::nullopt;
        const std::string_view value = rest.substr(0, quote);
        rest.remove_prefix(quote + 1);
        if (name == "r" && !seen_r) {
            seen_r = true;
            if (value != reference)
                return std::nullopt;
        } else if (name == "s" && !seen_s) {
            seen_s = true;
            // Plain digits, no leading zero: the index any reading of it gives.
            if (value.empty() || (value.size() > 1 && value.front() == '0'))
                return std::nullopt;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), written.style);
            if (error != std::errc() || end != value.data() + value.size())
                return std::nullopt;
        } else if (name == "t" && !seen_t) {
            seen_t = true;
            if (value != "n")
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!seen_r || !seen_t || !take(rest, "><f>"))
        return std::nullopt;
    const std::size_t text_end = rest.find("</f><v>");
    if (text_end == std::string_view::npos)
        return std::nullopt;
    const std::string_view text = rest.substr(0, text_end);
    // A first byte that is no white space: the text is not blank.
    if (text.empty() || text.front() == ' ' || !plain_text(text))
        return std::nullopt;
    const std::size_t text_begin = static_cast<std::size_t>(text.data() - cell.data());
    rest.remove_prefix(text_end + 7);
    const std::size_t value_end = rest.find('<');
    if (value_end == std::string_view::npos || rest.substr(value_end) != "</v></c>")
        return std::nullopt;
    const std::string_view number = rest.substr(0, value_end);
    if (number.empty() || !std::ranges::all_of(number, [](char byte) {
            return (byte >= '0' && byte <= '9') || byte == '-' || byte == '.';
        }))
        return std::nullopt;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), written.value);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    if (cell.size() > UINT32_MAX)
        return std::nullopt;
    written.output_begin = output_begin;
    written.digest = copied_run_digest(cell);
    written.size = static_cast<std::uint32_t>(cell.size());
    written.row = row;
    written.column = column;
    written.text_begin = static_cast<std::uint32_t>(text_begin);
    written.text_size = static_cast<std::uint32_t>(text.size());
    return written;
}

} // namespace brindlex::xlsx
