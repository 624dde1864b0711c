/*
 * Checks how a table model becomes its own XML part, how the worksheet refers to that part, and
 * how filters and sort states are written. write_table_part returns either the whole part or an
 * error with a fixed code and message, and the refusal cases pin which message a table gets.
 * Header cells are compared with the column names by a separate call, check_table_header_cells.
 * The tableParts element and the worksheet's relationships are written by two functions that have
 * to agree on the relationship IDs.
 */
#include "brindlex/xlsx/write/canonical/table_part.h"

#include "brindlex/xlsx/write/canonical/filter_sort.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using namespace testing;
using namespace workbook;

TEST(TablePartTest, FullTablePart)
{
    // Positions are row first and count from 1, so {1, 1} to {5, 2} is A1:B5: one header row,
    // three data rows and the totals row set below.
    Table table = make_table(7, "Sales", CellRange{{1, 1}, {5, 2}}, {"Region", "Amount"});
    table.totals_row_count = 1;
    table.columns[0].totals_row_label = SharedText("Total's");
    table.columns[1].totals_row_function = TotalsRowFunction::Sum;
    // The second member marks an array formula: false writes no attribute, true gives array="1" on
    // the totals formula. Quotes stay as they are in element text, while the label above is an
    // attribute and has its apostrophe escaped.
    table.columns[1].calculated_column_formula = TableFormula{"[@Region]&\"<\"", false};
    table.columns[1].totals_row_formula = TableFormula{"SUBTOTAL(109,[Amount])", true};
    // The four flags are first column, last column, row stripes and column stripes, in that order.
    // Light21 is accepted here and Light22 is refused further down.
    table.table_style = TableStyle{SharedText("TableStyleLight21"), true, false, true, false};
    std::string part = write_table_part(table).value();
    EXPECT_EQ(part,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><table "
              "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"7\" name=\"Sales\" "
              "displayName=\"Sales\" ref=\"A1:B5\" headerRowCount=\"1\" totalsRowCount=\"1\" totalsRowShown=\"1\">"
              "<tableColumns count=\"2\"><tableColumn id=\"1\" name=\"Region\" totalsRowLabel=\"Total&apos;s\"/>"
              "<tableColumn id=\"2\" name=\"Amount\" totalsRowFunction=\"sum\"><calculatedColumnFormula>"
              "[@Region]&amp;\"&lt;\"</calculatedColumnFormula><totalsRowFormula array=\"1\">SUBTOTAL(109,[Amount])"
              "</totalsRowFormula></tableColumn></tableColumns><tableStyleInfo name=\"TableStyleLight21\" "
              "showFirstColumn=\"1\" showLastColumn=\"0\" showRowStripes=\"1\" showColumnStripes=\"0\"/></table>");
    // Newer functions need the _xlfn. prefix in the file. It goes on the call to IFS but not on
    // the same letters inside the string literal, so a plain text replacement would break this
    // case.
    Table newer = make_table(3, "Newer", CellRange{{1, 1}, {3, 1}}, {"A"});
    newer.columns[0].calculated_column_formula = TableFormula{"IFS([@A]>0,\"+\",TRUE,\"IFS(\")", false};
    newer.columns[0].totals_row_formula = TableFormula{"TEXTJOIN(\",\",TRUE,[A])", false};
    EXPECT_NE(write_table_part(newer).value().find(
                  "<calculatedColumnFormula>_xlfn.IFS([@A]&gt;0,\"+\",TRUE,\"IFS(\")</calculatedColumnFormula>"
                  "<totalsRowFormula>_xlfn.TEXTJOIN(\",\",TRUE,[A])</totalsRowFormula>"),
              std::string::npos);
    // A range of one cell is written as A1, not A1:A1. Zero header rows and a false
    // totals_row_shown are written out as 0 rather than left out.
    Table single = make_table(2, "One", CellRange{{1, 1}, {1, 1}}, {"A"});
    single.header_row_count = 0;
    single.totals_row_shown = false;
    EXPECT_NE(write_table_part(single).value().find("ref=\"A1\" headerRowCount=\"0\" totalsRowCount=\"0\" totalsRowShown=\"0\""),
              std::string::npos);
}

// A column name's line feed, tab and literal "_xHHHH_" are written in their
// escape forms, which the reader of a table part decodes as cell text.
TEST(TablePartTest, ColumnNamesAreWrittenEscaped)
{
    // Only a complete _xHHHH_ has its underscore escaped: a_x0041_ becomes a_x005F_x0041_, since
    // it would otherwise be read back as aA, while the unfinished _x00 stays as it is. XML
    // escaping of the ampersand and apostrophe is applied as well.
    Table table = make_table(1, "T", CellRange{{1, 1}, {3, 3}}, {"Purchase\n price", "Tab\tx_x00", "a_x0041_&'"});
    const std::string part = write_table_part(table).value();
    EXPECT_NE(part.find("<tableColumn id=\"1\" name=\"Purchase_x000A_ price\"/><tableColumn id=\"2\" "
                        "name=\"Tab_x0009_x_x00\"/><tableColumn id=\"3\" name=\"a_x005F_x0041_&amp;&apos;\"/>"),
              std::string::npos)
        << part;
}

TEST(TablePartTest, RefusalsInTheirOrder)
{
    Table base = make_table(1, "TabOne", CellRange{{1, 1}, {3, 1}}, {"A"});
    const std::string prefix = "required package content cannot be preserved safely: ";
    // Both the metadata and the query table type are grounds for refusal; getting the metadata
    // message shows that this check comes first.
    Table unmodeled = base;
    unmodeled.unmodeled_source_metadata = SharedText("<extLst/>");
    unmodeled.table_type = TableType::QueryTable;
    EXPECT_WRITE_ERROR(write_table_part(unmodeled), "xlsx.write.unsupported_preservation",
                       prefix + "canonical table serialization cannot preserve unmodeled source metadata");
    Table query = base;
    query.table_type = TableType::Xml;
    EXPECT_WRITE_ERROR(write_table_part(query), "xlsx.write.unsupported_preservation",
                       prefix + "canonical table serialization cannot synthesize query or XML table dependencies");
    // A column name may have 255 characters: 256 is refused here, and one fewer passes below.
    Table long_column = base;
    long_column.columns[0].name = std::string(256, 'c');
    EXPECT_WRITE_ERROR(write_table_part(long_column), "xlsx.write.unsupported_preservation",
                       prefix + "canonical table serialization requires OOXML-valid table and column names");
    long_column.columns[0].name = std::string(255, 'c');
    EXPECT_TRUE(write_table_part(long_column).has_value());
    Table styled = base;
    styled.table_style = TableStyle{SharedText("TableStyleLight22"), false, false, false, false};
    EXPECT_WRITE_ERROR(write_table_part(styled), "xlsx.write.unsupported_preservation",
                       prefix + "canonical table serialization cannot synthesize differential or custom table styles");
    // A sort by cell colour refers to a differential format, so it gets the same message as a
    // style name that is not built in.
    Table sorted = base;
    sorted.sort_state = SortState{CellRange{{2, 1}, {3, 1}}, false, false, std::nullopt,
                                  {SortCondition{CellRange{{2, 1}, {3, 1}}, false, SortBy::CellColor, std::nullopt, 4,
                                                 std::nullopt, std::nullopt}}};
    EXPECT_WRITE_ERROR(write_table_part(sorted), "xlsx.write.unsupported_preservation",
                       prefix + "canonical table serialization cannot synthesize differential or custom table styles");
    for (std::string_view name : {"TableStyleMedium9", "TableStyleDark11", "TableStyleLight1"})
        EXPECT_TRUE(is_built_in_table_style(name)) << name;
    // Near misses: a leading zero, a sign, a number past the end of the family (29 and 12), no
    // number at all, and the wrong letter case. The number therefore has to be matched as written,
    // not just parsed and range-checked.
    for (std::string_view name : {"TableStyleMedium09", "TableStyleMedium+9", "TableStyleMedium29", "TableStyleMedium",
                                  "tablestylemedium9", "TableStyleDark12"})
        EXPECT_FALSE(is_built_in_table_style(name)) << name;
}

TEST(TablePartTest, HeaderCellsAndWorksheetReferences)
{
    // The tables stand in the sheet as 7 and then 3, and both writers below keep that order
    // instead of sorting by ID.
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    sheet.tables.push_back(make_table(7, "TabSeven", CellRange{{1, 1}, {2, 2}}, {"Name", "5"}));
    sheet.tables.push_back(make_table(3, "TabThree", CellRange{{4, 1}, {5, 1}}, {"X"}));
    put(sheet, 1, 1, CellValue::text("Name"));
    put(sheet, 1, 2, CellValue::text("5"));
    put(sheet, 4, 1, CellValue::text("X"));
    EXPECT_TRUE(check_table_header_cells(sheet).has_value());
    const std::string mismatch = "required package content cannot be preserved safely: canonical table header cells must "
                                 "exactly match the table column names";
    // The column is named "5", so the header cell must hold exactly that text: the number 5, a
    // formula that yields "5" and a trailing space all fail. Copying the sheet in each round keeps
    // one wrong cell from carrying over to the next.
    for (CellContent wrong : {CellContent(CellValue::number(5)), CellContent(formula("\"5\"")), CellContent(CellValue::text("5 "))}) {
        Sheet changed = sheet;
        put(changed, 1, 2, wrong);
        EXPECT_WRITE_ERROR(check_table_header_cells(changed), "xlsx.write.unsupported_preservation", mismatch);
    }
    // Letter case counts as well: a cell "x" does not match the column "X".
    Sheet case_changed = sheet;
    put(case_changed, 4, 1, CellValue::text("x"));
    EXPECT_FALSE(check_table_header_cells(case_changed).has_value());

    // These r:id values must be the same strings as the relationship IDs expected below, since
    // that is how the worksheet reaches its table parts; both are built from the table's ID. The
    // fragment does not declare the r prefix, so the enclosing worksheet element has to.
    std::string out;
    write_table_parts_element(out, sheet);
    EXPECT_EQ(out, "<tableParts count=\"2\"><tablePart r:id=\"rIdBrindlexTable7\"/><tablePart r:id=\"rIdBrindlexTable3\"/>"
                   "</tableParts>");
    EXPECT_EQ(write_worksheet_table_rels(sheet).value(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rIdBrindlexTable7\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/table\" "
              "Target=\"../tables/table7.xml\"/><Relationship Id=\"rIdBrindlexTable3\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/table\" "
              "Target=\"../tables/table3.xml\"/></Relationships>");
    // The argument counts sheets from 0 while part names count from 1, so 2 gives sheet3.
    EXPECT_EQ(worksheet_rels_part_name(2), "xl/worksheets/_rels/sheet3.xml.rels");
    Sheet plain = new_sheet(2, new_sheet_name("P").value());
    // With the earlier element still in the string, the comparison below could not show that a
    // sheet without tables writes nothing.
    out.clear();
    write_table_parts_element(out, plain);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(write_worksheet_table_rels(plain).has_value());
}

TEST(TablePartTest, FilterAndSortElements)
{
    AutoFilter filter;
    filter.range = CellRange{{1, 1}, {9, 3}};
    // The second member of an entry is hiddenButton and the third showButton. Column 0 is repeated
    // to hold the different filter kinds, and the writer accepts that without asking for distinct
    // columns. Unset optionals leave their attribute out, so the date group ends at its month and
    // the custom filter has no operator.
    filter.filter_columns = {
        FilterColumn{0, false, true, std::nullopt},
        FilterColumn{1, true, false,
                     ValueListFilter{true, CalendarType::Japan,
                                     {FilterItem(std::optional<SharedText>(SharedText("a&\"b"))),
                                      FilterItem(DateGroupItem{2024, 3, std::nullopt, std::nullopt, std::nullopt,
                                                               std::nullopt, DateTimeGrouping::Month})}}},
        FilterColumn{2, false, true, CustomFilters{false, {CustomFilter{std::nullopt, SharedText("x")}}}},
        FilterColumn{0, false, true, DynamicFilter{DynamicFilterType::M12, SharedText("1"), std::nullopt, std::nullopt, std::nullopt}},
        FilterColumn{0, false, true, ColorFilter{std::nullopt, true}},
        FilterColumn{0, false, true, IconFilter{IconSet::FiveQuarters, 2}},
        FilterColumn{0, false, true, TopTenFilter{false, true, SharedText("10"), std::nullopt}},
        FilterColumn{0, false, true, ValueListFilter{true, std::nullopt, {}}},
    };
    // With no conditions the element closes itself. sortMethod appears because it is set; the sort
    // state further down leaves it unset and has no such attribute.
    filter.sort_state = SortState{CellRange{{1, 1}, {1, 1}}, true, false, SortMethod::PinYin, {}};
    std::string out;
    ASSERT_TRUE(write_auto_filter(out, filter).has_value());
    EXPECT_EQ(out,
              "<autoFilter ref=\"A1:C9\"><filterColumn colId=\"0\" hiddenButton=\"0\" showButton=\"1\"/><filterColumn "
              "colId=\"1\" hiddenButton=\"1\" showButton=\"0\"><filters blank=\"1\" calendarType=\"japan\"><filter "
              "val=\"a&amp;&quot;b\"/><dateGroupItem year=\"2024\" month=\"3\" dateTimeGrouping=\"month\"/></filters>"
              "</filterColumn><filterColumn colId=\"2\" hiddenButton=\"0\" showButton=\"1\"><customFilters and=\"0\">"
              "<customFilter val=\"x\"/></customFilters></filterColumn><filterColumn colId=\"0\" hiddenButton=\"0\" "
              "showButton=\"1\"><dynamicFilter type=\"M12\" val=\"1\"/></filterColumn><filterColumn colId=\"0\" "
              "hiddenButton=\"0\" showButton=\"1\"><colorFilter cellColor=\"1\"/></filterColumn><filterColumn colId=\"0\" "
              "hiddenButton=\"0\" showButton=\"1\"><iconFilter iconSet=\"5Quarters\" iconId=\"2\"/></filterColumn>"
              "<filterColumn colId=\"0\" hiddenButton=\"0\" showButton=\"1\"><top10 top=\"0\" percent=\"1\" val=\"10\"/>"
              "</filterColumn><filterColumn colId=\"0\" hiddenButton=\"0\" showButton=\"1\"><filters blank=\"1\"/>"
              "</filterColumn><sortState ref=\"A1\" caseSensitive=\"1\" columnSort=\"0\" sortMethod=\"pinYin\"/></autoFilter>");
    out.clear();
    // The first condition leaves everything after its descending flag unset, so just ref and
    // descending are written. The second sets the icon members and the custom list, and each
    // becomes an attribute.
    SortState sort{CellRange{{1, 1}, {9, 3}}, false, false, std::nullopt,
                   {SortCondition{CellRange{{1, 2}, {9, 2}}, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt},
                    SortCondition{CellRange{{1, 3}, {9, 3}}, false, SortBy::Icon, SharedText("a,b"), std::nullopt,
                                  IconSet::ThreeFlags, 1}}};
    ASSERT_TRUE(write_sort_state(out, sort).has_value());
    EXPECT_EQ(out, "<sortState ref=\"A1:C9\" caseSensitive=\"0\" columnSort=\"0\"><sortCondition ref=\"B1:B9\" "
                   "descending=\"1\"/><sortCondition ref=\"C1:C9\" descending=\"0\" sortBy=\"icon\" customList=\"a,b\" "
                   "iconSet=\"3Flags\" iconId=\"1\"/></sortState>");
    // The bad character sits deep inside a custom filter, and its error still has to reach the
    // caller of write_auto_filter. Filter values get the same message as cell text.
    AutoFilter bad;
    bad.filter_columns = {FilterColumn{0, false, true, CustomFilters{false, {CustomFilter{std::nullopt, SharedText("\x01")}}}}};
    out.clear();
    EXPECT_WRITE_ERROR(write_auto_filter(out, bad), "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: cell text contains a character forbidden by XML 1.0");
}

} // namespace
} // namespace brindlex::xlsx
