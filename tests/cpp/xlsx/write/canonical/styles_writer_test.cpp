/*
 * Follows number formats from a plain list into the XML of the styles part.
 * check_number_format_ids gathers the distinct formats and the custom codes into a plan,
 * style_index_of finds a format's place in that plan, and write_canonical_styles turns the plan
 * into text. The expected XML is compared literally, so attribute order and self-closing forms are
 * part of what must not change.
 */
#include "brindlex/xlsx/write/canonical/styles_writer.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using workbook::NumberFormat;
using workbook::NumberFormatKind;

TEST(StylesWriterTest, DefaultPlanGivesTheSmallStylesPart)
{
    // An empty plan still gives one cell format, index 0, and leaves the numFmts element out
    // altogether.
    std::string part = write_canonical_styles(StylesPlan{}).value();
    EXPECT_EQ(part,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><styleSheet "
              "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><fonts count=\"1\"><font><sz val=\"11\"/>"
              "<name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/></font></fonts><fills count=\"2\"><fill>"
              "<patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
              "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs "
              "count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\">"
              "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles count=\"1\">"
              "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/><tableStyles "
              "count=\"0\" defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>");
    EXPECT_EQ(part.size(), 848U);
}

TEST(StylesWriterTest, PlanOrdersFormatsByFirstUseAndCustomIdsByValue)
{
    // Seven entries give six cell formats, as the fifth repeats the second. The last has ID 0 but
    // is not equal to the default NumberFormat, so it gets index 5 and not 0.
    const NumberFormat formats[] = {
        {},
        {1000, "0.000", NumberFormatKind::Number},
        {14, "mm-dd-yy", NumberFormatKind::Date},
        {164, "\"q\"&0\n", NumberFormatKind::Number},
        {1000, "0.000", NumberFormatKind::Number},
        {1000, "0.000", NumberFormatKind::Date},  // same code, other kind: a cell format of its own
        {0, "General", NumberFormatKind::General},
    };
    StylesPlan plan = check_number_format_ids(formats).value();
    ASSERT_EQ(plan.cell_formats.size(), 6U);
    EXPECT_EQ(style_index_of(plan, formats[1]), 1U);
    EXPECT_EQ(style_index_of(plan, formats[5]), 4U);
    EXPECT_EQ(style_index_of(plan, formats[6]), 5U);
    EXPECT_EQ(style_index_of(plan, NumberFormat{}), 0U);
    std::string part = write_canonical_styles(plan).value();
    // ID 1000 was used first, yet 164 leads here; 1000 is listed once though two cell formats
    // share it. The line feed must be a character reference, because an XML parser turns a raw one
    // in an attribute into a space.
    EXPECT_NE(part.find("<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"&quot;q&quot;&amp;0&#xA;\"/>"
                        "<numFmt numFmtId=\"1000\" formatCode=\"0.000\"/></numFmts>"),
              std::string::npos);
    EXPECT_NE(part.find("<cellXfs count=\"6\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                        "<xf numFmtId=\"1000\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                        "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"),
              std::string::npos);
    EXPECT_NE(part.find("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"), std::string::npos);
}

TEST(StylesWriterTest, OneCustomIdWithTwoCodesIsRefused)
{
    // The differing code alone causes the refusal: ID 1000 above was accepted with two kinds
    // because its code was the same.
    const NumberFormat formats[] = {{200, "0.0", NumberFormatKind::Number}, {200, "0.00", NumberFormatKind::Number}};
    EXPECT_WRITE_ERROR(check_number_format_ids(formats), "xlsx.write.conflicting_part_operation",
                       "multiple write operations target the same package part: one custom number-format ID is "
                       "associated with multiple format codes");
    // Filling the plan by hand skips check_number_format_ids, so this refusal has to come from the
    // writer itself.
    StylesPlan plan;
    plan.custom_formats.emplace(164, "bad\x01");
    EXPECT_WRITE_ERROR(write_canonical_styles(plan), "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: cell text contains a character forbidden by XML 1.0");
}

} // namespace
} // namespace brindlex::xlsx
