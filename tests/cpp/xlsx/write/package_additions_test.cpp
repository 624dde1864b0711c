/*
 * Checks the functions that add relationships to an existing relationships part.
 * parse_relationships_part reads the IDs already taken, unique_generated_id picks a free one and
 * records it, and rewrite_relationships_part inserts the new elements while leaving the existing
 * text as it was. Each limit is tried at its exact value, which must pass, and one past it, which
 * must fail with the count and the limit in the message.
 */
#include "brindlex/xlsx/write/package_additions.h"

#include "write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

constexpr std::string_view part = "xl/_rels/workbook.xml.rels";
constexpr std::string_view worksheet_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

// The prefix goes on the root alone. Children are inserted as given, so unprefixed children under
// a prefixed root are in no namespace.
std::string rels(std::string_view children, std::string_view prefix = "")
{
    std::string p = prefix.empty() ? std::string() : std::string(prefix) + ":";
    return "<?xml version=\"1.0\"?><" + p + "Relationships xmlns" + (prefix.empty() ? "" : ":" + std::string(prefix)) +
           "=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + std::string(children) + "</" + p +
           "Relationships>";
}

TEST(RelationshipAdditions, UniqueGeneratedIds)
{
    struct Case {
        RelationshipIds used;
        std::vector<std::string> expected;  // two calls with base B
    };
    std::vector<Case> cases = {
        {{}, {"B", "B_1"}},
        {{"B"}, {"B_1", "B_2"}},
        {{"B", "B_1"}, {"B_2", "B_3"}},
        {{"B", "B_2"}, {"B_1", "B_3"}},
        {{"b", "B_1"}, {"B", "B_2"}},  // byte comparison: another case is free
    };
    for (Case& test : cases) {
        // The second call must see the ID the first one took, so each call adds its result to the
        // set. From B and B_2 the first gives B_1, and the second passes over B_2 to B_3.
        RelationshipIds used = test.used;
        EXPECT_EQ(unique_generated_id(used, "B"), test.expected[0]);
        EXPECT_EQ(unique_generated_id(used, "B"), test.expected[1]);
        EXPECT_TRUE(used.contains(test.expected[1]));
    }
}

TEST(RelationshipAdditions, ParseCollectsDirectChildIds)
{
    // The root is pr:Relationships but its children have no prefix and still count, so the prefix
    // does not decide the match. The relationship inside x is not a direct child and is left out.
    auto ids = parse_relationships_part(
        rels(R"(<Relationship Id="rId1" Target="a"/><Relationship Id="rId2"></Relationship><x><Relationship Id="deep"/></x>)",
             "pr"),
        part, SaveLimits{});
    ASSERT_TRUE(ids.has_value()) << ids.error().display();
    EXPECT_EQ(*ids, (RelationshipIds{"rId1", "rId2"}));
    // A root in any namespace counts; a self-closing root does not.
    EXPECT_TRUE(parse_relationships_part("<Relationships><Relationship Id=\"a\"/></Relationships>", part, {}).has_value());
    for (std::string xml : {std::string("<Relationships/>"), std::string("<Other><Relationship Id=\"a\"/></Other>")})
        EXPECT_WRITE_ERROR(parse_relationships_part(xml, part, {}), "xlsx.write.invalid_generated_xml",
                           "generated XLSX XML is invalid: relationships root was not found");
    // An Id written with a prefix is not the Id attribute.
    auto prefixed = parse_relationships_part(rels(R"(<Relationship r:Id="a" xmlns:r="urn:x"/>)"), part, {});
    // A relationship without an Id fails the whole parse instead of being skipped, and the error
    // carries the part name that the caller passed in.
    ASSERT_FALSE(prefixed.has_value());
    EXPECT_EQ(prefixed.error().code(), "xlsx.write.invalid_generated_xml");
    EXPECT_EQ(prefixed.error().source_id, std::optional<std::string>(part));
}

TEST(RelationshipAdditions, RewriteAppendsBeforeTheRootEnd)
{
    // The members are ID, target and type, but the output puts Type before Target. The second
    // addition shows the escaping of attribute values.
    std::vector<RelationshipAddition> additions = {{"rIdBrindlexSheet3", "worksheets/brindlex-sheet-3.xml", worksheet_type},
                                                   {"a&<>\"'", "x&y.xml", "t"}};
    // New elements go directly before the root's end tag, after the comment, and take the root's
    // prefix; without it they would fall outside the relationships namespace.
    std::string source = rels(R"(<Relationship Id="rId1" Type="t" Target="a"/> <!-- end -->)", "pr");
    auto rewritten = rewrite_relationships_part(source, part, additions, SaveLimits{});
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().display();
    EXPECT_EQ(*rewritten,
              rels(R"(<Relationship Id="rId1" Type="t" Target="a"/> <!-- end -->)"
                   R"(<pr:Relationship Id="rIdBrindlexSheet3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/brindlex-sheet-3.xml"/>)"
                   R"(<pr:Relationship Id="a&amp;&lt;&gt;&quot;&apos;" Type="t" Target="x&amp;y.xml"/>)",
                   "pr"));
    // No additions: the bytes come back unread, even when they are not XML.
    EXPECT_EQ(rewrite_relationships_part("not <xml", part, {}, SaveLimits{}).value(), "not <xml");

    std::vector<RelationshipAddition> taken = {{"rId1", "b", "t"}};
    EXPECT_WRITE_ERROR(rewrite_relationships_part(source, part, taken, SaveLimits{}), "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: generated relationship ID already exists");
    // The source has no ID n, so the clash is between the two additions: an ID has to count as
    // taken once it is added.
    std::vector<RelationshipAddition> twice = {{"n", "b", "t"}, {"n", "c", "t"}};
    EXPECT_WRITE_ERROR(rewrite_relationships_part(source, part, twice, SaveLimits{}), "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: generated relationship ID already exists");
    // A self-closing root has no end tag to insert before, and this is reported ahead of the
    // repeated ID.
    EXPECT_WRITE_ERROR(rewrite_relationships_part("<Relationships/>", part, twice, SaveLimits{}),
                       "xlsx.write.invalid_generated_xml", "generated XLSX XML is invalid: relationships root was not found");
}

TEST(RelationshipAdditions, LimitsAtAndPast)
{
    std::string two = rels(R"(<Relationship Id="a"/><Relationship Id="b"/>)");
    std::vector<RelationshipAddition> one = {{"c", "c.xml", "t"}};
    SaveLimits limits;
    // Existing and added relationships count together: 2 + 1 gives the 3 in the message, while one
    // of each just fits.
    limits.max_relationships = 2;
    EXPECT_TRUE(parse_relationships_part(two, part, limits).has_value());
    EXPECT_WRITE_ERROR(rewrite_relationships_part(two, part, one, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_relationships: 3 > 2");
    EXPECT_TRUE(rewrite_relationships_part(rels(R"(<Relationship Id="a"/>)"), part, one, limits).has_value());
    limits.max_relationships = 1;
    EXPECT_WRITE_ERROR(parse_relationships_part(two, part, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_relationships: 2 > 1");

    // Going back to the defaults leaves one lowered limit at a time, so a refusal can have just
    // one cause.
    limits = SaveLimits{};
    limits.max_xml_depth = 2;
    EXPECT_TRUE(parse_relationships_part(two, part, limits).has_value());
    // The root is at depth 1 and its children at depth 2.
    limits.max_xml_depth = 1;
    EXPECT_WRITE_ERROR(parse_relationships_part(two, part, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_xml_depth: 2 > 1");

    limits = SaveLimits{};
    limits.max_rewritten_xml_bytes = two.size();
    EXPECT_TRUE(parse_relationships_part(two, part, limits).has_value());
    // The grown output is measured against the same limit.
    auto grown = rewrite_relationships_part(two, part, one, limits);
    // The root has no prefix here, so the added element has none either, and the literal below
    // gives exactly the bytes by which the part grows.
    ASSERT_FALSE(grown.has_value());
    EXPECT_EQ(grown.error().display(), "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " +
                                           std::to_string(two.size() + std::string_view(R"(<Relationship Id="c" Type="t" Target="c.xml"/>)").size()) + " > " + std::to_string(two.size()));
    limits.max_rewritten_xml_bytes = two.size() - 1;
    EXPECT_WRITE_ERROR(parse_relationships_part(two, part, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " + std::to_string(two.size()) +
                           " > " + std::to_string(two.size() - 1));
}

} // namespace
} // namespace brindlex::xlsx
