// Canonical table parts: names and ids come from the table id, so a table
// keeps its names whatever other tables exist.
#include "brindlex/xlsx/write/canonical/table_part.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/write/archive/cell_encoding.h"
#include "brindlex/xlsx/write/archive/xml_writer.h"
#include "brindlex/xlsx/write/canonical/filter_sort.h"

#include <array>
#include <variant>

namespace brindlex::xlsx {
namespace {

using namespace workbook;

// Builds the XML for a sheet's tables: one table part per table, the worksheet's list of
// references to them and the relationships that join the two. Both sides derive names from the
// table id alone, so the same id has to reach the reference, the relationship and the part name
// for the links to resolve. Anything the model holds that these writers cannot express becomes an
// UnsupportedPreservation error carrying one of the fixed detail texts. Writers that can fail
// append to a buffer local to the part writer, so an error drops the partial text with it.
XlsxWriteError refusal(std::string_view detail) { return make_write_error(XlsxWriteErrorKind::UnsupportedPreservation, detail); }

// Both the worksheet's reference and the relationship entry get their id here, which keeps the two
// equal; table 7 gives "rIdBrindlexTable7" in each.
void append_table_relationship_id(std::string& out, TableId id)
{
    out += "rIdBrindlexTable";
    append_decimal(out, id);
}

// `<tablePart r:id=".."/>`: a worksheet's reference to one of its tables.
void write_table_part_reference(std::string& out, TableId id)
{
    std::string relationship_id;
    append_table_relationship_id(relationship_id, id);
    open_tag(out, "tablePart");
    write_plain_attribute(out, "r:id", relationship_id);
    out += "/>";
}

// The target is relative to the folder of the worksheet part, so "../tables/table7.xml" leads from
// xl/worksheets to the part that table_part_name calls "xl/tables/table7.xml". The two spellings
// must change together.
void write_table_relationship(std::string& out, TableId id)
{
    std::string relationship_id;
    append_table_relationship_id(relationship_id, id);
    std::string target = "../tables/table";
    append_decimal(target, id);
    target += ".xml";
    open_tag(out, "Relationship");
    write_plain_attribute(out, "Id", relationship_id);
    write_plain_attribute(out, "Type", table_relationship_type);
    write_plain_attribute(out, "Target", target);
    out += "/>";
}

// A formula cell fails even if its result would equal the name, because only literal text counts.
// A missing cell, a number that looks like the name, or a difference in case fails too.
bool header_cell_matches(const Sheet& sheet, std::uint32_t row, std::uint32_t column, std::string_view name)
{
    auto cell = sheet.cells.find(row, column);
    if (!cell || cell->is_formula())
        return false;
    CellValue value = cell->value();
    return value.kind() == CellValueKind::Text && value.as_text().view() == name;
}

// Both the name and the display name must pass the syntax check. Column names are held only to a
// length limit, counted in UTF-16 units rather than bytes, so a character outside the basic plane
// counts as two.
bool has_valid_names(const Table& table)
{
    if (!check_table_name_syntax(table.name.display) || !check_table_name_syntax(table.display_name.display))
        return false;
    for (const TableColumn& column : table.columns)
        if (!name_limits.within(NameLimit::max_table_column_name_units, utf16_length(column.name)))
            return false;
    return true;
}

// One condition with a format id is enough to make the whole sort state depend on the styles part.
bool sort_state_refers_to_dxf(const SortState& sort_state)
{
    for (const SortCondition& condition : sort_state.conditions)
        if (condition.dxf_id)
            return true;
    return false;
}

// A dxf id is an index into the differential formats of the styles part, so a table carrying one
// cannot be written on its own. Such ids can sit in three places, and all are searched: colour
// filters, the sort state nested in the auto filter, and the table's own sort state.
bool refers_to_differential_format(const Table& table)
{
    if (table.auto_filter) {
        for (const FilterColumn& column : table.auto_filter->filter_columns) {
            // A filter column may have no criteria, and the optional must not be dereferenced
            // then.
            if (!column.criteria)
                continue;
            if (const auto* color = std::get_if<ColorFilter>(&*column.criteria); color && color->dxf_id)
                return true;
        }
        if (table.auto_filter->sort_state && sort_state_refers_to_dxf(*table.auto_filter->sort_state))
            return true;
    }
    return table.sort_state && sort_state_refers_to_dxf(*table.sort_state);
}

// A style element without a name is not custom, so it passes and is later written without its name
// attribute.
bool has_custom_style(const Table& table)
{
    return table.table_style && table.table_style->name && !is_built_in_table_style(table.table_style->name->view());
}

// Leaves the `table` element open for the children that write_table_part adds; the matching end
// tag is written there.
std::expected<void, XlsxWriteError> write_table_start(std::string& out, const Table& table)
{
    open_tag(out, "table");
    write_plain_attribute(out, "xmlns", spreadsheetml_namespace);
    write_number_attribute(out, "id", table.id);
    BX_TRY(write_attribute(out, "name", table.name.display));
    BX_TRY(write_attribute(out, "displayName", table.display_name.display));
    std::string ref;
    append_range_text(ref, table.range);
    write_plain_attribute(out, "ref", ref);
    write_number_attribute(out, "headerRowCount", table.header_row_count);
    write_number_attribute(out, "totalsRowCount", table.totals_row_count);
    write_flag_attribute(out, "totalsRowShown", table.totals_row_shown);
    out += '>';
    return {};
}

// The array attribute is written only for array formulas; leaving it out means false.
std::expected<void, XlsxWriteError> write_column_formula(std::string& out, std::string_view element,
                                                         const TableFormula& formula)
{
    open_tag(out, element);
    if (formula.array)
        write_plain_attribute(out, "array", "1");
    out += '>';
    BX_TRY(append_stored_formula_text(out, formula.text, EscapeMode::ElementText));
    write_end_tag(out, element);
    return {};
}

// The element closes itself when the column has no formula, and otherwise stays open for its
// formula children. The totals function and label are attributes, so they must be written before
// the tag is closed.
std::expected<void, XlsxWriteError> write_table_column(std::string& out, const TableColumn& column)
{
    open_tag(out, "tableColumn");
    write_number_attribute(out, "id", column.id);
    BX_TRY(write_attribute(out, "name", column.name, EscapeMode::EscapedAttribute));
    if (column.totals_row_function)
        write_plain_attribute(out, "totalsRowFunction", totals_row_function_text(*column.totals_row_function));
    if (column.totals_row_label)
        BX_TRY(write_attribute(out, "totalsRowLabel", column.totals_row_label->view()));
    if (!column.calculated_column_formula && !column.totals_row_formula) {
        out += "/>";
        return {};
    }
    // The schema fixes the order of these children: the calculated column formula comes before the
    // totals row formula.
    out += '>';
    if (column.calculated_column_formula)
        BX_TRY(write_column_formula(out, "calculatedColumnFormula", *column.calculated_column_formula));
    if (column.totals_row_formula)
        BX_TRY(write_column_formula(out, "totalsRowFormula", *column.totals_row_formula));
    write_end_tag(out, "tableColumn");
    return {};
}

// The count is taken from the same vector that the loop walks, so it agrees with the number of
// elements written.
std::expected<void, XlsxWriteError> write_table_columns(std::string& out, const Table& table)
{
    open_tag(out, "tableColumns");
    write_number_attribute(out, "count", table.columns.size());
    out += '>';
    for (const TableColumn& column : table.columns)
        BX_TRY(write_table_column(out, column));
    write_end_tag(out, "tableColumns");
    return {};
}

// The four flags are written whether or not the style has a name; only the name is optional.
std::expected<void, XlsxWriteError> write_table_style_info(std::string& out, const TableStyle& style)
{
    open_tag(out, "tableStyleInfo");
    if (style.name)
        BX_TRY(write_attribute(out, "name", style.name->view()));
    write_flag_attribute(out, "showFirstColumn", style.show_first_column);
    write_flag_attribute(out, "showLastColumn", style.show_last_column);
    write_flag_attribute(out, "showRowStripes", style.show_row_stripes);
    write_flag_attribute(out, "showColumnStripes", style.show_column_stripes);
    out += "/>";
    return {};
}

} // namespace

// Stops at the first mismatch. A table without a header row has no cells to compare and is
// skipped, while the other tables of the sheet are still checked.
std::expected<void, XlsxWriteError> check_table_header_cells(const Sheet& sheet)
{
    for (const Table& table : sheet.tables) {
        if (table.header_row_count == 0)
            continue;
        if (table.header_row_count > 1)
            return std::unexpected(refusal(table_header_mismatch_detail));
        for (std::size_t index = 0; index < table.columns.size(); ++index) {
            // Columns lie side by side from the left edge of the range: in a table starting at
            // column 3, the column with index 2 is compared with the cell in column 5.
            auto column = static_cast<std::uint32_t>(table.range.start.column + index);
            if (!header_cell_matches(sheet, table.range.start.row, column, table.columns[index].name))
                return std::unexpected(refusal(table_header_mismatch_detail));
        }
    }
    return {};
}

// A container with a count of 0 is avoided by returning early, so the worksheet then has no
// `tableParts` at all.
void write_table_parts_element(std::string& out, const Sheet& sheet)
{
    if (sheet.tables.empty())
        return;
    open_tag(out, "tableParts");
    write_number_attribute(out, "count", sheet.tables.size());
    out += '>';
    for (const Table& table : sheet.tables)
        write_table_part_reference(out, table.id);
    write_end_tag(out, "tableParts");
}

// Walks the same tables in the same order as write_table_parts_element, so each reference in the
// worksheet finds its relationship here.
std::optional<std::string> write_worksheet_table_rels(const Sheet& sheet)
{
    if (sheet.tables.empty())
        return std::nullopt;
    std::string out;
    write_xml_declaration(out);
    open_tag(out, "Relationships");
    write_plain_attribute(out, "xmlns", package_relationships_namespace);
    out += '>';
    for (const Table& table : sheet.tables)
        write_table_relationship(out, table.id);
    write_end_tag(out, "Relationships");
    return out;
}

// The position counts from 0 and the part names from 1, so the first sheet gets "sheet1.xml.rels".
std::string worksheet_rels_part_name(std::size_t position)
{
    std::string name = "xl/worksheets/_rels/sheet";
    append_decimal(name, position + 1);
    name += ".xml.rels";
    return name;
}

std::string table_part_name(TableId id)
{
    std::string name = "xl/tables/table";
    append_decimal(name, id);
    name += ".xml";
    return name;
}

// Reads the number after a known prefix and compares it with the largest one of that family.
// "TableStyleLight21" gives 2 * 10 + 1 = 21 and passes; "TableStyleMedium29" is over 28 and fails.
bool is_built_in_table_style(std::string_view name)
{
    struct Family {
        std::string_view prefix;
        unsigned largest;
    };
    static constexpr std::array<Family, 3> families = {{{"TableStyleLight", 21}, {"TableStyleMedium", 28}, {"TableStyleDark", 11}}};
    for (const Family& family : families) {
        if (!name.starts_with(family.prefix))
            continue;
        std::string_view digits = name.substr(family.prefix.size());
        // Rejecting a leading zero keeps one spelling per style, so "TableStyleLight01" is not
        // built in. The limit of two digits also keeps the sum below small.
        if (digits.empty() || digits.size() > 2 || digits.front() == '0')
            return false;
        unsigned number = 0;
        for (char digit : digits) {
            if (digit < '0' || digit > '9')
                return false;
            number = number * 10 + static_cast<unsigned>(digit - '0');
        }
        return number >= 1 && number <= family.largest;
    }
    return false;
}

// The refusals run before any text is produced, and the first one that applies decides the detail
// text.
std::expected<std::string, XlsxWriteError> write_table_part(const Table& table)
{
    if (table.unmodeled_source_metadata)
        return std::unexpected(refusal(table_unmodeled_metadata_detail));
    if (table.table_type != TableType::Worksheet)
        return std::unexpected(refusal(table_dependency_detail));
    if (!has_valid_names(table))
        return std::unexpected(refusal(table_names_detail));
    if (refers_to_differential_format(table) || has_custom_style(table))
        return std::unexpected(refusal(table_styles_detail));
    std::string out;
    write_xml_declaration(out);
    // The schema sets the order of the children: auto filter, sort state, columns, style. Swapping
    // these steps would give a part that readers may reject.
    BX_TRY(write_table_start(out, table));
    if (table.auto_filter)
        BX_TRY(write_auto_filter(out, *table.auto_filter));
    if (table.sort_state)
        BX_TRY(write_sort_state(out, *table.sort_state));
    BX_TRY(write_table_columns(out, table));
    if (table.table_style)
        BX_TRY(write_table_style_info(out, *table.table_style));
    write_end_tag(out, "table");
    return out;
}

} // namespace brindlex::xlsx
