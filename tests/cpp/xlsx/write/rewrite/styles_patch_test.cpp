/*
 * Pins down how update_styles_part extends a styles part so that cells can take new number
 * formats. Each request maps a cell to a base style index and a number format; the update returns
 * the new XML together with the style index each cell should use. The success cases compare the
 * whole output text, so attribute order and copied markup count as much as the values. The other
 * tests cover a part built with no source, the refusals with the part they name, and the depth and
 * size limits at and just past their edge.
 */
#include "brindlex/xlsx/write/rewrite/styles_patch.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

constexpr std::string_view styles_part = "xl/styles.xml";
// Start of the messages that give a detail. Two refusals below, a numFmtId that is no number and a
// malformed part, expect the bare sentence without the colon.
constexpr std::string_view invalid = "generated XLSX XML is invalid: ";

// With prefix "x" the root becomes x:styleSheet with xmlns:x; with none it declares the default
// namespace. The children go in as given, so a caller using a prefix has to write it on them too.
std::string styles_xml(std::string_view children, std::string_view prefix = "")
{
    std::string p = prefix.empty() ? std::string() : std::string(prefix) + ":";
    return "<" + p + "styleSheet xmlns" + (prefix.empty() ? "" : ":" + std::string(prefix)) +
           "=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + std::string(children) + "</" + p +
           "styleSheet>";
}

// Holds an id and no format code, so a request made with it adds no numFmt element. The kind is
// Date for whatever id is passed, including the 0 and 10 used below.
workbook::NumberFormat built_in(std::uint32_t id) { return workbook::NumberFormat{id, std::nullopt, workbook::NumberFormatKind::Date}; }
workbook::NumberFormat custom(std::uint32_t id, std::string code)
{
    return workbook::NumberFormat{id, std::move(code), workbook::NumberFormatKind::Number};
}

// The listed order of the entries does not matter. The cases below list cell {1, 2, 1} before {1,
// 1, 1} and {2, 1, 1} before {1, 5, 5}, yet new styles are numbered in the order of the cells.
StyleRequests requests(std::vector<std::pair<workbook::SheetCell, StyleRequest>> entries)
{
    return StyleRequests(entries.begin(), entries.end());
}

TEST(StylesPatch, NewFormatsAndCellFormatsWithCounts)
{
    struct Case {
        std::string name;
        std::string xml;
        StyleRequests requests;
        // Compared as a whole string, so a change in attribute order or spacing fails the case.
        std::string expected;
        // The index into the output's cellXfs for each requested cell, whether the entry is new or
        // was there before.
        std::map<workbook::SheetCell, std::uint64_t> cell_styles;
    };
    // In the first case base 0 is copied with its alignment child, its old numFmtId and
    // applyNumberFormat are dropped and the new ones put last. Both cells share that copy as index
    // 1, and the wrong count of 9 becomes 2. In the second case base 1 already has id 164, so
    // nothing is appended and the cell keeps index 1. In the third, tab, line feed and carriage
    // return in a code become character references, since an XML reader turns the bare characters
    // in an attribute into spaces.
    std::vector<Case> cases = {
        {"built-in id: a derived xf with its children; shared by equal requests; counts last and corrected",
         styles_xml(R"(<fonts count="1"><font/></fonts><cellXfs foo="x" count="9"><xf numFmtId="0" applyNumberFormat="0" fontId="0"><alignment wrapText="1"/></xf></cellXfs>)"),
         requests({{{1, 2, 1}, {0, built_in(14)}}, {{1, 1, 1}, {0, built_in(14)}}}),
         styles_xml(R"(<fonts count="1"><font/></fonts><cellXfs foo="x" count="2"><xf numFmtId="0" applyNumberFormat="0" fontId="0"><alignment wrapText="1"/></xf>)"
                R"(<xf fontId="0" numFmtId="14" applyNumberFormat="1"><alignment wrapText="1"/></xf></cellXfs>)"),
         {{{1, 1, 1}, 1}, {{1, 2, 1}, 1}}},
        {"a base already carrying the id keeps its index; the counts are still written",
         styles_xml(R"(<numFmts><numFmt numFmtId="164" formatCode="0.0"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs>)"),
         requests({{{1, 1, 1}, {1, custom(164, "0.0")}}}),
         styles_xml(R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="0.0"/></numFmts><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs>)"),
         {{{1, 1, 1}, 1}}},
        {"custom ids the source lacks: a numFmts element before the first child, codes escaped",
         styles_xml(R"(<!-- c --><x:fonts/><x:cellXfs count="1"><x:xf numFmtId="0"/></x:cellXfs>)", "x"),
         requests({{{2, 1, 1}, {0, custom(165, "a&<>\"'\t\n\r")}}, {{1, 5, 5}, {0, custom(164, "0.000")}}}),
         styles_xml(R"(<!-- c --><numFmts count="2"><numFmt numFmtId="164" formatCode="0.000"/><numFmt numFmtId="165" formatCode="a&amp;&lt;&gt;&quot;&apos;&#x9;&#xA;&#xD;"/></numFmts>)"
                R"(<x:fonts/><x:cellXfs count="3"><x:xf numFmtId="0"/><x:xf numFmtId="164" applyNumberFormat="1"/><x:xf numFmtId="165" applyNumberFormat="1"/></x:cellXfs>)",
                "x"),
         {{{1, 5, 5}, 1}, {{2, 1, 1}, 2}}},
        {"empty numFmts and cellXfs-with-content: new numFmt after the source ones; built-ins add none",
         styles_xml(R"(<numFmts/><cellXfs><xf numFmtId="3"/></cellXfs>)"),
         requests({{{1, 1, 1}, {0, custom(170, "#")}}, {{1, 1, 2}, {0, built_in(10)}}}),
         styles_xml(R"(<numFmts count="1"><numFmt numFmtId="170" formatCode="#"/></numFmts><cellXfs count="3"><xf numFmtId="3"/>)"
                R"(<xf numFmtId="170" applyNumberFormat="1"/><xf numFmtId="10" applyNumberFormat="1"/></cellXfs>)"),
         {{{1, 1, 1}, 1}, {{1, 1, 2}, 2}}},
        {"a source without numFmts and only built-in ids gets none",
         styles_xml(R"(<cellXfs count="1"><xf numFmtId="0"/></cellXfs>)"), requests({{{1, 1, 1}, {0, built_in(14)}}}),
         styles_xml(R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/></cellXfs>)"),
         {{{1, 1, 1}, 1}}},
    };
    for (const Case& test : cases) {
        auto update = update_styles_part(test.xml, styles_part, test.requests, SaveLimits{});
        ASSERT_TRUE(update.has_value()) << test.name << ": " << update.error().display();
        // The result has two layers: the outer one holds an error or a success, and the inner one
        // is empty when there was nothing to update, as with the empty requests below.
        ASSERT_TRUE(update->has_value()) << test.name;
        EXPECT_EQ((*update)->styles_xml, test.expected) << test.name;
        EXPECT_EQ((*update)->cell_styles, test.cell_styles) << test.name;
    }
    // No requests: nothing, with or without a source part.
    EXPECT_FALSE(update_styles_part(std::string_view("<x/>"), styles_part, {}, SaveLimits{}).value().has_value());
    EXPECT_FALSE(update_styles_part(std::nullopt, styles_part, {}, SaveLimits{}).value().has_value());
}

TEST(StylesPatch, CanonicalPartWithoutASource)
{
    workbook::NumberFormat date = workbook::new_built_in_number_format(14, workbook::NumberFormatKind::Date).value();
    // Without a source the part is made from scratch. It already has a style 0 to serve as the
    // base, so the derived date style lands at index 1.
    auto update = update_styles_part(std::nullopt, styles_part, requests({{{1, 1, 1}, {0, date}}}), SaveLimits{});
    ASSERT_TRUE(update.has_value() && update->has_value());
    EXPECT_EQ((*update)->cell_styles, (std::map<workbook::SheetCell, std::uint64_t>{{{1, 1, 1}, 1}}));
    // Looks for the id alone, which leaves the rest of the generated part free to change without
    // breaking this test.
    EXPECT_NE((*update)->styles_xml.find("numFmtId=\"14\""), std::string::npos);
    // Base 1 does not exist in the part made from scratch. A style that a request would add cannot
    // serve as its own base.
    EXPECT_WRITE_ERROR(update_styles_part(std::nullopt, styles_part, requests({{{1, 1, 1}, {1, date}}}), SaveLimits{}),
                       "xlsx.write.invalid_generated_xml", std::string(invalid) + "cell references an unavailable base style");
}

TEST(StylesPatch, Refusals)
{
    std::string conflict = std::string(invalid) + "one custom number-format ID is associated with multiple format codes";
    std::string missing = std::string(invalid) + "styles part does not contain cellXfs";
    std::string base = std::string(invalid) + "cell references an unavailable base style";
    // A single xf puts base index 1 just past the end, and id 164 is bound to "0.0", so a request
    // for 164 with "0.00" contradicts the source.
    std::string one_xf = styles_xml(R"(<numFmts><numFmt numFmtId="164" formatCode="0.0"/></numFmts><cellXfs><xf numFmtId="0"/></cellXfs>)");
    struct Case {
        std::string name;
        std::string xml;
        StyleRequests requests;
        std::string expected;
    };
    // A numFmtId listed twice in the source is refused even when both codes are equal and the
    // request is for built-in id 14, so the source list is checked whatever is asked for. An
    // absent cellXfs, a self-closed one and one with no xf inside all give the same message, as
    // none of them has a base to derive from.
    std::vector<Case> cases = {
        {"base style past the entries", one_xf, requests({{{1, 1, 1}, {1, built_in(14)}}}), base},
        {"a base without numFmtId", styles_xml(R"(<cellXfs><xf/></cellXfs>)"), requests({{{1, 1, 1}, {0, built_in(14)}}}), base},
        {"a custom id without code", one_xf, requests({{{1, 1, 1}, {0, workbook::NumberFormat{170, std::nullopt, {}}}}}), conflict},
        {"a custom id the source defines otherwise", one_xf, requests({{{1, 1, 1}, {0, custom(164, "0.00")}}}), conflict},
        {"two requests with different codes", one_xf,
         requests({{{1, 1, 1}, {0, custom(170, "a")}}, {{1, 1, 2}, {0, custom(170, "b")}}}), conflict},
        {"a source numFmtId listed twice",
         styles_xml(R"(<numFmts><numFmt numFmtId="164" formatCode="0"/><numFmt numFmtId="164" formatCode="0"/></numFmts><cellXfs><xf numFmtId="0"/></cellXfs>)"),
         requests({{{1, 1, 1}, {0, built_in(14)}}}), conflict},
        {"no cellXfs", styles_xml("<fonts/>"), requests({{{1, 1, 1}, {0, built_in(14)}}}), missing},
        {"an empty cellXfs", styles_xml("<cellXfs/>"), requests({{{1, 1, 1}, {0, built_in(14)}}}), missing},
        {"a cellXfs without xf", styles_xml("<cellXfs></cellXfs>"), requests({{{1, 1, 1}, {0, built_in(14)}}}), missing},
        {"a numFmtId that is no number", styles_xml(R"(<cellXfs><xf numFmtId="-1"/></cellXfs>)"),
         requests({{{1, 1, 1}, {0, built_in(14)}}}), "generated XLSX XML is invalid"},
        {"a malformed part", styles_xml("<cellXfs><xf numFmtId=\"0\"/></cellXf>"), requests({{{1, 1, 1}, {0, built_in(14)}}}),
         "generated XLSX XML is invalid"},
    };
    for (const Case& test : cases) {
        auto update = update_styles_part(test.xml, styles_part, test.requests, SaveLimits{});
        // Stops the test on an unexpected success, since the lines below read error().
        ASSERT_FALSE(update.has_value()) << test.name;
        EXPECT_EQ(update.error().code(), "xlsx.write.invalid_generated_xml") << test.name;
        EXPECT_EQ(update.error().display(), test.expected) << test.name;
        // These faults are all reported against the styles part, including those that a request
        // brings in, such as two codes for id 170.
        EXPECT_EQ(update.error().source_id, std::optional<std::string>(styles_part)) << test.name;
    }
    // The control character U+0001 cannot be written in XML 1.0 even as a character reference, so
    // the code is refused and not escaped as a tab is.
    auto forbidden = update_styles_part(one_xf, styles_part, requests({{{1, 1, 1}, {0, custom(170, "\x01")}}}), SaveLimits{});
    EXPECT_WRITE_ERROR(forbidden, "xlsx.write.invalid_generated_xml",
                       std::string(invalid) + "cell text contains a character forbidden by XML 1.0");
    // Unlike the refusals above, this error names no part: the bad text came from the request.
    EXPECT_FALSE(forbidden.error().source_id.has_value());
}

TEST(StylesPatch, DepthAndSizeLimitsAtAndPast)
{
    // Nests four deep (styleSheet, cellXfs, xf, alignment), which sets the two depth limits below.
    std::string xml = styles_xml(R"(<cellXfs><xf numFmtId="0"><alignment/></xf></cellXfs>)");
    // Base 0 already has number format 0, so it is reused. The output is the source plus '
    // count="1"' on cellXfs, ten characters longer.
    StyleRequests one = requests({{{1, 1, 1}, {0, built_in(0)}}});  // no new xf: the output only gains counts
    SaveLimits limits;
    limits.max_xml_depth = 4;
    EXPECT_TRUE(update_styles_part(xml, styles_part, one, limits).has_value());
    limits.max_xml_depth = 3;
    EXPECT_WRITE_ERROR(update_styles_part(xml, styles_part, one, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_xml_depth: 4 > 3");
    limits = SaveLimits{};
    // Measured under the default limits first, so the size checks below follow the real output and
    // not a fixed number.
    std::string output = update_styles_part(xml, styles_part, one, limits).value()->styles_xml;
    limits.max_rewritten_xml_bytes = output.size();
    EXPECT_TRUE(update_styles_part(xml, styles_part, one, limits).has_value());
    // The source is ten characters shorter than the output and still fits here, so it is the
    // output that goes past the limit, and the message reports its size.
    limits.max_rewritten_xml_bytes = output.size() - 1;
    EXPECT_WRITE_ERROR(update_styles_part(xml, styles_part, one, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " + std::to_string(output.size()) +
                           " > " + std::to_string(output.size() - 1));
    // Now the source is already too large. The message gives the source's size and not the
    // output's, so the input is measured before anything is built from it.
    limits.max_rewritten_xml_bytes = xml.size() - 1;
    EXPECT_WRITE_ERROR(update_styles_part(xml, styles_part, one, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " + std::to_string(xml.size()) +
                           " > " + std::to_string(xml.size() - 1));
}

} // namespace
} // namespace brindlex::xlsx
