/*
 * Tests the reader of table parts, whose outcome has three forms: a table, no table with a
 * warning, or an error that fails the whole open. Parts are built by table_part or basic_part,
 * read with read_table, and judged by expect_table, expect_dropped or expect_table_error, one for
 * each outcome. A definition that is well-formed XML but makes no valid table is dropped, while
 * broken XML and exceeded limits are errors. The result also carries the diagnostics and the
 * number of formula bytes read, which several tests compare. The last test builds load warnings
 * directly, without reading a part.
 */
#include "brindlex/xlsx/reader/detail/table_part_reader.h"

#include "brindlex/workbook/read_limits.h"
#include "support/read_error.h"
#include "support/table_read.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brindlex::xlsx {
namespace {

using namespace testing; // the table-part read and its namespaces

// The same path that expect_table_error looks for in an error.
workbook::SourceId table_source()
{
    return workbook::new_source_id("xl/tables/table1.xml").value();
}

// A fixed sheet, so that the location of a built warning can be compared.
workbook::SheetId sheet_one()
{
    return workbook::SheetId{1};
}

// A table element with the given attributes around the given children.
std::string table_part(std::string_view attributes, std::string_view children, std::string_view ns = main_ns)
{
    std::string text = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><table xmlns=")";
    text += ns;
    text += "\" ";
    text += attributes;
    text += ">";
    text += children;
    text += "</table>";
    return text;
}

// The range A1:B3 is two columns wide and belongs with two_columns; changing the width of one
// without the other makes the model drop the table. Some limit tests also rely on the four
// attributes and on the five bytes of "Sales".
constexpr std::string_view basic_attributes = R"(id="1" name="Sales" displayName="Sales" ref="A1:B3")";
// The count equals the number of children, so this fragment causes no normalization warning.
constexpr std::string_view two_columns =
    R"(<tableColumns count="2"><tableColumn id="1" name="Region"/><tableColumn id="2" name="Amount"/></tableColumns>)";

// The position matters because the reader enforces the order of the table's children: content that
// must follow the columns, such as tableStyleInfo, goes into the second argument.
std::string basic_part(std::string_view before_columns = "", std::string_view after_columns = "")
{
    std::string children(before_columns);
    children += two_columns;
    children += after_columns;
    return table_part(basic_attributes, children);
}

// Expects the read to succeed without a table. The outer expected holds a value, so the open can
// go on, and the inner optional is empty.
void expect_dropped(const TableRead& read, std::string_view reason)
{
    // A fatal assertion in a helper leaves the helper only, so the calling test continues with its
    // next check.
    ASSERT_TRUE(read.result.has_value()) << xlsx_read_error_code(read.result.error().code);
    EXPECT_FALSE(read.result->has_value());
    ASSERT_FALSE(read.diagnostics.empty());
    // Only the last warning is compared; earlier ones, such as a normalization, may stand before
    // it.
    const workbook::Diagnostic& warning = read.diagnostics.back();
    EXPECT_EQ(warning.code.text(), "xlsx.table.invalid");
    EXPECT_EQ(warning.message, "table definition is invalid and was dropped: " + std::string(reason));
    EXPECT_EQ(warning.level, 1);
}

// Expects the stronger outcome: no value at all, not even an empty optional, and an error that
// names the table part.
void expect_table_error(const TableRead& read, std::string_view code)
{
    ASSERT_FALSE(read.result.has_value());
    brindlex::testing::expect_read_error_at(read.result.error(), code, "xl/tables/table1.xml");
}

TEST(TablePartReader, ReadsTableColumnsAndStyle)
{
    // Mixes accepted spellings with modelled content: a plus sign in the id, a lower-case range,
    // both kinds of column formula and a label. headerRowCount and totalsRowShown are left out on
    // purpose of their defaults.
    const TableRead result = read_table(table_part(
        R"(id="+7" name="Sales" displayName="SalesTable" ref="a1:c4" totalsRowCount="1")",
        R"(<tableColumns count="3"><tableColumn id="1" name="Region" totalsRowLabel="Total"/>)"
        R"(<tableColumn id="2" name="Amount" totalsRowFunction="sum"><calculatedColumnFormula>[@Price]*2</calculatedColumnFormula></tableColumn>)"
        R"(<tableColumn id="3" name="Note" totalsRowFunction="custom"><totalsRowFormula array="1">SUM(Sales[Note])</totalsRowFormula></tableColumn>)"
        R"(</tableColumns><tableStyleInfo name="TableStyleMedium2" showFirstColumn="0" showRowStripes="1"/>)"));
    const workbook::Table& table = expect_table(result);
    EXPECT_TRUE(result.diagnostics.empty());
    EXPECT_EQ(table.id, 7u);
    EXPECT_EQ(table.name.display, "Sales");
    EXPECT_EQ(table.display_name.display, "SalesTable");
    // Cells are given row first: c4 is row 4, column 3.
    EXPECT_EQ(table.range, (workbook::CellRange{{1, 1}, {4, 3}}));
    // A missing headerRowCount means one header row.
    EXPECT_EQ(table.header_row_count, 1u);
    EXPECT_EQ(table.totals_row_count, 1u);
    // Without a totalsRowShown attribute, the row counts as shown. Writing "0" next to one totals
    // row gets the table dropped, as a later test checks.
    EXPECT_TRUE(table.totals_row_shown);
    ASSERT_EQ(table.columns.size(), 3u);
    EXPECT_EQ(table.columns[0].totals_row_label->view(), "Total");
    EXPECT_EQ(table.columns[1].totals_row_function, workbook::TotalsRowFunction::Sum);
    ASSERT_TRUE(table.columns[1].calculated_column_formula.has_value());
    EXPECT_EQ(table.columns[1].calculated_column_formula->text, "[@Price]*2");
    // A formula without an array attribute is an ordinary one; the totals formula below has
    // array="1".
    EXPECT_FALSE(table.columns[1].calculated_column_formula->array);
    ASSERT_TRUE(table.columns[2].totals_row_formula.has_value());
    EXPECT_TRUE(table.columns[2].totals_row_formula->array);
    ASSERT_TRUE(table.table_style.has_value());
    EXPECT_EQ(table.table_style->name->view(), "TableStyleMedium2");
    EXPECT_TRUE(table.table_style->show_row_stripes);
    EXPECT_FALSE(table.table_style->show_first_column);
    // Everything in this part is modelled, so no copy of its bytes is kept.
    EXPECT_FALSE(table.unmodeled_source_metadata.has_value());
    // "[@Price]*2" has 10 bytes and "SUM(Sales[Note])" has 16: calculated and totals formulas go
    // into the same sum.
    EXPECT_EQ(result.formula_bytes, 10u + 16u);
}

// Column names carry the escape forms of cell text: each is read as its
// character, "_x005F_" as a literal underscore; a name whose character the
// model refuses keeps its written form.
TEST(TablePartReader, ColumnNamesAreUnescapedAsCellText)
{
    // Hex digits may be in either case. "_x12_" has two digits where the escape form needs four,
    // so it stays as text. The last name puts two escapes side by side, so the closing underscore
    // of one must not be taken as the start of the next.
    const TableRead result = read_table(table_part(R"(id="1" name="T" displayName="T" ref="A1:E3")",
        R"(<tableColumns count="5"><tableColumn id="1" name="Purchase_x000a_ price"/>)"
        R"(<tableColumn id="2" name="Code_x005F_x0031_"/><tableColumn id="3" name="Bell_x0007_"/>)"
        R"(<tableColumn id="4" name="Plain_x12_"/><tableColumn id="5" name="_x0041__x00e9_"/></tableColumns>)"));
    const workbook::Table& table = expect_table(result);
    ASSERT_EQ(table.columns.size(), 5u);
    EXPECT_EQ(table.columns[0].name, "Purchase\n price");
    // "_x005F_" yields the underscore, and the rest, "x0031_", is not joined to it and decoded
    // again; a second pass would have produced "Code1".
    EXPECT_EQ(table.columns[1].name, "Code_x0031_");
    // U+0007 is a control character that the model refuses, so the seven characters of the escape
    // stay in the name.
    EXPECT_EQ(table.columns[2].name, "Bell_x0007_");
    EXPECT_EQ(table.columns[3].name, "Plain_x12_");
    // The two bytes are the UTF-8 form of U+00E9.
    EXPECT_EQ(table.columns[4].name, "A\xc3\xa9");
}

TEST(TablePartReader, StrictRootAndForeignForms)
{
    const TableRead strict = read_table(table_part(basic_attributes, two_columns, strict_ns));
    // A strict root with children in the same namespace is read like a transitional one; only
    // mixing the two, as below, loses the columns.
    EXPECT_EQ(expect_table(strict).columns.size(), 2u);

    // A transitional root with strict children: the columns are foreign, so
    // the table has none and the model drops it.
    const TableRead mixed = read_table(table_part(
        basic_attributes, std::string(R"(<s:tableColumns xmlns:s=")") + std::string(strict_ns) +
                              R"("><s:tableColumn id="1" name="A"/><s:tableColumn id="2" name="B"/></s:tableColumns>)"));
    expect_dropped(mixed, "table must declare at least one column");
    // And the other way round: a strict root with transitional columns.
    const TableRead reversed = read_table(table_part(
        basic_attributes, std::string(R"(<t:tableColumns xmlns:t=")") + std::string(main_ns) +
                              R"("><t:tableColumn id="1" name="A"/><t:tableColumn id="2" name="B"/></t:tableColumns>)",
        strict_ns));
    expect_dropped(reversed, "table must declare at least one column");

    // "none" is the same as no totals-row function.
    const TableRead none = read_table(table_part(
        basic_attributes,
        R"(<tableColumns><tableColumn id="1" name="A" totalsRowFunction="none"/><tableColumn id="2" name="B"/></tableColumns>)"));
    EXPECT_FALSE(expect_table(none).columns[0].totals_row_function.has_value());
}

TEST(TablePartReader, FirstReasonDecidesTheWarning)
{
    // A missing, zero, negative, empty or overflowing id gives one and the same reason; 4294967296
    // is one above the 32-bit maximum. A ref is refused for dollar signs, a second colon, reversed
    // corners or row 0. Tokens are case-sensitive: "Sum" is unknown although "sum" is read. A
    // column id of "x" fails in the reader, while "0" parses and gets a different reason.
    const struct {
        std::string part;
        std::string_view reason;
    } cases[] = {
        {R"(<other xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="x"/>)",
         "root element is not a table"},
        {table_part(R"(id="0" displayName="T" ref="A1:B3")", two_columns), "missing or invalid table id"},
        {table_part(R"(id="-1" displayName="T" ref="A1:B3")", two_columns), "missing or invalid table id"},
        {table_part(R"(id="" displayName="T" ref="A1:B3")", two_columns), "missing or invalid table id"},
        {table_part(R"(id="4294967296" displayName="T" ref="A1:B3")", two_columns), "missing or invalid table id"},
        {table_part(R"(displayName="T" ref="A1:B3")", two_columns), "missing or invalid table id"},
        {table_part(R"(id="1" ref="A1:B3")", two_columns), "missing displayName attribute"},
        {table_part(R"(id="1" displayName="T")", two_columns), "missing ref attribute"},
        {table_part(R"(id="1" displayName="T" ref="$A$1:$B$3")", two_columns), "invalid ref attribute"},
        {table_part(R"(id="1" displayName="T" ref="A1:B2:C3")", two_columns), "invalid ref attribute"},
        {table_part(R"(id="1" displayName="T" ref="B3:A1")", two_columns), "invalid ref attribute"},
        {table_part(R"(id="1" displayName="T" ref="A0:B3")", two_columns), "invalid ref attribute"},
        {table_part(R"(id="1" displayName="T" ref="A1:B3" headerRowCount="one")", two_columns),
         "invalid header or totals row count"},
        {table_part(R"(id="1" displayName="T" ref="A1:B3" tableType="Worksheet")", two_columns),
         "invalid tableType token"},
        {table_part(R"(id="1" displayName="T" ref="A1:B3" totalsRowShown="yes")", two_columns),
         "invalid table boolean attribute"},
        {basic_part("", R"(<tableStyleInfo/><tableStyleInfo/>)"), "duplicate tableStyleInfo element"},
        {table_part(basic_attributes, std::string(R"(<tableStyleInfo/>)") + std::string(two_columns)),
         "table children do not follow the OOXML sequence"},
        {basic_part("", two_columns), "duplicate tableColumns element"},
        {table_part(basic_attributes, R"(<tableColumns count="x"><tableColumn id="1" name="A"/><tableColumn id="2" name="B"/></tableColumns>)"),
         "invalid tableColumns count"},
        {table_part(basic_attributes, R"(<tableColumns><tableColumn id="x" name="A"/><tableColumn id="2" name="B"/></tableColumns>)"),
         "missing or invalid tableColumn id"},
        {table_part(basic_attributes, R"(<tableColumns><tableColumn id="0" name="A"/><tableColumn id="2" name="B"/></tableColumns>)"),
         "table column ID must be greater than zero"},
        {table_part(basic_attributes, R"(<tableColumns><tableColumn id="1"/><tableColumn id="2" name="B"/></tableColumns>)"),
         "missing tableColumn name"},
        {table_part(basic_attributes, R"(<tableColumns><tableColumn id="1" name="A" totalsRowFunction="Sum"/><tableColumn id="2" name="B"/></tableColumns>)"),
         "unknown totalsRowFunction token"},
        {table_part(basic_attributes, R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula/></tableColumn><tableColumn id="2" name="B"/></tableColumns>)"),
         "formula text must not be empty"},
        {table_part(basic_attributes, R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula>=A1</calculatedColumnFormula></tableColumn><tableColumn id="2" name="B"/></tableColumns>)"),
         "XLSX formula text must not include a leading equals sign"},
        {table_part(basic_attributes, R"(<tableColumns><tableColumn id="1" name="A"><totalsRowFormula>1</totalsRowFormula><calculatedColumnFormula>2</calculatedColumnFormula></tableColumn><tableColumn id="2" name="B"/></tableColumns>)"),
         "table children do not follow the OOXML sequence"},
        {table_part(basic_attributes, R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula>1</calculatedColumnFormula><calculatedColumnFormula>2</calculatedColumnFormula></tableColumn><tableColumn id="2" name="B"/></tableColumns>)"),
         "duplicate table column formula element"},
        // The id gives the first reason, the ref would give another.
        {table_part(R"(id="0" displayName="T" ref="$A1")", two_columns), "missing or invalid table id"},
    };
    for (const auto& test : cases) {
        // The helper fails at the same source line for every case, so the part text is added to
        // tell them apart.
        SCOPED_TRACE(test.part);
        expect_dropped(read_table(test.part), test.reason);
    }
}

TEST(TablePartReader, ModelRefusalsDropTheTable)
{
    // Three-column range, two columns.
    expect_dropped(read_table(table_part(R"(id="1" displayName="T" ref="A1:C3")", two_columns)),
                   "table column count does not match the table range width: 2 columns, width 3");
    // Header row count 0 is accepted here; the model takes it.
    EXPECT_EQ(expect_table(read_table(table_part(R"(id="1" displayName="T" ref="A1:B3" headerRowCount="0")",
                                           two_columns))).header_row_count, 0u);
    // One totals row not shown.
    expect_dropped(read_table(table_part(R"(id="1" displayName="T" ref="A1:B3" totalsRowCount="1" totalsRowShown="0")",
                                   two_columns)),
                   "a table with one totals row must mark that row as shown");
    // A display name that reads as a cell reference.
    const TableRead reference_name = read_table(table_part(R"(id="1" displayName="A1" ref="A1:B3")", two_columns));
    // Checks that the table is gone and that exactly one warning was given, not what the warning
    // says.
    ASSERT_TRUE(reference_name.result.has_value());
    EXPECT_FALSE(reference_name.result->has_value());
    EXPECT_EQ(reference_name.diagnostics.size(), 1u);
}

TEST(TablePartReader, ColumnCountMismatchIsANormalization)
{
    // The written count is 3, but two columns follow and the range is two wide. The children
    // decide, so the table is kept. A count that is not a number at all drops the table instead.
    const TableRead result = read_table(table_part(
        basic_attributes,
        R"(<tableColumns count="3"><tableColumn id="1" name="A"/><tableColumn id="2" name="B"/></tableColumns>)"));
    expect_table(result);
    // The warning reports a repair, so it stands beside a table that was read, unlike the one for
    // a dropped table.
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics[0].code.text(), "xlsx.table.normalized");
    EXPECT_EQ(result.diagnostics[0].message,
              "table metadata was normalized from its semantic children: tableColumns count does not match the "
              "number of tableColumn children");
}

TEST(TablePartReader, UnmodelledContentKeepsThePartBytes)
{
    // Each part has one thing the model has no place for: an extension list, a foreign attribute,
    // an unknown child of a column, loose text or a comment attribute. A tableStyleInfo with a
    // separate end tag also keeps the bytes, whereas the self-closed form in the first read test
    // does not.
    const std::string cases[] = {
        basic_part("", R"(<extLst><ext uri="x"/></extLst>)"),
        table_part(std::string(basic_attributes) + R"( xmlns:xr="urn:rev" xr:uid="{1}")", two_columns),
        table_part(basic_attributes, R"(<tableColumns><tableColumn id="1" name="A"><xmlColumnPr mapId="1"/></tableColumn><tableColumn id="2" name="B"/></tableColumns>)"),
        table_part(basic_attributes, std::string(two_columns) + "stray"),
        basic_part("", R"(<tableStyleInfo name="x"></tableStyleInfo>)"),
        table_part(std::string(basic_attributes) + R"( comment="x")", two_columns),
    };
    for (const std::string& part : cases) {
        SCOPED_TRACE(part);
        const TableRead result = read_table(part);
        const workbook::Table& table = expect_table(result);
        ASSERT_TRUE(table.unmodeled_source_metadata.has_value());
        // The kept text is the whole part byte for byte, with its XML declaration, and not just
        // the unknown piece.
        EXPECT_EQ(table.unmodeled_source_metadata->view(), part);
    }
    // White space between elements keeps nothing.
    const TableRead spaced = read_table(table_part(basic_attributes, std::string("\n  ") + std::string(two_columns) + "\n"));
    EXPECT_FALSE(expect_table(spaced).unmodeled_source_metadata.has_value());
}

TEST(TablePartReader, FormulaTextIsJoinedAndCounted)
{
    // The pieces are "A", a comment that adds nothing, "&" from CDATA, "&" from the entity, "B",
    // and "C" from the character reference. CDATA and entities each give a literal ampersand, so
    // the result has two.
    const TableRead joined = read_table(table_part(
        basic_attributes,
        R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula>A<!-- c --><![CDATA[&]]>&amp;B&#x43;</calculatedColumnFormula></tableColumn><tableColumn id="2" name="B"/></tableColumns>)"));
    EXPECT_EQ(expect_table(joined).columns[0].calculated_column_formula->text, "A&&BC");

    // Text of a child element counts against the limit but is not kept.
    const TableRead nested = read_table(table_part(
        basic_attributes,
        R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula>1<x>23</x></calculatedColumnFormula></tableColumn><tableColumn id="2" name="B"/></tableColumns>)"));
    const workbook::Table& nested_table = expect_table(nested);
    // The text of x is missing from the formula; the copy of the part's bytes is what preserves
    // it.
    EXPECT_EQ(nested_table.columns[0].calculated_column_formula->text, "1");
    EXPECT_TRUE(nested_table.unmodeled_source_metadata.has_value());
    // One byte for "1" and two for the "23" inside the child. Counting the discarded text keeps
    // nesting from getting round the limit.
    EXPECT_EQ(nested.formula_bytes, 3u);

    // The formula is five bytes long, which the limits below are set around.
    const std::string formula_part = table_part(
        basic_attributes,
        R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula>12345</calculatedColumnFormula></tableColumn><tableColumn id="2" name="B"/></tableColumns>)");
    ReadLimits limits;
    // The limit is inclusive: five bytes pass at 5 and fail at 4.
    limits.max_formula_bytes = 5;
    EXPECT_TRUE(read_table(formula_part, limits).result.has_value());
    limits.max_formula_bytes = 4;
    expect_table_error(read_table(formula_part, limits), "xlsx.formula_too_large");

    limits = ReadLimits{};
    limits.max_total_formula_bytes = 10;
    // The third argument stands for formula bytes already used before this part. 5 and 5 make
    // exactly the limit of 10; starting from 6 gives 11 and fails.
    EXPECT_TRUE(read_table(formula_part, limits, 5).result.has_value());
    expect_table_error(read_table(formula_part, limits, 6), "xlsx.total_formula_bytes_too_large");
}

TEST(TablePartReader, NameAndColumnLimits)
{
    // The byte limit applies to the display name, the name and the column names alike. Going over
    // it is an error, not a dropped table.
    ReadLimits limits;
    limits.max_table_name_bytes = 4;
    // One-letter names keep the columns under the limit; "Region" in two_columns has six bytes and
    // would fail first.
    constexpr std::string_view short_columns =
        R"(<tableColumns><tableColumn id="1" name="A"/><tableColumn id="2" name="B"/></tableColumns>)";
    // "Abcd" is exactly four bytes. The name attribute is missing here, and the table is still
    // read.
    EXPECT_TRUE(
        read_table(table_part(R"(id="1" displayName="Abcd" ref="A1:B3")", short_columns), limits).result->has_value());
    // Fails the open even though the id already gave a reason.
    expect_table_error(read_table(table_part(R"(id="0" displayName="Abcde" ref="A1:B3")", short_columns), limits),
                 "xlsx.table_name_too_large");
    // The display name fits, so the error can come only from the five bytes of name.
    expect_table_error(read_table(table_part(R"(id="1" name="Abcde" displayName="A" ref="A1:B3")", short_columns), limits),
                 "xlsx.table_name_too_large");
    // Raised to 5 so that "Sales" in basic_attributes just fits and the six bytes of "Region" are
    // what fails.
    limits.max_table_name_bytes = 5;
    expect_table_error(read_table(table_part(basic_attributes, R"(<tableColumns><tableColumn id="1" name="Region"/></tableColumns>)"),
                      limits),
                 "xlsx.table_name_too_large");

    limits = ReadLimits{};
    limits.max_table_columns = 2;
    EXPECT_TRUE(read_table(basic_part(), limits).result->has_value());
    // The range is three columns wide to match the three children, so the width gives no other
    // ground for refusal.
    expect_table_error(read_table(table_part(R"(id="1" displayName="T" ref="A1:C3")",
                                 R"(<tableColumns><tableColumn id="1" name="A"/><tableColumn id="2" name="B"/><tableColumn id="3" name="C"/></tableColumns>)"),
                      limits),
                 "xlsx.too_many_table_columns");
}

TEST(TablePartReader, XmlFaultsFailTheOpen)
{
    // The first "<table" in this text is the root, because tableColumns comes after it. The cases
    // below cut there to replace or leave out the XML declaration.
    const std::string good = basic_part();
    expect_table_error(read_table("<!DOCTYPE table>" + good), "xlsx.forbidden_xml_construct");
    // Appends the root a second time without its declaration, so that the second root element is
    // the fault.
    expect_table_error(read_table(good + good.substr(good.find("<table"))), "xlsx.invalid_xml");
    expect_table_error(read_table(good + "text"), "xlsx.invalid_xml");
    // White space may follow the root, but not as a CDATA section, even one that holds a single
    // space.
    expect_table_error(read_table(good + "<![CDATA[ ]]>"), "xlsx.invalid_xml");
    // An XML declaration is allowed only at the very start, so a comment before it is enough to
    // refuse the part.
    expect_table_error(read_table(R"(<!-- c --><?xml version="1.0"?>)" + good.substr(good.find("<table"))), "xlsx.invalid_xml");
    // "</table>" has eight characters, so this removes the root's end tag.
    expect_table_error(read_table(good.substr(0, good.size() - 8)), "xlsx.invalid_xml");
    expect_table_error(read_table(""), "xlsx.invalid_xml");
    expect_table_error(read_table(R"(<?xml version="1.1"?>)" + good.substr(good.find("<table"))), "xlsx.invalid_xml");
    // Processing instruction targets that spell "xml" in any mix of cases are reserved; the
    // ordinary target pi in the next check is accepted.
    expect_table_error(read_table(good + "<?XmL x?>"), "xlsx.invalid_xml");
    EXPECT_TRUE(read_table(good + "\n<!-- end -->\n<?pi data?>").result.has_value());
    const std::string root = good.substr(good.find("<table"));
    // The order in the declaration is fixed: encoding must come before standalone.
    expect_table_error(read_table(R"(<?xml version="1.0" standalone="yes" encoding="UTF-8"?>)" + root), "xlsx.invalid_xml");
    expect_table_error(read_table(R"(<?xml version="1.0" encoding="UTF-8" encoding="UTF-8"?>)" + root), "xlsx.invalid_xml");
    // Encoding may be left out, and standalone may then follow the version directly.
    EXPECT_TRUE(read_table(R"(<?xml version="1.0" standalone="no"?>)" + root).result.has_value());

    // An entity other than the five predefined ones, where text is collected.
    const TableRead entity = read_table(table_part(
        basic_attributes,
        R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula>1&nbsp;</calculatedColumnFormula></tableColumn><tableColumn id="2" name="B"/></tableColumns>)"));
    expect_table_error(entity, "xlsx.invalid_xml");
    // The detail is the entity's name without the ampersand and semicolon.
    EXPECT_EQ(entity.result.error().detail, std::optional<std::string>("nbsp"));

    // An undeclared element prefix names the prefix.
    const TableRead prefix = read_table(basic_part("", "<q:extra/>"));
    expect_table_error(prefix, "xlsx.invalid_xml");
    EXPECT_EQ(prefix.result.error().detail, std::optional<std::string>("q"));

    ReadLimits attribute_limits;
    // The root has id, name, displayName and ref, and xmlns counts as the fifth. No other element
    // in the part has as many, so the root decides both checks.
    attribute_limits.max_xml_attributes = 5;
    EXPECT_TRUE(read_table(good, attribute_limits).result.has_value());
    attribute_limits.max_xml_attributes = 4;
    expect_table_error(read_table(good, attribute_limits), "xlsx.xml_attributes_exceeded");

    ReadLimits limits;
    // table is at depth 1, tableColumns at 2 and tableColumn at 3, so the basic part just fits. A
    // column formula stands at depth 4.
    limits.max_xml_depth = 3;
    EXPECT_TRUE(read_table(good, limits).result.has_value());
    expect_table_error(read_table(table_part(basic_attributes, R"(<tableColumns><tableColumn id="1" name="A"><calculatedColumnFormula>1</calculatedColumnFormula></tableColumn><tableColumn id="2" name="B"/></tableColumns>)"),
                      limits),
                 "xlsx.xml_depth_exceeded");
}

TEST(TablePartReader, WarningBuilder)
{
    std::vector<workbook::Diagnostic> diagnostics;
    // The second argument is appended to the fixed message after a colon, whether it is a table
    // name or a reason.
    diagnostics.push_back(make_load_warning(LoadWarning::TableOverlap, "Sales", table_source().text(), sheet_one()));
    diagnostics.push_back(
        make_load_warning(LoadWarning::TableInvalid, "unresolved table relationship id", table_source().text(), sheet_one()));
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].code.text(), "xlsx.table.overlap");
    EXPECT_EQ(diagnostics[0].message, "table range overlaps another table and was dropped: Sales");
    EXPECT_EQ(diagnostics[0].location.sheet_id, sheet_one());
    EXPECT_EQ(diagnostics[0].level, 1);
    EXPECT_EQ(diagnostics[1].message,
              "table definition is invalid and was dropped: unresolved table relationship id");

    // Pins the text of each table warning code, including the four that no read in these tests
    // produces.
    const struct {
        LoadWarning warning;
        std::string_view code;
    } codes[] = {
        {LoadWarning::TableInvalid, "xlsx.table.invalid"},
        {LoadWarning::TableNormalized, "xlsx.table.normalized"},
        {LoadWarning::TableDuplicateId, "xlsx.table.duplicate_id"},
        {LoadWarning::TableDisplayNameConflict, "xlsx.table.display_name_conflict"},
        {LoadWarning::TableDuplicateDisplayName, "xlsx.table.duplicate_display_name"},
        {LoadWarning::TableDuplicateProgrammaticName, "xlsx.table.duplicate_programmatic_name"},
        {LoadWarning::TableOverlap, "xlsx.table.overlap"},
    };
    for (const auto& test : codes)
        EXPECT_EQ(load_warning_code(test.warning), test.code);
}

} // namespace
} // namespace brindlex::xlsx
