/*
 * Pins down how text becomes XML: what each escape mode replaces, what it refuses, and how
 * attributes are appended to a string that is still being built. Tables of input and expected
 * output run through escape_xml_text, while append_escaped_xml_text and write_attribute work on a
 * caller's string, which must be unchanged after a failure. Two further checks decide when
 * whitespace needs to be marked as significant. The expected strings are exact, so a change to one
 * mode shows up here character by character.
 */
#include "brindlex/xlsx/write/archive/xml_writer.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

TEST(XmlWriterTest, EscapesByMode)
{
    struct Case {
        std::string_view text;
        std::string_view element;
        std::string_view attribute;
        std::string_view quoted;
    };
    // A carriage return needs a reference in each mode, because an XML parser turns a raw CR LF
    // into a single LF. Attributes also need references for tab and newline, which attribute
    // normalization would turn into spaces. The quoted mode escapes quotes as an attribute does
    // but keeps tab and newline raw.
    const Case cases[] = {
        {"", "", "", ""},
        {"a\r\nb", "a&#xD;\nb", "a&#xD;&#xA;b", "a&#xD;\nb"},
        {"it's \"&\"", "it's \"&amp;\"", "it&apos;s &quot;&amp;&quot;", "it&apos;s &quot;&amp;&quot;"},
        {"a>b<c", "a&gt;b&lt;c", "a&gt;b&lt;c", "a&gt;b&lt;c"},
        {"tab\there", "tab\there", "tab&#x9;here", "tab\there"},
        {"\xF0\x9F\x98\x80 \xC3\xA9", "\xF0\x9F\x98\x80 \xC3\xA9", "\xF0\x9F\x98\x80 \xC3\xA9", "\xF0\x9F\x98\x80 \xC3\xA9"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(escape_xml_text(entry.text, EscapeMode::ElementText).value(), entry.element) << entry.text;
        EXPECT_EQ(escape_xml_text(entry.text, EscapeMode::Attribute).value(), entry.attribute) << entry.text;
        EXPECT_EQ(escape_xml_text(entry.text, EscapeMode::QuotedElementText).value(), entry.quoted) << entry.text;
    }
}

TEST(XmlWriterTest, CharactersOutsideXmlFailAndAppendNothing)
{
    // The NUL case needs its explicit length of 3, since a string_view made from a plain literal
    // would stop at the NUL and hold only "a". The two lone high-byte cases differ: EF BF BF is
    // well-formed UTF-8 for U+FFFF, while FF is not UTF-8 at all.
    for (std::string_view text : {std::string_view("a\x01", 2), std::string_view("\x0B"), std::string_view("x\xEF\xBF\xBE"),
                                  std::string_view("\xEF\xBF\xBF"), std::string_view("\xFF"), std::string_view("a\0b", 3)}) {
        // The same string goes through the three modes and the attribute call. Inputs such as
        // "a\x01" begin with a valid character, so a writer that appended as it went would leave
        // "kepta" here.
        std::string out = "kept";
        for (EscapeMode mode : {EscapeMode::ElementText, EscapeMode::Attribute, EscapeMode::QuotedElementText}) {
            EXPECT_WRITE_ERROR(append_escaped_xml_text(out, text, mode), "xlsx.write.invalid_generated_xml",
                               "generated XLSX XML is invalid: cell text contains a character forbidden by XML 1.0");
            EXPECT_EQ(out, "kept");
        }
        // The name and opening quote must not stay behind either when the value is refused.
        EXPECT_FALSE(write_attribute(out, "name", text).has_value());
        EXPECT_EQ(out, "kept");
        EXPECT_FALSE(check_xml_char(text).has_value());
        EXPECT_FALSE(check_xml_char(text).error().source_id.has_value());
    }
    EXPECT_TRUE(check_xml_char("\t\xF0\x9F\x98\x80").has_value());
}

TEST(XmlWriterTest, CellTextWritesTheEscapeForm)
{
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // A control character becomes _xHHHH_ with uppercase digits, but a carriage return is still a
    // reference. Text that already looks like the form gets its first underscore written as
    // _x005F_, or a reader would decode "_x0041_" to "A". A capital X, a non-hex digit or a
    // missing end does not match. In "__x00a1_" the form starts at the second underscore, and
    // lowercase digits count.
    const Case cases[] = {
        {std::string_view("a\x01\x1F\0b", 5), "a_x0001__x001F__x0000_b"},
        {"tab\tline\ncr\r", "tab\tline\ncr&#xD;"},
        {"_x0041_ and _X0041_ and _x00G1_ and _x004", "_x005F_x0041_ and _X0041_ and _x00G1_ and _x004"},
        {"__x00a1_", "__x005F_x00a1_"},
        {"a<b & 'c'", "a&lt;b &amp; 'c'"},
        {"x\xEF\xBF\xBE y\xEF\xBF\xBF", "x_xFFFE_ y_xFFFF_"},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(escape_xml_text(entry.text, EscapeMode::CellText).value(), entry.written) << entry.text;
    // What the escape form cannot carry still fails: invalid UTF-8; outside cell text, the two non-characters.
    EXPECT_FALSE(escape_xml_text("\xFF", EscapeMode::CellText).has_value());
    EXPECT_FALSE(escape_xml_text("x\xEF\xBF\xBE", EscapeMode::ElementText).has_value());
    // This rule differs from needs_space_preserve on empty text: here it gives false, there true.
    EXPECT_TRUE(needs_value_space_preserve(" 10 "));
    EXPECT_FALSE(needs_value_space_preserve(""));
}

// An escaped attribute (a table column's name) writes every control in its
// escape form, a literal escape form behind "_x005F_", and quotes as references.
TEST(XmlWriterTest, EscapedAttributeWritesTheEscapeForm)
{
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // Tab, newline and carriage return take the _xHHHH_ form here, where the plain attribute mode
    // writes references such as &#xA;.
    const Case cases[] = {
        {"Purchase\n price", "Purchase_x000A_ price"},
        {"tab\tcr\r\x01", "tab_x0009_cr_x000D__x0001_"},
        {"_x0041_ and _x004", "_x005F_x0041_ and _x004"},
        {"it's \"<&>\"", "it&apos;s &quot;&lt;&amp;&gt;&quot;"},
        {"\xC3\xA9x\xEF\xBF\xBE", "\xC3\xA9x_xFFFE_"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(escape_xml_text(entry.text, EscapeMode::EscapedAttribute).value(), entry.written) << entry.text;
        // A fresh string for each case shows that write_attribute adds its own leading space and
        // double quotes.
        std::string out;
        ASSERT_TRUE(write_attribute(out, "name", entry.text, EscapeMode::EscapedAttribute).has_value());
        EXPECT_EQ(out, " name=\"" + std::string(entry.written) + "\"");
    }
    EXPECT_FALSE(escape_xml_text("\xFF", EscapeMode::EscapedAttribute).has_value());
}

TEST(XmlWriterTest, SpacePreservationLooksAtTheEnds)
{
    EXPECT_TRUE(needs_space_preserve(""));
    EXPECT_TRUE(needs_space_preserve(" lead"));
    EXPECT_TRUE(needs_space_preserve("trail\t"));
    // The last character takes three bytes, so looking at the final byte alone would miss it.
    EXPECT_TRUE(needs_space_preserve("x\xE3\x80\x80"));  // ideographic space at the end
    EXPECT_FALSE(needs_space_preserve("in side"));
    EXPECT_FALSE(needs_space_preserve("\xC3\xA9"));
}

TEST(XmlWriterTest, AttributesWrittenAndKept)
{
    std::string out = "<sheet";
    ASSERT_TRUE(write_attribute(out, "name", "Q1 \"A&B\"").has_value());
    // A kept value is the source's escaped text; only a double quote that
    // apostrophes allowed is turned into a reference.
    write_kept_attribute(out, XmlRawAttribute{"r:id", "rId&amp;1"});
    write_kept_attribute(out, XmlRawAttribute{"x", "say \"hi\""});
    EXPECT_EQ(out, "<sheet name=\"Q1 &quot;A&amp;B&quot;\" r:id=\"rId&amp;1\" x=\"say &quot;hi&quot;\"");
}

} // namespace
} // namespace brindlex::xlsx
