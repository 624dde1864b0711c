// Number formats become a styles plan and the styles part; the fixed elements
// are written by one small function each, in document order.
#include "brindlex/xlsx/write/canonical/styles_writer.h"

#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"

#include <functional>
#include <type_traits>

namespace brindlex::xlsx {
namespace {

// `<name count="N">`, the children `write_children` writes, `</name>`: the
// form of every list of the styles part.
template <typename WriteChildren>
auto write_counted_list(std::string& out, std::string_view name, std::uint64_t count, WriteChildren&& write_children)
{
    // `count` is taken from the caller and not compared with the children, so a caller that adds a
    // child must raise its number too.
    open_tag(out, name);
    write_number_attribute(out, "count", count);
    out += '>';
    // A void result cannot be stored in a variable, so writers that cannot fail need a branch of
    // their own. The function's return type follows that of `write_children`: void here, the
    // children's result below.
    if constexpr (std::is_void_v<std::invoke_result_t<WriteChildren&>>) {
        write_children();
        write_end_tag(out, name);
    } else {
        // The end tag is written only after success; on an error the list stays open in `out` and
        // the error goes to the caller.
        auto written = write_children();
        if (written)
            write_end_tag(out, name);
        return written;
    }
}

// `<name/>`.
void write_empty_element(std::string& out, std::string_view name)
{
    open_tag(out, name);
    out += "/>";
}

// `<name val="value"/>`, the form of every font property.
void write_value_element(std::string& out, std::string_view name, std::string_view value)
{
    open_tag(out, name);
    write_plain_attribute(out, "val", value);
    out += "/>";
}

void write_sz(std::string& out) { write_value_element(out, "sz", "11"); }
void write_font_name(std::string& out) { write_value_element(out, "name", "Calibri"); }
void write_family(std::string& out) { write_value_element(out, "family", "2"); }
void write_scheme(std::string& out) { write_value_element(out, "scheme", "minor"); }

// The part has this single font, at position 0, which is the `fontId` of every format written
// below. The format expects the properties in a set order, so keep the sequence of calls.
void write_font(std::string& out)
{
    open_tag(out, "font");
    out += '>';
    write_sz(out);
    write_font_name(out);
    write_family(out);
    write_scheme(out);
    write_end_tag(out, "font");
}

void write_fonts(std::string& out)
{
    write_counted_list(out, "fonts", 1, [&] { write_font(out); });
}

void write_pattern_fill(std::string& out, std::string_view pattern_type)
{
    open_tag(out, "patternFill");
    write_plain_attribute(out, "patternType", pattern_type);
    out += "/>";
}

void write_fill(std::string& out, std::string_view pattern_type)
{
    open_tag(out, "fill");
    out += '>';
    write_pattern_fill(out, pattern_type);
    write_end_tag(out, "fill");
}

// The two fills every styles part starts with.
void write_fills(std::string& out)
{
    // Spreadsheet programs reserve the first two fill positions for `none` and `gray125` whatever
    // the file says. Both must stay in this order, and a further fill could start only at position
    // 2.
    write_counted_list(out, "fills", 2, [&] {
        write_fill(out, "none");
        write_fill(out, "gray125");
    });
}

// A border with every side present and none drawn.
void write_border(std::string& out)
{
    open_tag(out, "border");
    out += '>';
    // The order of the sides is the one the format prescribes, not a matter of taste.
    for (std::string_view side : {"left", "right", "top", "bottom", "diagonal"})
        write_empty_element(out, side);
    write_end_tag(out, "border");
}

void write_borders(std::string& out)
{
    write_counted_list(out, "borders", 1, [&] { write_border(out); });
}

// The attributes a cell format and the cell style format share: the one
// font, fill and border.
void write_format_parts(std::string& out, std::uint32_t number_format_id)
{
    // The three zeros are positions in the lists written by write_fonts, write_fills and
    // write_borders; fill 0 is the empty one. Those lists must therefore keep at least their first
    // entry.
    write_number_attribute(out, "numFmtId", number_format_id);
    write_number_attribute(out, "fontId", 0);
    write_number_attribute(out, "fillId", 0);
    write_number_attribute(out, "borderId", 0);
}

// The `xf` of the Normal cell style.
void write_cell_style_xf(std::string& out)
{
    // Number format 0 is General. There is no `xfId` here because this is the base entry that the
    // cell formats point to with theirs.
    open_tag(out, "xf");
    write_format_parts(out, 0);
    out += "/>";
}

void write_cell_style_xfs(std::string& out)
{
    write_counted_list(out, "cellStyleXfs", 1, [&] { write_cell_style_xf(out); });
}

// Format id 14 gives `numFmtId="14"`, the three zero ids, `xfId="0"` and `applyNumberFormat="1"`.
// For id 0 the last one is dropped, as General is already the format of the base style.
void write_xf(std::string& out, const workbook::NumberFormat& format)
{
    open_tag(out, "xf");
    write_format_parts(out, format.id);
    write_number_attribute(out, "xfId", 0);
    if (format.id != 0)
        write_plain_attribute(out, "applyNumberFormat", "1");
    out += "/>";
}

void write_cell_xfs(std::string& out, const StylesPlan& plan)
{
    // An entry's position in this list is the number cells carry in `s`, so the plan must be
    // written in its own order, neither sorted nor filtered; style_index_of counts the same way.
    write_counted_list(out, "cellXfs", plan.cell_formats.size(), [&] {
        for (const workbook::NumberFormat& format : plan.cell_formats)
            write_xf(out, format);
    });
}

void write_cell_style(std::string& out)
{
    open_tag(out, "cellStyle");
    write_plain_attribute(out, "name", "Normal");
    // Links the name to the one entry of `cellStyleXfs`; built-in id 0 is what marks it as the
    // Normal style.
    write_number_attribute(out, "xfId", 0);
    write_number_attribute(out, "builtinId", 0);
    out += "/>";
}

void write_cell_styles(std::string& out)
{
    write_counted_list(out, "cellStyles", 1, [&] { write_cell_style(out); });
}

void write_dxfs(std::string& out)
{
    open_tag(out, "dxfs");
    write_number_attribute(out, "count", 0);
    out += "/>";
}

void write_table_styles(std::string& out)
{
    open_tag(out, "tableStyles");
    write_number_attribute(out, "count", 0);
    write_plain_attribute(out, "defaultTableStyle", "TableStyleMedium2");
    write_plain_attribute(out, "defaultPivotStyle", "PivotStyleLight16");
    out += "/>";
}

std::expected<void, XlsxWriteError> write_style_sheet(std::string& out, const StylesPlan& plan)
{
    // The format fixes the order of these children, so a new list has to be put in its proper
    // place. Number formats are the only step that can fail, because their codes are the only text
    // that comes from the workbook.
    open_tag(out, "styleSheet");
    write_plain_attribute(out, "xmlns", spreadsheetml_namespace);
    out += '>';
    BX_TRY(write_num_fmts(out, plan.custom_formats));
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

std::expected<void, XlsxWriteError> write_num_fmt(std::string& out, std::uint32_t id, std::string_view code)
{
    open_tag(out, "numFmt");
    write_number_attribute(out, "numFmtId", id);
    // The code is free text and goes through the checked attribute writer, while the id is a plain
    // number.
    BX_TRY(write_attribute(out, "formatCode", code));
    out += "/>";
    return {};
}

std::expected<void, XlsxWriteError> write_num_fmt_elements(std::string& out, const NumberFormatCodes& formats)
{
    for (const auto& [id, code] : formats)
        BX_TRY(write_num_fmt(out, id, code));
    return {};
}

std::expected<void, XlsxWriteError> write_num_fmts(std::string& out, const NumberFormatCodes& formats)
{
    // Without custom formats the whole list is left out, not written with a count of 0.
    if (formats.empty())
        return {};
    return write_counted_list(out, "numFmts", formats.size(), [&] { return write_num_fmt_elements(out, formats); });
}

// Records the code of a custom format and then the cell format itself. The conflict check comes
// first, so a refused format adds no cell format. A code given with a built-in id is not recorded,
// since readers know those ids by number.
std::expected<void, XlsxWriteError> add_number_format(StylesPlan& plan, const workbook::NumberFormat& format)
{
    if (format.code && format.id >= workbook::first_custom_number_format_id) {
        // try_emplace leaves an existing entry alone, so `entry->second` is the code seen first.
        // Id 170 with `0.000` twice is fine; 170 with `0.000` and then `0.0` is a conflict,
        // because one id can have only one code.
        auto [entry, inserted] = plan.custom_formats.try_emplace(format.id, *format.code);
        if (!inserted && entry->second != *format.code)
            return std::unexpected(
                make_write_error(XlsxWriteErrorKind::ConflictingPartOperation, conflicting_number_format_detail));
    }
    // Keeps each format once. The comparison is the same as in style_index_of, so whatever was
    // added here is found there.
    for (const workbook::NumberFormat& existing : plan.cell_formats)
        if (existing == format)
            return {};
    plan.cell_formats.push_back(format);
    return {};
}

// Positions follow first appearance: for two formats A and B not yet in the plan, the sequence A,
// B, A appends A, then B, and nothing for the second A. The first conflict ends the loop and no
// plan is returned.
std::expected<StylesPlan, XlsxWriteError> check_number_format_ids(std::span<const workbook::NumberFormat> formats)
{
    StylesPlan plan;
    for (const workbook::NumberFormat& format : formats)
        BX_TRY(add_number_format(plan, format));
    return plan;
}

// Pass the plan that the styles part is written from, or the number points to another format. A
// format missing from the plan gets 0, the style for which cells write no `s`.
std::uint64_t style_index_of(const StylesPlan& plan, const workbook::NumberFormat& format)
{
    for (std::size_t index = 0; index < plan.cell_formats.size(); ++index)
        if (plan.cell_formats[index] == format)
            return index;
    return 0;
}

// Builds into a local string, so an error midway discards the partial text and the caller gets
// either the full part or the error.
std::expected<std::string, XlsxWriteError> write_canonical_styles(const StylesPlan& plan)
{
    std::string out;
    write_xml_declaration(out);
    BX_TRY(write_style_sheet(out, plan));
    return out;
}

} // namespace brindlex::xlsx
