/*
 * Checks that a corrupted worksheet is judged alike by the two ways compare_reopened_canonical can
 * compare cells. A model is written as the source, an edited copy of it is written as the output,
 * and each case damages the output's sheet XML in one way before it is zipped. Both comparisons
 * then get the same archive, model, formula results and list of rows copied from the source. Their
 * outcomes must agree with each other and with the table, which also says whether the comparison
 * made during reading reached its answer by itself.
 */
#include "brindlex/xlsx/write/archive/output_verification.h"

#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/canonical/canonical_package.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace brindlex::xlsx {
namespace {

using namespace testing;
using workbook::CellValue;

// Expected for each refusal that the comparison made during reading decides. For the others the
// two messages are just held equal to each other.
const std::string as_read_mismatch_text =
    "written XLSX output failed verification: reopened canonical workbook does not match the draft semantic model";

PartMap parts_of(const workbook::WorkbookModel& model, const Materialization& materialization = {})
{
    PresentationMap presentations;
    return build_canonical_parts(SaveDocument{model, presentations, 0, nullptr}, materialization).value();
}

// The element of row `row` in a worksheet's XML, as offset and length.
std::pair<std::size_t, std::size_t> row_span(const std::string& xml, std::uint32_t row)
{
    // The closing quote belongs to the search, as otherwise row 3 would also match row 30. If the
    // row is absent the offset is npos and the length means nothing, so callers that may meet this
    // test the offset first.
    const std::size_t begin = xml.find("<row r=\"" + std::to_string(row) + "\"");
    // The 6 is the length of the closing row tag, which the span takes in.
    const std::size_t end = xml.find("</row>", begin) + 6;
    return {begin, end - begin};
}

// Changes the first match and fails the test if there is none, so a case cannot pass because its
// damage was not done. The fatal assertion leaves just this helper, not the calling test.
void replace_once(std::string& xml, std::string_view from, std::string_view to)
{
    const std::size_t at = xml.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    xml.replace(at, from.size(), to);
}

// A written sheet corrupted in one way is judged the same whether its cells
// are compared as they are read, none kept, or once the whole sheet is read
// back: the same outcome and message. Where the comparison as read cannot
// tell (a read failing, cells out of order), the whole read answers.
TEST(OutputVerificationCellsTest, ACorruptedSheetIsJudgedAlikeAsReadAndWhole)
{
    workbook::WorkbookModel written = workbook::new_workbook();
    for (std::uint32_t row = 1; row <= 40; ++row)
        put(written.sheets[0], row, 1, CellValue::number(row));
    put(written.sheets[0], 2, 2, CellValue::text("two"));
    put(written.sheets[0], 3, 1, CellValue::number(3),
        workbook::new_custom_number_format(164, "0.0", workbook::NumberFormatKind::Number).value());
    // A1 holds 1, so the saved result of A1*2 is 2.
    workbook::FormulaCell doubled = formula("A1*2");
    doubled.saved_result = CellValue::number(2);
    put(written.sheets[0], 30, 2, doubled);
    // Just A30 changes, from 30 to 300, which makes row 30 the one row that cannot be copied from
    // the source.
    workbook::WorkbookModel edited = written;
    put(edited.sheets[0], 30, 1, CellValue::number(300));
    const std::string source_bytes = zip_package_parts(parts_of(written), UINT64_MAX, UINT64_MAX).value();
    auto source = load_package_bytes(source_bytes, {});
    ASSERT_TRUE(source.has_value()) << source.error().debug();
    const std::string source_sheet = parts_of(written).at("xl/worksheets/sheet1.xml");
    // The formula's result, judged with the cells as they come.
    const workbook::SheetCell b30{1, 30, 2};
    Materialization results;
    results.cells = {{b30, MaterializedCell{CellValue::number(2), CellOrigin::DirectFormula, b30}}};
    const PartMap edited_parts = parts_of(edited, results);
    const std::string edited_sheet = edited_parts.at("xl/worksheets/sheet1.xml");
    // The style case removes this attribute from A3, so it has to be there to begin with.
    ASSERT_NE(edited_sheet.find(" s=\"1\""), std::string::npos);

    struct Case {
        std::string_view label;
        std::function<void(std::string&)> corrupt;
        bool accepted;
        bool decided_as_read;
    };
    // Kept aside so that the case that moves row 30 can put it back in another place after erasing
    // it.
    const std::string row_30 = edited_sheet.substr(row_span(edited_sheet, 30).first, row_span(edited_sheet, 30).second);
    const std::vector<Case> cases{
        {"intact", [](std::string&) {}, true, true},
        {"a rewritten value", [](std::string& xml) { replace_once(xml, "<v>300</v>", "<v>301</v>"); }, false, true},
        {"a copied value", [](std::string& xml) { replace_once(xml, "<v>10</v>", "<v>11</v>"); }, false, true},
        {"a formula", [](std::string& xml) { replace_once(xml, "A1*2", "A1*3"); }, false, true},
        {"a formula's result",
         [](std::string& xml) {
             // The search starts at the formula text so that it finds the value of B30 and not
             // that of A30 before it. The replaced stretch stops short of the closing tag, turning
             // the 2 into a 4.
             const std::size_t value = xml.find("<v>", xml.find("A1*2"));
             ASSERT_NE(value, std::string::npos);
             xml.replace(value, xml.find("</v>", value) - value, "<v>4");
         },
         false, true},
        {"a style", [](std::string& xml) { replace_once(xml, " s=\"1\"", ""); }, false, true},
        {"a missing row",
         [](std::string& xml) {
             auto [begin, size] = row_span(xml, 35);
             xml.erase(begin, size);
         },
         false, true},
        {"an extra cell",
         [](std::string& xml) {
             auto [begin, size] = row_span(xml, 30);
             // Stepping back 6 characters from the end of the row puts the cell just before the
             // closing row tag.
             xml.insert(begin + size - 6, "<c r=\"C30\"><v>7</v></c>");
         },
         false, true},
        {"a row out of order",
         [&](std::string& xml) {
             auto [begin, size] = row_span(xml, 30);
             xml.erase(begin, size);
             // Row 30 now comes before row 1 with its cells unchanged, which is accepted and still
             // decided during reading.
             xml.insert(row_span(xml, 1).first, row_30);
         },
         true, true},
        {"a cell given twice",
         [](std::string& xml) {
             auto [begin, size] = row_span(xml, 40);
             // A5 appears again after row 40 with the value it already has. The repeat is refused
             // even so, and the answer comes from the whole read.
             xml.insert(begin + size, "<row r=\"5\"><c r=\"A5\"><v>5</v></c></row>");
         },
         false, false},
        {"truncated XML", [](std::string& xml) { xml.resize(xml.size() / 2); }, false, false},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        std::string sheet = edited_sheet;
        test_case.corrupt(sheet);
        // The rows around the edit as the corrupted output places them, with
        // the digests of the source's: a run whose bytes changed is read as written.
        std::vector<CopiedRows> runs;
        // The copied rows lie on both sides of the edited row 30: 1 to 29 and 31 to 40.
        for (auto [first, last] : {std::pair<std::uint32_t, std::uint32_t>{1, 29}, {31, 40}}) {
            const std::size_t output_begin = row_span(sheet, first).first;
            const std::size_t source_begin = row_span(source_sheet, first).first;
            const auto [last_begin, last_size] = row_span(source_sheet, last);
            // The damage can remove the first row of a run, as truncation may do, and then there
            // is no output offset to give.
            if (output_begin == std::string::npos)
                continue;
            // The offset in the output comes from the damaged sheet, while the length is measured
            // in the source. The count is one cell per row plus B2 where row 2 is included: 29 + 1
            // = 30 for the first run and 10 for the second.
            runs.push_back(CopiedRows{output_begin, source_begin, last_begin + last_size - source_begin, {first, last},
                                      last - first + 1 + (first <= 2 && last >= 2 ? 1 : 0), first});
        }
        CopiedRowsByPart copied;
        copied.emplace(PartName::from_canonical("xl/worksheets/sheet1.xml"),
                       copied_rows_of_part(source_sheet, std::move(runs)));
        PartMap parts = edited_parts;
        parts.at("xl/worksheets/sheet1.xml") = sheet;
        // The damaged sheet is zipped afresh, so the archive around it is well formed and the
        // fault lies in the sheet alone.
        auto archive = std::make_shared<const std::string>(zip_package_parts(parts, UINT64_MAX, UINT64_MAX).value());

        bool decided_as_read = false;
        auto as_read = compare_reopened_canonical(archive, edited, PresentationMap{}, results, PackageKind::Xlsx, {},
                                                  &source->source, &copied, CellsCompared::AsRead, &decided_as_read);
        auto whole = compare_reopened_canonical(archive, edited, PresentationMap{}, results, PackageKind::Xlsx, {},
                                                &source->source, &copied, CellsCompared::WholeSheet);
        EXPECT_EQ(whole.has_value(), test_case.accepted) << (whole ? "" : whole.error().display());
        EXPECT_EQ(decided_as_read, test_case.decided_as_read);
        // Fatal, because the code below reads both errors, and those exist just when both
        // comparisons failed.
        ASSERT_EQ(as_read.has_value(), whole.has_value());
        if (!whole) {
            EXPECT_EQ(as_read.error().display(), whole.error().display());
            EXPECT_EQ(as_read.error().kind, whole.error().kind);
            // A refusal left to the whole read may carry another message, such as that of a failed
            // read, so the fixed text is asked for just when the answer came during reading.
            if (test_case.decided_as_read) {
                EXPECT_EQ(as_read.error().display(), as_read_mismatch_text);
            }
        }
    }
}

} // namespace
} // namespace brindlex::xlsx
