/*
 * Builds small XLSX packages in memory and checks how the reader turns them into a model or
 * refuses them. A test starts from the minimal package, swaps or drops parts, zips the result and
 * hands the bytes to read_package_model. Successful reads are checked for resolved part names and
 * flags, failed ones for the code, detail and source id of the error. The last test passes a
 * finished model on to read_worksheet_relationships, which needs it to find the relationships of
 * one sheet.
 */
#include "brindlex/xlsx/package/package_model.h"

#include "support/zip_builder.h"
#include "xlsx/package/package_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using testing::relationships_part;
using testing::TestPackage;

// Both prefixes end in a slash, so a full relationship type is made by appending its last word, as
// in strict + "worksheet".
const std::string transitional = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships/";

// Nothing is escaped here, so arguments must already be valid inside a quoted attribute. The extra
// text lands right after the closing quote of Target and therefore has to begin with a space, as
// in " TargetMode=\"External\"".
std::string rel(const std::string& id, const std::string& type, const std::string& target,
                const std::string& extra = "")
{
    return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"" + extra + "/>";
}

TEST(PackageModel, MinimalPackageResolves)
{
    std::string bytes = TestPackage::minimal().zip();
    auto model = read_package_model(bytes, {});
    ASSERT_TRUE(model.has_value()) << model.error().debug();
    EXPECT_EQ(model->workbook_part.text(), "xl/workbook.xml");
    // The map is keyed by relationship id. The size check stops the test before at() could throw
    // on an empty map.
    ASSERT_EQ(model->worksheet_relationships.size(), 1U);
    EXPECT_EQ(model->worksheet_relationships.at("rId1").text(), "xl/worksheets/sheet1.xml");
    // A workbook without styles is still readable; the absence shows as an empty optional, not as
    // an error.
    EXPECT_FALSE(model->styles_part.has_value());
    EXPECT_FALSE(model->macro_enabled);
    EXPECT_EQ(model->archive_len, bytes.size());
    EXPECT_GT(model->bytes_read, 0U);
}

TEST(PackageModel, StrictTypesAndWarningsFlags)
{
    // The workbook relationships mix the strict and transitional prefixes in one part, and both
    // must be recognised. The test adds no part for externalLinks/missing.xml or vba.bin, yet the
    // read has to succeed and set both flags from the relationship types.
    TestPackage package = TestPackage::minimal();
    package.set("_rels/.rels", relationships_part(rel("rId1", strict + "officeDocument", "xl/workbook.xml")));
    package.set("xl/_rels/workbook.xml.rels",
                relationships_part(rel("rId1", strict + "worksheet", "worksheets/sheet1.xml") +
                                   rel("rId2", transitional + "externalLink", "externalLinks/missing.xml") +
                                   rel("rId3", "http://schemas.microsoft.com/office/2006/relationships/vbaProject",
                                       "vba.bin") +
                                   rel("rId4", transitional + "hyperlink", "http://x", " TargetMode=\"External\"")));
    std::string bytes = package.zip();
    auto model = read_package_model(bytes, {});
    ASSERT_TRUE(model.has_value()) << model.error().debug();
    EXPECT_TRUE(model->has_external_link);
    EXPECT_TRUE(model->has_vba_project);
    // Counts relationships by TargetMode, not by type: the hyperlink rId4 is external, while the
    // externalLink rId2 points inside the package and does not count.
    EXPECT_EQ(model->external_relationship_count, 1U);
}

// Breaks the minimal package in one way per case, so that the expected error can come from that
// change alone.
TEST(PackageModel, StructureRefusals)
{
    struct Case {
        const char* label;
        TestPackage package;
        std::string_view code;
        // An empty optional here is a demand, not a wildcard: the error must then carry no detail,
        // and the same goes for source_id.
        std::optional<std::string> detail;
        std::optional<std::string> source_id;
    };
    // A valid worksheet relationship that later cases keep beside the broken one; without it they
    // would fail for having no worksheet.
    std::string sheet = rel("rId1", transitional + "worksheet", "worksheets/sheet1.xml");
    std::string office = rel("rId1", transitional + "officeDocument", "xl/workbook.xml");
    std::vector<Case> cases;
    cases.push_back({"no content types", TestPackage::minimal().remove("[Content_Types].xml"), "xlsx.missing_part",
                     std::nullopt, "[Content_Types].xml"});
    // The relationships part is present but empty, which gives a different code from a missing
    // part and names no source.
    cases.push_back({"no office document", TestPackage::minimal().set("_rels/.rels", relationships_part("")),
                     "xlsx.missing_workbook_relationship", std::nullopt, std::nullopt});
    // Both relationships lead to the same workbook and are still refused, so it is their number
    // that matters, not whether the targets differ.
    cases.push_back({"two office documents",
                     TestPackage::minimal().set("_rels/.rels",
                                                relationships_part(office + rel("rId2", transitional + "officeDocument",
                                                                                "xl/workbook.xml"))),
                     "xlsx.duplicate_workbook_relationship", std::nullopt, std::nullopt});
    cases.push_back({"external office document",
                     TestPackage::minimal().set("_rels/.rels",
                                                relationships_part(rel("rId1", transitional + "officeDocument",
                                                                       "http://x/y.xml", " TargetMode=\"External\""))),
                     "xlsx.external_workbook_relationship", std::nullopt, std::nullopt});
    // The package relationship still points at the workbook, so the error names the absent target
    // as its source.
    cases.push_back({"missing workbook", TestPackage::minimal().remove("xl/workbook.xml"), "xlsx.missing_part",
                     std::nullopt, "xl/workbook.xml"});
    // The workbook has no Override here and takes its type from the Default for the xml extension.
    // The refused type becomes the detail, the part that has it the source id.
    cases.push_back({"template type",
                     TestPackage::minimal().set(
                         "[Content_Types].xml",
                         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                         "<Default Extension=\"xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                         "spreadsheetml.template.main+xml\"/></Types>"),
                     "xlsx.unsupported_content_type",
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
                     "xl/workbook.xml"});
    cases.push_back({"no worksheets", TestPackage::minimal().set("xl/_rels/workbook.xml.rels", relationships_part("")),
                     "xlsx.missing_worksheet_relationship", std::nullopt, "xl/_rels/workbook.xml.rels"});
    // The two targets are spelled differently, one relative to xl/ and one package-absolute, but
    // both resolve to xl/worksheets/sheet1.xml. The comparison must therefore come after
    // resolution.
    cases.push_back({"duplicate worksheet target",
                     TestPackage::minimal().set("xl/_rels/workbook.xml.rels",
                                                relationships_part(sheet + rel("rId2", transitional + "worksheet",
                                                                               "/xl/worksheets/sheet1.xml"))),
                     "xlsx.invalid_relationships", "duplicate worksheet relationship target",
                     "xl/_rels/workbook.xml.rels"});
    // Neither target is added to the package. The expected error is the missing part of the first
    // relationship, xl/a.xml, not the repeated type.
    cases.push_back({"two shared strings",
                     TestPackage::minimal().set("xl/_rels/workbook.xml.rels",
                                                relationships_part(sheet +
                                                                   rel("rId2", transitional + "sharedStrings", "a.xml") +
                                                                   rel("rId3", transitional + "sharedStrings", "b.xml"))),
                     "xlsx.missing_part", std::nullopt, "xl/a.xml"});
    // An external hyperlink is merely counted in the test above, but styles are needed to read the
    // workbook and must lie inside the package.
    cases.push_back({"external styles",
                     TestPackage::minimal().set("xl/_rels/workbook.xml.rels",
                                                relationships_part(sheet + rel("rId2", transitional + "styles", "http://x",
                                                                               " TargetMode=\"External\""))),
                     "xlsx.invalid_relationships", "required workbook support relationship is external",
                     "xl/_rels/workbook.xml.rels"});
    for (Case& test : cases) {
        std::string bytes = test.package.zip();
        auto model = read_package_model(bytes, {});
        // Ends the whole test at the first case that reads successfully, because there is no error
        // to inspect then; the label tells which case it was.
        ASSERT_FALSE(model.has_value()) << test.label;
        EXPECT_EQ(model.error().code_text(), test.code) << test.label;
        EXPECT_EQ(model.error().detail, test.detail) << test.label;
        EXPECT_EQ(model.error().source_id, test.source_id) << test.label;
    }
}

TEST(PackageModel, WorksheetTableRelationships)
{
    TestPackage package = TestPackage::minimal();
    std::string bytes = package.zip();
    auto model = read_package_model(bytes, {});
    ASSERT_TRUE(model.has_value());
    auto none = read_worksheet_relationships(*model, PartName::from_canonical("xl/worksheets/sheet1.xml"));
    ASSERT_TRUE(none.has_value());
    // A sheet without relationships gives an empty map and counts as success.
    EXPECT_TRUE(none->empty());

    package.set("xl/worksheets/_rels/sheet1.xml.rels",
                relationships_part(rel("rId1", strict + "table", "../tables/table1.xml") +
                                   rel("rId2", transitional + "drawing", "../drawings/missing.xml")));
    package.set("xl/tables/table1.xml", "<table/>");
    package.set("[Content_Types].xml",
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.ms-excel.sheet.macroEnabled."
                "main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "<Override PartName=\"/xl/tables/table1.xml\" ContentType=\"application/vnd.openxmlformats-"
                "officedocument.spreadsheetml.table+xml\"/></Types>");
    std::string with_tables = package.zip();
    auto tabled = read_package_model(with_tables, {});
    ASSERT_TRUE(tabled.has_value()) << tabled.error().debug();
    // The flag follows the content type that the Override gives the workbook; this test adds no
    // vbaProject relationship.
    EXPECT_TRUE(tabled->macro_enabled);
    auto tables = read_worksheet_relationships(*tabled, PartName::from_canonical("xl/worksheets/sheet1.xml"));
    ASSERT_TRUE(tables.has_value()) << tables.error().debug();
    // The drawing rId2 is left out of the result, and its target, which this test does not add,
    // causes no failure.
    ASSERT_EQ(tables->size(), 1U);
    // The target ../tables/table1.xml is resolved against the folder of the sheet, xl/worksheets,
    // which gives xl/tables/table1.xml.
    EXPECT_EQ(tables->at("rId1").text(), "xl/tables/table1.xml");
}

} // namespace
} // namespace brindlex::xlsx
