/*
 * Drives read_worksheet with small worksheet documents and checks the cells, formulas, merged
 * ranges, panes, phonetic data, hidden rows and errors it produces. The sheet and sheet_data
 * helpers build the markup, and Load holds the lookups the reader consults and the totals it adds
 * to. Calling Load::read again on the same Load continues those totals, which is how workbook
 * limits are reached with tiny sheets. Two tests near the end read one shared list of cell shapes
 * by several routes, with and without shortcuts and through windows of different sizes, and
 * require equal results even where the read fails.
 */
#include "brindlex/xlsx/reader/detail/worksheet_reader.h"

#include "brindlex/workbook/name.h"
#include "brindlex/xlsx/reader/load.h"

#include "support/chunked_source.h"

#include <gtest/gtest.h>

#include <memory>

namespace brindlex::xlsx {
namespace {

using workbook::CellValue;

constexpr std::string_view part = "xl/worksheets/sheet1.xml";

// The extra namespace text goes straight into the start tag after the last attribute, so it must
// begin with a space. The r prefix is bound here, which lets a body use r:id without declaring it.
std::string sheet(std::string_view body, std::string_view extra_namespaces = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"" +
           std::string(extra_namespaces) + ">" + std::string(body) + "</worksheet>";
}

std::string sheet_data(std::string_view rows) { return "<sheetData>" + std::string(rows) + "</sheetData>"; }

/// One load's accumulators, reused across the sheets of a test.
struct Load {
    ReadLimits limits;
    WorkbookStyles styles = default_workbook_styles();
    std::optional<SharedStringTable> shared_strings;
    std::optional<CellMetadataFlags> metadata;
    std::vector<workbook::Sheet> sheets;
    // These four totals go to the reader in each read and are not reset, so a second sheet starts
    // from what the first one left. A limit of 3 cells is thus passed by two sheets of two cells
    // each.
    std::uint64_t workbook_cells = 0;
    std::uint64_t formula_bytes = 0;
    std::uint64_t merged_ranges = 0;
    std::uint64_t tables = 0;
    WorkbookPresentation presentation;
    PhoneticTotals phonetic_totals;
    std::vector<workbook::Diagnostic> load_warnings;
    std::vector<std::string> table_ids;
    ReadShortcuts shortcuts = ReadShortcuts::On;
    std::optional<std::size_t> window; // read through a window of that many bytes
    std::size_t chunk = 1 << 20;       // the most bytes the window gets per refill

    // Each call appends a fresh sheet and fills it, and the sheet stays in the vector when the
    // read fails, so a caller can look at what was read before the error. Distinct ids keep the
    // presentation of several sheets apart, since it is looked up by id.
    std::expected<void, XlsxReadError> read(std::string_view xml, workbook::SheetId id = 1)
    {
        sheets.push_back(workbook::new_sheet(id, *workbook::new_sheet_name("Sheet" + std::to_string(id))));
        // Relationship ids belong to one sheet, so they are cleared here, unlike the totals,
        // warnings and presentation, which build up across reads.
        table_ids.clear();
        // A null pointer stands for a workbook without that part. A cell with cm then fails with a
        // message that no metadata part is present, instead of being looked up.
        WorksheetLookups lookups{styles, shared_strings ? &*shared_strings : nullptr, metadata ? &*metadata : nullptr};
        // The fields are filled by position, so their order here must match the declaration of
        // WorksheetAccumulators. Several neighbours have the same type, and swapping two of them
        // would still compile.
        WorksheetAccumulators accumulators{sheets.back(),     workbook_cells,  formula_bytes,
                                           merged_ranges,     tables,          presentation,
                                           phonetic_totals,   load_warnings,   table_ids};
        if (!window)
            return read_worksheet(xml, part, limits, lookups, accumulators, shortcuts);
        // The source hands over at most chunk bytes at a time, so a chunk of 1 forces a refill for
        // each byte of the document.
        testing::ChunkedSource source(xml, chunk);
        return read_worksheet(source, XmlWindow{*window, xml.size() + 1}, part, limits, lookups, accumulators,
                              shortcuts);
    }

    // Only the sheet read last is searched. A missing cell records a test failure with its
    // position and yields a default cell, so an empty optional is not dereferenced.
    workbook::Cell cell(std::uint32_t row, std::uint32_t column) const
    {
        auto found = workbook::cell_at(sheets.back(), row, column);
        EXPECT_TRUE(found.has_value()) << row << "," << column;
        return found.value_or(workbook::Cell{});
    }
};

TEST(WorksheetReader, CellsOfEveryTypeWithSavedResults)
{
    Load load;
    load.shared_strings.emplace();
    // One string and one added format are all the sheet needs: index 0 of the shared strings is
    // used twice, and s="1" on H1 must pick the date format added here.
    load.shared_strings->push_back(SharedString{workbook::SharedText("shared text"), nullptr, false});
    load.styles.cell_formats.push_back(workbook::NumberFormat{14, std::nullopt, workbook::NumberFormatKind::Date});
    // The first row covers the readable cell types and ends with two cells without a value. The
    // second row has no number, so its cells are placed by their references, and its six formulas
    // each have a different saved result: number, text, error, empty, unreadable and logical.
    auto read = load.read(sheet(sheet_data(
        "<row r=\"1\"><c r=\"A1\"><v>1.5</v></c><c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>0</v></c>"
        "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"F1\" t=\"str\"><v> x </v></c>"
        "<c r=\"G1\" t=\"inlineStr\"><is><r><t>ab</t></r><r><rPr><b/></rPr><t>c&amp;d</t></r></is></c>"
        "<c r=\"H1\" s=\"1\"><v>45000</v></c><c r=\"I1\"/><c r=\"J1\" s=\"99\"/></row>"
        "<row><c r=\"A2\"><f>SUM(A1:H1)</f><v>7</v></c><c r=\"B2\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"
        "<c r=\"C2\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"D2\"><f>A1</f><v></v></c>"
        "<c r=\"E2\"><f>A1</f><v>abc</v></c><c r=\"F2\" t=\"b\"><f>TRUE</f><v>1</v></c></row>")));
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    const workbook::Sheet& loaded = load.sheets.back();
    EXPECT_EQ(loaded.formula_cells.size(), 6U);
    EXPECT_EQ(std::get<CellValue>(load.cell(1, 1).content), CellValue::number(1.5));
    workbook::SharedText text_b = std::get<CellValue>(load.cell(1, 2).content).as_text();
    workbook::SharedText text_c = std::get<CellValue>(load.cell(1, 3).content).as_text();
    EXPECT_EQ(text_b.view(), "shared text");
    // Cells refer to the stored string instead of copying it: B1 and C1 must both share storage
    // with entry 0 of the table.
    EXPECT_TRUE(text_b.shares_storage_with((*load.shared_strings)[0].text));
    EXPECT_TRUE(text_c.shares_storage_with(text_b));
    EXPECT_EQ(std::get<CellValue>(load.cell(1, 4).content), CellValue::logical(true));
    EXPECT_EQ(std::get<CellValue>(load.cell(1, 5).content), CellValue::error(workbook::ErrorValue::Div0));
    EXPECT_EQ(std::get<CellValue>(load.cell(1, 6).content), CellValue::text(" x "));
    EXPECT_EQ(std::get<CellValue>(load.cell(1, 7).content), CellValue::text("abc&d"));
    EXPECT_EQ(load.cell(1, 8).number_format.kind, workbook::NumberFormatKind::Date);
    // I1 has no content, so it is not stored, although it still counts towards the cell total
    // below.
    EXPECT_FALSE(workbook::cell_at(loaded, 1, 9).has_value());
    EXPECT_FALSE(workbook::cell_at(loaded, 1, 10).has_value()); // no value: the style is not checked

    auto formula = [&](std::uint32_t column) { return std::get<workbook::FormulaCell>(load.cell(2, column).content); };
    EXPECT_EQ(formula(1).text->view(), "SUM(A1:H1)");
    EXPECT_EQ(std::get<CellValue>(formula(1).saved_result), CellValue::number(7));
    EXPECT_EQ(formula(2).text->view(), "\"a\"&\"b\"");
    EXPECT_EQ(std::get<CellValue>(formula(2).saved_result), CellValue::text("ab"));
    EXPECT_EQ(std::get<CellValue>(formula(3).saved_result), CellValue::error(workbook::ErrorValue::Div0));
    // An empty v element means that no result was saved, even though the element is there.
    EXPECT_TRUE(std::holds_alternative<workbook::SavedResultMissing>(formula(4).saved_result));
    // Text in a numeric result does not fail the read. It is kept as an invalid result with a
    // reason, whereas such text in a cell without a formula is an error, as with 1,5 in
    // StructureErrors.
    EXPECT_EQ(std::get<workbook::SavedResultInvalid>(formula(5).saved_result).reason.text(),
              "xlsx.saved_result.invalid");
    EXPECT_EQ(std::get<CellValue>(formula(6).saved_result), CellValue::logical(true));
    // Bytes are counted after entities are decoded, so "a"&"b" counts as 7 although its ampersand
    // takes five bytes in the markup. The sum is 28.
    EXPECT_EQ(load.formula_bytes, 10U + 7U + 3U + 2U + 2U + 4U);
    // Ten cells in the first row and six in the second; I1 and J1 are counted even though neither
    // is stored.
    EXPECT_EQ(load.workbook_cells, 16U);
    EXPECT_TRUE(load.presentation.sheets.empty());
    EXPECT_TRUE(load.presentation.warnings.empty());
}

TEST(WorksheetReader, SharedArrayAndDynamicArrayFormulas)
{
    Load load;
    // The cm attribute counts from 1, so cm="1" on D2 reads the first flag, and that flag turns
    // its array formula into a dynamic one. C2 has the same t="array" without cm and stays an
    // ordinary array formula.
    load.metadata = CellMetadataFlags{true};
    // Only B2 carries the text of group 0. B3 and B4 name the group and have no text of their own,
    // once as an empty element and once with separate tags.
    auto read = load.read(sheet(sheet_data(
        "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" ref=\"B2:B4\" si=\"0\">A1*2</f><v>2</v></c>"
        "<c r=\"C2\"><f t=\"array\" ref=\"C2:C3\">A1:A2*2</f><v>2</v></c>"
        "<c r=\"D2\" cm=\"1\"><f t=\"array\" ref=\"D2:D4\">SEQUENCE(3)</f><v>1</v></c></row>"
        "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
        "<row r=\"4\"><c r=\"B4\"><f t=\"shared\" si=\"0\"></f></c></row>")));
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    auto formula = [&](std::uint32_t row, std::uint32_t column) {
        return std::get<workbook::FormulaCell>(load.cell(row, column).content);
    };
    // References move with the distance from the anchor: B3 is one row below B2, so A1*2 becomes
    // A2*2, and B4 is two rows below, which gives A3*2.
    EXPECT_EQ(formula(3, 2).text->view(), "A2*2");
    EXPECT_EQ(formula(4, 2).text->view(), "A3*2");
    EXPECT_EQ(std::get<workbook::SharedFormula>(formula(4, 2).kind).anchor, (workbook::CellAddress{2, 2}));
    // Addresses are written as row then column, so {2, 3} is C2 and {3, 3} is C3.
    EXPECT_EQ(std::get<workbook::ArrayFormula>(formula(2, 3).kind).range, (workbook::CellRange{{2, 3}, {3, 3}}));
    EXPECT_EQ(std::get<workbook::DynamicArrayFormula>(formula(2, 4).kind).range,
              (workbook::CellRange{{2, 4}, {4, 4}}));

    // Groups do not cross sheets.
    auto other = load.read(sheet(sheet_data("<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/></c></row>")), 2);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().detail, "unknown shared formula group");
}

TEST(WorksheetReader, MergedRanges)
{
    Load load;
    // The list mixes five ranges that survive with a duplicate, an overlap, single cells and
    // broken references. The last one, a08:b09, shows that lower case and leading zeros are
    // accepted, while dollar signs are not.
    auto read = load.read(sheet(sheet_data("") +
                                "<mergeCells><mergeCell ref=\"C3:D4\"/><mergeCell ref=\"A1:C3\"/>"
                                "<mergeCell ref=\"E1:F2\"/><mergeCell ref=\"G1:H2\"/><mergeCell ref=\"A6:B6\"/>"
                                "<mergeCell ref=\"E1:F2\"/><mergeCell ref=\"A1\"/><mergeCell ref=\"A1:A1\"/>"
                                "<mergeCell ref=\"B2:A1\"/><mergeCell ref=\"$A$1:$B$2\"/><mergeCell ref=\"A1:\"/>"
                                "<mergeCell ref=\"\"/><mergeCell/><mergeCell ref=\"a08:b09\"/></mergeCells>"));
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    using R = workbook::CellRange;
    // Ranges come out sorted by first row and then first column, not in document order. A1:C3
    // therefore precedes C3:D4 and keeps the shared cell C3, though it was declared second.
    EXPECT_EQ(load.sheets.back().merged_ranges,
              (std::vector<R>{R{{1, 1}, {3, 3}}, R{{1, 5}, {2, 6}}, R{{1, 7}, {2, 8}}, R{{6, 1}, {6, 2}},
                              R{{8, 1}, {9, 2}}}));
    std::vector<std::pair<std::string, std::string>> warnings;
    for (const auto& warning : load.load_warnings) {
        warnings.emplace_back(warning.code.text(), warning.message);
        EXPECT_EQ(warning.location.sheet_id, 1U);
        EXPECT_EQ(warning.location.source_id.text(), part);
        EXPECT_EQ(warning.level, 1);
    }
    const std::string invalid = "merged range declaration is invalid and was dropped: ";
    const std::string single = "single-cell merged range carries no merge semantics and was dropped: ";
    const std::string overlap = "merged range overlaps an earlier merged range and was dropped: ";
    // Single-cell and invalid declarations are reported in document order. Overlaps follow at the
    // end in sorted order, so E1:F2, which starts in row 1, comes before C3:D4, although C3:D4 is
    // the first declaration of the sheet.
    EXPECT_EQ(warnings, (std::vector<std::pair<std::string, std::string>>{
                            {"xlsx.merged_range.single_cell", single + "A1"},
                            {"xlsx.merged_range.single_cell", single + "A1:A1"},
                            {"xlsx.merged_range.invalid", invalid + "B2:A1"},
                            {"xlsx.merged_range.invalid", invalid + "$A$1:$B$2"},
                            {"xlsx.merged_range.invalid", invalid + "A1:"},
                            {"xlsx.merged_range.invalid", invalid},
                            {"xlsx.merged_range.invalid", invalid + "missing ref attribute"},
                            {"xlsx.merged_range.overlap", overlap + "E1:F2"},
                            {"xlsx.merged_range.overlap", overlap + "C3:D4"},
                        }));
    // Five kept and nine dropped: each declaration counts, whatever becomes of it.
    EXPECT_EQ(load.merged_ranges, 14U);

    Load limited;
    limited.limits.max_merged_ranges = 2;
    ASSERT_TRUE(limited.read(sheet(sheet_data("") + "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>")));
    // The first sheet used one of the two allowed. The declaration without a ref is the second and
    // the unreadable one the third, which fails.
    auto over = limited.read(sheet(sheet_data("") + "<mergeCells><mergeCell/><mergeCell ref=\"x\"/></mergeCells>"), 2);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code_text(), "xlsx.too_many_merged_ranges");
}

TEST(WorksheetReader, ViewsAndPanes)
{
    Load load;
    // The view with workbookViewId 1 comes first and has bad values, yet the read succeeds,
    // because the view with id 0 is the one examined. In that view the split counts are read as
    // decimal numbers, so 3.0 is fine as long as the value is whole.
    auto read = load.read(sheet("<sheetViews><sheetView workbookViewId=\"1\" rightToLeft=\"bad\"><pane state=\"x\"/>"
                                "</sheetView><sheetView rightToLeft=\"1\" workbookViewId=\"0\"><pane xSplit=\"2\" "
                                "ySplit=\"3.0\" topLeftCell=\"c4\" activePane=\"bottomRight\" state=\"frozen\"/>"
                                "<selection pane=\"bottomRight\"/></sheetView></sheetViews>" +
                                sheet_data("")));
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    const SheetPresentation& presentation = load.presentation.sheets.at(1);
    EXPECT_TRUE(presentation.right_to_left);
    // FrozenPane holds rows before columns: ySplit 3 and xSplit 2 become {3, 2}. The first
    // scrolling cell is then row 4, column 3, which agrees with topLeftCell c4.
    EXPECT_EQ(presentation.frozen_pane, (workbook::FrozenPane{3, 2}));

    // A pane that is not frozen is reported and not exposed. Its split may be a fraction such as
    // 1500.5, which a frozen pane would refuse.
    ASSERT_TRUE(load.read(sheet("<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"1500.5\" state=\"split\"/>"
                                "</sheetView></sheetViews>" + sheet_data("")),
                          2));
    ASSERT_TRUE(load.read(sheet("<sheetViews><sheetView workbookViewId=\"0\"><pane/></sheetView></sheetViews>" +
                                sheet_data("")),
                          3));
    ASSERT_EQ(load.presentation.warnings.size(), 2U);
    EXPECT_EQ(load.presentation.warnings[0].code.text(), "xlsx.pane.preserved");
    EXPECT_EQ(load.presentation.warnings[0].message,
              "worksheet pane state is preserved but not exposed as a frozen pane");
    EXPECT_EQ(load.presentation.warnings[1].location.sheet_id, 3U);
    EXPECT_FALSE(load.presentation.sheets.contains(2));
    EXPECT_TRUE(load.load_warnings.empty());

    // These are the largest counts that fit: one less than the 1048576 rows and 16384 columns of a
    // sheet, so that one row and one column are left to scroll. One more of either is refused in
    // the cases below.
    ASSERT_TRUE(load.read(sheet("<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1048575\" "
                                "xSplit=\"16383\" state=\"frozen\"/></sheetView></sheetViews>" + sheet_data("")),
                          4));
    // With rows frozen and no columns, the pane left to scroll is bottomLeft, so this activePane
    // is accepted, while bottomRight is refused in the last case below.
    ASSERT_TRUE(load.read(sheet("<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" "
                                "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>" + sheet_data("")),
                          5));
    EXPECT_EQ(load.presentation.sheets.at(5).frozen_pane, (workbook::FrozenPane{1, 0}));

    // A missing detail or cause is an expectation too: the error must then carry none.
    struct Case {
        std::string views;
        std::optional<std::string> detail;
        std::optional<std::string> cause;
    };
    // Where two values are wrong, the order of the checks decides which is named: with ySplit
    // 1048576 and xSplit 16384 the error is about ySplit. For topLeftCell, two frozen columns and
    // three frozen rows put the first free cell at C4, so b4 is refused for its column and C3 for
    // its row.
    const Case cases[] = {
        {"<sheetView/>", "sheetView without attribute workbookViewId", std::nullopt},
        {"<sheetView workbookViewId=\"-1\"/>", "workbookViewId=\"-1\"", "invalid digit found in string"},
        {"<sheetView workbookViewId=\"0\"/><sheetView workbookViewId=\"0\"/>",
         "a second sheetView with workbookViewId=\"0\"", std::nullopt},
        {"<sheetView workbookViewId=\"0\" rightToLeft=\"TRUE\"/>", "rightToLeft=\"TRUE\"", std::nullopt},
        {"<sheetView workbookViewId=\"0\"><pane state=\"split\"/><pane/></sheetView>",
         "a second pane in the primary sheetView", std::nullopt},
        {"<sheetView workbookViewId=\"0\"><pane state=\"frozen\"/></sheetView>",
         "a frozen pane without xSplit or ySplit above 0", std::nullopt},
        {"<sheetView workbookViewId=\"0\"><pane xSplit=\"0\" ySplit=\"0\" state=\"frozen\"/></sheetView>",
         "a frozen pane without xSplit or ySplit above 0", std::nullopt},
        {"<sheetView workbookViewId=\"0\"><pane xSplit=\"1.5\" state=\"frozen\"/></sheetView>", "xSplit=\"1.5\"",
         std::nullopt},
        {"<sheetView workbookViewId=\"0\"><pane xSplit=\"two\" state=\"frozen\"/></sheetView>", "xSplit=\"two\"",
         "invalid float literal"},
        {"<sheetView workbookViewId=\"0\"><pane ySplit=\"1048576\" xSplit=\"16384\" state=\"frozen\"/></sheetView>",
         "ySplit=\"1048576\"", "validation.frozen_rows_out_of_range"},
        {"<sheetView workbookViewId=\"0\"><pane xSplit=\"16384\" state=\"frozen\"/></sheetView>", "xSplit=\"16384\"",
         "validation.frozen_columns_out_of_range"},
        {"<sheetView workbookViewId=\"0\"><pane xSplit=\"2\" ySplit=\"3\" topLeftCell=\"b4\" "
         "state=\"frozen\"/></sheetView>",
         "topLeftCell=\"b4\" lies in the frozen rows or columns", std::nullopt},
        {"<sheetView workbookViewId=\"0\"><pane xSplit=\"2\" ySplit=\"3\" topLeftCell=\"C3\" "
         "state=\"frozen\"/></sheetView>",
         "topLeftCell=\"C3\" lies in the frozen rows or columns", std::nullopt},
        {"<sheetView workbookViewId=\"0\"><pane xSplit=\"2\" topLeftCell=\"$C$4\" state=\"frozen\"/></sheetView>",
         "topLeftCell=\"$C$4\"", "validation.cell_address_invalid"},
        {"<sheetView workbookViewId=\"0\"><pane ySplit=\"1\" activePane=\"bottomRight\" "
         "state=\"frozen\"/></sheetView>",
         "activePane=\"bottomRight\" where the pane left to scroll is bottomLeft", std::nullopt},
    };
    for (const Case& entry : cases) {
        Load failing;
        auto refused = failing.read(sheet("<sheetViews>" + entry.views + "</sheetViews>" + sheet_data("")));
        ASSERT_FALSE(refused.has_value()) << entry.views;
        EXPECT_EQ(refused.error().code_text(), "xlsx.invalid_frozen_pane") << entry.views;
        EXPECT_EQ(refused.error().detail, entry.detail) << entry.views;
        if (entry.cause) {
            ASSERT_NE(refused.error().source(), nullptr) << entry.views;
            const ReadErrorCause& cause = *refused.error().source();
            // A cause from validation is identified by its code. For any other kind the message is
            // compared, such as the text for a number that does not parse.
            EXPECT_EQ(cause.kind == ReadErrorCauseKind::Validation ? cause.code : cause.message, *entry.cause);
        } else {
            EXPECT_EQ(refused.error().source(), nullptr) << entry.views;
        }
    }
    // A pane of a secondary view is never read.
    Load secondary;
    EXPECT_TRUE(secondary.read(sheet("<sheetViews><sheetView workbookViewId=\"2\"><pane xSplit=\"bad\" "
                                     "state=\"frozen\"/></sheetView></sheetViews>" + sheet_data(""))));
}

TEST(WorksheetReader, PhoneticDeclarationsAndTableParts)
{
    Load load;
    // Elements are taken out of their usual order, here tableParts before cols before sheetData,
    // and cols may occur twice. A self-closed row with r="0" and no ph passes, whereas the same
    // row written with separate start and end tags is an error in StructureErrors.
    auto read = load.read(sheet("<tableParts count=\"2\"><tablePart r:id=\"rId3\"/><tablePart/></tableParts>"
                                "<cols><col min=\"1\" max=\"3\" phonetic=\"1\"/><col min=\"2\" max=\"2\" "
                                "phonetic=\"0\"/><col min=\"5\" max=\"6\" width=\"9\"/></cols><cols/>"
                                "<phoneticPr fontId=\"0\" type=\"Hiragana\"/>" +
                                sheet_data("<row r=\"2\" ph=\"1\"/><row r=\"2\" ph=\"0\"><c r=\"A2\" ph=\"1\"/></row>"
                                     "<row r=\"0\"/>")));
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    const SheetPresentation& presentation = load.presentation.sheets.at(1);
    // Overlapping column declarations are kept as written and in document order, so column 2 is
    // covered by both entries. The third col has no phonetic attribute and adds nothing.
    EXPECT_EQ(presentation.column_phonetics, (std::vector<ColumnPhonetic>{{1, 3, true}, {2, 2, false}}));
    // Row 2 occurs twice, and the later ph="0" replaces the earlier ph="1".
    EXPECT_EQ(presentation.row_phonetics, (std::map<std::uint32_t, bool>{{2, false}}));
    ASSERT_TRUE(presentation.phonetic_properties.has_value());
    EXPECT_EQ(presentation.cell_annotations.at(workbook::CellAddress{2, 1}).show_phonetic, true);
    EXPECT_EQ(load.table_ids, (std::vector<std::string>{"rId3"}));
    // A table part without a relationship id is dropped with a warning, so only rId3 is passed on.
    // It still counts, which makes the total 2 for one usable id.
    ASSERT_EQ(load.load_warnings.size(), 1U);
    EXPECT_EQ(load.load_warnings[0].code.text(), "xlsx.table.invalid");
    EXPECT_EQ(load.load_warnings[0].message, "table definition is invalid and was dropped: missing table relationship id");
    EXPECT_EQ(load.tables, 2U);

    Load limited;
    // With a limit of 1, the part without an id uses up the allowance and the one with an id after
    // it fails.
    limited.limits.max_tables = 1;
    auto over = limited.read(sheet("<tableParts><tablePart/><tablePart r:id=\"rId1\"/></tableParts>" + sheet_data("")));
    EXPECT_EQ(over.error().code_text(), "xlsx.too_many_tables");
}

// Rows hide with a true `hidden` in either form, rows with cells or empty ones,
// in any order; a text that is not a boolean, or an empty row without a
// number, hides nothing and fails nothing. The sheet's own filter keeps its range.
TEST(WorksheetReader, HiddenRowsAndTheSheetFilter)
{
    Load load;
    // The row without a number that holds B10 takes row 10 from its cell, while the self-closed
    // one without a number has nothing to take it from. Values that are not a row number, such as
    // x, 0 and 1048577, are passed over; 1048576 is the last valid row.
    auto read = load.read(sheet(sheet_data("<row r=\"2\" hidden=\"1\"><c r=\"A2\"><v>1</v></c></row>"
                                           "<row r=\"3\" hidden=\"true\"/>"
                                           "<row r=\"4\" hidden=\"0\"/><row r=\"5\" hidden=\"false\"/>"
                                           "<row r=\"6\" hidden=\"yes\"/><row r=\"7\" hidden=\"\"/>"
                                           "<row r=\"9\" hidden=\"1\" customHeight=\"1\" ht=\"0\"/>"
                                           "<row hidden=\"1\"><c r=\"B10\"><v>2</v></c><c r=\"C10\"/></row>"
                                           "<row hidden=\"1\"/><row r=\"x\" hidden=\"1\"/><row r=\"0\" hidden=\"1\"/>"
                                           "<row r=\"1048577\" hidden=\"1\"/><row r=\"1048576\" hidden=\"1\"/>"
                                           "<row r=\"8\" hidden=\"1\"/><row r=\"1\" hidden=\"1\"/>") +
                                "<autoFilter ref=\"A1:C10\"><filterColumn colId=\"0\"/></autoFilter>"));
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    const workbook::Sheet& hidden = load.sheets.back();
    using Span = workbook::RowSpan;
    // Rows 2, 3, 9, 10, 1048576, 8 and 1 are hidden in that order and must come out as sorted
    // spans with neighbours joined: 1 to 3, 8 to 10, and the last row alone.
    EXPECT_EQ(hidden.hidden_rows, (std::vector<Span>{{1, 3}, {8, 10}, {1048576, 1048576}}));
    // Row 9 is the only hidden row here with customHeight, which marks it as hidden by hand. The
    // by_hand read below shows that customHeight is enough for this without ht.
    EXPECT_EQ(hidden.rows_hidden_by_hand, (std::vector<Span>{{9, 9}}));
    EXPECT_TRUE(workbook::is_row_hidden(hidden, 9));
    EXPECT_FALSE(workbook::is_row_hidden(hidden, 4));
    EXPECT_EQ(hidden.filter_range, (workbook::CellRange{{1, 1}, {10, 3}}));
    EXPECT_TRUE(load.load_warnings.empty());

    // A filter whose range does not read is none, as an unread filter was.
    for (std::string_view ref : {"", "A0:B2", "B2:A1", "A1:B2:C3", "$A$1:$B$2"}) {
        Load other;
        std::string filter = "<autoFilter ref=\"" + std::string(ref) + "\"/>";
        // The read still succeeds with such a range, unlike a bad cell reference, which fails the
        // whole sheet.
        ASSERT_TRUE(other.read(sheet(sheet_data("") + filter))) << ref;
        EXPECT_FALSE(other.sheets.back().filter_range.has_value()) << ref;
    }
    // A filter without a filter column filters nothing: its hidden rows are hidden by hand.
    for (std::string_view filter : {"<autoFilter ref=\"A1:C10\"/>", "<autoFilter ref=\"A1:C10\"></autoFilter>",
             "<autoFilter ref=\"A1:C10\"><extLst><filterColumn colId=\"0\"/></extLst></autoFilter>",
             "<autoFilter ref=\"A1:C10\"><x:filterColumn xmlns:x=\"urn:other\" colId=\"0\"/></autoFilter>"}) {
        // A filterColumn counts only as a direct child in the worksheet's own namespace. One
        // inside extLst or in another namespace leaves the filter without columns, so it gives no
        // range, while row 2 stays hidden.
        Load unfiltered;
        ASSERT_TRUE(unfiltered.read(sheet(sheet_data("<row r=\"2\" hidden=\"1\"/>") + std::string(filter)))) << filter;
        EXPECT_EQ(unfiltered.sheets.back().hidden_rows, (std::vector<Span>{{2, 2}})) << filter;
        EXPECT_FALSE(unfiltered.sheets.back().filter_range.has_value()) << filter;
    }
    // A hidden row with a height of its own is hidden by hand, in every form
    // of row; a height alone hides nothing.
    Load by_hand;
    // Rows 2, 4 and 5 have a true customHeight, the last two without ht, and row 4 takes its
    // number from cell A4. Row 3 has customHeight="0" and row 7 none, so they are hidden but not
    // by hand. Row 6 is visible and splits the hidden rows into 2 to 5 and 7.
    ASSERT_TRUE(by_hand.read(sheet(sheet_data("<row r=\"2\" ht=\"15.75\" hidden=\"1\" customHeight=\"1\">"
                                              "<c r=\"A2\"><v>1</v></c></row>"
                                              "<row r=\"3\" hidden=\"1\" customHeight=\"0\"/>"
                                              "<row hidden=\"1\" customHeight=\"true\"><c r=\"A4\"><v>1</v></c></row>"
                                              "<row r=\"5\" hidden=\"1\" customHeight=\"1\"/>"
                                              "<row r=\"6\" customHeight=\"1\" ht=\"30\"/>"
                                              "<row r=\"7\" hidden=\"1\"/>"))));
    EXPECT_EQ(by_hand.sheets.back().hidden_rows, (std::vector<Span>{{2, 5}, {7, 7}}));
    EXPECT_EQ(by_hand.sheets.back().rows_hidden_by_hand, (std::vector<Span>{{2, 2}, {4, 5}}));
    Load plain;
    ASSERT_TRUE(plain.read(sheet(sheet_data("<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>") + "<autoFilter/>")));
    EXPECT_TRUE(plain.sheets.back().hidden_rows.empty());
    EXPECT_FALSE(plain.sheets.back().filter_range.has_value());
}

TEST(WorksheetReader, StructureErrors)
{
    // The detail is compared even when it is absent, so a case with std::nullopt demands an error
    // without detail text.
    struct Case {
        std::string xml;
        std::string_view code;
        std::optional<std::string> detail;
    };
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // The worksheet must have the right root name and namespace and exactly one sheetData, and
    // mergeCells and tableParts may each occur once at most. Row numbers must be whole and at
    // least 1, so 7.0 is refused, although +7 is taken in AcceptedShapes. Where a cell has no
    // reference, the message describes its row and, if there is one, the cell before it, because
    // the cell has no address of its own to report.
    const Case cases[] = {
        {"<sheet xmlns=\"" + main + "\">" + sheet_data("") + "</sheet>", "xlsx.invalid_worksheet", std::nullopt},
        {"<worksheet>" + sheet_data("") + "</worksheet>", "xlsx.invalid_worksheet", std::nullopt},
        {sheet("<sheetViews/><cols/><mergeCells/>"), "xlsx.invalid_worksheet", std::nullopt},
        {sheet("<mergeCells/><mergeCells></mergeCells>" + sheet_data("")), "xlsx.invalid_worksheet", std::nullopt},
        {sheet(sheet_data("") + "<sheetData/>"), "xlsx.invalid_worksheet", std::nullopt},
        {sheet(sheet_data("") + "<tableParts/><tableParts/>"), "xlsx.invalid_worksheet", std::nullopt},
        {sheet(sheet_data("<row r=\"0\"></row>")), "xlsx.invalid_worksheet", std::nullopt},
        {sheet(sheet_data("<row r=\"7.0\"></row>")), "xlsx.invalid_worksheet", std::nullopt},
        {sheet(sheet_data("<row><c r=\"A1\"><v>1</v></c>")), "xlsx.invalid_worksheet", std::nullopt},
        {sheet(sheet_data("")) + "<worksheet xmlns=\"" + main + "\"/>", "xlsx.invalid_worksheet", std::nullopt},
        {"<!DOCTYPE worksheet>" + sheet(sheet_data("")), "xlsx.forbidden_xml_construct", std::nullopt},
        {sheet(sheet_data("<row ph=\"1\"/>")), "xlsx.invalid_phonetic_metadata", std::nullopt},
        {sheet(sheet_data("<row ph=\"1\"></row>")), "xlsx.invalid_phonetic_metadata", std::nullopt},
        {sheet("<phoneticPr fontId=\"0\"/><phoneticPr fontId=\"0\"/>" + sheet_data("")), "xlsx.invalid_phonetic_metadata",
         std::nullopt},
        {sheet("<cols><col min=\"3\" max=\"1\" phonetic=\"1\"/></cols>" + sheet_data("")), "xlsx.invalid_phonetic_metadata",
         std::nullopt},
        {sheet("<cols><col min=\"0\" max=\"3\" phonetic=\"0\"/></cols>" + sheet_data("")), "xlsx.invalid_phonetic_metadata",
         "0"},
        {sheet(sheet_data("<row><c><v>1</v></c></row>")), "xlsx.invalid_cell_reference",
         "missing attribute r: xl/worksheets/sheet1.xml, a cell of a row without attribute r; cells are read only by "
         "their reference"},
        {sheet(sheet_data("<row r=\"3\"><c r=\"A3\"/><c><v>1</v></c></row>")), "xlsx.invalid_cell_reference",
         "missing attribute r: xl/worksheets/sheet1.xml, a cell of row 3 after A3; cells are read only by their "
         "reference"},
        {sheet(sheet_data("<row r=\"2\"><c r=\"A1\"><v>1</v></c></row>")), "xlsx.invalid_cell_reference",
         "A1: xl/worksheets/sheet1.xml, a cell outside its row 2"},
        {sheet(sheet_data("<row><c r=\"$A$1\"><v>1</v></c></row>")), "xlsx.invalid_cell_reference", "$A$1"},
        {sheet(sheet_data("<row><c r=\"A1\" s=\"x\"><v>1</v></c></row>")), "xlsx.invalid_style_index", std::nullopt},
        {sheet(sheet_data("<row><c r=\"A1\" s=\"1\"><v>1</v></c></row>")), "xlsx.invalid_style_index", "1"},
        {sheet(sheet_data("<row><c r=\"A1\" cm=\"1\"><v>1</v></c></row>")), "xlsx.invalid_cell_metadata",
         "cell metadata index is present without a metadata part"},
        {sheet(sheet_data("<row><c r=\"A1\" ph=\"yes\"/></row>")), "xlsx.invalid_phonetic_metadata", "yes"},
        {sheet(sheet_data("<row><c r=\"A1\"><f>1<x></x></f></c></row>")), "xlsx.invalid_formula_metadata", std::nullopt},
        {sheet(sheet_data("<row><c r=\"A1\"><f>1</f><f>2</f></c></row>")), "xlsx.invalid_formula_metadata", std::nullopt},
        {sheet(sheet_data("<row><c r=\"A1\"><v>1<x></x></v></c></row>")), "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, cell A1: an element inside v"},
        {sheet(sheet_data("<row><c r=\"A1\"><v>1</v><v>2</v></c></row>")), "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, cell A1: a second v element"},
        {sheet(sheet_data("<row><c r=\"A1\" t=\"inlineStr\"><is/><is/></c></row>")), "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, cell A1: a second is element"},
        {sheet(sheet_data("<row><c r=\"A1\" t=\"inlineStr\"><is><t>a<t>b</t></t></is></c></row>")),
         "xlsx.invalid_cell_value", "xl/worksheets/sheet1.xml, cell A1: a t element inside another t"},
        {sheet(sheet_data("<row><c r=\"A1\" t=\"inlineStr\"><is/><v>x</v></c></row>")), "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, cell A1: an inline string cell with a v element"},
        {sheet(sheet_data("<row><c r=\"B7\"><v>1,5</v></c></row>")), "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, cell B7: t=\"n\" value \"1,5\" is not a number"},
        {sheet(sheet_data("<row><c r=\"A1\" t=\"d\"/></row>")), "xlsx.unsupported_cell_type",
         "d: xl/worksheets/sheet1.xml, cell A1 has t=\"d\" (a date written as text); only cells of type n, s, str, "
         "inlineStr, b and e are read"},
        {sheet(sheet_data("<row><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>")), "xlsx.invalid_worksheet",
         std::nullopt},
        {sheet(sheet_data("<row><c r=\"A1\"><f>1</f><is><t>x</t><rPh sb=\"0\" eb=\"1\"><t>y</t></rPh></is></c></row>")),
         "xlsx.invalid_phonetic_metadata", std::nullopt},
    };
    for (const Case& entry : cases) {
        Load load;
        auto refused = load.read(entry.xml);
        ASSERT_FALSE(refused.has_value()) << entry.xml;
        EXPECT_EQ(refused.error().code_text(), entry.code) << entry.xml;
        EXPECT_EQ(refused.error().detail, entry.detail) << entry.xml;
        EXPECT_EQ(refused.error().source_id, part) << entry.xml;
    }
    Load duplicate;
    auto twice = duplicate.read(sheet(sheet_data("<row><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>")));
    // The outer error only says that the worksheet is invalid; the reason, two cells with the same
    // address, is found in its cause.
    EXPECT_EQ(twice.error().source()->code, "validation.duplicate_cell");
}

TEST(WorksheetReader, AcceptedShapes)
{
    // The namespace of the strict form of the format is accepted as well as the usual one, and a
    // row number may have a plus sign.
    const std::string strict = "<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\">"
                               "<sheetData><row r=\"+7\"><c r=\"A7\"><v>1</v></c></row></sheetData></worksheet>";
    Load load;
    ASSERT_TRUE(load.read(strict));
    EXPECT_EQ(std::get<CellValue>(load.cell(7, 1).content), CellValue::number(1));
    Load other;
    // Unknown entities in text between elements do not fail the read, and empty mergeCells,
    // tableParts and sheetViews may stand before sheetData. The c element inside x:ext is skipped
    // together with its wrapper, so B1 does not become a cell. The v inside x:y is not taken as
    // the value of A1; otherwise the v after it would be refused as a second one.
    auto read = other.read(sheet("<mergeCells/><tableParts/><sheetViews/>text &undefined; between" +
                                     sheet_data("<c r=\"Z9\"><v>1</v></c>text &bogus;<row><x:ext><c r=\"B1\"><v>2</v></c>"
                                          "</x:ext><c r=\"A1\"><x:y><v>3</v></x:y><v>4</v></c></row>") +
                                     "<cols/><cols/>",
                                 " xmlns:x=\"urn:other\""));
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    EXPECT_EQ(other.workbook_cells, 1U); // the c outside a row is neither counted nor read
    EXPECT_EQ(std::get<CellValue>(other.cell(1, 1).content), CellValue::number(4));
    EXPECT_FALSE(workbook::cell_at(other.sheets.back(), 1, 2).has_value());

    // A cell's attributes come in any order, and ones of another namespace
    // that share a plain name are not the cell's.
    Load attributes;
    // Taken as the cell's own, x:t="s" would make 5 an index into shared strings that this load
    // does not have, and x:r would place the cell at C2 instead of B2.
    auto shuffled = attributes.read(
        sheet(sheet_data("<row r=\"2\"><c x:t=\"s\" t=\"n\" x:r=\"C2\" s=\"0\" r=\"B2\"><v>5</v></c></row>"),
              " xmlns:x=\"urn:other\""));
    ASSERT_TRUE(shuffled.has_value()) << shuffled.error().debug();
    EXPECT_EQ(std::get<CellValue>(attributes.cell(2, 2).content), CellValue::number(5));
    EXPECT_FALSE(workbook::cell_at(attributes.sheets.back(), 2, 3).has_value());
}

TEST(WorksheetReader, CellLimits)
{
    Load per_sheet;
    per_sheet.limits.max_cells_per_sheet = 2;
    // Cells without a value count as well. The third is refused before it is counted, so the total
    // stays at 2.
    auto third = per_sheet.read(sheet(sheet_data("<row><c r=\"A1\"/><c r=\"B1\"/><c r=\"C1\"/></row>")));
    EXPECT_EQ(third.error().code_text(), "xlsx.too_many_cells_in_sheet");
    EXPECT_EQ(per_sheet.workbook_cells, 2U);

    Load workbook_wide;
    workbook_wide.limits.max_cells = 3;
    // Two cells from the first sheet and one from the second fill the limit of 3, so the second
    // cell of the second sheet fails.
    ASSERT_TRUE(workbook_wide.read(sheet(sheet_data("<row><c r=\"A1\"/><c r=\"B1\"/></row>"))));
    auto second = workbook_wide.read(sheet(sheet_data("<row><c r=\"A1\"/><c r=\"B1\"/></row>")), 2);
    EXPECT_EQ(second.error().code_text(), "xlsx.too_many_cells");

    Load formulas;
    formulas.limits.max_total_formula_bytes = 5;
    // Each formula has 3 bytes, so the first sheet leaves 2 of the 5, and the same formula in the
    // second sheet would take the total to 6.
    ASSERT_TRUE(formulas.read(sheet(sheet_data("<row><c r=\"A1\"><f>1+2</f></c></row>"))));
    auto total = formulas.read(sheet(sheet_data("<row><c r=\"A1\"><f>1+2</f></c></row>")), 2);
    EXPECT_EQ(total.error().code_text(), "xlsx.total_formula_bytes_too_large");

    Load long_formula;
    long_formula.limits.max_formula_bytes = 3;
    // The two f elements hold 3 bytes together, which is within the limit, so the error comes from
    // the second element and not from the length.
    auto too_long = long_formula.read(sheet(sheet_data("<row><c r=\"A1\"><f>1+</f><f>2</f></c></row>")));
    EXPECT_EQ(too_long.error().code_text(), "xlsx.invalid_formula_metadata");
    // Plain text and CDATA form one formula: 2 bytes and 2 more make 4, one over the limit.
    auto split = long_formula.read(sheet(sheet_data("<row><c r=\"A1\"><f>1+<![CDATA[23]]></f></c></row>")));
    EXPECT_EQ(split.error().code_text(), "xlsx.formula_too_large");
}

TEST(WorksheetReader, CellMetadataAndPhonetics)
{
    Load load;
    // A1 uses the first flag and stays a normal formula, while B1 uses the second and becomes a
    // dynamic array although its f element has no t or ref.
    load.metadata = CellMetadataFlags{false, true};
    load.shared_strings.emplace();
    auto annotation = std::make_shared<PhoneticAnnotation>();
    annotation->runs.push_back(PhoneticRun{"y", 0, 1});
    // The last field marks the string's phonetic runs as out of order, which is why C1 and D1 each
    // produce a warning when they use it.
    load.shared_strings->push_back(SharedString{workbook::SharedText("x"), annotation, true});
    auto read = load.read(sheet(sheet_data("<row><c r=\"A1\" cm=\"1\"><f>A2</f></c><c r=\"B1\" cm=\"2\"><f>A2:A3</f></c>"
                                     "<c r=\"C1\" t=\"s\"><v>0</v></c><c r=\"D1\" t=\"s\"><v>0</v></c>"
                                     "<c r=\"E1\" t=\"inlineStr\"><is><t>ab</t><rPh sb=\"0\" eb=\"1\"><t>z</t></rPh>"
                                     "</is></c></row>")));
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    EXPECT_TRUE(std::holds_alternative<workbook::NormalFormula>(
        std::get<workbook::FormulaCell>(load.cell(1, 1).content).kind));
    EXPECT_TRUE(std::holds_alternative<workbook::DynamicArrayFormula>(
        std::get<workbook::FormulaCell>(load.cell(1, 2).content).kind));
    const SheetPresentation& presentation = load.presentation.sheets.at(1);
    // Shared pointers are compared, so the cell must hold the very annotation of the shared string
    // and not an equal copy. E1 gets its own from the inline markup.
    EXPECT_EQ(presentation.cell_annotations.at(workbook::CellAddress{1, 3}).annotation, annotation);
    EXPECT_EQ(presentation.cell_annotations.at(workbook::CellAddress{1, 5}).annotation->runs[0].text, "z");
    // C1 and D1 use the same string but count separately, and the inline string in E1 is the
    // third.
    EXPECT_EQ(load.phonetic_totals.annotated_cells, 3U);
    ASSERT_EQ(load.presentation.warnings.size(), 2U); // one per cell using the out-of-order string
    EXPECT_EQ(load.presentation.warnings[1].code.text(), "xlsx.phonetic.overlap");
    EXPECT_EQ(load.presentation.warnings[1].location.cell, (workbook::CellAddress{1, 4}));

    // There are two flags, so 1 and 2 are the valid indexes and these are the values just outside.
    // The index is checked even for a cell without content, unlike the style.
    for (std::string_view cm : {"0", "3"}) {
        Load bad;
        bad.metadata = CellMetadataFlags{true, false};
        std::string xml = sheet(sheet_data("<row><c r=\"A1\" cm=\"" + std::string(cm) + "\"/></row>"));
        auto refused = bad.read(xml);
        EXPECT_EQ(refused.error().code_text(), "xlsx.invalid_cell_metadata") << refused.error().debug() << xml;
        EXPECT_FALSE(refused.error().detail.has_value());
    }
    // The same shared string is used twice, so the limit of 1 applies to cells and not to distinct
    // annotations.
    Load annotated;
    annotated.limits.max_annotated_cells = 1;
    annotated.shared_strings = load.shared_strings;
    auto over = annotated.read(sheet(sheet_data("<row><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>")));
    EXPECT_EQ(over.error().code_text(), "xlsx.too_many_annotated_cells");
}

// The shortcuts for plain cells must give exactly what the event-by-event
// read gives: the same cells, presentation, warnings and totals, or the same
// first error, over unusual markup and at the limits.
struct ShapeCase {
    std::string_view label;
    std::string xml;
    ReadLimits limits;
};

// A new readable case has to go among these first ones and raise the number by one. In the wrong
// place it fails both tests that use the list, since they compare the index with this number.
constexpr std::size_t readable_shape_cases = 11; // the first ones read; every later one fails

// Every cell shape the shortcuts take or leave, and the errors around them.
std::vector<ShapeCase> every_cell_shape()
{
    const std::string main_namespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    auto limited = [](auto change) {
        ReadLimits limits;
        change(limits);
        return limits;
    };
    // Depth counts elements from the root: worksheet 1, sheetData 2, row 3, c 4, v or is 5, and an
    // inline t 6. Limits of 3, 4 and 5 thus fail at the cell, the value and the inline text. In
    // the readable cases, s="7" and s="9" pass on cells without a value, because the style is not
    // checked there; with a value, s="7" is an error.
    return {
        {"plain cells", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\"><v>1.5</v></c><c r=\"B1\" t=\"s\" s=\"1\"><v>0</v></c>"
             "<c r=\"C1\" t=\"b\"><v>1</v></c><c r=\"D1\" t=\"e\"><v>#N/A</v></c><c r=\"E1\" t=\"str\"><v> x </v></c>"
             "<c r=\"F1\"><f>A1*2</f><v>3</v></c><c r=\"G1\" t=\"str\"><f>\"a\"</f><v>a</v></c><c r=\"H1\"><f>B1</f></c>"
             "<c r=\"I1\" t=\"str\"><v></v></c><c r=\"J1\"><f>1</f><v></v></c><c r=\"K1\" s=\"1\"/></row>")), {}},
        {"odd attributes", sheet(sheet_data(
             "<row r=\"1\"><c t='s' s=\"1\" r='A1'><v>0</v></c><c  r = \"B1\"><v>2</v></c><c r=\"C&#49;\"><v>3</v></c>"
             "<c\tr=\"D1\"\ts=\"1\"\n><v>4</v></c><c r=\"E1\" x:r=\"Z9\" xmlns:x=\"urn:x\"><v>5</v></c>"
             "<c r=\"F1\" xmlns=\"" + main_namespace + "\"><v>6</v></c><c r=\"G1\" s=\"1\" />"
             "<c r=\"H1\" xmlnsx=\"1\" ph=\"0\"><v>8</v></c></row>")), {}},
        {"many attributes", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"n\" vm=\"1\" a=\"1\" b=\"2\"><v>1</v></c>"
             "<c r=\"B1\" s=\"1\" t=\"n\" vm=\"1\" a=\"1\" b=\"2\" d='/'><v>2</v></c><c r=\"C1\" a=\"x/\" s=\"1\"/>"
             "<c r=\"D1\" s='1' /><c r=\"E1\" a=\"&gt;\"><v>5</v></c><c r=\"F1\" a=\"x>y\"><v>6</v></c></row>")), {}},
        {"prefixed elements", "<x:worksheet xmlns:x=\"" + main_namespace + "\"><x:sheetData><x:row r=\"1\">"
             "<x:c r=\"A1\"><x:v>1</x:v></x:c><x:c r=\"B1\"><v>2</v></x:c><x:c r=\"C1\"><x:f>A1</x:f><x:v>1</x:v></x:c>"
             "</x:row></x:sheetData></x:worksheet>", {}},
        {"other default namespace inside a cell", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\"><v xmlns=\"urn:other\">1</v></c><c r=\"B1\" xmlns=\"urn:other\"><v>2</v></c>"
             "<c r=\"C1\"><v>3</v></c></row>")), {}},
        {"entities, CDATA and line ends", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\"><f>IF(B1&gt;1,\"a&amp;b\",\"c\")</f><v>c</v></c><c r=\"B1\"><v>1&#48;</v></c>"
             "<c r=\"C1\"><f>A1+\r\nB1\r+1</f><v>1</v></c><c r=\"D1\" t=\"str\"><v><![CDATA[<x>]]></v></c>"
             "<c r=\"E1\" t=\"str\"><v>a\r\nb</v></c></row>")), {}},
        {"inline strings and white space", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>inline</t></is></c>"
             "<c r=\"B1\">\n  <v>2</v>\n</c><c r=\"C1\"><v>3</v ></c><c r=\"D1\"><v>4</v></c >"
             "<c r=\"E1\"><!-- note --><v>5</v></c><c r=\"F1\"><v>6</v><extLst/></c><c r=\"G1\" t=\"str\"><v/></c>"
             "<c r=\"H1\"><f/><v>8</v></c></row>")), {}},
        {"shared formulas", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A3\" si=\"0\">B1*2</f><v>2</v></c></row>"
             "<row r=\"2\"><c r=\"A2\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
             "<row r=\"3\"><c r=\"A3\"><f t=\"shared\" si=\"0\"></f></c></row>")), {}},
        {"value before formula", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v><f>2</f></c></row>")), {}},
        {"whole plain cells", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\" s=\"1\"></c><c r=\"C1\" t=\"n\"><v>2</v></c>"
             "<c r=\"D1\" s=\"7\"/><c r=\"E1\" t=\"n\" s=\"9\"><v></v></c><c r=\"F1\" vm=\"1\" t=\"b\"><v>0</v></c>"
             "<c r=\"G1\" t=\"str\"><v>a > b</v></c><c r=\"H1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"I1\"><v> 12 </v></c>"
             "<c r=\"J1\" ph=\"1\" t=\"str\"><v>x</v></c><c r=\"K1\" t=\"s\" s=\"1\"><v> 0</v></c></row>"
             "<row r=\"2\" hidden=\"1\"><c r=\"A2\"><v>1</v></c></row><row hidden=\"1\"><c r=\"A3\"><v>1</v></c></row>"
             "<row><c r=\"A4\"><v>1</v></c><c r=\"B4\"/><c r=\"C4\"><v>3</v></c></row>"
             "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>in line</t></is></c><c r=\"B5\" t=\"inlineStr\"><is><t></t></is></c>"
             "<c r=\"C5\"><is><t>n</t></is></c><c r=\"D5\" t=\"inlineStr\" s=\"1\"><is><t>_x0041_</t></is></c>"
             "<c r=\"E5\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> x </t></is></c><c r=\"F5\" t=\"inlineStr\"></c></row>")), {}},
        {"plain cells around others", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\" ph=\"0\"/><c r=\"B1\"><v>1</v></c><c r=\"C1\"><v>1</v><extLst/></c>"
             "<c r=\"D1\"><v>1</v></c>\n<c r=\"E1\"><v>&#50;</v></c><c r=\"F1\" t=\"str\"><v>caf\xC3\xA9</v></c>"
             "<c r=\"G1\"><v>1</v></c></row><row r=\"2\" ><c r=\"A2\"><v>1</v></c>"
             "<c r=\"B2\"><v>1</v></c></row>")), {}},
        {"second value", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v><v>2</v></c></row>")), {}},
        {"second formula", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><f>1</f><f>2</f></c></row>")), {}},
        {"invalid UTF-8 in a value", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xC3</v></c></row>")), {}},
        {"invalid number", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1x</v></c></row>")), {}},
        {"style out of range", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" s=\"7\"><v>1</v></c></row>")), {}},
        {"duplicate attribute", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" r=\"B1\"><v>1</v></c></row>")), {}},
        {"unbound attribute prefix", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" y:s=\"1\"><v>1</v></c></row>")), {}},
        {"attribute syntax", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"s=\"1\"><v>1</v></c></row>")), {}},
        {"mismatched end tag", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</w></c></row>")), {}},
        {"cell left open", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v>")), {}},
        {"row mismatch", sheet(sheet_data("<row r=\"2\"><c r=\"A1\"><v>1</v></c></row>")), {}},
        {"depth limit at the value", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")),
         limited([](ReadLimits& limits) { limits.max_xml_depth = 4; })},
        {"attribute limit", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>")),
         limited([](ReadLimits& limits) { limits.max_xml_attributes = 1; })},
        {"formula byte limit", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><f>A1+B1</f><v>1</v></c></row>")),
         limited([](ReadLimits& limits) { limits.max_formula_bytes = 4; })},
        {"total formula bytes", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><f>A2</f></c><c r=\"B1\"><f>A3</f></c></row>")),
         limited([](ReadLimits& limits) { limits.max_total_formula_bytes = 3; })},
        {"cell limit", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>")),
         limited([](ReadLimits& limits) { limits.max_cells = 1; })},
        {"cell limit at cells without values", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"/><c r=\"B1\" s=\"1\"/></row>")),
         limited([](ReadLimits& limits) { limits.max_cells = 1; })},
        {"sheet cell limit", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>")),
         limited([](ReadLimits& limits) { limits.max_cells_per_sheet = 1; })},
        {"depth limit at the cell", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"/></row>")),
         limited([](ReadLimits& limits) { limits.max_xml_depth = 3; })},
        {"inline string with a value", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><v>1</v></c></row>")), {}},
        {"depth limit at the inline text", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>")),
         limited([](ReadLimits& limits) { limits.max_xml_depth = 5; })},
        {"missing reference after a cell", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c s=\"1\"><v>2</v></c></row>")), {}},
        {"malformed reference", sheet(sheet_data("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>")), {}},
        {"shared string beyond the table", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>")), {}},
        {"unsupported type", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2020-01-01</v></c></row>")), {}},
        {"style index text", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" s=\"x\"/></row>")), {}},
        {"style out of range after a plain cell", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" s=\"2\" t=\"b\"><v>1</v></c></row>")), {}},
        {"boolean value", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" t=\"b\"><v>2</v></c></row>")), {}},
        {"metadata without a part", sheet(sheet_data("<row r=\"1\"><c r=\"A1\" cm=\"1\"><v>1</v></c></row>")), {}},
        {"duplicate cell", sheet(sheet_data("<row><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>")), {}},
        {"duplicate attribute among many", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"n\" a=\"1\" b=\"2\" d=\"3\" r=\"B1\"><v>1</v></c></row>")), {}},
        {"duplicate attribute later", sheet(sheet_data("<row r=\"1\"><c s=\"1\" r=\"A1\" s=\"1\"><v>1</v></c></row>")), {}},
        {"attributes after the empty mark", sheet(sheet_data("<row r=\"1\"><c r=\"A1\"/ s=\"1\"></row>")), {}},
        {"attribute limit among many", sheet(sheet_data(
             "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"n\" a=\"1\" b=\"2\" d=\"3\"><v>1</v></c></row>")),
         limited([](ReadLimits& limits) { limits.max_xml_attributes = 5; })},
    };
}

// The event-by-event read is the reference. Errors are compared by their whole debug text, so a
// shortcut must find the same first problem and describe it in the same way.
TEST(WorksheetReader, ShortcutsReadEveryShapeLikeTheEvents)
{
    using Case = ShapeCase;
    const std::size_t readable_cases = readable_shape_cases;
    const std::vector<Case> cases = every_cell_shape();
    // The added format makes s="1" valid while s="2" stays out of range, and the single shared
    // string makes index 0 valid and 5 not. The Load is returned along with the outcome, since its
    // sheets and totals are compared afterwards.
    auto read = [](const Case& test_case, ReadShortcuts shortcuts) {
        auto load = std::make_unique<Load>();
        load->limits = test_case.limits;
        load->shortcuts = shortcuts;
        load->styles.cell_formats.push_back(workbook::NumberFormat{14, std::nullopt, workbook::NumberFormatKind::Date});
        load->shared_strings.emplace();
        load->shared_strings->push_back(SharedString{workbook::SharedText("shared"), nullptr, false});
        auto result = load->read(test_case.xml);
        return std::make_pair(std::move(load), result ? std::string("ok") : result.error().debug());
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& test_case = cases[index];
        auto [events, events_result] = read(test_case, ReadShortcuts::Off);
        auto [shortcut, shortcut_result] = read(test_case, ReadShortcuts::On);
        // Checks the list itself against the split between readable and failing cases, so that an
        // example meant to be read cannot turn into a pair of equal errors unnoticed.
        EXPECT_EQ(events_result == "ok", index < readable_cases) << test_case.label << ": " << events_result;
        EXPECT_EQ(shortcut_result, events_result) << test_case.label;
        // These comparisons also run after a failed read, so when a shortcut stops at an error it
        // must leave the same cells and totals behind as the events do.
        EXPECT_TRUE(shortcut->sheets == events->sheets) << test_case.label;
        EXPECT_TRUE(shortcut->presentation == events->presentation) << test_case.label;
        EXPECT_TRUE(shortcut->load_warnings == events->load_warnings) << test_case.label;
        EXPECT_EQ(shortcut->workbook_cells, events->workbook_cells) << test_case.label;
        EXPECT_EQ(shortcut->formula_bytes, events->formula_bytes) << test_case.label;
        EXPECT_EQ(shortcut->table_ids, events->table_ids) << test_case.label;
    }
    auto [plain, plain_result] = read(cases.front(), ReadShortcuts::On);
    // The first case has eleven cells, A1 to K1. K1 has only a style and is not stored; I1 has an
    // empty v but is of type str and is kept, which leaves ten.
    EXPECT_EQ(plain->sheets.back().cells.size(), 10U);
}

// A worksheet read through a window, however small, is read as the whole
// part: model, presentation, warnings, totals, or the same first error.
TEST(WorksheetReader, WindowsReadEveryShapeLikeTheWholePart)
{
    auto read = [](const ShapeCase& test_case, ReadShortcuts shortcuts, std::optional<std::size_t> window,
                   std::size_t chunk) {
        auto load = std::make_unique<Load>();
        load->limits = test_case.limits;
        load->shortcuts = shortcuts;
        load->window = window;
        load->chunk = chunk;
        load->styles.cell_formats.push_back(workbook::NumberFormat{14, std::nullopt, workbook::NumberFormatKind::Date});
        load->shared_strings.emplace();
        load->shared_strings->push_back(SharedString{workbook::SharedText("shared"), nullptr, false});
        auto result = load->read(test_case.xml);
        return std::make_pair(std::move(load), result ? std::string("ok") : result.error().debug());
    };
    const std::vector<ShapeCase> cases = every_cell_shape();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const ShapeCase& test_case = cases[index];
        // Without a window the chunk is not used, so 0 has no effect here. This one read is the
        // reference for the windowed reads of the case.
        auto [whole, whole_result] = read(test_case, ReadShortcuts::On, std::nullopt, 0);
        EXPECT_EQ(whole_result == "ok", index < readable_shape_cases) << test_case.label << ": " << whole_result;
        // Windows of 1 and 2 bytes are shorter than any tag, so the reader must cope with markup
        // that does not fit into the size it was given.
        for (std::size_t window : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                                   WorksheetWindow::default_bytes}) {
            // One byte per refill puts a window edge between every two bytes.
            for (auto [shortcuts, chunk] : {std::pair{ReadShortcuts::On, std::size_t{1}},
                                            std::pair{ReadShortcuts::On, std::size_t{1} << 20},
                                            std::pair{ReadShortcuts::Off, std::size_t{1}}}) {
                // Three combinations for each of six window sizes give eighteen reads per case,
                // all held against the one whole read. The events-only read uses single-byte
                // refills, which split the markup at every byte.
                auto [windowed, windowed_result] = read(test_case, shortcuts, window, chunk);
                std::string label = std::string(test_case.label) + ", window " + std::to_string(window) + ", refills of " +
                                    std::to_string(chunk) + (shortcuts == ReadShortcuts::On ? "" : ", events only");
                EXPECT_EQ(windowed_result, whole_result) << label;
                EXPECT_TRUE(windowed->sheets == whole->sheets) << label;
                EXPECT_TRUE(windowed->presentation == whole->presentation) << label;
                EXPECT_TRUE(windowed->load_warnings == whole->load_warnings) << label;
                EXPECT_EQ(windowed->workbook_cells, whole->workbook_cells) << label;
                EXPECT_EQ(windowed->formula_bytes, whole->formula_bytes) << label;
                EXPECT_EQ(windowed->table_ids, whole->table_ids) << label;
            }
        }
    }
}

TEST(WorksheetReader, ReadCountsFitEachWorkbookLimit)
{
    ReadLimits limits;
    limits.max_cells = 10;
    limits.max_total_formula_bytes = 10;
    limits.max_merged_ranges = 10;
    limits.max_tables = 10;
    limits.max_total_phonetic_runs = 10;
    limits.max_total_phonetic_text_bytes = 10;
    limits.max_annotated_cells = 10;
    // Each total stands at 6 and each limit at 10, so 4 more fits and 5 more does not.
    const WorkbookReadCounts so_far{6, 6, 6, 6, {6, 6, 6}};
    struct Case {
        WorkbookReadCounts added;
        bool fits;
    };
    // After the case that fills the limits exactly, each case goes over in one of the seven totals
    // and leaves the others alone, so a check missing for one total shows up at its index. In the
    // last case a wrapped sum would be 6 - 1 = 5 and seem to fit under 10.
    const Case cases[] = {
        {{4, 4, 4, 4, {4, 4, 4}}, true}, // every total exactly at its limit
        {{5, 0, 0, 0, {0, 0, 0}}, false},
        {{0, 5, 0, 0, {0, 0, 0}}, false},
        {{0, 0, 5, 0, {0, 0, 0}}, false},
        {{0, 0, 0, 5, {0, 0, 0}}, false},
        {{0, 0, 0, 0, {5, 0, 0}}, false},
        {{0, 0, 0, 0, {0, 5, 0}}, false},
        {{0, 0, 0, 0, {0, 0, 5}}, false},
        {{UINT64_MAX, 0, 0, 0, {0, 0, 0}}, false}, // the sum saturates instead of wrapping
    };
    for (std::size_t index = 0; index < std::size(cases); ++index)
        EXPECT_EQ(read_counts_fit(so_far, cases[index].added, limits), cases[index].fits) << index;
}

} // namespace
} // namespace brindlex::xlsx
