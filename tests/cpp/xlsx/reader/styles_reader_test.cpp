/*
 * Checks how read_styles_part turns a styles part into a list of cell formats and a font count.
 * style_sheet builds the part around a body, read_styles reads it under a fixed source name, and
 * expect_styles_error compares a failure with its code, detail and that same name. The tests go
 * from number format lookup through namespaces and identifier syntax to structure errors and XML
 * limits. A cell format is found by its position among the xf elements of cellXfs, so the expected
 * values are listed in that order.
 */
#include "brindlex/xlsx/reader/styles_reader.h"

#include "brindlex/workbook/read_limits.h"
#include "support/read_error.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brindlex::xlsx {
namespace {

using workbook::NumberFormatKind;

// Given to the reader and expected back in each error that expect_styles_error checks, so both
// sides must use this one constant.
constexpr std::string_view source = "xl/styles.xml";

// The namespace can be replaced to test strict and foreign roots. The body is inserted without
// escaping, so malformed XML can be passed through.
std::string style_sheet(std::string_view body, std::string_view ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main")
{
    // The first raw string ends inside the open xmlns quote; ns fills the value, and the next
    // piece closes both the quote and the tag.
    std::string text = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><styleSheet xmlns=")";
    text += ns;
    text += R"(">)";
    text += body;
    text += "</styleSheet>";
    return text;
}

std::expected<WorkbookStyles, XlsxReadError> read_styles(std::string_view text, const ReadLimits& limits = ReadLimits{})
{
    return read_styles_part(text, source, limits);
}

void expect_styles_error(const std::expected<WorkbookStyles, XlsxReadError>& result, std::string_view code,
                  std::optional<std::string_view> detail = std::nullopt)
{
    // optional<string_view> does not convert to optional<string> implicitly, so the copy is made
    // by hand. A detail left out stays nullopt and is passed on as the expected value.
    std::optional<std::string> expected_detail;
    if (detail.has_value())
        expected_detail = std::string(*detail);
    brindlex::testing::expect_read_error(result, {code, expected_detail, std::string(source)});
}

TEST(StylesReader, MinimalPartHasTheGeneralCodeAndOneFont)
{
    // The part has neither numFmts nor fonts, so the code General comes from identifier 0 itself
    // and the font count from its minimum of one.
    const auto styles = read_styles(style_sheet(R"(<cellXfs count="1"><xf numFmtId="0"/></cellXfs>)"));
    ASSERT_TRUE(styles.has_value());
    ASSERT_EQ(styles->cell_formats.size(), 1u);
    EXPECT_EQ(styles->cell_formats[0].id, 0u);
    EXPECT_EQ(styles->cell_formats[0].code, std::optional<std::string>("General"));
    EXPECT_EQ(styles->cell_formats[0].kind, NumberFormatKind::General);
    EXPECT_EQ(styles->font_count, 1u);
    // Without a styles part the load uses a format without code: not the same.
    EXPECT_NE(styles->cell_formats[0], default_workbook_styles().cell_formats[0]);
}

TEST(StylesReader, DeclaredAndBuiltInFormatsFollowTheXfOrder)
{
    // Several entries are here to be left out or overruled. The declared code for 14 takes the
    // place of the built-in one, the xf in cellStyleXfs adds no cell format, and the numFmt inside
    // dxf neither replaces the 164 declared above nor counts as its duplicate.
    // applyNumberFormat="0" does not stop the xf from using its format.
    const auto styles = read_styles(style_sheet(
        R"(<numFmts count="3"><numFmt numFmtId="164" formatCode="0.000"/><numFmt numFmtId="14" formatCode="d-mmm-yy"/>)"
        R"(<numFmt numFmtId="165" formatCode="[h]:mm"/></numFmts>)"
        R"(<fonts count="3"><font/><font><b/></font><font/></fonts>)"
        R"(<cellStyleXfs><xf numFmtId="22"/></cellStyleXfs>)"
        R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="164" applyNumberFormat="0"/><xf numFmtId="14"/>)"
        R"(<xf numFmtId="170"/><xf numFmtId="5"/><xf numFmtId="+007"><alignment/></xf></cellXfs>)"
        R"(<dxfs><dxf><numFmt numFmtId="164" formatCode="other"/></dxf></dxfs>)"));
    ASSERT_TRUE(styles.has_value()) << styles.error().display();
    ASSERT_EQ(styles->cell_formats.size(), 6u);
    // Identifiers 170, 5 and 7 are not declared in the part: they are kept with no code and the
    // kind Number, so an unknown identifier is not an error. The last one is written "+007".
    const struct {
        std::uint32_t id;
        std::optional<std::string> code;
        NumberFormatKind kind;
    } expected[] = {
        {0, "General", NumberFormatKind::General}, {164, "0.000", NumberFormatKind::Number},
        {14, "d-mmm-yy", NumberFormatKind::Date},  {170, std::nullopt, NumberFormatKind::Number},
        {5, std::nullopt, NumberFormatKind::Number}, {7, std::nullopt, NumberFormatKind::Number},
    };
    // The fixed bound of 6 relies on the size assertion above, which ends the test before an index
    // could go out of range.
    for (std::size_t index = 0; index < 6; ++index) {
        EXPECT_EQ(styles->cell_formats[index].id, expected[index].id) << index;
        EXPECT_EQ(styles->cell_formats[index].code, expected[index].code) << index;
        EXPECT_EQ(styles->cell_formats[index].kind, expected[index].kind) << index;
    }
    // Counted from the font elements in the part.
    EXPECT_EQ(styles->font_count, 3u);
}

TEST(StylesReader, StrictNamespaceAndForeignElements)
{
    const auto strict = read_styles(style_sheet(R"(<fonts/><cellXfs><xf numFmtId="46"/></cellXfs>)",
                                         "http://purl.oclc.org/ooxml/spreadsheetml/main"));
    ASSERT_TRUE(strict.has_value());
    // Identifier 46 is classified as a duration by its number alone, as the part declares no code
    // for it.
    EXPECT_EQ(strict->cell_formats[0].kind, NumberFormatKind::Duration);
    // An empty fonts element gives the same count of one as a missing one.
    EXPECT_EQ(strict->font_count, 1u);

    // Foreign elements below the root are ignored, also a second cellXfs there.
    const auto foreign = read_styles(style_sheet(R"(<x:cellXfs xmlns:x="urn:other"><x:xf/></x:cellXfs>)"
                                          R"(<cellXfs><xf numFmtId="20"/></cellXfs>)"));
    ASSERT_TRUE(foreign.has_value());
    ASSERT_EQ(foreign->cell_formats.size(), 1u);
    // The kind shows that the xf with identifier 20 was the one read, not the foreign one in front
    // of it.
    EXPECT_EQ(foreign->cell_formats[0].kind, NumberFormatKind::Time);

    // The local name styleSheet is not enough: a root in another namespace and a root in none get
    // the same refusal.
    expect_styles_error(read_styles(R"(<styleSheet xmlns="urn:other"><cellXfs><xf numFmtId="0"/></cellXfs></styleSheet>)"),
                 "xlsx.invalid_styles", "the root element is not one styleSheet in the main namespace");
    expect_styles_error(read_styles(R"(<styleSheet><cellXfs><xf numFmtId="0"/></cellXfs></styleSheet>)"), "xlsx.invalid_styles",
                 "the root element is not one styleSheet in the main namespace");
    // Here y is bound to no namespace, which refuses the part, while the declared prefix x above
    // was merely skipped. The detail is the prefix alone.
    expect_styles_error(read_styles(style_sheet(R"(<y:cellXfs><xf numFmtId="0"/></y:cellXfs>)")), "xlsx.invalid_styles", "y");
}

TEST(StylesReader, NumFmtIdSyntax)
{
    // A case without an id must be refused. One plus sign and leading zeros are accepted; spaces,
    // a minus sign, a fraction, an empty value and a lone plus are not. 4294967295 is the largest
    // 32-bit value, so one more overflows.
    const struct {
        std::string_view value;
        std::optional<std::uint32_t> id;
    } cases[] = {
        {"+7", 7}, {"007", 7}, {"4294967295", 4294967295u},
        {" 7", std::nullopt}, {"-7", std::nullopt}, {"7.0", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"4294967296", std::nullopt},
    };
    for (const auto& test : cases) {
        const auto styles = read_styles(style_sheet(std::string(R"(<cellXfs><xf numFmtId=")") + std::string(test.value) +
                                             R"("/></cellXfs>)"));
        if (test.id.has_value()) {
            ASSERT_TRUE(styles.has_value()) << test.value;
            EXPECT_EQ(styles->cell_formats[0].id, *test.id);
        } else {
            expect_styles_error(styles, "xlsx.invalid_styles",
                         "xf numFmtId=\"" + std::string(test.value) + "\" is not an unsigned 32-bit integer");
            // The integer parse is recorded as the cause for each refused value, the empty and the
            // overflowing one included.
            EXPECT_EQ(styles.error().cause->kind, ReadErrorCauseKind::Int) << test.value;
        }
    }
}

// numFmtId is optional on a cell format: without it the format is General,
// as the file format says; a number format still needs its own.
TEST(StylesReader, CellFormatWithoutNumFmtIdIsGeneral)
{
    // The xf with 164 stands between the two without an identifier, so the last one would show it
    // if a value were carried over from the element before.
    const auto styles = read_styles(style_sheet(R"(<numFmts><numFmt numFmtId="164" formatCode="0.0"/></numFmts>)"
                                         R"(<cellXfs><xf fontId="0"/><xf numFmtId="164"/><xf applyNumberFormat="1"/></cellXfs>)"));
    ASSERT_TRUE(styles.has_value()) << styles.error().debug();
    ASSERT_EQ(styles->cell_formats.size(), 3u);
    EXPECT_EQ(styles->cell_formats[0].id, 0u);
    EXPECT_EQ(styles->cell_formats[0].kind, NumberFormatKind::General);
    EXPECT_EQ(styles->cell_formats[1].code, std::optional<std::string>("0.0"));
    EXPECT_EQ(styles->cell_formats[2].id, 0u);
}

// Without any cell format, style 0 is the General format, as with one xf
// of numFmtId 0; the worksheet reader still refuses every other index.
TEST(StylesReader, NoCellFormatIsOneGeneralFormat)
{
    // The three bodies are a missing cellXfs, a self-closed one and an empty pair of tags with
    // count 0.
    for (const std::string body : {"", "<cellXfs/>", "<cellXfs count=\"0\"></cellXfs>"}) {
        const auto styles = read_styles(style_sheet(body));
        ASSERT_TRUE(styles.has_value()) << body << ": " << styles.error().debug();
        ASSERT_EQ(styles->cell_formats.size(), 1u) << body;
        // Comparing whole formats also covers the code, which must be "General" as for an explicit
        // identifier 0, not absent as in default_workbook_styles.
        EXPECT_EQ(styles->cell_formats[0], read_styles(style_sheet(R"(<cellXfs><xf numFmtId="0"/></cellXfs>)"))->cell_formats[0]);
        EXPECT_EQ(styles->cell_formats[0].kind, NumberFormatKind::General);
    }
}

TEST(StylesReader, StructureErrors)
{
    // The duplicate identifier is refused although both entries have the same code, and a second
    // fonts or numFmts is refused even when both are empty. The last case closes cellXfs while its
    // xf is open; that error carries no detail.
    const struct {
        std::string body;
        std::string_view code;
        std::optional<std::string_view> detail;
    } cases[] = {
        {R"(<numFmts><numFmt numFmtId="164"/></numFmts><cellXfs><xf numFmtId="0"/></cellXfs>)",
         "xlsx.invalid_styles", "missing attribute formatCode of numFmt"},
        {R"(<numFmts><numFmt formatCode="0"/></numFmts><cellXfs><xf numFmtId="0"/></cellXfs>)",
         "xlsx.invalid_styles", "missing attribute numFmtId of numFmt"},
        {R"(<numFmts><numFmt numFmtId="1x" formatCode="0"/></numFmts><cellXfs><xf numFmtId="0"/></cellXfs>)",
         "xlsx.invalid_styles", "numFmt numFmtId=\"1x\" is not an unsigned 32-bit integer"},
        {R"(<numFmts><numFmt numFmtId="164" formatCode="0"/><numFmt numFmtId="164" formatCode="0"/></numFmts>)"
         R"(<cellXfs><xf numFmtId="0"/></cellXfs>)",
         "xlsx.invalid_styles", "duplicate number format identifier: numFmt numFmtId=\"164\""},
        {R"(<cellXfs><xf numFmtId="0"/></cellXfs><cellXfs><xf numFmtId="0"/></cellXfs>)", "xlsx.invalid_styles",
         "a second cellXfs element"},
        {R"(<fonts/><fonts/><cellXfs><xf numFmtId="0"/></cellXfs>)", "xlsx.invalid_styles", "a second fonts element"},
        {R"(<numFmts/><numFmts/><cellXfs><xf numFmtId="0"/></cellXfs>)", "xlsx.invalid_styles",
         "a second numFmts element"},
        {R"(<cellXfs><xf numFmtId="0"></cellXfs>)", "xlsx.invalid_styles", std::nullopt},
    };
    for (const auto& test : cases)
        expect_styles_error(read_styles(style_sheet(test.body)), test.code, test.detail);

    // An empty code is accepted and kept.
    const auto empty_code = read_styles(style_sheet(
        R"(<numFmts><numFmt numFmtId="164" formatCode=""/></numFmts><cellXfs><xf numFmtId="164"/></cellXfs>)"));
    ASSERT_TRUE(empty_code.has_value());
    // An empty code is a code: it stays distinct from the nullopt that an undeclared identifier
    // gets.
    EXPECT_EQ(empty_code->cell_formats[0].code, std::optional<std::string>(""));
    EXPECT_EQ(empty_code->cell_formats[0].kind, NumberFormatKind::Number);

    // A second root and a document type declaration.
    expect_styles_error(read_styles(style_sheet(R"(<cellXfs><xf numFmtId="0"/></cellXfs>)") +
                      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>)"),
                 "xlsx.invalid_styles", "the root element is not one styleSheet in the main namespace");
    // The document type stands before the XML declaration and is met first, so it decides the code
    // instead of the declaration being out of place.
    expect_styles_error(read_styles(std::string("<!DOCTYPE styleSheet>") + style_sheet(R"(<cellXfs><xf numFmtId="0"/></cellXfs>)")),
                 "xlsx.forbidden_xml_construct");
}

TEST(StylesReader, DepthAndAttributeLimits)
{
    ReadLimits limits;
    // styleSheet is at depth 1, cellXfs at 2 and xf at 3, so the limit is inclusive.
    limits.max_xml_depth = 3;
    // Depth 3 is the xf; its child at depth 4 is one too deep, also when empty.
    EXPECT_TRUE(read_styles(style_sheet(R"(<cellXfs><xf numFmtId="0"/></cellXfs>)"), limits).has_value());
    expect_styles_error(read_styles(style_sheet(R"(<cellXfs><xf numFmtId="0"><alignment/></xf></cellXfs>)"), limits),
                 "xlsx.xml_depth_exceeded");

    // Starts again from the defaults so that the depth limit of 3 plays no part in the attribute
    // checks.
    limits = ReadLimits{};
    // Two attributes on the xf pass and a third is refused. The version, encoding and standalone
    // entries of the XML declaration are not counted, since the accepted part carries all three.
    limits.max_xml_attributes = 2;
    EXPECT_TRUE(read_styles(style_sheet(R"(<cellXfs><xf numFmtId="0" fontId="0"/></cellXfs>)"), limits).has_value());
    expect_styles_error(read_styles(style_sheet(R"(<cellXfs><xf numFmtId="0" fontId="0" fillId="0"/></cellXfs>)"), limits),
                 "xlsx.xml_attributes_exceeded");
}

} // namespace
} // namespace brindlex::xlsx
