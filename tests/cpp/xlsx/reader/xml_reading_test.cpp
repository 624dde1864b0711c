/*
 * Checks the XML layer beneath the worksheet reader: XmlPartReader's events, attributes,
 * namespaces and depth limit, and the free functions that decode text, resolve references, check
 * declarations and parse integers. A PartReadContext goes along with the reader and most of these
 * functions; it supplies the part name, the limits and the error code that failures report. A
 * reader has to be advanced with next before its attributes or the namespaces in scope are asked
 * for.
 */
#include "brindlex/xlsx/reader/xml_reading.h"

#include "xlsx/reader/reader_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using testing::worksheet_context;

TEST(XmlReading, AttributesAreNormalisedAndResolved)
{
    PartReadContext context = worksheet_context();
    // The raw newline in v is normalised to a space, while the one written as a character
    // reference stays a newline, as XML prescribes. The two namespace declarations are not listed
    // among the attributes, which leaves v, r:id and xml:space.
    XmlPartReader reader("<a xmlns=\"urn:m\" xmlns:r=\"urn:r\" v=\"x\ny&#10;z\" r:id=\"7\" xml:space=\"preserve\"/>",
                         context);
    auto event = reader.next();
    ASSERT_TRUE(event.has_value());
    auto attributes = reader.attributes();
    ASSERT_EQ(attributes.size(), 3U);
    EXPECT_EQ(find_plain_attribute(attributes, "v"), "x y\nz");
    // The plain lookup does not match a prefixed attribute by its local name; r:id is found
    // through its namespace on the next line.
    EXPECT_EQ(find_plain_attribute(attributes, "id"), std::nullopt);
    EXPECT_EQ(reader.find_namespaced_attribute("urn:r", "id"), "7");
    EXPECT_EQ(find_plain_attribute(attributes, "space"), std::nullopt);
    EXPECT_EQ(reader.element_in_namespace("a", "urn:m"), true);
}

TEST(XmlReading, NamespacesOfElements)
{
    PartReadContext context = worksheet_context();
    // The strict form of the namespace name is accepted as spreadsheetml_namespace.
    XmlPartReader strict("<x:a xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><b/></x:a>", context);
    ASSERT_TRUE(strict.next().has_value());
    EXPECT_EQ(strict.element_in_namespace("x:a", spreadsheetml_namespace), true);
    // The reader still stands on x:a, so names are resolved with the declarations made there. An
    // unprefixed name without a default namespace is simply not in the namespace, whereas the
    // undeclared prefix q is an error.
    EXPECT_EQ(strict.element_in_namespace("b", spreadsheetml_namespace), false);
    auto unbound = strict.element_in_namespace("q:b", spreadsheetml_namespace);
    ASSERT_FALSE(unbound.has_value());
    EXPECT_EQ(unbound.error().code_text(), "xlsx.invalid_worksheet");
    EXPECT_EQ(unbound.error().detail, "q");

    PartReadContext attribute_context = worksheet_context();
    // An undeclared prefix on an attribute fails in next itself, before a lookup is made.
    XmlPartReader undeclared("<a q:x=\"1\"/>", attribute_context);
    auto event = undeclared.next();
    ASSERT_FALSE(event.has_value());
    EXPECT_EQ(event.error().detail, "q");
    EXPECT_EQ(event.error().source_id, "xl/worksheets/sheet1.xml");
}

TEST(XmlReading, TextDecodingAndReferences)
{
    PartReadContext context = worksheet_context();
    std::string out;
    // Both the CR LF pair and the lone CR become one LF, and the outer spaces are kept.
    ASSERT_TRUE(decode_text_content(" a\r\nb\rc ", context, out));
    EXPECT_EQ(out, " a\nb\nc ");
    out.clear();
    ASSERT_TRUE(resolve_text_reference("#160", context, out));
    EXPECT_EQ(out, "\xC2\xA0");
    // nbsp is an HTML entity that XML does not predefine, so it is refused by name even though
    // #160 gives the same character.
    auto entity = resolve_text_reference("nbsp", context, out);
    ASSERT_FALSE(entity.has_value());
    EXPECT_EQ(entity.error().detail, "nbsp");
    // XML wants a lower case x for hexadecimal, and character 0 is not allowed. Unlike an unknown
    // entity, these carry no detail.
    for (std::string_view bad : {"#X41", "#0"}) {
        auto refused = resolve_text_reference(bad, context, out);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().code_text(), "xlsx.invalid_worksheet");
        EXPECT_FALSE(refused.error().detail.has_value());
    }
    // C3 opens a two-byte UTF-8 sequence whose second byte is absent.
    auto not_utf8 = decode_text_content("\xC3", context, out);
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().source()->kind, ReadErrorCauseKind::Encoding);
}

TEST(XmlReading, DepthLimitCountsEmptyElements)
{
    // With a limit of 2 the first tree gives three events (a, the empty b, the end of a) and the
    // second gives two more before c, an empty element at depth 3, is refused: 5 in all.
    ReadLimits limits;
    limits.max_xml_depth = 2;
    PartReadContext context{"p", 0, limits, XlsxReadErrorCode::InvalidXml};
    XmlPartReader reader("<a><b/></a><a><b><c/></b></a>", context);
    int elements = 0;
    while (true) {
        auto event = reader.next();
        if (!event) {
            EXPECT_EQ(event.error().code_text(), "xlsx.xml_depth_exceeded");
            break;
        }
        ++elements;
        // Ends the test if the input runs out without an error, so the loop cannot go on for ever.
        ASSERT_NE(event->kind, XmlEventKind::EndOfInput);
    }
    EXPECT_EQ(elements, 5);
}

TEST(XmlReading, TablePartDeclarationsAndTargets)
{
    PartReadContext context{"xl/tables/table1.xml", 0, ReadLimits{}, XlsxReadErrorCode::InvalidXml};
    // The functions take the text between the opening and closing question marks. A version is
    // required, it must be 1.0, and encoding has to come before standalone.
    EXPECT_TRUE(check_xml_declaration("xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"", context));
    EXPECT_FALSE(check_xml_declaration("xml version=\"1.1\"", context));
    EXPECT_FALSE(check_xml_declaration("xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"", context));
    EXPECT_FALSE(check_xml_declaration("xml encoding=\"UTF-8\"", context));
    EXPECT_TRUE(check_pi_target("mso-application", context));
    // XML reserves the target xml in every mix of cases, and a name cannot begin with a digit.
    EXPECT_FALSE(check_pi_target("XmL", context));
    EXPECT_FALSE(check_pi_target("1abc", context));
}

TEST(XmlReading, UnsignedDecimals)
{
    // The bound is inclusive: 4294967295 passes and 4294967296 is too large. A plus sign is
    // allowed if digits follow, while a minus sign is reported as an invalid digit.
    EXPECT_EQ(parse_unsigned_decimal("+42", UINT32_MAX), 42U);
    EXPECT_EQ(parse_unsigned_decimal("4294967295", UINT32_MAX), 4294967295U);
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {" 1", "invalid digit found in string"},
        {"4294967296", "number too large to fit in target type"},
        {"1x", "invalid digit found in string"},
    };
    for (const auto& [bad, message] : refused) {
        auto parsed = parse_unsigned_decimal(bad, UINT32_MAX);
        ASSERT_FALSE(parsed.has_value()) << bad;
        // The parse error has no XLSX code of its own, so it is wrapped as the cause of one before
        // its kind and message are read.
        XlsxReadError error = read_error_with_cause(XlsxReadError(XlsxReadErrorCode::InvalidXml), parsed.error());
        EXPECT_EQ(error.source()->kind, ReadErrorCauseKind::Int) << bad;
        EXPECT_EQ(error.source()->message, message) << bad;
    }
}

} // namespace
} // namespace brindlex::xlsx
