/*
 * Builds small XLSX packages as ZIP bytes and opens them through the reader's entry points, then
 * checks the workbook model, presentation and source records, or the error that ends the open.
 * TestPackage and ContentPackage turn part texts into an archive, and the worksheet, table and
 * split helpers write those texts. Many tests are differential: one load in order is the
 * reference, and loads with more threads, smaller windows, split rows or a source package beside
 * them must give equal records or the same error text. Limits often sit on or just past a counted
 * total, so changing a fixture means recounting.
 */
#include "brindlex/xlsx/reader/load.h"

#include "brindlex/workbook/document.h"
#include "brindlex/xlsx/package/package_model.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"

#include "support/read_error.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <tuple>
#include <utility>

namespace brindlex::xlsx {
namespace {

using testing::TestPackage;
using testing::ZipBuilder;
using testing::ZipTestEntry;

// Ends in a slash so that a relationship type is made by appending its last word, as in "table" or
// "styles". Where a test needs the namespace itself, it cuts that slash off with substr.
const std::string transitional = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Declares rId1 as the first worksheet, so the extra relationships passed in start at rId2. The
// extra text is inserted unescaped and has to consist of complete Relationship elements.
std::string workbook_rels(const std::string& extra)
{
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" + transitional + "worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
           extra + "</Relationships>";
}

// The stream is a temporary that is destroyed at the end of its statement, so the bytes are
// flushed and the file is closed before the path is returned for opening. The name is fixed: a
// second call overwrites the file of the first, so a caller has to be done with one file before it
// asks for the next.
std::string temporary_file(const std::string& bytes)
{
    std::string path = ::testing::TempDir() + "brindlex_load_test.xlsx";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(Load, MinimalPackageOpensEndToEnd)
{
    // The sheet has the id 3 but stands first, so the lookups by id further down cannot pass by
    // using a position instead.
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
    EXPECT_EQ(model.sheets[0].id, 3U);
    EXPECT_EQ(model.sheets[0].name.display, "Data");
    EXPECT_EQ(model.date_system, workbook::DateSystem::Excel1904);
    EXPECT_EQ(model.calculation_settings.calculation_id, 191029U);
    EXPECT_EQ(model.calculation_settings.full_calculation_on_load, true);
    ASSERT_EQ(model.defined_names.size(), 1U);
    EXPECT_EQ(model.provider.name, "brindlex");
    // The marker pairs the archive's length with a flag for the road it came by, here 2 for bytes
    // in memory.
    EXPECT_EQ(model.package_marker, (workbook::PackageMarker{bytes.size(), 2}));
    EXPECT_TRUE(model.diagnostics.empty());

    const SourcePackage& source = loaded->source;
    // The source record keeps the archive unchanged together with its digest, and the model
    // repeats that digest, which ties the two records to the same input.
    EXPECT_EQ(*source.archive, bytes);
    EXPECT_EQ(source.source_digest, sha256_digest(bytes));
    EXPECT_EQ(model.source_input_hash, source.source_digest);
    EXPECT_EQ(source.workbook_part.text(), "xl/workbook.xml");
    EXPECT_EQ(source.worksheet_parts.at(3).text(), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(source.part_index.part_count, 5U);
    EXPECT_FALSE(source.macro_enabled);
}

TEST(Load, SameRecordsFromBytesAndFromAFile)
{
    std::string bytes = TestPackage::minimal().zip();
    auto from_bytes = load_package_bytes(bytes, {});
    ASSERT_TRUE(from_bytes.has_value());
    std::string path = temporary_file(bytes);
    // The file is removed as soon as the open returns and before the result is looked at, so the
    // records compared below cannot depend on the path still existing.
    auto from_file = open_package_file(::open(path.c_str(), O_RDONLY), {});
    std::remove(path.c_str());
    ASSERT_TRUE(from_file.has_value()) << from_file.error().debug();
    EXPECT_EQ(from_file->source.source_digest, from_bytes->source.source_digest);
    EXPECT_TRUE(same_source_package(from_file->source, from_bytes->source));
    // This flag is the one difference checked between the two roads: 1 for a file and 2 for bytes,
    // while the digest and the source package agree.
    EXPECT_EQ(from_file->workbook.package_marker->flags, 1U);
    EXPECT_EQ(from_bytes->workbook.package_marker->flags, 2U);
}

TEST(Load, ArchiveByteLimitOnBothRoads)
{
    std::string bytes = TestPackage::minimal().zip();
    // The limit is inclusive: an archive of exactly this many bytes opens, and a limit one byte
    // lower refuses it. The detail then gives the archive's own size and not the limit, for bytes
    // and for a file alike.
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
    auto file_too_large = open_package_file(::open(path.c_str(), O_RDONLY), short_limit);
    std::remove(path.c_str());
    ASSERT_FALSE(file_too_large.has_value());
    EXPECT_EQ(file_too_large.error().detail, std::to_string(bytes.size()));

    // Empty input passes the size check, so it gets as far as the ZIP reader and is refused there
    // as an invalid archive.
    auto empty = load_package_bytes("", {});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().code_text(), "xlsx.invalid_zip");
}

TEST(Load, ReadingStopsAfterTheLimitWhateverTheReportedLength)
{
    // A device reports length 0 but never ends: the read stops at limit + 1.
    int device = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(device, 0);
    ReadLimits limits;
    limits.max_archive_bytes = 4096;
    auto opened = open_package_file(device, limits);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code_text(), "xlsx.archive_too_large");
    // The 4,096 bytes allowed and the one that proves the excess. The detail is the number of
    // bytes read, since the reported length of 0 says nothing about the size.
    EXPECT_EQ(opened.error().detail, "4097");
}

TEST(Load, ExternalLinkAndMacroWarningsComeFirst)
{
    // The relationships list the macro before the external link, yet the warnings come out the
    // other way round, so their order goes by kind and not by place in the part. The test adds no
    // entry for either target, and the package opens all the same.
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
        // Both warnings concern the workbook as a whole, so they name the workbook part and carry
        // no sheet id, unlike the warning for a table.
        EXPECT_EQ(diagnostic.location.source_id.text(), "xl/workbook.xml");
        EXPECT_FALSE(diagnostic.location.sheet_id.has_value());
        EXPECT_EQ(diagnostic.level, 1U);
    }
    EXPECT_EQ(loaded->source.part_index.has_external_link, 1U);
    EXPECT_EQ(loaded->source.part_index.has_vba_project, 1U);
}

TEST(Load, CrossPartRefusals)
{
    struct Case {
        const char* label;
        TestPackage package;
        std::string_view code;
        std::optional<std::string> detail;
        // Code expected of the underlying error. Left empty, the loop does not look at the cause.
        std::string_view cause_code = {};
    };
    std::string ns = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
    std::vector<Case> cases;
    cases.push_back({"unknown sheet relationship",
                     TestPackage::minimal().set("xl/workbook.xml",
                                                ns + "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId9\"/></sheets>"
                                                     "</workbook>"),
                     "xlsx.missing_sheet_relationship",
                     "sheet references an unknown worksheet relationship: sheet \"A\", relationship \"rId9\""});
    // The second worksheet is a real part with a relationship and, through the xml default, a
    // worksheet content type, but no sheet element refers to rId2. The refusal therefore rests on
    // the unused relationship alone.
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
    // Defined names compare without regard to case, so x and X collide. The clash is found by the
    // model's validation, so the error has the general code for an invalid workbook and carries
    // the validation error as its cause.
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
            // Stops the test before the next line reads through a null cause.
            ASSERT_NE(loaded.error().source(), nullptr);
            EXPECT_EQ(loaded.error().source()->code, test.cause_code) << test.label;
        }
    }

    // The two formulas are one byte each, 2 in all against a limit of 1. The same package now
    // fails on the limit instead of its duplicate names, which pins the order: the formula total
    // is counted before the names are compared.
    ReadLimits formula_total;
    formula_total.max_total_formula_bytes = 1;
    std::string bytes = duplicate_names.zip();
    auto over = load_package_bytes(bytes, formula_total);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code_text(), "xlsx.total_formula_bytes_too_large");
}

TEST(Load, LoadWarningRefusesBadCodes)
{
    // The code has spaces and capitals. A malformed code comes back as an error with the
    // validation failure as its cause, so the caller gets no diagnostic that carries an unusable
    // code.
    auto warning = load_warning("Not A Code", "message", "xl/workbook.xml");
    ASSERT_FALSE(warning.has_value());
    EXPECT_EQ(warning.error().code_text(), "xlsx.invalid_workbook");
    EXPECT_EQ(warning.error().source()->code, "validation.diagnostic_code_invalid");
}

} // namespace
} // namespace brindlex::xlsx

namespace brindlex::xlsx {
namespace {

// Truncations and byte flips across a stored and a deflated package
// must end in a value (a model or a read error), never in undefined behaviour.
TEST(Load, DamagedArchivesFailCleanly)
{
    testing::ZipBuilder builder;
    // Method 0 stores the parts without compression, so damage lands directly in their text, while
    // in the other archive it has to pass through the inflater first.
    for (const auto& [name, data] : testing::TestPackage::minimal().parts)
        builder.add(name, data, 0);
    std::size_t failures = 0;
    for (const std::string& bytes : {builder.build(), testing::TestPackage::minimal().zip()}) {
        // Cuts the archive at every fifth byte, starting from nothing at all. The view leaves the
        // original bytes in place for the next cut.
        for (std::size_t length = 0; length < bytes.size(); length += 5) {
            auto loaded = load_package_bytes(std::string_view(bytes).substr(0, length), {});
            failures += loaded.has_value() ? 0 : 1;
        }
        // Every seventh byte is changed in three ways: its lowest bit, its highest bit and all
        // eight. The archive is copied afresh each time, so a single byte is wrong in each
        // attempt.
        for (std::size_t offset = 0; offset < bytes.size(); offset += 7) {
            for (unsigned char flip : {0x01, 0x80, 0xFF}) {
                std::string damaged = bytes;
                damaged[offset] = static_cast<char>(damaged[offset] ^ flip);
                auto loaded = load_package_bytes(damaged, {});
                failures += loaded.has_value() ? 0 : 1;
            }
        }
    }
    // Some damage may leave a package that still opens, so no exact count is expected. What
    // matters more is that each call above returned; this line shows that failures were reported
    // at all.
    EXPECT_GT(failures, 0U);
}


// A package of two sheets with styles, shared strings and table parts, every
// part given its proper content type.
struct ContentPackage {
    // Has no default, so a test has to set it, while the second sheet starts out as a sheet
    // without rows.
    std::string sheet1;
    std::string sheet2 = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                         "<sheetData/></worksheet>";
    // Left empty, the relationships part is not written at all, which is not the same as a part
    // without entries.
    std::string sheet1_rels;
    std::string sheet2_rels;
    // Each table gets its content type and its entry from this list, but a sheet reaches it
    // through a tablePart id and the sheet's own relationships, which the test has to set as well.
    std::vector<std::pair<std::string, std::string>> tables; // name under xl/tables/, content
    // A cell's s attribute is a zero-based place in cellXfs: 0 is General, 1 the built-in date
    // format 14, 2 the custom format 0.000 under id 164, and 3 the built-in time format 21. An s
    // of 4 or more refers to nothing.
    std::string styles = "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                         "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
                         "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
                         "<xf numFmtId=\"21\"/></cellXfs></styleSheet>";
    // Index 0 is Region and index 1 is Amount, so a cell that asks for index 2 or more is out of
    // range.
    std::string shared_strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"2\" "
                                 "uniqueCount=\"2\"><si><t>Region</t></si><si><t>Amount</t></si></sst>";

    [[nodiscard]] std::string zip() const
    {
        const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
        std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
                            "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "sheet.main+xml\"/>"
                            "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + ct + "worksheet+xml\"/>"
                            "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"" + ct + "worksheet+xml\"/>"
                            "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + ct + "styles+xml\"/>"
                            "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + ct + "sharedStrings+xml\"/>";
        // A table needs its own override, because the default for xml would give it the plain XML
        // type.
        for (const auto& [name, content] : tables)
            types += "<Override PartName=\"/xl/tables/" + name + "\" ContentType=\"" + ct + "table+xml\"/>";
        types += "</Types>";
        // The package's own relationships part is not set here and comes from the minimal package.
        // The workbook set below has the defined name Taken, whose localSheetId of 1 is a
        // zero-based place and so means the sheet More. Its text, More!$A$1, is 9 bytes long,
        // which tests of the formula total have to add in.
        TestPackage package = TestPackage::minimal();
        package.set("[Content_Types].xml", types);
        package.set("xl/_rels/workbook.xml.rels",
                    workbook_rels("<Relationship Id=\"rId2\" Type=\"" + transitional +
                                  "worksheet\" Target=\"worksheets/sheet2.xml\"/>"
                                  "<Relationship Id=\"rId3\" Type=\"" + transitional + "styles\" Target=\"styles.xml\"/>"
                                  "<Relationship Id=\"rId4\" Type=\"" + transitional +
                                  "sharedStrings\" Target=\"sharedStrings.xml\"/>"));
        package.set("xl/workbook.xml",
                    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                    "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                    "<sheet name=\"More\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"
                    "<definedNames><definedName name=\"Taken\" localSheetId=\"1\">More!$A$1</definedName>"
                    "</definedNames></workbook>");
        package.set("xl/styles.xml", styles);
        package.set("xl/sharedStrings.xml", shared_strings);
        package.set("xl/worksheets/sheet1.xml", sheet1);
        package.set("xl/worksheets/sheet2.xml", sheet2);
        if (!sheet1_rels.empty())
            package.set("xl/worksheets/_rels/sheet1.xml.rels", sheet1_rels);
        if (!sheet2_rels.empty())
            package.set("xl/worksheets/_rels/sheet2.xml.rels", sheet2_rels);
        for (const auto& [name, content] : tables)
            package.set("xl/tables/" + name, content);
        return package.zip();
    }
};

// Elements that stand ahead of the rows, such as views and columns, go into the first argument,
// and those after them, such as merged ranges and table parts, into the last. All three are raw
// XML, so a caller can also write a faulty sheet.
std::string worksheet(const std::string& before_data, const std::string& rows, const std::string& after_data)
{
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           before_data + "<sheetData>" + rows + "</sheetData>" + after_data + "</worksheet>";
}

// Targets are relative to the worksheet's folder, hence the step up: ../tables/a.xml seen from
// xl/worksheets is xl/tables/a.xml, the name that ContentPackage gives the part.
std::string table_rels(std::initializer_list<std::pair<std::string, std::string>> targets)
{
    std::string text = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& [id, target] : targets)
        text += "<Relationship Id=\"" + id + "\" Type=\"" + transitional + "table\" Target=\"../tables/" + target +
                "\"/>";
    return text + "</Relationships>";
}

// The two columns are fixed, so a ref that is meant to be valid has to be two columns wide, such
// as A1:B3. The children go ahead of tableColumns, which is where an autoFilter belongs.
std::string table_xml(const std::string& attributes, const std::string& children = "")
{
    return "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" " + attributes + ">" + children +
           "<tableColumns count=\"2\"><tableColumn id=\"1\" name=\"Region\"/><tableColumn id=\"2\" name=\"Amount\"/>"
           "</tableColumns></table>";
}

// The order of the ids decides which of two clashing tables counts as the earlier one and is kept.
// An id needs no relationship behind it: tests pass rId9 for one that resolves to nothing.
std::string table_parts(std::initializer_list<std::string> ids)
{
    std::string text = "<tableParts count=\"" + std::to_string(ids.size()) + "\">";
    for (const std::string& id : ids)
        text += "<tablePart r:id=\"" + id + "\"/>";
    return text + "</tableParts>";
}

// Flattens each warning to code, message and part, in the order recorded, so that a whole list can
// be compared at once. The sheet id is left out; a test that cares about it reads the diagnostics
// directly.
std::vector<std::string> warning_lines(const workbook::WorkbookModel& model)
{
    std::vector<std::string> lines;
    for (const workbook::Diagnostic& diagnostic : model.diagnostics)
        lines.push_back(diagnostic.code.text() + " | " + diagnostic.message + " | " +
                        diagnostic.location.source_id.text());
    return lines;
}

TEST(Load, WorksheetContentEndToEnd)
{
    // The first sheet mixes shared, inline, numeric, logical and error values, formulas with
    // usable and unusable saved results, two overlapping merged ranges and three table parts. The
    // middle tablePart has no relationship, and the last leads to a table of a single cell that
    // declares two columns. The load still has to succeed: three warnings are expected, one for
    // the merged range and two for the tables, and none for the bad saved result.
    ContentPackage package;
    package.sheet1 = worksheet(
        "<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"1\" ySplit=\"2\" topLeftCell=\"B3\" "
        "state=\"frozen\"/></sheetView></sheetViews>",
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>East</t></is></c><c r=\"B2\" s=\"2\"><v>1.5</v></c>"
        "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"e\"><v>#DIV/0!</v></c><c r=\"E2\" s=\"1\"><v>45000</v></c>"
        "<c r=\"F2\" s=\"3\"><v>0.5</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"str\"><v>West</v></c><c r=\"B3\"><v>2.5</v></c>"
        "<c r=\"C3\"><f t=\"shared\" ref=\"C3:C4\" si=\"0\">B2*2</f><v>3</v></c>"
        "<c r=\"D3\" t=\"str\"><f>A3&amp;\"!\"</f><v>West!</v></c><c r=\"E3\"><f>1/0</f><v>oops</v></c></row>"
        "<row r=\"4\"><c r=\"C4\"><f t=\"shared\" si=\"0\"/><v>5</v></c><c r=\"D4\" t=\"b\"><f>TRUE</f><v>1</v></c>"
        "</row>",
        "<mergeCells count=\"2\"><mergeCell ref=\"H1:I2\"/><mergeCell ref=\"I2:J3\"/></mergeCells>" +
            table_parts({"rId1", "rId9", "rId2"}));
    package.sheet1_rels = table_rels({{"rId1", "table1.xml"}, {"rId2", "table2.xml"}});
    package.tables = {
        {"table1.xml", table_xml("id=\"1\" name=\"Sales\" displayName=\"Sales\" ref=\"A1:B3\"",
                                 "<autoFilter ref=\"A1:B3\"><filterColumn colId=\"0\"><filters><filter val=\"East\"/>"
                                 "</filters></filterColumn><sortState ref=\"A2:B3\"><sortCondition ref=\"B2:B3\" "
                                 "descending=\"1\"/></sortState></autoFilter>")},
        {"table2.xml", table_xml("id=\"2\" name=\"Broken\" displayName=\"Broken\" ref=\"D5:D5\"")},
    };
    auto loaded = load_package_bytes(package.zip(), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    const workbook::WorkbookModel& model = loaded->workbook;
    ASSERT_EQ(model.sheets.size(), 2U);
    const workbook::Sheet& data = model.sheets[0];
    EXPECT_EQ(model.sheets[1].name.display, "More");

    // Records a failure for an absent cell and returns default content, so that an empty optional
    // is not dereferenced.
    auto value = [&](std::uint32_t row, std::uint32_t column) {
        auto cell = workbook::cell_at(data, row, column);
        EXPECT_TRUE(cell.has_value()) << row << "," << column;
        return cell ? cell->content : workbook::CellContent{};
    };
    auto formula = [&](std::uint32_t row, std::uint32_t column) {
        return std::get<workbook::FormulaCell>(value(row, column));
    };
    using workbook::CellValue;
    EXPECT_EQ(std::get<CellValue>(value(1, 1)), CellValue::text("Region"));
    EXPECT_EQ(std::get<CellValue>(value(1, 2)), CellValue::text("Amount"));
    EXPECT_EQ(std::get<CellValue>(value(2, 1)), CellValue::text("East"));
    EXPECT_EQ(std::get<CellValue>(value(2, 2)), CellValue::number(1.5));
    EXPECT_EQ(std::get<CellValue>(value(2, 3)), CellValue::logical(true));
    EXPECT_EQ(std::get<CellValue>(value(2, 4)), CellValue::error(workbook::ErrorValue::Div0));
    EXPECT_EQ(std::get<CellValue>(value(3, 1)), CellValue::text("West"));
    EXPECT_EQ(formula(3, 3).text->view(), "B2*2");
    EXPECT_EQ(std::get<CellValue>(formula(3, 3).saved_result), CellValue::number(3));
    // The anchor C3 holds B2*2 and the follower C4 has no text of its own. One row down, the
    // relative B2 becomes B3. The follower also keeps the address of its anchor, row 3 and column
    // 3.
    EXPECT_EQ(formula(4, 3).text->view(), "B3*2") << "the follower of a shared group is shifted";
    EXPECT_EQ(std::get<workbook::SharedFormula>(formula(4, 3).kind).anchor, (workbook::CellAddress{3, 3}));
    EXPECT_EQ(formula(3, 4).text->view(), "A3&\"!\"");
    EXPECT_EQ(std::get<CellValue>(formula(3, 4).saved_result), CellValue::text("West!"));
    // The cell has no type, so its saved result is read as a number, and oops is not one. That
    // does not end the load: the formula stays, and the raw text is kept as an invalid result.
    EXPECT_EQ(std::get<workbook::SavedResultInvalid>(formula(3, 5).saved_result).raw_value, "oops");
    EXPECT_EQ(std::get<CellValue>(formula(4, 4).saved_result), CellValue::logical(true));

    // Formats are found through the s attribute: B2 has s 2, E2 has s 1 and F2 has s 3, while A2
    // has none and so is General.
    auto kind = [&](std::uint32_t row, std::uint32_t column) { return workbook::cell_at(data, row, column)->number_format; };
    EXPECT_EQ(kind(2, 2).kind, workbook::NumberFormatKind::Number);
    EXPECT_EQ(kind(2, 2).code, std::optional<std::string>("0.000"));
    EXPECT_EQ(kind(2, 5).kind, workbook::NumberFormatKind::Date);
    EXPECT_EQ(kind(2, 5).id, 14U);
    EXPECT_EQ(kind(2, 6).kind, workbook::NumberFormatKind::Time);
    EXPECT_EQ(kind(2, 1).kind, workbook::NumberFormatKind::General);

    // H1:I2 is rows 1 to 2 and columns 8 to 9. The second range, I2:J3, shares the cell I2 with
    // it, so the earlier range stays and the later one is dropped.
    EXPECT_EQ(data.merged_ranges, (std::vector<workbook::CellRange>{{{1, 8}, {2, 9}}}));
    // The pane gives rows first and columns second, so ySplit 2 and xSplit 1 become 2, 1.
    // Presentation records are keyed by sheet id, and the second sheet, which has nothing to
    // record, gets no entry.
    EXPECT_EQ(loaded->presentation.sheets.at(1).frozen_pane, (workbook::FrozenPane{2, 1}));
    EXPECT_FALSE(loaded->presentation.sheets.contains(2));

    ASSERT_EQ(data.tables.size(), 1U);
    const workbook::Table& sales = data.tables[0];
    EXPECT_EQ(sales.display_name.display, "Sales");
    ASSERT_TRUE(sales.auto_filter.has_value());
    EXPECT_EQ(sales.auto_filter->filter_columns.size(), 1U);
    ASSERT_TRUE(sales.auto_filter->sort_state.has_value());
    EXPECT_EQ(sales.auto_filter->sort_state->conditions.size(), 1U);
    // The map is keyed by table id, and a dropped table leaves no entry in it. The part of the
    // broken table therefore shows up in its warning and not here.
    EXPECT_EQ(loaded->source.table_parts.size(), 1U);
    EXPECT_EQ(loaded->source.table_parts.at(1).text(), "xl/tables/table1.xml");

    std::vector<std::string> warnings = warning_lines(model);
    // Merged ranges are reported ahead of tables, and the tables follow the order of their
    // tablePart elements, so the unresolved rId9 comes before the broken table behind rId2.
    ASSERT_EQ(warnings.size(), 3U);
    EXPECT_EQ(warnings[0], "xlsx.merged_range.overlap | merged range overlaps an earlier merged range and was "
                           "dropped: I2:J3 | xl/worksheets/sheet1.xml");
    EXPECT_EQ(warnings[1], "xlsx.table.invalid | table definition is invalid and was dropped: unresolved table "
                           "relationship id | xl/worksheets/sheet1.xml");
    // Compares the text up to the first colon and leaves the reason after it open. The check that
    // follows asks just that the warning names the table's part.
    EXPECT_EQ(warnings[2].substr(0, warnings[2].find(':')), "xlsx.table.invalid | table definition is invalid and was "
                                                            "dropped")
        << warnings[2];
    EXPECT_NE(warnings[2].find("xl/tables/table2.xml"), std::string::npos) << warnings[2];
    EXPECT_EQ(model.diagnostics[1].location.sheet_id, 1U);

    // The session's document holds the open's records as they are.
    workbook::WorkbookDocument document{std::move(loaded->workbook), std::move(loaded->presentation),
                                        std::make_shared<const SourcePackage>(std::move(loaded->source)), {}};
    // The loaded package has been moved from by now, so the checks from here on read the document
    // and its copy. The source package went in as a shared pointer, and the copy is expected to
    // refer to the same one.
    auto copy = workbook::copy_document_cancellable(document, NeverCancelled{});
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, document);
    EXPECT_EQ(copy->source_package, document.source_package);
    EXPECT_EQ(copy->presentation.sheets.at(1).frozen_pane, (workbook::FrozenPane{2, 1}));
}

TEST(Load, TableRegistrationAcrossSheets)
{
    // Each rejected table breaks one rule, and the rules differ in reach. Ids and display names
    // are compared across the workbook, the latter without regard to case, while programmatic
    // names and ranges are compared within one sheet. Taken collides with the defined name even
    // though that name is local to the other sheet.
    ContentPackage package;
    package.sheet1 = worksheet("", "", table_parts({"rId1", "rId2", "rId3", "rId4"}));
    package.sheet1_rels = table_rels({{"rId1", "a.xml"}, {"rId2", "b.xml"}, {"rId3", "c.xml"}, {"rId4", "d.xml"}});
    package.sheet2 = worksheet("", "", table_parts({"rId1", "rId2", "rId3", "rId4"}));
    package.sheet2_rels = table_rels({{"rId1", "e.xml"}, {"rId2", "f.xml"}, {"rId3", "g.xml"}, {"rId4", "h.xml"}});
    package.tables = {
        {"a.xml", table_xml("id=\"1\" name=\"One\" displayName=\"One\" ref=\"A1:B3\"")},
        {"b.xml", table_xml("id=\"2\" name=\"One\" displayName=\"Two\" ref=\"D1:E3\"")},      // same programmatic name
        {"c.xml", table_xml("id=\"3\" name=\"Three\" displayName=\"Three\" ref=\"B3:C4\"")},  // overlaps One
        {"d.xml", table_xml("id=\"4\" name=\"Taken\" displayName=\"Taken\" ref=\"G1:H3\"")},  // a defined name
        {"e.xml", table_xml("id=\"1\" name=\"Five\" displayName=\"Five\" ref=\"A1:B3\"")},    // id of One
        {"f.xml", table_xml("id=\"6\" name=\"Six\" displayName=\"oNE\" ref=\"D1:E3\"")},      // display name of One
        {"g.xml", table_xml("id=\"7\" name=\"One\" displayName=\"Seven\" ref=\"A5:B7\"")},    // other sheet: kept
        {"h.xml", table_xml("id=\"8\" name=\"Eight\" displayName=\"Eight\" ref=\"A1:B3\"")},  // other sheet: kept
    };
    auto loaded = load_package_bytes(package.zip(), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    const workbook::WorkbookModel& model = loaded->workbook;
    auto names = [](const workbook::Sheet& sheet) {
        std::vector<std::string> out;
        for (const workbook::Table& table : sheet.tables)
            out.push_back(table.display_name.display);
        return out;
    };
    // The second table goes for its programmatic name although its display name Two is new, and
    // the third because B3:C4 shares the single cell B3 with A1:B3.
    EXPECT_EQ(names(model.sheets[0]), (std::vector<std::string>{"One"}));
    // Eight has the same range, A1:B3, as Five, which was dropped for its id. A rejected table
    // therefore does not reserve its range for the tables after it.
    EXPECT_EQ(names(model.sheets[1]), (std::vector<std::string>{"Seven", "Eight"}));
    EXPECT_EQ(warning_lines(model),
              (std::vector<std::string>{
                  "xlsx.table.duplicate_programmatic_name | programmatic table name duplicates an earlier table on "
                  "the worksheet and was dropped: One | xl/worksheets/sheet1.xml",
                  "xlsx.table.overlap | table range overlaps another table and was dropped: Three | "
                  "xl/worksheets/sheet1.xml",
                  "xlsx.table.display_name_conflict | table display name conflicts with a defined name and was "
                  "dropped: Taken | xl/worksheets/sheet1.xml",
                  "xlsx.table.duplicate_id | table ID duplicates an earlier table and was dropped: 1 | "
                  "xl/worksheets/sheet2.xml",
                  "xlsx.table.duplicate_display_name | table display name duplicates an earlier table and was "
                  "dropped: oNE | xl/worksheets/sheet2.xml",
              }));
    // The first three warnings belong to the first sheet, so the fourth is the first one of the
    // second sheet: sheets report in workbook order.
    EXPECT_EQ(model.diagnostics[3].location.sheet_id, 2U);
    // The ids 1, 7 and 8, those of the tables that were kept on the two sheets.
    EXPECT_EQ(loaded->source.table_parts.size(), 3U);
    EXPECT_EQ(loaded->source.table_parts.at(8).text(), "xl/tables/h.xml");
}

TEST(Load, WorksheetRelationshipsAreReadOnlyForTableParts)
{
    ContentPackage package;
    package.sheet1 = worksheet("", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "");
    package.sheet1_rels = "<Relationships not closed";
    // The relationships part is not even well-formed, but the sheet has no tablePart, so nothing
    // asks for that part and the open succeeds.
    auto loaded = load_package_bytes(package.zip(), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    package.sheet1 = worksheet("", "", table_parts({"rId1"}));
    // With one tablePart the same part has to be read. Its fault now ends the load, and the error
    // names the relationships part and not the worksheet.
    auto refused = load_package_bytes(package.zip(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().source_id, "xl/worksheets/_rels/sheet1.xml.rels");
}

TEST(Load, WorksheetErrorsAndLimitsEndTheLoad)
{
    // The first sheet has two cells and a formula of 11 bytes, the second one cell and a formula
    // of 3 bytes. That makes 3 cells and, with the 9 bytes of the defined name, 23 formula bytes.
    // Each limit in the cases below is set one under the count it is meant to refuse.
    ContentPackage package;
    package.sheet1 = worksheet("", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>10+20+30+40</f></c></row>", "");
    package.sheet2 = worksheet("", "<row r=\"1\"><c r=\"A1\"><f>3+4</f></c></row>", "");
    std::string bytes = package.zip();
    struct Case {
        ReadLimits limits;
        std::string_view code;
        // The part in which the limit is passed. A workbook-wide total carries over from the first
        // sheet, so here it is the second sheet that exceeds it, while limits on one sheet or one
        // formula stop in the first.
        std::string_view source;
    };
    ReadLimits cells;
    cells.max_cells = 2;
    ReadLimits per_sheet;
    per_sheet.max_cells_per_sheet = 1;
    ReadLimits formula_total;
    formula_total.max_total_formula_bytes = 22; // the defined name 9, sheet1 11, sheet2 3
    ReadLimits one_formula;
    one_formula.max_formula_bytes = 10;
    const Case cases[] = {
        {cells, "xlsx.too_many_cells", "xl/worksheets/sheet2.xml"},
        {per_sheet, "xlsx.too_many_cells_in_sheet", "xl/worksheets/sheet1.xml"},
        {formula_total, "xlsx.total_formula_bytes_too_large", "xl/worksheets/sheet2.xml"},
        {one_formula, "xlsx.formula_too_large", "xl/worksheets/sheet1.xml"},
    };
    for (const Case& test : cases) {
        auto loaded = load_package_bytes(bytes, test.limits);
        ASSERT_FALSE(loaded.has_value()) << test.code;
        EXPECT_EQ(loaded.error().code_text(), test.code);
        EXPECT_EQ(loaded.error().source_id, std::string(test.source)) << test.code;
    }
    // Limits equal to the totals still open the package, so a limit is the largest count allowed
    // and not the first one refused.
    ReadLimits enough;
    enough.max_cells = 3;
    enough.max_total_formula_bytes = 23;
    EXPECT_TRUE(load_package_bytes(bytes, enough).has_value());

    package.sheet2 = worksheet("", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>", "");
    // Index 7 is past the two shared strings. Unlike a bad saved result of a formula, a bad value
    // in a plain cell ends the load.
    auto bad_index = load_package_bytes(package.zip(), {});
    ASSERT_FALSE(bad_index.has_value());
    EXPECT_EQ(bad_index.error().code_text(), "xlsx.invalid_cell_value");
}

struct PackageCase {
    std::string_view label;
    std::string bytes;
    // Each case brings its own limits, so one archive can stand in the list several times, once
    // for each total it is meant to reach.
    ReadLimits limits;
};

// Two sheets with tables, panes, merged ranges, formulas, a shared-string
// cell, and a table dropped with a warning.
ContentPackage rich_two_sheet_package()
{
    // The limits in the tests below count on these contents: the first sheet has 5 cells and the
    // second has 1, each sheet has two merged ranges of which the second overlaps the first, and
    // there are four tablePart elements, one of them without a relationship. Changing any of this
    // moves the point at which those limits are reached.
    const std::string frozen_pane = "<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"1\" ySplit=\"2\" "
                                    "topLeftCell=\"B3\" state=\"frozen\"/></sheetView></sheetViews>";
    const std::string merged = "<mergeCells count=\"2\"><mergeCell ref=\"H1:I2\"/><mergeCell ref=\"I2:J3\"/></mergeCells>";
    ContentPackage rich;
    rich.sheet1 = worksheet(frozen_pane,
                            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>1</v></c></row>"
                            "<row r=\"2\"><c r=\"A2\"><f t=\"shared\" ref=\"A2:A3\" si=\"0\">B1*2</f><v>2</v></c></row>"
                            "<row r=\"3\"><c r=\"A3\"><f t=\"shared\" si=\"0\"/></c><c r=\"B3\" t=\"inlineStr\">"
                            "<is><t>East</t></is></c></row>",
                            merged + table_parts({"rId1", "rId9"}));
    rich.sheet1_rels = table_rels({{"rId1", "a.xml"}});
    rich.sheet2 = worksheet(frozen_pane, "<row r=\"1\"><c r=\"A1\"><f>Data!A1&amp;\"x\"</f><v>Regionx</v></c></row>",
                            merged + table_parts({"rId1", "rId2"}));
    rich.sheet2_rels = table_rels({{"rId1", "b.xml"}, {"rId2", "c.xml"}});
    rich.tables = {
        {"a.xml", table_xml("id=\"1\" name=\"One\" displayName=\"One\" ref=\"A1:B3\"")},
        {"b.xml", table_xml("id=\"1\" name=\"Two\" displayName=\"Two\" ref=\"A1:B3\"")}, // id of One: dropped
        {"c.xml", table_xml("id=\"3\" name=\"Three\" displayName=\"Three\" ref=\"D1:E3\"")},
    };
    return rich;
}

// Two-sheet packages with tables, panes, merged ranges and warnings, errors
// in either sheet, and workbook-wide limits reached in either.
std::vector<PackageCase> two_sheet_packages()
{
    const ContentPackage rich = rich_two_sheet_package();
    // Both sheets hold a bad value. The load in order meets the first sheet's error, so a load
    // side by side has to report that one even if the thread of the second sheet finds its own
    // sooner.
    ContentPackage broken = rich;
    broken.sheet1 = worksheet("", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>x</v></c></row>", "");
    broken.sheet2 = worksheet("", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>", "");
    // Keeps the good first sheet, so here the error can come from the second sheet alone.
    ContentPackage second_broken = rich;
    second_broken.sheet2 = broken.sheet2;

    // Sheets long enough for the threads to share their cell count (in
    // batches of 4,096), so that the shared count, not only the join, stops them.
    ContentPackage long_sheets;
    // 1,024 rows of 4 cells make 4,096 cells a sheet, exactly one batch. With a limit of 5,000
    // neither sheet passes it alone, so the refusal depends on the two counts being added up; with
    // 8,192 the sum just fits.
    for (std::string* sheet : {&long_sheets.sheet1, &long_sheets.sheet2}) {
        std::string rows;
        for (int row = 1; row <= 1024; ++row) {
            std::string number = std::to_string(row);
            rows += "<row r=\"" + number + "\">";
            for (std::string_view column : {"A", "B", "C", "D"})
                rows += "<c r=\"" + std::string(column) + number + "\"><v>" + number + "</v></c>";
            rows += "</row>";
        }
        *sheet = worksheet("", rows, "");
    }
    const std::string long_bytes = long_sheets.zip();

    // Starts from the default limits and lets the caller change one, so a case differs from the
    // plain package in a single limit.
    auto limited = [](auto change) {
        ReadLimits limits;
        change(limits);
        return limits;
    };
    const std::string rich_bytes = rich.zip();
    // A limit of 5 cells is passed by the single cell of the second sheet, a limit of 2 already by
    // the first sheet, and 6 is the exact count. The limits of 3 merged ranges and 3 tables are
    // passed by the fourth of each, although fewer are kept in the model, so ranges and table
    // parts that end up dropped count as well.
    return {
        {"tables, panes, merged ranges and warnings", rich_bytes, {}},
        {"errors in both sheets", broken.zip(), {}},
        {"error in the second sheet", second_broken.zip(), {}},
        {"cells in the second sheet", rich_bytes, limited([](ReadLimits& limits) { limits.max_cells = 5; })},
        {"cells in the first sheet", rich_bytes, limited([](ReadLimits& limits) { limits.max_cells = 2; })},
        {"cells exactly", rich_bytes, limited([](ReadLimits& limits) { limits.max_cells = 6; })},
        {"formula bytes", rich_bytes, limited([](ReadLimits& limits) { limits.max_total_formula_bytes = 24; })},
        {"merged ranges", rich_bytes, limited([](ReadLimits& limits) { limits.max_merged_ranges = 3; })},
        {"tables", rich_bytes, limited([](ReadLimits& limits) { limits.max_tables = 3; })},
        {"long sheets over the cell limit", long_bytes, limited([](ReadLimits& limits) { limits.max_cells = 5000; })},
        {"long sheets at the cell limit", long_bytes, limited([](ReadLimits& limits) { limits.max_cells = 8192; })},
        {"uncompressed bytes (refused before the sheets)", rich_bytes,
         limited([&](ReadLimits& limits) { limits.max_total_uncompressed_bytes = 2600; })},
    };
}

// Reading the sheets side by side must give what a read in order gives: the
// model, presentation and source records, every warning in order, or the same
// first error, also when a workbook-wide limit is reached in either sheet.
TEST(Load, SheetsReadSideBySideMatchTheReadInOrder)
{
    using Case = PackageCase;
    const std::vector<Case> cases = two_sheet_packages();
    std::size_t opened = 0;
    for (const Case& test_case : cases) {
        // The load on one thread is the reference. Both have to agree on whether the package opens
        // before either value is read, and when both refuse, their error texts are compared in
        // place of the records.
        auto in_order = load_package_bytes(test_case.bytes, test_case.limits, SheetThreads::One);
        auto side_by_side = load_package_bytes(test_case.bytes, test_case.limits, SheetThreads::PerSheet);
        ASSERT_EQ(side_by_side.has_value(), in_order.has_value()) << test_case.label;
        if (!in_order) {
            EXPECT_EQ(side_by_side.error().debug(), in_order.error().debug()) << test_case.label;
            continue;
        }
        // Counts the cases that reach the comparisons of records, so that the test cannot pass on
        // matching errors alone.
        ++opened;
        EXPECT_TRUE(side_by_side->workbook == in_order->workbook) << test_case.label;
        EXPECT_EQ(warning_lines(side_by_side->workbook), warning_lines(in_order->workbook)) << test_case.label;
        EXPECT_TRUE(side_by_side->presentation == in_order->presentation) << test_case.label;
        EXPECT_TRUE(same_source_package(side_by_side->source, in_order->source)) << test_case.label;
        EXPECT_EQ(side_by_side->source.table_parts, in_order->source.table_parts) << test_case.label;
    }
    EXPECT_EQ(opened, 3U); // the rich package with no limit and at its cell limit, the long sheets at theirs
}

// A package written from an opened source and read beside it loads as it
// loads on its own, whichever worksheet or shared part the writer changed and
// whichever workbook-wide limit a changed sheet reaches: the copied sheets are
// taken from the source, and only those.
TEST(Load, PackageReadBesideItsSourceMatchesItsOwnLoad)
{
    ContentPackage base = rich_two_sheet_package();
    // Gives A1 of the second sheet the style 2, whose format one of the variants changes. Without
    // it, reusing that sheet after a change of styles would not show as a difference. The 10 is
    // the length of the text that is searched for.
    base.sheet2.replace(base.sheet2.find("<c r=\"A1\">"), 10, "<c r=\"A1\" s=\"2\">");
    // Copies the base package for each variant, so no change carries over into the next one.
    auto variant = [&](auto change) {
        ContentPackage package = base;
        change(package);
        return package.zip();
    };
    // Inserts a row just before the end tag, as a replacement of length 0. Row 9 lies below the
    // rows already there, so the sheet stays in order and has exactly one cell more.
    auto add_cell = [](std::string& sheet) {
        sheet.replace(sheet.find("</sheetData>"), 0, "<row r=\"9\"><c r=\"C9\"><v>4</v></c></row>");
    };
    const std::string source_bytes = base.zip();
    // The marks at the end of the test refer to these outputs by position, from 0 for the same
    // package to 4 for changed styles, so their order matters. The texts Zone and 0.0 are shorter
    // than the ones they replace, which keeps those two variants within the byte limit.
    const std::vector<std::pair<std::string_view, std::string>> outputs{
        {"the same package", source_bytes},
        {"first sheet changed", variant([&](ContentPackage& package) { add_cell(package.sheet1); })},
        {"second sheet changed", variant([&](ContentPackage& package) { add_cell(package.sheet2); })},
        {"shared strings changed",
         variant([](ContentPackage& package) { package.shared_strings.replace(package.shared_strings.find("Region"), 6, "Zone"); })},
        {"styles changed",
         variant([](ContentPackage& package) { package.styles.replace(package.styles.find("0.000"), 5, "0.0"); })},
    };
    auto limited = [](auto change) {
        ReadLimits limits;
        change(limits);
        return limits;
    };
    // Apart from the defaults, each limit equals what the source uses: 6 cells, 4 merged ranges,
    // and the summed size of its entries. The source therefore opens under all of them, as the
    // loop asserts, and one added cell is enough to pass the first or the last.
    const std::vector<ReadLimits> limit_cases{
        {},
        limited([](ReadLimits& limits) { limits.max_cells = 6; }),
        limited([](ReadLimits& limits) { limits.max_merged_ranges = 4; }),
        limited([&](ReadLimits& limits) {
            // Exactly what the source reads, so that either changed sheet passes it.
            ZipArchive archive = ZipArchive::open(source_bytes).value();
            limits.max_total_uncompressed_bytes = 0;
            for (std::size_t index = 0; index < archive.entry_count(); ++index)
                limits.max_total_uncompressed_bytes += archive.entry(index).uncompressed_size;
        }),
    };
    std::size_t failed = 0;
    for (const ReadLimits& limits : limit_cases) {
        auto source = load_package_bytes(source_bytes, limits);
        ASSERT_TRUE(source.has_value()) << source.error().debug();
        for (const auto& [label, bytes] : outputs) {
            auto archive = std::make_shared<const std::string>(bytes);
            // The reference is the output's own load, which knows nothing of the source. The load
            // beside the source has to match it in its records or in its error text.
            auto alone = load_package(archive, limits, SourceKind::Bytes, std::nullopt);
            auto beside = load_package_beside_source(archive, limits, source->source);
            ASSERT_EQ(beside.has_value(), alone.has_value()) << label;
            if (!alone) {
                ++failed;
                EXPECT_EQ(beside.error().debug(), alone.error().debug()) << label;
                continue;
            }
            EXPECT_TRUE(beside->workbook == alone->workbook) << label;
            EXPECT_EQ(warning_lines(beside->workbook), warning_lines(alone->workbook)) << label;
            EXPECT_TRUE(beside->presentation == alone->presentation) << label;
            EXPECT_EQ(beside->source.table_parts, alone->source.table_parts) << label;
        }
    }
    // Two limits, cells and bytes, times the two variants with an added cell. The limit on merged
    // ranges refuses none, because that cell brings no merged range with it.
    EXPECT_EQ(failed, 4U); // either sheet one cell past the cell limit, or past the bytes

    // A mark put in the source workbook shows on the sheets taken from it:
    // both when nothing changed, the second when the first changed, none when
    // what both read against changed.
    auto source = load_package_bytes(source_bytes, {});
    ASSERT_TRUE(source.has_value());
    // Works on a copy of the source record and gives it a workbook of its own, so the marks do not
    // reach the model that the source was loaded with.
    SourcePackage marked = source->source;
    auto model = std::make_shared<workbook::WorkbookModel>(*marked.source_workbook);
    // Row 20 is empty in the source and in the outputs, so a cell found there after a load beside
    // the source shows that the sheet came from the marked model and was not read from the output.
    for (workbook::Sheet& sheet : model->sheets)
        workbook::set_cell(sheet, 20, 1, workbook::CellValue::number(99), {});
    marked.source_workbook = model;
    // Pairs a position in the outputs with whether the first and the second sheet carry the mark.
    // Cells of both sheets are read against the shared strings and the styles, so a change in
    // either part leaves no sheet that may be taken.
    const std::vector<std::pair<std::size_t, std::vector<bool>>> marks{
        {0, {true, true}}, {1, {false, true}}, {2, {true, false}}, {3, {false, false}}, {4, {false, false}}};
    for (const auto& [output, expected] : marks) {
        auto beside = load_package_beside_source(std::make_shared<const std::string>(outputs[output].second), {}, marked);
        ASSERT_TRUE(beside.has_value()) << outputs[output].first;
        for (std::size_t sheet = 0; sheet < expected.size(); ++sheet)
            EXPECT_EQ(beside->workbook.sheets[sheet].cells.contains(20, 1), expected[sheet])
                << outputs[output].first << ", sheet " << sheet + 1;
    }
}

// A written sheet read beside its source takes the runs of rows, or of cells
// of a rewritten row, that it copied from the source's open only where they
// read as the source read them: the same bytes, begun between rows (or cells
// of that row) under the same namespace bindings, after every cell read
// before them, in a sheet the open recorded no warning for. Whatever it takes, the load is the
// output's own load, its first error included.
TEST(Load, CopiedRowsAreTakenFromTheSourceOnlyWhereTheyReadAlike)
{
    // Rows 1 to 3 hold four cells, counting C1, which has a style but no value, and two hidden
    // rows, the last of them without cells. This text and the one for rows 5 to 7 stand in the
    // source and in most outputs unchanged, so they are the runs of whole rows offered for
    // copying.
    const std::string before = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="2"><v>1.5</v></c>)"
                               R"(<c r="C1" s="1"/></row><row r="2" hidden="1"><c r="A2" t="inlineStr">)"
                               R"(<is><t>East</t></is></c></row><row r="3" hidden="1"/>)";
    const std::string after = R"(<row r="5"><c r="B5" t="b"><v>1</v></c></row><row r="7" spans="1:2">)"
                              R"(<c r="A7" t="s"><v>1</v></c></row>)";
    // The one cell that the rewritten row 4 keeps byte for byte. Ahead of it, A4 changes from 4 to
    // 40 and B4 is new, so the row as a whole cannot be taken.
    const std::string kept_cell = R"(<c r="C4" s="2"><v>4.5</v></c>)";
    const std::string source_row = R"(<row r="4"><c r="A4"><v>4</v></c>)" + kept_cell + "</row>";
    const std::string written_row = R"(<row r="4"><c r="A4"><v>40</v></c><c r="B4"><v>41</v></c>)" + kept_cell +
                                    "</row>";
    // A tablePart without an id leaves a warning for the sheet. With this text in the source and
    // the output alike, the runs are equal in bytes and are still not to be taken.
    const std::string no_table_id = "<tableParts count=\"1\"><tablePart/></tableParts>";
    struct Case {
        std::string_view label;
        std::string source_sheet;
        std::string output_sheet;
        ReadLimits limits;
        std::vector<bool> taken; // whether rows 1 and 5, and cell C4, come from the source
    };
    auto limited = [](std::uint64_t cells) {
        ReadLimits limits;
        limits.max_cells = cells;
        return limits;
    };
    const std::string source_sheet = worksheet("", before + source_row + after, "");
    const std::string output_sheet = worksheet("", before + written_row + after, "");
    std::string changed_before = before;
    // The replacement has the same length, so the run still lines up with the source and differs
    // from it in its bytes alone.
    changed_before.replace(changed_before.find("1.5"), 3, "2.5");
    // Binds the prefix x and no default namespace. The rows inside are equal in bytes to the
    // source's but belong to no namespace here, so comparing bytes is not enough to tell that they
    // read alike.
    const std::string prefixed =
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>" + before +
        written_row + after + "</x:sheetData></x:worksheet>";
    std::string bound_row = written_row;
    // The first closing bracket ends the start tag of row 4, so the declaration sits on that row.
    // The bindings around C4 then differ from the source's, while the runs of whole rows before
    // and after are not affected.
    bound_row.insert(bound_row.find('>'), " xmlns:y=\"urn:y\"");
    std::string later_cell_first = written_row;
    // Moves the cell ahead of the kept C4 to column D. C4 then no longer comes after the cells
    // read before it, so its run must not be taken and the cell is read from the output.
    later_cell_first.replace(later_cell_first.find("B4"), 2, "D4");
    // In the last case the output holds 4 + 3 + 2 = 9 cells and the source 8. With a limit of 8
    // the source opens, and the output fails inside rows 5 to 7. An empty list of expectations
    // marks a case whose load has to fail.
    const std::vector<Case> cases{
        {"every run", source_sheet, output_sheet, {}, {true, true, true}},
        {"bytes not the source's", source_sheet, worksheet("", changed_before + written_row + after, ""), {},
         {false, true, true}},
        {"other namespace bindings", source_sheet, prefixed, {}, {false, false, false}},
        {"a namespace declared on the rewritten row", source_sheet, worksheet("", before + bound_row + after, ""), {},
         {true, true, false}},
        {"a cell before the run's in a later column", source_sheet,
         worksheet("", before + later_cell_first + after, ""), {}, {true, true, false}},
        {"a warning in the source", worksheet("", before + source_row + after, no_table_id),
         worksheet("", before + written_row + after, no_table_id), {}, {false, false, false}},
        {"the cell limit inside the second run", source_sheet, output_sheet, limited(8), {}},
    };
    const PartName part = PartName::from_canonical("xl/worksheets/sheet1.xml");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        ContentPackage package;
        package.sheet1 = test.source_sheet;
        const std::string source_bytes = package.zip();
        package.sheet1 = test.output_sheet;
        auto archive = std::make_shared<const std::string>(package.zip());
        // Each run where its first row stands in the output, whatever it holds there.
        auto run = [&](const std::string& rows, std::uint32_t first, std::uint32_t last, std::uint64_t cells) {
            // Searching the output for the whole text of the run would find nothing where its
            // bytes were changed. The start tag of the first row gives a place in those cases too,
            // and noticing the difference is left to the load.
            const std::string first_row = "<row r=\"" + std::to_string(first) + "\"";
            return CopiedRows{test.output_sheet.find(first_row), test.source_sheet.find(rows), rows.size(),
                              {first, last}, cells, first};
        };
        CopiedRowsByPart copied;
        // The range is rows 4 to 4 and columns 3 to 3: one cell inside a row that is otherwise
        // rewritten, where the other two runs cover whole rows.
        CopiedRows cell_run{test.output_sheet.find(kept_cell), test.source_sheet.find(kept_cell), kept_cell.size(),
                            {4, 4, 3, 3}, 1, 4};
        // The runs are listed in the order in which they stand in the output: rows 1 to 3, the
        // cell in row 4, then rows 5 to 7.
        copied[part] = copied_rows_of_part(test.source_sheet, {run(before, 1, 3, 4), cell_run, run(after, 5, 7, 2)});
        // Runs that start inside a row or past the part are never taken.
        CopiedRowsByPart misplaced = copied;
        // Moving both starts by one and shortening the run leaves the two stretches as alike as
        // they were. Comparing bytes cannot reject such a run, so it has to be rejected for where
        // it begins, in the middle of a tag.
        for (CopiedRows& misplaced_run : misplaced[part].runs) {
            misplaced_run.output_begin += 1;
            misplaced_run.source_begin += 1;
            misplaced_run.size -= 1;
        }
        misplaced[part].runs.push_back(CopiedRows{test.output_sheet.size(), 0, 1, {9, 9}, 0, 9});

        auto source = load_package_bytes(source_bytes, test.limits);
        ASSERT_TRUE(source.has_value()) << source.error().debug();
        auto alone = load_package(archive, test.limits, SourceKind::Bytes, std::nullopt);
        for (const CopiedRowsByPart* runs : {&copied, &misplaced}) {
            // With either list of runs the result has to equal the output's own load: a run may
            // save work but must not change what is read.
            auto beside = load_package_beside_source(archive, test.limits, source->source, runs);
            ASSERT_EQ(beside.has_value(), alone.has_value());
            if (!alone) {
                EXPECT_EQ(beside.error().debug(), alone.error().debug());
                continue;
            }
            EXPECT_TRUE(beside->workbook == alone->workbook);
            EXPECT_EQ(warning_lines(beside->workbook), warning_lines(alone->workbook));
            EXPECT_TRUE(beside->presentation == alone->presentation);
        }
        if (!alone) {
            EXPECT_TRUE(test.taken.empty());
            continue;
        }
        // A mark put in the source's rows shows where they were taken.
        SourcePackage marked = source->source;
        auto model = std::make_shared<workbook::WorkbookModel>(*marked.source_workbook);
        // Column 20 is unused in rows 1 and 5, the first rows of the two runs, so a cell there
        // shows that the run was taken. In row 4 a new cell would show nothing, since C4 alone can
        // be copied from it, so the value of C4 itself is replaced by 99.
        for (std::uint32_t row : {1U, 5U})
            workbook::set_cell(model->sheets[0], row, 20, workbook::CellValue::number(99), {});
        workbook::set_cell(model->sheets[0], 4, 3, workbook::CellValue::number(99), {});
        marked.source_workbook = model;
        for (const CopiedRowsByPart* runs : {&copied, &misplaced}) {
            auto beside = load_package_beside_source(archive, test.limits, marked, runs);
            ASSERT_TRUE(beside.has_value());
            const workbook::Sheet& sheet = beside->workbook.sheets[0];
            // Misplaced runs are not to be taken in any case, so with them no mark may show,
            // whatever the case expects of the proper ones.
            const bool placed = runs == &copied;
            EXPECT_EQ(sheet.cells.contains(1, 20), placed && test.taken[0]);
            EXPECT_EQ(sheet.cells.contains(5, 20), placed && test.taken[1]);
            auto kept = sheet.cells.find(4, 3);
            EXPECT_EQ(kept && kept->value() == workbook::CellValue::number(99), placed && test.taken[2]);
        }
    }
}

// A formula cell the save wrote is taken from its record only where the
// output holds the bytes recorded, after every cell read before it, in a row
// that reads as the source's rows do, and within every limit: whatever it
// takes, the load is the output's own load, its first error included.
TEST(Load, AWrittenFormulaCellIsTakenFromItsRecordOnlyWhereItReadsAlike)
{
    // Rows 4 to 9 hold a formula cell each, so that the records hold a
    // third of the part, as a read beside the source asks.
    auto rows = [](std::string_view b2, std::string_view b3, std::string_view type = R"( t="n")") {
        // Rows 2 and 3 get their B cells from the caller, and rows 4 to 9 each hold the two-byte
        // formula A1. The type text lets the source leave out the t attribute that the outputs
        // write, so the same cells differ in bytes between the two.
        std::string rows = R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c>)" +
                           std::string(b2) + R"(</row><row r="3"><c r="A3"><v>3</v></c>)" + std::string(b3) + "</row>";
        for (int row = 4; row <= 9; ++row)
            rows += "<row r=\"" + std::to_string(row) + "\"><c r=\"B" + std::to_string(row) + "\"" + std::string(type) +
                    "><f>A1</f><v>1</v></c></row>";
        return rows;
    };
    // The saved value is 40 where the source has 4, so a cell taken from the source by mistake
    // would show as a wrong result.
    const std::string b2 = R"(<c r="B2" s="2" t="n"><f>A2*2</f><v>40</v></c>)";
    const std::string b3 = R"(<c r="B3" t="n"><f>SUM(A1:A3)</f><v>60</v></c>)";
    const std::string source_sheet = worksheet(
        "", rows(R"(<c r="B2" s="2"><f>A2*2</f><v>4</v></c>)", R"(<c r="B3"><f>SUM(A1:A3)</f><v>6</v></c>)", ""), "");
    std::string b2_changed = b2;
    // The length stays the same, but the record of B2 is made from the unchanged text, so the
    // record and the output disagree in one digit.
    b2_changed.replace(b2_changed.find("40"), 2, "41");
    std::string b3_styled = b3;
    // The styles part has the four formats 0 to 3, so 9 refers to none of them. The output has to
    // be refused even though there is a record for the cell.
    b3_styled.insert(b3_styled.find(" t="), " s=\"9\"");
    std::string b3_longer = b3;
    // Lengthens SUM(A1:A3) from 10 bytes to 12. That passes a limit of 10 for one formula and
    // takes the total from 35 to 37, past a limit of 36, while the source stays within both.
    b3_longer.insert(b3_longer.find("</f>"), "+0");
    // The source holds 11 cells: A1 to A3, B2 and B3, and one in each of rows 4 to 9. This row
    // adds the twelfth, which a limit of 11 refuses.
    const std::string row_10 = R"(<row r="10"><c r="B10" t="n"><f>A4</f><v>0</v></c></row>)";
    auto limited = [](auto change) {
        ReadLimits limits;
        change(limits);
        return limits;
    };
    // The source's formulas hold 35 bytes with its defined name's, the
    // longer output's 37.
    struct Case {
        std::string_view label;
        std::string output_sheet;
        ReadLimits limits;
        std::vector<bool> taken; // whether B2 and B3 come from their records
    };
    const std::vector<Case> cases{
        {"every cell", worksheet("", rows(b2, b3), ""), {}, {true, true}},
        {"bytes not the ones recorded", worksheet("", rows(b2_changed, b3), ""), {}, {false, true}},
        {"other namespace bindings",
         "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>" +
             rows(b2, b3) + "</x:sheetData></x:worksheet>",
         {}, {false, false}},
        {"a formula past its limit", worksheet("", rows(b2, b3_longer), ""),
         limited([](ReadLimits& limits) { limits.max_formula_bytes = 10; }), {}},
        {"the formulas past their total", worksheet("", rows(b2, b3_longer), ""),
         limited([](ReadLimits& limits) { limits.max_total_formula_bytes = 36; }), {}},
        {"the cell limit at the last", worksheet("", rows(b2, b3) + row_10, ""),
         limited([](ReadLimits& limits) { limits.max_cells = 11; }), {}},
        {"a style past the styles", worksheet("", rows(b2, b3_styled), ""), {}, {}},
    };
    const PartName part = PartName::from_canonical("xl/worksheets/sheet1.xml");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        ContentPackage package;
        package.sheet1 = source_sheet;
        const std::string source_bytes = package.zip();
        package.sheet1 = test.output_sheet;
        auto archive = std::make_shared<const std::string>(package.zip());
        // Each record as the save makes it of the bytes it wrote (B2's as
        // `b2`), placed where the cell stands; a value of 99 shows it taken.
        auto records = [&](bool marked) {
            std::vector<WrittenFormulaCell> written;
            // Row 10 exists in one case alone, so a row whose B cell is not found in the text is
            // passed over.
            for (std::uint32_t row = 2; row <= 10; ++row) {
                const std::size_t at = test.output_sheet.find("<c r=\"B" + std::to_string(row) + "\"");
                if (at == std::string::npos)
                    continue;
                // The 4 is the length of the cell's end tag, so that the recorded bytes span the
                // whole element.
                const std::size_t end = test.output_sheet.find("</c>", at) + 4;
                // The record of row 2 comes from the fixed text, which is how the case with the
                // changed digit gets a record that does not match its output. The other rows are
                // recorded as they stand in the output.
                const std::string bytes = row == 2 ? b2 : test.output_sheet.substr(at, end - at);
                std::optional<WrittenFormulaCell> record = written_formula_cell(bytes, at, row, 2);
                EXPECT_TRUE(record.has_value()) << "row " << row;
                if (!record)
                    continue;
                if (marked)
                    record->value = 99;
                written.push_back(*record);
            }
            CopiedRowsByPart copied;
            // No runs of copied rows are given, so the effect seen on B2 and B3 can come from the
            // records alone.
            copied[part] = copied_rows_of_part(source_sheet, {}, std::move(written));
            return copied;
        };
        auto source = load_package_bytes(source_bytes, test.limits);
        ASSERT_TRUE(source.has_value()) << source.error().debug();
        auto alone = load_package(archive, test.limits, SourceKind::Bytes, std::nullopt);
        // Records as the save makes them must leave no visible difference from the output's own
        // load. The marked ones further down serve to show which cells were taken, and their
        // result is not compared with that load.
        const CopiedRowsByPart as_written = records(false);
        auto beside = load_package_beside_source(archive, test.limits, source->source, &as_written);
        ASSERT_EQ(beside.has_value(), alone.has_value());
        if (!alone) {
            EXPECT_EQ(beside.error().debug(), alone.error().debug());
            EXPECT_TRUE(test.taken.empty());
            continue;
        }
        EXPECT_TRUE(beside->workbook == alone->workbook);
        const CopiedRowsByPart marked = records(true);
        auto taken = load_package_beside_source(archive, test.limits, source->source, &marked);
        ASSERT_TRUE(taken.has_value()) << taken.error().debug();
        for (std::uint32_t row : {2U, 3U}) {
            const std::optional<workbook::Cell> cell = workbook::cell_at(taken->workbook.sheets[0], row, 2);
            // The saved result is 99 where the record was used and the written number where the
            // cell was parsed. An absent cell counts as not taken.
            const bool from_record =
                cell && std::get<workbook::FormulaCell>(cell->content).saved_result ==
                            workbook::SavedResult{workbook::CellValue::number(99)};
            // Entry 0 of the list stands for row 2 and entry 1 for row 3.
            EXPECT_EQ(from_record, test.taken[row - 2]) << "row " << row;
        }
    }
}

// Worksheets read through a window, however small, load as when each part is
// inflated whole: model, warnings, presentation, source records, or the same
// first error, in order and side by side, inflated on the walk's thread or
// ahead of it on another.
TEST(Load, WorksheetWindowsMatchTheWholePart)
{
    for (const PackageCase& test_case : two_sheet_packages()) {
        // The reference inflates each worksheet in one piece and reads the sheets on one thread.
        // It is loaded once per case, and the 24 variants, six window sizes times four ways of
        // threading and inflating, are compared with it.
        auto whole = load_package_bytes(test_case.bytes, test_case.limits, SheetThreads::One,
                                        WorksheetWindow{WorksheetWindow::whole_part});
        // Windows of 1 to 7 bytes are shorter than a single row tag, so names, attributes and text
        // are cut across refills of the window. The larger sizes come closer to ordinary reading.
        for (std::size_t window : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                                   WorksheetWindow::default_bytes}) {
            // Pairs one thread or a thread per sheet with a second value for inflating ahead:
            // never turns it off, and 0 turns it on even for parts as small as these.
            for (auto [threads, ahead] : {std::pair{SheetThreads::One, WorksheetWindow::never},
                                          {SheetThreads::PerSheet, WorksheetWindow::never},
                                          {SheetThreads::One, std::uint64_t{0}},
                                          {SheetThreads::PerSheet, std::uint64_t{0}}}) {
                std::string label = std::string(test_case.label) + ", window " + std::to_string(window) +
                                    (threads == SheetThreads::One ? "" : ", side by side") +
                                    (ahead == 0 ? ", inflated ahead" : "");
                auto windowed =
                    load_package_bytes(test_case.bytes, test_case.limits, threads, WorksheetWindow{window, ahead});
                ASSERT_EQ(windowed.has_value(), whole.has_value()) << label;
                if (!whole) {
                    EXPECT_EQ(windowed.error().debug(), whole.error().debug()) << label;
                    continue;
                }
                EXPECT_TRUE(windowed->workbook == whole->workbook) << label;
                EXPECT_EQ(warning_lines(windowed->workbook), warning_lines(whole->workbook)) << label;
                EXPECT_TRUE(windowed->presentation == whole->presentation) << label;
                EXPECT_TRUE(same_source_package(windowed->source, whole->source)) << label;
                EXPECT_EQ(windowed->source.table_parts, whole->source.table_parts) << label;
            }
        }
    }
}


// A part of a few megabytes inflated at once gives its pages back as its walk
// passes them, and so does one whose rows are split among threads as the read
// in order passes each chunk and no thread reads it any more; what the walks
// read is the part all the same, to its last row.
TEST(Load, APartInflatedAtOnceReadsWholeWhileItsPagesGoBack)
{
    // The values of A, C and D follow the row number, and the text in B repeats every 97 rows. A
    // row that was lost, read twice or read from pages already given back would therefore change
    // the model.
    std::string rows;
    for (int row = 1; row <= 15000; ++row) {
        const std::string r = std::to_string(row);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c><c r=\"B" + r +
                "\" t=\"inlineStr\"><is><t>text " + std::to_string(row % 97) + "</t></is></c><c r=\"C" + r +
                "\"><f>A" + r + "*2</f><v>" + std::to_string(row * 2) + "</v></c><c r=\"D" + r + "\"><v>" +
                std::to_string(row) + ".25</v></c></row>";
    }
    ContentPackage package;
    package.sheet1 = worksheet("", rows, "");
    const std::string bytes = package.zip();
    const ReadLimits limits;
    auto whole = load_package_bytes(bytes, limits, SheetThreads::One, WorksheetWindow{WorksheetWindow::whole_part});
    ASSERT_TRUE(whole.has_value()) << whole.error().debug();
    // Two runs stay on one thread, and two split the rows among 4 and 3 threads. Both ways are
    // tried with a window of 7 bytes and with the default one.
    for (auto [window, split_threads] : {std::pair{std::size_t{7}, 1U}, {WorksheetWindow::default_bytes, 1U},
                                          {std::size_t{7}, 4U}, {WorksheetWindow::default_bytes, 3U}}) {
        const std::string label = "window " + std::to_string(window) + ", " + std::to_string(split_threads) + " threads";
        // The third value decides on splitting: 0 turns it on for the runs with several threads,
        // and never keeps the others whole. Chunks of 64 KiB are far smaller than the part, so a
        // split run goes through many of them.
        const WorksheetWindow at_once{window, WorksheetWindow::never,
                                      split_threads > 1 ? 0 : WorksheetWindow::never, split_threads, 64 * 1024};
        auto released = load_package_bytes(bytes, limits, SheetThreads::One, at_once);
        ASSERT_TRUE(released.has_value()) << released.error().debug();
        EXPECT_TRUE(released->workbook == whole->workbook) << label;
        EXPECT_TRUE(same_source_package(released->source, whole->source)) << label;
    }
}

// Sixty rows of every kind a chunk may hold: numbers, shared strings with
// styles, phonetic inline strings (some runs out of order), row phonetics,
// shared formulas whose anchors lie chunks before their followers, an array
// formula, "<row" inside comments, CDATA and a processing instruction, and a
// namespace declared on a row. `fault` replaces row `fault_row` when set.
std::string split_sheet(int fault_row = 0, const std::string& fault = "", const std::string& after_data = "")
{
    std::string rows;
    for (int row = 1; row <= 60; ++row) {
        const std::string r = std::to_string(row);
        // The fault stands in for the whole row, and the rest of the loop is skipped. Replacing
        // row 2 or row 40 therefore also removes the anchor of a shared formula that later rows
        // refer to.
        if (row == fault_row) {
            rows += fault;
            continue;
        }
        // A comment with a complete row inside. A split that looked for the text of a row start
        // alone would begin a chunk in the middle of it and read A1 as 9. The processing
        // instruction below sets the same trap with an unfinished tag.
        if (row % 7 == 0)
            rows += "<!-- <row r=\"1\"><c r=\"A1\"><v>9</v></c></row> -->";
        if (row % 11 == 0)
            rows += "<?note <row ?>\n";
        // Row 13 declares the prefix q and at once uses it on an element with the local name c.
        // That element is in another namespace, so it is no cell, and the count of 222 cells in
        // the test leaves it out.
        rows += "<row r=\"" + r + "\"" + (row % 5 == 0 ? " ph=\"1\"" : "") +
                (row == 13 ? " xmlns:q=\"urn:q\"><q:c r=\"Z1\"/>" : ">");
        rows += "<c r=\"A" + r + "\"><v>" + r + "</v></c>";
        // The anchor in B2 covers B2:B60. When each row is its own chunk, the 58 followers in rows
        // 3 to 60 are read apart from the text that theirs is derived from.
        if (row == 2)
            rows += "<c r=\"B2\"><f t=\"shared\" ref=\"B2:B60\" si=\"0\">A2*2+$A$1</f><v>5</v></c>";
        else if (row > 2)
            rows += "<c r=\"B" + r + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(row * 2 + 1) + "</v></c>";
        // Walks through the four styles and the two shared strings of ContentPackage and stays in
        // range for both.
        rows += "<c r=\"C" + r + "\" t=\"s\" s=\"" + std::to_string(row % 4) + "\"><v>" + std::to_string(row % 2) +
                "</v></c>";
        // Rows that are multiples of 6 list the phonetic run for the second character ahead of the
        // one for the first. The odd multiples of 3 hold a single run.
        if (row % 3 == 0)
            rows += "<c r=\"D" + r + "\" t=\"inlineStr\"><is><t>ab</t>" +
                    std::string(row % 2 == 0 ? "<rPh sb=\"1\" eb=\"2\"><t>y</t></rPh><rPh sb=\"0\" eb=\"1\"><t>z</t></rPh>"
                                             : "<rPh sb=\"0\" eb=\"1\"><t>z</t></rPh>") +
                    "</is></c>";
        // Both texts decode to something that looks like a row tag, the formula through an entity
        // and the value through CDATA, so neither may be taken for the start of a row.
        if (row == 17)
            rows += "<c r=\"E17\" t=\"str\"><f>\"&lt;row \"</f><v><![CDATA[<row >]]></v></c>";
        if (row == 20)
            rows += "<c r=\"G20\"><f t=\"array\" ref=\"G20:G21\">A1:A2</f><v>1</v></c>";
        // A second group starts in row 40, so the late chunks depend on an anchor in the middle of
        // the sheet as well as on the one in row 2.
        if (row == 40)
            rows += "<c r=\"F40\"><f t=\"shared\" ref=\"F40:F60\" si=\"1\">SUM(A$1:A40)</f></c>";
        else if (row > 40)
            rows += "<c r=\"F" + r + "\"><f t=\"shared\" si=\"1\"/></c>";
        rows += "</row>\n";
    }
    // Unless the caller gives other text, two overlapping merged ranges follow the rows, so the
    // default sheet also carries a warning that the split read has to reproduce.
    return worksheet("<cols><col min=\"1\" max=\"2\" phonetic=\"1\"/></cols>"
                     "<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"1\" ySplit=\"2\" topLeftCell=\"B3\" "
                     "state=\"frozen\"/></sheetView></sheetViews>",
                     rows, after_data.empty() ? "<mergeCells count=\"2\"><mergeCell ref=\"H1:I2\"/>"
                                                "<mergeCell ref=\"I2:J3\"/></mergeCells>"
                                              : after_data);
}

std::string split_package(const std::string& sheet)
{
    ContentPackage package;
    package.sheet1 = sheet;
    return package.zip();
}

// Equal records, each cell's phonetic annotation compared by what it holds:
// every open builds its own.
bool same_presentation(const WorkbookPresentation& left, const WorkbookPresentation& right)
{
    // Either both cells have an annotation or neither does, and the contents are read when both
    // are there, so an empty one is not dereferenced. The ranges are compared in length as well as
    // in order, so a cell annotated on one side alone is a difference.
    auto same_annotations = [](const SheetPresentation& one, const SheetPresentation& other) {
        return std::ranges::equal(one.cell_annotations, other.cell_annotations, [](const auto& a, const auto& b) {
            const CellAnnotation& x = a.second;
            const CellAnnotation& y = b.second;
            return a.first == b.first && x.show_phonetic == y.show_phonetic && !x.annotation == !y.annotation &&
                   (!x.annotation || *x.annotation == *y.annotation);
        });
    };
    // Takes the record by value, so clearing the annotations leaves the original as it is. What
    // remains can then be compared by the record's own equality.
    auto without_annotations = [](SheetPresentation records) {
        records.cell_annotations.clear();
        return records;
    };
    return left.warnings == right.warnings && left.presentation_revision == right.presentation_revision &&
           std::ranges::equal(left.sheets, right.sheets, [&](const auto& a, const auto& b) {
               return a.first == b.first && without_annotations(a.second) == without_annotations(b.second) &&
                      same_annotations(a.second, b.second);
           });
}

// Neither inflates ahead nor splits rows. This is the read in order that the split reads below are
// held against.
const WorksheetWindow in_order_window{WorksheetWindow::default_bytes, WorksheetWindow::never, WorksheetWindow::never};

// The splits every package below is read with: every row its own chunk, a
// few rows per chunk, and chunks of several hundred bytes, on 2 to 4 threads,
// through windows small and large.
std::vector<WorksheetWindow> split_windows()
{
    std::vector<WorksheetWindow> windows;
    // Each tuple is a window size, a number of threads and a chunk size. The 0 in the third field
    // of the window turns splitting on for sheets as small as these, where never would keep the
    // read in order.
    for (auto [window, threads, chunk] : {std::tuple{std::size_t{64}, 4U, std::size_t{1}},
                                          {WorksheetWindow::default_bytes, 2U, std::size_t{150}},
                                          {std::size_t{7}, 3U, std::size_t{600}}})
        windows.push_back(WorksheetWindow{window, WorksheetWindow::never, 0, threads, chunk});
    return windows;
}

// Compares a split open with the open in order: model, warnings, presentation
// and source records, or the same first error.
void expect_split_matches(const std::string& bytes, const ReadLimits& limits, const std::string& label)
{
    // Whether the package opens is not asserted here, just that both reads agree on it. A test
    // that needs the package to open has to check that itself beforehand, as those of the sound
    // sheet and the hidden rows do.
    auto in_order = load_package_bytes(bytes, limits, SheetThreads::One, in_order_window);
    for (const WorksheetWindow& window : split_windows()) {
        const std::string where = label + ", chunks of " + std::to_string(window.split_chunk_bytes) + " bytes";
        auto split = load_package_bytes(bytes, limits, SheetThreads::One, window);
        // The message takes the error from whichever side failed. It is built when the check
        // fails, that is when exactly one side has an error, so the side chosen does hold one.
        ASSERT_EQ(split.has_value(), in_order.has_value()) << where << ": "
                                                           << (split ? in_order.error() : split.error()).debug();
        if (!in_order) {
            EXPECT_EQ(split.error().debug(), in_order.error().debug()) << where;
            continue;
        }
        EXPECT_TRUE(split->workbook == in_order->workbook) << where;
        EXPECT_EQ(warning_lines(split->workbook), warning_lines(in_order->workbook)) << where;
        EXPECT_TRUE(same_presentation(split->presentation, in_order->presentation)) << where;
        EXPECT_TRUE(same_source_package(split->source, in_order->source)) << where;
    }
}

TEST(Load, RowSplitMatchesTheReadInOrder)
{
    const std::string sound = split_package(split_sheet());
    auto in_order = load_package_bytes(sound, {}, SheetThreads::One, in_order_window);
    ASSERT_TRUE(in_order.has_value()) << in_order.error().debug();
    const workbook::Sheet& sheet = in_order->workbook.sheets.front();
    // Column A has 60 cells, B has 59, C has 60, D has 20 and F has 21; with E17 and G20 that
    // makes 222. A change to split_sheet has to be counted again here.
    EXPECT_EQ(sheet.cells.size(), 222U);
    auto follower = workbook::cell_at(sheet, 60, 6);
    ASSERT_TRUE(follower.has_value());
    const auto& formula = std::get<workbook::FormulaCell>(follower->content);
    // The anchor F40 holds SUM(A$1:A40). Twenty rows down, the relative A40 becomes A60, while the
    // row fixed by the dollar sign stays 1.
    EXPECT_EQ(formula.text->view(), "SUM(A$1:A60)");
    EXPECT_EQ(formula.kind, (workbook::FormulaKind{workbook::SharedFormula{1, workbook::CellAddress{40, 6}, std::nullopt}}));
    expect_split_matches(sound, {}, "sound sheet");

    // Each fault in the first row, the second, one in the middle and the last,
    // so that it falls at the start, inside and at the end of chunks.
    const std::pair<std::string_view, std::string> faults[] = {
        {"a broken tag", "<row r=\"@\" <c r=\"A@\"><v>1</v></c></row>"},
        {"a mismatched end tag", "<row r=\"@\"><c r=\"A@\"><v>1</v></c></rox>"},
        {"an unknown entity", "<row r=\"@\"><c r=\"A@\" t=\"str\"><v>&bogus;</v></c></row>"},
        {"an unterminated comment", "<!-- <row r=\"@\"><c r=\"A@\"><v>1</v></c></row>"},
        {"a duplicate cell", "<row r=\"@\"><c r=\"A@\"><v>1</v></c><c r=\"A@\"><v>2</v></c></row>"},
        {"a blank cell over a stored one", "<row r=\"@\"><c r=\"A1\"/></row>"},
        {"a cell of another row", "<row r=\"@\"><c r=\"A3\"><v>1</v></c></row>"},
        {"rows out of order", "<row r=\"70\"><c r=\"A70\"><v>1</v></c></row><row r=\"@\"><c r=\"H@\"><v>2</v></c></row>"},
        {"a follower without its group", "<row r=\"@\"><c r=\"K@\"><f t=\"shared\" si=\"7\"/></c></row>"},
        {"a second anchor of a group", "<row r=\"@\"><c r=\"K@\"><f t=\"shared\" ref=\"K@:K60\" si=\"0\">A1</f></c></row>"},
        {"an anchor after its follower", "<row r=\"@\"><c r=\"L@\"><f t=\"shared\" si=\"5\"/></c>"
                                         "<c r=\"M@\"><f t=\"shared\" ref=\"M@:M60\" si=\"5\">A1</f></c></row>"},
        {"a row without r", "<row><c r=\"A@\"><v>1</v></c></row>"},
        {"a nested row", "<row r=\"@\"><c r=\"A@\"><row r=\"@\"/><v>1</v></c></row>"},
        {"sheetData closed early", "</sheetData><sheetData>"},
        {"a DOCTYPE", "<!DOCTYPE x>"},
    };
    for (const auto& [label, fault] : faults)
        for (int row : {1, 2, 31, 60}) {
            // Every replacement puts digits in place of an @, so searching from the start again
            // comes to an end. In row 2 the fault also takes the place of the first shared
            // formula's anchor, which leaves the followers below it without their group.
            std::string text = fault;
            for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
                text.replace(at, 1, std::to_string(row));
            expect_split_matches(split_package(split_sheet(row, text)), {}, std::string(label) + " in row " +
                                                                                std::to_string(row));
        }
    // What follows sheetData is read by the last chunk: tables, merged ranges
    // and their warnings, and presentation records there, which the read in
    // order then reads itself.
    ContentPackage tables;
    // The id rId9 has no relationship, so besides a table and a merged range there is a warning to
    // carry over from what follows the rows.
    tables.sheet1 = split_sheet(0, "", "<mergeCells count=\"1\"><mergeCell ref=\"H1:H9\"/></mergeCells>" +
                                           table_parts({"rId1", "rId9"}));
    tables.sheet1_rels = table_rels({{"rId1", "a.xml"}});
    tables.tables = {{"a.xml", table_xml("id=\"1\" name=\"One\" displayName=\"One\" ref=\"A1:B3\"")}};
    expect_split_matches(tables.zip(), {}, "tables after sheetData");
    expect_split_matches(split_package(split_sheet(0, "", "<phoneticPr fontId=\"0\"/><cols><col min=\"3\" max=\"3\" "
                                                          "phonetic=\"0\"/></cols>")),
                         {}, "presentation after sheetData");
}

// Hidden rows in the first chunk, inside, and the last, each with a hidden
// empty row out of order after it, and the sheet's filter read by the last
// chunk: the split open keeps them all, in row order.
TEST(Load, RowSplitKeepsHiddenRowsAndTheSheetFilter)
{
    for (int row : {1, 31, 60}) { // not the rows holding the anchors of row 2 and 40
        const auto number = static_cast<std::uint32_t>(row);
        const std::string r = std::to_string(row);
        // The second row is numbered 100 higher and stands right after the first. For rows 1 and
        // 31, the rows that come next have lower numbers, so the spans do not reach the sheet in
        // row order by themselves.
        const std::string rows = "<row r=\"" + r + "\" hidden=\"1\"><c r=\"A" + r + "\"><v>1</v></c></row>" +
                                 "<row r=\"" + std::to_string(row + 100) + "\" hidden=\"true\"/>";
        const std::string bytes = split_package(split_sheet(row, rows, "<autoFilter ref=\"A1:C60\"><filterColumn colId=\"1\"/></autoFilter>"));
        auto in_order = load_package_bytes(bytes, {}, SheetThreads::One, in_order_window);
        ASSERT_TRUE(in_order.has_value()) << in_order.error().debug();
        const workbook::Sheet& sheet = in_order->workbook.sheets.front();
        // For row 31 the spans are 31 to 31 and 131 to 131. The two rows are not adjacent, so they
        // stay separate spans.
        EXPECT_EQ(sheet.hidden_rows, (std::vector<workbook::RowSpan>{{number, number}, {number + 100, number + 100}}));
        EXPECT_EQ(sheet.filter_range, (workbook::CellRange{{1, 1}, {60, 3}}));
        expect_split_matches(bytes, {}, "hidden row " + r);
    }
}

// Every limit of the list, reached at each place the sheet can reach it: from
// the smallest value that opens the package in order down to nothing, so that
// it falls in the first chunk, a late one, at chunk boundaries and at the end.
TEST(Load, RowSplitMatchesTheReadInOrderAtEveryLimit)
{
    const std::string bytes = split_package(split_sheet());
    // Pointers to members let one loop set each limit in turn. Failure messages name a limit by
    // its position in this list, so reordering the list changes what such a number refers to.
    std::uint64_t ReadLimits::*const limits_list[] = {
        &ReadLimits::max_archive_bytes,         &ReadLimits::max_entries,
        &ReadLimits::max_entry_uncompressed_bytes, &ReadLimits::max_total_uncompressed_bytes,
        &ReadLimits::max_compression_ratio,     &ReadLimits::max_xml_depth,
        &ReadLimits::max_xml_attributes,        &ReadLimits::max_sheets,
        &ReadLimits::max_cells_per_sheet,       &ReadLimits::max_cells,
        &ReadLimits::max_shared_strings,        &ReadLimits::max_shared_string_bytes,
        &ReadLimits::max_total_shared_string_bytes, &ReadLimits::max_defined_names,
        &ReadLimits::max_formula_bytes,         &ReadLimits::max_total_formula_bytes,
        &ReadLimits::max_merged_ranges,         &ReadLimits::max_tables,
        &ReadLimits::max_table_columns,         &ReadLimits::max_table_name_bytes,
        &ReadLimits::max_table_filter_items,    &ReadLimits::max_table_filter_text_bytes,
        &ReadLimits::max_phonetic_runs_per_cell, &ReadLimits::max_total_phonetic_runs,
        &ReadLimits::max_annotated_cells,       &ReadLimits::max_phonetic_text_bytes,
        &ReadLimits::max_total_phonetic_text_bytes,
    };
    // Keeps the list at 27 entries, so that none is dropped or added unnoticed. The check does not
    // look at ReadLimits itself, so a limit added there has to be added here by hand.
    static_assert(sizeof(limits_list) / sizeof(limits_list[0]) == 27);
    for (std::size_t position = 0; position < std::size(limits_list); ++position) {
        auto limit = limits_list[position];
        // Loads the package in order with this one limit set and the others at their defaults.
        auto opens = [&](std::uint64_t value) {
            ReadLimits limits;
            limits.*limit = value;
            return load_package_bytes(bytes, limits, SheetThreads::One, in_order_window).has_value();
        };
        // The least value that opens it, found by halving.
        std::uint64_t low = 0;
        // The default is the upper end of the search, and the next line checks that it opens.
        // During the search high is a value that opens and those below low do not, which relies on
        // a higher limit not refusing what a lower one lets through.
        std::uint64_t high = ReadLimits{}.*limit;
        ASSERT_TRUE(opens(high)) << position;
        while (low < high) {
            // With low 0 and high 10 the middle is 5: if 5 opens, high becomes 5, otherwise low
            // becomes 6. The two meet at the least value that opens. Adding half the distance
            // keeps the sum from overflowing for large defaults.
            std::uint64_t middle = low + (high - low) / 2;
            if (opens(middle))
                high = middle;
            else
                low = middle + 1;
        }
        // The set drops repeats. For a least value of 8 it starts with 0, 1, 2, 4, 6, 8 and 9, and
        // the loop below adds 7, 6 and 5.
        std::set<std::uint64_t> values{0, 1, low / 4, low / 2, 3 * low / 4, low, low + 1};
        // The limits are unsigned, so subtracting past 0 would wrap round to a huge value. A least
        // value of 0, 1 or 2 therefore skips some of these steps.
        for (std::uint64_t below : {1, 2, 3})
            if (low >= below)
                values.insert(low - below);
        for (std::uint64_t value : values) {
            ReadLimits limits;
            limits.*limit = value;
            expect_split_matches(bytes, limits, "limit " + std::to_string(position) + " at " + std::to_string(value));
        }
    }
}

// DEFLATE stored blocks of `data`, then a final block of the reserved type,
// which zlib refuses only once it has inflated everything before it.
std::string deflate_then_corrupt(const std::string& data)
{
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += 65535) {
        // A stored block keeps its length in 16 bits, so 65,535 bytes is the most it can hold, and
        // longer data is spread over several blocks.
        std::size_t length = std::min<std::size_t>(65535, data.size() - at);
        out += '\0'; // not final, stored
        // The length is followed by its ones' complement, each with the low byte first: 65,535 is
        // written as FF FF 00 00 and 10 as 0A 00 F5 FF. Without the matching pair the inflater
        // would refuse the block before reaching the data.
        for (std::size_t value : {length, length ^ 0xFFFF}) {
            out += static_cast<char>(value & 0xFF);
            out += static_cast<char>((value >> 8) & 0xFF);
        }
        out += data.substr(at, length);
    }
    out += '\x07'; // final, reserved block type
    return out;
}

// A part's own faults are reported before the XML errors in it, as when the
// part is inflated whole before its walk, even when the walk through a window
// meets the XML error long before the end of the part shows the fault.
TEST(Load, WorksheetWindowsReportThePartsFaultsBeforeItsXml)
{
    const std::string worksheet_part = "xl/worksheets/sheet1.xml";
    std::string rows = "<row r=\"0\"><c r=\"A1\"><v>1</v></c></row>"; // an XML error in the first bytes
    for (int row = 1; row <= 6000; ++row)
        rows += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\"><v>" +
                std::to_string(row * 7) + "</v></c></row>";
    const std::string xml = worksheet("", rows, "");
    // Makes sure that the part spans several windows of the default size, so that the walk meets
    // the error in row 0 well before the end of the part has been inflated.
    ASSERT_GT(xml.size(), 3 * WorksheetWindow::default_bytes);
    // Swaps the given entry in for the worksheet and keeps the other parts of the minimal package
    // as they are, in the same order.
    auto package_with = [&](ZipTestEntry entry) {
        ZipBuilder builder;
        for (const auto& [name, data] : TestPackage::minimal().parts)
            builder.add(name == worksheet_part ? entry : ZipTestEntry{name, data});
        return builder.build();
    };
    // Starts from an entry that is sound as a member of the archive, so the change a case makes is
    // its one fault besides the XML error.
    auto with_sheet = [&](auto change) {
        ZipTestEntry entry{worksheet_part, xml};
        change(entry);
        return package_with(entry);
    };
    ReadLimits part_limit;
    // Lies between the real size and the size declared in the case that uses it, which is 2,000
    // bytes under the real one. The declaration therefore passes the limit, and the data exceeds
    // it while being inflated, so the code is the one for a large entry and not for a size
    // mismatch.
    part_limit.max_entry_uncompressed_bytes = xml.size() - 1000;
    struct Case {
        std::string_view label;
        std::string bytes;
        ReadLimits limits;
        std::string_view code;
    };
    // Taken from the real text, so that flipping one bit of it in a case gives a checksum that is
    // certain to be wrong.
    const std::uint32_t real_crc = zip_crc32(xml);
    const auto size = static_cast<std::uint32_t>(xml.size());
    // The first case shows what is reported when the part has no fault of its own. The others
    // contain the same XML error and have to report the fault of the archive entry in its place.
    const Case cases[] = {
        {"sound part: the XML error", with_sheet([](ZipTestEntry&) {}), {}, "xlsx.invalid_worksheet"},
        {"checksum", with_sheet([&](ZipTestEntry& entry) { entry.crc = real_crc ^ 1U; }), {}, "xlsx.invalid_zip"},
        {"corrupt stream after the XML",
         with_sheet([&](ZipTestEntry& entry) { entry.compressed = deflate_then_corrupt(xml); }), {},
         "xlsx.invalid_zip"},
        {"past the part limit", with_sheet([&](ZipTestEntry& entry) { entry.declared_size = size - 2000; }),
         part_limit, "xlsx.entry_too_large"},
        {"shorter than declared", with_sheet([&](ZipTestEntry& entry) { entry.declared_size = size + 10; }), {},
         "xlsx.declared_size_mismatch"},
        {"longer than declared", with_sheet([&](ZipTestEntry& entry) { entry.declared_size = size - 10; }), {},
         "xlsx.declared_size_mismatch"},
    };
    for (const Case& test_case : cases) {
        auto whole = load_package_bytes(test_case.bytes, test_case.limits, SheetThreads::One,
                                        WorksheetWindow{WorksheetWindow::whole_part});
        ASSERT_FALSE(whole.has_value()) << test_case.label;
        // The expected code is checked against the read of the whole part. The windowed and the
        // split reads are then held to that read's error text, which covers the code for them too.
        EXPECT_EQ(whole.error().code_text(), test_case.code) << test_case.label << ": " << whole.error().debug();
        for (std::size_t window : {std::size_t{1}, std::size_t{7}, WorksheetWindow::default_bytes})
            for (std::uint64_t ahead : {WorksheetWindow::never, std::uint64_t{0}}) {
                auto windowed = load_package_bytes(test_case.bytes, test_case.limits, SheetThreads::One,
                                                   WorksheetWindow{window, ahead});
                ASSERT_FALSE(windowed.has_value()) << test_case.label << ", window " << window << ", ahead " << ahead;
                EXPECT_EQ(windowed.error().debug(), whole.error().debug())
                    << test_case.label << ", window " << window << ", ahead " << ahead;
            }
        for (const WorksheetWindow& window : split_windows()) {
            auto split = load_package_bytes(test_case.bytes, test_case.limits, SheetThreads::One, window);
            ASSERT_FALSE(split.has_value()) << test_case.label << ", split chunks " << window.split_chunk_bytes;
            EXPECT_EQ(split.error().debug(), whole.error().debug())
                << test_case.label << ", split chunks " << window.split_chunk_bytes;
        }
    }
}

// A part that opens is well-formed XML: what XML 1.0 refuses beyond the
// structure, in a part that is read, fails the open as invalid XML naming the
// part and the byte, since the part would otherwise be saved back refused by
// other XML readers. Whole parts and windows of them report the same.
TEST(Load, PartsThatAreNotWellFormedDoNotOpen)
{
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // Cutting the slash off the relationship prefix leaves the namespace that r is bound to.
    const std::string workbook_start = "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + transitional.substr(0, transitional.size() - 1) +
                                       "\"><sheets><sheet name=\"";
    const std::string workbook_end = "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string sheet_start = "<worksheet xmlns=\"" + main + "\">";
    const std::string text_cell = "<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>";
    const std::string text_cell_end = "</v></c></row></sheetData></worksheet>";
    struct Case {
        std::string part;
        std::string xml;
        std::string fault; // where the fault begins
        std::string message;
    };
    const std::string no_character = "character reference to a character not allowed in XML";
    // The faults are references to forbidden characters, forbidden or broken bytes written out,
    // such as a four-byte sequence cut to three, and markup that breaks the grammar, such as
    // standalone ahead of encoding. In the case with fileVersion, dropping 11 characters removes
    // the workbook's end tag, so that an element can go in before a new one.
    const Case cases[] = {
        {"xl/workbook.xml", workbook_start + "A&#xFFFE;" + workbook_end, "&#xFFFE;", no_character},
        {"xl/workbook.xml", workbook_start + "A&#xD800;" + workbook_end, "&#xD800;", no_character},
        {"xl/workbook.xml", workbook_start + "A&#1;" + workbook_end, "&#1;", no_character},
        {"xl/workbook.xml", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?>" + workbook_start + "A" + workbook_end,
         "<?xml", "malformed XML declaration"},
        {"xl/workbook.xml", workbook_start + "A" + workbook_end.substr(0, workbook_end.size() - 11) + "<fileVersion\xFF/></workbook>",
         "fileVersion\xFF", "element name is not an XML name"},
        {"xl/worksheets/sheet1.xml", sheet_start + "<sheetData/><headerFooter><oddHeader>&#0;</oddHeader></headerFooter></worksheet>",
         "&#0;", no_character},
        {"xl/worksheets/sheet1.xml", sheet_start + "<sheetData/><headerFooter><oddHeader>a\x01</oddHeader></headerFooter></worksheet>",
         "\x01", "character U+0001 is not allowed in XML"},
        {"xl/worksheets/sheet1.xml", sheet_start + "<sheetData/><sheetPr codeName=\"\xC3(\"/></worksheet>", "\xC3(",
         "invalid UTF-8 sequence"},
        {"xl/worksheets/sheet1.xml", sheet_start + text_cell + "a&#xFFFF;" + text_cell_end, "&#xFFFF;", no_character},
        {"xl/worksheets/sheet1.xml", sheet_start + text_cell + "a\x02" + text_cell_end, "\x02",
         "character U+0002 is not allowed in XML"},
        {"xl/worksheets/sheet1.xml", sheet_start + text_cell + "\xF0\x9F\x98" + text_cell_end, "\xF0\x9F\x98",
         "invalid UTF-8 sequence"},
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                "<Default Extension=\"x\" ContentType=\"a\x01\"/></Types>",
         "\x01", "character U+0001 is not allowed in XML"},
    };
    for (const Case& test : cases) {
        TestPackage package = TestPackage::minimal();
        package.set(test.part, test.xml);
        std::string bytes = package.zip();
        // The first place where the fault text occurs, in bytes from the start of the part, is the
        // position the message has to name. A new case therefore needs a fault text that does not
        // occur earlier in its XML.
        std::size_t offset = test.xml.find(test.fault);
        ASSERT_NE(offset, std::string::npos) << test.xml;
        const std::string detail = test.part + ": " + test.message + " at byte " + std::to_string(offset);
        // With 3 bytes at a time, a reference such as &#xFFFE; reaches the walk in pieces, and the
        // position must still be counted from the start of the part and not of the window.
        for (std::size_t window : {std::size_t{3}, WorksheetWindow::default_bytes}) {
            auto loaded = load_package_bytes(bytes, {}, SheetThreads::One, WorksheetWindow{window, WorksheetWindow::never});
            ASSERT_FALSE(loaded.has_value()) << test.xml;
            brindlex::testing::expect_read_error(loaded.error(), {"xlsx.invalid_xml", detail, test.part});
        }
    }
}

// What real writers produce opens as they mean it: a frozen first row with
// xSplit="0" (LibreOffice), an empty value element (a number cell left blank)
// and a cell format without numFmtId (General).
TEST(Load, WhatRealWritersLeaveOpensAsMeant)
{
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // Style 1 has no numFmtId while style 0 has 10, so a reader that fell back to the neighbouring
    // format would give G9 the id 10 and not 0. H9 and I9 cover the two spellings of an empty
    // value.
    TestPackage package = TestPackage::minimal();
    package.set("xl/worksheets/sheet1.xml",
                "<worksheet xmlns=\"" + main + "\"><sheetViews><sheetView workbookViewId=\"0\">"
                "<pane xSplit=\"0\" ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
                "</sheetView></sheetViews><sheetData><row r=\"9\"><c r=\"G9\" s=\"1\"><v>2</v></c>"
                "<c r=\"H9\" t=\"n\"><v></v></c><c r=\"I9\" s=\"1\"><v/></c></row></sheetData></worksheet>");
    package.set("[Content_Types].xml",
                TestPackage::content_types("<Override PartName=\"/xl/styles.xml\" "
                                           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>",
                                           false));
    package.set("xl/styles.xml", "<styleSheet xmlns=\"" + main + "\"><cellXfs count=\"2\"><xf numFmtId=\"10\"/>"
                                 "<xf fontId=\"0\" applyNumberFormat=\"0\"/></cellXfs></styleSheet>");
    package.set("xl/_rels/workbook.xml.rels",
                workbook_rels("<Relationship Id=\"rId2\" Type=\"" + transitional + "styles\" Target=\"styles.xml\"/>"));
    auto loaded = load_package_bytes(package.zip(), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    const workbook::Sheet& sheet = loaded->workbook.sheets[0];
    // One frozen row and no frozen column: the 0 of xSplit is taken as a count and does not spoil
    // the pane.
    EXPECT_EQ(loaded->presentation.sheets.at(sheet.id).frozen_pane, (workbook::FrozenPane{1, 0}));
    EXPECT_EQ(sheet.cells.size(), 1U) << "the empty values are blank cells, not stored";
    auto g9 = sheet.cells.find(9, 7);
    ASSERT_TRUE(g9.has_value());
    EXPECT_EQ(g9->number_format().id, 0U) << "an xf without numFmtId is General";
}

// The parts of a small package with shared strings, each as a test may change it.
TestPackage package_with_text()
{
    // The shared string has a character of two UTF-8 bytes and one of four, which in UTF-16 become
    // a single unit and a surrogate pair. The worksheet and the shared strings begin with an XML
    // declaration, which the UTF-16 cases without a byte order mark depend on.
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    TestPackage package = TestPackage::minimal();
    package.set("[Content_Types].xml",
                TestPackage::content_types("<Override PartName=\"/xl/sharedStrings.xml\" "
                                           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"));
    package.set("xl/_rels/workbook.xml.rels",
                workbook_rels("<Relationship Id=\"rId2\" Type=\"" + transitional +
                              "sharedStrings\" Target=\"sharedStrings.xml\"/>"));
    package.set("xl/sharedStrings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + main +
                                            "\"><si><t>caf\xC3\xA9 \xF0\x9F\x98\x80</t></si></sst>");
    package.set("xl/worksheets/sheet1.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet xmlns=\"" + main +
                    "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2.5</v></c>"
                    "</row></sheetData></worksheet>");
    return package;
}

// What every variant of package_with_text must open to.
void expect_package_with_text(const std::expected<LoadedPackage, XlsxReadError>& loaded, const std::string& label)
{
    // A failed ASSERT ends this helper and not the test that called it, so a test that goes on to
    // use the loaded value has to check it once more.
    ASSERT_TRUE(loaded.has_value()) << label << ": " << loaded.error().debug();
    ASSERT_EQ(loaded->workbook.sheets.size(), 1U) << label;
    const workbook::Sheet& sheet = loaded->workbook.sheets[0];
    auto a1 = workbook::cell_at(sheet, 1, 1);
    auto b1 = workbook::cell_at(sheet, 1, 2);
    ASSERT_TRUE(a1 && b1) << label;
    EXPECT_EQ(std::get<workbook::CellValue>(a1->content), workbook::CellValue::text("caf\xC3\xA9 \xF0\x9F\x98\x80"))
        << label;
    EXPECT_EQ(std::get<workbook::CellValue>(b1->content), workbook::CellValue::number(2.5)) << label;
}

std::string to_utf16(std::string_view utf8, bool big_endian, bool mark)
{
    std::string out;
    // Writes one 16-bit unit in the chosen order: E9 becomes 00 E9 in big endian and E9 00 in
    // little endian.
    auto put = [&](std::uint32_t unit) {
        char high = static_cast<char>(unit >> 8);
        char low = static_cast<char>(unit & 0xFF);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    };
    if (mark)
        put(0xFEFF);
    for (std::size_t at = 0; at < utf8.size();) {
        auto byte = static_cast<unsigned char>(utf8[at]);
        // The lead byte gives the length, and 0x7F shifted right by that length masks its payload.
        // C3 has length 2 and mask 1F, which leaves 3; the next byte, A9, adds 29, so the code is
        // E9. The input has to be valid UTF-8, since the bytes that follow are read without a
        // check.
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t index = 1; index < length; ++index)
            code = code << 6 | (static_cast<unsigned char>(utf8[at + index]) & 0x3F);
        // Codes above FFFF take two units. For 1F600 the distance from 10000 is F600; its upper
        // ten bits, 3D, give D83D and its lower ten, 200, give DE00.
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
        at += length;
    }
    return out;
}

// UTF-16 parts, with a byte order mark of either order or a declaration alone,
// open as their UTF-8 twins, whether a worksheet is streamed or read whole.
TEST(Load, PartsInUtf16Open)
{
    struct Case {
        const char* part;
        bool big_endian;
        bool mark;
    };
    // Worksheets can be streamed while other parts cannot be assumed to be, so both kinds are
    // covered, down to the package's own relationships. The two cases without a mark are big
    // endian and use parts that start with an XML declaration.
    const Case cases[] = {
        {"xl/worksheets/sheet1.xml", false, true}, {"xl/worksheets/sheet1.xml", true, false},
        {"xl/worksheets/sheet1.xml", true, true},  {"xl/sharedStrings.xml", false, true},
        {"xl/sharedStrings.xml", true, false},     {"[Content_Types].xml", true, true},
        {"xl/workbook.xml", false, true},          {"_rels/.rels", false, true},
    };
    for (const Case& test : cases) {
        TestPackage package = package_with_text();
        // Converts the one part in place and leaves the others in UTF-8, so the encoding has to be
        // found out for each part separately.
        for (auto& [name, data] : package.parts)
            if (name == test.part)
                data = to_utf16(data, test.big_endian, test.mark);
        std::string bytes = package.zip();
        const std::string label = std::string(test.part) + (test.big_endian ? " BE" : " LE") + (test.mark ? " mark" : "");
        for (std::size_t window : {std::size_t{3}, WorksheetWindow::default_bytes, WorksheetWindow::whole_part})
            expect_package_with_text(
                load_package_bytes(bytes, {}, SheetThreads::One, WorksheetWindow{window, WorksheetWindow::never}),
                label);
    }
    // An unpaired surrogate is invalid XML; the UTF-8 text is bounded by the part limit.
    for (std::size_t window : {WorksheetWindow::default_bytes, WorksheetWindow::whole_part}) {
        TestPackage package = package_with_text();
        // The converted sheet is cut at byte 40, an even offset and so a boundary between units,
        // and the unit DC00 is put in there, low byte first. It is the second half of a pair with
        // no first half before it. The length 2 has to be given because the inserted text begins
        // with a zero byte.
        std::string sheet;
        for (const auto& [name, data] : package.parts)
            if (name == "xl/worksheets/sheet1.xml")
                sheet = to_utf16(data, false, true);
        package.set("xl/worksheets/sheet1.xml", sheet.substr(0, 40) + std::string("\x00\xDC", 2) + sheet.substr(40));
        auto loaded = load_package_bytes(package.zip(), {}, SheetThreads::One, WorksheetWindow{window});
        ASSERT_FALSE(loaded.has_value());
        brindlex::testing::expect_read_error(
            loaded.error(),
            {"xlsx.invalid_xml", "xl/worksheets/sheet1.xml: unpaired UTF-16 surrogate at byte 40",
             "xl/worksheets/sheet1.xml"});

        TestPackage wide = package_with_text();
        // The 400 characters take three bytes each in UTF-8 and two in UTF-16. With 93 characters
        // of markup and the byte order mark, the part is 988 bytes as stored and 1,293 as UTF-8.
        // The limit is the stored size, so the entry itself fits and the converted text passes it.
        std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>" +
                              [] { std::string text; for (int i = 0; i < 400; ++i) text += "\xE4\xB8\xAD"; return text; }() +
                              "</t></si></sst>";
        wide.set("xl/sharedStrings.xml", to_utf16(strings, false, true));
        ReadLimits limits;
        limits.max_entry_uncompressed_bytes = to_utf16(strings, false, true).size();
        auto too_large = load_package_bytes(wide.zip(), limits, SheetThreads::One, WorksheetWindow{window});
        ASSERT_FALSE(too_large.has_value());
        brindlex::testing::expect_read_error(too_large.error(), {"xlsx.entry_too_large", {}, "xl/sharedStrings.xml"});
    }
}

// Part names compare without regard to ASCII case: targets and overrides find
// the entry, whose own spelling the model keeps; two entries that differ only
// in case are one part twice. "." and empty segments drop out of entry names;
// ".." is refused there, since other readers would not resolve it.
TEST(Load, PartNamesCompareWithoutCase)
{
    TestPackage package = package_with_text();
    // Just the entries are renamed. Relationships and content types keep the old spelling, so the
    // open depends on finding the entries without regard to case. The last name also has a dot
    // segment and an empty one.
    for (auto& [name, data] : package.parts) {
        if (name == "xl/sharedStrings.xml")
            name = "xl/SharedStrings.xml";
        else if (name == "xl/workbook.xml")
            name = "xl/WorkBook.xml";
        else if (name == "xl/worksheets/sheet1.xml")
            name = "xl/./WORKSHEETS//Sheet1.xml";
    }
    auto loaded = load_package_bytes(package.zip(), {});
    expect_package_with_text(loaded, "renamed entries");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->source.workbook_part.text(), "xl/WorkBook.xml");
    EXPECT_EQ(loaded->source.part_index.shared_strings_part->text(), "xl/SharedStrings.xml");
    // The dot and the empty segment are gone from the recorded name, while the letters keep the
    // case of the entry and not that of the relationship's target.
    EXPECT_EQ(loaded->source.worksheet_parts.at(1).text(), "xl/WORKSHEETS/Sheet1.xml");

    struct Case {
        const char* label;
        std::string extra_entry;
        brindlex::testing::ExpectedReadError expected;
    };
    // For a twin the error names the part as its source, in the form without dot segments. A name
    // with a parent segment does not become a part name, so it is given as written in the detail
    // and there is no source.
    const Case refusals[] = {
        {"case twin", "xl/Worksheets/Sheet1.xml", {"xlsx.duplicate_part", {}, "xl/Worksheets/Sheet1.xml"}},
        {"dot segment twin", "xl/./worksheets/sheet1.xml", {"xlsx.duplicate_part", {}, "xl/worksheets/sheet1.xml"}},
        {"parent segment", "xl/tables/../worksheets/sheet2.xml",
         {"xlsx.invalid_part_name", "xl/tables/../worksheets/sheet2.xml", {}}},
        {"above the root", "xl/../../sheet1.xml", {"xlsx.invalid_part_name", "xl/../../sheet1.xml", {}}},
    };
    for (const Case& test : refusals) {
        TestPackage twin = package_with_text();
        // Appends a second entry instead of replacing the part, because the clash between two
        // entries of one package is what is being tested.
        twin.parts.emplace_back(test.extra_entry, "<worksheet/>");
        auto refused = load_package_bytes(twin.zip(), {});
        ASSERT_FALSE(refused.has_value()) << test.label;
        SCOPED_TRACE(test.label);
        brindlex::testing::expect_read_error(refused.error(), test.expected);
    }
}

// Roots and children are matched by namespace and local name, whatever
// prefix the document bound (as a Python library writes ns0:, ns1:...).
TEST(Load, PrefixedElementsOpen)
{
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // Six parts are rewritten so that their elements carry a prefix and no default namespace is
    // declared. The sheet's relationship id is written ns1:id, with ns1 bound to the namespace
    // that other tests bind to r, so the attribute too has to be matched by namespace.
    TestPackage package = package_with_text();
    package.set("[Content_Types].xml",
                "<ns0:Types xmlns:ns0=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<ns0:Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<ns0:Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<ns0:Override PartName=\"/xl/workbook.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                "<ns0:Override PartName=\"/xl/worksheets/sheet1.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "<ns0:Override PartName=\"/xl/sharedStrings.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
                "</ns0:Types>");
    package.set("_rels/.rels",
                "<ns0:Relationships xmlns:ns0=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<ns0:Relationship Id=\"rId1\" Type=\"" + transitional + "officeDocument\" Target=\"xl/workbook.xml\"/>"
                "</ns0:Relationships>");
    package.set("xl/_rels/workbook.xml.rels",
                "<ns0:Relationships xmlns:ns0=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<ns0:Relationship Id=\"rId1\" Type=\"" + transitional + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                "<ns0:Relationship Id=\"rId2\" Type=\"" + transitional + "sharedStrings\" Target=\"sharedStrings.xml\"/>"
                "</ns0:Relationships>");
    package.set("xl/workbook.xml", "<ns0:workbook xmlns:ns0=\"" + main + "\" xmlns:ns1=\"" +
                                       transitional.substr(0, transitional.size() - 1) +
                                       "\"><ns0:sheets><ns0:sheet name=\"Sheet1\" sheetId=\"1\" ns1:id=\"rId1\"/>"
                                       "</ns0:sheets></ns0:workbook>");
    package.set("xl/sharedStrings.xml",
                "<x:sst xmlns:x=\"" + main + "\"><x:si><x:t>caf\xC3\xA9 \xF0\x9F\x98\x80</x:t></x:si></x:sst>");
    package.set("xl/worksheets/sheet1.xml",
                "<x:worksheet xmlns:x=\"" + main + "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v>"
                "</x:c><x:c r=\"B1\"><x:v>2.5</x:v></x:c></x:row></x:sheetData></x:worksheet>");
    std::string bytes = package.zip();
    // With a window of 3 bytes a prefixed name such as x:sheetData arrives in pieces, and its
    // prefix has to be resolved all the same.
    for (std::size_t window : {std::size_t{3}, WorksheetWindow::default_bytes, WorksheetWindow::whole_part})
        expect_package_with_text(load_package_bytes(bytes, {}, SheetThreads::One, WorksheetWindow{window}), "prefixed");
}

// Text dense with references opens in time linear in its length: 8 MiB of
// "a&amp;" in a shared string and in a cell's inline string, through the
// window and whole, within a bound a quadratic scan would pass by hours.
TEST(Load, TextDenseWithReferencesOpensInLinearTime)
{
    std::string dense;
    // Grows by 6 bytes a step until it reaches 8,388,608, so it ends at 8,388,612 and holds whole
    // repeats. That makes the division by 3 further down exact.
    while (dense.size() < (std::size_t{8} << 20))
        dense += "a&amp;";
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    TestPackage package = package_with_text();
    package.set("xl/sharedStrings.xml", "<sst xmlns=\"" + main + "\"><si><t>" + dense + "</t></si></sst>");
    package.set("xl/worksheets/sheet1.xml",
                "<worksheet xmlns=\"" + main + "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                "<c r=\"B1\" t=\"inlineStr\"><is><t>" + dense + "</t></is></c></row></sheetData></worksheet>");
    // Stored: so repetitive a text deflates past the compression-ratio limit.
    ZipBuilder builder;
    for (const auto& [name, data] : package.parts)
        builder.add(name, data, 0);
    std::string bytes = builder.build();
    ReadLimits limits;
    // Set to the encoded length, so that the limit on one string leaves room for the text whether
    // it is counted before or after decoding.
    limits.max_shared_string_bytes = dense.size();
    for (std::size_t window : {WorksheetWindow::default_bytes, WorksheetWindow::whole_part}) {
        // The clock covers the load alone; building the archive and checking the cells fall
        // outside it.
        auto started = std::chrono::steady_clock::now();
        auto loaded = load_package_bytes(bytes, limits, SheetThreads::One, WorksheetWindow{window});
        auto elapsed = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
        const std::size_t decoded = dense.size() / 3; // "a&amp;" is "a&"
        auto a1 = workbook::cell_at(loaded->workbook.sheets[0], 1, 1);
        auto b1 = workbook::cell_at(loaded->workbook.sheets[0], 1, 2);
        ASSERT_TRUE(a1 && b1);
        EXPECT_EQ(std::get<workbook::CellValue>(a1->content).as_text().size(), decoded);
        EXPECT_EQ(std::get<workbook::CellValue>(b1->content).as_text().size(), decoded);
        EXPECT_LT(elapsed, std::chrono::seconds(30)) << "window " << window;
    }
}

// A set interrupt stops the open, whether before it starts or while a
// streamed worksheet is read (its chunks then give nothing more).
TEST(Load, InterruptStopsTheOpen)
{
    std::string bytes = package_with_text().zip();
    std::atomic<bool> interrupt{true};
    for (std::size_t window : {WorksheetWindow::default_bytes, WorksheetWindow::whole_part}) {
        // The flag is already set when the call starts, so the refusal does not depend on timing.
        // The error has no source, since it concerns the open and not one part.
        auto loaded = load_package_bytes(bytes, {}, SheetThreads::One, WorksheetWindow{window}, &interrupt);
        ASSERT_FALSE(loaded.has_value());
        brindlex::testing::expect_read_error(loaded.error(), {"xlsx.io", "the open was interrupted", {}});
    }
    std::atomic<bool> later{false};
    auto model = read_package_model(bytes, {});
    ASSERT_TRUE(model.has_value());
    // Reads the part's chunks by hand, so that the flag can be set between two reads. Within a
    // single call to load, that moment could not be chosen.
    auto chunks = PartChunks::open(model->archive, model->part_entries,
                                   PartName::from_canonical("xl/worksheets/sheet1.xml"), {}, &later);
    ASSERT_TRUE(chunks.has_value());
    char buffer[8];
    // A full buffer shows that the stream was working before the flag was set.
    EXPECT_EQ(chunks->read_some(buffer, sizeof buffer), sizeof buffer);
    later = true;
    // A read of 0 bytes looks the same as the end of the part, so the caller cannot tell from it
    // that the open was interrupted. That comes from finish, which has to be called before the
    // chunks read so far are relied on.
    EXPECT_EQ(chunks->read_some(buffer, sizeof buffer), 0U);
    std::uint64_t total = 0;
    auto finished = chunks->finish(total);
    ASSERT_FALSE(finished.has_value());
    brindlex::testing::expect_read_error(finished.error(), {"xlsx.io", "the open was interrupted", {}});
}

// A ZIP archive in the OpenDocument format says so, and names the file it came from.
TEST(Load, OpenDocumentSpreadsheetSaysWhatItIs)
{
    const std::string detail = "an OpenDocument spreadsheet (.ods): brindlex reads .xlsx and .xlsm";
    // An OpenDocument archive names its format in an entry called mimetype, stored without
    // compression. It has no content types part, so the error is still the one for a part that is
    // not there, with the explanation as its detail.
    std::string bytes = ZipBuilder()
                            .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet", 0)
                            .add("content.xml", "<office:document-content/>")
                            .build();
    auto loaded = load_package_bytes(bytes, {});
    ASSERT_FALSE(loaded.has_value());
    brindlex::testing::expect_read_error(loaded.error(), {"xlsx.missing_part", detail, "[Content_Types].xml"});
    std::string path = temporary_file(bytes);
    // The third argument is the name that goes ahead of the detail. Bytes in memory have no such
    // name, so the same refusal above gives the explanation alone.
    auto opened = open_package_file(::open(path.c_str(), O_RDONLY), {}, path);
    ASSERT_FALSE(opened.has_value());
    brindlex::testing::expect_read_error(opened.error(),
                                         {"xlsx.missing_part", path + ": " + detail, "[Content_Types].xml"});
    // Another OpenDocument format, or none, is the plain missing part.
    std::string text_document =
        ZipBuilder().add("mimetype", "application/vnd.oasis.opendocument.text", 0).add("content.xml", "<a/>").build();
    // This archive has a mimetype entry too, so it is the value and not the presence of the entry
    // that brings the explanation.
    auto other = load_package_bytes(text_document, {});
    ASSERT_FALSE(other.has_value());
    brindlex::testing::expect_read_error(other.error(), {"xlsx.missing_part", {}, "[Content_Types].xml"});
}

} // namespace
} // namespace brindlex::xlsx
