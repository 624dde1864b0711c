/*
 * Loads whole packages and checks the resulting model, the source record kept beside it, and the
 * errors and warnings. Most tests start from TestPackage::minimal(), replace single parts, zip the
 * result and pass the bytes to load_package_bytes; some also go through a file descriptor and
 * open_package_file to show that both roads agree. Errors are matched by code, detail and source
 * part, and where a lower layer refused the data, by the cause they wrap.
 */
#include "brindlex/xlsx/reader/load.h"

#include "xlsx/zip_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace brindlex::xlsx {
namespace {

using testing::TestPackage;

const std::string transitional = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Keeps rId1 pointing at the first worksheet, so the minimal workbook still resolves its sheet,
// and appends the caller's markup unescaped. The caller must pass complete Relationship elements.
std::string workbook_rels(const std::string& extra)
{
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" + transitional + "worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
           extra + "</Relationships>";
}

// The path is the same on each call, so a second call overwrites the first file; callers remove it
// when they are done.
std::string temporary_file(const std::string& bytes)
{
    std::string path = ::testing::TempDir() + "brindlex_load_test.xlsx";
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before the path is returned and opened again.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(Load, MinimalPackageOpensEndToEnd)
{
    // Only the workbook part is replaced. Its r:id="rId1" has to match the relationship that the
    // minimal package already holds.
    TestPackage package = TestPackage::minimal();
    package.set("xl/workbook.xml",
                "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                "<workbookPr date1904=\"true\"/><sheets><sheet name=\"Data\" sheetId=\"3\" r:id=\"rId1\"/></sheets>"
                "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>"
                "<definedNames><definedName name=\"Rate\">Data!$A$1</definedName></definedNames></workbook>");
    std::string bytes = package.zip();
    auto loaded = load_package_bytes(bytes, {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    const workbook::WorkbookModel& model = loaded->workbook;
    ASSERT_EQ(model.sheets.size(), 1U);
    // The id is taken from the sheetId attribute, 3, and not from the sheet's position, which
    // would be 0 or 1. The same id is the key of worksheet_parts below.
    EXPECT_EQ(model.sheets[0].id, 3U);
    EXPECT_EQ(model.sheets[0].name.display, "Data");
    EXPECT_EQ(model.date_system, workbook::DateSystem::Excel1904);
    EXPECT_EQ(model.calculation_settings.calculation_id, 191029U);
    // The file writes this flag as "1" and date1904 as "true"; both spellings of an XML boolean
    // have to be read as true.
    EXPECT_EQ(model.calculation_settings.full_calculation_on_load, true);
    ASSERT_EQ(model.defined_names.size(), 1U);
    EXPECT_EQ(model.provider.name, "brindlex");
    // The marker pairs the archive's length in bytes with a flag for the road taken: 2 for bytes
    // in memory, 1 for a file.
    EXPECT_EQ(model.package_marker, (workbook::PackageMarker{bytes.size(), 2}));
    EXPECT_TRUE(model.diagnostics.empty());

    const SourcePackage& source = loaded->source;
    // The source keeps the archive byte for byte, and its digest is that of the whole archive, not
    // of single parts.
    EXPECT_EQ(*source.archive, bytes);
    EXPECT_EQ(source.source_digest, sha256_digest(bytes));
    EXPECT_EQ(model.source_input_hash, source.source_digest);
    EXPECT_EQ(source.workbook_part.text(), "xl/workbook.xml");
    EXPECT_EQ(source.worksheet_parts.at(3).text(), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(source.part_index.part_count, 5U);
    EXPECT_FALSE(source.macro_enabled);
}

// Only the marker flags may differ between the two roads. Digest and source identity depend on the
// bytes, not on where they came from.
TEST(Load, SameRecordsFromBytesAndFromAFile)
{
    std::string bytes = TestPackage::minimal().zip();
    auto from_bytes = load_package_bytes(bytes, {});
    ASSERT_TRUE(from_bytes.has_value());
    std::string path = temporary_file(bytes);
    auto from_file = open_package_file(::open(path.c_str(), O_RDONLY), {});
    // The file is removed before the result is examined, so the checks below do not depend on the
    // path still existing.
    std::remove(path.c_str());
    ASSERT_TRUE(from_file.has_value()) << from_file.error().debug();
    EXPECT_EQ(from_file->source.source_digest, from_bytes->source.source_digest);
    EXPECT_TRUE(same_source_package(from_file->source, from_bytes->source));
    EXPECT_EQ(from_file->workbook.package_marker->flags, 1U);
    EXPECT_EQ(from_bytes->workbook.package_marker->flags, 2U);
}

// The limit is inclusive: an archive of exactly max_archive_bytes loads, and one byte less in the
// limit refuses it. The detail gives the size of the input, not the limit.
TEST(Load, ArchiveByteLimitOnBothRoads)
{
    std::string bytes = TestPackage::minimal().zip();
    ReadLimits exact;
    exact.max_archive_bytes = bytes.size();
    EXPECT_TRUE(load_package_bytes(bytes, exact).has_value());
    ReadLimits short_limit;
    short_limit.max_archive_bytes = bytes.size() - 1;
    auto too_large = load_package_bytes(bytes, short_limit);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().code_text(), "xlsx.archive_too_large");
    EXPECT_EQ(too_large.error().detail, std::to_string(bytes.size()));

    std::string path = temporary_file(bytes);
    // The file road must refuse with the same detail as the road from memory, the full length of
    // the file.
    auto file_too_large = open_package_file(::open(path.c_str(), O_RDONLY), short_limit);
    std::remove(path.c_str());
    ASSERT_FALSE(file_too_large.has_value());
    EXPECT_EQ(file_too_large.error().detail, std::to_string(bytes.size()));

    // Empty input is within the size limit and is refused as no ZIP archive.
    auto empty = load_package_bytes("", {});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().code_text(), "xlsx.invalid_zip");
}

TEST(Load, ReadingStopsAfterTheLimitWhateverTheReportedLength)
{
    // A device reports length 0 but never ends: the read stops at limit + 1.
    int device = ::open("/dev/zero", O_RDONLY);
    // A failed open gives -1, and the refusal expected below would then have nothing to do with
    // the limit.
    ASSERT_GE(device, 0);
    ReadLimits limits;
    limits.max_archive_bytes = 4096;
    auto opened = open_package_file(device, limits);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code_text(), "xlsx.archive_too_large");
    // With no true length to report, the detail is the number of bytes read: 4096 + 1. That one
    // extra byte is what tells an input over the limit from one that just fits.
    EXPECT_EQ(opened.error().detail, "4097");
}

// The macro relationship stands before the external link in the markup, yet the external link
// warning must come first. The order of the warnings is thus fixed by kind, not by the order in
// the file. The test adds just the relationships and no target parts, and the load still succeeds.
TEST(Load, ExternalLinkAndMacroWarningsComeFirst)
{
    TestPackage package = TestPackage::minimal();
    package.set("xl/_rels/workbook.xml.rels",
                workbook_rels("<Relationship Id=\"rId2\" Type=\"http://schemas.microsoft.com/office/2006/"
                              "relationships/vbaProject\" Target=\"vbaProject.bin\"/>"
                              "<Relationship Id=\"rId3\" Type=\"" + transitional +
                              "externalLink\" Target=\"externalLinks/externalLink1.xml\"/>"));
    std::string bytes = package.zip();
    auto loaded = load_package_bytes(bytes, {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    const auto& diagnostics = loaded->workbook.diagnostics;
    ASSERT_EQ(diagnostics.size(), 2U);
    EXPECT_EQ(diagnostics[0].code.text(), "xlsx.external_link");
    EXPECT_EQ(diagnostics[0].message, "workbook contains an external link that is not opened automatically");
    EXPECT_EQ(diagnostics[1].code.text(), "xlsx.macro");
    EXPECT_EQ(diagnostics[1].message, "workbook contains a macro relationship that is never executed");
    for (const auto& diagnostic : diagnostics) {
        EXPECT_EQ(diagnostic.location.source_id.text(), "xl/workbook.xml");
        // Both warnings concern the workbook as a whole, so they name its part but no sheet.
        EXPECT_FALSE(diagnostic.location.sheet_id.has_value());
        EXPECT_EQ(diagnostic.level, 1U);
    }
    EXPECT_EQ(loaded->source.part_index.has_external_link, 1U);
    EXPECT_EQ(loaded->source.part_index.has_vba_project, 1U);
}

// Each package here is refused for a conflict between parts or between records, and the error
// names the workbook part in each case.
TEST(Load, CrossPartRefusals)
{
    struct Case {
        const char* label;
        TestPackage package;
        std::string_view code;
        std::optional<std::string> detail;
        // Left empty when the case does not check a wrapped cause.
        std::string_view cause_code = {};
    };
    std::string ns = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
    std::vector<Case> cases;
    // The sheet asks for rId9, while the minimal package defines its worksheet as rId1.
    cases.push_back({"unknown sheet relationship",
                     TestPackage::minimal().set("xl/workbook.xml",
                                                ns + "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId9\"/></sheets>"
                                                     "</workbook>"),
                     "xlsx.missing_sheet_relationship", "sheet references an unknown worksheet relationship"});
    // The second worksheet relationship has its part and a content type, through the xml default,
    // so nothing but the lack of a sheet that uses it is left to refuse.
    TestPackage unused = TestPackage::minimal();
    unused.set("xl/_rels/workbook.xml.rels",
               workbook_rels("<Relationship Id=\"rId2\" Type=\"" + transitional +
                             "worksheet\" Target=\"worksheets/sheet2.xml\"/>"));
    unused.set("xl/worksheets/sheet2.xml", "<worksheet/>");
    unused.set("[Content_Types].xml",
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
               "worksheet+xml\"/><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>");
    cases.push_back({"unused worksheet relationship", unused, "xlsx.invalid_workbook", std::nullopt});
    // The names "x" and "X" differ only in case and still count as duplicates. The validation
    // error is wrapped: the outer code is xlsx.invalid_workbook and the specific one is found in
    // source().
    TestPackage duplicate_names = TestPackage::minimal();
    duplicate_names.set("xl/workbook.xml",
                        ns + "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
                             "<definedName name=\"x\">1</definedName><definedName name=\"X\">2</definedName>"
                             "</definedNames></workbook>");
    cases.push_back({"duplicate defined names", duplicate_names, "xlsx.invalid_workbook", std::nullopt,
                     "validation.duplicate_defined_name"});
    for (Case& test : cases) {
        std::string bytes = test.package.zip();
        auto loaded = load_package_bytes(bytes, {});
        ASSERT_FALSE(loaded.has_value()) << test.label;
        EXPECT_EQ(loaded.error().code_text(), test.code) << test.label;
        EXPECT_EQ(loaded.error().detail, test.detail) << test.label;
        EXPECT_EQ(loaded.error().source_id, "xl/workbook.xml") << test.label;
        if (!test.cause_code.empty()) {
            ASSERT_NE(loaded.error().source(), nullptr);
            EXPECT_EQ(loaded.error().source()->code, test.cause_code) << test.label;
        }
    }

    // The same package with duplicate names now fails with the limit's code, so the formula total
    // is enforced before the duplicates are reported. The two name texts, "1" and "2", are already
    // 2 bytes against a limit of 1.
    ReadLimits formula_total;
    formula_total.max_total_formula_bytes = 1;
    std::string bytes = duplicate_names.zip();
    auto over = load_package_bytes(bytes, formula_total);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code_text(), "xlsx.total_formula_bytes_too_large");
}

// A warning's code is validated when the warning is built. A code with spaces and capitals comes
// back as an error that wraps the validation failure, so the result must be tested before use.
TEST(Load, LoadWarningRefusesBadCodes)
{
    auto warning = load_warning("Not A Code", "message", "xl/workbook.xml");
    ASSERT_FALSE(warning.has_value());
    EXPECT_EQ(warning.error().code_text(), "xlsx.invalid_workbook");
    EXPECT_EQ(warning.error().source()->code, "validation.diagnostic_code_invalid");
}

} // namespace
} // namespace brindlex::xlsx
