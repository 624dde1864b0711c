// Writers of reference text. They never reorder or re-quote what the parser
// recorded, so a reference is written back the way it was read.
#include "brindlex/calculation/formula/reference_text.h"

#include "brindlex/calculation/formula/structured_reference.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/name.h"

namespace brindlex::calculation {

namespace {

// The stored number is printed with no offset, so a row held as 7 comes out as "7".
void write_row(std::uint32_t row, std::string& out)
{
    out += std::to_string(row);
}

// Each name keeps its own brackets here, giving [First]:[Last] for a range, so the result can sit
// inside the outer brackets that write_structured_reference has already opened.
void write_structured_columns(const StructuredColumns& columns, std::string& out)
{
    if (const auto* single = std::get_if<StructuredColumnsSingle>(&columns)) {
        write_bracketed_column(single->name, out);
        return;
    }
    const auto& range = std::get<StructuredColumnsRange>(columns);
    write_bracketed_column(range.first, out);
    out += ':';
    write_bracketed_column(range.last, out);
}

} // namespace

void write_cell_address(const CellRef& cell, std::string& out)
{
    // The two dollar flags are tested independently, which keeps mixed references: column C
    // absolute with row 5 relative gives $C5.
    if (cell.column_absolute)
        out += '$';
    workbook::append_column_letters(out, cell.column);
    if (cell.row_absolute)
        out += '$';
    write_row(cell.row, out);
}

void write_sheet_prefix(const SheetPrefix& prefix, std::string& out)
{
    // A 3-D span is joined before any quoting because one pair of apostrophes encloses both names,
    // as in 'Jan 1:Mar 1'!.
    std::string name = prefix.sheet;
    if (prefix.last_sheet) {
        name += ':';
        name += *prefix.last_sheet;
    }
    // The flag alone decides and the name is not examined, so code that builds a prefix itself
    // must set it for a name that needs quotes.
    if (!prefix.quoted) {
        out += name;
        out += '!';
        return;
    }
    out += '\'';
    workbook::append_doubled_apostrophes(out, name);
    out += "'!";
}

void write_a1_reference(const SheetPrefix* prefix, const A1Reference& reference, std::string& out)
{
    // A null prefix means no sheet part. The prefix is written once, ahead of the first end only:
    // Sheet1!A1:B2.
    if (prefix)
        write_sheet_prefix(*prefix, out);
    if (const auto* single = std::get_if<SingleCell>(&reference)) {
        write_cell_address(single->cell, out);
    } else if (const auto* area = std::get_if<CellArea>(&reference)) {
        write_cell_address(area->first, out);
        out += ':';
        write_cell_address(area->last, out);
    } else if (const auto* columns = std::get_if<WholeColumns>(&reference)) {
        if (columns->first.absolute)
            out += '$';
        workbook::append_column_letters(out, columns->first.column);
        out += ':';
        if (columns->last.absolute)
            out += '$';
        workbook::append_column_letters(out, columns->last.column);
    } else {
        // An alternative added to A1Reference without its own branch would reach this std::get and
        // throw.
        const auto& rows = std::get<WholeRows>(reference);
        if (rows.first.absolute)
            out += '$';
        write_row(rows.first.row, out);
        out += ':';
        if (rows.last.absolute)
            out += '$';
        write_row(rows.last.row, out);
    }
}

// Adds no brackets itself; Cost#[1] becomes Cost'#'[1'].
void escape_structured_column_name(std::string_view name, std::string& out)
{
    for (char c : name) {
        if (c == '#' || c == '\'' || c == '@' || c == '[' || c == ']')
            out += '\'';
        out += c;
    }
}

void write_bracketed_column(std::string_view name, std::string& out)
{
    out += '[';
    escape_structured_column_name(name, out);
    out += ']';
}

bool column_name_needs_brackets(std::string_view name)
{
    // All five characters that escape_structured_column_name escapes are in this set, so a name
    // that passes as simple is later written unchanged.
    constexpr std::string_view needs = "\t\n\r!\"#$%&'()*+,-./:;<=>?@[\\]^_{}~`";
    return name.find_first_of(needs) != std::string_view::npos;
}

namespace {

// After "@" or alone in the brackets, a single simple name needs no brackets
// of its own: Table1[@Amount], Table1[Amount].
void write_columns_unbracketed_if_simple(const StructuredColumns& columns, std::string& out)
{
    const auto* single = std::get_if<StructuredColumnsSingle>(&columns);
    if (single && !column_name_needs_brackets(single->name))
        escape_structured_column_name(single->name, out);
    else
        write_structured_columns(columns, out);
}

} // namespace

void write_structured_reference(const StructuredReference& reference, std::string& out)
{
    if (reference.table_name)
        out += *reference.table_name;
    out += '[';
    const auto& items = reference.items;
    const auto& columns = reference.columns;
    // This case must precede the keyword case below, which would otherwise take a lone ThisRow.
    // Without columns the result is [@], and with a range it is [@[A]:[B]].
    if (items.size() == 1 && items[0] == StructuredItem::ThisRow) {
        out += '@';
        if (columns)
            write_columns_unbracketed_if_simple(*columns, out);
    } else if (items.size() == 1 && !columns) {
        out += structured_item_keyword(items[0]);
    } else if (items.empty()) {
        if (columns)
            write_columns_unbracketed_if_simple(*columns, out);
    } else {
        // With several items, or an item beside columns, each part is bracketed and the columns
        // come last: two items and a range give [[item],[item],[A]:[B]]. ThisRow is then spelled
        // as its keyword, not as @.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += ',';
            out += '[';
            out += structured_item_keyword(items[i]);
            out += ']';
        }
        if (columns) {
            out += ',';
            write_structured_columns(*columns, out);
        }
    }
    out += ']';
}

std::optional<std::string> sheet_range_text(const SheetPrefix& prefix)
{
    if (!prefix.last_sheet)
        return std::nullopt;
    // Unlike write_sheet_prefix, this ignores the quoted flag and adds neither apostrophes nor
    // "!".
    return prefix.sheet + ":" + *prefix.last_sheet;
}

std::strong_ordering compare_references(const ReferenceKey& a, const ReferenceKey& b)
{
    // The variant compares its alternative index first, then the members in declaration order, so
    // reordering either one in the header changes the sort order.
    return a <=> b;
}

} // namespace brindlex::calculation
