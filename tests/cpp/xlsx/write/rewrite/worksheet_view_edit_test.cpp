/*
 * Checks how a frozen pane is put into, replaced in or removed from the sheet views of a worksheet
 * text, and when the patch refuses. Both tests run tables of whole worksheets through
 * patch_frozen_panes, the first comparing the full output and the second the error code, message
 * and part name. The second test ends with the exact edges of the depth and size limits.
 */
#include "brindlex/xlsx/write/rewrite/worksheet_view_edit.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using testing::first_sheet_part;
using testing::worksheet_xml;
// Shared by the refusals that concern the structure of a well-formed sheet, from a missing place
// for the pane to two primary views. The message is compared in full, so a change of wording has
// to be made here too.
constexpr std::string_view refusal = "generated XLSX XML is invalid: worksheet root was not found while patching frozen panes";

// Takes rows first, then columns. The result is an optional so that it fits the tables beside an
// empty value, which means clearing the pane.
std::optional<workbook::FrozenPane> frozen(std::uint32_t rows, std::uint32_t columns)
{
    return workbook::new_frozen_pane(rows, columns).value();
}

TEST(FrozenPanePatch, PrimaryViewGetsTheDraftPane)
{
    struct Case {
        std::string name;
        std::string xml;
        std::optional<workbook::FrozenPane> pane;
        std::string expected;
    };
    // The expected texts are exact, so attribute order and everything outside the pane count as
    // well. The top left cell is the first one that is not frozen: two rows give A3, one column
    // gives B1, one of each gives B2. The primary view is the one whose id reads as the number 0,
    // which +0 does. Clearing also takes the pane attribute off selections, prefixed or not,
    // whereas setting a pane leaves them alone.
    std::vector<Case> cases = {
        {"self-closed primary view opened around the pane",
         worksheet_xml(R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews><sheetData/>)"), frozen(2, 0),
         worksheet_xml(R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"><pane ySplit="2" topLeftCell="A3" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews><sheetData/>)")},
        {"old pane replaced, the new one first, selection kept",
         worksheet_xml(R"(<sheetViews><sheetView workbookViewId="0"><selection pane="bottomRight" activeCell="C3"/><pane xSplit="2" ySplit="2" state="frozen"><!-- x --></pane></sheetView></sheetViews>)"),
         frozen(0, 1),
         worksheet_xml(R"(<sheetViews><sheetView workbookViewId="0"><pane xSplit="1" topLeftCell="B1" activePane="topRight" state="frozen"/><selection pane="bottomRight" activeCell="C3"/></sheetView></sheetViews>)")},
        {"cleared: panes gone, selections lose their pane attribute",
         worksheet_xml(R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1"/><selection pane="bottomLeft" sqref="A2"></selection><selection x:pane="topRight" xmlns:x="urn:x"/></sheetView></sheetViews>)"),
         std::nullopt,
         worksheet_xml(R"(<sheetViews><sheetView workbookViewId="0"><selection sqref="A2"></selection><selection xmlns:x="urn:x"/></sheetView></sheetViews>)")},
        {"no sheetViews: inserted before sheetData with the root's prefix",
         worksheet_xml(R"(<x:sheetData/>)", "x"), frozen(1, 1),
         worksheet_xml(R"(<x:sheetViews><x:sheetView workbookViewId="0"><x:pane xSplit="1" ySplit="1" topLeftCell="B2" activePane="bottomRight" state="frozen"/></x:sheetView></x:sheetViews><x:sheetData/>)", "x")},
        {"no sheetViews: after sheetPr and dimension",
         worksheet_xml(R"(<sheetPr/><dimension ref="A1"/><sheetData/>)"), frozen(1, 0),
         worksheet_xml(R"(<sheetPr/><dimension ref="A1"/><sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews><sheetData/>)")},
        {"self-closed sheetViews replaced",
         worksheet_xml(R"(<sheetViews/><sheetData/>)"), frozen(1, 0),
         worksheet_xml(R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews><sheetData/>)")},
        {"only other views: a primary view appended",
         worksheet_xml(R"(<sheetViews><sheetView workbookViewId="1"/><sheetView workbookViewId="2"><pane ySplit="4"/></sheetView></sheetViews>)"), frozen(1, 0),
         worksheet_xml(R"(<sheetViews><sheetView workbookViewId="1"/><sheetView workbookViewId="2"><pane ySplit="4"/></sheetView>)"
               R"(<sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)")},
        {"cleared with no place: unchanged", worksheet_xml(R"(<dimension ref="A1"/>)"), std::nullopt, worksheet_xml(R"(<dimension ref="A1"/>)")},
        {"+0 selects the primary view", worksheet_xml(R"(<sheetViews><sheetView workbookViewId="+0"/></sheetViews>)"), frozen(3, 0),
         worksheet_xml(R"(<sheetViews><sheetView workbookViewId="+0"><pane ySplit="3" topLeftCell="A4" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)")},
    };
    for (const Case& test : cases) {
        auto patched = patch_frozen_panes(test.xml, first_sheet_part, test.pane, SaveLimits{});
        // Stops at the first failure, because the comparison below would read a value that is not
        // there.
        ASSERT_TRUE(patched.has_value()) << test.name << ": " << patched.error().display();
        EXPECT_EQ(*patched, test.expected) << test.name;
    }
}

TEST(FrozenPanePatch, Refusals)
{
    struct Case {
        std::string name;
        std::string xml;
        std::optional<workbook::FrozenPane> pane;
        std::string expected;
    };
    // Two messages are told apart. A structure the patch cannot work with gives the long refusal,
    // while an id that does not parse or malformed XML gives the short one. The id 00 reads as 0
    // and so makes a second primary view. Clearing is no way around the checks: a view without an
    // id and a chart sheet are refused even with no pane to set.
    std::vector<Case> cases = {
        {"no place for a new pane", worksheet_xml(R"(<dimension ref="A1"/>)"), frozen(1, 0), std::string(refusal)},
        {"two primary views", worksheet_xml(R"(<sheetViews><sheetView workbookViewId="0"/><sheetView workbookViewId="00"/></sheetViews>)"),
         frozen(1, 0), std::string(refusal)},
        {"a view without workbookViewId", worksheet_xml(R"(<sheetViews><sheetView/></sheetViews>)"), std::nullopt, std::string(refusal)},
        {"a chart sheet", "<chartsheet><sheetViews/></chartsheet>", std::nullopt, std::string(refusal)},
        {"a negative view id", worksheet_xml(R"(<sheetViews><sheetView workbookViewId="-1"/></sheetViews>)"), frozen(1, 0),
         "generated XLSX XML is invalid"},
        {"a view id with a space", worksheet_xml(R"(<sheetViews><sheetView workbookViewId=" 0"/></sheetViews>)"), frozen(1, 0),
         "generated XLSX XML is invalid"},
        {"malformed XML", worksheet_xml("<sheetViews></sheetView>"), frozen(1, 0), "generated XLSX XML is invalid"},
    };
    for (const Case& test : cases) {
        auto patched = patch_frozen_panes(test.xml, first_sheet_part, test.pane, SaveLimits{});
        ASSERT_FALSE(patched.has_value()) << test.name;
        EXPECT_EQ(patched.error().code(), "xlsx.write.invalid_generated_xml") << test.name;
        EXPECT_EQ(patched.error().display(), test.expected) << test.name;
        EXPECT_EQ(patched.error().source_id, std::optional<std::string>(first_sheet_part)) << test.name;
    }

    // The selection sits four deep, counting the worksheet as one. A limit of 4 therefore passes
    // and a limit of 3 fails, even though clearing has nothing to remove here.
    std::string xml = worksheet_xml(R"(<sheetViews><sheetView workbookViewId="0"><selection/></sheetView></sheetViews>)");
    SaveLimits limits;
    limits.max_xml_depth = 4;
    EXPECT_TRUE(patch_frozen_panes(xml, first_sheet_part, std::nullopt, limits).has_value());
    limits.max_xml_depth = 3;
    EXPECT_WRITE_ERROR(patch_frozen_panes(xml, first_sheet_part, std::nullopt, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_xml_depth: 4 > 3");
    // Starts again from the defaults, since the depth limit of 3 would otherwise fail before the
    // size limit is reached.
    limits = SaveLimits{};
    // Clearing leaves this sheet unchanged, so the output is exactly as long as the input and a
    // limit equal to that size still passes.
    limits.max_rewritten_xml_bytes = xml.size();
    EXPECT_TRUE(patch_frozen_panes(xml, first_sheet_part, std::nullopt, limits).has_value());
    // Adding a pane makes the output longer than the input, which breaks the same limit that
    // clearing has just met.
    auto grown = patch_frozen_panes(xml, first_sheet_part, frozen(1, 0), limits);
    ASSERT_FALSE(grown.has_value());
    EXPECT_EQ(grown.error().code(), "xlsx.write.resource_limit_exceeded");
    // One byte less than the unchanged output needs is refused, which pins the limit as inclusive.
    limits.max_rewritten_xml_bytes = xml.size() - 1;
    EXPECT_WRITE_ERROR(patch_frozen_panes(xml, first_sheet_part, std::nullopt, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " + std::to_string(xml.size()) +
                           " > " + std::to_string(xml.size() - 1));
}

} // namespace
} // namespace brindlex::xlsx
