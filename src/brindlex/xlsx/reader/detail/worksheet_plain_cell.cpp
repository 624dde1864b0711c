// Each step is the general reading's own (the same parsers, in effect the
// same checks), only without its failures: a cell that would fail anywhere,
// or would record more than its value, is left to the general reading.
#include "brindlex/xlsx/reader/detail/worksheet_plain_cell.h"

#include "brindlex/xlsx/reader/detail/worksheet_cell_reference.h"
#include "brindlex/xlsx/reader/detail/worksheet_cell_value.h"

namespace brindlex::xlsx {
namespace {

// The commonest references, upper-case letters and a row without a leading
// zero within the sheet, read in one pass; parse_cell_reference reads these
// the same and judges every other text.
std::optional<workbook::CellAddress> plain_cell_reference(std::string_view text)
{
    std::size_t at = 0;
    std::uint32_t column = 0;
    for (; at < text.size() && at < 3 && text[at] >= 'A' && text[at] <= 'Z'; ++at)
        column = column * 26 + static_cast<std::uint32_t>(text[at] - 'A' + 1);
    if (at == 0 || at >= text.size() || text[at] < '1' || text[at] > '9' || text.size() - at > 7)
        return std::nullopt;
    std::uint32_t row = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return std::nullopt;
        row = row * 10 + static_cast<std::uint32_t>(text[at] - '0');
    }
    if (column > workbook::max_column || row > workbook::max_row)
        return std::nullopt;
    return workbook::CellAddress{row, column};
}

} // namespace

std::optional<PlainCell> settle_plain_cell(std::span<const XmlAttribute> attributes,
                                           std::optional<std::string_view> value_text,
                                           std::optional<std::string_view> inline_text,
                                           std::optional<std::uint32_t> row_number, const WorkbookStyles& styles,
                                           const SharedStringTable* shared_strings, CellTextCache& texts,
                                           const PartReadContext& context)
{
    std::optional<std::string_view> reference;
    std::optional<std::string_view> style;
    std::string_view type = "n";
    for (const XmlAttribute& attribute : attributes) {
        // Plain attributes are in no namespace, and none repeats.
        std::string_view name = attribute.local_name;
        if (same_name(name, "r"))
            reference = attribute.value;
        else if (same_name(name, "s"))
            style = attribute.value;
        else if (same_name(name, "t"))
            type = attribute.value;
        else if (same_name(name, "cm") || same_name(name, "ph"))
            return std::nullopt; // metadata and phonetic flags: the general reading's
    }
    // An inline string in a cell of another type still counts its phonetic data.
    if (!reference || (inline_text && type != "inlineStr"))
        return std::nullopt;
    std::optional<workbook::CellAddress> address = plain_cell_reference(*reference);
    if (!address) {
        auto parsed = parse_cell_reference(*reference, context);
        if (!parsed)
            return std::nullopt;
        address = *parsed;
    }
    if (row_number && address->row != *row_number)
        return std::nullopt;
    std::uint64_t style_index = 0;
    if (style) {
        auto value = parse_unsigned_decimal(*style, UINT64_MAX);
        if (!value)
            return std::nullopt;
        style_index = *value;
    }
    CellMaterial material;
    material.type = type;
    material.value_text = value_text;
    material.inline_text = inline_text;
    material.shared_strings = shared_strings;
    material.address = *address;
    material.texts = &texts;
    auto value = parse_cell_value(material, context);
    if (!value)
        return std::nullopt;
    PlainCell cell{*address, std::move(*value), nullptr};
    if (!cell.value)
        return cell; // nothing stored, so neither the style nor an annotation is looked at
    if (type == "s") {
        // parse_cell_value accepted the index, so it names an item.
        auto index = parse_unsigned_decimal(trim_unicode_white_space(*value_text), UINT64_MAX);
        if ((*shared_strings)[static_cast<std::size_t>(*index)].annotation)
            return std::nullopt;
    }
    if (style_index >= styles.cell_formats.size())
        return std::nullopt;
    cell.number_format = &styles.cell_formats[static_cast<std::size_t>(style_index)];
    return cell;
}

} // namespace brindlex::xlsx
