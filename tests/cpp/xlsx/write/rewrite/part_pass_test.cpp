/*
 * Tests the layer that walks one XML part and writes its rewritten form. A PartPass supplies
 * events and collects output, drive_part runs the loop, and route_tag_events passes each event to
 * a patcher hook or copies it through. The patchers here write bracketed markers instead of real
 * edits, so one string comparison shows both the routing and the order of events. Separate cases
 * check that the different readers of a tag's attributes agree on what is malformed, and that a
 * failure of the pass can be reshaped by the caller.
 */
#include "brindlex/xlsx/write/rewrite/part_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::xlsx::detail {
namespace {

// Marks each tag it is routed, so the output shows which events reached a
// hook and which were copied as they stand.
struct MarkingPatcher {
    // Held by reference because the hooks write to the same output that the pass copies other
    // events into; the pass must outlive the patcher.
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
    // Returns nothing, unlike the start and empty hooks, so a patcher cannot report a failure from
    // an end tag.
    void end_tag(const XmlEvent& event)
    {
        pass.out() += "[end ";
        pass.out() += event.name;
        pass.out() += ']';
    }
};

// The attributes of a tag are read strictly whatever their number: a name
// repeated anywhere, past the first few as well, fails every reader of them,
// and a rebuilt tag that fails writes nothing.
TEST(StrictAttributes, RepeatsFailAnywhereInTheTag)
{
    std::string many;
    // Builds a0="0" to a11="11", twelve distinct names, so that a repeat can be placed well away
    // from the attribute it repeats.
    for (int index = 0; index < 12; ++index)
        many += " a" + std::to_string(index) + "=\"" + std::to_string(index) + "\"";
    const struct {
        std::string_view label;
        std::string content;
        // Holds the decoded value, B&2 for B&amp;2. A tag without r is a successful read with no
        // value, which is different from a failed one.
        std::optional<std::string> r;  // its value, when the tag is read
        bool fails;
    } cases[] = {
        {"one attribute", R"( r="A1")", "A1", false},
        {"many, r last", many + R"( r="B&amp;2")", "B&2", false},
        {"no r among many", many, std::nullopt, false},
        {"a repeat among the first", R"( s="1" r="A1" s="2")", std::nullopt, true},
        {"a repeat past the first few", many + R"( r="A1" a10="x")", std::nullopt, true},
        {"a repeat of the first, late", many + R"( a0="x")", std::nullopt, true},
        {"a repeat of r after it", R"( r="A1" t="n" r="A2")", std::nullopt, true},
        {"a syntax fault after r", R"( r="A1" t=n)", std::nullopt, true},
    };
    const std::string_view part = "xl/worksheets/sheet1.xml";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        // The same content goes through three readers: one returns every attribute, one looks up
        // r, and one rebuilds the tag. They must accept and reject the same inputs.
        auto all = strict_attributes(test.content, part);
        auto value = attribute_value(test.content, "r", part);
        // Text already in the output makes it visible whether a rebuild appends to it, and whether
        // a failed one leaves it alone.
        std::string out = "kept";
        XmlEvent tag;
        tag.kind = XmlEventKind::StartElement;
        tag.name = "c";
        tag.content = test.content;
        auto rebuilt = append_rebuilt_tag(out, tag, "t", part);
        ASSERT_EQ(!all.has_value(), test.fails);
        // The lookup may not stop once it has found r: in the last two rows r="A1" is complete
        // before the repeat or the unquoted value is reached, and the read still has to fail.
        ASSERT_EQ(!value.has_value(), test.fails);
        ASSERT_EQ(!rebuilt.has_value(), test.fails);
        if (test.fails) {
            // The error text must match as well, so a caller sees the same message whichever
            // reader met the fault.
            EXPECT_EQ(value.error().display(), all.error().display());
            EXPECT_EQ(rebuilt.error().display(), all.error().display());
            EXPECT_EQ(out, "kept");
            continue;
        }
        EXPECT_EQ(*value, test.r);
        EXPECT_TRUE(out.starts_with("kept<c")) << out;
        // Counting equals signs gives the number of attributes only because no value in the table
        // contains one; the twelve plus r give 13.
        EXPECT_EQ(all->size(), static_cast<std::size_t>(std::count(test.content.begin(), test.content.end(), '=')));
    }
}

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
        // The lambda adapts a patcher that has only the tag hooks. With no hook for text or other
        // events, those are copied as they stand, with &amp; left undecoded.
        auto routed = drive_part(pass, [&](const XmlEvent& event) { return route_tag_events(pass, patcher, event); });
        ASSERT_TRUE(routed.has_value()) << test.xml;
        EXPECT_EQ(pass.finish().value(), test.expected) << test.xml;
    }
}

// The optional hooks: character data and the other events reach the
// patcher, and a patcher that is done ends the loop before the next event.
struct HookedPatcher : MarkingPatcher {
    std::string stop_at;
    bool stopped = false;

    std::expected<void, XlsxWriteError> start_tag(const XmlEvent& event)
    {
        // Recorded before the marker is written, so the tag that triggers the stop still appears
        // in the output. Only start tags are compared; a self-closing element of the same name
        // would not stop the loop.
        stopped = event.name == stop_at;
        return MarkingPatcher::start_tag(event);
    }
    void character_data(const XmlEvent& event)
    {
        pass.out() += "[data ";
        // Uses the source text of the event, so references and CDATA wrappers show up unchanged.
        // The text "x &amp; " arrives as three events, since a reference is delivered separately
        // from the characters around it.
        pass.out() += event.raw;
        pass.out() += ']';
    }
    std::expected<void, XlsxWriteError> other_event(const XmlEvent&)
    {
        pass.out() += "[other]";
        return {};
    }
    // Passes *this with its own type. The hooks are not virtual, so routing through the base type
    // would reach the plain start_tag and leave stopped unset.
    std::expected<void, XlsxWriteError> handle(const XmlEvent& event) { return route_tag_events(pass, *this, event); }
    [[nodiscard]] bool done() const { return stopped; }
};

TEST(RouteTagEvents, OptionalHooksTakeCharacterDataAndTheRestAndDoneEndsTheLoop)
{
    struct Case {
        std::string xml;
        std::string stop_at;
        std::string expected;
    };
    std::vector<Case> cases = {
        {R"(<?xml version="1.0"?><a>x &amp; <![CDATA[y]]><!-- z --><?p q?></a>)", "",
         "[other][start a][data x ][data &amp;][data  ][data <![CDATA[y]]>][other][other][end a]"},
        // Nothing after the stop is read: the broken tail is never tokenized.
        {"<a><b>t</b><stop/><c><broken</a>", "c", "[start a][start b][data t][end b][empty stop][start c]"},
    };
    SaveLimits limits;
    for (const Case& test : cases) {
        PartPass pass(test.xml, "xl/part.xml", limits);
        // The inner braces initialise the MarkingPatcher base with the pass, and stop_at follows;
        // stopped keeps its default of false.
        HookedPatcher patcher{{pass}, test.stop_at};
        // The patcher is handed over directly here, without a lambda, so the loop uses its handle
        // and done members.
        auto routed = drive_part(pass, patcher);
        ASSERT_TRUE(routed.has_value()) << test.xml;
        // After an early stop, finish still succeeds and returns only what was written up to that
        // point; the unread tail is not copied.
        EXPECT_EQ(pass.finish().value(), test.expected) << test.xml;
    }
}

TEST(DrivePart, PassFailuresTakeTheCallersForm)
{
    SaveLimits limits;
    // The root uses the single permitted level, so <b/> at level 2 makes the pass itself fail, not
    // a hook.
    limits.max_xml_depth = 1;
    PartPass pass("<a><b/></a>", "xl/part.xml", limits);
    MarkingPatcher patcher{pass};
    // The third argument receives the error of the pass and returns the one the caller will see.
    // It replaces the detail here, and the checks below confirm that the kind survives.
    auto routed = drive_part(
        pass, [&](const XmlEvent& event) { return route_tag_events(pass, patcher, event); },
        [](XlsxWriteError error) { return write_error_with_detail(std::move(error), "in the caller's form"); });
    ASSERT_FALSE(routed.has_value());
    EXPECT_EQ(routed.error().kind, XlsxWriteErrorKind::ResourceLimitExceeded);
    EXPECT_EQ(routed.error().detail, "in the caller's form");
}

} // namespace
} // namespace brindlex::xlsx::detail
