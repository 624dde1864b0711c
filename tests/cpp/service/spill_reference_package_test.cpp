// Spill references in opened packages: a dynamic-array anchor flagged through
// the cell metadata part, and formulas that read its spill with C1# or the
// stored _xlfn.ANCHORARRAY(C1) form, as writers of such packages store them.
#include "brindlex/service/calculation.h"
#include "brindlex/service/detail/record_builders.h"
#include "service/service_test_support.h"
#include "support/dynamic_array_metadata.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace brindlex;
using namespace brindlex::service;
using xlsx::testing::TestPackage;

/// One sheet with the given sheetData rows and the metadata part wired in.
std::string package_with_rows(const std::string& rows)
{
    TestPackage package = TestPackage::minimal();
    package.set("[Content_Types].xml",
                TestPackage::content_types("<Override PartName=\"/xl/metadata.xml\" "
                                           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml\"/>"));
    package.set("xl/_rels/workbook.xml.rels",
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/sheetMetadata\" Target=\"metadata.xml\"/></Relationships>");
    package.set("xl/metadata.xml", std::string(xlsx::testing::dynamic_array_metadata_part));
    package.set("xl/worksheets/sheet1.xml",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
                    "</sheetData></worksheet>");
    return package.zip();
}

std::string calculated_value(const CalculationReport& report, std::string_view address)
{
    for (const ChangedCellRecord& changed : report.changed_cells) {
        if (changed.cell.address != address)
            continue;
        const auto* value = std::get_if<CellValueRecord>(&changed.result);
        if (value == nullptr)
            return "unavailable";
        if (value->kind == workbook::CellValueKind::Number)
            return std::to_string(value->number);
        return value->text;
    }
    return "unchanged";
}

/// The report of a full calculation of the opened package; empty on a failure,
/// which the expectations name.
CalculationReport full_calculation_report(std::string_view bytes)
{
    auto session = open_workbook_bytes(bytes);
    EXPECT_TRUE(session.has_value()) << session.error().code();
    if (!session)
        return {};
    auto prepared = prepare_calculation(*session, CalculationRequest{});
    EXPECT_TRUE(prepared.has_value()) << prepared.error().code();
    if (!prepared)
        return {};
    auto executed = execute_prepared_calculation(std::move(*prepared));
    EXPECT_TRUE(executed.has_value()) << executed.error().code();
    if (!executed)
        return {};
    auto report = commit_prepared_calculation(*session, std::move(*executed));
    EXPECT_TRUE(report.has_value()) << report.error().code();
    return report ? std::move(*report) : CalculationReport{};
}

// C1 holds the anchor over A1:A3 = 3, 1, 2 (the members C2:C3 stored as the
// writer's placeholder literals when the range is recorded); D1 reads it.
TEST(SpillReferencePackage, ReadersOfAStoredAnchorSeeItsSpill)
{
    struct Case {
        std::string anchor; // the whole C1 cell element
        std::string reader; // the whole D1 cell element
        std::string expected;
    };
    const std::string dynamic_sort =
        "<c r=\"C1\" cm=\"1\"><f t=\"array\" ref=\"C1:C3\">_xlfn._xlws.SORT(A1:A3)</f><v>0</v></c>";
    const std::string dynamic_sequence =
        "<c r=\"C1\" cm=\"1\"><f t=\"array\" ref=\"C1:C3\">_xlfn.SEQUENCE(3)</f><v>0</v></c>";
    const std::string only_anchor =
        "<c r=\"C1\" cm=\"1\"><f t=\"array\" ref=\"C1\">_xlfn._xlws.SORT(A1:A3)</f><v>0</v></c>";
    const std::string legacy = "<c r=\"C1\"><f t=\"array\" ref=\"C1:C3\">_xlfn._xlws.SORT(A1:A3)</f><v/></c>";
    const std::string plain = "<c r=\"D1\"><f>";
    const std::string dynamic = "<c r=\"D1\" cm=\"1\"><f t=\"array\" ref=\"D1\">";
    const Case cases[] = {
        {dynamic_sequence, plain + "SUM(C1#)</f><v>0</v></c>", "6.000000"},
        {dynamic_sequence, plain + "SUM(_xlfn.ANCHORARRAY(C1))</f><v>0</v></c>", "6.000000"},
        {dynamic_sort, dynamic + "SUM(_xlfn.ANCHORARRAY(C1))</f><v>0</v></c>", "6.000000"},
        {dynamic_sort, dynamic + "ROWS(_xlfn.ANCHORARRAY($C$1))</f><v>0</v></c>", "3.000000"},
        {dynamic_sort, plain + "INDEX(_xlfn.ANCHORARRAY(C1),3)</f><v>0</v></c>", "3.000000"},
        // A writer that records only the anchor cell: the spill is placed all the same.
        {only_anchor, dynamic + "SUM(_xlfn.ANCHORARRAY(C1))</f><v>0</v></c>", "6.000000"},
        // Without the metadata flag the anchor is a legacy array, which has no spill.
        {legacy, plain + "SUM(_xlfn.ANCHORARRAY(C1))</f><v/></c>", "#REF!"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.anchor + " / " + test.reader);
        const bool members = test.anchor == dynamic_sort || test.anchor == dynamic_sequence;
        std::string sheet = "<row r=\"1\"><c r=\"A1\"><v>3</v></c>" + test.anchor + test.reader +
                            "</row><row r=\"2\"><c r=\"A2\"><v>1</v></c>" +
                            (members ? "<c r=\"C2\"><v>0</v></c>" : "") +
                            "</row><row r=\"3\"><c r=\"A3\"><v>2</v></c>" +
                            (members ? "<c r=\"C3\"><v>0</v></c>" : "") + "</row>";
        CalculationReport report = full_calculation_report(package_with_rows(sheet));
        EXPECT_EQ(calculated_value(report, "C1"), "1.000000");
        EXPECT_EQ(calculated_value(report, "C3"), "3.000000");
        EXPECT_EQ(calculated_value(report, "D1"), test.expected);
    }
}

} // namespace
