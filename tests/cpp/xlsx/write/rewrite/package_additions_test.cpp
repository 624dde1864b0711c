/*
 * Exercises the helpers that add entries to two kinds of package XML: relationship parts and the
 * content-types part. Each test builds a small source string, calls the helper, and compares the
 * whole returned text or the exact error. The additions go in just before the end tag of the root,
 * with the source bytes ahead of them unchanged, so expected output is written as source children
 * followed by new elements. Limit tests lower one field of SaveLimits at a time and check both the
 * largest accepted count and the first rejected one.
 */
#include "brindlex/xlsx/write/rewrite/package_additions.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

// Passed as the part name, which the parser hands back as the source_id of an error; the prefixed
// Id test below depends on that.
constexpr std::string_view workbook_relationships_part = "xl/_rels/workbook.xml.rels";
constexpr std::string_view worksheet_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

// Wraps the children in a Relationships root. With prefix "pr" the root becomes <pr:Relationships
// xmlns:pr="...">, and without one it declares a default namespace. The prefix is applied to the
// root alone, so children are used exactly as the caller wrote them and can differ from the root
// in namespace.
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
    // Each row gives the IDs already taken and the results of two calls in a row. With B and B_2
    // taken, the first call finds B_1 free; the second then skips B, B_1 and B_2 and returns B_3,
    // so gaps in the numbering are filled before it grows.
    std::vector<Case> cases = {
        {{}, {"B", "B_1"}},
        {{"B"}, {"B_1", "B_2"}},
        {{"B", "B_1"}, {"B_2", "B_3"}},
        {{"B", "B_2"}, {"B_1", "B_3"}},
        {{"b", "B_1"}, {"B", "B_2"}},  // byte comparison: another case is free
    };
    for (Case& test : cases) {
        // The helper changes the set it is given: the second call can differ from the first only
        // because the first result was recorded in it.
        RelationshipIds used = test.used;
        EXPECT_EQ(unique_generated_id(used, "B"), test.expected[0]);
        EXPECT_EQ(unique_generated_id(used, "B"), test.expected[1]);
        // No third call would reveal whether the second ID was recorded, so the set is checked
        // directly.
        EXPECT_TRUE(used.contains(test.expected[1]));
    }
}

TEST(RelationshipAdditions, ParseCollectsDirectChildIds)
{
    // The root is pr:Relationships while its children carry no prefix, yet both still count, so
    // the prefix need not match. The self-closing and the open-close forms are each collected, and
    // the one inside <x> is left out because it is not a direct child of the root.
    auto ids = parse_relationships_part(
        rels(R"(<Relationship Id="rId1" Target="a"/><Relationship Id="rId2"></Relationship><x><Relationship Id="deep"/></x>)",
             "pr"),
        workbook_relationships_part, SaveLimits{});
    // An expected that holds an error must not be dereferenced, so the test stops here and prints
    // the error instead.
    ASSERT_TRUE(ids.has_value()) << ids.error().display();
    EXPECT_EQ(*ids, (RelationshipIds{"rId1", "rId2"}));
    // A root in any namespace counts; a self-closing root does not.
    EXPECT_TRUE(parse_relationships_part("<Relationships><Relationship Id=\"a\"/></Relationships>", workbook_relationships_part, {}).has_value());
    // The two rejected inputs fail for different reasons but share one message: the first root has
    // the right name but no end tag, and the second has an end tag but another name.
    for (std::string xml : {std::string("<Relationships/>"), std::string("<Other><Relationship Id=\"a\"/></Other>")})
        EXPECT_WRITE_ERROR(parse_relationships_part(xml, workbook_relationships_part, {}), "xlsx.write.invalid_generated_xml",
                           "generated XLSX XML is invalid: relationships root was not found");
    // An Id written with a prefix is not the Id attribute.
    auto prefixed = parse_relationships_part(rels(R"(<Relationship r:Id="a" xmlns:r="urn:x"/>)"), workbook_relationships_part, {});
    // The element is not skipped for lacking a plain Id; the whole parse fails.
    ASSERT_FALSE(prefixed.has_value());
    EXPECT_EQ(prefixed.error().code(), "xlsx.write.invalid_generated_xml");
    EXPECT_EQ(prefixed.error().source_id, std::optional<std::string>(workbook_relationships_part));
}

TEST(RelationshipAdditions, RewriteAppendsBeforeTheRootEnd)
{
    std::vector<RelationshipAddition> additions = {{"rIdBrindlexSheet3", "worksheets/brindlex-sheet-3.xml", worksheet_type},
                                                   {"a&<>\"'", "x&y.xml", "t"}};
    // The child has no prefix although the root has one, and a space and a comment follow it. This
    // shows that new elements take their prefix from the root, not from their siblings, and that
    // trailing content stays ahead of them.
    std::string source = rels(R"(<Relationship Id="rId1" Type="t" Target="a"/> <!-- end -->)", "pr");
    auto rewritten = rewrite_relationships_part(source, workbook_relationships_part, additions, SaveLimits{});
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().display();
    // Additions appear in the order they were given, after the comment. The five characters & < >
    // " and ' are escaped in the second ID, and the ampersand in its target becomes &amp; as well.
    EXPECT_EQ(*rewritten,
              rels(R"(<Relationship Id="rId1" Type="t" Target="a"/> <!-- end -->)"
                   R"(<pr:Relationship Id="rIdBrindlexSheet3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/brindlex-sheet-3.xml"/>)"
                   R"(<pr:Relationship Id="a&amp;&lt;&gt;&quot;&apos;" Type="t" Target="x&amp;y.xml"/>)",
                   "pr"));
    // No additions: the bytes come back unread, even when they are not XML.
    EXPECT_EQ(rewrite_relationships_part("not <xml", workbook_relationships_part, {}, SaveLimits{}).value(), "not <xml");

    // An added ID must not collide with one already in the source, even though target and type
    // differ.
    std::vector<RelationshipAddition> taken = {{"rId1", "b", "t"}};
    EXPECT_WRITE_ERROR(rewrite_relationships_part(source, workbook_relationships_part, taken, SaveLimits{}), "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: generated relationship ID already exists");
    // Neither n is in the source, so this collision can be found only if each accepted addition is
    // checked against those before it.
    std::vector<RelationshipAddition> twice = {{"n", "b", "t"}, {"n", "c", "t"}};
    EXPECT_WRITE_ERROR(rewrite_relationships_part(source, workbook_relationships_part, twice, SaveLimits{}), "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: generated relationship ID already exists");
    // The same additions contain a duplicate, but the missing root is what gets reported, so that
    // failure takes precedence.
    EXPECT_WRITE_ERROR(rewrite_relationships_part("<Relationships/>", workbook_relationships_part, twice, SaveLimits{}),
                       "xlsx.write.invalid_generated_xml", "generated XLSX XML is invalid: relationships root was not found");
}

TEST(RelationshipAdditions, LimitsAtAndPast)
{
    std::string two = rels(R"(<Relationship Id="a"/><Relationship Id="b"/>)");
    std::vector<RelationshipAddition> one = {{"c", "c.xml", "t"}};
    SaveLimits limits;
    // The limit is inclusive: two relationships pass at 2. Adding one to them gives 3 > 2, while
    // one existing plus one added gives exactly 2 and is accepted.
    limits.max_relationships = 2;
    EXPECT_TRUE(parse_relationships_part(two, workbook_relationships_part, limits).has_value());
    EXPECT_WRITE_ERROR(rewrite_relationships_part(two, workbook_relationships_part, one, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_relationships: 3 > 2");
    EXPECT_TRUE(rewrite_relationships_part(rels(R"(<Relationship Id="a"/>)"), workbook_relationships_part, one, limits).has_value());
    // Parsing alone enforces the limit too, without anything being added.
    limits.max_relationships = 1;
    EXPECT_WRITE_ERROR(parse_relationships_part(two, workbook_relationships_part, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_relationships: 2 > 1");

    limits = SaveLimits{};
    // The root is level 1 and its children are level 2. Self-closing children count towards depth
    // although they hold nothing, so a limit of 1 rejects them.
    limits.max_xml_depth = 2;
    EXPECT_TRUE(parse_relationships_part(two, workbook_relationships_part, limits).has_value());
    limits.max_xml_depth = 1;
    EXPECT_WRITE_ERROR(parse_relationships_part(two, workbook_relationships_part, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_xml_depth: 2 > 1");

    limits = SaveLimits{};
    // The source fits exactly, which leaves no room for even one more byte.
    limits.max_rewritten_xml_bytes = two.size();
    EXPECT_TRUE(parse_relationships_part(two, workbook_relationships_part, limits).has_value());
    // The grown output is measured against the same limit.
    auto grown = rewrite_relationships_part(two, workbook_relationships_part, one, limits);
    ASSERT_FALSE(grown.has_value());
    // The reported size is the full output, not just the growth. The added element is 46 bytes
    // long, so the message reads source size plus 46 against the source size.
    EXPECT_EQ(grown.error().display(), "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " +
                                           std::to_string(two.size() + std::string_view(R"(<Relationship Id="c" Type="t" Target="c.xml"/>)").size()) + " > " + std::to_string(two.size()));
    // One byte less and the source itself is refused before any addition is involved.
    limits.max_rewritten_xml_bytes = two.size() - 1;
    EXPECT_WRITE_ERROR(parse_relationships_part(two, workbook_relationships_part, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " + std::to_string(two.size()) +
                           " > " + std::to_string(two.size() - 1));
}

TEST(ContentTypeAdditions, OverridesBeforeTheRootEnd)
{
    constexpr std::string_view types_ns = "http://schemas.openxmlformats.org/package/2006/content-types";
    // Plays the same part as rels above, for a Types root: the prefix goes on the root and its
    // namespace declaration, and children stay as written.
    auto types = [&](std::string_view prefix, std::string_view children) {
        std::string p = prefix.empty() ? std::string() : std::string(prefix) + ":";
        return "<" + p + "Types xmlns" + (prefix.empty() ? std::string() : ":" + std::string(prefix)) + "=\"" +
               std::string(types_ns) + "\">" + std::string(children) + "</" + p + "Types>";
    };
    const std::string source_override = R"(<Override PartName="/xl/workbook.xml" ContentType="w"/>)";
    struct Case {
        std::string name;
        std::string xml;
        ContentTypeOverrides overrides;
        std::string expected;
    };
    // Part names are given without a leading slash and written with one. The second row lists
    // sheet2 first but expects sheet10 first, because names are ordered by bytes and '1' sorts
    // before '2'. In the last row /XL/Styles.xml and /xl/styles.xml coexist, so the duplicate
    // check is case-sensitive.
    std::vector<Case> cases = {
        {"empty map: bytes unread", "<not xml", {}, "<not xml"},
        {"name order, after everything the root held",
         types("", R"(<Default Extension="xml" ContentType="x"/> )" + source_override + "<!-- c -->"),
         {{"xl/worksheets/sheet2.xml", "s"}, {"xl/worksheets/sheet10.xml", "s"}},
         types("", R"(<Default Extension="xml" ContentType="x"/> )" + source_override +
                       R"(<!-- c --><Override PartName="/xl/worksheets/sheet10.xml" ContentType="s"/>)"
                       R"(<Override PartName="/xl/worksheets/sheet2.xml" ContentType="s"/>)")},
        {"prefixed root, escaped values, a case-different name is another part",
         types("pr", R"(<pr:Override PartName="/XL/Styles.xml" ContentType="y"/>)"),
         {{"xl/styles.xml", "a&<>\"'"}},
         types("pr", R"(<pr:Override PartName="/XL/Styles.xml" ContentType="y"/>)"
                     R"(<pr:Override PartName="/xl/styles.xml" ContentType="a&amp;&lt;&gt;&quot;&apos;"/>)")},
    };
    for (const Case& test : cases) {
        auto output = add_content_type_overrides(test.xml, "[Content_Types].xml", test.overrides, SaveLimits{});
        ASSERT_TRUE(output.has_value()) << test.name << ": " << output.error().display();
        EXPECT_EQ(*output, test.expected) << test.name;
    }

    const std::string generated = "generated XLSX XML is invalid: ";
    // This entry matches the source override in both name and type. The other one names a part the
    // source does not mention, so the failures that use it come from the XML and not from a
    // collision.
    ContentTypeOverrides one{{"xl/workbook.xml", "w"}};
    ContentTypeOverrides other{{"xl/styles.xml", "s"}};
    // An identical content type does not excuse the duplicate: the part name alone decides, once
    // the leading slash is accounted for.
    EXPECT_WRITE_ERROR(add_content_type_overrides(types("", source_override), "c", one, SaveLimits{}),
                       "xlsx.write.invalid_generated_xml", generated + "generated content type override already exists");
    // A self-closing root is refused as it is for relationships, since there is no end tag to
    // insert before.
    EXPECT_WRITE_ERROR(add_content_type_overrides(R"(<Types xmlns="a"/>)", "c", other, SaveLimits{}),
                       "xlsx.write.invalid_generated_xml", generated + "content-types root was not found");
    EXPECT_WRITE_ERROR(add_content_type_overrides("<Other></Other>", "c", other, SaveLimits{}),
                       "xlsx.write.invalid_generated_xml", generated + "content-types root was not found");
    // An existing Override without a PartName cannot be compared with the new names, and it fails
    // the call instead of being ignored.
    auto nameless = add_content_type_overrides(types("", R"(<Override ContentType="w"/>)"), "c", other, SaveLimits{});
    ASSERT_FALSE(nameless.has_value());
    EXPECT_EQ(nameless.error().code(), "xlsx.write.invalid_generated_xml");

    // Defaults and nested elements are not counted; source and added overrides share the limit.
    std::string counted = types("", R"(<Default Extension="a" ContentType="a"/><x><Override PartName="/n"/></x>)" + source_override);
    SaveLimits limits;
    // One direct Override in the source plus one added makes 2, which is accepted at 2 and
    // reported as 2 > 1 below.
    limits.max_content_types = 2;
    EXPECT_TRUE(add_content_type_overrides(counted, "c", other, limits).has_value());
    limits.max_content_types = 1;
    EXPECT_WRITE_ERROR(add_content_type_overrides(counted, "c", other, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_content_types: 2 > 1");
}

} // namespace
} // namespace brindlex::xlsx
