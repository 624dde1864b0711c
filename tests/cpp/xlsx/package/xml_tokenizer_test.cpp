#include "brindlex/xlsx/package/xml_tokenizer.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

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

TEST(XmlTokenizer, AttributeCursorChecksSyntax)
{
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
        if (result && result->has_value())
            result = broken.next();
        EXPECT_FALSE(result.has_value()) << bad;
    }
}

TEST(XmlTokenizer, UnescapingAndCharacterReferences)
{
    std::string out;
    ASSERT_TRUE(unescape_xml("a&lt;&#160;&#x41;\tb", XmlWhiteSpace::Normalize, out));
    EXPECT_EQ(out, "a<\xC2\xA0" "A b");
    out.clear();
    ASSERT_TRUE(unescape_xml("a\nb&#10;", XmlWhiteSpace::Keep, out));
    EXPECT_EQ(out, "a\nb\n");
    for (std::string_view bad : {"&nbsp;", "&#0;", "&#xD800;", "&#X41;", "&#x110000;", "&"}) {
        std::string sink;
        EXPECT_FALSE(unescape_xml(bad, XmlWhiteSpace::Normalize, sink)) << bad;
    }
}

TEST(XmlTokenizer, NamespaceScope)
{
    XmlNamespaceScope scope;
    ASSERT_TRUE(scope.declare(1, "xmlns", "urn:main"));
    ASSERT_TRUE(scope.declare(1, "xmlns:r", "urn:r"));
    EXPECT_EQ(scope.resolve("a", true).namespace_name, "urn:main");
    EXPECT_EQ(scope.resolve("a", false).resolution, XmlNamespaceScope::Resolution::NoNamespace);
    EXPECT_EQ(scope.resolve("r:id", false).namespace_name, "urn:r");
    EXPECT_EQ(scope.resolve("q:id", false).resolution, XmlNamespaceScope::Resolution::UnboundPrefix);
    EXPECT_EQ(scope.resolve("xml:space", false).resolution, XmlNamespaceScope::Resolution::Bound);
    ASSERT_TRUE(scope.declare(2, "xmlns:r", "urn:inner"));
    EXPECT_EQ(scope.resolve("r:id", false).namespace_name, "urn:inner");
    scope.leave(2);
    EXPECT_EQ(scope.resolve("r:id", false).namespace_name, "urn:r");
    EXPECT_FALSE(scope.declare(2, "xmlns:p", ""));
    EXPECT_FALSE(scope.declare(2, "xmlns:xml", "urn:other"));
}

} // namespace
} // namespace brindlex::xlsx
