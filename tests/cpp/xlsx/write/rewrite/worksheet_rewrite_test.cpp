/*
 * Runs rewrite_worksheet with PartStreaming::Fused and holds it to a reference: the same call with
 * PartStreaming::Sequential in the first two tests, a plain deflate of the finished part in the
 * last. Small worksheets go through 64 combinations of rewrites, then a sheet of over three
 * megabytes makes passes feed each other at length, and finally an output stream collects the part
 * while it is written. WorksheetRewrites takes the edits, results, pane, renames and cell set by
 * pointer, so the tests keep them in locals that outlive the calls, and a pointer left unset
 * leaves that rewrite out.
 */
#include "brindlex/xlsx/write/rewrite/worksheet_rewrite.h"

#include "brindlex/xlsx/package/sliced_deflate.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/write/archive/streamed_part_deflate.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <utility>

namespace brindlex::xlsx {
namespace {

using workbook::CellValue;
using testing::content_edit;
using testing::first_sheet_part;
using testing::worksheet_xml;
using testing::write_outcome;

// Every combination of the source check and the four rewrites over worksheets shaped as the
// rewrite tests and real writers shape them: the one stream gives the bytes
// the passes one after the other give, and fails where they fail.
TEST(WorksheetRewrite, OneStreamMatchesThePassesOneAfterTheOther)
{
    struct Case {
        std::string name;
        std::string xml;
    };
    // Sheet S is named in three places outside the cells: a conditional format, a list validation
    // and a hyperlink location. The rename of S thus has text to change after the sheet data as
    // well.
    const std::string kept_formulas =
        R"(<conditionalFormatting sqref="B1"><cfRule type="expression" priority="1"><formula>S!$A$1&gt;0</formula></cfRule></conditionalFormatting>)"
        R"(<dataValidations count="1"><dataValidation type="list" sqref="B1"><formula1>S!$A$1:$A$3</formula1></dataValidation></dataValidations>)"
        R"(<hyperlinks><hyperlink ref="C1" location="S!A1" display="back"/></hyperlinks>)";
    const std::string rows = R"(<row r="1" spans="1:2"><c r="A1"><v>1</v></c><c r="B1" s="2"><f>A1*2</f><v>2</v></c></row>)";
    // The cases named as failures are not asserted to fail on their own. Whether a run fails
    // depends on which rewrites the mask turns on, and the sequential run decides what the fused
    // one must do.
    std::vector<Case> cases = {
        {"views, rows and kept formulas",
         worksheet_xml(R"(<dimension ref="A1:B1"/><sheetViews><sheetView tabSelected="1" workbookViewId="0"><pane ySplit="1" topLeftCell="A2" state="frozen"/><selection pane="bottomLeft" activeCell="A2"/></sheetView></sheetViews>)"
               "<sheetData>" + rows + "</sheetData>" + kept_formulas)},
        {"prefixed elements",
         worksheet_xml(R"(<x:sheetViews><x:sheetView workbookViewId="0"/></x:sheetViews><x:sheetData><x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c><x:c r="B1"><x:f>A1*2</x:f></x:c></x:row></x:sheetData><x:hyperlinks><x:hyperlink ref="C1" location="S!A1"/></x:hyperlinks>)",
               "x")},
        {"empty sheet data, no views", worksheet_xml("<sheetData/>" + kept_formulas)},
        {"rows without numbers, an empty views element, an extension list",
         worksheet_xml(R"(<sheetViews/><sheetData><row><c r="A1"><v>1</v></c><c r="B1"><f>A1*2</f></c></row><row/></sheetData>)"
               R"(<extLst><ext uri="x"><dataValidations><dataValidation><formula1>S!A1</formula1></dataValidation></dataValidations></ext></extLst>)")},
        {"comments, white space and character data kept",
         worksheet_xml("\n  <sheetViews>\n    <sheetView workbookViewId=\"0\"><!-- view --></sheetView>\n  </sheetViews>\n  <sheetData>" + rows +
               "</sheetData>\n  <dataValidations><dataValidation><formula1><![CDATA[S!A1]]></formula1></dataValidation>"
               "<dataValidation><formula1> S!A1 </formula1></dataValidation></dataValidations>\n")},
        {"a cell patch failure", worksheet_xml("<sheetData>" + rows + R"(<row r="1"/></sheetData>)")},
        {"a frozen pane failure",
         worksheet_xml(R"(<sheetViews><sheetView workbookViewId="0"/><sheetView workbookViewId="0"/></sheetViews><sheetData>)" + rows +
               "</sheetData>")},
        {"rich text under a phonetic edit",
         worksheet_xml(R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><r><t>rich</t></r></is></c><c r="B1"><f>A1</f></c></row></sheetData>)")},
        {"a rename failure", worksheet_xml("<sheetData>" + rows + "</sheetData>" +
                                   R"(<dataValidations><dataValidation><formula1>S!A1+</formula1></dataValidation></dataValidations>)")},
    };
    // Keys are row, then column. A1 is replaced, while C2 is a cell that no case has, so that edit
    // must add one; its text needs escaping in XML.
    const CellEditMap edits = {{{1, 1}, content_edit(1, 1, CellValue::number(4))},
                               {{2, 3}, content_edit(2, 3, CellValue::text("a<b"))}};
    // B1 gets 8 because its formula is A1*2 and the edit above makes A1 4. The second result names
    // A3, which no case contains, and its text has spaces at both ends.
    const MaterializationTargets results = {{1, 2, CellValue::number(8), true}, {3, 1, CellValue::text(" x "), false}};
    // The new name holds a space and an ampersand, so it needs quoting inside a formula and
    // escaping inside XML.
    const std::vector<SheetNameChange> renames = {{"S", "New & Name"}};
    const std::set<workbook::CellAddress> phonetic_cells = {{1, 1}};
    // The rewrite takes a pointer to an optional, which gives three states to cover: no pointer, a
    // pointer to a pane, and a pointer to an empty optional.
    const std::optional<workbook::FrozenPane> panes[] = {workbook::new_frozen_pane(2, 1).value(), std::nullopt};
    const SaveLimits limits;
    int rewritten = 0;
    for (const Case& test : cases) {
        // Bits 1, 2, 4, 8 and 32 turn on the edits, results, pane, renames and phonetic cells. Bit
        // 16 only chooses the empty pane, so it matters only together with bit 4: mask 4 passes
        // panes[0], mask 20 passes panes[1], and mask 16 repeats mask 0.
        for (unsigned mask = 0; mask < 64; ++mask) {
            SCOPED_TRACE(test.name + ", rewrites " + std::to_string(mask));
            SourceCellStyles fused_styles;
            SourceCellStyles sequential_styles;
            WorksheetRewrites rewrites;
            if (mask & 1) {
                rewrites.edits = &edits;
                rewrites.used_range = workbook::CellRange{{1, 1}, {3, 3}};
            }
            if (mask & 2)
                rewrites.results = &results;
            if (mask & 4)
                rewrites.frozen_pane = &panes[(mask & 16) ? 1 : 0];
            if (mask & 8)
                rewrites.renames = &renames;
            if (mask & 32)
                rewrites.phonetic_cells = &phonetic_cells;
            // Both runs share one rewrites object, so the styles pointer is switched between them.
            // With a single map the second run would add to what the first one wrote, and the
            // comparison below would mean nothing.
            rewrites.written_styles = &fused_styles;
            auto fused = write_outcome(rewrite_worksheet(test.xml, first_sheet_part, rewrites, limits, PartStreaming::Fused));
            rewrites.written_styles = &sequential_styles;
            auto sequential = write_outcome(rewrite_worksheet(test.xml, first_sheet_part, rewrites, limits, PartStreaming::Sequential));
            // A failed run's written styles are discarded with its output.
            if (sequential.first) {
                EXPECT_EQ(fused, sequential);
                EXPECT_EQ(fused_styles, sequential_styles);
            } else {
                // Only the fact of failure is compared here, not the text that goes with it; the
                // message is printed if the fused run succeeds instead.
                EXPECT_FALSE(fused.first) << fused.second;
            }
            // Adds one for a fused run that succeeded and changed the worksheet. Without this
            // count, a rewrite that refused everything or returned its input in both modes would
            // pass.
            rewritten += fused.first && fused.second != test.xml;
        }
    }
    // The table reaches the rewrites themselves, not only their refusals.
    EXPECT_GT(rewritten, 200);
}

// Past a megabyte, a pass feeding another lets go what it handed over where
// the later one reads only its length: the output, the failures and the
// limits on the earlier output are still those of the passes run apart.
TEST(WorksheetRewrite, APassFeedingAnotherGivesTheSameOutputAcrossMegabytes)
{
    std::string rows;
    std::uint32_t last_row = 0;
    // Stops once the rows reach 3 MiB. The step stores the row just appended before moving on, so
    // after the loop last_row is the last row present, not one past it.
    for (std::uint32_t row = 1; rows.size() < (std::size_t{3} << 20); last_row = row++) {
        const std::string number = std::to_string(row);
        rows += "<row r=\"" + number + "\"><c r=\"A" + number + "\"><v>" + number + "</v></c><c r=\"B" + number +
                "\"><f>A" + number + "*2</f><v>0</v></c><c r=\"C" + number + "\" t=\"inlineStr\"><is><t>S!A1</t></is></c></row>";
    }
    const std::string xml = worksheet_xml("<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetData>" + rows +
                                  "</sheetData><hyperlinks><hyperlink ref=\"C1\" location=\"S!A1\"/></hyperlinks>");
    // At roughly 140 bytes a row the sheet ends a little past row 22000. C20000 therefore replaces
    // an existing cell deep in the stream, while row 30002 lies beyond the last row and has to be
    // added after it.
    const CellEditMap edits = {{{1, 1}, content_edit(1, 1, CellValue::number(4))},
                               {{20000, 3}, content_edit(20000, 3, CellValue::text("a<b"))},
                               {{30002, 1}, content_edit(30002, 1, CellValue::text(std::string(200, 'x')))}};
    MaterializationTargets results;
    // Every seventh row gets a value that differs from the 0 in the source, such as 20 for B8.
    for (std::uint32_t row = 1; row <= last_row; row += 7)
        results.push_back({row, 2, CellValue::number(row * 2.5), true});
    MaterializationTargets failing = results;
    // The blank result sits on the last row, so a failure there comes after megabytes have already
    // gone from one pass to the next.
    failing.push_back({last_row, 2, CellValue::blank(), true});
    // If the step of seven already landed on last_row, two results would name the same cell. The
    // earlier one, now second from the end, is dropped so that the blank alone stands for it.
    if (failing[failing.size() - 2].row == last_row)
        failing.erase(failing.end() - 2);
    const std::vector<SheetNameChange> renames = {{"S", "T"}};
    const std::set<workbook::CellAddress> phonetic_cells = {{1, 1}};
    const std::optional<workbook::FrozenPane> pane = workbook::new_frozen_pane(2, 1).value();
    SaveLimits below_the_edits;
    // One byte above the source size lets the input itself fit, but the 200 characters added at
    // A30002 alone push the edited sheet past the limit.
    below_the_edits.max_rewritten_xml_bytes = xml.size() + 1;
    struct Case {
        std::string_view name;
        const MaterializationTargets* results;
        bool pane;
        bool renames;
        bool check;
        SaveLimits limits;
    };
    const std::vector<Case> cases{
        {"edits, results", &results, false, false, false, {}},
        {"edits, results, a pane", &results, true, false, false, {}},
        {"edits, results, renames", &results, false, true, false, {}},
        {"behind the check", &results, true, false, true, {}},
        {"a result that fails once the edits are done", &failing, false, false, false, {}},
        {"the limit on the edits' output", &results, false, false, false, below_the_edits},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WorksheetRewrites rewrites;
        rewrites.edits = &edits;
        rewrites.used_range = workbook::CellRange{{1, 1}, {30002, 3}};
        rewrites.results = test.results;
        if (test.pane)
            rewrites.frozen_pane = &pane;
        if (test.renames)
            rewrites.renames = &renames;
        if (test.check)
            rewrites.phonetic_cells = &phonetic_cells;
        auto fused = write_outcome(rewrite_worksheet(xml, first_sheet_part, rewrites, test.limits, PartStreaming::Fused));
        auto sequential = write_outcome(rewrite_worksheet(xml, first_sheet_part, rewrites, test.limits, PartStreaming::Sequential));
        EXPECT_EQ(fused.first, sequential.first) << fused.second.substr(0, 300) << "\n" << sequential.second.substr(0, 300);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both outputs, megabytes each,
        // on a mismatch. The line above reports the first 300 characters instead.
        EXPECT_TRUE(fused == sequential);
        // Success is expected with the default limit and the unmodified results, the latter
        // recognised by address. This pins down the outcome itself, since two runs that both
        // failed alike would satisfy the comparison above.
        if (test.limits.max_rewritten_xml_bytes == SaveLimits{}.max_rewritten_xml_bytes && test.results == &results) {
            EXPECT_TRUE(fused.first) << fused.second.substr(0, 300);
        } else {
            EXPECT_FALSE(fused.first);
        }
    }
}

// A fused stream of cell edits and results, behind the source check or
// before a frozen pane or renamed formulas, hands its output over as it is
// written, and the stream kept is the one the whole part deflates to; bytes
// handed over that are not where the part begins are never used.
TEST(WorksheetRewrite, TheOutputIsDeflatedAsItIsWritten)
{
    std::string rows;
    // The rows fill one and a half slices and the validations below at least one more, so the part
    // is longer than a single slice whichever rewrites are on.
    for (std::uint32_t row = 1; rows.size() < 3 * deflate_slice_bytes / 2; ++row) {
        const std::string number = std::to_string(row);
        rows += "<row r=\"" + number + "\"><c r=\"A" + number + "\"><v>" + number + "</v></c><c r=\"B" + number +
                "\"><f>A" + number + "*2</f><v>" + std::to_string(row * 2) + "</v></c></row>";
    }
    // Kept formulas, each renamed once its text is read: many, so that the
    // output is handed over inside one of them as well.
    std::string validations = "<dataValidations>";
    for (std::uint32_t row = 1; validations.size() < deflate_slice_bytes; ++row) {
        validations += "<dataValidation type=\"custom\" sqref=\"C" + std::to_string(row) + "\"><formula1>";
        // Builds S!$A$1+S!$A$2 and so on up to S!$A$20, giving each formula twenty names to
        // change.
        for (int term = 1; term <= 20; ++term)
            validations += (term == 1 ? "S!$A$" : "+S!$A$") + std::to_string(term);
        validations += "</formula1></dataValidation>";
    }
    validations += "</dataValidations>";
    const std::string xml = worksheet_xml("<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetData>" + rows +
                                  "</sheetData>" + validations);
    // A7 goes from 7 to 1000, and the result below gives B7, whose formula is A7*2, the matching
    // 2000.
    const CellEditMap edits = {{{7, 1}, content_edit(7, 1, CellValue::number(1000))}};
    const MaterializationTargets results = {{7, 2, CellValue::number(2000), true}};
    const std::vector<SheetNameChange> renames = {{"S", "T"}};
    const std::optional<workbook::FrozenPane> pane = workbook::new_frozen_pane(2, 1).value();
    const std::set<workbook::CellAddress> phonetic_cells = {{7, 1}};
    // The last field says whether finish is expected to return a stream; the others select the
    // rewrites. Renames alone change the part yet are expected to leave no stream.
    struct Case {
        const char* name;
        bool edits;
        bool results;
        bool pane;
        bool renames;
        bool checked;
        bool streamed;
    };
    const Case cases[] = {
        {"cell edits", true, false, false, false, false, true},
        {"results", false, true, false, false, false, true},
        {"cell edits and their results", true, true, false, false, false, true},
        {"a frozen pane last", true, true, true, false, false, true},
        {"cell edits behind the source check", true, false, false, false, true, true},
        {"results behind the source check, a frozen pane last", false, true, true, false, true, true},
        {"renames last", true, false, false, true, false, true},
        {"results, a frozen pane and renames last", false, true, true, true, false, true},
        {"renames alone", false, false, false, true, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WorksheetRewrites rewrites;
        if (test.edits) {
            rewrites.edits = &edits;
            rewrites.used_range = workbook::CellRange{{1, 1}, {100000, 2}};
        }
        if (test.results)
            rewrites.results = &results;
        if (test.pane)
            rewrites.frozen_pane = &pane;
        if (test.renames)
            rewrites.renames = &renames;
        if (test.checked)
            rewrites.phonetic_cells = &phonetic_cells;
        // A fresh object for each case, so no bytes carry over from the one before. It must
        // outlive the call, which writes to it through the pointer.
        detail::StreamedPartDeflate streamed;
        rewrites.output_stream = &streamed;
        auto output = rewrite_worksheet(xml, first_sheet_part, rewrites, SaveLimits{}, PartStreaming::Fused);
        ASSERT_TRUE(output.has_value()) << output.error().display();
        // An unchanged part would make the checks below pass without any rewrite having been
        // exercised.
        ASSERT_NE(*output, xml);
        // Terms 2 to 20 of each formula carry this prefix in the source, so finding none shows
        // that those were renamed, including where a handover fell inside a formula.
        if (test.renames) {
            EXPECT_EQ(output->find("+S!$A$"), std::string::npos);
        }
        auto deflated = streamed.finish(*output);
        ASSERT_EQ(deflated.has_value(), test.streamed);
        if (!deflated)
            continue;
        // The stream built in pieces must equal the one-shot deflate byte for byte. The checksum
        // and size are those of the uncompressed part, as a zip entry records them.
        EXPECT_EQ(deflated->stream_bytes(), xlsx::deflate_raw(*output).value());
        EXPECT_EQ(deflated->crc32, zip_crc32(*output));
        EXPECT_EQ(deflated->size, output->size());
    }

    // Handed bytes are used only where the part begins with them.
    const std::string head = xml.substr(0, 1000);
    std::string changed = xml;
    changed[500] = ' ';
    // The as_const gives all three pointers the same type, which the braced list needs in order to
    // be deduced.
    for (const std::string* part_bytes : {&xml, &std::as_const(changed), &head}) {
        detail::StreamedPartDeflate streamed;
        // Hands over 1001 bytes. The changed part differs at offset 500, inside that range, and
        // head is one byte too short to contain it, so only xml begins with what was handed over.
        streamed.written(std::string_view(xml).substr(0, 1001));
        auto deflated = streamed.finish(*part_bytes);
        ASSERT_EQ(deflated.has_value(), part_bytes == &xml);
        if (deflated) {
            // Only the first 1001 bytes were handed over, yet the result covers the whole part:
            // finish supplies the rest from its argument.
            EXPECT_EQ(deflated->stream_bytes(), xlsx::deflate_raw(xml).value());
        }
    }
    // After restart the earlier bytes no longer count, and with nothing written since, finish has
    // no stream to give.
    detail::StreamedPartDeflate restarted;
    restarted.written(changed);
    restarted.restart();
    EXPECT_FALSE(restarted.finish(xml).has_value());
}

} // namespace
} // namespace brindlex::xlsx
