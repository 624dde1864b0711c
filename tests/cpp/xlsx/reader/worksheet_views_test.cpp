/*
 * Checks how the attributes of sheetView and pane elements turn into a sheet's recorded view, or
 * into an error that names the attribute at fault. Each test writes one element as XML, lets
 * Element parse it, and hands the attributes to read_sheet_view or read_pane with a sheet id, a
 * WorkbookPresentation to fill and a ViewFlags. The flags carry state from one call to the next: a
 * repeated primary view or pane is noticed when the same object is passed again, so cases meant to
 * stand alone get flags of their own.
 */
#include "brindlex/xlsx/reader/detail/worksheet_views.h"

#include "xlsx/reader/reader_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using testing::worksheet_context;

// Reads the attributes of one element written as XML.
struct Element {
    // Declared before the reader, which is built from it and from xml: members are destroyed in
    // reverse order, so both outlive the reader.
    PartReadContext element_context = worksheet_context();
    std::string xml;
    std::unique_ptr<XmlPartReader> reader;

    explicit Element(std::string text) : xml(std::move(text))
    {
        reader = std::make_unique<XmlPartReader>(xml, element_context);
        // The reader has to step onto the element before its attributes can be asked for. The
        // check is a non-fatal one because a fatal GoogleTest assertion returns from its function,
        // which a constructor cannot do.
        EXPECT_TRUE(reader->next().has_value());
    }
    // The span owns nothing, so it is to be used while this Element is alive.
    std::span<const XmlAttribute> attributes() const { return reader->attributes(); }
};

// Reads one pane for sheet 1 as the first pane of a primary view. The flags are new on each call,
// so calling this twice does not bring about the refusal of a second pane; the last test passes
// its own flags for that.
std::expected<void, XlsxReadError> pane(std::string attributes, WorkbookPresentation& presentation)
{
    ViewFlags flags{true, true, false};
    Element element("<pane " + attributes + "/>");
    return read_pane(element.attributes(), 1, presentation, worksheet_context(), flags);
}

// One ViewFlags serves the first three calls: the secondary view leaves the primary one still to
// come, the next call claims it, and the third is refused as a repeat.
TEST(SheetViews, PrimaryViewAndRightToLeft)
{
    WorkbookPresentation presentation;
    ViewFlags flags;
    // The malformed rightToLeft passes because workbookViewId is 1, so this is not the primary
    // view. In a primary view a malformed value is refused, as TRUE is further down.
    Element secondary("<sheetView workbookViewId=\"1\" rightToLeft=\"bad\"/>");
    ASSERT_TRUE(read_sheet_view(secondary.attributes(), 1, presentation, worksheet_context(), flags));
    EXPECT_FALSE(flags.current_view_is_primary);
    Element left_to_right("<sheetView workbookViewId=\"0\" rightToLeft=\"0\"/>");
    ASSERT_TRUE(read_sheet_view(left_to_right.attributes(), 1, presentation, worksheet_context(), flags));
    EXPECT_TRUE(presentation.sheets.empty()) << "a false flag records nothing";
    auto second = read_sheet_view(left_to_right.attributes(), 1, presentation, worksheet_context(), flags);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code_text(), "xlsx.invalid_frozen_pane");

    ViewFlags fresh;
    // A leading plus sign is accepted, so +0 counts as 0 and this is a primary view.
    Element right_to_left("<sheetView workbookViewId=\"+0\" rightToLeft=\"1\"/>");
    ASSERT_TRUE(read_sheet_view(right_to_left.attributes(), 2, presentation, worksheet_context(), fresh));
    EXPECT_TRUE(presentation.sheets.at(2).right_to_left);
    EXPECT_EQ(second.error().detail, "a second sheetView with workbookViewId=\"0\"");
    const std::pair<std::string, std::string> refused[] = {
        {"<sheetView/>", "sheetView without attribute workbookViewId"},
        {"<sheetView workbookViewId=\"-1\"/>", "workbookViewId=\"-1\""},
        {"<sheetView workbookViewId=\"0\" rightToLeft=\"TRUE\"/>", "rightToLeft=\"TRUE\""},
    };
    for (const auto& [bad, detail] : refused) {
        // With flags shared between the cases, a refusal could come from a repeated primary view
        // instead of from the attribute under test.
        ViewFlags flags_for_bad;
        Element element(bad);
        auto result = read_sheet_view(element.attributes(), 3, presentation, worksheet_context(), flags_for_bad);
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_EQ(result.error().code_text(), "xlsx.invalid_frozen_pane");
        EXPECT_EQ(result.error().detail, detail);
    }
}

TEST(SheetViews, FrozenPanes)
{
    // FrozenPane holds the rows first and then the columns, the reverse of the order x, y: xSplit
    // 2 with ySplit 3 gives {3, 2}.
    struct Case {
        std::string attributes;
        std::optional<workbook::FrozenPane> expected;
    };
    // In the third case 2 columns and 3 rows are frozen, so c4, column 3 and row 4, is the first
    // cell past both, and its lower case letter is accepted. The largest splits, 1048575 rows and
    // 16383 columns, are one short of the sheet's 1048576 by 16384 cells and so leave one row and
    // one column to scroll.
    const Case accepted[] = {
        {"state=\"frozen\" ySplit=\"1\"", workbook::FrozenPane{1, 0}},
        {"state=\"frozen\" ySplit=\"1\" activePane=\"bottomLeft\"", workbook::FrozenPane{1, 0}},
        {"state=\"frozen\" xSplit=\"2\" ySplit=\"3\" topLeftCell=\"c4\" activePane=\"bottomRight\"",
         workbook::FrozenPane{3, 2}},
        {"state=\"frozen\" xSplit=\"2.0\" activePane=\"topRight\"", workbook::FrozenPane{0, 2}},
        {"state=\"frozen\" xSplit=\"16383\" ySplit=\"1048575\"", workbook::FrozenPane{1048575, 16383}},
        // A frozen first row as LibreOffice writes it: an explicit 0 splits nothing on its axis.
        {"xSplit=\"0\" ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"",
         workbook::FrozenPane{1, 0}},
        {"state=\"frozen\" xSplit=\"3\" ySplit=\"0.0\" activePane=\"topRight\"", workbook::FrozenPane{0, 3}},
    };
    for (const Case& test : accepted) {
        WorkbookPresentation presentation;
        ASSERT_TRUE(pane(test.attributes, presentation)) << test.attributes;
        EXPECT_EQ(presentation.sheets.at(1).frozen_pane, test.expected) << test.attributes;
        EXPECT_TRUE(presentation.warnings.empty());
    }
    // An empty cause_code leaves the underlying cause unchecked, the word float asks for a cause
    // of kind Float, and other text is compared with the code of the cause.
    struct Refused {
        std::string attributes;
        std::optional<std::string> detail;
        std::string_view cause_code = {};
    };
    // Each detail names the attribute and its value as written.
    const Refused refused[] = {
        {"state=\"frozen\" ySplit=\"1\" activePane=\"bottomRight\"",
         "activePane=\"bottomRight\" where the pane left to scroll is bottomLeft"},
        {"state=\"frozen\" xSplit=\"2\" ySplit=\"3\" topLeftCell=\"b4\"",
         "topLeftCell=\"b4\" lies in the frozen rows or columns"},
        {"state=\"frozen\" xSplit=\"2\" ySplit=\"3\" topLeftCell=\"C3\"",
         "topLeftCell=\"C3\" lies in the frozen rows or columns"},
        {"state=\"frozen\" xSplit=\"0\"", "a frozen pane without xSplit or ySplit above 0"},
        {"state=\"frozen\" xSplit=\"0\" ySplit=\"0\"", "a frozen pane without xSplit or ySplit above 0"},
        {"state=\"frozen\" xSplit=\"1.5\"", "xSplit=\"1.5\""},
        {"state=\"frozen\" ySplit=\"-2\"", "ySplit=\"-2\""},
        {"state=\"frozen\" xSplit=\"abc\"", "xSplit=\"abc\"", "float"},
        {"state=\"frozen\"", "a frozen pane without xSplit or ySplit above 0"},
        {"state=\"frozen\" ySplit=\"1048576\" xSplit=\"16384\"", "ySplit=\"1048576\"",
         "validation.frozen_rows_out_of_range"},
        {"state=\"frozen\" xSplit=\"16384\"", "xSplit=\"16384\"", "validation.frozen_columns_out_of_range"},
        {"state=\"frozen\" ySplit=\"1\" topLeftCell=\"A$2\"", "topLeftCell=\"A$2\"", "validation.cell_address_invalid"},
        {"state=\"frozen\" ySplit=\"1\" activePane=\"topLeft\"",
         "activePane=\"topLeft\" where the pane left to scroll is bottomLeft"},
    };
    // With 2 columns and 3 rows frozen, b4 fails on its column, which is 2, and C3 on its row.
    // Where both splits are too large the error names ySplit, so the rows are judged first.
    for (const Refused& test : refused) {
        WorkbookPresentation presentation;
        auto result = pane(test.attributes, presentation);
        ASSERT_FALSE(result.has_value()) << test.attributes;
        EXPECT_EQ(result.error().code_text(), "xlsx.invalid_frozen_pane") << test.attributes;
        EXPECT_EQ(result.error().detail, test.detail) << test.attributes;
        if (test.cause_code == "float") {
            EXPECT_EQ(result.error().source()->kind, ReadErrorCauseKind::Float) << test.attributes;
        } else if (!test.cause_code.empty()) {
            EXPECT_EQ(result.error().source()->code, test.cause_code) << test.attributes;
        }
    }
}

TEST(SheetViews, OtherPanesArePreservedWithAWarning)
{
    // The fractional 1500.5 is accepted here, while a frozen pane is refused for 1.5. A pane with
    // no state at all is treated like a split one.
    for (std::string attributes : {"state=\"split\" xSplit=\"1500.5\"", "", "state=\"frozenSplit\""}) {
        WorkbookPresentation presentation;
        ASSERT_TRUE(pane(attributes, presentation)) << attributes;
        ASSERT_EQ(presentation.warnings.size(), 1U);
        EXPECT_EQ(presentation.warnings[0].code.text(), "xlsx.pane.preserved");
        EXPECT_EQ(presentation.warnings[0].message, "worksheet pane state is preserved but not exposed as a frozen pane");
        EXPECT_EQ(presentation.warnings[0].location.sheet_id, 1U);
        EXPECT_TRUE(presentation.sheets.empty());
    }
    // Both calls share these flags. The first pane counts although it was merely preserved with a
    // warning, so the second is refused.
    WorkbookPresentation presentation;
    ViewFlags flags{true, true, false};
    Element split("<pane state=\"split\"/>");
    ASSERT_TRUE(read_pane(split.attributes(), 1, presentation, worksheet_context(), flags));
    auto second = read_pane(split.attributes(), 1, presentation, worksheet_context(), flags);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code_text(), "xlsx.invalid_frozen_pane");
    EXPECT_EQ(second.error().detail, "a second pane in the primary sheetView");
}

} // namespace
} // namespace brindlex::xlsx
