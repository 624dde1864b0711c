// Edited saves of the package shapes real writers produce: empty sheet data,
// rows without numbers, styled and restyled defaults, tables with content the
// model does not hold, resized spills, cell text XML cannot carry, and sheet
// renames that reach parts outside the model.
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/archive/output_verification.h"
#include "brindlex/xlsx/write/canonical/canonical_package.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"
#include "brindlex/xlsx/write/save_dispatch.h"
#include "support/zip_builder.h"
#include "xlsx/write/opened_package.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace brindlex::xlsx {
namespace {

using namespace testing;
using workbook::CellValue;

// Bound to the r prefix in xl/workbook.xml, where the sheet element needs it to name its
// relationship through r:id.
constexpr std::string_view rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A part that package() puts beside the workbook and the sheet. The name is the zip entry path
// with no leading slash, and it must begin with "xl/" when a relationship type is given, because
// the relationship target is cut from it.
struct ExtraPart {
    std::string name;
    std::string content_type;
    std::string xml;
    std::string relationship_type;  // from the workbook; empty for none
};

// One sheet "S" and whatever parts the case needs.
std::string package(std::string sheet, std::vector<ExtraPart> extras = {})
{
    // Each extra part gets its own Override below, so the xml Default only has to serve parts that
    // are not listed by name.
    std::string types = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    // rId1 already belongs to the worksheet, so extras start at rId2. The number moves on only for
    // a part that gets a relationship, so two styles-like parts with an unlinked chart between
    // them take rId2 and rId3.
    int id = 2;
    for (const ExtraPart& extra : extras) {
        types += "<Override PartName=\"/" + extra.name + "\" ContentType=\"" + extra.content_type + "\"/>";
        // Targets are relative to the folder of xl/workbook.xml, so dropping three characters
        // turns "xl/styles.xml" into "styles.xml". A part with no relationship type is still
        // declared and stored, which puts it in the package without a link from the workbook; the
        // chart and pivot cases rely on that.
        if (!extra.relationship_type.empty())
            rels += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + extra.relationship_type +
                    "\" Target=\"" + extra.name.substr(3) + "\"/>";
    }
    types += "</Types>";
    rels += "</Relationships>";
    ZipBuilder zip;
    zip.add("[Content_Types].xml", types);
    zip.add("_rels/.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    zip.add("xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + std::string(spreadsheetml_namespace) + "\" xmlns:r=\"" +
                                   std::string(rel_ns) + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels", rels);
    zip.add("xl/worksheets/sheet1.xml", std::move(sheet));
    // The text is moved out of each extra here, which is why this loop comes after the one that
    // reads their fields, and why extras is taken by value.
    for (ExtraPart& extra : extras)
        zip.add(extra.name, std::move(extra.xml));
    return zip.build();
}

// Serves for both input and expected output, so a test can compare a whole saved part with a
// string. Elements that stand behind sheetData go into `after`; those that stand before it, such
// as sheetViews, are joined to the front of sheet_data by the caller.
std::string worksheet(std::string_view sheet_data, std::string_view after = "")
{
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"" + std::string(spreadsheetml_namespace) + "\">" + std::string(sheet_data) +
           std::string(after) + "</worksheet>";
}

// A style sheet with one font, fill, border and cell style, so that only number formats vary. The
// position of an xf in cell_xfs is the index that a cell's s attribute uses, and the first one
// also applies to cells that have no s.
ExtraPart styles_extra_part(std::string_view num_fmts, std::string_view cell_xfs)
{
    return ExtraPart{"xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml",
                     "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + std::string(spreadsheetml_namespace) + "\">" + std::string(num_fmts) +
                         "<fonts count=\"1\"><font/></fonts><fills count=\"1\"><fill/></fills><borders count=\"1\"><border/></borders>"
                         "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs><cellXfs>" + std::string(cell_xfs) +
                         "</cellXfs></styleSheet>",
                     "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles"};
}

// The archive again with one entry's text changed by `edit`.
template <typename Edit>
std::string with_entry(const std::string& archive, std::string_view name, Edit edit)
{
    // A malformed archive makes value() throw, which ends the test there instead of handing back a
    // half-copied package.
    ZipArchive zip = ZipArchive::open(archive).value();
    ZipBuilder out;
    // Entries are copied in their stored order and only the named one goes through edit. If no
    // entry has that name, the copy simply carries the same texts, so callers check on their own
    // that the change took place.
    for (std::size_t index = 0; index < zip.entry_count(); ++index) {
        std::string text = zip.read_uncompressed(index, UINT64_MAX).value();
        if (zip.entry(index).name == name)
            text = edit(std::move(text));
        out.add(std::string(zip.entry(index).name), std::move(text));
    }
    return out.build();
}

// A draft is the changed model together with the record of what was changed. The two must agree:
// set() keeps them in step for cells, while a test that renames a sheet or alters a table through
// the model has to fill in the matching fields of changes itself.
struct EditedDraft {
    workbook::WorkbookModel model;
    workbook::DraftChanges changes;

    // Writes into the first sheet only. Rows and columns count from 1, so set(2, 3, ...) is cell
    // C2.
    void set(std::uint32_t row, std::uint32_t column, workbook::CellContent content)
    {
        workbook::Sheet& sheet = model.sheets.at(0);
        // Read before put() overwrites the cell, so that an edit keeps the number format the cell
        // had. A cell that did not exist gets a default NumberFormat, and the style tests check
        // what that becomes once it is saved.
        auto kept = workbook::cell_at(sheet, row, column);
        put(sheet, row, column, std::move(content), kept ? kept->number_format : workbook::NumberFormat{});
        // The returned range is dropped. The call comes after put() so that it sees the new cell.
        workbook::used_range(sheet);
        // Keyed by sheet id, not by position in the workbook, and it marks the content of the cell
        // as written.
        changes.edited_cells[workbook::SheetCell{sheet.id, row, column}] = workbook::CellEditState::ContentWritten;
    }
};

// Passing both the loaded source and the draft's changes is what makes this an edited save. With a
// null changes pointer the same call is a calculation-only save, which some tests make directly.
// The result is returned unopened so that tests can also check a refusal.
std::expected<SavedPackage, XlsxWriteError> save_edited_draft(const Opened& opened, const EditedDraft& draft,
                                                       const SaveCalculation& calculation)
{
    return write_workbook_package(
        SaveDocument{draft.model, opened.loaded.presentation.sheets, 0, &opened.loaded.source, &draft.changes},
        calculation, {});
}

const workbook::Sheet& first_sheet(const Opened& opened) { return opened.loaded.workbook.sheets.at(0); }

// For a formula cell this gives the result saved with it, not the formula, so tests can compare
// plain and calculated cells alike.
CellValue value_at(const Opened& opened, std::uint32_t row, std::uint32_t column)
{
    auto cell = workbook::cell_at(first_sheet(opened), row, column);
    // ASSERT_ macros return without a value and so cannot be used here. A missing cell is recorded
    // as a failure, and the blank returned below lets the rest of the test run.
    EXPECT_TRUE(cell.has_value()) << row << "," << column;
    if (!cell)
        return CellValue::blank();
    if (const auto* formula = std::get_if<workbook::FormulaCell>(&cell->content))
        return std::get<CellValue>(formula->saved_result);
    return std::get<CellValue>(cell->content);
}

TEST(EditedSave, EmptySheetDataAndRowsWithoutNumbersTakeNewCells)
{
    struct Case {
        std::string name;
        std::string sheet_data;
    };
    // In the first case rows 2 and 3 must be created inside an element that has no content. In the
    // second, row 2 exists but carries no r attribute, so the writer has to find it by its
    // position to put B2 beside A2.
    for (const Case& test : std::vector<Case>{
             {"empty element", "<sheetData/>"},
             {"rows without r", "<sheetData><row><c r=\"A1\"><v>1</v></c></row><row><c r=\"A2\"><f>A1+1</f><v>2</v></c></row></sheetData>"},
         }) {
        Opened opened = open_bytes(package(worksheet(test.sheet_data)));
        EditedDraft draft{opened.loaded.workbook, {}};
        workbook::SheetId sheet = draft.model.sheets.at(0).id;
        draft.set(2, 2, CellValue::number(5));
        // B2 is 5, so the result supplied for A3 below is 10.
        draft.set(3, 1, formula("B2*2"));
        std::vector<CalculatedEntry> results{result(sheet, 3, 1, CellValue::number(10))};
        // Only the second case has a formula in A2, and an edited save there also needs its
        // result: A1+1 is 2. Inserting it at the front keeps the results in row order, A2 before
        // A3.
        if (workbook::cell_at(draft.model.sheets.at(0), 2, 1))
            results.insert(results.begin(), result(sheet, 2, 1, CellValue::number(2)));
        auto saved = save_edited_draft(opened, draft, calculation_for(draft.model, results));
        ASSERT_TRUE(saved.has_value()) << test.name << ": " << saved.error().display();
        Opened reopened = open_bytes(saved->bytes);
        EXPECT_EQ(value_at(reopened, 2, 2), CellValue::number(5)) << test.name;
        EXPECT_EQ(value_at(reopened, 3, 1), CellValue::number(10)) << test.name;

        // A calculation-only save writes its results into it too.
        Opened formulas = open_bytes(saved->bytes);
        // The file just written becomes the source, with no draft changes, so only results are
        // written. A3 goes from 10 to 11, and the sheet id from the first load is used for the
        // reloaded workbook too.
        auto recalculated = write_workbook_package(
            SaveDocument{formulas.loaded.workbook, formulas.loaded.presentation.sheets, 0, &formulas.loaded.source, nullptr},
            calculation_for(formulas.loaded.workbook, {result(sheet, 3, 1, CellValue::number(11))}), {});
        ASSERT_TRUE(recalculated.has_value()) << test.name << ": " << recalculated.error().display();
    }
    // Only the materialiser: a result for a cell of an empty sheet data.
    Opened empty = open_bytes(package(worksheet("<sheetData/>")));
    workbook::WorkbookModel model = empty.loaded.workbook;
    EXPECT_EQ(first_sheet(empty).cells.size(), 0U);
    // Called on the sheet text directly, without a package around it. Row 2, column 1 is cell A2,
    // which the text does not hold yet.
    auto output = materialize_worksheet_formulas(worksheet("<sheetData/>"), "s",
                                                 {MaterializationTarget{2, 1, CellValue::number(1), false}}, SaveLimits{});
    ASSERT_TRUE(output.has_value()) << output.error().display();
    // The self-closing element has to be opened up to take the row. A materialised number carries
    // t="n", whereas a number written as a draft edit has no t, as the expected cells of the next
    // test show.
    EXPECT_EQ(*output, worksheet("<sheetData><row r=\"2\"><c r=\"A2\" t=\"n\"><v>1</v></c></row></sheetData>"));
}

TEST(EditedSave, NewCellsReadBackWithThePackagesMeaningOfTheirStyle)
{
    // Each case is checked twice: expected_cell against the raw sheet text, and expected_format_id
    // against the cell as it reads back.
    struct Case {
        std::string name;
        ExtraPart styles;
        std::string sheet_data;
        std::uint32_t expected_format_id;
        std::string expected_cell;
    };
    // In the first two cases B1 is new and is written without s, so on reading it takes whatever
    // the package's style 0 says: format 164 in one, format 0 in the other. In the third, B1 is
    // empty but styled, so set() keeps its format and the saved cell must still say s="1", which
    // leads to format 2.
    for (const Case& test : std::vector<Case>{
             {"style 0 is 164 General", styles_extra_part("<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"General\"/></numFmts>", "<xf numFmtId=\"164\"/>"),
              "<sheetData/>", 164, "<c r=\"B1\"><v>3</v></c>"},
             {"format 0 redeclared empty", styles_extra_part("<numFmts count=\"1\"><numFmt numFmtId=\"0\" formatCode=\"\"/></numFmts>", "<xf numFmtId=\"0\"/>"),
              "<sheetData/>", 0, "<c r=\"B1\"><v>3</v></c>"},
             {"styled empty cell", styles_extra_part("", "<xf numFmtId=\"0\"/><xf numFmtId=\"2\" applyNumberFormat=\"1\"/>"),
              "<sheetData><row r=\"1\"><c r=\"B1\" s=\"1\"/></row></sheetData>", 2, "<c r=\"B1\" s=\"1\"><v>3</v></c>"},
         }) {
        Opened opened = open_bytes(package(worksheet(test.sheet_data), {test.styles}));
        EditedDraft draft{opened.loaded.workbook, {}};
        draft.set(1, 2, CellValue::number(3));
        auto saved = save_edited_draft(opened, draft, calculation_for(draft.model));
        ASSERT_TRUE(saved.has_value()) << test.name << ": " << saved.error().display();
        EXPECT_NE(entry_text(saved->bytes, "xl/worksheets/sheet1.xml").find(test.expected_cell), std::string::npos)
            << test.name;
        Opened reopened = open_bytes(saved->bytes);
        auto cell = workbook::cell_at(first_sheet(reopened), 1, 2);
        ASSERT_TRUE(cell.has_value()) << test.name;
        EXPECT_EQ(cell->content, workbook::CellContent(CellValue::number(3))) << test.name;
        // Compares the format id alone, since the format code behind id 0 or 164 is declared by
        // the package and may differ from case to case.
        EXPECT_EQ(cell->number_format.id, test.expected_format_id) << test.name;
    }
}

// Same style sheet as the first case above, but the cell is on a sheet that the source package
// does not have, so its whole worksheet part is newly written and must still fit the styles
// already in the package.
TEST(EditedSave, AddedSheetCellsReadBackWithThePackagesStyleZero)
{
    Opened opened = open_bytes(package(
        worksheet("<sheetData/>"),
        {styles_extra_part("<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"General\"/></numFmts>", "<xf numFmtId=\"164\"/>")}));
    // EditedDraft is not used because its set() writes to the first sheet, while this cell belongs
    // to the last one.
    workbook::WorkbookModel draft = opened.loaded.workbook;
    workbook::DraftChanges changes;
    // The id is allocated first because the new sheet, the list of added sheets and the edited
    // cell's key must all carry the same one.
    workbook::SheetId added = workbook::allocate_sheet_id(draft).value();
    put(add_sheet(draft, added, "Added"), 1, 1, CellValue::number(4));
    workbook::used_range(draft.sheets.back());
    // The sheet has to be listed here as well as its cell below.
    changes.added_sheets = {added};
    changes.edited_cells[workbook::SheetCell{added, 1, 1}] = workbook::CellEditState::ContentWritten;
    changes.workbook_changed = true;
    auto saved = write_workbook_package(SaveDocument{draft, opened.loaded.presentation.sheets, 0, &opened.loaded.source, &changes},
                                        calculation_for(draft), {});
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    Opened reopened = open_bytes(saved->bytes);
    auto cell = workbook::cell_at(reopened.loaded.workbook.sheets.back(), 1, 1);
    ASSERT_TRUE(cell.has_value());
    // No format was given to put(), so 164 can only come from the package's style 0.
    EXPECT_EQ(cell->number_format.id, 164U);
}

// The package is made in two steps: the canonical writer produces a valid table, then an extension
// element is spliced into the table part. Loading that gives a source with table content that has
// no place in the model.
TEST(EditedSave, TableEditsKeepContentTheModelDoesNotHold)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    workbook::Sheet& sales = model.sheets[0];
    put(sales, 1, 1, CellValue::text("Region"));
    put(sales, 1, 2, CellValue::text("Amount"));
    put(sales, 2, 1, CellValue::text("East"));
    // The range covers A1:B2, with the column names in row 1 matching the header cells put above.
    sales.tables.push_back(make_table(1, "Sales", workbook::CellRange{{1, 1}, {2, 2}}, {"Region", "Amount"}));
    // Built after the table is added, because the index is made from the tables the sheets hold at
    // this moment.
    model.table_index = workbook::build_table_index(model.sheets, {}).value();
    static const PresentationMap presentations;
    // No source package and no changes are given, so the workbook is written from the model alone.
    auto written = write_canonical_package(SaveDocument{model, presentations, 0, nullptr}, calculation_for(model), {});
    ASSERT_TRUE(written.has_value()) << written.error().display();
    // The part's path is taken from a loaded copy, so the test does not depend on how the writer
    // names table parts. The text is copied into a string before the temporary package is
    // destroyed at the end of the statement.
    std::string table_part = open_bytes(written->bytes).loaded.source.table_parts.begin()->second.text();
    constexpr std::string_view kept = "<extLst><ext uri=\"{504A1905-F514-4f6f-8877-14C23A59335A}\"><x:keep xmlns:x=\"urn:kept\"/></ext></extLst>";
    Opened opened = open_bytes(with_entry(written->bytes, table_part, [&](std::string text) {
        // Placed directly before the closing tag, so the extension list is the last child of the
        // table. Searching from the end finds that tag whatever the table holds.
        text.insert(text.rfind("</table>"), kept);
        return text;
    }));
    // Checks that the loader noticed the extra content. Without this the later search for it would
    // not show that the edit path had something to carry over.
    ASSERT_TRUE(first_sheet(opened).tables.at(0).unmodeled_source_metadata.has_value());

    EditedDraft draft{opened.loaded.workbook, {}};
    workbook::Table& edited = draft.model.sheets[0].tables.at(0);
    edited.display_name = workbook::new_table_name("Regions").value();
    edited.columns[1].name = "Total";
    // A table column's name and its header cell must say the same, so renaming the second column
    // to "Total" also means writing B1.
    draft.set(1, 2, CellValue::text("Total"));
    // Edits to the table do not pass through set(), so the table is listed by id here and the
    // workbook is marked as changed below.
    draft.changes.edited_tables = {edited.id};
    draft.changes.workbook_changed = true;
    auto saved = save_edited_draft(opened, draft, calculation_for(draft.model));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The extension must survive byte for byte, in the same part, although the name and a column
    // of that table were rewritten.
    EXPECT_NE(entry_text(saved->bytes, table_part).find(kept), std::string::npos);
    Opened reopened = open_bytes(saved->bytes);
    EXPECT_EQ(first_sheet(reopened).tables.at(0).display_name.display, "Regions");
    EXPECT_EQ(first_sheet(reopened).tables.at(0).columns[1].name, "Total");
}

// A package holding SEQUENCE(2) spilled over A1:A2, as the canonical writer gives it.
Opened spilled_package()
{
    workbook::WorkbookModel model = workbook::new_workbook();
    workbook::Sheet& sheet = model.sheets[0];
    // A1 alone holds the formula. A2 is in the model only as part of the range and gets its value
    // from the calculation results below, where it names A1 as its anchor.
    put(sheet, 1, 1, formula("SEQUENCE(2)", workbook::DynamicArrayFormula{workbook::CellRange{{1, 1}, {2, 1}}, false}));
    workbook::used_range(sheet);
    static const PresentationMap presentations;
    workbook::SheetId id = sheet.id;
    auto written = write_canonical_package(
        SaveDocument{model, presentations, 0, nullptr},
        calculation_for(model, {result(id, 1, 1, CellValue::number(1), CellOrigin::DynamicSpill),
                                result(id, 2, 1, CellValue::number(2), CellOrigin::DynamicSpill,
                                       workbook::SheetCell{id, 1, 1})}),
        {});
    EXPECT_TRUE(written.has_value()) << written.error().display();
    return open_bytes(written->bytes);
}

// Gives nothing when A1 is missing, is no formula, is a formula of another kind, or has no
// recorded range. Each step tests the one before it, so no null pointer is followed.
std::optional<workbook::CellRange> spill_range_at_a1(const Opened& opened)
{
    auto cell = workbook::cell_at(first_sheet(opened), 1, 1);
    const auto* formula_cell = cell ? std::get_if<workbook::FormulaCell>(&cell->content) : nullptr;
    const auto* dynamic = formula_cell ? std::get_if<workbook::DynamicArrayFormula>(&formula_cell->kind) : nullptr;
    return dynamic ? dynamic->range : std::nullopt;
}

TEST(EditedSave, SpillsRecordTheirNewShapeAndMembersCompareAsResults)
{
    Opened opened = spilled_package();
    // The starting point of every case: a recorded range of A1:A2 with 2 cached in A2. The cases
    // below are changes from this.
    ASSERT_EQ(spill_range_at_a1(opened), (workbook::CellRange{{1, 1}, {2, 1}}));
    ASSERT_EQ(value_at(opened, 2, 1), CellValue::number(2));
    workbook::SheetId id = first_sheet(opened).id;
    // A member result names A1 as the cell it spills from; the anchor's own result, made by the
    // next helper, names none.
    auto member = [&](std::uint32_t row, double value) {
        return result(id, row, 1, CellValue::number(value), CellOrigin::DynamicSpill, workbook::SheetCell{id, 1, 1});
    };
    auto anchor = [&](double value) { return result(id, 1, 1, CellValue::number(value), CellOrigin::DynamicSpill); };
    // An empty entry in column means that the cell must be absent after saving, not that it is
    // blank.
    struct Case {
        std::string name;
        std::vector<CalculatedEntry> results;
        workbook::CellRange range;
        std::vector<std::optional<double>> column;  // A1, A2, A3
    };
    std::vector<Case> cases;
    // The formula text stays SEQUENCE(2) in every case. Only the supplied results differ, so the
    // saved values must come from them: here A2 goes from 2 to 9 and the range does not move.
    cases.push_back({"member changed", {anchor(1), member(2, 9)}, {{1, 1}, {2, 1}}, {1, 9, std::nullopt}});
    // A result for A3 lies outside the recorded A1:A2, so the saved range has to grow to A1:A3 and
    // a new row 3 has to be written.
    cases.push_back({"grown", {anchor(1), member(2, 2), member(3, 3)}, {{1, 1}, {3, 1}}, {1, 2, 3}});
    // A shrunk spill keeps its recorded range, which the session goes on
    // deciding membership and conflicts by; its cached member goes.
    cases.push_back({"shrunk", {anchor(7)}, {{1, 1}, {2, 1}}, {7, std::nullopt, std::nullopt}});
    // Three cases, each saved in both ways, make six saves from the same opened package. The two
    // ways must agree on range and cells.
    for (bool edited : {true, false}) {
        for (const Case& test : cases) {
            std::string label = test.name + (edited ? " (edited)" : " (calculation only)");
            EditedDraft draft{opened.loaded.workbook, {}};
            // C1 lies in row 1 but outside column A, so the edit forces that row to be rewritten
            // without touching the spill.
            if (edited)
                draft.set(1, 3, CellValue::number(5));
            auto saved = write_workbook_package(SaveDocument{draft.model, opened.loaded.presentation.sheets, 0,
                                                             &opened.loaded.source, edited ? &draft.changes : nullptr},
                                                calculation_for(draft.model, test.results), {});
            ASSERT_TRUE(saved.has_value()) << label << ": " << saved.error().display();
            Opened reopened = open_bytes(saved->bytes);
            EXPECT_EQ(spill_range_at_a1(reopened), test.range) << label;
            // Rows count from 1 and the vector from 0. All three rows are checked each time, so a
            // cell left behind by a shrunk spill would be found.
            for (std::uint32_t row = 1; row <= 3; ++row) {
                if (test.column[row - 1])
                    EXPECT_EQ(value_at(reopened, row, 1), CellValue::number(*test.column[row - 1])) << label << " row " << row;
                else
                    EXPECT_FALSE(workbook::cell_at(first_sheet(reopened), row, 1).has_value()) << label << " row " << row;
            }
        }
    }
}

TEST(EditedSave, CellTextXmlCannotCarryIsWrittenInTheEscapeForm)
{
    // One string with each kind of case: _x0009_ and _x0007_ stand for a tab and a bell, _x005F_
    // stands for an underscore and so keeps the following x0041_ from being read as an escape, and
    // _xZZ is no escape and stays as it is.
    ExtraPart shared{"xl/sharedStrings.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml",
                     "<?xml version=\"1.0\"?><sst xmlns=\"" + std::string(spreadsheetml_namespace) +
                         "\"><si><t>tab_x0009_bell_x0007_ kept _x005F_x0041_ _xZZ</t></si></sst>",
                     "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"};
    // The three places a cell's text can come from, namely a shared string, an inline string and
    // the saved string result of a formula. Each must be decoded in the same way.
    Opened opened = open_bytes(package(
        worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>x_x0001_</t></is></c>"
                  "<c r=\"C1\" t=\"str\"><f>\"a\"</f><v>_x0002_</v></c></row></sheetData>"),
        {shared}));
    EXPECT_EQ(value_at(opened, 1, 1), CellValue::text("tab\tbell\x07 kept _x0041_ _xZZ"));
    EXPECT_EQ(value_at(opened, 1, 2), CellValue::text("x\x01"));
    EXPECT_EQ(value_at(opened, 1, 3), CellValue::text("\x02"));

    EditedDraft draft{opened.loaded.workbook, {}};
    workbook::SheetId id = draft.model.sheets.at(0).id;
    // The literal is split because a hex escape takes as many hex digits as follow, so "\x01b" in
    // one piece would be read as a single escape that swallows the b.
    std::string odd = std::string("a\x01") + "b_x0041_c\x1f";
    draft.set(2, 1, CellValue::text(odd));
    draft.set(2, 2, formula("CHAR(1)"));
    // C1 gets a new result with a space at each end, which a reader could drop unless the writer
    // marks it, and B2 gets one made of a single control character.
    auto saved = save_edited_draft(opened, draft,
                            calculation_for(draft.model, {result(id, 1, 3, CellValue::text(" 10 ")),
                                                          result(id, 2, 2, CellValue::text(std::string("\x01")))}));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    std::string sheet = entry_text(saved->bytes, "xl/worksheets/sheet1.xml");
    // The control characters become _x0001_ and _x001F_. The text's own "_x0041_" would read back
    // as the letter A, so its first underscore is written as _x005F_, which gives _x005F_x0041_.
    EXPECT_NE(sheet.find("<t>a_x0001_b_x005F_x0041_c_x001F_</t>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<v>_x0001_</v>"), std::string::npos) << sheet;
    // Without xml:space="preserve" the surrounding spaces of " 10 " could be lost on reading.
    EXPECT_NE(sheet.find("<v xml:space=\"preserve\"> 10 </v>"), std::string::npos) << sheet;
    Opened reopened = open_bytes(saved->bytes);
    // Reading back must undo the escapes exactly, including the part that only looked like one.
    EXPECT_EQ(value_at(reopened, 2, 1), CellValue::text(odd));
    EXPECT_EQ(value_at(reopened, 2, 2), CellValue::text("\x01"));
    EXPECT_EQ(value_at(reopened, 1, 3), CellValue::text(" 10 "));
}

TEST(EditedSave, SheetRenamesReachFormulasOutsideTheModel)
{
    // Three carriers of sheet names that stay outside the workbook model: a conditional format, a
    // validation list and a link location. The link to "Elsewhere" names no sheet and acts as the
    // control.
    const std::string after_data =
        "<conditionalFormatting sqref=\"B1\"><cfRule type=\"expression\" priority=\"1\"><formula>S!$A$1&gt;0</formula></cfRule></conditionalFormatting>"
        "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"B1\"><formula1>S!$A$1:$A$3</formula1></dataValidation></dataValidations>"
        "<hyperlinks><hyperlink ref=\"C1\" location=\"S!A1\" display=\"back\"/><hyperlink ref=\"C2\" location=\"Elsewhere\"/></hyperlinks>";
    // Takes the series formula as the only variable. The empty relationship type leaves the chart
    // unlinked from the workbook, so the rename has to find it among the package's parts.
    auto chart = [](std::string_view series) {
        return ExtraPart{"xl/charts/chart1.xml", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml",
                         "<?xml version=\"1.0\"?><c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
                         "<c:chart><c:plotArea><c:barChart><c:ser><c:val><c:numRef><c:f>" + std::string(series) +
                             "</c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>",
                         ""};
    };
    // Here the sheet is named in a plain attribute, not in a formula, and in lower case although
    // the sheet is "S", so the match has to ignore case.
    ExtraPart pivot{"xl/pivotCache/pivotCacheDefinition1.xml",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml",
                    "<?xml version=\"1.0\"?><pivotCacheDefinition xmlns=\"" + std::string(spreadsheetml_namespace) +
                        "\"><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:A3\" sheet=\"s\"/></cacheSource></pivotCacheDefinition>",
                    ""};
    // The new name has a space and an ampersand on purpose: in a formula it needs single quotes,
    // and in XML the ampersand must be escaped. No cell is marked as edited, only the workbook.
    auto renamed = [](const Opened& opened) {
        EditedDraft draft{opened.loaded.workbook, {}};
        draft.model.sheets.at(0).name = workbook::new_sheet_name("New & Name").value();
        draft.changes.workbook_changed = true;
        return draft;
    };
    std::string cells = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>";
    // The chart's formula is a union of two references in parentheses, so more than one occurrence
    // has to be renamed and the text around them kept.
    Opened opened = open_bytes(package(worksheet(cells, after_data), {chart("(S!$A$1,S!$A$2)"), pivot}));
    EditedDraft draft = renamed(opened);
    auto saved = save_edited_draft(opened, draft, calculation_for(draft.model));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    std::string sheet = entry_text(saved->bytes, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<formula>'New &amp; Name'!$A$1&gt;0</formula>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<formula1>'New &amp; Name'!$A$1:$A$3</formula1>"), std::string::npos) << sheet;
    // The rewritten link has its location moved behind the other attributes, and the quotes around
    // the name are written as &apos; there. The link beside it keeps its text.
    EXPECT_NE(sheet.find(R"(<hyperlink ref="C1" display="back" location="&apos;New &amp; Name&apos;!A1"/><hyperlink ref="C2" location="Elsewhere"/>)"),
              std::string::npos)
        << sheet;
    EXPECT_NE(entry_text(saved->bytes, "xl/charts/chart1.xml").find("<c:f>('New &amp; Name'!$A$1,'New &amp; Name'!$A$2)</c:f>"),
              std::string::npos);
    // An attribute that holds only the name takes no formula quotes, just the XML escape.
    EXPECT_NE(entry_text(saved->bytes, "xl/pivotCache/pivotCacheDefinition1.xml")
                  .find("<worksheetSource ref=\"A1:A3\" sheet=\"New &amp; Name\"/>"),
              std::string::npos);

    // A text naming the sheet that does not parse is never left naming a missing sheet.
    Opened broken = open_bytes(package(worksheet(cells), {chart("S!$A$1+")}));
    EditedDraft broken_draft = renamed(broken);
    // The trailing plus makes the chart's formula unparsable, and since it names the renamed sheet
    // the whole save is refused. The message gives the part and the formula text.
    EXPECT_WRITE_ERROR(save_edited_draft(broken, broken_draft, calculation_for(broken_draft.model)),
                       "xlsx.write.unsupported_preservation",
                       "required package content cannot be preserved safely: a formula kept outside the workbook model "
                       "names a renamed sheet and cannot be rewritten: xl/charts/chart1.xml, formula \"S!$A$1+\" "
                       "(it does not parse)");
    // One that does not name it is kept as written.
    Opened other = open_bytes(package(worksheet(cells), {chart("Other!$A$1+")}));
    EditedDraft other_draft = renamed(other);
    auto kept = save_edited_draft(other, other_draft, calculation_for(other_draft.model));
    ASSERT_TRUE(kept.has_value()) << kept.error().display();
    // The save may go ahead because "Other" is not the renamed sheet. The chart must not even be
    // listed as changed, so its unparsable formula is carried over as it stands.
    EXPECT_FALSE(std::count(kept->changed_parts.begin(), kept->changed_parts.end(), "xl/charts/chart1.xml"));

    // Link locations that are no formula: kept unless they may name the sheet.
    struct LinkCase {
        std::string location;
        std::optional<std::string> saved;  // none: the save is refused
    };
    // None of these parses as a formula. The first two never have the sheet's name before an
    // exclamation mark, even though "Sales#S" ends in S, so they stay. The last two do, once plain
    // and once quoted in lower case, and cause a refusal.
    for (const LinkCase& test : std::vector<LinkCase>{
             {"foo#bar", "location=\"foo#bar\""},
             {"Sales#S", "location=\"Sales#S\""},
             {"S!A1#x", std::nullopt},
             {"'s'!#x", std::nullopt},
         }) {
        // The location goes into the XML unescaped, which works because none of the cases has an
        // ampersand, an angle bracket or a double quote.
        std::string link = "<hyperlinks><hyperlink ref=\"C1\" location=\"" + test.location + "\"/></hyperlinks>";
        Opened linked = open_bytes(package(worksheet(cells, link)));
        EditedDraft linked_draft = renamed(linked);
        auto saved_link = save_edited_draft(linked, linked_draft, calculation_for(linked_draft.model));
        if (!test.saved) {
            EXPECT_WRITE_ERROR(saved_link, "xlsx.write.unsupported_preservation",
                               "required package content cannot be preserved safely: a formula kept outside the "
                               "workbook model names a renamed sheet and cannot be rewritten: xl/worksheets/sheet1.xml, "
                               "formula \"" + test.location + "\" (it does not parse)");
            continue;
        }
        ASSERT_TRUE(saved_link.has_value()) << test.location << ": " << saved_link.error().display();
        // Kept means unchanged in the saved sheet, even though the sheet itself was renamed.
        EXPECT_NE(entry_text(saved_link->bytes, "xl/worksheets/sheet1.xml").find(*test.saved), std::string::npos)
            << test.location;
    }
}

// A sheet edited every way at once is written in one stream, as the rewrites
// one after the other would write it; with two rewrites refusing, the one the
// passes one after the other meet first is reported.
TEST(EditedSave, OneSheetEditedEveryWayAtOnce)
{
    // The selection is there so that the frozen pane has to be inserted in the right place: a pane
    // element comes before selection in a sheetView.
    const std::string views =
        R"(<sheetViews><sheetView workbookViewId="0"><selection activeCell="A1"/></sheetView></sheetViews>)";
    // B1 has a stale result of 0 for 1+1, so the calculated 2 has to be written into the same row
    // that gets the phonetic mark on A1.
    const std::string cells = "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>kana</t></is></c>"
                              "<c r=\"B1\"><f>1+1</f><v>0</v></c></row></sheetData>";
    const std::string validation =
        "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"B1\"><formula1>S!$A$1:$A$3</formula1>"
        "</dataValidation></dataValidations>";
    // Collects the edits that are recorded in the draft: a new cell C2, the rename, a pane change
    // and a phonetic change. The last two only say where something changed; the new values are in
    // the presentations.
    auto edited = [](const Opened& opened) {
        EditedDraft draft{opened.loaded.workbook, {}};
        workbook::SheetId sheet = draft.model.sheets.at(0).id;
        draft.set(2, 3, CellValue::number(7));
        draft.model.sheets.at(0).name = workbook::new_sheet_name("New & Name").value();
        draft.changes.workbook_changed = true;
        draft.changes.frozen_pane_sheets = {sheet};
        draft.changes.phonetic_edits = {workbook::SheetCell{sheet, 1, 1}};
        return draft;
    };
    // Works on a copy, so the opened package keeps its original presentation. Freezing one row and
    // no columns should come out as ySplit="1" with A2 as the first scrolling cell, and the
    // annotation's true as ph="1" on A1.
    auto presentations_of = [](const Opened& opened) {
        PresentationMap presentations = opened.loaded.presentation.sheets;
        workbook::SheetId sheet = opened.loaded.workbook.sheets.at(0).id;
        presentations[sheet].frozen_pane = workbook::new_frozen_pane(1, 0).value();
        presentations[sheet].cell_annotations[workbook::CellAddress{1, 1}] = workbook::CellAnnotation{nullptr, true};
        return presentations;
    };
    // Adds the calculated B1 to the draft's edits, so that cell edits, results, pane, phonetics
    // and rename all meet in one worksheet.
    auto save = [](const Opened& opened, const EditedDraft& draft, const PresentationMap& presentations) {
        workbook::SheetId sheet = draft.model.sheets.at(0).id;
        return write_workbook_package(
            SaveDocument{draft.model, presentations, 0, &opened.loaded.source, &draft.changes},
            calculation_for(draft.model, {result(sheet, 1, 2, CellValue::number(2))}), {});
    };

    Opened opened = open_bytes(package(worksheet(views + cells, validation)));
    EditedDraft draft = edited(opened);
    PresentationMap presentations = presentations_of(opened);
    auto saved = save(opened, draft, presentations);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The whole part is compared, not fragments, so a misplaced element or an unasked change
    // anywhere in the sheet fails the test. B1 carries t="n" as a materialised result, while C2
    // has no t as an edited cell.
    EXPECT_EQ(entry_text(saved->bytes, "xl/worksheets/sheet1.xml"),
              worksheet(R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/><selection activeCell="A1"/></sheetView></sheetViews>)"
                        R"(<sheetData><row r="1"><c r="A1" ph="1" t="inlineStr"><is><t>kana</t></is></c><c r="B1" t="n"><f>1+1</f><v>2</v></c></row>)"
                        R"(<row r="2"><c r="C2"><v>7</v></c></row></sheetData>)",
                        "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"B1\"><formula1>'New &amp; Name'!$A$1:$A$3</formula1>"
                        "</dataValidation></dataValidations>"));
    Opened reopened = open_bytes(saved->bytes);
    EXPECT_EQ(value_at(reopened, 2, 3), CellValue::number(7));
    EXPECT_EQ(value_at(reopened, 1, 2), CellValue::number(2));

    // The chart part comes before the worksheet in the rename pass.
    ExtraPart chart{"xl/charts/chart1.xml", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml",
                    "<?xml version=\"1.0\"?><c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
                    "<c:f>S!$A$1+</c:f></c:chartSpace>",
                    ""};
    std::string broken_validation = validation;
    // The 11 characters replaced are all of "S!$A$1:$A$3", which leaves a formula that ends in a
    // plus and cannot be parsed.
    broken_validation.replace(broken_validation.find("S!$A$1:$A$3"), 11, "S!$A$1+");
    // Both the chart and the validation now hold a formula that must be refused, so the error
    // shows which of them was reached first.
    Opened broken = open_bytes(package(worksheet(views + cells, broken_validation), {chart}));
    EditedDraft broken_draft = edited(broken);
    auto refused = save(broken, broken_draft, presentations_of(broken));
    EXPECT_WRITE_ERROR(refused, "xlsx.write.unsupported_preservation",
                       "required package content cannot be preserved safely: a formula kept outside the workbook model "
                       "names a renamed sheet and cannot be rewritten: xl/charts/chart1.xml, formula \"S!$A$1+\" "
                       "(it does not parse)");
    // Reading error() is allowed only when there is no value, so the test stops here if the save
    // went through.
    ASSERT_FALSE(refused.has_value());
    // The error names the part in a field of its own as well as in the message.
    EXPECT_EQ(refused.error().source_id, "xl/charts/chart1.xml");
}

// The check of an edited save refuses a fault wherever the writer could put
// one: in the rows it rewrote, in the copied rows on either side of them, and
// in a shared formula whose group reaches from rewritten rows into copied ones.
TEST(EditedSave, FaultsInAndBesideTheRewrittenRowsAreRefused)
{
    // Nine rows with their own number in column A. B4 to B8 double it through one shared formula,
    // which leaves rows before and after the edit that can be copied unchanged.
    std::string rows;
    for (int row = 1; row <= 9; ++row) {
        const std::string r = std::to_string(row);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c>";
        // Only the anchor carries the formula text and the range of the group. Followers refer to
        // it by si alone, so they mean nothing if the anchor's group is lost.
        if (row == 4)
            rows += "<c r=\"B4\"><f t=\"shared\" ref=\"B4:B8\" si=\"0\">A4*2</f><v>8</v></c>";
        else if (row > 4 && row <= 8)
            rows += "<c r=\"B" + r + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(row * 2) + "</v></c>";
        rows += "</row>";
    }
    Opened opened = open_bytes(package(worksheet("<sheetData>" + rows + "</sheetData>")));
    EditedDraft draft{opened.loaded.workbook, {}};
    const workbook::SheetId sheet = draft.model.sheets.at(0).id;
    // A5 goes from 5 to 50, so the result for B5 becomes 100, while B4 stays 8 and B6 stays 12.
    draft.set(5, 1, CellValue::number(50));
    // Results of rows 4 to 6 only: rows 7 and 8 are copied with the group's
    // followers, whose anchor is in a rewritten row.
    const SaveCalculation calculation =
        calculation_for(draft.model, {result(sheet, 4, 2, CellValue::number(8)), result(sheet, 5, 2, CellValue::number(100)),
                                      result(sheet, 6, 2, CellValue::number(12))});
    auto saved = save_edited_draft(opened, draft, calculation);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The verifier needs the calculated values in this form. They are derived here from the same
    // calculation that the save used, so the expectation and the output have one origin.
    const Materialization materialization =
        materialize_calculated_cells(calculation, InvalidateUnavailable::No, SaveLimits{}).value();
    // Runs the output check by itself, so that a package altered after the save can be checked
    // against the same draft, results and source.
    auto verify = [&](const std::string& output) {
        return verify_reopened_canonical(output, draft.model, opened.loaded.presentation.sheets, materialization,
                                         PackageKind::Xlsx, SaveLimits{}.max_verification_read_bytes, {},
                                         &opened.loaded.source);
    };
    // The unaltered output must pass. Otherwise the refusals below could come from something other
    // than the planted fault.
    ASSERT_TRUE(verify(saved->bytes).has_value());
    const std::string sheet_text = entry_text(saved->bytes, "xl/worksheets/sheet1.xml");
    // Guards the premise of the cases about copied rows: if the writer began to rewrite row 7, its
    // text would probably change and those cases would no longer test what they say.
    ASSERT_NE(sheet_text.find("<row r=\"7\"><c r=\"A7\"><v>7</v></c><c r=\"B7\"><f t=\"shared\" si=\"0\"/><v>14</v></c></row>"),
              std::string::npos)
        << "row 7 is no longer copied: " << sheet_text;

    // Expected when the package still reads but a value differs from the draft.
    const std::string mismatch =
        "written XLSX output failed verification: reopened canonical workbook does not match the draft semantic model";
    // Expected when the package cannot be read at all, because a follower points to a group that
    // has no anchor.
    const std::string lost_group = "written XLSX output failed verification: the written package does not read back: "
                                   "xlsx.invalid_formula_metadata in xl/worksheets/sheet1.xml: unknown shared formula group";
    // Each case holds views and a reference, not copies, so the two messages must be declared
    // before the list and live as long as it does.
    struct Case {
        std::string_view label;
        std::string_view written;
        std::string_view faulty;
        const std::string& expected;
    };
    // The first four change one value and leave the sheet readable. The last two break the group
    // from either end: B4 becomes an ordinary formula, so the followers lose group 0, or B7 is
    // pointed to group 1, which does not exist. Where a number alone would be ambiguous, the cell
    // reference is part of the searched text.
    const std::vector<Case> cases{
        {"a value of a rewritten row", "<v>50</v>", "<v>51</v>", mismatch},
        {"a result of a rewritten row", "<v>100</v>", "<v>101</v>", mismatch},
        {"the copied row before the rewritten ones", "<c r=\"A3\"><v>3</v>", "<c r=\"A3\"><v>30</v>", mismatch},
        {"the copied row after them", "<c r=\"A7\"><v>7</v>", "<c r=\"A7\"><v>70</v>", mismatch},
        {"the anchor of the group", "<f t=\"shared\" ref=\"B4:B8\" si=\"0\">A4*2</f>", "<f>A4*2</f>", lost_group},
        {"a follower of the group in a copied row", "<c r=\"B7\"><f t=\"shared\" si=\"0\"/>",
         "<c r=\"B7\"><f t=\"shared\" si=\"1\"/>", lost_group},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        std::string faulty = with_entry(saved->bytes, "xl/worksheets/sheet1.xml", [&](std::string text) {
            std::size_t at = text.find(test_case.written);
            // Fails if the searched text is no longer in the output, since the archive would then
            // be unaltered and no fault would have been planted.
            EXPECT_NE(at, std::string::npos) << text;
            // Calling replace() with npos would throw, so a missing text leaves the sheet
            // unchanged after the failure is recorded.
            if (at != std::string::npos)
                text.replace(at, test_case.written.size(), test_case.faulty);
            return text;
        });
        auto verified = verify(faulty);
        ASSERT_FALSE(verified.has_value());
        // The full message is compared, so a fault that is refused for another reason than the
        // intended one also fails the test.
        EXPECT_EQ(verified.error().display(), test_case.expected);
    }
}

} // namespace
} // namespace brindlex::xlsx
