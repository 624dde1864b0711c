#include "brindlex/xlsx/write/detail/part_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::xlsx::detail {
namespace {

// Marks each tag it is routed, so the output shows which events reached a
// hook and which were copied as they stand.
struct MarkingPatcher {
    PartPass& pass;

    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event)
    {
        pass.out() += "[start ";
        pass.out() += event.name;
        pass.out() += ']';
        return {};
    }
    std::expected<void, XlsxWriteError> empty_tag(const XmlEvent& event)
    {
        pass.out() += "[empty ";
        pass.out() += event.name;
        pass.out() += ']';
        return {};
    }
    void end_tag(const XmlEvent& event)
    {
        pass.out() += "[end ";
        pass.out() += event.name;
        pass.out() += ']';
    }
};

TEST(RouteTagEvents, TagsGoToTheHooksEverythingElseIsCopied)
{
    struct Case {
        std::string xml;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"<a><b/></a>", "[start a][empty b][end a]"},
        {R"(<?xml version="1.0"?><a>x &amp; <![CDATA[y]]><!-- z --><?p q?></a>)",
         R"(<?xml version="1.0"?>[start a]x &amp; <![CDATA[y]]><!-- z --><?p q?>[end a])"},
    };
    SaveLimits limits;  // the pass keeps a reference to its limits
    for (const Case& test : cases) {
        PartPass pass(test.xml, "xl/part.xml", limits);
        MarkingPatcher patcher{pass};
        auto routed = drive_part(pass, [&](const XmlEvent& event) { return route_tag_events(pass, patcher, event); });
        ASSERT_TRUE(routed.has_value()) << test.xml;
        EXPECT_EQ(pass.finish().value(), test.expected) << test.xml;
    }
}

} // namespace
} // namespace brindlex::xlsx::detail
