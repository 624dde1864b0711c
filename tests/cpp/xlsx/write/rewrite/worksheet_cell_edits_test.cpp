#include "brindlex/xlsx/write/rewrite/worksheet_cell_edits.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using namespace testing;
using workbook::CellAddress;

std::string sheet_with_children(std::string_view prefix, std::string_view children)
{
    std::string p = prefix.empty() ? std::string() : std::string(prefix) + ":";
    return "<" + p + "worksheet xmlns" + (prefix.empty() ? std::string() : ":" + std::string(prefix)) + "=\"" +
           std::string(spreadsheetml_namespace) + "\">" + std::string(children) + "</" + p + "worksheet>";
}

std::string rows_xml(std::string_view rows) { return sheet_with_children("", "<sheetData>" + std::string(rows) + "</sheetData>"); }

CellEdit restyle(std::uint32_t row, std::uint32_t column, std::uint64_t style)
{
    return CellEdit{workbook::Cell{CellValue::number(0), {}, row, column}, std::nullopt, style, CellRewrite::StyleOnly};
}

CellEdit clear() { return CellEdit{}; }

TEST(PatchSheetData, EditsPlacedAtTheirAddress)
{
    struct Case {
        std::string name;
        std::string xml;
        CellEditMap edits;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"rows inserted before, between and after the source rows",
         rows_xml(R"(<row r="5" ht="9"><c r="A5"/></row><row r="7"/>)"),
         {{{2, 1}, content_edit(2, 1, CellValue::number(1))}, {{9, 2}, content_edit(9, 2, CellValue::number(2))}},
         rows_xml(R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="5" ht="9"><c r="A5"/></row><row r="7"/><row r="9"><c r="B9"><v>2</v></c></row>)")},
        {"new cells between source cells and before the row end",
         rows_xml(R"(<row r="5"><c r="A5"><v>1</v></c><c r="E5"><v>5</v></c></row>)"),
         {{{5, 3}, content_edit(5, 3, CellValue::text("a<b"))}, {{5, 7}, content_edit(5, 7, formula("A5+1"), 4)}},
         rows_xml(R"(<row r="5"><c r="A5"><v>1</v></c><c r="C5" t="inlineStr"><is><t>a&lt;b</t></is></c><c r="E5"><v>5</v></c><c r="G5" s="4"><f>A5+1</f></c></row>)")},
        {"content edit replaces every source attribute and the content",
         rows_xml(R"(<row r="1"><c r="A1" t="s" cm="1" ph="1" s="2"><f>X</f><v>0</v></c><c r="B1"/></row>)"),
         {{{1, 1}, content_edit(1, 1, CellValue::logical(true), 2)}},
         rows_xml(R"(<row r="1"><c r="A1" s="2" t="b"><v>1</v></c><c r="B1"/></row>)")},
        {"style-only edits keep attributes in order with s last, content kept",
         rows_xml(R"(<row r="1"><c r="A1" s="1" t="n"><v>3</v></c><c r="B1" s="2"/><c r="C1" s="3" t="b"><v>1</v></c></row>)"),
         {{{1, 1}, restyle(1, 1, 5)}, {{1, 2}, restyle(1, 2, 0)}, {{1, 3}, restyle(1, 3, 0)}},
         rows_xml(R"(<row r="1"><c r="A1" t="n" s="5"><v>3</v></c><c r="B1"/><c r="C1" t="b"><v>1</v></c></row>)")},
        {"cleared cells leave with their content; the row stays",
         rows_xml(R"(<row r="1"><c r="A1"><f>1</f><v>1</v></c></row><row r="2"><c r="A2"/><c r="B2"><v>2</v></c></row>)"),
         {{{1, 1}, clear()}, {{2, 1}, clear()}},
         rows_xml(R"(<row r="1"></row><row r="2"><c r="B2"><v>2</v></c></row>)")},
        // set then clear of a cell the source never had: nothing to remove, the save goes on.
        {"clear of a cell the source lacks is already in effect", rows_xml(R"(<row r="1"><c r="A1"/></row>)"),
         {{{1, 3}, clear()}, {{8, 1}, clear()}}, rows_xml(R"(<row r="1"><c r="A1"/></row>)")},
        {"hidden rows keep every attribute, with their cells edited or gained",
         rows_xml(R"(<row r="2" hidden="1" ht="0" customHeight="1"><c r="A2"><v>1</v></c></row><row r="3" hidden="true"/>)"),
         {{{2, 1}, content_edit(2, 1, CellValue::number(5))}, {{3, 2}, content_edit(3, 2, CellValue::number(7))}},
         rows_xml(R"(<row r="2" hidden="1" ht="0" customHeight="1"><c r="A2"><v>5</v></c></row><row r="3" hidden="true"><c r="B3"><v>7</v></c></row>)")},
        {"empty row gains its new cell; an empty row without edits is copied",
         rows_xml(R"(<row r="3"/><row r="4" spans="1:2"/>)"), {{{4, 2}, content_edit(4, 2, CellValue::number(7))}},
         rows_xml(R"(<row r="3"/><row r="4" spans="1:2"><c r="B4"><v>7</v></c></row>)")},
        {"prefixed sheet: inserted rows and every cell element carry the prefix",
         sheet_with_children("x", R"(<x:sheetData><x:row r="2"><x:c r="A2"/></x:row></x:sheetData>)"),
         {{{1, 1}, content_edit(1, 1, CellValue::text(" t "))}, {{2, 2}, content_edit(2, 2, formula("A2"))}},
         sheet_with_children("x", R"(<x:sheetData><x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t xml:space="preserve"> t </x:t></x:is></x:c></x:row><x:row r="2"><x:c r="A2"/><x:c r="B2"><x:f>A2</x:f></x:c></x:row></x:sheetData>)")},
        // A prefix that is itself a cell element name is applied once per tag.
        {"prefix t: is not doubled", sheet_with_children("t", R"(<t:sheetData><t:row r="1"/></t:sheetData>)"),
         {{{1, 1}, content_edit(1, 1, CellValue::text("v"))}},
         sheet_with_children("t", R"(<t:sheetData><t:row r="1"><t:c r="A1" t="inlineStr"><t:is><t:t>v</t:t></t:is></t:c></t:row></t:sheetData>)")},
    };
    for (const Case& test : cases) {
        auto output = patch_sheet_data(test.xml, first_sheet_part, test.edits, std::nullopt, SaveLimits{});
        ASSERT_TRUE(output.has_value()) << test.name << ": " << output.error().display();
        EXPECT_EQ(*output, test.expected) << test.name;
    }
}

TEST(PatchSheetData, DimensionFollowsTheUsedRange)
{
    struct Case {
        std::string dimension;
        std::optional<workbook::CellRange> used;
        std::string expected;
    };
    std::vector<Case> cases = {
        {R"(<dimension ref="A1:Z9"/>)", std::nullopt, R"(<dimension ref="A1"/>)"},
        {R"(<dimension a="1" ref="A1" b="2"/>)", workbook::CellRange{{3, 3}, {3, 3}}, R"(<dimension a="1" b="2" ref="C3"/>)"},
        {R"(<x:dimension ref="A1"></x:dimension>)", workbook::CellRange{{2, 2}, {10, 4}},
         R"(<x:dimension ref="B2:D10"></x:dimension>)"},
        {"", workbook::CellRange{{1, 1}, {1, 1}}, ""},
    };
    for (const Case& test : cases) {
        std::string xml = sheet_with_children("", test.dimension + "<sheetData></sheetData>");
        std::string expected = sheet_with_children("", test.expected + "<sheetData></sheetData>");
        auto output = patch_sheet_data(xml, first_sheet_part, {}, test.used, SaveLimits{});
        ASSERT_TRUE(output.has_value()) << test.dimension << ": " << output.error().display();
        EXPECT_EQ(*output, expected) << test.dimension;
    }
}

TEST(PatchSheetData, Refusals)
{
    struct Case {
        std::string xml;
        CellEditMap edits;
        std::string_view code;
        std::string text;
    };
    constexpr std::string_view generated = "xlsx.write.invalid_generated_xml";
    const std::string prefix = "generated XLSX XML is invalid: ";
    CellEditMap one_edit{{{1, 1}, content_edit(1, 1, CellValue::number(1))}};
    workbook::DataTableFormula table_formula;
    table_formula.range = workbook::CellRange{{1, 1}, {2, 2}};
    CellEdit data_table = content_edit(1, 1, formula("B1", table_formula));
    std::vector<Case> cases = {
        {rows_xml(R"(<row r="1"/>)"), {{{1, 2}, restyle(1, 2, 3)}}, generated,
         prefix + "worksheet does not contain the declared edit target"},
        {sheet_with_children("", ""), one_edit, generated, prefix + "worksheet does not contain sheetData"},
        {"<workbook><sheetData></sheetData></workbook>", {}, generated, prefix + "worksheet does not contain sheetData"},
        {rows_xml(R"(<row r="3"/><row r="3"/>)"), {}, generated, prefix + "worksheet rows are not in ascending order"},
        {rows_xml(R"(<row r="5"/><row r="4"></row>)"), {}, generated, prefix + "worksheet rows are not in ascending order"},
        {rows_xml(R"(<row r="0"/>)"), {}, generated, prefix + "worksheet rows are not in ascending order"},
        {rows_xml(R"(<row r="1"><c r="B1"/><c r="A1"/></row>)"), {}, generated,
         prefix + "worksheet cells are not in ascending column order"},
        {rows_xml(R"(<row r="1"><c r="A2"/></row>)"), {}, generated, prefix + "worksheet cells are not in ascending column order"},
        {rows_xml(R"(<row r="1"><c r="A1"/><c r="A1"/></row>)"), {}, generated,
         prefix + "worksheet cells are not in ascending column order"},
        {rows_xml(R"(<row r="1"><c/></row>)"), {}, generated, prefix + "worksheet cells are not in ascending column order"},
        // A row without a number follows the previous one: row 2 here.
        {rows_xml(R"(<row r="1"/><row><c r="A3"/></row>)"), {}, generated,
         prefix + "worksheet cells are not in ascending column order"},
        {rows_xml(R"(<row r="-1"/>)"), {}, generated, prefix.substr(0, prefix.size() - 2)},
        {rows_xml(R"(<row r="1"><c r="$A$1"/></row>)"), {}, generated, prefix + "$A$1"},
        // The cell writer's own refusal comes back unchanged.
        {rows_xml(R"(<row r="1"/>)"), {{{1, 1}, data_table}}, "xlsx.write.unsupported_result_materialization",
         "calculation result cannot be represented by the XLSX writer: data-table formula authoring requires a complete "
         "table result contract"},
        {rows_xml(R"(<row r="1"><c r="A1"></row>)"), {}, generated, prefix.substr(0, prefix.size() - 2)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.xml);
        auto result = patch_sheet_data(test.xml, first_sheet_part, test.edits, std::nullopt, SaveLimits{});
        EXPECT_WRITE_ERROR(result, test.code, test.text);
    }
}

TEST(PatchSheetData, EmptySheetDataAndRowsWithoutNumbers)
{
    CellEditMap edits{{{2, 1}, content_edit(2, 1, CellValue::number(1))}};
    EXPECT_EQ(patch_sheet_data(sheet_with_children("", "<sheetData/>"), first_sheet_part, edits, std::nullopt, SaveLimits{}).value(),
              rows_xml(R"(<row r="2"><c r="A2"><v>1</v></c></row>)"));
    EXPECT_EQ(patch_sheet_data(sheet_with_children("", "<sheetData/>"), first_sheet_part, {}, std::nullopt, SaveLimits{}).value(),
              sheet_with_children("", "<sheetData/>"));
    // The second row without r is row 2: the new cell goes into it, row 3 after it.
    edits.emplace(workbook::CellAddress{3, 1}, content_edit(3, 1, CellValue::number(2)));
    EXPECT_EQ(patch_sheet_data(rows_xml(R"(<row><c r="A1"/></row><row><c r="B2"/></row>)"), first_sheet_part, edits, std::nullopt,
                               SaveLimits{})
                  .value(),
              rows_xml(R"(<row><c r="A1"/></row><row><c r="A2"><v>1</v></c><c r="B2"/></row>)"
                       R"(<row r="3"><c r="A3"><v>2</v></c></row>)"));
}

// The patch with the results forwarded gives what the two passes one after
// the other give, failures included. The second pass reads its part itself
// and takes the commonest cell content whole, where the forwarded results see
// it event by event: the cases of plain formula cells hold the two alike.
TEST(PatchSheetData, ResultsInTheSameStreamMatchTheSecondPass)
{
    auto formula_cell = [](std::string_view text) {
        return workbook::CellContent(workbook::FormulaCell{workbook::SavedResultMissing{},
                                                           workbook::new_formula_text(text).value(),
                                                           workbook::NormalFormula{}, false});
    };
    auto target = [](std::uint32_t row, std::uint32_t column, std::optional<CellValue> value, bool formula = true) {
        return MaterializationTarget{row, column, std::move(value), formula};
    };
    struct Case {
        std::string name;
        std::string xml;
        CellEditMap edits;
        MaterializationTargets targets;
        SaveLimits limits{};
    };
    // Row 1's formula cells as given, one cell edited in row 3.
    auto plain = [&](std::string name, std::string cells, MaterializationTargets targets, SaveLimits limits = {}) {
        return Case{std::move(name), rows_xml(R"(<row r="1">)" + cells + R"(</row><row r="3"><c r="A3"/></row>)"),
                    {{{3, 1}, content_edit(3, 1, CellValue::number(5))}}, std::move(targets), limits};
    };
    SaveLimits shallow;
    shallow.max_xml_depth = 4; // the formula element of a cell is at depth 5
    std::string prefixed = sheet_with_children("x", R"(<x:dimension ref="A1"/><x:sheetData><x:row r="1"><x:c r="A1"><x:v>2</x:v></x:c>)"
                                          R"(<x:c r="B1" s="4"><x:f>A1*3</x:f><x:v>6</x:v></x:c></x:row></x:sheetData>)");
    std::vector<Case> cases = {
        {"edited and calculated cells", prefixed,
         {{{1, 1}, content_edit(1, 1, CellValue::number(4))}, {{2, 3}, content_edit(2, 3, formula_cell("A1+1"))}},
         {target(1, 2, CellValue::number(12)), target(2, 3, CellValue::text(" x ")), target(3, 1, CellValue::number(7), false)}},
        {"restyled calculated cell", prefixed, {{{1, 2}, restyle(1, 2, 9)}}, {target(1, 2, CellValue::logical(true))}},
        {"empty sheet data", sheet_with_children("", "<sheetData/>"), {{{1, 1}, content_edit(1, 1, formula_cell("1+1"))}},
         {target(1, 1, CellValue::number(2)), target(2, 1, CellValue::number(3), false)}},
        {"rows without r", rows_xml(R"(<row><c r="A1"><f>1</f></c></row><row><c r="A2"/></row>)"),
         {{{2, 2}, content_edit(2, 2, CellValue::number(5))}}, {target(1, 1, CellValue::number(1))}},
        {"a result failure", rows_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"), {{{1, 2}, content_edit(1, 2, CellValue::number(5))}},
         {target(1, 1, CellValue::number(1))}},
        {"a blank result", rows_xml(R"(<row r="1"><c r="A1"><f>1</f></c></row>)"), {{{1, 2}, content_edit(1, 2, CellValue::number(5))}},
         {target(1, 1, CellValue::blank())}},
        // The result failure at A1 comes first in the part, the patch failure after it wins.
        {"a later patch failure", rows_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1"/>)"),
         {{{1, 2}, content_edit(1, 2, CellValue::number(5))}}, {target(1, 1, CellValue::number(1))}},
        plain("plain formula cells",
              R"(<c r="A1"><f>B1*2</f><v>4</v></c><c r="B1" s="2" t="str"><f>"a"&amp;C1</f><v>a</v></c>)"
              R"(<c r="C1" t="e"><f></f><v>#N/A</v></c><c r="D1"><f>1</f></c><c r="E1"><v>3</v><f>2</f></c>)",
              {target(1, 1, CellValue::number(0.5)), target(1, 2, CellValue::text(" a & <b> ")),
               target(1, 3, CellValue::logical(false)), target(1, 4, CellValue::text("")),
               target(1, 5, CellValue::number(2))}),
        plain("a formula cell's other children", R"(<c r="A1"><f>1</f><v>1</v><extLst/></c><c r="B1"><f>2</f><is><t>x</t></is></c>)",
              {target(1, 1, CellValue::number(1)), target(1, 2, CellValue::number(2))}),
        plain("a spill anchor and a value target", R"(<c r="A1"><f>SEQUENCE(2)</f><v>1</v></c><c r="B1"><v>7</v></c>)",
              {MaterializationTarget{1, 1, CellValue::number(1), true, workbook::CellRange{{1, 1}, {2, 1}}},
               target(1, 2, CellValue::number(8), false)}),
        plain("a formula target without a formula", R"(<c r="A1"><v>1</v></c>)", {target(1, 1, CellValue::number(1))}),
        plain("a formula past the depth limit", R"(<c r="A1"><f>1</f><v>1</v></c>)",
              {target(1, 1, CellValue::number(1))}, shallow),
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // (written, the part or the failure's display text)
        auto outcome = [](std::expected<std::string, XlsxWriteError> result) {
            return result ? std::pair{true, std::move(*result)} : std::pair{false, result.error().display()};
        };
        const SaveLimits& limits = test.limits;
        auto patched = patch_sheet_data(test.xml, first_sheet_part, test.edits, std::nullopt, limits);
        auto apart = patched ? outcome(materialize_worksheet_formulas(*patched, first_sheet_part, test.targets, limits))
                             : outcome(std::move(patched));
        auto results = forwarded_results(test.xml, first_sheet_part, test.targets, limits);
        EXPECT_EQ(outcome(patch_sheet_data(test.xml, first_sheet_part, test.edits, std::nullopt, limits, nullptr, results.get())),
                  apart);
    }
}

TEST(SourceWorksheetScan, StylesOfEditedCellsAndReferenceRules)
{
    std::string xml = rows_xml(
        R"(<row r="1"><c r="A1" s="+7"/><c r="B1"><v>1</v></c><c r="C1" s="9"/><c r="C1" s="4"/><c r="D1" s="x"/></row>)");
    auto styles = scan_source_worksheet(xml, first_sheet_part, {{1, 1}, {1, 2}, {1, 3}, {5, 5}}, SaveLimits{});
    ASSERT_TRUE(styles.has_value()) << styles.error().display();
    EXPECT_EQ(*styles, (SourceCellStyles{{{1, 1}, 7}, {{1, 2}, 0}, {{1, 3}, 4}}));
    for (std::string_view bad : {"", "-1", "x", "4294967296"}) {
        std::string cell = rows_xml(R"(<row r="1"><c r="A1" s=")" + std::string(bad) + R"("/></row>)");
        auto result = scan_source_worksheet(cell, first_sheet_part, {{1, 1}}, SaveLimits{});
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_EQ(result.error().cause->kind, WriteErrorCauseKind::Int) << bad;
    }

    struct Reference {
        std::string text;
        std::optional<CellAddress> address;
        std::string_view cause;
        std::uint64_t value = 0;
    };
    std::vector<Reference> references = {
        {"a1", CellAddress{1, 1}, "", 0},
        {"A01", CellAddress{1, 1}, "", 0},
        {"XFD1048576", CellAddress{1048576, 16384}, "", 0},
        {"XFE1", std::nullopt, "validation.column_out_of_range", 16385},
        {"AAAA1", std::nullopt, "validation.column_out_of_range", 18279},
        {"A1048577", std::nullopt, "validation.row_out_of_range", 1048577},
        {"A0", std::nullopt, "validation.row_out_of_range", 0},
        {"$A$1", std::nullopt, "validation.cell_address_invalid", 0},
        {"1A", std::nullopt, "validation.cell_address_invalid", 0},
    };
    for (const Reference& reference : references) {
        std::string cell = rows_xml(R"(<row r="1"><c r=")" + reference.text + R"(" s="3"/></row>)");
        EditedCellSet edited;
        if (reference.address)
            edited.insert(*reference.address);
        auto result = scan_source_worksheet(cell, first_sheet_part, edited, SaveLimits{});
        if (reference.address) {
            ASSERT_TRUE(result.has_value()) << reference.text;
            EXPECT_EQ(result->at(*reference.address), 3U) << reference.text;
            continue;
        }
        ASSERT_FALSE(result.has_value()) << reference.text;
        ASSERT_TRUE(result.error().cause && result.error().cause->validation) << reference.text;
        EXPECT_EQ(result.error().cause->validation->code(), reference.cause) << reference.text;
        if (reference.value != 0) {
            EXPECT_EQ(result.error().cause->validation->number("value"), reference.value) << reference.text;
        }
    }
    EXPECT_WRITE_ERROR(scan_source_worksheet(rows_xml(R"(<row r="1"><c/></row>)"), first_sheet_part, {}, SaveLimits{}),
                       "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: worksheet cells are not in ascending column order");
}

TEST(PatchSheetData, DepthAndSizeLimitsAtAndPast)
{
    // The replaced cell's content reaches depth 6 and is dropped, still counted.
    std::string xml = rows_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)");
    CellEditMap edits{{{1, 1}, content_edit(1, 1, CellValue::number(2))}};
    SaveLimits limits;
    limits.max_xml_depth = 6;
    EXPECT_TRUE(patch_sheet_data(xml, first_sheet_part, edits, std::nullopt, limits).has_value());
    limits.max_xml_depth = 5;
    EXPECT_WRITE_ERROR(patch_sheet_data(xml, first_sheet_part, edits, std::nullopt, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_xml_depth: 6 > 5");
    // The scan reads any depth.
    EXPECT_TRUE(scan_source_worksheet(xml, first_sheet_part, {{1, 1}}, limits).has_value());

    limits = SaveLimits{};
    limits.max_rewritten_xml_bytes = xml.size();
    EXPECT_TRUE(scan_source_worksheet(xml, first_sheet_part, {}, limits).has_value());
    EXPECT_TRUE(patch_sheet_data(xml, first_sheet_part, {}, std::nullopt, limits).has_value());
    limits.max_rewritten_xml_bytes = xml.size() - 1;
    std::string past = "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " + std::to_string(xml.size()) +
                       " > " + std::to_string(xml.size() - 1);
    EXPECT_WRITE_ERROR(scan_source_worksheet(xml, first_sheet_part, {}, limits), "xlsx.write.resource_limit_exceeded", past);
    EXPECT_WRITE_ERROR(patch_sheet_data(xml, first_sheet_part, {}, std::nullopt, limits), "xlsx.write.resource_limit_exceeded", past);
    // The output is measured too: a new cell makes the part longer than its source.
    limits.max_rewritten_xml_bytes = xml.size();
    CellEditMap longer{{{1, 2}, content_edit(1, 2, CellValue::number(1))}};
    auto grown = patch_sheet_data(xml, first_sheet_part, longer, std::nullopt, limits);
    ASSERT_FALSE(grown.has_value());
    EXPECT_EQ(grown.error().code(), "xlsx.write.resource_limit_exceeded");
}

} // namespace
} // namespace brindlex::xlsx
