// Number formats become a styles plan and the styles part; the fixed elements
// are written by one small function each, in document order.
#include "brindlex/xlsx/write/detail/styles_writer.h"

#include "brindlex/xlsx/write/detail/cell_encoding.h"
#include "brindlex/xlsx/write/detail/xml_writer.h"

namespace brindlex::xlsx {
namespace {

// Builds a styles part in two stages: number formats are first gathered into a StylesPlan, then
// the plan is written as XML appended to one string. A plan comes from check_number_format_ids or
// grows through add_number_format, and a format's position in cell_formats is the index
// style_index_of gives back. The formats must therefore be in the plan, in their final order,
// before the part is written. Only numFmts and cellXfs depend on the plan; the other child
// elements are fixed text.
std::expected<void, XlsxWriteError> write_num_fmt(std::string& out, std::uint32_t id, std::string_view code)
{
    open_tag(out, "numFmt");
    write_number_attribute(out, "numFmtId", id);
    // The code is workbook text, so it goes through the writer that can fail; a failure here ends
    // the whole part.
    BX_TRY(write_attribute(out, "formatCode", code));
    out += "/>";
    return {};
}

std::expected<void, XlsxWriteError> write_num_fmts(std::string& out, const StylesPlan& plan)
{
    // With no custom formats the element is left out, not written with a count of 0.
    if (plan.custom_formats.empty())
        return {};
    open_tag(out, "numFmts");
    write_number_attribute(out, "count", plan.custom_formats.size());
    out += '>';
    for (const auto& [id, code] : plan.custom_formats)
        BX_TRY(write_num_fmt(out, id, code));
    write_end_tag(out, "numFmts");
    return {};
}

void write_fonts(std::string& out)
{
    out += "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/>"
           "</font></fonts>";
}

void write_fills(std::string& out)
{
    // Spreadsheet programs reserve the first two fill positions for none and gray125, so both are
    // written although the xf entries use only fill 0.
    out += "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/>"
           "</fill></fills>";
}

void write_borders(std::string& out)
{
    out += "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>";
}

void write_cell_style_xfs(std::string& out)
{
    out += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
}

void write_xf(std::string& out, const workbook::NumberFormat& format)
{
    open_tag(out, "xf");
    write_number_attribute(out, "numFmtId", format.id);
    out += " fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"";
    // Id 0 is the General format a cell has anyway, so the apply flag is written only for other
    // ids, such as 14.
    if (format.id != 0)
        write_plain_attribute(out, "applyNumberFormat", "1");
    out += "/>";
}

void write_cell_xfs(std::string& out, const StylesPlan& plan)
{
    open_tag(out, "cellXfs");
    write_number_attribute(out, "count", plan.cell_formats.size());
    out += '>';
    // Written in plan order without sorting or skipping, because a cell refers to its xf by
    // position.
    for (const workbook::NumberFormat& format : plan.cell_formats)
        write_xf(out, format);
    write_end_tag(out, "cellXfs");
}

void write_cell_styles(std::string& out)
{
    out += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
}

void write_dxfs(std::string& out) { out += "<dxfs count=\"0\"/>"; }

void write_table_styles(std::string& out)
{
    out += "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\"/>";
}

// The schema fixes the order of these child elements, so the calls can't be rearranged.
std::expected<void, XlsxWriteError> write_style_sheet(std::string& out, const StylesPlan& plan)
{
    open_tag(out, "styleSheet");
    write_plain_attribute(out, "xmlns", spreadsheetml_namespace);
    out += '>';
    BX_TRY(write_num_fmts(out, plan));
    write_fonts(out);
    write_fills(out);
    write_borders(out);
    write_cell_style_xfs(out);
    write_cell_xfs(out, plan);
    write_cell_styles(out);
    write_dxfs(out);
    write_table_styles(out);
    write_end_tag(out, "styleSheet");
    return {};
}

} // namespace

std::expected<void, XlsxWriteError> add_number_format(StylesPlan& plan, const workbook::NumberFormat& format)
{
    if (format.code && format.id >= workbook::first_custom_number_format_id) {
        // An id already present keeps its first code. The same id with "0.00" and then "0.000" is
        // a conflict, and the plan stays as it was.
        auto [entry, inserted] = plan.custom_formats.try_emplace(format.id, *format.code);
        if (!inserted && entry->second != *format.code)
            return std::unexpected(
                make_write_error(XlsxWriteErrorKind::ConflictingPartOperation, conflicting_number_format_detail));
    }
    // A repeated format adds no second xf, so indexes already given out stay valid.
    for (const workbook::NumberFormat& existing : plan.cell_formats)
        if (existing == format)
            return {};
    plan.cell_formats.push_back(format);
    return {};
}

std::expected<StylesPlan, XlsxWriteError> check_number_format_ids(std::span<const workbook::NumberFormat> formats)
{
    StylesPlan plan;
    for (const workbook::NumberFormat& format : formats)
        BX_TRY(add_number_format(plan, format));
    return plan;
}

// The result is 0 for the first format and also for one not in the plan, so add the format before
// asking.
std::uint64_t style_index_of(const StylesPlan& plan, const workbook::NumberFormat& format)
{
    for (std::size_t index = 0; index < plan.cell_formats.size(); ++index)
        if (plan.cell_formats[index] == format)
            return index;
    return 0;
}

std::expected<std::string, XlsxWriteError> write_canonical_styles(const StylesPlan& plan)
{
    std::string out;
    write_xml_declaration(out);
    BX_TRY(write_style_sheet(out, plan));
    return out;
}

} // namespace brindlex::xlsx
