/*
 * Checks how a workbook is saved back into the zip package it was opened from: untouched entries
 * are copied byte for byte, while the affected XML parts are rewritten. The tests climb from
 * package plans, through the rewriters for worksheets, calculation properties and the calculation
 * chain, to whole saves. A whole save opens package bytes, runs write_workbook_package and often
 * reopens the result to compare the model. An edit is told twice, in the draft model or
 * presentation map and in DraftChanges, which names what to patch. Expected XML, error texts and
 * part lists are exact, so even a new attribute order shows up here.
 */
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/archive/package_rewrite.h"
#include "brindlex/xlsx/write/archive/zip_writer.h"
#include "brindlex/xlsx/write/canonical/canonical_package.h"
#include "brindlex/xlsx/write/rewrite/part_rewrite.h"
#include "brindlex/xlsx/write/save_dispatch.h"
#include "xlsx/write/opened_package.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace brindlex::xlsx {
namespace {

using namespace testing;
using workbook::CellValue;

// The text is taken as already canonical, so callers pass names without a leading slash or doubled
// separators: an entry stored as "xl//a.xml" is addressed as "xl/a.xml".
PartName part_named(std::string text) { return PartName::from_canonical(std::move(text)); }

// Packs the entries in the given order, which the tests rely on when they address entries by
// index. The checks are EXPECT_ because a fatal ASSERT_ returns without a value and cannot stand
// in a function that returns a string.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    // Stored means uncompressed, so an entry's raw bytes are its text and the sizes in the limit
    // tests can be counted off the literals.
    detail::StoredZipWriter writer;
    for (const auto& [name, data] : entries)
        EXPECT_TRUE(writer.add_entry(name, data));
    EXPECT_TRUE(writer.finish());
    return writer.take();
}

// Every entry of `output` named like one of `source` that is not listed as
// changed carries the source's compressed bytes, checksum and method.
void expect_raw_copies(const std::string& source, const std::string& output, const std::set<std::string>& changed)
{
    // A package that does not open makes value() throw, which fails the calling test at once.
    ZipArchive before = ZipArchive::open(source).value();
    ZipArchive after = ZipArchive::open(output).value();
    // Entries are matched by name since removed or added parts shift the indexes. emplace keeps
    // the first position if a name occurs twice.
    std::map<std::string, std::size_t> output_index;
    for (std::size_t index = 0; index < after.entry_count(); ++index)
        output_index.emplace(std::string(after.entry(index).name), index);
    for (std::size_t index = 0; index < before.entry_count(); ++index) {
        std::string name(before.entry(index).name);
        auto found = output_index.find(name);
        // An entry that the output lacks is skipped, not reported. Tests that care about removals
        // compare removed_parts or entry counts themselves. An entry written under another
        // spelling of its name, such as "./b.xml" turned into "b.xml", is skipped in the same way.
        if (changed.contains(name) || found == output_index.end())
            continue;
        const ZipEntry& kept = after.entry(found->second);
        EXPECT_EQ(kept.crc32, before.entry(index).crc32) << name;
        EXPECT_EQ(kept.method, before.entry(index).method) << name;
        EXPECT_EQ(kept.modified_date, before.entry(index).modified_date) << name;
        // Comparing the raw data catches an entry that was unpacked and packed again, even where
        // its content and checksum came out equal.
        EXPECT_EQ(after.raw_data(found->second).value(), before.raw_data(index).value()) << name;
    }
}

TEST(PackageRewrite, KeepOnlyPlanCopiesEveryEntryAndTheComment)
{
    // The directory entry stands in the middle, so dropping or moving it would also shift "b.xml"
    // and be noticed by the index checks below.
    std::string source = stored_zip({{"a.xml", "<a/>"}, {"dir/", ""}, {"b.xml", "<b/>"}});
    // A zip archive ends with the two-byte length of its comment, zero in this case. These two
    // bytes are cut off and replaced by a length of 5, low byte first, followed by the five
    // letters.
    source.resize(source.size() - 2);
    // The explicit count of 7 is needed because the literal holds a zero byte: without it the
    // string would end after "\x05" and the archive would be cut short.
    source += std::string("\x05\x00hello", 7);  // an archive comment
    SourceArchive archive = archive_over(source);
    // An empty plan keeps everything, which gives one operation for each of the three entries.
    PackageWritePlan plan = validate_package_plan(archive, {}, SaveLimits{}).value();
    ASSERT_EQ(plan.operations.size(), 3U);
    // Operation 1 is "dir/". A directory entry stays in the plan but gets no part name, so no
    // replacement or removal can address it.
    EXPECT_FALSE(plan.operations[1].unique_name.has_value());
    std::string output = write_rewritten_package(std::move(plan), archive).value();
    ZipArchive reopened = ZipArchive::open(output).value();
    EXPECT_EQ(reopened.comment(), "hello");
    ASSERT_EQ(reopened.entry_count(), 3U);
    // The trailing slash has to survive, since it is what marks the entry as a directory.
    EXPECT_EQ(reopened.entry(1).name, "dir/");
    expect_raw_copies(source, output, {});
}

// Each plan breaks one rule, and the error must carry the name of the offending part as its
// source_id beside the code and text.
TEST(PackageRewrite, PlanRefusalsInOrder)
{
    // Two parts and a directory entry: "xl/" is there to show that the name "xl" does not count as
    // a part.
    std::string source = stored_zip({{"xl/a.xml", "<a/>"}, {"xl/b.xml", "<b/>"}, {"xl/", ""}});
    SourceArchive archive = archive_over(source);
    struct Case {
        PackageRewritePlan plan;
        std::string_view code;
        std::string_view text;
        std::string source_id;
    };
    // The cases are pushed one by one so that each plan can be moved in; the elements of an
    // initializer list are const and would have to be copied.
    std::vector<Case> cases;
    {
        // The part exists in the source, so the overlap of replacement and removal is all that can
        // be refused.
        PackageRewritePlan plan;
        plan.replacements.emplace(part_named("xl/a.xml"), "x");
        plan.removals.insert(part_named("xl/a.xml"));
        cases.push_back({std::move(plan), "xlsx.write.conflicting_part_operation",
                         "multiple write operations target the same package part: one package part cannot be "
                         "replaced and removed in the same plan",
                         "xl/a.xml"});
    }
    {
        // Both names are unknown and "xl/z.xml" is put in first, yet the error names "xl/y.xml":
        // the report follows name order, not the order of insertion.
        PackageRewritePlan plan;
        plan.replacements.emplace(part_named("xl/z.xml"), "x");
        plan.replacements.emplace(part_named("xl/y.xml"), "x");
        cases.push_back({std::move(plan), "xlsx.write.invalid_package_plan",
                         "invalid XLSX package write plan: replacement targets an unknown package part", "xl/y.xml"});
    }
    {
        PackageRewritePlan plan;
        plan.replacements.emplace(part_named("xl"), "x");  // a directory entry is never replaced
        cases.push_back({std::move(plan), "xlsx.write.invalid_package_plan",
                         "invalid XLSX package write plan: replacement targets an unknown package part", "xl"});
    }
    {
        PackageRewritePlan plan;
        plan.removals.insert(part_named("xl/c.xml"));
        cases.push_back({std::move(plan), "xlsx.write.invalid_package_plan",
                         "invalid XLSX package write plan: removal targets an unknown package part", "xl/c.xml"});
    }
    {
        // Removing a part and adding it again is no substitute for a replacement. The addition is
        // checked against the source as it stands, where "xl/b.xml" still exists.
        PackageRewritePlan plan;
        plan.removals.insert(part_named("xl/b.xml"));
        plan.additions.emplace(part_named("xl/b.xml"), "x");
        cases.push_back({std::move(plan), "xlsx.write.conflicting_part_operation",
                         "multiple write operations target the same package part: addition targets an existing "
                         "package part",
                         "xl/b.xml"});
    }
    // The loop variable is not const because the plan is moved out of the case; the expected code,
    // text and source_id stay usable afterwards.
    for (Case& test : cases) {
        auto result = validate_package_plan(archive, std::move(test.plan), SaveLimits{});
        EXPECT_WRITE_ERROR(result, test.code, test.text);
        EXPECT_EQ(result.error().source_id, test.source_id);
    }
}

// Limits are inclusive: a count equal to the limit passes and one more is refused. The messages
// give the measured count first and the limit second.
TEST(PackageRewrite, LimitsAtAndPastAndIdentity)
{
    // The entries hold 5 and 3 bytes, so 8 in total; the numbers in the messages below come from
    // these sizes.
    std::string source = stored_zip({{"a.xml", "12345"}, {"b.xml", "123"}});
    SourceArchive archive = archive_over(source);
    SaveLimits limits;
    limits.max_entries = 2;
    EXPECT_TRUE(validate_package_plan(archive, {}, limits).has_value());
    limits.max_entries = 1;
    EXPECT_WRITE_ERROR(validate_package_plan(archive, {}, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_entries: 2 > 1");
    limits = SaveLimits{};
    // The first entry, with 5 bytes, is the one past a limit of 4; the second has 3 and would
    // pass.
    limits.max_entry_uncompressed_bytes = 4;
    EXPECT_WRITE_ERROR(validate_package_plan(archive, {}, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_entry_uncompressed_bytes: 5 > 4");
    limits = SaveLimits{};
    // 5 + 3 = 8 is exactly at the limit. With 7 the same plan is refused, though neither entry is
    // too large by itself.
    limits.max_total_uncompressed_bytes = 8;
    EXPECT_TRUE(validate_package_plan(archive, {}, limits).has_value());
    limits.max_total_uncompressed_bytes = 7;
    EXPECT_WRITE_ERROR(validate_package_plan(archive, {}, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_total_uncompressed_bytes: 8 > 7");
    // Only new bytes count against the rewritten total.
    limits = SaveLimits{};
    // The replacement has 3 bytes and the kept "a.xml" has 5. The expected count is 3, not 8,
    // because kept entries are copied and not rewritten.
    limits.max_rewritten_xml_bytes = 2;
    PackageRewritePlan plan;
    plan.replacements.emplace(part_named("b.xml"), "abc");
    EXPECT_WRITE_ERROR(validate_package_plan(archive, std::move(plan), limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes: 3 > 2");

    // Same names and same sizes, with one digit changed. Comparing entry lists or lengths could
    // not tell the two archives apart, so the plan has to be tied to the content.
    std::string other = stored_zip({{"a.xml", "12345"}, {"b.xml", "124"}});
    PackageWritePlan valid = validate_package_plan(archive, {}, SaveLimits{}).value();
    EXPECT_WRITE_ERROR(write_rewritten_package(std::move(valid), archive_over(other)),
                       "xlsx.write.source_identity_mismatch", "write plan does not belong to the supplied source package");
    PackageWritePlan sized = validate_package_plan(archive, {}, SaveLimits{}).value();
    // The limit is lowered in a plan that has already been validated. This shows that the writer
    // checks the size of its output itself, by the limits the plan carries. A plan that only keeps
    // entries gives an archive as long as the source, so one byte less is enough for a refusal.
    sized.limits.max_output_archive_bytes = source.size() - 1;
    EXPECT_WRITE_ERROR(write_rewritten_package(std::move(sized), archive), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_output_archive_bytes: " +
                           std::to_string(source.size()) + " > " + std::to_string(source.size() - 1));
}

TEST(PackageRewrite, ReplacedAndAddedEntries)
{
    // Both entries are stored under names that are not canonical, while the plan below speaks of
    // them by their part names "xl/a.xml" and "b.xml".
    std::string source = stored_zip({{"xl//a.xml", "<a/>"}, {"./b.xml", "<b/>"}});
    SourceArchive archive = archive_over(source);
    PackageRewritePlan plan;
    plan.replacements.emplace(part_named("xl/a.xml"), "<a>new</a>");
    plan.additions.emplace(part_named("c.xml"), "<c/>");
    std::string output = write_rewritten_package(validate_package_plan(archive, std::move(plan), {}).value(), archive).value();
    ZipArchive reopened = ZipArchive::open(output).value();
    // Two source entries plus one addition. The replaced entry keeps its position and the added
    // one comes last.
    ASSERT_EQ(reopened.entry_count(), 3U);
    // Replaced and kept entries alike are written under their part names.
    EXPECT_EQ(reopened.entry(0).name, "xl/a.xml");
    EXPECT_EQ(reopened.read_uncompressed(0, 100).value(), "<a>new</a>");
    EXPECT_EQ(reopened.entry(1).name, "b.xml");
    // Compared by index here, because expect_raw_copies would look for "./b.xml" in the output,
    // not find it and skip the entry.
    EXPECT_EQ(reopened.raw_data(1).value(), ZipArchive::open(source).value().raw_data(1).value());
    EXPECT_EQ(reopened.entry(2).name, "c.xml");
    // The added part has no source entry to take a date from. A fixed date keeps the output the
    // same from one run to the next.
    EXPECT_EQ(reopened.entry(2).modified_date, detail::zip_dos_date_1980_01_01);
    // In the zip format the upper 16 bits of the external attributes hold the Unix file mode,
    // hence the shift before comparing.
    EXPECT_EQ(reopened.entry(2).external_attributes >> 16, detail::zip_regular_file_mode);
    // Reading from the source after the write still gives the old text: the rewrite builds a new
    // archive and leaves its source as it was. The lookup also goes by part name, though the entry
    // is stored as "xl//a.xml".
    EXPECT_EQ(read_source_part(archive, part_named("xl/a.xml")).value(), "<a/>");
    EXPECT_WRITE_ERROR(read_source_part(archive, part_named("xl")), "xlsx.write.invalid_package_plan",
                       "invalid XLSX package write plan: source package part was not found");
}

// Wraps row markup in a complete worksheet. The rows are inserted as given, so with a prefix the
// caller has to write the prefix into them too. The prefix "x" gives "x:worksheet" with an
// "xmlns:x" declaration, an empty one gives the default namespace.
std::string sheet_with_rows(std::string_view prefix, std::string_view rows)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<";
    // Either empty or the prefix with its colon, so that it can be put before element names
    // without asking again.
    std::string p = prefix.empty() ? std::string() : std::string(prefix) + ":";
    xml += p + "worksheet xmlns" + (prefix.empty() ? std::string() : ":" + std::string(prefix)) + "=\"" +
           std::string(spreadsheetml_namespace) + "\"><" + p + "sheetData>" + std::string(rows) + "</" + p + "sheetData></" + p +
           "worksheet>";
    return xml;
}

// Describes one cached value to write. With formula_cell set, the cell must already exist and hold
// a formula; without it the cell is the member of a spill and is created if needed. No value means
// that the old cached value is dropped.
MaterializationTarget target(std::uint32_t row, std::uint32_t column, std::optional<CellValue> value,
                             bool formula_cell = true)
{
    return MaterializationTarget{row, column, std::move(value), formula_cell};
}

// A target's new value and type replace what the cell had cached, while its formula and other
// attributes stay. A spill member may need a new cell, a new row, or an empty row element opened
// up to take it.
TEST(WorksheetMaterialization, CachedValuesAndCreatedSpillCells)
{
    struct Case {
        std::string name;
        std::string prefix;
        std::string rows;
        // Listed by row and then by column, the same order in which the rows and cells of the
        // sheet are met.
        MaterializationTargets targets;
        std::string expected_rows;
    };
    // In the first case t="s" must go, or the new number would be read as an index into the shared
    // strings. The type is written as the last attribute, negative zero is written as "0", and the
    // value is placed directly after the formula, so the blank that stood between them ends up
    // behind it. In the spill case B1 goes between A1 and C1, row 2 before row 3, and row 6 after
    // row 5.
    std::vector<Case> cases = {
        {"number replaces the value, t last", "",
         R"(<row r="1"><c r="A1" t="s" s="3"><f>B1</f> <v>0</v></c></row>)",
         {target(1, 1, CellValue::number(-0.0))},
         R"(<row r="1"><c r="A1" s="3" t="n"><f>B1</f><v>0</v> </c></row>)"},
        {"text escaped, shared formula empty element", "",
         R"(<row r="2"><c r='B2'><f t="shared" si="0"/></c></row>)",
         {target(2, 2, CellValue::text("a&<b"))},
         R"(<row r="2"><c r="B2" t="str"><f t="shared" si="0"/><v>a&amp;&lt;b</v></c></row>)"},
        {"invalidated loses value and type", "",
         R"(<row r="1"><c r="A1" t="e"><f>1/0</f><v>#DIV/0!</v></c></row>)",
         {target(1, 1, std::nullopt)},
         R"(<row r="1"><c r="A1"><f>1/0</f></c></row>)"},
        {"spill cells in existing, empty and new rows", "",
         R"(<row r="1"><c r="A1"><f t="array" ref="A1:A4">SEQUENCE(4)</f><v>1</v></c><c r="C1"><v>9</v></c></row><row r="3"/><row r="5"><c r="A5"><v>1</v></c></row>)",
         {target(1, 1, CellValue::number(1)), target(1, 2, CellValue::logical(true), false),
          target(2, 1, CellValue::number(2), false), target(3, 1, CellValue::number(3), false),
          target(6, 4, CellValue::error(workbook::ErrorValue::NA), false)},
         R"(<row r="1"><c r="A1" t="n"><f t="array" ref="A1:A4">SEQUENCE(4)</f><v>1</v></c><c r="B1" t="b"><v>1</v></c><c r="C1"><v>9</v></c></row><row r="2"><c r="A2" t="n"><v>2</v></c></row><row r="3"><c r="A3" t="n"><v>3</v></c></row><row r="5"><c r="A5"><v>1</v></c></row><row r="6"><c r="D6" t="e"><v>#N/A</v></c></row>)"},
        {"a spill member's stored inline text gives way to its value", "",
         R"(<row r="1"><c r="C1" t="inlineStr"><is><t>old</t></is></c><c r="D1" t="inlineStr"><is/></c></row>)",
         {target(1, 3, CellValue::number(3), false), target(1, 4, CellValue::text("x"), false)},
         R"(<row r="1"><c r="C1" t="n"><v>3</v></c><c r="D1" t="str"><v>x</v></c></row>)"},
        {"a formula's cached inline text gives way to its value too", "",
         R"(<row r="1"><c r="A1" t="inlineStr"><f>B1</f><is><t></t></is></c><c r="B1" t="inlineStr"><f>"x"</f><is/></c></row>)",
         {target(1, 1, CellValue::number(7)), target(1, 2, CellValue::text("x"))},
         R"(<row r="1"><c r="A1" t="n"><f>B1</f><v>7</v></c><c r="B1" t="str"><f>"x"</f><v>x</v></c></row>)"},
        {"prefixed worksheet", "x",
         R"(<x:row r="1"><x:c r="a1"><x:f>1</x:f></x:c></x:row>)",
         {target(1, 1, CellValue::number(1)), target(1, 2, CellValue::number(2), false)},
         R"(<x:row r="1"><x:c r="a1" t="n"><x:f>1</x:f><x:v>1</x:v></x:c><x:c r="B1" t="n"><x:v>2</x:v></x:c></x:row>)"},
    };
    for (const Case& test : cases) {
        auto output = materialize_worksheet_formulas(sheet_with_rows(test.prefix, test.rows), "xl/worksheets/sheet1.xml",
                                                     test.targets, SaveLimits{});
        ASSERT_TRUE(output.has_value()) << test.name << ": " << output.error().display();
        // The whole document is compared, so a change outside the rows, such as the line break
        // after the XML declaration, would fail as well.
        EXPECT_EQ(*output, sheet_with_rows(test.prefix, test.expected_rows)) << test.name;
    }
}

TEST(WorksheetMaterialization, Refusals)
{
    // The whole XML is held here, not just the rows, because some cases need a worksheet without
    // sheetData or with an empty one.
    struct Case {
        std::string xml;
        MaterializationTargets targets;
        std::string_view code;
        std::string text;
    };
    std::string_view generated = "xlsx.write.invalid_generated_xml";
    // A formula target fails if its cell is absent or holds no formula element. The target on the
    // sheet without sheetData is a spill member, which could otherwise be created, so the absent
    // container is what gets refused. Several cases have no targets at all: row and cell order is
    // checked even with nothing to write. Row 1048577 is one past the last row of an XLSX sheet,
    // and A3 inside row 2 is reported as a matter of column order.
    std::vector<Case> cases = {
        {sheet_with_rows("", R"(<row r="1"><c r="B1"><v>1</v></c></row>)"), {target(1, 1, CellValue::number(1))}, generated,
         "generated XLSX XML is invalid: worksheet does not contain the formula cell selected for materialization: A1"},
        {sheet_with_rows("", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"), {target(1, 1, CellValue::number(1))}, generated,
         "generated XLSX XML is invalid: materialization target does not contain a formula element"},
        {sheet_with_rows("", R"(<row r="1"><c r="A1"/></row>)"), {target(1, 1, CellValue::number(1))}, generated,
         "generated XLSX XML is invalid: materialization target does not contain a formula element"},
        {std::string("<worksheet xmlns=\"") + std::string(spreadsheetml_namespace) + "\"><sheetData/></worksheet>",
         {target(1, 1, CellValue::number(1))}, generated,
         "generated XLSX XML is invalid: worksheet does not contain the formula cell selected for materialization: A1"},
        {std::string("<worksheet xmlns=\"") + std::string(spreadsheetml_namespace) + "\"><dimension ref=\"A1\"/></worksheet>",
         {target(1, 1, CellValue::number(1), false)}, generated,
         "generated XLSX XML is invalid: worksheet does not contain sheetData"},
        {sheet_with_rows("", R"(<row r="2"/><row r="2"/>)"), {}, generated,
         "generated XLSX XML is invalid: worksheet rows are not in ascending order"},
        {sheet_with_rows("", R"(<row r="2"><c r="A3"/></row>)"), {}, generated,
         "generated XLSX XML is invalid: worksheet cells are not in ascending column order"},
        {sheet_with_rows("", R"(<row r="2"><c r="A0"/></row>)"), {}, generated, "generated XLSX XML is invalid: A0"},
        {sheet_with_rows("", R"(<row r="1048577"/>)"), {}, generated,
         "generated XLSX XML is invalid: worksheet row number is outside the supported range: 1048577"},
        // A row without a number follows the previous one: row 2 here.
        {sheet_with_rows("", R"(<row r="1"/><row><c r="A3"/></row>)"), {}, generated,
         "generated XLSX XML is invalid: worksheet cells are not in ascending column order"},
        {sheet_with_rows("", R"(<row r="1"><c r="A1"><f>1</f></c></row>)"), {target(1, 1, CellValue::blank())},
         "xlsx.write.unsupported_result_materialization",
         "calculation result cannot be represented by the XLSX writer: blank calculation results have no XLSX cache representation"},
    };
    for (const Case& test : cases) {
        auto result = materialize_worksheet_formulas(test.xml, "xl/worksheets/sheet1.xml", test.targets, SaveLimits{});
        EXPECT_WRITE_ERROR(result, test.code, test.text);
        // error() may only be called on a result that holds an error, so an unexpected success has
        // to be kept away from it.
        if (!result) {
            EXPECT_EQ(result.error().source_id, "xl/worksheets/sheet1.xml");
        }
    }
}

TEST(PartRewrite, DepthAndSizeLimitsAtAndPast)
{
    // Counted from the root: worksheet 1, sheetData 2, row 3, c 4, is 5, t 6. The deepest element
    // sits in a cell that no target touches, so the limit covers the whole part.
    std::string xml = sheet_with_rows("", "<row r=\"1\"><c r=\"A1\"><is><t>x</t></is></c></row>");  // depth 6
    SaveLimits limits;
    limits.max_xml_depth = 6;
    EXPECT_TRUE(materialize_worksheet_formulas(xml, "s", {}, limits).has_value());
    limits.max_xml_depth = 5;
    EXPECT_WRITE_ERROR(materialize_worksheet_formulas(xml, "s", {}, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_xml_depth: 6 > 5");
    limits = SaveLimits{};
    // Without targets the output is as long as the input, which puts the limit exactly at the size
    // written. The untouched bytes of a rewritten part count too.
    limits.max_rewritten_xml_bytes = xml.size();
    EXPECT_TRUE(materialize_worksheet_formulas(xml, "s", {}, limits).has_value());
    limits.max_rewritten_xml_bytes = xml.size() - 1;
    EXPECT_WRITE_ERROR(materialize_worksheet_formulas(xml, "s", {}, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes: " + std::to_string(xml.size()) +
                           " > " + std::to_string(xml.size() - 1));
    // Untouched markup comes back as written; an end tag loses its trailing space.
    std::string odd = "\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><worksheet  xmlns='" + std::string(spreadsheetml_namespace) +
                      "' a = 'q\"'><sheetData><![CDATA[x]]>&amp;</sheetData ><?pi x?></worksheet>";
    // The byte order mark at the start is dropped. The double space, the quoting style, the blanks
    // around the equals sign, the CDATA section and the processing instruction come through
    // unchanged.
    std::string expected = "<?xml version='1.0'?><!-- c --><worksheet  xmlns='" + std::string(spreadsheetml_namespace) +
                           "' a = 'q\"'><sheetData><![CDATA[x]]>&amp;</sheetData><?pi x?></worksheet>";
    EXPECT_EQ(materialize_worksheet_formulas(odd, "s", {}, SaveLimits{}).value(), expected);
}

// The rewriter sets the two recalculation flags in any case, replaces the other settings only when
// it is given some, and creates the element if the workbook has none.
TEST(CalcPrRewrite, FlagsSettingsAndPlacement)
{
    // This variable has the same name as the namespace, but the uses of workbook:: below still
    // work: a name in front of :: is looked up among namespaces and types, not variables.
    auto workbook = [](std::string_view children) {
        return "<workbook xmlns=\"" + std::string(spreadsheetml_namespace) + "\"><sheets/>" + std::string(children) + "</workbook>";
    };
    struct Case {
        std::string children;
        // Sets both flags together: fullCalcOnLoad and forceFullCalc become "1" if true and "0" if
        // false, whatever the source said.
        bool full;
        std::optional<workbook::CalculationSettings> settings;
        std::string expected;
    };
    // The two empty optionals yield no attributes, so the expected element shows the mode, the id
    // and iterate="1" and no iteration details.
    workbook::CalculationSettings manual{workbook::CalculationMode::Manual, 191029, std::nullopt, std::nullopt, true};
    // When settings are given, the attributes they govern are taken out and written again behind
    // the rest, so concurrentCalc moves to the front. The pair of start and end tag stays a pair,
    // but its attributes come back in double quotes. A new element must keep the order the schema
    // demands: after definedNames and before extLst.
    std::vector<Case> cases = {
        // Without settings the source's mode, iteration and id survive; only the flags change.
        {R"(<calcPr calcId="1" calcMode="manual" iterate="1" iterateCount="7" fullCalcOnLoad="1" forceFullCalc="1"/>)",
         false, std::nullopt,
         R"(<calcPr calcId="1" calcMode="manual" iterate="1" iterateCount="7" fullCalcOnLoad="0" forceFullCalc="0"/>)"},
        {R"(<calcPr calcId='1'></calcPr>)", true, std::nullopt,
         R"(<calcPr calcId="1" fullCalcOnLoad="1" forceFullCalc="1"></calcPr>)"},
        {R"(<calcPr calcId="1" calcMode="auto" concurrentCalc="0"/>)", false, manual,
         R"(<calcPr concurrentCalc="0" calcMode="manual" calcId="191029" iterate="1" fullCalcOnLoad="0" forceFullCalc="0"/>)"},
        {R"(<extLst/>)", false, std::nullopt, R"(<calcPr fullCalcOnLoad="0" forceFullCalc="0"/><extLst/>)"},
        {R"(<definedNames/>)", true, std::nullopt, R"(<definedNames/><calcPr fullCalcOnLoad="1" forceFullCalc="1"/>)"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(rewrite_calc_pr(workbook(test.children), "xl/workbook.xml", test.full, test.settings, {}).value(),
                  workbook(test.expected))
            << test.children;
    // This is the namespace of the strict variant of the format, which is accepted as well. The
    // new element takes its prefix from the root, since an unprefixed calcPr would belong to no
    // namespace here.
    std::string prefixed = "<x:workbook xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><x:sheets/></x:workbook>";
    EXPECT_EQ(rewrite_calc_pr(prefixed, "w", false, std::nullopt, {}).value(),
              "<x:workbook xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><x:sheets/>"
              "<x:calcPr fullCalcOnLoad=\"0\" forceFullCalc=\"0\"/></x:workbook>");
    // The source has one calcPr, but it stands after extLst. An element has already been put in
    // front of extLst by then, so the later one counts as a duplicate.
    EXPECT_WRITE_ERROR(rewrite_calc_pr(workbook("<extLst/><calcPr/>"), "w", false, std::nullopt, {}),
                       "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: workbook contains duplicate calculation properties");
    // The name alone does not make it the workbook root: without the spreadsheet namespace it is
    // not recognised.
    EXPECT_WRITE_ERROR(rewrite_calc_pr("<workbook/>", "w", false, std::nullopt, {}), "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: workbook root was not found");
}

// The relationship is told apart by this type and not by its target or id. The tests below and
// hand_made_package share the constant.
constexpr std::string_view chain_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";

TEST(CalcChainRemoval, RelationshipsAndContentTypes)
{
    // Three relationships: one of another type, one chain inside the package, and one of the chain
    // type with an external target. Only the second may go, as the third names nothing in this
    // package.
    std::string rels = "<Relationships xmlns=\"r\"><Relationship Id=\"rId1\" Type=\"t\" Target=\"a.xml\"/>"
                       "<Relationship Id=\"rId2\" Type=\"" + std::string(chain_type) +
                       "\" Target=\"calcChain.xml\"/><Relationship Id=\"rId3\" Type=\"" + std::string(chain_type) +
                       "\" Target=\"http://x/c.xml\" TargetMode=\"External\"/></Relationships>";
    PartName workbook_part = part_named("xl/workbook.xml");
    // The target is relative to the part that owns the relationships, not to the .rels file:
    // "calcChain.xml" beside "xl/workbook.xml" is "xl/calcChain.xml".
    auto removal = remove_calc_chain_relationship(rels, part_named("xl/_rels/workbook.xml.rels"), workbook_part, {}).value();
    ASSERT_TRUE(removal.rewritten.has_value());
    EXPECT_EQ(removal.removed, std::set<PartName>{part_named("xl/calcChain.xml")});
    // The closing quote belongs to the search text so that it matches a target. The bare word
    // would also be found in the type of rId3, which stays.
    EXPECT_EQ(removal.rewritten->find("calcChain.xml\""), std::string::npos);
    EXPECT_NE(removal.rewritten->find("rId3"), std::string::npos);
    // One target is relative and the other absolute, and both name the same part. Two chain
    // relationships are refused even so, not merged.
    std::string twice = "<Relationships><Relationship Id=\"a\" Type=\"" + std::string(chain_type) +
                        "\" Target=\"calcChain.xml\"/><Relationship Id=\"b\" Type=\"" + std::string(chain_type) +
                        "\" Target=\"/xl/calcChain.xml\"/></Relationships>";
    EXPECT_WRITE_ERROR(remove_calc_chain_relationship(twice, part_named("r"), workbook_part, {}),
                       "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: workbook contains duplicate calculation-chain relationships");
    // With nothing to remove, rewritten stays empty, which tells a caller that the part need not
    // be written again.
    EXPECT_FALSE(remove_calc_chain_relationship("<Relationships/>", part_named("r"), workbook_part, {})->rewritten);

    std::string types = "<Types><Default Extension=\"xml\" ContentType=\"a\"/><Override PartName=\"/xl/calcChain.xml\" "
                        "ContentType=\"c\"/></Types>";
    // The names removed in the relationship step decide which override is dropped here, so that
    // step has to come first. Content types write the name with a leading slash, which the
    // canonical name does not have.
    EXPECT_EQ(remove_calc_chain_content_type(types, part_named("[Content_Types].xml"), removal.removed, {}).value(),
              "<Types><Default Extension=\"xml\" ContentType=\"a\"/></Types>");
    // One default and one override make 2. The override that is about to be dropped is counted as
    // well, because the limit applies to what is read.
    SaveLimits limits;
    limits.max_content_types = 1;
    EXPECT_WRITE_ERROR(remove_calc_chain_content_type(types, part_named("[Content_Types].xml"), removal.removed, limits),
                       "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_content_types: 2 > 1");
    // A chain without an override has none to drop.
    EXPECT_EQ(remove_calc_chain_content_type("<Types><Default Extension=\"xml\" ContentType=\"a\"/></Types>",
                                             part_named("[Content_Types].xml"), removal.removed, {})
                  .value(),
              "<Types><Default Extension=\"xml\" ContentType=\"a\"/></Types>");
}

// ---- whole saves of opened packages ----

std::expected<SavedPackage, XlsxWriteError> save_opened(const Opened& opened, const SaveCalculation& calculation,
                                                        const workbook::DraftChanges* changes = nullptr,
                                                        SaveOptions options = {})
{
    // An empty map will do, because the saves made through this helper do not author any cell
    // annotations or panes.
    static const PresentationMap presentations;
    // The opened model is saved as it is. With no changes this is a calculation-only save; passing
    // changes sends the same model down the document-backed road.
    return write_workbook_package(
        SaveDocument{opened.loaded.workbook, presentations, 0, &opened.loaded.source, changes}, calculation, options);
}

// What a package holds of its calculation chain: the relationship always, the
// part and its content-type override as told.
enum class Chain : std::uint8_t { None, Whole, WithoutPart, RelationshipOnly };

// Builds a small package by hand. Its workbook and worksheet use the prefix "t", so calc_pr and
// sheet_rows must be written with it, and the saves have to carry it into the elements they add.
// An empty calc_pr leaves the workbook without calculation properties.
std::string hand_made_package(std::string_view calc_pr, std::string_view sheet_rows, Chain chain)
{
    const bool with_chain = chain != Chain::None;
    // The override is independent of the part: WithoutPart declares a content type for a part that
    // is not stored, RelationshipOnly does not even declare one.
    const bool with_override = chain == Chain::Whole || chain == Chain::WithoutPart;
    std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    if (with_override)
        types += "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>";
    types += "</Types>";
    std::string root_rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    std::string workbook = "<?xml version=\"1.0\"?><t:workbook xmlns:t=\"" + std::string(spreadsheetml_namespace) +
                           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                           "<t:sheets><t:sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></t:sheets>" + std::string(calc_pr) +
                           "</t:workbook>";
    std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    if (with_chain)
        rels += "<Relationship Id=\"rId2\" Type=\"" + std::string(chain_type) + "\" Target=\"calcChain.xml\"/>";
    rels += "</Relationships>";
    // "docProps/unknown.xml" is content that no relationship leads to, so a save knows nothing
    // about it and has to carry it over untouched. Its type comes from the default for the xml
    // extension.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"[Content_Types].xml", types},
        {"_rels/.rels", root_rels},
        {"xl/workbook.xml", workbook},
        {"xl/_rels/workbook.xml.rels", rels},
        {"xl/worksheets/sheet1.xml", sheet_with_rows("t", sheet_rows)},
        {"docProps/unknown.xml", "<anything><x:y xmlns:x=\"urn:z\"/></anything>"},
    };
    // Only a whole chain stores the part itself. In the other two kinds the relationship points at
    // an entry that is not there.
    if (chain == Chain::Whole)
        entries.emplace_back("xl/calcChain.xml", "<calcChain xmlns=\"" + std::string(spreadsheetml_namespace) + "\"><c r=\"B1\" i=\"1\"/></calcChain>");
    return stored_zip(entries);
}

// Short form for tests that want the chain complete or not at all. The overloads do not compete,
// as a scoped enum does not convert to bool.
std::string hand_made_package(std::string_view calc_pr, std::string_view sheet_rows, bool with_chain)
{
    return hand_made_package(calc_pr, sheet_rows, with_chain ? Chain::Whole : Chain::None);
}

TEST(CalculationOnlySave, ManualIterativePrefixedPackageWithChain)
{
    // A1 holds 2 and B1 holds A1*3 with an outdated cached 0. The calculation properties are
    // manual and iterative, and the package has a complete chain.
    Opened opened = open_bytes(hand_made_package(
        R"(<t:calcPr calcId="191029" calcMode="manual" iterate="1" iterateCount="50" iterateDelta="0.01"/>)",
        R"(<t:row r="1"><t:c r="A1"><t:v>2</t:v></t:c><t:c r="B1"><t:f>A1*3</t:f><t:v>0</t:v></t:c></t:row>)", true));
    const workbook::WorkbookModel& model = opened.loaded.workbook;
    workbook::SheetId sheet = model.sheets.at(0).id;
    // The result 2 * 3 = 6 is handed over ready-made: the save writes calculated values and does
    // not work them out.
    auto saved = save_opened(opened, calculation_for(model, {result(sheet, 1, 2, CellValue::number(6))}));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The list is sorted by name and does not follow the zip, where "xl/workbook.xml" is stored
    // before its relationships.
    EXPECT_EQ(saved->changed_parts, (std::vector<std::string>{"[Content_Types].xml", "xl/_rels/workbook.xml.rels",
                                                              "xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    // The chain leaves in three places at once: the part is removed, and its relationship and its
    // override go with it. That is why the content types and the workbook relationships count as
    // changed.
    EXPECT_EQ(saved->removed_parts, std::vector<std::string>{"xl/calcChain.xml"});
    EXPECT_TRUE(saved->source_digest.has_value());
    expect_raw_copies(*opened.bytes, saved->bytes, {"[Content_Types].xml", "xl/_rels/workbook.xml.rels",
                                                    "xl/workbook.xml", "xl/worksheets/sheet1.xml"});
    // entry_text yields an empty string for an entry that is gone.
    EXPECT_EQ(entry_text(saved->bytes, "xl/calcChain.xml"), "");
    EXPECT_EQ(entry_text(saved->bytes, "[Content_Types].xml").find("calcChain"), std::string::npos);
    std::string workbook_xml = entry_text(saved->bytes, "xl/workbook.xml");
    // The source's attributes stay in their order and the flags are appended. Both are "0" because
    // every formula cell has received a current value.
    EXPECT_NE(workbook_xml.find(R"(<t:calcPr calcId="191029" calcMode="manual" iterate="1" iterateCount="50" )"
                                R"(iterateDelta="0.01" fullCalcOnLoad="0" forceFullCalc="0"/>)"),
              std::string::npos)
        << workbook_xml;
    EXPECT_NE(entry_text(saved->bytes, "xl/worksheets/sheet1.xml")
                  .find(R"(<t:c r="B1" t="n"><t:f>A1*3</t:f><t:v>6</t:v></t:c>)"),
              std::string::npos);
    // Reopening shows that the patched package still loads and that B1 is still a formula and has
    // not been turned into a plain number.
    Opened reopened = open_bytes(saved->bytes);
    auto cell = workbook::cell_at(reopened.loaded.workbook.sheets.at(0), 1, 2);
    ASSERT_TRUE(cell && cell->is_formula());
}

TEST(CalculationOnlySave, InvalidatedResultsAskForFullCalculation)
{
    // Two formula cells without cached values, in a package that has neither calculation
    // properties nor a chain.
    Opened opened = open_bytes(hand_made_package(
        "", R"(<t:row r="1"><t:c r="A1"><t:f>1/0</t:f></t:c><t:c r="B1"><t:f>2</t:f></t:c></t:row>)", false));
    const workbook::WorkbookModel& model = opened.loaded.workbook;
    workbook::SheetId sheet = model.sheets.at(0).id;
    // A1 is reported without a value, as a result that could not be had, and B1 with 2. One such
    // cell is enough to make the calculation incomplete.
    SaveCalculation calculation =
        calculation_for(model, {result(sheet, 1, 1, std::nullopt), result(sheet, 1, 2, CellValue::number(2))});
    // By default an incomplete calculation is refused as a whole, and nothing is written.
    EXPECT_WRITE_ERROR(save_opened(opened, calculation), "xlsx.write.incomplete_calculation",
                       "calculation is incomplete under the selected write policy: one or more materialized cells do not "
                       "have "
                       "a current calculation value");
    SaveOptions options;
    // With this option the save goes through, the cell loses its cached value, and the workbook is
    // told to recalculate when it is loaded.
    options.invalidate_unavailable = InvalidateUnavailable::Yes;
    auto saved = save_opened(opened, calculation, nullptr, options);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The save succeeds and still reports itself incomplete, so a caller has to look at this flag
    // or at the diagnostics and not just at has_value().
    EXPECT_FALSE(saved->complete);
    ASSERT_EQ(saved->diagnostics.size(), 1U);
    EXPECT_EQ(saved->diagnostics[0].code.text(), "xlsx.write.invalidated_result");
    EXPECT_EQ(saved->diagnostics[0].location.source_id.text(), "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(saved->removed_parts.empty());
    // The source has no calcPr, so one is created with its prefix. Both flags are "1" here,
    // against "0" in a complete save.
    EXPECT_NE(entry_text(saved->bytes, "xl/workbook.xml").find(R"(<t:calcPr fullCalcOnLoad="1" forceFullCalc="1"/>)"),
              std::string::npos);
    expect_raw_copies(*opened.bytes, saved->bytes, {"xl/workbook.xml", "xl/worksheets/sheet1.xml"});
}

// A calculation must belong to the archive, by its digest, and to the workbook, by revision and
// fingerprint. Each case spoils just one of these and leaves the others as calculation_for made
// them.
TEST(CalculationOnlySave, IdentityChecksAndEditedDocuments)
{
    Opened opened = open_bytes(hand_made_package("", R"(<t:row r="1"><t:c r="A1"><t:v>1</t:v></t:c></t:row>)", false));
    const workbook::WorkbookModel& model = opened.loaded.workbook;
    SaveCalculation foreign = calculation_for(model);
    // With this hash cleared and no digest handed over separately, nothing ties the calculation to
    // the archive, and that counts as a mismatch.
    foreign.identity.source_input_hash.reset();
    EXPECT_WRITE_ERROR(save_opened(opened, foreign), "xlsx.write.source_identity_mismatch",
                       "write plan does not belong to the supplied source package: calculation input hash does not "
                       "match the document archive");
    // A digest handed over untaken stands for the identity's: the document's
    // own copy matches without being taken, another archive's does not.
    SaveCalculation shared = calculation_for(model);
    shared.identity.source_input_hash.reset();
    // The identity's own hash is empty, so the save can succeed only by way of this digest.
    shared.source_input_hash = opened.loaded.source.source_digest;
    EXPECT_TRUE(save_opened(opened, shared).has_value());
    SaveCalculation elsewhere = calculation_for(model);
    // The identity's hash is left correct here. The digest handed over still leads to a refusal,
    // so it is checked in its own right and cannot hide behind the other one.
    elsewhere.source_input_hash = workbook::SourceDigest::deferred(
        std::make_shared<const std::string>("another archive"), &sha256_digest);
    EXPECT_WRITE_ERROR(save_opened(opened, elsewhere), "xlsx.write.source_identity_mismatch",
                       "write plan does not belong to the supplied source package: calculation input hash does not "
                       "match the document archive");
    SaveCalculation stale = calculation_for(model);
    // The revisions have to be equal: one that is ahead of the document is refused too, under the
    // same message.
    ++stale.identity.semantic_revision;
    EXPECT_WRITE_ERROR(save_opened(opened, stale), "xlsx.write.stale_semantic_revision",
                       "calculation was produced for an older workbook revision: calculation semantic revision does not match "
                       "the document revision");
    SaveCalculation other = calculation_for(model);
    // A single flipped bit with the revision still matching, so only the fingerprint can give the
    // mismatch away.
    other.identity.fingerprint[0] ^= 1;
    EXPECT_WRITE_ERROR(save_opened(opened, other), "xlsx.write.stale_semantic_revision",
                       "calculation was produced for an older workbook revision: calculation semantic fingerprint does not match "
                       "the document workbook");
    // An edited document takes the document-backed road: removing a pane from
    // a sheet without views patches its worksheet to the same content.
    workbook::DraftChanges edits;
    // The pane edit is announced here only. Since the presentation map holds no pane for the
    // sheet, it amounts to a removal.
    edits.frozen_pane_sheets.insert(model.sheets.at(0).id);
    auto edited = save_opened(opened, calculation_for(model), &edits);
    ASSERT_TRUE(edited.has_value()) << edited.error().display();
    // A part that was patched is listed as changed even if its content comes out the same, as the
    // next check shows.
    EXPECT_EQ(edited->changed_parts, (std::vector<std::string>{"xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    EXPECT_EQ(entry_text(edited->bytes, "xl/worksheets/sheet1.xml"), entry_text(*opened.bytes, "xl/worksheets/sheet1.xml"));
    // Unedited and without formulas: only the workbook part changes.
    auto saved = save_opened(opened, calculation_for(model), nullptr);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The workbook part is rewritten in every save, because the recalculation flags have to be
    // set.
    EXPECT_EQ(saved->changed_parts, std::vector<std::string>{"xl/workbook.xml"});
    EXPECT_EQ(entry_text(saved->bytes, "docProps/unknown.xml"), "<anything><x:y xmlns:x=\"urn:z\"/></anything>");
}

// The draft of an opened package: its own model, edited by the test.
struct Draft {
    // A copy of the opened model. The opened one stays as read, so it can serve several drafts and
    // the comparisons after the save.
    workbook::WorkbookModel model;
    workbook::DraftChanges changes;

    // Writes to the first sheet only. The cell and its entry in edited_cells have to be set
    // together, since the save takes the content from the model and the list of cells to patch
    // from the changes.
    void set(std::uint32_t row, std::uint32_t column, workbook::CellContent content)
    {
        put(model.sheets.at(0), row, column, std::move(content));
        workbook::used_range(model.sheets.at(0));
        // One state per cell: a later edit of the same cell overwrites the earlier one.
        changes.edited_cells[workbook::SheetCell{model.sheets.at(0).id, row, column}] = workbook::CellEditState::ContentWritten;
    }
    // Leaves a Removed mark even if the source never had the cell; the save has to cope with a
    // removal that finds nothing.
    void clear(std::uint32_t row, std::uint32_t column)
    {
        workbook::remove_cell(model.sheets.at(0), row, column);
        workbook::used_range(model.sheets.at(0));
        changes.edited_cells[workbook::SheetCell{model.sheets.at(0).id, row, column}] = workbook::CellEditState::Removed;
    }
};

// Passes the presentation as it was opened, so it suits cell, sheet, name and table edits. Tests
// that change panes or annotations call write_workbook_package with a map of their own.
std::expected<SavedPackage, XlsxWriteError> save_draft(const Opened& opened, const Draft& draft,
                                                       const SaveCalculation& calculation, SaveOptions options = {})
{
    return write_workbook_package(
        SaveDocument{draft.model, opened.loaded.presentation.sheets, 0, &opened.loaded.source, &draft.changes},
        calculation, options);
}

TEST(DocumentBackedSave, CellEditsRewriteOnlyTheirWorksheet)
{
    // Row 2 does not exist in the source and row 3 has attributes of its own, so both creating a
    // row and extending one are covered. The source writes calcId before calcMode; an edited save
    // writes the settings afresh, with calcMode first, unlike a calculation-only save.
    Opened opened = open_bytes(hand_made_package(
        R"(<t:calcPr calcId="191029" calcMode="manual" iterate="1"/>)",
        R"(<t:row r="1"><t:c r="A1"><t:v>2</t:v></t:c><t:c r="B1"><t:f>A1*3</t:f><t:v>6</t:v></t:c><t:c r="C1"><t:v>5</t:v></t:c></t:row>)"
        R"(<t:row r="3" customHeight="1" ht="20"><t:c r="A3"><t:v>7</t:v></t:c></t:row>)",
        true));
    Draft draft{opened.loaded.workbook, {}};
    workbook::SheetId sheet = draft.model.sheets.at(0).id;
    draft.set(1, 1, CellValue::number(4));
    // The angle brackets must be escaped in the part, and the cell needs a row 2 that has to be
    // created.
    draft.set(2, 2, CellValue::text("new <row>"));
    draft.clear(1, 3);
    draft.set(3, 3, formula("A3+1"));
    draft.set(9, 4, CellValue::number(1));  // set, then cleared again: nothing to remove
    draft.clear(9, 4);
    // With A1 now 4 the formula in B1 gives 4 * 3 = 12, and the new one in C3 gives 7 + 1 = 8. B1
    // was not edited, but its cached value has to change.
    SaveCalculation calculation =
        calculation_for(draft.model, {result(sheet, 1, 2, CellValue::number(12)), result(sheet, 3, 3, CellValue::number(8))});
    auto saved = save_draft(opened, draft, calculation);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(saved->changed_parts, (std::vector<std::string>{"[Content_Types].xml", "xl/_rels/workbook.xml.rels",
                                                              "xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    EXPECT_EQ(saved->removed_parts, std::vector<std::string>{"xl/calcChain.xml"});
    // Clearing D9, which the source never had, passes without a diagnostic.
    EXPECT_TRUE(saved->diagnostics.empty());
    expect_raw_copies(*opened.bytes, saved->bytes, std::set<std::string>(saved->changed_parts.begin(), saved->changed_parts.end()));
    // C1 is gone, row 2 stands between rows 1 and 3, and row 3 keeps its height attributes while
    // it gains C3. No row 9 appears for the cell that was set and cleared. The new text is stored
    // inline, so no shared string part is needed.
    EXPECT_EQ(entry_text(saved->bytes, "xl/worksheets/sheet1.xml"),
              sheet_with_rows("t", R"(<t:row r="1"><t:c r="A1"><t:v>4</t:v></t:c><t:c r="B1" t="n"><t:f>A1*3</t:f><t:v>12</t:v></t:c></t:row>)"
                             R"(<t:row r="2"><t:c r="B2" t="inlineStr"><t:is><t:t>new &lt;row&gt;</t:t></t:is></t:c></t:row>)"
                             R"(<t:row r="3" customHeight="1" ht="20"><t:c r="A3"><t:v>7</t:v></t:c><t:c r="C3" t="n"><t:f>A3+1</t:f><t:v>8</t:v></t:c></t:row>)"));
    // The draft's manual, iterative settings survive an edited save too.
    EXPECT_NE(entry_text(saved->bytes, "xl/workbook.xml").find(R"(<t:calcPr calcMode="manual" calcId="191029" iterate="1" fullCalcOnLoad="0" forceFullCalc="0"/>)"),
              std::string::npos);
    Opened reopened = open_bytes(saved->bytes);
    const workbook::Sheet& reopened_sheet = reopened.loaded.workbook.sheets.at(0);
    EXPECT_EQ(workbook::cell_at(reopened_sheet, 1, 1)->content, workbook::CellContent(CellValue::number(4)));
    EXPECT_FALSE(workbook::cell_at(reopened_sheet, 1, 3).has_value());
    auto formula_cell = workbook::cell_at(reopened_sheet, 3, 3);
    ASSERT_TRUE(formula_cell && formula_cell->is_formula());
    EXPECT_EQ(std::get<workbook::FormulaCell>(formula_cell->content).saved_result,
              workbook::SavedResult(CellValue::number(8)));
}

TEST(DocumentBackedSave, Refusals)
{
    Opened opened = open_bytes(hand_made_package("", R"(<t:row r="1"><t:c r="A1"><t:v>1</t:v></t:c></t:row>)", false));
    Draft draft{opened.loaded.workbook, {}};
    draft.set(1, 2, CellValue::number(2));
    // Calculated for the workbook as opened, while the draft already has a new B1. The calculation
    // has to be made for the draft itself.
    SaveCalculation stale = calculation_for(opened.loaded.workbook);
    EXPECT_WRITE_ERROR(save_draft(opened, draft, stale), "xlsx.write.stale_semantic_revision",
                       "calculation was produced for an older workbook revision: calculation does not belong to the current draft");

    SaveOptions options;
    // B1 is the one edited cell and passes at the limit. C1 below makes it two, and the message
    // counts 2 > 1.
    options.limits.max_edited_cells = 1;
    EXPECT_TRUE(save_draft(opened, draft, calculation_for(draft.model), options).has_value());
    draft.set(1, 3, CellValue::number(3));
    EXPECT_WRITE_ERROR(save_draft(opened, draft, calculation_for(draft.model), options),
                       "xlsx.write.resource_limit_exceeded", "XLSX write resource limit exceeded: max_edited_cells: 2 > 1");

    // A new array formula in A2 that spills over A2:A3. The source has no array record for it, so
    // the save has nothing to match it against.
    Draft dynamic{opened.loaded.workbook, {}};
    dynamic.set(2, 1, formula("SEQUENCE(2)", workbook::DynamicArrayFormula{workbook::CellRange{{2, 1}, {3, 1}}, false}));
    EXPECT_WRITE_ERROR(save_draft(opened, dynamic, calculation_for(dynamic.model)), "xlsx.write.unsupported_preservation",
                       "required package content cannot be preserved safely: S!A2 holds a new or changed dynamic-array formula, which a save into an opened package cannot record (the "
                       "package's array metadata is not merged); set the formula without dynamic_range, or build the "
                       "workbook in one made by Workbook.create(), which saves it");

}

// Editing the text of an array formula is allowed as long as its range matches the source's
// record. A different range is refused.
TEST(DocumentBackedSave, DynamicArrayEditsNeedAnEqualSourceRecord)
{
    // The source comes from the canonical writer, because the hand-made package has no array
    // metadata.
    workbook::WorkbookModel model = workbook::new_workbook();
    workbook::DynamicArrayFormula array{workbook::CellRange{{1, 1}, {2, 1}}, false};
    put(model.sheets[0], 1, 1, formula("SEQUENCE(2)", array));
    // Results for an array spilling down A1:A2. The second one names its anchor, sheet 1 row 1
    // column 1, which marks A2 as a member and not as a formula cell.
    auto spill = [](double first, double second) {
        return std::vector<CalculatedEntry>{result(1, 1, 1, CellValue::number(first), CellOrigin::DynamicSpill),
                                            result(1, 2, 1, CellValue::number(second), CellOrigin::DynamicSpill,
                                                   workbook::SheetCell{1, 1, 1})};
    };
    static const PresentationMap presentations;
    auto written = write_canonical_package(SaveDocument{model, presentations, 0, nullptr}, calculation_for(model, spill(1, 2)), {});
    ASSERT_TRUE(written.has_value()) << written.error().display();
    Opened opened = open_bytes(written->bytes);

    // The same array record with another formula text is saved over the source's
    // (the spilled values stay those the open read into the member cell).
    Draft draft{opened.loaded.workbook, {}};
    draft.set(1, 1, formula("SEQUENCE(2)*1", array));
    auto saved = save_draft(opened, draft, calculation_for(draft.model, spill(1, 2)));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    Opened reopened = open_bytes(saved->bytes);
    auto anchor = workbook::cell_at(reopened.loaded.workbook.sheets.at(0), 1, 1);
    ASSERT_TRUE(anchor && anchor->is_formula());
    // Newer functions are stored in XLSX with the _xlfn. prefix, and the text read back still has
    // it, although the draft was given the plain name.
    EXPECT_EQ(std::get<workbook::FormulaCell>(anchor->content).text->view(), "_xlfn.SEQUENCE(2)*1");

    // A changed array range is refused.
    Draft grown{opened.loaded.workbook, {}};
    // The record in the source covers A1:A2 and this one A1:A3, so they differ by a row.
    grown.set(1, 1, formula("SEQUENCE(3)", workbook::DynamicArrayFormula{workbook::CellRange{{1, 1}, {3, 1}}, false}));
    EXPECT_WRITE_ERROR(save_draft(opened, grown, calculation_for(grown.model)), "xlsx.write.unsupported_preservation",
                       "required package content cannot be preserved safely: Sheet1!A1 holds a new or changed dynamic-array formula, which a save into an opened package cannot record (the "
                       "package's array metadata is not merged); set the formula without dynamic_range, or build the "
                       "workbook in one made by Workbook.create(), which saves it");
}

TEST(DocumentBackedSave, PhoneticEditsCheckTheSourceText)
{
    // A1 holds plain inline text and B1 a rich text run. The difference exists only in the source
    // markup, so the save has to look there before it patches a cell.
    Opened opened = open_bytes(hand_made_package(
        "", R"(<t:row r="1"><t:c r="A1" t="inlineStr"><t:is><t:t>plain</t:t></t:is></t:c><t:c r="B1" t="inlineStr"><t:is><t:r><t:t>rich</t:t></t:r></t:is></t:c></t:row>)",
        false));
    Draft draft{opened.loaded.workbook, {}};
    workbook::SheetId sheet = draft.model.sheets.at(0).id;
    PresentationMap presentations = opened.loaded.presentation.sheets;
    // Comes out as ph="1" on the cell, with its text kept.
    presentations[sheet].cell_annotations[workbook::CellAddress{1, 1}] = workbook::CellAnnotation{nullptr, true};
    // The map above holds the new state and this set names the cells to patch, so an edit needs
    // both.
    draft.changes.phonetic_edits = {workbook::SheetCell{sheet, 1, 1}};
    auto saved = write_workbook_package(SaveDocument{draft.model, presentations, 0, &opened.loaded.source, &draft.changes},
                                        calculation_for(draft.model), {});
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_NE(entry_text(saved->bytes, "xl/worksheets/sheet1.xml").find(R"(<t:c r="A1" ph="1" t="inlineStr">)"),
              std::string::npos);

    // B1 has no annotation in the map. Being listed is enough for a refusal, because its source
    // text consists of runs.
    draft.changes.phonetic_edits.insert(workbook::SheetCell{sheet, 1, 2});
    EXPECT_WRITE_ERROR(write_workbook_package(SaveDocument{draft.model, presentations, 0, &opened.loaded.source, &draft.changes},
                                              calculation_for(draft.model), {}),
                       "xlsx.write.unsupported_preservation",
                       "required package content cannot be preserved safely: phonetic edits on source rich text require "
                       "a rich-text authoring model");
}

TEST(DocumentBackedSave, FrozenPaneEditsPatchTheirSheetView)
{
    Opened opened = open_bytes(hand_made_package("", R"(<t:row r="1"><t:c r="A1"><t:v>1</t:v></t:c></t:row>)", false));
    Draft draft{opened.loaded.workbook, {}};
    workbook::SheetId sheet = draft.model.sheets.at(0).id;
    draft.changes.frozen_pane_sheets = {sheet};
    PresentationMap presentations = opened.loaded.presentation.sheets;
    // Two rows and one column are frozen. In the pane element this becomes ySplit="2" and
    // xSplit="1", and the first cell that scrolls is B3, in the column after A and the row after
    // 2.
    presentations[sheet].frozen_pane = workbook::new_frozen_pane(2, 1).value();
    auto saved = write_workbook_package(SaveDocument{draft.model, presentations, 0, &opened.loaded.source, &draft.changes},
                                        calculation_for(draft.model), {});
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(saved->changed_parts, (std::vector<std::string>{"xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    // The source has no sheet views, so the whole block is created. It has to stand before
    // sheetData, as the schema fixes the order of a worksheet's children.
    EXPECT_EQ(entry_text(saved->bytes, "xl/worksheets/sheet1.xml"),
              "<?xml version=\"1.0\"?>\n<t:worksheet xmlns:t=\"" + std::string(spreadsheetml_namespace) +
                  R"("><t:sheetViews><t:sheetView workbookViewId="0"><t:pane xSplit="1" ySplit="2" topLeftCell="B3" activePane="bottomRight" state="frozen"/></t:sheetView></t:sheetViews>)"
                  R"(<t:sheetData><t:row r="1"><t:c r="A1"><t:v>1</t:v></t:c></t:row></t:sheetData></t:worksheet>)");
    // The sheet views refer to the first workbook view, which the workbook part now has.
    EXPECT_NE(entry_text(saved->bytes, "xl/workbook.xml").find("<t:bookViews><t:workbookView/></t:bookViews><t:sheets>"),
              std::string::npos);
    Opened reopened = open_bytes(saved->bytes);
    EXPECT_EQ(reopened.loaded.presentation.sheets.at(sheet).frozen_pane, presentations[sheet].frozen_pane);

    // A sheet the source shows right to left is refused, whatever the draft says.
    workbook::SourcePackage right_to_left = opened.loaded.source;
    // Changed on a copy of the source description, with the draft and the pane the same as in the
    // save that just succeeded.
    right_to_left.right_to_left_sheets = {sheet};
    EXPECT_WRITE_ERROR(write_workbook_package(SaveDocument{draft.model, presentations, 0, &right_to_left, &draft.changes},
                                              calculation_for(draft.model), {}),
                       "xlsx.write.unsupported_preservation",
                       "required package content cannot be preserved safely: right-to-left frozen-pane authoring "
                       "requires a verified native contract");
}

TEST(DocumentBackedSave, NumberFormatEditsAddOrPatchTheStylesPart)
{
    // Built-in formats have reserved ids and need no format code in the styles part; 14 is a date
    // format.
    workbook::NumberFormat date = workbook::new_built_in_number_format(14, workbook::NumberFormatKind::Date).value();
    // A source without a styles part receives the canonical one, reached through a new relationship.
    Opened bare = open_bytes(hand_made_package("", R"(<t:row r="1"><t:c r="A1"><t:v>45000</t:v></t:c></t:row>)", false));
    Draft draft{bare.loaded.workbook, {}};
    workbook::Sheet& sheet = draft.model.sheets.at(0);
    put(sheet, 1, 1, CellValue::number(45000), date);
    // This state marks a change of format only, which lets the save keep the cell's content as the
    // source has it.
    draft.changes.edited_cells[workbook::SheetCell{sheet.id, 1, 1}] = workbook::CellEditState::NumberFormatWritten;
    auto saved = save_draft(bare, draft, calculation_for(draft.model));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The added styles part comes after the sorted list of rewritten ones. Content types and
    // relationships change as well, because a new part must be declared in one and reached through
    // the other.
    EXPECT_EQ(saved->changed_parts, (std::vector<std::string>{"[Content_Types].xml", "xl/_rels/workbook.xml.rels",
                                                              "xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml"}));
    EXPECT_NE(entry_text(saved->bytes, "xl/_rels/workbook.xml.rels")
                  .find(R"(<Relationship Id="rIdBrindlexStyles" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"),
              std::string::npos);
    EXPECT_NE(entry_text(saved->bytes, "[Content_Types].xml").find(R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"),
              std::string::npos);
    // A style-only edit keeps the source cell's content and attributes.
    EXPECT_NE(entry_text(saved->bytes, "xl/worksheets/sheet1.xml").find(R"(<t:c r="A1" s="1"><t:v>45000</t:v></t:c>)"),
              std::string::npos);
    Opened reopened = open_bytes(saved->bytes);
    workbook::NumberFormat reread_date = workbook::cell_at(reopened.loaded.workbook.sheets.at(0), 1, 1)->number_format;
    // The id is followed all the way back: the cell's s="1" points at a style in the new part, and
    // that style names format 14.
    EXPECT_EQ(reread_date.id, 14U);
    EXPECT_EQ(reread_date.kind, workbook::NumberFormatKind::Date);

    // A package with a styles part (the canonical writer's) has it patched in place.
    workbook::WorkbookModel model = workbook::new_workbook();
    put(model.sheets[0], 1, 1, CellValue::number(1.5));
    put(model.sheets[0], 2, 1, CellValue::number(2.5), date);
    static const PresentationMap presentations;
    auto written = write_canonical_package(SaveDocument{model, presentations, 0, nullptr}, calculation_for(model), {});
    ASSERT_TRUE(written.has_value()) << written.error().display();
    Opened styled = open_bytes(written->bytes);
    Draft custom{styled.loaded.workbook, {}};
    // A custom format with its own code. The quotes around EUR are part of the code and have to be
    // escaped in the XML.
    workbook::NumberFormat money{170, std::string("#,##0.00 \"EUR\""), workbook::NumberFormatKind::Number};
    // The first cell had the default format and the second the date. Both get the same custom
    // format, so each kind of starting style is covered.
    put(custom.model.sheets[0], 1, 1, CellValue::number(1.5), money);
    put(custom.model.sheets[0], 2, 1, CellValue::number(2.5), money);
    custom.changes.edited_cells[workbook::SheetCell{1, 1, 1}] = workbook::CellEditState::NumberFormatWritten;
    custom.changes.edited_cells[workbook::SheetCell{1, 2, 1}] = workbook::CellEditState::NumberFormatWritten;
    auto patched = save_draft(styled, custom, calculation_for(custom.model));
    ASSERT_TRUE(patched.has_value()) << patched.error().display();
    // The styles part already exists with its relationship and override, so neither the content
    // types nor the relationships need to change this time.
    EXPECT_EQ(patched->changed_parts,
              (std::vector<std::string>{"xl/styles.xml", "xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    expect_raw_copies(*styled.bytes, patched->bytes, std::set<std::string>(patched->changed_parts.begin(), patched->changed_parts.end()));
    Opened reread = open_bytes(patched->bytes);
    EXPECT_EQ(workbook::cell_at(reread.loaded.workbook.sheets.at(0), 1, 1)->number_format.code, money.code);
    EXPECT_EQ(workbook::cell_at(reread.loaded.workbook.sheets.at(0), 2, 1)->number_format.id, 170U);
}

// A draft that renames the source sheet, adds one sheet with a formula, and names a cell of it.
Draft sheet_and_name_edits(const Opened& opened)
{
    Draft draft{opened.loaded.workbook, {}};
    draft.model.sheets.at(0).name = workbook::new_sheet_name("Renamed").value();
    // Adding to the sheet list can move its elements, so the first sheet is fetched by index above
    // and no reference to it is kept across this call.
    workbook::Sheet& added = add_sheet(draft.model, 2, "Added", workbook::SheetVisibility::Hidden);
    put(added, 1, 1, CellValue::number(7));
    put(added, 2, 1, formula("A1*2"));
    workbook::used_range(added);
    draft.model.defined_names.push_back(
        workbook::new_defined_name("Total", workbook::workbook_scope, formula_text("Added!$A$2"), false).value());
    // The sheet goes by its id, 2, and its cells are listed as edited below. The part name and
    // relationship id in the expected output are built from the same number.
    draft.changes.added_sheets = {2};
    draft.changes.edited_cells[workbook::SheetCell{2, 1, 1}] = workbook::CellEditState::ContentWritten;
    draft.changes.edited_cells[workbook::SheetCell{2, 2, 1}] = workbook::CellEditState::ContentWritten;
    // The rename and the defined name touch no cell, so this flag is what announces them.
    draft.changes.workbook_changed = true;
    return draft;
}

TEST(DocumentBackedSave, AddedAndRenamedSheetsWithDefinedNames)
{
    Opened opened = open_bytes(hand_made_package("", R"(<t:row r="1"><t:c r="A1"><t:v>1</t:v></t:c></t:row>)", true));
    Draft draft = sheet_and_name_edits(opened);
    // A1 of the added sheet holds 7 and A2 holds A1*2, hence 14.
    auto saved = save_draft(opened, draft, calculation_for(draft.model, {result(2, 2, 1, CellValue::number(14))}));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The renamed sheet's own part is absent from the list: a sheet's name is stored in the
    // workbook part alone.
    EXPECT_EQ(saved->changed_parts, (std::vector<std::string>{"[Content_Types].xml", "xl/_rels/workbook.xml.rels",
                                                              "xl/workbook.xml", "xl/worksheets/brindlex-sheet-2.xml"}));
    EXPECT_EQ(saved->removed_parts, std::vector<std::string>{"xl/calcChain.xml"});
    expect_raw_copies(*opened.bytes, saved->bytes, std::set<std::string>(saved->changed_parts.begin(), saved->changed_parts.end()));
    // The renamed sheet keeps its relationship id and sheet id, so it still leads to the same
    // part. definedNames goes after sheets and before calcPr, as the schema wants it.
    EXPECT_EQ(entry_text(saved->bytes, "xl/workbook.xml"),
              "<?xml version=\"1.0\"?><t:workbook xmlns:t=\"" + std::string(spreadsheetml_namespace) +
                  "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                  R"(<t:sheets><t:sheet r:id="rId1" name="Renamed" sheetId="1"/><t:sheet name="Added" sheetId="2" state="hidden" r:id="rIdBrindlexSheet2"/></t:sheets>)"
                  R"(<t:definedNames><t:definedName name="Total">Added!$A$2</t:definedName></t:definedNames>)"
                  R"(<t:calcPr fullCalcOnLoad="0" forceFullCalc="0"/></t:workbook>)");
    // The chain's rId2 is dropped and the new sheet gets an id of its own making, which is not
    // likely to meet one from the source. It has to equal the r:id written in the workbook part.
    EXPECT_EQ(entry_text(saved->bytes, "xl/_rels/workbook.xml.rels"),
              "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
              "<Relationship Id=\"rIdBrindlexSheet2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/brindlex-sheet-2.xml\"/>"
              "</Relationships>");
    std::string types = entry_text(saved->bytes, "[Content_Types].xml");
    EXPECT_EQ(types.find("calcChain"), std::string::npos);
    EXPECT_NE(types.find("<Override PartName=\"/xl/worksheets/brindlex-sheet-2.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"),
              std::string::npos);
    // The added part is stored with the fixed stamp.
    ZipArchive zip = ZipArchive::open(saved->bytes).value();
    for (std::size_t index = 0; index < zip.entry_count(); ++index) {
        if (zip.entry(index).name == "xl/worksheets/brindlex-sheet-2.xml") {
            // Method 0 means stored without compression.
            EXPECT_EQ(zip.entry(index).method, 0);
        }
    }

    Opened reopened = open_bytes(saved->bytes);
    const workbook::WorkbookModel& model = reopened.loaded.workbook;
    ASSERT_EQ(model.sheets.size(), 2U);
    EXPECT_EQ(model.sheets[0].name.display, "Renamed");
    EXPECT_EQ(model.sheets[1].name.display, "Added");
    EXPECT_EQ(model.sheets[1].visibility, workbook::SheetVisibility::Hidden);
    // The formula text of the name, with its reference to the added sheet, has to come back equal
    // to the draft's.
    EXPECT_EQ(model.defined_names, draft.model.defined_names);
    auto total = workbook::cell_at(model.sheets[1], 2, 1);
    ASSERT_TRUE(total && total->is_formula());
    EXPECT_EQ(std::get<workbook::FormulaCell>(total->content).saved_result, workbook::SavedResult(CellValue::number(14)));
}

// A chain relationship whose part the package lacks, with or without its
// override: every save drops what is there and removes no part.
TEST(DocumentBackedSave, ACalculationChainWithoutItsPart)
{
    // Each state of the chain goes through both kinds of save, so the clean-up is checked on the
    // calculation-only and on the document-backed road.
    for (Chain chain : {Chain::WithoutPart, Chain::RelationshipOnly}) {
        SCOPED_TRACE(chain == Chain::WithoutPart ? "with its override" : "without an override");
        Opened opened = open_bytes(hand_made_package(
            "", R"(<t:row r="1"><t:c r="A1"><t:v>2</t:v></t:c><t:c r="B1"><t:f>A1*3</t:f><t:v>0</t:v></t:c></t:row>)", chain));
        const workbook::WorkbookModel& model = opened.loaded.workbook;
        auto calculated = save_opened(opened, calculation_for(model, {result(model.sheets.at(0).id, 1, 2, CellValue::number(6))}));
        ASSERT_TRUE(calculated.has_value()) << calculated.error().display();
        Draft draft = sheet_and_name_edits(opened);
        auto edited = save_draft(opened, draft,
                                 calculation_for(draft.model, {result(model.sheets.at(0).id, 1, 2, CellValue::number(6)),
                                                               result(2, 2, 1, CellValue::number(14))}));
        ASSERT_TRUE(edited.has_value()) << edited.error().display();
        // Pointers to both results, so the same checks run over each without copying the package
        // bytes.
        for (const SavedPackage* saved : {&*calculated, &*edited}) {
            // Nothing is reported as removed, because the part was never stored. The two searches
            // below show that its traces are gone all the same.
            EXPECT_EQ(saved->removed_parts, std::vector<std::string>{});
            EXPECT_EQ(entry_text(saved->bytes, "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
            EXPECT_EQ(entry_text(saved->bytes, "[Content_Types].xml").find("calcChain"), std::string::npos);
        }
        // Only the calculation-only save is read back for B1: 2 * 3 = 6 has to replace the cached
        // 0.
        Opened values = open_bytes(calculated->bytes);
        auto cell = workbook::cell_at(values.loaded.workbook.sheets.at(0), 1, 2);
        ASSERT_TRUE(cell && cell->is_formula());
        EXPECT_EQ(std::get<workbook::FormulaCell>(cell->content).saved_result, workbook::SavedResult(CellValue::number(6)));
        Opened edits = open_bytes(edited->bytes);
        const workbook::WorkbookModel& reopened = edits.loaded.workbook;
        ASSERT_EQ(reopened.sheets.size(), 2U);
        EXPECT_EQ(reopened.sheets[0].name.display, "Renamed");
        EXPECT_EQ(reopened.defined_names, draft.model.defined_names);
    }
}

TEST(DocumentBackedSave, SheetListRefusals)
{
    Opened opened = open_bytes(hand_made_package("", R"(<t:row r="1"><t:c r="A1"><t:v>1</t:v></t:c></t:row>)", false));
    Draft draft = sheet_and_name_edits(opened);
    SaveOptions options;
    // The draft renames one sheet and adds another, but the count is 1: the added sheet counts and
    // the rename does not.
    options.limits.max_edited_sheets = 1;
    SaveCalculation calculation = calculation_for(draft.model, {result(2, 2, 1, CellValue::number(14))});
    EXPECT_TRUE(save_draft(opened, draft, calculation, options).has_value());
    options.limits.max_edited_sheets = 0;
    EXPECT_WRITE_ERROR(save_draft(opened, draft, calculation, options), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_edited_sheets: 1 > 0");

    // The source sheet is gone from the draft: the workbook part cannot follow.
    Draft dropped = draft;
    dropped.model.sheets.erase(dropped.model.sheets.begin());
    // The id index is corrected by hand after the erase: sheet 2 now stands at position 0.
    dropped.model.sheet_ids = {{2, 0}};
    dropped.model.defined_names.clear();
    auto refused = save_draft(opened, dropped, calculation_for(dropped.model, {result(2, 2, 1, CellValue::number(14))}));
    EXPECT_WRITE_ERROR(refused, "xlsx.write.invalid_generated_xml",
                       "generated XLSX XML is invalid: draft changed the stable order of existing sheets");
    // The error is pinned to the workbook part, where the sheet list lives, and not to a
    // worksheet.
    EXPECT_EQ(refused.error().source_id, std::optional<std::string>("xl/workbook.xml"));

    // An added sheet the draft no longer holds.
    Draft vanished = draft;
    // Sheet 3 is announced as added but is not in the model, so there is no part it could be
    // mapped to.
    vanished.changes.added_sheets = {2, 3};
    EXPECT_WRITE_ERROR(save_draft(opened, vanished, calculation), "xlsx.write.invalid_package_plan",
                       "invalid XLSX package write plan: source worksheet part mapping was not found");
}

TEST(DocumentBackedSave, EditedTablesRewriteTheirPartOnly)
{
    // The source: our own canonical package with one table over A1:B3.
    workbook::WorkbookModel model = workbook::new_workbook();
    workbook::Sheet& sales = model.sheets[0];
    // The header cells carry the same words as the table's columns, and the draft below keeps that
    // agreement when it renames one.
    put(sales, 1, 1, CellValue::text("Region"));
    put(sales, 1, 2, CellValue::text("Amount"));
    put(sales, 2, 1, CellValue::text("East"));
    put(sales, 3, 1, CellValue::text("West"));
    workbook::Table table = make_table(1, "Sales", workbook::CellRange{{1, 1}, {3, 2}}, {"Region", "Amount"});
    workbook::AutoFilter filter;
    // The filter covers the same cells as the table, so both ranges have to grow together later.
    filter.range = table.range;
    sales.tables.push_back(
        workbook::attach_table_metadata(std::move(table), workbook::TableType::Worksheet, true, filter, std::nullopt,
                                        std::nullopt, std::nullopt)
            .value());
    // Built after the table has been attached, because the index is made from the sheets' tables.
    model.table_index = workbook::build_table_index(model.sheets, {}).value();
    static const PresentationMap presentations;
    auto written = write_canonical_package(SaveDocument{model, presentations, 0, nullptr}, calculation_for(model), {});
    ASSERT_TRUE(written.has_value()) << written.error().display();
    Opened opened = open_bytes(written->bytes);
    ASSERT_EQ(opened.loaded.source.table_parts.size(), 1U);
    // The part name is taken from the opened source, so the test does not depend on how the
    // canonical writer names table parts.
    std::string table_part = opened.loaded.source.table_parts.begin()->second.text();

    // Renamed, grown by a row and a column renamed, as a table edit would leave them.
    Draft draft{opened.loaded.workbook, {}};
    workbook::Table& edited = draft.model.sheets[0].tables.at(0);
    edited.display_name = workbook::new_table_name("Regions").value();
    // The table grows from A1:B3 to A1:B4, and the filter range below follows it.
    edited.range.end.row = 4;
    edited.auto_filter->range.end.row = 4;
    // Column names also stand in the header row, so B1 is set to "Total" as well. A4 is filled
    // because it now lies inside the table.
    edited.columns[1].name = "Total";
    draft.set(1, 2, CellValue::text("Total"));
    draft.set(4, 1, CellValue::text("North"));
    draft.changes.edited_tables = {edited.id};
    draft.changes.workbook_changed = true;
    auto saved = save_draft(opened, draft, calculation_for(draft.model));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The worksheet is listed because of the two cell edits; the table's own changes go into its
    // part.
    EXPECT_EQ(saved->changed_parts,
              (std::vector<std::string>{table_part, "xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    expect_raw_copies(*opened.bytes, saved->bytes, std::set<std::string>(saved->changed_parts.begin(), saved->changed_parts.end()));
    Opened reopened = open_bytes(saved->bytes);
    const workbook::Table& read_back = reopened.loaded.workbook.sheets.at(0).tables.at(0);
    EXPECT_EQ(read_back.display_name.display, "Regions");
    EXPECT_EQ(read_back.range, (workbook::CellRange{{1, 1}, {4, 2}}));
    EXPECT_EQ(read_back.columns[1].name, "Total");

    Draft unknown = draft;
    // No table has id 9 in the source, so there is no part to rewrite.
    unknown.changes.edited_tables = {9};
    EXPECT_WRITE_ERROR(save_draft(opened, unknown, calculation_for(unknown.model)), "xlsx.write.invalid_package_plan",
                       "invalid XLSX package write plan: source table part mapping was not found");
}

// Binary mode keeps the zip bytes from being translated on platforms that convert line ends. A
// file that cannot be opened gives an empty string, so the failure appears only when the package
// is opened.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs over packages made by other libraries, whose layout and compression differ from those of
// the hand-made ones.
TEST(CalculationOnlySave, ForeignPackagesOpenCalculateSaveReopen)
{
    // The files are not built by the test, so it is skipped, not failed, when the directory is not
    // named.
    const char* directory = std::getenv("BX_FOREIGN_XLSX_DIR");
    if (directory == nullptr)
        GTEST_SKIP() << "BX_FOREIGN_XLSX_DIR is not set";
    struct Case {
        std::string file;
        std::string sheet;
        std::uint32_t row;
        double value;
    };
    // The row is that of a formula in column A, and the value is the result to be cached for it.
    for (const Case& test : std::vector<Case>{{"openpyxl_basic.xlsx", "Numbers", 3, 3.5}, {"xlsxwriter_basic.xlsx", "Data", 2, 6}}) {
        Opened opened = open_bytes(read_file(std::filesystem::path(directory) / test.file));
        const workbook::WorkbookModel& model = opened.loaded.workbook;
        workbook::SheetId sheet = 0;
        for (const workbook::Sheet& candidate : model.sheets)
            if (candidate.name.display == test.sheet)
                sheet = candidate.id;
        auto saved = save_opened(opened, calculation_for(model, {result(sheet, test.row, 1, CellValue::number(test.value))}));
        ASSERT_TRUE(saved.has_value()) << test.file << ": " << saved.error().display();
        std::set<std::string> changed(saved->changed_parts.begin(), saved->changed_parts.end());
        expect_raw_copies(*opened.bytes, saved->bytes, changed);
        // The patched worksheet keeps its source's compression method.
        ZipArchive before = ZipArchive::open(*opened.bytes).value();
        ZipArchive after = ZipArchive::open(saved->bytes).value();
        // A calculation-only save adds no parts, so the entries differ in number by exactly the
        // removed ones, such as a calculation chain.
        ASSERT_EQ(before.entry_count(), after.entry_count() + saved->removed_parts.size());
        // The keys are views and do not own their text, so the archive they were taken from has to
        // outlive the map.
        std::map<std::string_view, std::uint16_t> methods;
        for (std::size_t index = 0; index < before.entry_count(); ++index)
            methods.emplace(before.entry(index).name, before.entry(index).method);
        // An entry name unknown to the source would get method 0 from operator[] and so be
        // compared as if it were stored.
        for (std::size_t index = 0; index < after.entry_count(); ++index)
            EXPECT_EQ(after.entry(index).method, methods[after.entry(index).name]) << after.entry(index).name;
        EXPECT_TRUE(changed.contains("xl/workbook.xml")) << test.file;
        Opened reopened = open_bytes(saved->bytes);
        // Looked up by id again: the pointer has to lead into the reopened model, not the one that
        // was saved.
        const workbook::Sheet* reopened_sheet = nullptr;
        for (const workbook::Sheet& candidate : reopened.loaded.workbook.sheets)
            if (candidate.id == sheet)
                reopened_sheet = &candidate;
        ASSERT_NE(reopened_sheet, nullptr);
        auto cell = workbook::cell_at(*reopened_sheet, test.row, 1);
        ASSERT_TRUE(cell && cell->is_formula()) << test.file;
        const auto& formula = std::get<workbook::FormulaCell>(cell->content);
        // Checked first because the saved result may hold something other than a value, and
        // std::get would then throw.
        ASSERT_TRUE(std::holds_alternative<CellValue>(formula.saved_result)) << test.file;
        EXPECT_EQ(std::get<CellValue>(formula.saved_result), CellValue::number(test.value)) << test.file;
    }
}

TEST(DocumentBackedSave, ForeignPackagesEditCalculateSaveReopen)
{
    const char* directory = std::getenv("BX_FOREIGN_XLSX_DIR");
    if (directory == nullptr)
        GTEST_SKIP() << "BX_FOREIGN_XLSX_DIR is not set";
    struct Case {
        std::string file;
        std::string sheet;
        std::uint32_t formula_row;
        double input;
        double value;
        std::uint32_t cleared_row;
        std::uint32_t cleared_column;
    };
    // A1 feeds the formula; one text cell (inline or shared string) is cleared; G5 is new.
    for (const Case& test : std::vector<Case>{{"openpyxl_basic.xlsx", "Numbers", 3, 4, 6.5, 2, 2},
                                              {"xlsxwriter_basic.xlsx", "Data", 2, 5, 10, 3, 1}}) {
        Opened opened = open_bytes(read_file(std::filesystem::path(directory) / test.file));
        Draft draft{opened.loaded.workbook, {}};
        std::size_t position = 0;
        // at() throws past the last sheet, so a name that is not found ends the test and does not
        // loop on.
        while (draft.model.sheets.at(position).name.display != test.sheet)
            ++position;
        std::swap(draft.model.sheets.at(0), draft.model.sheets.at(position));  // Draft edits the first sheet
        // Read after the swap, when position 0 is the sheet under test.
        workbook::SheetId sheet = draft.model.sheets.at(0).id;
        draft.set(1, 1, CellValue::number(test.input));
        draft.clear(test.cleared_row, test.cleared_column);
        draft.set(5, 7, CellValue::text("new"));
        // The order has to be restored before the save, because a changed order of existing sheets
        // is refused.
        std::swap(draft.model.sheets.at(0), draft.model.sheets.at(position));
        auto saved = save_draft(opened, draft,
                                calculation_for(draft.model, {result(sheet, test.formula_row, 1, CellValue::number(test.value))}));
        ASSERT_TRUE(saved.has_value()) << test.file << ": " << saved.error().display();
        std::set<std::string> changed(saved->changed_parts.begin(), saved->changed_parts.end());
        // Neither new nor cleared text touches a shared string part: the new text is written
        // inline, and the string of a cleared cell is left where it is.
        EXPECT_EQ(changed.size(), 2U) << test.file;  // the edited worksheet and the workbook part
        expect_raw_copies(*opened.bytes, saved->bytes, changed);
        Opened reopened = open_bytes(saved->bytes);
        const workbook::Sheet* reopened_sheet = workbook::sheet_by_id(reopened.loaded.workbook, sheet);
        ASSERT_NE(reopened_sheet, nullptr);
        EXPECT_EQ(workbook::cell_at(*reopened_sheet, 1, 1)->content, workbook::CellContent(CellValue::number(test.input)));
        EXPECT_FALSE(workbook::cell_at(*reopened_sheet, test.cleared_row, test.cleared_column).has_value()) << test.file;
        EXPECT_EQ(workbook::cell_at(*reopened_sheet, 5, 7)->content, workbook::CellContent(CellValue::text("new")));
        auto formula_cell = workbook::cell_at(*reopened_sheet, test.formula_row, 1);
        ASSERT_TRUE(formula_cell && formula_cell->is_formula()) << test.file;
        EXPECT_EQ(std::get<workbook::FormulaCell>(formula_cell->content).saved_result,
                  workbook::SavedResult(CellValue::number(test.value)))
            << test.file;
        // Nothing in the presentation was edited, so annotations and panes read back must equal
        // those of the source.
        EXPECT_EQ(reopened.loaded.presentation.sheets, opened.loaded.presentation.sheets) << test.file;
    }
}

// Puts a rename, an added sheet, a defined name, a table rename, a number format and a frozen pane
// into one save, so that rewrites meeting in the same part have to work together.
TEST(DocumentBackedSave, ForeignPackagesSheetNameTableStyleAndPaneEdits)
{
    const char* directory = std::getenv("BX_FOREIGN_XLSX_DIR");
    if (directory == nullptr)
        GTEST_SKIP() << "BX_FOREIGN_XLSX_DIR is not set";
    workbook::NumberFormat date = workbook::new_built_in_number_format(14, workbook::NumberFormatKind::Date).value();
    for (std::string file : {"openpyxl_basic.xlsx", "xlsxwriter_basic.xlsx"}) {
        Opened opened = open_bytes(read_file(std::filesystem::path(directory) / file));
        workbook::WorkbookModel draft = opened.loaded.workbook;
        workbook::DraftChanges changes;
        workbook::Sheet& first = draft.sheets.at(0);
        // Copied out because first refers into draft.sheets, which add_sheet extends below; from
        // there on only the id is used.
        const workbook::SheetId first_id = first.id;
        first.name = workbook::new_sheet_name("Renamed").value();
        std::optional<workbook::Cell> a1 = workbook::cell_at(first, 1, 1);
        ASSERT_TRUE(a1.has_value()) << file;
        // The content is written back as it was read, so the number format is the only thing that
        // changes in A1.
        put(first, 1, 1, a1->content, date);
        changes.edited_cells[workbook::SheetCell{first_id, 1, 1}] = workbook::CellEditState::NumberFormatWritten;
        // The id is taken from the draft, since the number of sheets in these files differs and a
        // fixed id could already be in use.
        workbook::SheetId added_id = workbook::allocate_sheet_id(draft).value();
        put(add_sheet(draft, added_id, "Added"), 2, 2, CellValue::text("new"));
        workbook::used_range(draft.sheets.back());
        changes.added_sheets = {added_id};
        changes.edited_cells[workbook::SheetCell{added_id, 2, 2}] = workbook::CellEditState::ContentWritten;
        draft.defined_names.push_back(
            workbook::new_defined_name("Picked", workbook::workbook_scope, formula_text("Added!$B$2"), false).value());
        ASSERT_EQ(opened.loaded.source.table_parts.size(), 1U) << file;
        workbook::TableId table_id = opened.loaded.source.table_parts.begin()->first;
        // The index turns the table's id into a sheet position and a table position. The added
        // sheet was appended, so positions of the existing sheets still hold, here and after
        // reopening.
        const workbook::TableLocation location = draft.table_index.ids.at(table_id);
        draft.sheets.at(location.sheet_position).tables.at(location.table_position).display_name =
            workbook::new_table_name("RenamedTable").value();
        changes.edited_tables = {table_id};
        changes.frozen_pane_sheets = {first_id};
        changes.workbook_changed = true;
        PresentationMap presentations = opened.loaded.presentation.sheets;
        // One row and no columns, so the pane splits in one direction only.
        presentations[first_id].frozen_pane = workbook::new_frozen_pane(1, 0).value();

        auto saved = write_workbook_package(SaveDocument{draft, presentations, 0, &opened.loaded.source, &changes},
                                            calculation_for(draft), {});
        ASSERT_TRUE(saved.has_value()) << file << ": " << saved.error().display();
        std::set<std::string> changed(saved->changed_parts.begin(), saved->changed_parts.end());
        // Each part answers to an edit: the workbook to the names, styles to the date format, the
        // table to its rename, the first worksheet to the cell and the pane. Content types and
        // relationships change for the added sheet.
        for (std::string part : {"xl/workbook.xml", "xl/styles.xml", "xl/tables/table1.xml", "xl/worksheets/sheet1.xml",
                                 "[Content_Types].xml", "xl/_rels/workbook.xml.rels"})
            EXPECT_TRUE(changed.contains(part)) << file << ": " << part;
        // The second sheet and the theme were not edited, so they must be raw copies, which the
        // call below confirms byte for byte.
        EXPECT_FALSE(changed.contains("xl/worksheets/sheet2.xml")) << file;
        EXPECT_FALSE(changed.contains("xl/theme/theme1.xml")) << file;
        expect_raw_copies(*opened.bytes, saved->bytes, changed);

        Opened reopened = open_bytes(saved->bytes);
        const workbook::WorkbookModel& model = reopened.loaded.workbook;
        ASSERT_EQ(model.sheets.size(), draft.sheets.size()) << file;
        EXPECT_EQ(model.sheets.at(0).name.display, "Renamed") << file;
        EXPECT_EQ(model.sheets.back().name.display, "Added") << file;
        EXPECT_EQ(model.defined_names, draft.defined_names) << file;
        EXPECT_EQ(workbook::cell_at(model.sheets.at(0), 1, 1)->number_format.id, 14U) << file;
        EXPECT_EQ(model.sheets.at(location.sheet_position).tables.at(location.table_position).display_name.display,
                  "RenamedTable")
            << file;
        EXPECT_EQ(reopened.loaded.presentation.sheets.at(first_id).frozen_pane, presentations[first_id].frozen_pane) << file;
    }
}

} // namespace
} // namespace brindlex::xlsx
