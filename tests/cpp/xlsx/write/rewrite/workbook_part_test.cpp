#include "brindlex/xlsx/write/rewrite/workbook_part.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace brindlex::xlsx {
namespace {

using namespace testing;

constexpr std::string_view workbook_part_name = "xl/workbook.xml";
constexpr std::string_view root_open =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
constexpr std::string_view calc = R"(<calcPr fullCalcOnLoad="0" forceFullCalc="0"/>)";
constexpr std::string_view two_sheets = R"(<sheets><sheet name="A" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" state="hidden" r:id="rId2"/></sheets>)";

std::string book(std::string_view children) { return std::string(root_open) + std::string(children) + "</workbook>"; }

workbook::WorkbookModel source_model()
{
    workbook::WorkbookModel model;
    add_sheet(model, 1, "A");
    add_sheet(model, 2, "B", workbook::SheetVisibility::Hidden);
    return model;
}

workbook::DefinedName name(std::string_view text, std::string_view formula_source, workbook::DefinedNameScope scope = 0,
                           bool hidden = false)
{
    return workbook::new_defined_name(text, scope, formula_text(formula_source), hidden).value();
}

struct Rewrite {
    workbook::WorkbookModel source = source_model();
    workbook::WorkbookModel draft = source_model();
    AddedSheetRelationshipIds ids;
    bool view_needed = false;

    std::expected<std::string, XlsxWriteError> run(std::string_view xml, const SaveLimits& limits = {}) const
    {
        return rewrite_workbook_part(xml, workbook_part_name, WorkbookPartInputs{source, draft, ids, false, view_needed}, limits);
    }
};

TEST(WorkbookPartRewrite, SheetsNamesDateSystemAndViews)
{
    struct Case {
        std::string name;
        std::function<void(Rewrite&)> edit;
        std::string xml;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"renamed, re-shown and added sheets; kept attributes first",
         [](Rewrite& rewrite) {
             rewrite.draft.sheets[0].name = workbook::new_sheet_name("New & <A>").value();
             rewrite.draft.sheets[1].visibility = workbook::SheetVisibility::Visible;
             add_sheet(rewrite.draft, 5, "C", workbook::SheetVisibility::Hidden);
             add_sheet(rewrite.draft, 3, "O'Neil", workbook::SheetVisibility::VeryHidden);
             rewrite.ids = {{5, "rIdBrindlexSheet5"}, {3, "rIdBrindlexSheet3_1"}};
         },
         book(std::string(two_sheets)),
         book(R"(<sheets><sheet r:id="rId1" name="New &amp; &lt;A&gt;" sheetId="1"/><sheet r:id="rId2" name="B" sheetId="2"/>)"
              R"(<sheet name="C" sheetId="5" state="hidden" r:id="rIdBrindlexSheet5"/><sheet name="O&apos;Neil" sheetId="3" state="veryHidden" r:id="rIdBrindlexSheet3_1"/></sheets>)" +
              std::string(calc))},
        {"unchanged part: sheet elements rebuilt, the rest byte for byte",
         [](Rewrite&) {},
         book("<!-- c --><fileVersion appName=\"x\"/><sheets>\n <sheet sheetId='1' ns:id=\"rId1\" xmlns:ns=\"urn:r\" name=\"A\" o=\"a&quot;b\"/>"
              "<sheet name=\"B\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"></sheet>\n</sheets>"
              "<definedNames>\n <definedName name=\"N\" localSheetId=\"0\">A!$A$1</definedName></definedNames><extLst><ext uri=\"u\"/></extLst>"),
         book("<!-- c --><fileVersion appName=\"x\"/><sheets>\n <sheet ns:id=\"rId1\" xmlns:ns=\"urn:r\" o=\"a&quot;b\" name=\"A\" sheetId=\"1\"/>"
              "<sheet r:id=\"rId2\" name=\"B\" sheetId=\"2\" state=\"hidden\"></sheet>\n</sheets>"
              "<definedNames>\n <definedName name=\"N\" localSheetId=\"0\">A!$A$1</definedName></definedNames>" +
              std::string(calc) + "<extLst><ext uri=\"u\"/></extLst>")},
        {"added sheet takes the sheets prefix and the source's relationship attribute",
         [](Rewrite& rewrite) {
             rewrite.source.sheets.pop_back();
             rewrite.source.sheet_ids.erase(2);
             rewrite.draft = rewrite.source;
             add_sheet(rewrite.draft, 2, "Z");
             rewrite.ids = {{2, "rIdBrindlexSheet2"}};
         },
         "<x:workbook xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:ns=\"urn:r\"><x:sheets><x:sheet name=\"A\" sheetId=\"1\" ns:id=\"rId1\"/></x:sheets></x:workbook>",
         "<x:workbook xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:ns=\"urn:r\"><x:sheets><x:sheet ns:id=\"rId1\" name=\"A\" sheetId=\"1\"/>"
         "<x:sheet name=\"Z\" sheetId=\"2\" ns:id=\"rIdBrindlexSheet2\"/></x:sheets><x:calcPr fullCalcOnLoad=\"0\" forceFullCalc=\"0\"/></x:workbook>"},
        {"1904 and a view needed without workbookPr or bookViews: both inserted before sheets",
         [](Rewrite& rewrite) {
             rewrite.draft.date_system = workbook::DateSystem::Excel1904;
             rewrite.view_needed = true;
         },
         "<x:workbook xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"r\"><x:sheets><x:sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/><x:sheet name=\"B\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/></x:sheets></x:workbook>",
         "<x:workbook xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"r\"><x:workbookPr date1904=\"1\"/><x:bookViews><x:workbookView/></x:bookViews>"
         "<x:sheets><x:sheet r:id=\"rId1\" name=\"A\" sheetId=\"1\"/><x:sheet r:id=\"rId2\" name=\"B\" sheetId=\"2\" state=\"hidden\"/></x:sheets><x:calcPr fullCalcOnLoad=\"0\" forceFullCalc=\"0\"/></x:workbook>"},
        {"1900: date1904 removed from workbookPr; an empty bookViews expanded",
         [](Rewrite& rewrite) { rewrite.view_needed = true; },
         book(R"(<workbookPr date1904="1" codeName="T"/><bookViews a="1"/>)" + std::string(two_sheets)),
         book(R"(<workbookPr codeName="T"/><bookViews a="1"><workbookView/></bookViews>)" +
              std::string(R"(<sheets><sheet r:id="rId1" name="A" sheetId="1"/><sheet r:id="rId2" name="B" sheetId="2" state="hidden"/></sheets>)") +
              std::string(calc))},
        {"1904: date1904 moved last; bookViews with content copied; no view needed copies an empty one",
         [](Rewrite& rewrite) { rewrite.draft.date_system = workbook::DateSystem::Excel1904; },
         book(R"(<workbookPr date1904="0" codeName="T"></workbookPr><bookViews/>)" + std::string(two_sheets)),
         book(R"(<workbookPr codeName="T" date1904="1"></workbookPr><bookViews/>)" +
              std::string(R"(<sheets><sheet r:id="rId1" name="A" sheetId="1"/><sheet r:id="rId2" name="B" sheetId="2" state="hidden"/></sheets>)") +
              std::string(calc))},
        {"changed names replace the source element; localSheetId from the draft order",
         [](Rewrite& rewrite) {
             rewrite.source.defined_names = {name("Old", "1")};
             rewrite.draft.defined_names = {name("Rate", "B!$A$1", 2, true), name("T", "\"a\"&\"<b>\"\r")};
         },
         book(std::string(two_sheets) + "<definedNames><!-- x --> <definedName name=\"Old\">1</definedName></definedNames><calcPr calcId=\"1\"/>"),
         book(R"(<sheets><sheet r:id="rId1" name="A" sheetId="1"/><sheet r:id="rId2" name="B" sheetId="2" state="hidden"/></sheets>)"
              R"(<definedNames><definedName name="Rate" localSheetId="1" hidden="1">B!$A$1</definedName>)"
              R"(<definedName name="T">"a"&amp;"&lt;b&gt;"&#xD;</definedName></definedNames>)" + std::string(calc))},
        {"changed names: a formula edited since the open gets its stored form, a kept one stays as read",
         [](Rewrite& rewrite) {
             rewrite.source.defined_names = {name("Kept", "CONCAT(A!$A$1)"), name("Old", "1")};
             rewrite.source.defined_name_index[0] = {{workbook::name_key("Kept"), 0}, {workbook::name_key("Old"), 1}};
             rewrite.draft.defined_names = {name("Kept", "CONCAT(A!$A$1)"), name("Old", "XOR(TRUE)"),
                                            name("New", "IFS(A!$A$1>0,1)")};
         },
         book(std::string(two_sheets) + "<definedNames><definedName name=\"Kept\">CONCAT(A!$A$1)</definedName>"
                                        "<definedName name=\"Old\">1</definedName></definedNames>"),
         book(R"(<sheets><sheet r:id="rId1" name="A" sheetId="1"/><sheet r:id="rId2" name="B" sheetId="2" state="hidden"/></sheets>)"
              R"(<definedNames><definedName name="Kept">CONCAT(A!$A$1)</definedName><definedName name="Old">_xlfn.XOR(TRUE)</definedName>)"
              R"(<definedName name="New">_xlfn.IFS(A!$A$1&gt;0,1)</definedName></definedNames>)" + std::string(calc))},
        {"names the source lacks go before the first successor; an empty source element is replaced",
         [](Rewrite& rewrite) { rewrite.draft.defined_names = {name("N", "A!$B$2", 1)}; },
         book(std::string(two_sheets) + "<customWorkbookViews/><extLst/>"),
         book(R"(<sheets><sheet r:id="rId1" name="A" sheetId="1"/><sheet r:id="rId2" name="B" sheetId="2" state="hidden"/></sheets>)"
              R"(<definedNames><definedName name="N" localSheetId="0">A!$B$2</definedName></definedNames><customWorkbookViews/>)" +
              std::string(calc) + "<extLst/>")},
        {"names without a successor go before the root end; a removed name list leaves nothing",
         [](Rewrite& rewrite) { rewrite.draft.defined_names = {name("N", "1")}; },
         "<x:workbook xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"r\"><x:sheets><x:sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/><x:sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"/></x:sheets></x:workbook>",
         "<x:workbook xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"r\"><x:sheets><x:sheet r:id=\"rId1\" name=\"A\" sheetId=\"1\"/><x:sheet r:id=\"rId2\" name=\"B\" sheetId=\"2\" state=\"hidden\"/></x:sheets>"
         "<x:definedNames><x:definedName name=\"N\">1</x:definedName></x:definedNames><x:calcPr fullCalcOnLoad=\"0\" forceFullCalc=\"0\"/></x:workbook>"},
        {"a draft without names drops the source element",
         [](Rewrite& rewrite) { rewrite.source.defined_names = {name("N", "1")}; },
         book(std::string(two_sheets) + "<definedNames><definedName name=\"N\">1</definedName></definedNames>"),
         book(R"(<sheets><sheet r:id="rId1" name="A" sheetId="1"/><sheet r:id="rId2" name="B" sheetId="2" state="hidden"/></sheets>)" +
              std::string(calc))},
    };
    for (const Case& test : cases) {
        Rewrite rewrite;
        test.edit(rewrite);
        auto rewritten = rewrite.run(test.xml);
        ASSERT_TRUE(rewritten.has_value()) << test.name << ": " << rewritten.error().display();
        EXPECT_EQ(*rewritten, test.expected) << test.name;
    }
}

TEST(WorkbookPartRewrite, Refusals)
{
    constexpr std::string_view invalid = "generated XLSX XML is invalid: ";
    struct Case {
        std::string name;
        std::function<void(Rewrite&)> edit;
        std::string xml;
        std::string expected;  // display text
    };
    std::string metadata = std::string(invalid) + "workbook sheet metadata does not match the source document";
    std::string relationship = std::string(invalid) + "workbook sheet relationship attribute was not found";
    std::string root = std::string(invalid) + "workbook root was not found";
    std::vector<Case> cases = {
        {"a source sheet dropped", [](Rewrite& rewrite) { rewrite.draft.sheets.pop_back(); rewrite.draft.sheet_ids.erase(2); },
         book(std::string(two_sheets)), std::string(invalid) + "draft changed the stable order of existing sheets"},
        {"source sheets swapped",
         [](Rewrite& rewrite) {
             std::swap(rewrite.draft.sheets[0], rewrite.draft.sheets[1]);
             rewrite.draft.sheet_ids = {{2, 0}, {1, 1}};
         },
         "not even XML", std::string(invalid) + "draft changed the stable order of existing sheets"},
        {"empty sheets element", [](Rewrite&) {}, book("<sheets/>"),
         std::string(invalid) + "workbook sheets container was not found"},
        {"more sheet elements than source sheets", [](Rewrite&) {},
         book(R"(<sheets><sheet name="A" sheetId="1" r:id="a"/><sheet name="B" sheetId="2" r:id="b"/><sheet name="C" sheetId="3" r:id="c"/></sheets>)"),
         metadata},
        {"fewer sheet elements", [](Rewrite&) {}, book(R"(<sheets><sheet name="A" sheetId="1" r:id="a"/></sheets>)"), metadata},
        {"a sheet without a relationship attribute", [](Rewrite&) {},
         book(R"(<sheets><sheet name="A" sheetId="1" r:id="a"/><sheet name="B" sheetId="2"/></sheets>)"), relationship},
        {"no source sheets at all",
         [](Rewrite& rewrite) {
             rewrite.source = workbook::WorkbookModel{};
             rewrite.draft = workbook::WorkbookModel{};
         },
         book("<sheets></sheets>"), relationship},
        {"an added sheet without its relationship Id", [](Rewrite& rewrite) { add_sheet(rewrite.draft, 4, "New"); },
         book(std::string(two_sheets)), relationship},
        {"a name scoped to a sheet the draft lacks", [](Rewrite& rewrite) { rewrite.draft.defined_names = {name("N", "1", 9)}; },
         book(std::string(two_sheets)), metadata},
        {"another root", [](Rewrite&) {}, "<worksheet><sheets/></worksheet>", root},
        {"no sheets element", [](Rewrite&) {}, book("<bookViews/>"), root},
        {"a workbook root outside the main namespace fails the calcPr pass",
         [](Rewrite&) {}, "<workbook xmlns:r=\"r\">" + std::string(two_sheets) + "</workbook>", root},
        {"a formula with a character XML forbids", [](Rewrite& rewrite) { rewrite.draft.defined_names = {name("N", "A\x01")}; },
         book(std::string(two_sheets)), std::string(invalid) + "cell text contains a character forbidden by XML 1.0"},
        {"a repeated attribute on a sheet", [](Rewrite&) {},
         book(R"(<sheets><sheet name="A" name="A" sheetId="1" r:id="a"/><sheet name="B" sheetId="2" r:id="b"/></sheets>)"),
         "generated XLSX XML is invalid"},
        {"malformed XML", [](Rewrite&) {}, book(std::string(two_sheets) + "<a></b>"), "generated XLSX XML is invalid"},
    };
    for (const Case& test : cases) {
        Rewrite rewrite;
        test.edit(rewrite);
        auto rewritten = rewrite.run(test.xml);
        ASSERT_FALSE(rewritten.has_value()) << test.name;
        EXPECT_EQ(rewritten.error().code(), "xlsx.write.invalid_generated_xml") << test.name;
        EXPECT_EQ(rewritten.error().display(), test.expected) << test.name;
    }
    Rewrite rewrite;
    auto errored = rewrite.run(book(R"(<sheets><sheet name="A" sheetId="1"/></sheets>)"));
    ASSERT_FALSE(errored.has_value());
    EXPECT_EQ(errored.error().source_id, std::optional<std::string>(workbook_part_name));
}

TEST(WorkbookPartRewrite, DepthAndSizeLimitsAtAndPast)
{
    Rewrite rewrite;
    std::string xml = book(std::string(two_sheets) + "<extLst><ext><x/></ext></extLst>");
    SaveLimits limits;
    limits.max_xml_depth = 4;
    EXPECT_TRUE(rewrite.run(xml, limits).has_value());
    limits.max_xml_depth = 3;
    EXPECT_WRITE_ERROR(rewrite.run(xml, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_xml_depth: 4 > 3");
    limits = SaveLimits{};
    limits.max_rewritten_xml_bytes = xml.size() - 1;
    EXPECT_WRITE_ERROR(rewrite.run(xml, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " + std::to_string(xml.size()) +
                           " > " + std::to_string(xml.size() - 1));
    // The first pass's output is measured as well: a longer name grows the part.
    limits.max_rewritten_xml_bytes = xml.size();
    rewrite.draft.sheets[0].name = workbook::new_sheet_name("A much longer name").value();
    auto grown = rewrite.run(xml, limits);
    ASSERT_FALSE(grown.has_value());
    EXPECT_EQ(grown.error().code(), "xlsx.write.resource_limit_exceeded");
}

} // namespace
} // namespace brindlex::xlsx
