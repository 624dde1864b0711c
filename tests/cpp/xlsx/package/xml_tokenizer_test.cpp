/*
 * Runs XML snippets through the tokenizer and compares the events as strings, or the error by
 * kind, offset and message. Two helpers drain a tokenizer with next() until the end of input or
 * the first error: describe writes a letter code per event, trace the exact views and offsets. The
 * latter also tries the child-element shortcuts, and is run over the whole string and over a
 * window fed in chunks to hold both ways of reading to one result. Further tests time large inputs
 * and cover the attribute cursor, unescaping and namespace scopes, which need no tokenizer.
 */
#include "brindlex/xlsx/package/xml_tokenizer.h"

#include "support/chunked_source.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brindlex::xlsx {
namespace {

// Spells the event stream as letters with a name or content in brackets, such as "S(a)T(b)E(a)"
// for "<a>b</a>". An error ends the string with "error" after the events before it, so a case
// shows how far the reading got, but not the reason.
std::string describe(std::string_view source, CommentCheck check = CommentCheck::On)
{
    XmlTokenizer tokenizer(source, check);
    std::string out;
    while (true) {
        auto event = tokenizer.next();
        if (!event)
            return out + "error";
        switch (event->kind) {
        case XmlEventKind::StartElement: out += "S(" + std::string(event->name) + ")"; break;
        case XmlEventKind::EndElement: out += "E(" + std::string(event->name) + ")"; break;
        case XmlEventKind::EmptyElement: out += "M(" + std::string(event->name) + ")"; break;
        case XmlEventKind::Text: out += "T(" + std::string(event->content) + ")"; break;
        case XmlEventKind::CData: out += "C(" + std::string(event->content) + ")"; break;
        case XmlEventKind::Comment: out += "K(" + std::string(event->content) + ")"; break;
        case XmlEventKind::Declaration: out += "D(" + std::string(event->content) + ")"; break;
        case XmlEventKind::ProcessingInstruction: out += "P(" + std::string(event->name) + ")"; break;
        case XmlEventKind::Doctype: out += "Y(" + std::string(event->content) + ")"; break;
        case XmlEventKind::Reference: out += "R(" + std::string(event->name) + ")"; break;
        case XmlEventKind::EndOfInput: return out;
        }
    }
}

TEST(XmlTokenizer, EventsInOrder)
{
    struct Case {
        std::string_view source;
        std::string_view events;
    };
    // A ">" inside a quoted value does not end the tag, a byte order mark gives no event, and
    // references come out unexpanded, as R(amp) or R(#38). Input may end with elements still open
    // ("<a><b>" is no error), while an end tag that matches no open element is refused. Text
    // before a fault is delivered first: "x & y" gives T(x ), then the error.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><a x='1>'>a&amp;b</a >", "D(xml version=\"1.0\")S(a)T(a)R(amp)T(b)E(a)"},
        {"\xEF\xBB\xBF<a/>", "M(a)"},
        {"<a><![CDATA[<x>]]><!-- c --><?pi data?>&#38;</a>", "S(a)C(<x>)K( c )P(pi)R(#38)E(a)"},
        {"<!DOCTYPE a [<!ENTITY e \"x>\">]><a/>", "Y(a [<!ENTITY e \"x>\">])M(a)"},
        {"<a>  </a>", "S(a)T(  )E(a)"},
        {"<a><b>", "S(a)S(b)"},
        {"<a></b>", "S(a)error"},
        {"</a>", "error"},
        {"<a>x & y</a>", "S(a)T(x )error"},
        {"<a>&#xZZ;</a>", "S(a)error"},
        {"<a", "error"},
        {"<a><!-- a -- b --></a>", "S(a)error"},
        {"<a x=\"1></a>", "error"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(describe(test.source), test.events) << test.source;
    EXPECT_EQ(describe("<a><!-- a -- b --></a>", CommentCheck::Off), "S(a)K( a -- b )E(a)");
}

TEST(XmlTokenizer, EventsCarryTheirExactSourceBytes)
{
    // Spacing inside tags belongs to raw: the two blanks, those around "=" and the tab before "/>"
    // have to come back for the strings to match.
    std::string_view source = "<x:a  b = \"1\"\t/><c>t</c >";
    XmlTokenizer tokenizer(source);
    std::string rebuilt;
    while (true) {
        auto event = tokenizer.next();
        ASSERT_TRUE(event.has_value());
        if (event->kind == XmlEventKind::EndOfInput)
            break;
        rebuilt += event->raw;
    }
    EXPECT_EQ(rebuilt, source);
}

// Every event with its exact views, the shortcuts tried after each start
// tag as the worksheet reader tries them, and the error with its offset.
std::string trace(XmlTokenizer& tokenizer)
{
    std::string out;
    while (true) {
        auto event = tokenizer.next();
        if (!event)
            return out + "error(" + event.error().display() + ")";
        // The kind goes in as its enum number, which is enough because a trace is compared with
        // another trace of the same build.
        out += std::to_string(static_cast<int>(event->kind)) + "[" + std::string(event->raw) + "|" +
               std::string(event->name) + "|" + std::string(event->content) + "]";
        if (event->kind == XmlEventKind::EndOfInput)
            return out + "@" + std::to_string(tokenizer.offset());
        // The tries follow the order of the children in the sources, f before v, then the end tag.
        // A shortcut that declines adds nothing to the trace, and the loop goes on with next()
        // from wherever the shortcuts left the tokenizer.
        if (event->kind == XmlEventKind::StartElement && event->name == "c") {
            for (std::string_view child : {"f", "v"})
                if (auto text = tokenizer.take_text_element(child))
                    out += "take(" + std::string(child) + ":" + std::string(*text) + ")";
            if (tokenizer.take_end_tag("c"))
                out += "take(/c)";
        }
    }
}

// A part read through a window gives the events, views and errors of the
// whole part, wherever the window edges fall: text, references, CDATA,
// comments, tags and the shortcuts are never cut, and offsets count from the
// start of the part.
TEST(XmlTokenizer, WindowsGiveTheEventsOfTheWholePart)
{
    // Longer than the windows of 1 to 64 bytes and far shorter than 65536, so the same sources run
    // with text spanning several windows and with the whole source inside one.
    const std::string long_text(300, 'x');
    const std::vector<std::string> sources = {
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><a x='1>' y=\"2\">a&amp;b\r\nc</a >",
        "<a><![CDATA[<x>]]]]><!-- c - d --><?pi data?>&#38;&#x1F600;\xE2\x82\xAC</a>",
        "<!DOCTYPE a [<!ENTITY e \"x>\">]><a/>",
        "<r><c r=\"A1\"><f>A1*2</f><v>3</v></c><c><v>1</v></c ><c><v>a&amp;b</v></c><c><v>" + long_text +
            "</v></c><c><v></v></c></r>",
        "<a>" + long_text + "<b " + long_text + "=\"" + long_text + "\"/></a>",
        "<a>" + long_text + "</b>",
        "<a>" + long_text + "&" + long_text,
        "<a>" + long_text + "&am",
        "<a><!-- a -- b --></a>",
        "<a><!-", "<a><![CDA", "<a><!DOC", "<a", "<a x=\"1></a>", "<a>" + long_text + "<", "<a></a",
        "<a x=\"1\"<b>", "</a>", "\xEF\xBB", "",
        // Multi-byte characters wherever a window edge can cut them, and
        // faults that only more bytes reveal.
        "<\xC3\xA9l\xC3\xA9ment a\xE2\x82\xAC=\"\xF0\x9F\x98\x80\xE2\x82\xAC\">\xE2\x82\xAC" + long_text +
            "\xF0\x9F\x98\x80</\xC3\xA9l\xC3\xA9ment>",
        "<r><c><v>\xE2\x82\xAC\xE2\x82\xAC</v></c><c><v>\x01</v></c></r>",
        "<a x=\"" + long_text + "\xE2\x82" "\">",
        "<a>" + long_text + "\xE2\x82",
        "<a>&#xFFFE;</a>", "<a x=\"&#1;\"/>", "<?xml version=\"1.0\"?>",
    };
    for (const std::string& source : sources) {
        XmlTokenizer whole(source);
        // The expected trace is the tokenizer's own over the whole string, so this test proves the
        // two ways of reading equal; which events are right is pinned by the tests with literal
        // expectations.
        const std::string expected = trace(whole);
        // Six window sizes by three refill sizes make 18 windowed runs for a source, from one byte
        // at a time to everything in a single refill.
        for (std::size_t window : {1, 2, 3, 7, 64, 65536}) {
            for (std::size_t chunk : {1, 5, 1 << 20}) {
                testing::ChunkedSource chunks(source, chunk);
                XmlTokenizer windowed(chunks, XmlWindow{window, source.size() + 1});
                EXPECT_EQ(trace(windowed), expected) << source << " window " << window << " refill " << chunk;
            }
        }
    }
}

// Every scan is linear in its input: 8 MiB dense with the bytes that stop a
// scan (references in text and in values, stray "&", "]" in CDATA, "-" in
// comments, "?" in a processing instruction, tags) is tokenized, whole and
// through a window, within seconds even under the sanitizers; a scan to the
// end of the node for each run would take hours.
TEST(XmlTokenizer, EveryScanIsLinear)
{
    constexpr std::size_t size = std::size_t{8} << 20;
    auto repeat = [&](std::string_view unit) {
        std::string text;
        // The last append starts below size, so the text stays shorter than size + unit.size() and
        // is never reallocated.
        text.reserve(size + unit.size());
        while (text.size() < size)
            text += unit;
        return text;
    };
    // The units stay legal when repeated: the blank in "- " keeps "--" out of the comment, and a
    // bare "&" in a value is let through by the tokenizer. In the runs of "]" and "?" the true end
    // comes after 8 MiB of bytes that look like its beginning.
    const std::vector<std::string> sources = {
        "<t>" + repeat("a&amp;") + "</t>",
        "<t>" + repeat("a<b/>") + "</t>",
        "<t v=\"" + repeat("a&amp;") + "\"/>",
        "<t v=\"" + repeat("&") + "\"/>",
        "<t><![CDATA[" + repeat("]") + "]]></t>",
        "<t><!--" + repeat("- ") + "--></t>",
        "<?pi " + repeat("?") + "?><t/>",
    };
    for (const std::string& source : sources) {
        for (bool windowed : {false, true}) {
            auto started = std::chrono::steady_clock::now();
            // Declared before the tokenizer that may read from it, so it is destroyed after it.
            testing::ChunkedSource chunks(source, 1 << 20);
            XmlTokenizer tokenizer = windowed ? XmlTokenizer(chunks, XmlWindow{65536, source.size() + 1})
                                              : XmlTokenizer(source);
            while (true) {
                auto event = tokenizer.next();
                ASSERT_TRUE(event.has_value()) << source.substr(0, 20) << ": " << event.error().display();
                if (event->kind == XmlEventKind::EndOfInput)
                    break;
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
                << source.substr(0, 20) << (windowed ? " through a window" : " whole");
        }
    }
}

// What XML 1.0 refuses beyond the structure is refused as well-formedness,
// at the byte it begins, wherever it stands: a part that is read is one other
// XML readers take too.
TEST(XmlTokenizer, RefusesWhatIsNotWellFormed)
{
    struct Case {
        std::string_view source;
        std::size_t offset;
        std::string_view message;
    };
    // A reference is reported at its "&", a bad element name at the name's first byte even when a
    // later byte is at fault ("<a\xC3" gives 1), and a malformed declaration at its "<". Other bad
    // bytes are reported where they stand: "<a>ok \xFF" gives 3 + 3 = 6. U+FFFE arrives as sound
    // UTF-8 and is refused as a character, while an encoded surrogate already fails as UTF-8.
    const Case cases[] = {
        {"<a>\x01</a>", 3, "character U+0001 is not allowed in XML"},
        {"<a>ok \xFF</a>", 6, "invalid UTF-8 sequence"},
        {"<a>\xEF\xBF\xBE</a>", 3, "character U+FFFE is not allowed in XML"},
        {"<a>\xED\xA0\x80</a>", 3, "invalid UTF-8 sequence"}, // an encoded surrogate
        {"<a>&#xFFFE;</a>", 3, "character reference to a character not allowed in XML"},
        {"<a>&#xD800;</a>", 3, "character reference to a character not allowed in XML"},
        {"<a>&#0;</a>", 3, "character reference to a character not allowed in XML"},
        {"<a>&#x1;</a>", 3, "character reference to a character not allowed in XML"},
        {"<a>&#x110000;</a>", 3, "character reference to a character not allowed in XML"},
        {"<a x=\"&#xFFFF;\"/>", 6, "character reference to a character not allowed in XML"},
        {"<a x=\"b\x02\"/>", 7, "character U+0002 is not allowed in XML"},
        {"<a x=\"\xC3\"/>", 6, "invalid UTF-8 sequence"},
        {"<a\xC3 x=\"1\"/>", 1, "element name is not an XML name"},
        {"<a\xC3\x97/>", 1, "element name is not an XML name"}, // U+00D7 is no name character
        {"<a b\xFF=\"1\"/>", 4, "invalid UTF-8 sequence"},
        {"<a \x01/>", 3, "character U+0001 is not allowed in XML"},
        {"<a><![CDATA[\x0B]]></a>", 12, "character U+000B is not allowed in XML"},
        {"<a><!--\xFE--></a>", 7, "invalid UTF-8 sequence"},
        {"<a><?pi \x01?></a>", 8, "character U+0001 is not allowed in XML"},
        {"<a><?XmL x?></a>", 3, "processing-instruction target is reserved"},
        {"<a><? x?></a>", 3, "processing-instruction target is not an XML name"},
        {"<a/><?xml version=\"1.0\"?>", 4, "XML declaration not at the start of the part"},
        {" <?xml version=\"1.0\"?><a/>", 1, "XML declaration not at the start of the part"},
        {"<?xml?><a/>", 0, "malformed XML declaration"},
        {"<?xml version=\"2.0\"?><a/>", 0, "malformed XML declaration"},
        {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>", 0, "malformed XML declaration"},
        {"<?xml version=\"1.0\" encoding=\"8bit\"?><a/>", 0, "malformed XML declaration"},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", 0, "malformed XML declaration"},
        {"<?xml version=\"1.0\" foo=\"1\"?><a/>", 0, "malformed XML declaration"},
        {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>", 0, "malformed XML declaration"},
    };
    for (const Case& test : cases) {
        XmlTokenizer tokenizer(test.source);
        // Stays empty when the end of input is reached, so a case that is accepted fails at the
        // ASSERT after the loop.
        std::optional<XmlSyntaxError> failure;
        while (!failure) {
            auto event = tokenizer.next();
            if (!event)
                failure = event.error();
            else if (event->kind == XmlEventKind::EndOfInput)
                break;
        }
        ASSERT_TRUE(failure.has_value()) << test.source;
        EXPECT_EQ(failure->kind, XmlSyntaxKind::WellFormedness) << test.source;
        EXPECT_EQ(failure->offset, test.offset) << test.source;
        EXPECT_EQ(failure->message, test.message) << test.source;
    }
}

TEST(XmlTokenizer, AcceptsWhatIsWellFormed)
{
    struct Case {
        std::string_view source;
        std::string_view events;
    };
    // Near neighbours of the refused cases: version 1.1 where 2.0 is refused, standalone 'no'
    // where "maybe" is, U+00E9 in a name where U+00D7 is not allowed, and the characters U+007F,
    // U+FFFD and U+10FFFF in text.
    const Case cases[] = {
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8' standalone='no' ?><a/>", "D(xml version='1.0' encoding='utf-8' standalone='no' )M(a)"},
        {"<?xml version=\"1.1\"?><a/>", "D(xml version=\"1.1\")M(a)"},
        {"<\xC3\xA9t\xC3\xA9 \xC3\xA0=\"\xE2\x82\xAC\t\"/>", "M(\xC3\xA9t\xC3\xA9)"},
        {"<a>\t\r\n\x7F\xEF\xBF\xBD\xF4\x8F\xBF\xBF&#x10FFFF;&#9;&#xE000;</a>",
         "S(a)T(\t\r\n\x7F\xEF\xBF\xBD\xF4\x8F\xBF\xBF)R(#x10FFFF)R(#9)R(#xE000)E(a)"},
        {"<a><?xml-stylesheet href=\"s\"?></a>", "S(a)P(xml-stylesheet)E(a)"},
        {"<a x=\"&#38;&amp;&bad\"/>", "M(a)"}, // a malformed reference is the attribute reader's
    };
    for (const Case& test : cases)
        EXPECT_EQ(describe(test.source), test.events) << test.source;
}

TEST(XmlTokenizer, AttributeCursorChecksSyntax)
{
    // Values come back as written, so "&amp;" stays escaped. The outer result tells a syntax error
    // and the inner one the end: after the last attribute next() succeeds but holds no attribute.
    XmlAttributeCursor cursor(" a=\"1\" b:c='&amp;'");
    auto first = cursor.next();
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->name, "a");
    EXPECT_EQ((*first)->value, "1");
    auto second = cursor.next();
    ASSERT_TRUE(second && second->has_value());
    EXPECT_EQ((*second)->name, "b:c");
    EXPECT_EQ((*second)->value, "&amp;");
    auto end = cursor.next();
    ASSERT_TRUE(end && !end->has_value());
    for (std::string_view bad : {" a", " a=1", " a=\"1\"b=\"2\"", " =\"1\""}) {
        XmlAttributeCursor broken(bad);
        auto result = broken.next();
        // In the case without a blank between two attributes the fault lies behind a sound first
        // one, so a second call may find it.
        if (result && result->has_value())
            result = broken.next();
        EXPECT_FALSE(result.has_value()) << bad;
    }
}

TEST(XmlTokenizer, UnescapingAndCharacterReferences)
{
    std::string out;
    // Normalize turns the literal tab into a space. References give their character: &#160;
    // becomes the two bytes C2 A0 and &#x41; becomes "A".
    ASSERT_TRUE(unescape_xml("a&lt;&#160;&#x41;\tb", XmlWhiteSpace::Normalize, out));
    // The literal is split so that "A" is not read as one more hex digit of \xA0.
    EXPECT_EQ(out, "a<\xC2\xA0" "A b");
    out.clear();
    ASSERT_TRUE(unescape_xml("a\nb&#10;", XmlWhiteSpace::Keep, out));
    EXPECT_EQ(out, "a\nb\n");
    // XML predefines five entities and nbsp is not among them, and the hex marker has to be a
    // lower-case x. The other numbers name characters that XML does not allow.
    for (std::string_view bad : {"&nbsp;", "&#0;", "&#xD800;", "&#X41;", "&#x110000;", "&", "&#x1;", "&#xFFFE;"}) {
        std::string sink;
        EXPECT_FALSE(unescape_xml(bad, XmlWhiteSpace::Normalize, sink)) << bad;
    }
}

TEST(XmlTokenizer, NamespaceScope)
{
    XmlNamespaceScope scope;
    // The number ties a declaration to a level that leave() can drop: "r" declared at 2 hides the
    // one at 1, and after leave(2) "r:id" resolves to "urn:r" again.
    ASSERT_TRUE(scope.declare(1, "xmlns", "urn:main"));
    ASSERT_TRUE(scope.declare(1, "xmlns:r", "urn:r"));
    EXPECT_EQ(scope.resolve("a", XmlNamespaceScope::NameRole::Element).namespace_name, "urn:main");
    // The default namespace applies to element names; an attribute without a prefix has no
    // namespace.
    EXPECT_EQ(scope.resolve("a", XmlNamespaceScope::NameRole::Attribute).resolution, XmlNamespaceScope::Resolution::NoNamespace);
    EXPECT_EQ(scope.resolve("r:id", XmlNamespaceScope::NameRole::Attribute).namespace_name, "urn:r");
    EXPECT_EQ(scope.resolve("q:id", XmlNamespaceScope::NameRole::Attribute).resolution, XmlNamespaceScope::Resolution::UnboundPrefix);
    EXPECT_EQ(scope.resolve("xml:space", XmlNamespaceScope::NameRole::Attribute).resolution, XmlNamespaceScope::Resolution::Bound);
    ASSERT_TRUE(scope.declare(2, "xmlns:r", "urn:inner"));
    EXPECT_EQ(scope.resolve("r:id", XmlNamespaceScope::NameRole::Attribute).namespace_name, "urn:inner");
    scope.leave(2);
    EXPECT_EQ(scope.resolve("r:id", XmlNamespaceScope::NameRole::Attribute).namespace_name, "urn:r");
    // A prefix may not be bound to an empty name, nor xml, which is bound without a declaration,
    // to another namespace.
    EXPECT_FALSE(scope.declare(2, "xmlns:p", ""));
    EXPECT_FALSE(scope.declare(2, "xmlns:xml", "urn:other"));
}

} // namespace
} // namespace brindlex::xlsx
