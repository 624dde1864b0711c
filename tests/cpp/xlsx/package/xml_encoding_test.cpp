/*
 * Converts short UTF-16 texts and compares the result byte for byte with the expected UTF-8. The
 * helper utf16 turns a char16_t string into bytes of a chosen order, so one case serves both
 * orders, with and without a mark. The tests go from recognising UTF-16 by its first bytes,
 * through the conversion with its rewritten XML declaration, to the refusals, where the error kind
 * and, for bad text, its offset and message are compared.
 */
#include "brindlex/xlsx/package/xml_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::xlsx {
namespace {

// UTF-16 of `text` (ASCII, or code units given as \uXXXX by the caller) in
// either order, after an optional byte order mark.
std::string utf16(const std::u16string& text, bool big_endian, bool mark)
{
    std::string out;
    auto put = [&](char16_t unit) {
        char high = static_cast<char>(unit >> 8);
        char low = static_cast<char>(unit & 0xFF);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    };
    if (mark)
        put(u'\uFEFF');
    for (char16_t unit : text)
        put(unit);
    return out;
}

TEST(XmlEncoding, FirstBytesTellUtf16)
{
    EXPECT_TRUE(is_utf16_xml("\xFF\xFE"));
    EXPECT_TRUE(is_utf16_xml("\xFE\xFF"));
    // The length 4 is given because a string_view made from a plain literal ends at the first zero
    // byte, here after "<".
    EXPECT_TRUE(is_utf16_xml(std::string_view("<\0?\0", 4)));
    EXPECT_TRUE(is_utf16_xml(std::string_view("\0<\0?", 4)));
    // Without a mark, "<" and a zero byte are not enough: "?" has to follow in the same order, so
    // "<\0w\0" and the two-byte "<\0" are refused.
    for (std::string_view head : {std::string_view("<?xm"), std::string_view("\xEF\xBB\xBF<"), std::string_view("<w"),
                                  std::string_view("<\0w\0", 4), std::string_view("<\0", 2), std::string_view()})
        EXPECT_FALSE(is_utf16_xml(head)) << head;
}

TEST(XmlEncoding, ConvertsWithTheDeclarationSayingUtf8)
{
    struct Case {
        std::u16string text;
        std::string utf8;
    };
    // A source whose declaration is accepted, or that has none, ends up with this one: even
    // standalone="no" becomes "yes".
    const std::string standard = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
    const std::vector<Case> cases = {
        {u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\r\n<a>\u00E9\u4E2D\U0001F600</a>",
         standard + "\r\n<a>\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</a>"},
        {u"<?xml version='1.0'?><a/>", standard + "<a/>"},
        {u"<?xml version=\"1.0\" standalone=\"no\" ?><a/>", standard + "<a/>"},
        {u"<a/>", standard + "<a/>"},
        // A declaration the tokenizer refuses stays as written, for it to refuse.
        {u"<?xml encoding=\"UTF-16\" version=\"1.0\"?><a/>", "<?xml encoding=\"UTF-16\" version=\"1.0\"?><a/>"},
        {u"<?xml-stylesheet href=\"a\"?><a/>", standard + "<?xml-stylesheet href=\"a\"?><a/>"},
    };
    for (const Case& test : cases)
        for (bool big_endian : {false, true})
            for (bool mark : {false, true}) {
                if (!mark && !test.text.starts_with(u"<?"))
                    continue; // without a mark only a declaration says UTF-16
                auto converted = utf8_from_utf16_xml(utf16(test.text, big_endian, mark), 1 << 20);
                ASSERT_TRUE(converted.has_value()) << converted.error().message;
                EXPECT_EQ(*converted, test.utf8) << big_endian << mark;
            }
}

TEST(XmlEncoding, RefusesWhatIsNoUtf16AndWhatPassesTheBound)
{
    const std::string start = utf16(u"<a>", false, true); // 8 bytes: the mark and three units
    struct Case {
        std::string bytes;
        std::size_t offset;
        std::string message;
    };
    const std::vector<Case> cases = {
        {start + utf16(u"\xD800", false, false), 8, "unpaired UTF-16 surrogate"},
        {start + utf16(u"\xD800x", false, false), 8, "unpaired UTF-16 surrogate"},
        {start + utf16(u"\xDC00", false, false), 8, "unpaired UTF-16 surrogate"},
        {start + utf16(u"\xD800\xD800\xDC00", false, false), 8, "unpaired UTF-16 surrogate"},
        {start + "x", 8, "UTF-16 text ends inside a character"},
    };
    for (const Case& test : cases) {
        auto converted = utf8_from_utf16_xml(test.bytes, 1 << 20);
        ASSERT_FALSE(converted.has_value());
        EXPECT_EQ(converted.error().kind, Utf16ConversionError::Kind::NotXml);
        EXPECT_EQ(converted.error().offset, test.offset);
        EXPECT_EQ(converted.error().message, test.message);
    }
    // Three UTF-8 bytes for each two of UTF-16: the bound is on the UTF-8 text.
    std::string wide = utf16(u"<a>\u4E2D\u4E2D</a>", false, true);
    const std::size_t declaration = 55; // the standard declaration the text starts with
    // The text itself is 3 + 2 * 3 + 4 = 13 bytes of UTF-8, so a bound of 68 is just met and 67 is
    // one short: the added declaration counts towards it.
    EXPECT_TRUE(utf8_from_utf16_xml(wide, declaration + 13).has_value());
    auto too_large = utf8_from_utf16_xml(wide, declaration + 12);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().kind, Utf16ConversionError::Kind::TooLarge);
}

} // namespace
} // namespace brindlex::xlsx
