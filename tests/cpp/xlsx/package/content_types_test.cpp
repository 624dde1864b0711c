/*
 * Checks how the two kinds of package metadata, content types and relationships, are read from XML
 * and which errors bad input gives. Each test hands a literal document to read_content_types or
 * read_relationships_part together with the name of the part it stands for, then looks at either
 * the parsed value or the error. The types helper and the imported relationships_part supply the
 * root element, so cases can state just the body; cases about the root itself spell it out in
 * full. Parsed content types are queried through content_type_of, while parsed relationships are
 * inspected as an ordered list.
 */
#include "brindlex/xlsx/package/content_types.h"

#include "xlsx/package/package_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using testing::relationships_part;

// Canonical names carry no leading slash, unlike the PartName attribute of an Override, which must
// have one: "/xl/workbook.xml" in the XML is looked up as "xl/workbook.xml".
const PartName content_types_part = PartName::from_canonical("[Content_Types].xml");
const PartName package_rels = PartName::from_canonical("_rels/.rels");

std::string types(std::string_view body)
{
    return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" + std::string(body) +
           "</Types>";
}

TEST(ContentTypes, ReadsDefaultsAndOverrides)
{
    // The unknown element Other is expected to be passed over, not refused.
    auto parsed = read_content_types(
        types("<Default Extension=\"XML\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/xl/workbook.xml\" ContentType=\"wb\"/><Other/>"),
        content_types_part, {});
    ASSERT_TRUE(parsed.has_value());
    // The override for the part itself wins, although its extension also matches the default apart
    // from case.
    EXPECT_EQ(content_type_of(*parsed, PartName::from_canonical("xl/workbook.xml")), "wb");
    EXPECT_EQ(content_type_of(*parsed, PartName::from_canonical("xl/styles.XML")), "application/xml");
    // Neither an extension without a default nor a name without an extension is an error; both
    // simply have no content type.
    EXPECT_EQ(content_type_of(*parsed, PartName::from_canonical("xl/a.bin")), std::nullopt);
    EXPECT_EQ(content_type_of(*parsed, PartName::from_canonical("noextension")), std::nullopt);
    // The root is matched by its namespace, whatever its prefix.
    auto prefixed = read_content_types(
        "<ns0:Types xmlns:ns0=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<ns0:Override PartName=\"/xl/workbook.xml\" ContentType=\"wb\"/></ns0:Types>",
        content_types_part, {});
    // The assertion evaluates the streamed message only when it fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(prefixed.has_value()) << prefixed.error().debug();
    EXPECT_EQ(content_type_of(*prefixed, PartName::from_canonical("xl/workbook.xml")), "wb");
}

TEST(ContentTypes, Refusals)
{
    struct Case {
        std::string xml;
        std::string_view code;
        // Compared as a whole, so nullopt demands an error without a detail; it does not mean that
        // the detail is ignored.
        std::optional<std::string> detail;
        // False where the error is expected to name no source part, as for the relative PartName.
        bool with_source = true;
    };
    std::string ns = "http://schemas.openxmlformats.org/package/2006/content-types";
    // Duplicates are judged after normalising: "xml" and "XmL" are one extension, and "/a.xml" and
    // "/./a.xml" are one part. An unclosed root and empty input give the content types code, while
    // a repeated attribute or an entity XML does not predefine, such as &nbsp;, gives the general
    // XML code.
    const Case cases[] = {
        {types("<Default Extension=\"xml\" ContentType=\"a\"/><Default Extension=\"XmL\" ContentType=\"b\"/>"),
         "xlsx.invalid_content_types", "duplicate default extension"},
        {types("<Override PartName=\"/a.xml\" ContentType=\"a\"/><Override PartName=\"/./a.xml\" ContentType=\"b\"/>"),
         "xlsx.invalid_content_types", "duplicate override part"},
        {types("<Override PartName=\"a.xml\" ContentType=\"a\"/>"), "xlsx.invalid_content_types",
         "Override PartName must be package-absolute", false},
        {types("<Default ContentType=\"a\"/>"), "xlsx.invalid_xml", "missing attribute Extension"},
        {types("<Default Extension=\"\" ContentType=\"a\"/>"), "xlsx.invalid_xml", "empty attribute Extension"},
        // A prefix bound elsewhere is another namespace, whatever the default one.
        {"<c:Types xmlns:c=\"x\" xmlns=\"" + ns + "\"/>", "xlsx.invalid_xml", "unexpected root element"},
        {"<c:Types xmlns=\"" + ns + "\"/>", "xlsx.invalid_xml", "unexpected root element"},
        {"<Types xmlns:c=\"" + ns + "\"/>", "xlsx.invalid_xml", "unexpected root element"},
        {"<!DOCTYPE Types><Types xmlns=\"" + ns + "\"/>", "xlsx.forbidden_xml_construct", std::nullopt},
        {"<Types xmlns=\"" + ns + "\">", "xlsx.invalid_content_types", std::nullopt},
        {"", "xlsx.invalid_content_types", std::nullopt},
        {types("<Default Extension=\"a\" Extension=\"b\" ContentType=\"c\"/>"), "xlsx.invalid_xml", std::nullopt},
        {types("<Default Extension=\"a\" ContentType=\"&nbsp;\"/>"), "xlsx.invalid_xml", std::nullopt},
    };
    for (const Case& test : cases) {
        auto parsed = read_content_types(test.xml, content_types_part, {});
        // Must stop the test here, since the checks below read error(), which exists only on
        // failure.
        ASSERT_FALSE(parsed.has_value()) << test.xml;
        EXPECT_EQ(parsed.error().code_text(), test.code) << test.xml;
        EXPECT_EQ(parsed.error().detail, test.detail) << test.xml;
        if (test.with_source)
            EXPECT_EQ(parsed.error().source_id, "[Content_Types].xml") << test.xml;
        else
            EXPECT_FALSE(parsed.error().source_id.has_value());
    }
}

TEST(ContentTypes, XmlLimitsApplyToPackageParts)
{
    ReadLimits limits;
    std::string deep = types(std::string(127, '\0'));
    std::string nested;
    // The root counts towards the depth: Types and 127 nested elements make 128 levels, which the
    // default limits accept. One more d around them makes 129 and is refused.
    for (int i = 0; i < 127; ++i)
        nested += "<d>";
    for (int i = 0; i < 127; ++i)
        nested += "</d>";
    EXPECT_TRUE(read_content_types(types(nested), content_types_part, limits).has_value());
    auto too_deep = read_content_types(types("<d>" + nested + "</d>"), content_types_part, limits);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().code_text(), "xlsx.xml_depth_exceeded");

    std::string attributes;
    // The names a0 to a254 are all different, so the duplicate attribute rule cannot be what
    // refuses the element. With b and c added it carries 257 attributes instead of 255.
    for (int i = 0; i < 255; ++i)
        attributes += " a" + std::to_string(i) + "=\"v\"";
    EXPECT_TRUE(read_content_types(types("<x" + attributes + "/>"), content_types_part, limits).has_value());
    auto too_many = read_content_types(types("<x" + attributes + " b=\"1\" c=\"2\"/>"), content_types_part, limits);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().code_text(), "xlsx.xml_attributes_exceeded");
}

TEST(Relationships, ReadsAndOrdersById)
{
    // The part that owns the relationships. Relative targets resolve against its folder, so
    // "worksheets/a.xml" becomes "xl/worksheets/a.xml".
    PartName workbook = PartName::from_canonical("xl/workbook.xml");
    auto parsed = read_relationships_part(
        relationships_part("<Relationship Id=\"rId9\" Type=\"t\" Target=\"worksheets/a.xml\"/>"
                           "<Relationship Id=\"rId10\" Type=\"t\" Target=\"http://example.com/x\" TargetMode=\"external\"/>"),
        PartName::from_canonical("xl/_rels/workbook.xml.rels"), &workbook, {});
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 2U);
    // IDs are ordered as text, not by their number: "rId10" comes before "rId9" because '1' sorts
    // before '9'.
    EXPECT_EQ((*parsed)[0].id, "rId10");
    EXPECT_EQ((*parsed)[0].target_mode, TargetMode::External);
    // An external target is kept as written and is not resolved against the workbook's folder.
    EXPECT_EQ((*parsed)[0].target, "http://example.com/x");
    EXPECT_EQ((*parsed)[1].target, "xl/worksheets/a.xml");
}

TEST(Relationships, Refusals)
{
    struct Case {
        std::string body;
        std::string_view code;
        std::optional<std::string> detail;
    };
    // TargetMode is matched by its exact spelling here: "internal" in lower case is unknown. A
    // refused target is reported through the detail, in the form the XML gave it.
    const Case cases[] = {
        {"<Relationship Id=\"a\" Target=\"x\"/>", "xlsx.invalid_xml", "missing attribute Type"},
        {"<Relationship Id=\"a\" Type=\"t\" Target=\"\"/>", "xlsx.invalid_xml", "empty attribute Target"},
        {"<Relationship Id=\"a\" Type=\"t\" Target=\"x\" TargetMode=\"internal\"/>", "xlsx.invalid_relationships",
         "unknown TargetMode"},
        {"<Relationship Id=\"a\" Type=\"t\" Target=\"x\"/><Relationship Id=\"a\" Type=\"t\" Target=\"y\"/>",
         "xlsx.invalid_relationships", "duplicate relationship ID"},
        {"<Relationship Id=\"a\" Type=\"t\" Target=\"../x\"/>", "xlsx.invalid_relationship_target", "../x"},
        {"<Relationship Id=\"a\" Type=\"t\" Target=\"c:x\"/>", "xlsx.invalid_relationship_target", "c:x"},
    };
    for (const Case& test : cases) {
        // The null owner stands for the package itself, so targets resolve from the root and
        // "../x" would climb out of it.
        auto parsed = read_relationships_part(relationships_part(test.body), package_rels, nullptr, {});
        ASSERT_FALSE(parsed.has_value()) << test.body;
        EXPECT_EQ(parsed.error().code_text(), test.code) << test.body;
        EXPECT_EQ(parsed.error().detail, test.detail) << test.body;
        EXPECT_EQ(parsed.error().source_id, "_rels/.rels");
    }
    // Written out by hand because the root element has to stay open.
    auto unclosed = read_relationships_part("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                            "relationships\">",
                                            package_rels, nullptr, {});
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_EQ(unclosed.error().code_text(), "xlsx.invalid_relationships");
}

} // namespace
} // namespace brindlex::xlsx
