/*
 * Feeds small workbook XML strings to the workbook part reader and checks the content or the error
 * that comes back. Helpers wrap a body in a root element and run the reader with a fixed part
 * name, so a test supplies just the markup and, where needed, its limits. The tests cover accepted
 * content first, then refusals with their codes, details and causes, and finally the size limits
 * at or past their edges.
 */
#include "brindlex/xlsx/reader/detail/workbook_part_reader.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

// Declares the main namespace as the default and binds the r prefix, so bodies can use plain
// element names and r:id. The second parameter lets a test swap the relationships namespace while
// leaving the body as it is.
std::string workbook(std::string_view body, std::string_view relationships_namespace =
                                                "http://schemas.openxmlformats.org/officeDocument/2006/relationships")
{
    return "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
           std::string(relationships_namespace) + "\">" + std::string(body) + "</workbook>";
}

// The smallest sheet list these tests accept. Refusal cases add it so that the missing-sheets
// error cannot hide the fault under test. Being a std::string, it also lets string literals be
// joined to it with +.
const std::string one_sheet = "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";

// Callers mostly pass a temporary string that is gone once their statement ends, so the returned
// content must not refer back into the XML.
std::expected<WorkbookPartContent, XlsxReadError> read_workbook_xml(std::string_view xml, ReadLimits limits = {})
{
    PartReadContext context{"xl/workbook.xml", 0, limits, XlsxReadErrorCode::InvalidWorkbook};
    return read_workbook_part(xml, context);
}

TEST(WorkbookPart, SheetsDateSystemAndCalculationSettings)
{
    // The sheetId carries a plus sign on purpose: it is read as the number 7.
    auto content = read_workbook_xml(workbook("<workbookPr date1904=\"1\"/><sheets><sheet name=\"A\" sheetId=\"+7\" r:id=\"rId1\" "
                                 "state=\"veryHidden\"/><sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"
                                 "<calcPr calcId=\"191029\" calcMode=\"manual\" iterate=\"true\"/>"));
    ASSERT_TRUE(content.has_value()) << content.error().debug();
    ASSERT_EQ(content->sheets.size(), 2U);
    EXPECT_EQ(content->sheets[0].sheet_id, 7U);
    EXPECT_EQ(content->sheets[0].visibility, SheetVisibility::VeryHidden);
    EXPECT_EQ(content->sheets[1].name.display, "B");
    EXPECT_TRUE(content->date1904);
    // Comparing the whole structure also proves that settings the XML leaves out keep their
    // defaults.
    workbook::CalculationSettings expected;
    expected.calculation_id = 191029;
    expected.calculation_mode = workbook::CalculationMode::Manual;
    expected.iterative_calculation = true;
    EXPECT_EQ(content->calculation_hints, expected);

    // The same body is read under the other relationships namespace, so r:id must be recognised in
    // both.
    auto strict = read_workbook_xml(workbook(one_sheet, "http://purl.oclc.org/ooxml/officeDocument/relationships"));
    ASSERT_TRUE(strict.has_value());
    EXPECT_EQ(strict->sheets[0].relationship_id, "rId1");
    auto plain = read_workbook_xml(workbook(one_sheet));
    ASSERT_TRUE(plain.has_value());
    // With neither workbookPr nor calcPr present, the date flag is false and the calculation
    // settings equal a default-constructed object.
    EXPECT_FALSE(plain->date1904);
    EXPECT_EQ(plain->calculation_hints, workbook::CalculationSettings{});
}

TEST(WorkbookPart, DefinedNames)
{
    // The names stand before the sheets here, so a scope can be resolved only after the sheet list
    // has been read.
    auto content = read_workbook_xml(workbook("<definedNames><definedName name=\"Total\" localSheetId=\"1\">A!$A$1&amp;x"
                                 "</definedName><definedName name=\"Lead\" hidden=\"1\"> =B1</definedName>"
                                 "</definedNames><sheets><sheet name=\"A\" sheetId=\"5\" r:id=\"rId1\"/>"
                                 "<sheet name=\"B\" sheetId=\"9\" r:id=\"rId2\"/></sheets>"));
    ASSERT_TRUE(content.has_value()) << content.error().debug();
    ASSERT_EQ(content->defined_names.size(), 2U);
    // localSheetId is a zero-based position, not a sheet id: position 1 is sheet B, whose sheetId
    // is 9, and that id is stored as the scope.
    EXPECT_EQ(content->defined_names[0].scope, 9U);
    EXPECT_EQ(content->defined_names[0].formula.view(), "A!$A$1&x");
    EXPECT_TRUE(content->defined_names[1].hidden);
    // The leading space is kept, and an equals sign after it is not treated as a leading one;
    // "=A1" without the space is refused in the next test.
    EXPECT_EQ(content->defined_names[1].formula.view(), " =B1");
}

TEST(WorkbookPart, Refusals)
{
    // An empty detail is compared too, so nullopt asserts that the error carries none. A row
    // without cause_code leaves the underlying cause unchecked.
    struct Case {
        std::string xml;
        std::string_view code;
        std::optional<std::string> detail;
        std::string_view cause_code = {};
    };
    auto sheet = [](std::string_view attributes) {
        return workbook("<sheets><sheet " + std::string(attributes) + "/></sheets>");
    };
    // Some rows turn on one small point. An id without the r prefix does not count as the
    // relationship id. A localSheetId of 1 is out of range with a single sheet, where 0 is the
    // sole valid position. An undefined entity inside a defined name reports the workbook code
    // rather than the defined-name code, since the XML itself is at fault.
    const Case cases[] = {
        {workbook(""), "xlsx.invalid_workbook", std::nullopt},
        {workbook("<sheets/>"), "xlsx.invalid_workbook", std::nullopt},
        {sheet("sheetId=\"1\" r:id=\"rId1\""), "xlsx.invalid_workbook", "missing attribute name"},
        {sheet("name=\"A\" sheetId=\"\" r:id=\"rId1\""), "xlsx.invalid_workbook", "missing attribute sheetId"},
        {sheet("name=\"A\" sheetId=\"1\" id=\"rId1\""), "xlsx.invalid_workbook", "missing attribute relationship id"},
        {sheet("name=\"A\" sheetId=\"-1\" r:id=\"rId1\""), "xlsx.invalid_workbook", std::nullopt},
        {sheet("name=\"A\" sheetId=\"4294967296\" r:id=\"rId1\""), "xlsx.invalid_workbook", std::nullopt},
        {sheet("name=\"A\" sheetId=\"0\" r:id=\"rId1\""), "xlsx.invalid_workbook", std::nullopt,
         "validation.sheet_id_zero"},
        {sheet("name=\"A/B\" sheetId=\"1\" r:id=\"rId1\""), "xlsx.invalid_workbook", std::nullopt,
         "validation.sheet_name_invalid_character"},
        {sheet("name=\"A\" sheetId=\"1\" r:id=\"rId1\" state=\"VeryHidden\""), "xlsx.invalid_workbook", "VeryHidden"},
        {workbook("<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"B\" sheetId=\"2\" "
                  "r:id=\"rId1\"/></sheets>"),
         "xlsx.invalid_workbook", "multiple sheets reference the same worksheet relationship"},
        {workbook("<workbookPr date1904=\"TRUE\"/>" + one_sheet), "xlsx.invalid_workbook", "TRUE"},
        {workbook("<calcPr calcMode=\"automatic\"/>" + one_sheet), "xlsx.invalid_workbook", "automatic"},
        {workbook("<calcPr/><calcPr/>" + one_sheet), "xlsx.invalid_workbook", std::nullopt},
        {workbook(one_sheet + "<definedNames><definedName name=\"x\"/></definedNames>"), "xlsx.invalid_defined_name",
         std::nullopt, "validation.formula_empty"},
        {workbook(one_sheet + "<definedNames><definedName name=\"x\">=A1</definedName></definedNames>"),
         "xlsx.invalid_defined_name", std::nullopt, "validation.xlsx_formula_has_leading_equals"},
        {workbook(one_sheet + "<definedNames><definedName>A1</definedName></definedNames>"),
         "xlsx.invalid_defined_name", "missing attribute name"},
        {workbook(one_sheet + "<definedNames><definedName name=\"x\" localSheetId=\"1\">A1</definedName>"
                              "</definedNames>"),
         "xlsx.invalid_defined_name", std::nullopt},
        {workbook(one_sheet + "<definedNames><definedName name=\"x\" hidden=\"yes\">A1</definedName></definedNames>"),
         "xlsx.invalid_defined_name", "yes"},
        {workbook(one_sheet + "<definedNames/><definedNames/>"), "xlsx.invalid_defined_name", std::nullopt},
        {"<!DOCTYPE workbook>" + workbook(one_sheet), "xlsx.forbidden_xml_construct", std::nullopt},
        {"<workbook>" + one_sheet + "</workbook>", "xlsx.invalid_workbook", std::nullopt},
        {workbook("<x:sheets>" + one_sheet + "</x:sheets>"), "xlsx.invalid_workbook", "x"},
        {workbook(one_sheet + "<definedNames><definedName name=\"x\">&nbsp;</definedName></definedNames>"),
         "xlsx.invalid_workbook", "nbsp"},
    };
    for (const Case& test : cases) {
        auto content = read_workbook_xml(test.xml);
        // Stops before error() is used on a successful read; the XML is printed because the rows
        // have no names.
        ASSERT_FALSE(content.has_value()) << test.xml;
        EXPECT_EQ(content.error().code_text(), test.code) << test.xml;
        EXPECT_EQ(content.error().detail, test.detail) << test.xml;
        EXPECT_EQ(content.error().source_id, "xl/workbook.xml");
        if (!test.cause_code.empty()) {
            // The cause is reached through a pointer, so this must be a fatal check before the
            // next line dereferences it.
            ASSERT_NE(content.error().source(), nullptr) << test.xml;
            EXPECT_EQ(content.error().source()->code, test.cause_code) << test.xml;
        }
    }
}

TEST(WorkbookPart, Limits)
{
    ReadLimits limits;
    // Three sheets against a limit of two, with distinct names, ids and relationships so that no
    // other rule can refuse the part first.
    limits.max_sheets = 2;
    auto three = read_workbook_xml(workbook("<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"r1\"/><sheet name=\"B\" sheetId=\"2\" "
                               "r:id=\"r2\"/><sheet name=\"C\" sheetId=\"3\" r:id=\"r3\"/></sheets>"),
                      limits);
    ASSERT_FALSE(three.has_value());
    EXPECT_EQ(three.error().code_text(), "xlsx.too_many_sheets");

    ReadLimits formula = ReadLimits{};
    // The limit applies to the decoded text. "A&amp;B1" takes 8 bytes in the XML but becomes the 4
    // bytes A&B1 and passes, while "AB&amp;C1" decodes to 5 and fails.
    formula.max_formula_bytes = 4;
    EXPECT_TRUE(read_workbook_xml(workbook(one_sheet + "<definedNames><definedName name=\"x\">A&amp;B1</definedName>"
                                          "</definedNames>"),
                     formula));
    auto long_formula = read_workbook_xml(workbook(one_sheet + "<definedNames><definedName name=\"x\">AB&amp;C1</definedName>"
                                                  "</definedNames>"),
                             formula);
    ASSERT_FALSE(long_formula.has_value());
    EXPECT_EQ(long_formula.error().code_text(), "xlsx.formula_too_large");

    ReadLimits names;
    // Two names sit exactly on the limit and are accepted; the third one triggers the error.
    names.max_defined_names = 2;
    const std::string two_names = "<definedName name=\"a\">1</definedName><definedName name=\"b\">2</definedName>";
    EXPECT_TRUE(read_workbook_xml(workbook(one_sheet + "<definedNames>" + two_names + "</definedNames>"), names));
    auto three_names = read_workbook_xml(workbook(one_sheet + "<definedNames>" + two_names +
                                     "<definedName name=\"c\">3</definedName></definedNames>"),
                            names);
    ASSERT_FALSE(three_names.has_value());
    EXPECT_EQ(three_names.error().code_text(), "xlsx.too_many_defined_names");
    EXPECT_EQ(three_names.error().display(), "workbook defined name count exceeds the configured limit");
    EXPECT_EQ(three_names.error().source_id, std::optional<std::string>("xl/workbook.xml"));

    // The loop adds 127 wrappers and the call below one more, so with the root element the sheets
    // element sits at level 130. The default limits refuse that depth.
    std::string deep = one_sheet;
    for (int i = 0; i < 127; ++i)
        deep = "<x>" + deep + "</x>";
    auto nested = read_workbook_xml(workbook("<x>" + deep.substr(0) + "</x>"));
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().code_text(), "xlsx.xml_depth_exceeded");
    std::string attributes;
    for (int i = 0; i < 256; ++i)
        attributes += " a" + std::to_string(i) + "=\"1\"";
    // 256 attributes on one element are still accepted, and the unknown element carrying them is
    // passed over without an error.
    EXPECT_TRUE(read_workbook_xml(workbook("<x" + attributes + "/>" + one_sheet)));
    // The 257th attribute is a namespace declaration, which shows that declarations count towards
    // the limit like ordinary attributes.
    attributes += " xmlns:q=\"urn:q\"";
    auto wide = read_workbook_xml(workbook("<x" + attributes + "/>" + one_sheet));
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error().code_text(), "xlsx.xml_attributes_exceeded");
}

} // namespace
} // namespace brindlex::xlsx
