/*
 * Saves workbooks built in memory as complete XLSX packages and checks the bytes by unpacking
 * them, by reading them back through the loader, or both. Each test builds a model, pairs it with
 * calculation results for its formula and spill cells, and passes both through save. The writer
 * takes the results as given and refuses a calculation that doesn't belong to the model. Later
 * tests cover prefixes of newer functions, blank spill cells, missing results, refusals and the
 * order of parts.
 */
#include "brindlex/xlsx/write/canonical/canonical_package.h"

#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/reader/load.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace brindlex::xlsx {
namespace {

using namespace testing;
using workbook::CellValue;

// Raw string, so the quotes need no escapes. It opens each part that is compared as a whole in the
// small package test.
constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// The last two document fields are the same in each test, so outcomes differ only through the
// model, presentations, calculation and options. Errors are passed back unchanged, which lets the
// refusal tests inspect them.
std::expected<SavedPackage, XlsxWriteError> save(const workbook::WorkbookModel& model, const PresentationMap& presentations,
                                                 const SaveCalculation& calculation, SaveOptions options = {})
{
    return write_canonical_package(SaveDocument{model, presentations, 0, nullptr}, calculation, options);
}

// Unpacks the archive into a map from part name to text. The map sorts by name, so the order
// within the archive is lost; entry_order keeps it. Calling value() on a failed open or read
// throws, which fails the test at once.
std::map<std::string, std::string> entries_of(const std::string& archive_bytes)
{
    std::map<std::string, std::string> entries;
    auto archive = ZipArchive::open(archive_bytes).value();
    // UINT64_MAX as the size bound means that no entry is turned away for its length.
    for (std::size_t index = 0; index < archive.entry_count(); ++index)
        entries.emplace(std::string(archive.entry(index).name), archive.read_uncompressed(index, UINT64_MAX).value());
    return entries;
}

std::vector<std::string> entry_order(const std::string& archive_bytes)
{
    std::vector<std::string> names;
    auto archive = ZipArchive::open(archive_bytes).value();
    for (std::size_t index = 0; index < archive.entry_count(); ++index)
        names.emplace_back(archive.entry(index).name);
    return names;
}

TEST(CanonicalPackageTest, SmallPackageHasExactlyTheseParts)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    workbook::Sheet& sheet = model.sheets[0];
    put(sheet, 1, 1, CellValue::text("Total"));
    // Custom number formats start at ID 164 in XLSX, the IDs below being kept for built-in ones.
    // This is the only format besides the default, so B1 gets s="1", while cells with the default
    // format carry no s attribute.
    put(sheet, 1, 2, CellValue::number(2.5), workbook::new_custom_number_format(164, "0.0", workbook::NumberFormatKind::Number).value());
    put(sheet, 2, 2, formula("B1*2"));
    // The arguments are sheet ID, row, column and value. B2 holds B1*2, so with 2.5 in B1 the
    // result is 5.
    SaveCalculation calculation = calculation_for(model, {result(1, 2, 2, CellValue::number(5))});
    SavedPackage saved = save(model, {}, calculation).value();
    // Five of the six parts are compared in full, which fixes the order of elements and attributes
    // as well as the values. The styles part is left out and checked below for its number format
    // only.
    std::map<std::string, std::string> expected = {
        {"[Content_Types].xml",
         std::string(declaration) +
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
             "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
             "PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
             "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
        {"_rels/.rels",
         std::string(declaration) +
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/_rels/workbook.xml.rels",
         std::string(declaration) +
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
             "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
             "</Relationships>"},
        {"xl/workbook.xml",
         std::string(declaration) +
             "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"Sheet1\" "
             "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/worksheets/sheet1.xml",
         std::string(declaration) +
             "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:B2\"/>"
             "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Total</t></is></c><c r=\"B1\" s=\"1\"><v>2.5</v></c>"
             "</row><row r=\"2\"><c r=\"B2\"><f>B1*2</f><v>5</v></c></row></sheetData></worksheet>"},
    };
    // The count is checked before the lookups because operator[] adds an empty entry for an absent
    // name. A missing part therefore shows up as an empty text that differs from the expected one.
    std::map<std::string, std::string> entries = entries_of(saved.bytes);
    ASSERT_EQ(entries.size(), 6U);
    for (const auto& [name, text] : expected)
        EXPECT_EQ(entries[name], text) << name;
    EXPECT_NE(entries["xl/styles.xml"].find("<numFmt numFmtId=\"164\" formatCode=\"0.0\"/>"), std::string::npos);
    // Entries are sorted by byte value: "[" comes before "_", and "_" before lowercase letters.
    // That puts "xl/_rels/" ahead of "xl/styles.xml".
    EXPECT_EQ(entry_order(saved.bytes), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                                                  "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                                                  "xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    // With no source package behind the save, each part counts as changed, in the same order as in
    // the archive.
    EXPECT_EQ(saved.changed_parts, entry_order(saved.bytes));
    EXPECT_TRUE(saved.complete);
    // Only B2 is a formula; the two literal cells are not counted.
    EXPECT_EQ(saved.materialized_count, 1U);
    EXPECT_EQ(saved.package_kind, PackageKind::Xlsx);
    // A clock time in the archive headers, or output that followed the order of an unordered
    // container, would make the second save differ.
    EXPECT_EQ(save(model, {}, calculation).value().bytes, saved.bytes);  // byte-reproducible
}

// Every value kind, formulas with results, formats, names, hints, hidden
// sheets, a frozen pane, phonetic runs, and a table with filter, sort and style.
struct RichWorkbook {
    workbook::WorkbookModel model = workbook::new_workbook();
    PresentationMap presentations;
    SaveCalculation calculation;

    // The order of steps matters: cells come before the table that covers them, sheets before the
    // names that refer to them, and the calculation last, from the finished model.
    RichWorkbook()
    {
        workbook::Sheet& first = model.sheets[0];
        // These two header texts must equal the table's column names below exactly, or the writer
        // refuses the save.
        put(first, 1, 1, CellValue::text("Name"));
        put(first, 1, 2, CellValue::text("Amount"));
        // Leading space, markup characters, quotes and a tab in one text, so both the escaping and
        // the marking of significant whitespace are needed to get it back.
        put(first, 2, 1, CellValue::text(" padded & <odd> \"text\"\ttab"));
        put(first, 2, 2, CellValue::number(-1234.5678),
            workbook::new_custom_number_format(170, "#,##0.00;[Red]-#,##0.00", workbook::NumberFormatKind::Number).value());
        put(first, 3, 1, CellValue::text("\xE6\xBC\xA2"));
        put(first, 3, 2, CellValue::number(45000), workbook::new_built_in_number_format(14, workbook::NumberFormatKind::Date).value());
        put(first, 4, 1, CellValue::logical(false));
        put(first, 4, 2, CellValue::error(workbook::ErrorValue::Div0));
        put(first, 5, 2, formula("SUM(B2:B3)"));
        put(first, 6, 2, formula("A2&\"!\""));
        put(first, 7, 2, formula("B4>0"));
        put(first, 8, 2, formula("1/0"));
        // The formula sits in A9 and fills A9:A11. The three results for column A further down
        // have to cover this same range.
        put(first, 9, 1, formula("SEQUENCE(3)", workbook::DynamicArrayFormula{workbook::CellRange{{9, 1}, {11, 1}}, false}));
        // Table ID 3 is the first and only table, so an ID and a running count give different part
        // names: the package must contain table3.xml, not table1.xml. The range A1:B4 includes the
        // header row.
        workbook::Table table = make_table(3, "Sales", workbook::CellRange{{1, 1}, {4, 2}}, {"Name", "Amount"});
        workbook::AutoFilter filter;
        filter.range = table.range;
        workbook::FilterColumn column;
        // The column is counted from zero within the filter range, so 1 means the second column,
        // Amount.
        column.column_id = 1;
        column.criteria = workbook::CustomFilters{true, {workbook::CustomFilter{workbook::CustomFilterOperator::GreaterThan,
                                                                                 workbook::SharedText("0")}}};
        filter.filter_columns.push_back(column);
        workbook::SortState sort;
        // The sort covers A2:B4, the data rows without the header, whereas the filter takes the
        // whole table range. The condition then sorts by B2:B4.
        sort.range = workbook::CellRange{{2, 1}, {4, 2}};
        sort.conditions.push_back(workbook::SortCondition{workbook::CellRange{{2, 2}, {4, 2}}, true, std::nullopt,
                                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        // The table is moved in and replaced by the returned one. value() throws if the metadata
        // is rejected, so a bad setup cannot go on as a table without filter or sort.
        table = workbook::attach_table_metadata(std::move(table), workbook::TableType::Worksheet, true, filter, sort,
                                                workbook::TableStyle{workbook::SharedText("TableStyleMedium9"), false,
                                                                     false, true, false},
                                                std::nullopt)
                    .value();
        first.tables.push_back(std::move(table));

        // Adding a sheet can move the elements of model.sheets, so "first" is no longer used from
        // here on, and "hidden" is filled before the next sheet is added. ID 5 in second place
        // keeps sheet IDs and positions apart: the workbook part must show sheetId="5" next to
        // rId2.
        workbook::Sheet& hidden = add_sheet(model, 5, "Hidden & \"quoted\"", workbook::SheetVisibility::Hidden);
        put(hidden, 1, 1, formula("Sheet1!B2*2"));
        add_sheet(model, 2, "Very", workbook::SheetVisibility::VeryHidden);

        model.defined_names.push_back(
            workbook::new_defined_name("Rate", workbook::workbook_scope, formula_text("0.25"), false).value());
        // The sheet "Very" has ID 2 and is also at position 2 counted from zero, so the scope here
        // and the localSheetId="2" expected in the workbook part are the same number.
        model.defined_names.push_back(
            workbook::new_defined_name("Local", 2, formula_text("Very!$A$1<>\"&\""), true).value());
        model.date_system = workbook::DateSystem::Excel1904;
        model.calculation_settings.calculation_mode = workbook::CalculationMode::Manual;
        model.calculation_settings.calculation_id = 191029;
        model.calculation_settings.iterative_calculation = true;

        // Presentations are keyed by sheet ID, so 1 is Sheet1. The pane freezes one row and two
        // columns, which comes out as ySplit="1" and xSplit="2".
        presentations[1].frozen_pane = workbook::FrozenPane{1, 2};
        auto annotation = std::make_shared<PhoneticAnnotation>();
        // The run covers positions 0 to 1 of the text in A3. That text is one character but three
        // UTF-8 bytes, so the positions count characters.
        annotation->runs = {PhoneticRun{"\xE3\x81\x8B\xE3\x82\x93", 0, 1}};
        // The key is row 3, column 1. Phonetic runs belong on a literal text cell such as A3.
        presentations[1].cell_annotations[{3, 1}] = CellAnnotation{annotation, true};

        // The results are supplied, not computed: B6 is given " padded!" although A2 holds a
        // longer text, and the writer must store that value. Others do follow from the cells, such
        // as -2469.1356 on sheet 5, twice the -1234.5678 in Sheet1!B2. A10 and A11 have no formula
        // of their own and name A9 as their anchor.
        calculation = calculation_for(
            model, {result(1, 5, 2, CellValue::number(-1234.5678 + 45000)), result(1, 6, 2, CellValue::text(" padded!")),
                    result(1, 7, 2, CellValue::logical(false)), result(1, 8, 2, CellValue::error(workbook::ErrorValue::Div0)),
                    result(1, 9, 1, CellValue::number(1)),
                    result(1, 10, 1, CellValue::number(2), CellOrigin::DynamicSpill, workbook::SheetCell{1, 9, 1}),
                    result(1, 11, 1, CellValue::number(3), CellOrigin::DynamicSpill, workbook::SheetCell{1, 9, 1}),
                    result(5, 1, 1, CellValue::number(-2469.1356))});
    }
};

TEST(CanonicalPackageTest, RichWorkbookRoundTripsThroughTheReader)
{
    // The saved bytes are checked twice: first as the model the reader makes of them, then as XML
    // text, which also shows details the reader might accept in more than one form.
    RichWorkbook rich;
    auto saved = save(rich.model, rich.presentations, rich.calculation);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    auto reopened = load_package_bytes(saved->bytes, ReadLimits{});
    ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
    const workbook::WorkbookModel& model = reopened->workbook;
    ASSERT_EQ(model.sheets.size(), 3U);
    EXPECT_EQ(model.sheets[1].name.display, "Hidden & \"quoted\"");
    EXPECT_EQ(model.sheets[1].id, 5U);
    EXPECT_EQ(model.sheets[2].visibility, workbook::SheetVisibility::VeryHidden);
    // Whole names are compared, formulas included. That works because neither formula calls a
    // function that is stored with a prefix; such names come back with a different text.
    EXPECT_EQ(model.defined_names, rich.model.defined_names);
    EXPECT_EQ(model.date_system, workbook::DateSystem::Excel1904);
    EXPECT_EQ(model.sheets[0].tables, rich.model.sheets[0].tables);
    // A spill cell comes back as a plain value, not as a formula; only the anchor A9 was given
    // one.
    auto spilled = workbook::cell_at(model.sheets[0], 11, 1);
    ASSERT_TRUE(spilled.has_value());
    EXPECT_EQ(std::get<CellValue>(spilled->content), CellValue::number(3));
    // The leading space belongs to the cached result and must still be there after the reload.
    auto text_result = workbook::cell_at(model.sheets[0], 6, 2).value();
    EXPECT_EQ(std::get<CellValue>(std::get<workbook::FormulaCell>(text_result.content).saved_result),
              CellValue::text(" padded!"));
    EXPECT_EQ(reopened->presentation.sheets[1].frozen_pane, (workbook::FrozenPane{1, 2}));
    std::map<std::string, std::string> entries = entries_of(saved->bytes);
    // A dynamic-array cell points here with cm="1", which counts cellMetadata records from one.
    // That record names metadata type 1 and, with v="0", the first block of futureMetadata,
    // counted from zero. If these indexes disagree, the formula is no longer recognized as a
    // dynamic array.
    EXPECT_EQ(entries["xl/metadata.xml"],
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><metadata "
              "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
              "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\"><metadataTypes "
              "count=\"1\"><metadataType name=\"XLDAPR\"/></metadataTypes><futureMetadata name=\"XLDAPR\" "
              "count=\"1\"><bk><extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties "
              "fDynamic=\"1\" fCollapsed=\"0\"/></ext></extLst></bk></futureMetadata><cellMetadata count=\"1\"><bk><rc "
              "t=\"1\" v=\"0\"/></bk></cellMetadata></metadata>");
    EXPECT_TRUE(entries.contains("xl/tables/table3.xml"));
    EXPECT_TRUE(entries.contains("xl/worksheets/_rels/sheet1.xml.rels"));
    // The schema fixes the order of these elements. bookViews is present because the frozen pane's
    // sheetView refers to workbook view 0; the small package has neither. Relationship IDs follow
    // sheet position while sheetId keeps the model's ID. Both recalculation flags are 0 because
    // each formula has a result.
    EXPECT_NE(entries["xl/workbook.xml"].find(
                  "<workbookPr date1904=\"1\"/><bookViews><workbookView/></bookViews><sheets><sheet name=\"Sheet1\" "
                  "sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Hidden &amp; &quot;quoted&quot;\" sheetId=\"5\" "
                  "state=\"hidden\" r:id=\"rId2\"/><sheet name=\"Very\" sheetId=\"2\" state=\"veryHidden\" r:id=\"rId3\"/>"
                  "</sheets><definedNames><definedName name=\"Rate\">0.25</definedName><definedName name=\"Local\" "
                  "localSheetId=\"2\" hidden=\"1\">Very!$A$1&lt;&gt;\"&amp;\"</definedName></definedNames><calcPr "
                  "calcMode=\"manual\" calcId=\"191029\" iterate=\"1\" fullCalcOnLoad=\"0\" forceFullCalc=\"0\"/>"),
              std::string::npos);
    // The three sheets take rId1 to rId3, so styles move from rId2 in the small package to rId4,
    // with one more relationship after them.
    EXPECT_NE(entries["xl/_rels/workbook.xml.rels"].find("Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/"
                                                         "officeDocument/2006/relationships/styles\""),
              std::string::npos);
    EXPECT_NE(entries["xl/_rels/workbook.xml.rels"].find("Id=\"rId5\""), std::string::npos);
    // The dimension runs to row 11 because the spilled cells count, although the last formula is
    // in row 9. With two columns and one row frozen, the first scrolling cell is C2.
    EXPECT_NE(entries["xl/worksheets/sheet1.xml"].find(
                  "<dimension ref=\"A1:B11\"/><sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"2\" ySplit=\"1\" "
                  "topLeftCell=\"C2\" activePane=\"bottomRight\" state=\"frozen\"/></sheetView></sheetViews>"),
              std::string::npos);
    // The relationship ID is built from the table ID, 3, and not from the table's place on the
    // sheet.
    EXPECT_NE(entries["xl/worksheets/sheet1.xml"].find("</sheetData><tableParts count=\"1\"><tablePart "
                                                       "r:id=\"rIdBrindlexTable3\"/></tableParts></worksheet>"),
              std::string::npos);
}

// Readers that miss the prefixes of newer functions show #NAME?; the
// reopened package holds the stored texts, which read as the same formulas.
TEST(CanonicalPackageTest, FormulasOfNewerFunctionsAreStoredWithTheirPrefixes)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    // The model holds the names as a user types them; the prefixes appear only in the written
    // parts.
    put(model.sheets[0], 1, 1, formula("CONCAT(\"a\",\"<b\")"));
    put(model.sheets[0], 2, 1, formula("LET(x,2,x*3)+SUM(A3)"));
    model.defined_names.push_back(
        workbook::new_defined_name("Pick", workbook::workbook_scope, formula_text("FILTER(Sheet1!$A$3,TRUE)"), false)
            .value());
    // The LET formula gives 2*3 and the blank A3 adds nothing, so its result is 6.
    SaveCalculation calculation = calculation_for(
        model, {result(1, 1, 1, CellValue::text("a<b")), result(1, 2, 1, CellValue::number(6))});
    auto saved = save(model, {}, calculation);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    std::map<std::string, std::string> entries = entries_of(saved->bytes);
    EXPECT_NE(entries["xl/worksheets/sheet1.xml"].find("<f>_xlfn.CONCAT(\"a\",\"&lt;b\")</f>"), std::string::npos);
    // Names bound by LET get their own prefix, both where they are declared and where they are
    // used. SUM is an old function and stays bare.
    EXPECT_NE(entries["xl/worksheets/sheet1.xml"].find("<f>_xlfn.LET(_xlpm.x,2,_xlpm.x*3)+SUM(A3)</f>"),
              std::string::npos);
    // FILTER takes two prefixes in a row, and defined names get the same treatment as cell
    // formulas.
    EXPECT_NE(entries["xl/workbook.xml"].find("<definedName name=\"Pick\">_xlfn._xlws.FILTER(Sheet1!$A$3,TRUE)"
                                              "</definedName>"),
              std::string::npos);
    auto reopened = load_package_bytes(saved->bytes, ReadLimits{});
    ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
    auto let_cell = workbook::cell_at(reopened->workbook.sheets[0], 2, 1).value();
    // The reader leaves the prefixes in place, so this text differs from the one given to the
    // model above.
    EXPECT_EQ(std::get<workbook::FormulaCell>(let_cell.content).text->view(), "_xlfn.LET(_xlpm.x,2,_xlpm.x*3)+SUM(A3)");
    EXPECT_EQ(reopened->workbook.defined_names.at(0).formula.view(), "_xlfn._xlws.FILTER(Sheet1!$A$3,TRUE)");
}

TEST(CanonicalPackageTest, SpillWithABlankMemberSavesWithoutItsElement)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    // The formula in B2 fills B2:B4, so B3 and B4 exist only through the results below.
    put(model.sheets[0], 2, 2, formula("B5:B7", workbook::DynamicArrayFormula{workbook::CellRange{{2, 2}, {4, 2}}, false}));
    workbook::SheetCell anchor{1, 2, 2};
    // A default CellValue is blank. As a spill member it is accepted, while a blank result for the
    // formula cell itself is refused by the cell writer.
    SaveCalculation calculation = calculation_for(
        model, {result(1, 2, 2, CellValue::number(1)), result(1, 3, 2, CellValue{}, CellOrigin::DynamicSpill, anchor),
                result(1, 4, 2, CellValue::number(3), CellOrigin::DynamicSpill, anchor)});
    auto saved = save(model, {}, calculation);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    std::string sheet = entries_of(saved->bytes)["xl/worksheets/sheet1.xml"];
    // The blank B3 gets no cell element, but the dimension still covers the whole spill, and B4
    // keeps its own row number.
    EXPECT_NE(sheet.find("<dimension ref=\"B2:B4\"/>"), std::string::npos);
    EXPECT_EQ(sheet.find("r=\"B3\""), std::string::npos);
    EXPECT_NE(sheet.find("<row r=\"4\"><c r=\"B4\"><v>3</v></c></row>"), std::string::npos);
}

TEST(CanonicalPackageTest, InvalidatedResultsRequestAFullCalculation)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    put(model.sheets[0], 1, 1, formula("RAND()"));
    // A result without a value stands for a formula cell whose current value is unavailable. That
    // is different from a blank value.
    SaveCalculation calculation = calculation_for(model, {result(1, 1, 1, std::nullopt)});
    // With default options a single missing value refuses the whole save; no package comes back.
    EXPECT_WRITE_ERROR(save(model, {}, calculation), "xlsx.write.incomplete_calculation",
                       "calculation is incomplete under the selected write policy: one or more materialized cells do not "
                       "have a current calculation value");
    SaveOptions options;
    options.invalidate_unavailable = InvalidateUnavailable::Yes;
    auto saved = save(model, {}, calculation, options);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The save succeeds but is still reported as incomplete, and the affected cell is listed as
    // sheet, row, column, so a caller can tell it from a full one.
    EXPECT_FALSE(saved->complete);
    EXPECT_EQ(saved->invalidated_cells, (std::vector<workbook::SheetCell>{{1, 1, 1}}));
    std::map<std::string, std::string> entries = entries_of(saved->bytes);
    // Without both flags an application could go on showing A1 without a value, since its formula
    // is written with no cached one.
    EXPECT_NE(entries["xl/workbook.xml"].find("<calcPr fullCalcOnLoad=\"1\" forceFullCalc=\"1\"/>"), std::string::npos);
    EXPECT_NE(entries["xl/worksheets/sheet1.xml"].find("<c r=\"A1\"><f>RAND()</f></c>"), std::string::npos);
}

TEST(CanonicalPackageTest, RefusalsOfTheWriter)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    // Both cells use format ID 200 but with different codes. The styles part can give an ID only
    // one code, so writing either would change how the other cell looks.
    put(model.sheets[0], 1, 1, CellValue::number(1), workbook::new_custom_number_format(200, "0.0", workbook::NumberFormatKind::Number).value());
    put(model.sheets[0], 1, 2, CellValue::number(1), workbook::new_custom_number_format(200, "0.00", workbook::NumberFormatKind::Number).value());
    EXPECT_WRITE_ERROR(save(model, {}, calculation_for(model)), "xlsx.write.conflicting_part_operation",
                       "multiple write operations target the same package part: one custom number-format ID is "
                       "associated with multiple format codes");

    // The model still has the conflicting formats from above, yet the revision error is the one
    // reported. The identity of the calculation is therefore checked before the number formats.
    SaveCalculation stale = calculation_for(model);
    stale.identity.semantic_revision += 1;
    EXPECT_WRITE_ERROR(save(model, {}, stale), "xlsx.write.stale_semantic_revision",
                       "calculation was produced for an older workbook revision: calculation does not belong to the "
                       "current draft");

    workbook::WorkbookModel bad_name = workbook::new_workbook();
    // Formula text has no _xHHHH_ form to fall back on, so the control character is refused here,
    // although the same character in a literal text cell would be written as _x0001_.
    put(bad_name.sheets[0], 1, 1, formula("\"a\x01\""));
    EXPECT_WRITE_ERROR(save(bad_name, {}, calculation_for(bad_name, {result(1, 1, 1, CellValue::number(0))})),
                       "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: cell text contains a character forbidden by XML 1.0");

    workbook::WorkbookModel tabled = workbook::new_workbook();
    // The header cell says "name" and the column "Name". The comparison is exact, so a difference
    // in case alone is enough for a refusal.
    put(tabled.sheets[0], 1, 1, CellValue::text("name"));
    tabled.sheets[0].tables.push_back(make_table(1, "T", workbook::CellRange{{1, 1}, {2, 1}}, {"Name"}));
    EXPECT_WRITE_ERROR(save(tabled, {}, calculation_for(tabled)), "xlsx.write.unsupported_preservation",
                       "required package content cannot be preserved safely: canonical table header cells must exactly "
                       "match the table column names");

    SaveOptions tight;
    // One formula against a limit of 0 goes over it, and the message shows both numbers: 1 > 0.
    tight.limits.max_materialized_formula_cells = 0;
    workbook::WorkbookModel one_formula = workbook::new_workbook();
    put(one_formula.sheets[0], 1, 1, formula("1"));
    EXPECT_WRITE_ERROR(save(one_formula, {}, calculation_for(one_formula, {result(1, 1, 1, CellValue::number(1))}), tight),
                       "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_materialized_formula_cells: 1 > 0");
}

TEST(CanonicalPackageTest, TenSheetsSortByNameInTheArchiveButNotInTheWorkbook)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    // Together with the initial Sheet1 this makes ten sheets, the smallest number at which order
    // by name and order by number differ.
    for (workbook::SheetId id = 2; id <= 10; ++id)
        add_sheet(model, id, "S" + std::to_string(id));
    auto saved = save(model, {}, calculation_for(model));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    std::vector<std::string> names = entry_order(saved->bytes);
    auto position = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    // Compared as text, "sheet10" comes before "sheet2" because "1" sorts before "2".
    EXPECT_LT(position("xl/worksheets/sheet10.xml"), position("xl/worksheets/sheet2.xml"));
    std::string content_types = entries_of(saved->bytes)["[Content_Types].xml"];
    // The content types list the sheets in workbook order instead, so the two orders must not be
    // derived from each other.
    EXPECT_LT(content_types.find("sheet2.xml"), content_types.find("sheet10.xml"));
}

} // namespace
} // namespace brindlex::xlsx
