/*
 * Checks how part names are brought to one canonical spelling, without a leading slash, whichever
 * way they enter the package reader. ZIP entry names, content type overrides and relationship
 * targets each have their own entry point with its own rules and error code. The canonical names
 * are then compared without ASCII case and used to derive the names of relationships parts.
 */
#include "brindlex/xlsx/package/part_name_resolution.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

TEST(PartName, ZipEntryNamesAreCanonical)
{
    // Empty and "." segments disappear, and an escape of a plain letter is decoded: %78 is x, so
    // %78l becomes xl.
    for (std::string_view text : {"xl//workbook.xml", "./xl/workbook.xml", "xl/./workbook.xml", "xl/workbook.xml",
                                  "%78l/workbook.xml"}) {
        auto name = part_name_from_zip_entry(text);
        ASSERT_TRUE(name.has_value()) << text;
        EXPECT_EQ(name->text(), "xl/workbook.xml") << text;
    }
    // An escaped slash must stay escaped, since decoding it would split the segment in two.
    // Escapes that stay get upper-case hex digits.
    auto escaped = part_name_from_zip_entry("xl/a%2fb%c3%a9.xml");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->text(), "xl/a%2Fb%C3%A9.xml");
    // A raw space and %20 are not merged; they remain two different names.
    EXPECT_NE(part_name_from_zip_entry("a b.xml")->text(), part_name_from_zip_entry("a%20b.xml")->text());
}

TEST(PartName, RefusalsCarryTheTextAsDetail)
{
    struct Case {
        std::string_view text;
    };
    // Any ".." is refused, even where the path would stay inside the package, and so are its
    // escaped forms. Also refused are cut-off or non-hex escapes, names with no segment left such
    // as "./.", and a leading slash.
    for (std::string_view text : {"xl/../../workbook.xml", "xl/..", "xl/../workbook.xml", "xl/%2E%2E/workbook.xml",
                                  "xl/%2e./x.xml", "xl/a%2", "xl/a%zz.xml", "xl\\a.xml", "a?b", "a#b", "c:d",
                                  "/", "./.", "/xl/workbook.xml"}) {
        auto name = part_name_from_zip_entry(text);
        ASSERT_FALSE(name.has_value()) << text;
        EXPECT_EQ(name.error().code_text(), "xlsx.invalid_part_name") << text;
        EXPECT_EQ(name.error().detail, std::string(text));
        EXPECT_FALSE(name.error().source_id.has_value());
    }
    // For bytes that are not UTF-8 the detail is a fixed text instead of the name, and the error
    // carries a cause.
    auto not_utf8 = part_name_from_zip_entry("xl/\xff.xml");
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().detail, "ZIP entry name is not UTF-8");
    ASSERT_NE(not_utf8.error().source(), nullptr);
    auto escaped_not_utf8 = part_name_from_zip_entry("xl/%FF.xml");
    EXPECT_TRUE(escaped_not_utf8.has_value()) << "reserved escapes stay escaped, so decoding stays ASCII";
}

// An entry name drops "." segments; ".." is refused there (see above), while
// overrides and targets resolve it. Names compare without case.
TEST(PartName, DotSegmentsAndCase)
{
    EXPECT_EQ(part_name_from_zip_entry("xl/./worksheets/sheet1.xml")->text(), "xl/worksheets/sheet1.xml");
    const PartName lower = PartName::from_canonical("xl/sharedstrings.xml");
    const PartName mixed = PartName::from_canonical("xl/SharedStrings.xml");
    EXPECT_TRUE(same_part_name(lower, mixed));
    EXPECT_FALSE(same_part_name(lower, PartName::from_canonical("xl/sharedstrings.xm")));
    EXPECT_FALSE(same_part_name(PartName::from_canonical("xl/\xC3\xA9.xml"), PartName::from_canonical("xl/\xC3\x89.xml")))
        << "only ASCII letters fold";
    // Names that differ in case alone are equivalent: neither sorts before the other, so an
    // ordered map with this comparison holds them under one key.
    PartNameCaseLess less;
    EXPECT_FALSE(less(lower, mixed));
    EXPECT_FALSE(less(mixed, lower));
    EXPECT_TRUE(less(PartName::from_canonical("xl/A.xml"), PartName::from_canonical("xl/b.xml")));
    // The shorter name comes first once case is folded. A plain byte comparison would say the
    // opposite, as 'A' is 65 and 'a' is 97.
    EXPECT_TRUE(less(PartName::from_canonical("xl/a"), PartName::from_canonical("xl/A.xml")));
}

TEST(PartName, OverridesAndTargets)
{
    // An Override must start with the slash that a ZIP entry name may not have; the canonical name
    // drops it.
    EXPECT_EQ(part_name_from_override("/xl/workbook.xml")->text(), "xl/workbook.xml");
    auto relative = part_name_from_override("xl/workbook.xml");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().code_text(), "xlsx.invalid_content_types");
    EXPECT_EQ(relative.error().detail, "Override PartName must be package-absolute");

    PartName workbook = PartName::from_canonical("xl/workbook.xml");
    EXPECT_EQ(resolve_relationship_target(&workbook, "worksheets/sheet1.xml")->text(), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(resolve_relationship_target(&workbook, "../docProps/app.xml")->text(), "docProps/app.xml");
    EXPECT_EQ(resolve_relationship_target(&workbook, "/xl/styles.xml")->text(), "xl/styles.xml");
    // With no source part the target is resolved from the package root.
    EXPECT_EQ(resolve_relationship_target(nullptr, "xl/../xl/workbook.xml")->text(), "xl/workbook.xml");
    // From xl/ the first ".." reaches the root and the second would leave the package, so
    // ../../x.xml fails.
    for (std::string_view bad : {"../../x.xml", "http://example.com/a", "a#frag"}) {
        auto target = resolve_relationship_target(&workbook, bad);
        ASSERT_FALSE(target.has_value()) << bad;
        EXPECT_EQ(target.error().code_text(), "xlsx.invalid_relationship_target");
    }
}

TEST(PartName, RelationshipsPartNames)
{
    // The folder _rels goes in before the last segment and .rels is appended, also for a part at
    // the root.
    EXPECT_EQ(relationships_part_name(PartName::from_canonical("xl/worksheets/sheet1.xml"))->text(),
              "xl/worksheets/_rels/sheet1.xml.rels");
    EXPECT_EQ(relationships_part_name(PartName::from_canonical("book.xml"))->text(), "_rels/book.xml.rels");
}

} // namespace
} // namespace brindlex::xlsx
