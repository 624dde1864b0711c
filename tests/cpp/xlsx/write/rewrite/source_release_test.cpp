#include "brindlex/xlsx/write/rewrite/source_part_bytes.h"

#include "brindlex/xlsx/package/sliced_deflate.h"
#include "brindlex/xlsx/write/archive/streamed_part_deflate.h"
#include "brindlex/xlsx/write/rewrite/rewritten_package.h"
#include "brindlex/xlsx/write/rewrite/worksheet_rewrite.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace brindlex::xlsx {
namespace {
namespace given_back {

using workbook::CellValue;
using testing::content_edit;
using testing::first_sheet_part;

// Every test of this binary runs with each range of a source part given back
// overwritten, and the part given back at every row: a save or a round trip
// that read a byte given back fails its check or differs.
void scribble(char* bytes, std::size_t size) { std::memset(bytes, 0xA5, size); }

class ScribbleOverGivenBackSource final : public ::testing::Environment {
public:
    void SetUp() override { detail::set_released_source_hook(scribble, 1); }
    void TearDown() override { detail::set_released_source_hook(nullptr); }
};

[[maybe_unused]] ::testing::Environment* const scribbling =
    ::testing::AddGlobalTestEnvironment(new ScribbleOverGivenBackSource);

// Rows of a number, a shared-string cell and, on every 500th row from the
// second, a formula, to past `bytes`; `last` is the last row's number.
std::string rows_sheet(std::size_t bytes, std::uint32_t& last)
{
    std::string rows;
    std::uint32_t row = 1;
    for (; rows.size() < bytes; ++row) {
        const std::string number = std::to_string(row);
        rows += "<row r=\"" + number + "\" spans=\"1:3\"><c r=\"A" + number + "\"><v>" + number + "</v></c>";
        if (row % 500 == 2)
            rows += "<c r=\"B" + number + "\" s=\"1\"><f>A" + number + "*2</f><v>" + std::to_string(row * 2) +
                    "</v></c>";
        rows += "<c r=\"C" + number + "\" t=\"s\"><v>0</v></c></row>";
    }
    last = row - 1;
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<dimension ref=\"A1:C9\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetData>" +
           rows + "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\"/></worksheet>";
}

struct Rewritten {
    std::pair<bool, std::string> outcome;
    CopiedRowsByPart copied;
    std::vector<WrittenFormulaCell> written;
    SourceCellStyles styles;
    std::optional<std::string> deflated;  // as the output was written
};

// The fused rewrite of `xml` as a save runs it, over the part given back as
// it goes (`given_back` tells whether any was) or over a string.
Rewritten rewrite(const std::string& xml, WorksheetRewrites rewrites, bool in_pages, bool* given_back = nullptr)
{
    detail::SourcePartBytes source = in_pages ? detail::SourcePartBytes::in_pages(xml) : detail::SourcePartBytes(xml);
    Rewritten result;
    std::vector<CopiedRows> copied;
    rewrites.copied_rows = &copied;
    rewrites.written_cells = &result.written;
    if (rewrites.edits)
        rewrites.written_styles = &result.styles;
    rewrites.source = &source;
    detail::StreamedPartDeflate streamed;
    rewrites.output_stream = &streamed;
    auto plan = put_worksheet_in_order(source, first_sheet_part, rewrites, SaveLimits{});
    if (!plan) {
        result.outcome = {false, plan.error().display()};
        return result;
    }
    auto output = rewrite_worksheet(source.view(), first_sheet_part, rewrites, SaveLimits{}, PartStreaming::Fused, *plan);
    if (given_back)
        *given_back = source.any_given_back() || source.copied_head.has_value();
    if (!output) {
        result.outcome = {false, output.error().display()};
        EXPECT_EQ(source.view(), xml) << "a failed rewrite leaves the part whole";
        return result;
    }
    detail::keep_copied_rows(result.copied, workbook::PartName::from_canonical(std::string(first_sheet_part)), source,
                             std::move(copied), std::move(result.written));
    if (auto deflated = streamed.finish(*output)) {
        result.deflated = deflated->stream_bytes();
        EXPECT_EQ(*result.deflated, xlsx::deflate_raw(*output).value());
    }
    result.outcome = {true, std::move(*output)};
    return result;
}

void expect_same(const Rewritten& released, const Rewritten& whole)
{
    EXPECT_EQ(released.outcome, whole.outcome);
    EXPECT_EQ(released.styles, whole.styles);
    EXPECT_EQ(released.deflated, whole.deflated);
    ASSERT_EQ(released.copied.size(), whole.copied.size());
    for (const auto& [name, rows] : whole.copied) {
        const CopiedRowsOfPart& other = released.copied.at(name);
        ASSERT_TRUE(other.source_head && rows.source_head);
        EXPECT_EQ(*other.source_head, *rows.source_head);
        EXPECT_EQ(other.source_size, rows.source_size);
        EXPECT_EQ(other.runs, rows.runs);
        EXPECT_EQ(other.written, rows.written);
    }
}

// The part given back as the first pass passes it gives what the part held
// whole gives: the output and its stream deflated as it was written, the
// copied runs with their digests and the head before them, the formula
// cells written and the styles, for edits and
// results at the start, the middle and the end of the rows, with a frozen
// pane behind them, and with edits that add rows and cells.
TEST(SourceRelease, APartGivenBackAsItIsPassedRewritesAsAWholeOne)
{
    std::uint32_t last = 0;
    const std::string xml = rows_sheet(std::size_t{3} << 20, last);
    const CellEditMap edits = {{{1, 1}, content_edit(1, 1, CellValue::number(-1))},
                               {{7, 4}, content_edit(7, 4, CellValue::number(7))},
                               {{last / 2, 1}, content_edit(last / 2, 1, CellValue::number(1000))},
                               {{last / 2, 3}, CellEdit{}},
                               {{last + 100, 2}, content_edit(last + 100, 2, CellValue::number(5))}};
    const std::uint32_t middle = last / 1000 * 500 + 2;
    const std::uint32_t late = (last - 2) / 500 * 500 + 2;
    const MaterializationTargets results = {{2, 2, CellValue::number(20), true},
                                            {middle, 2, CellValue::number(2000), true},
                                            {late, 2, CellValue::number(3), true}};
    const std::optional<workbook::FrozenPane> pane = workbook::new_frozen_pane(2, 1).value();
    struct Case {
        const char* name;
        bool edits;
        bool results;
        bool pane;
    };
    const Case cases[] = {
        {"cell edits", true, false, false},
        {"results", false, true, false},
        {"cell edits and their results", true, true, false},
        {"a frozen pane last", true, true, true},
        {"results, a frozen pane last", false, true, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WorksheetRewrites rewrites;
        if (test.edits) {
            rewrites.edits = &edits;
            rewrites.used_range = workbook::CellRange{{1, 1}, {last + 100, 4}};
        }
        if (test.results)
            rewrites.results = &results;
        if (test.pane)
            rewrites.frozen_pane = &pane;
        bool given_back = false;
        const Rewritten released = rewrite(xml, rewrites, true, &given_back);
        const Rewritten whole = rewrite(xml, rewrites, false);
        ASSERT_TRUE(whole.outcome.first) << whole.outcome.second;
        EXPECT_TRUE(given_back);
        EXPECT_FALSE(whole.copied.empty());
        EXPECT_TRUE(whole.deflated.has_value());
        expect_same(released, whole);
    }
}

// A rewrite that fails once the part was given back runs again over the part
// read again, and fails as it fails over the part whole; so does one that
// fails before any was given back.
TEST(SourceRelease, AFailureAfterThePartWasGivenBackIsTheWholePartsFailure)
{
    std::uint32_t last = 0;
    const std::string xml = rows_sheet(std::size_t{1} << 20, last);
    const CellEditMap missing = {{{3, 1}, content_edit(3, 1, CellValue::number(1))},
                                 {{4, 200}, CellEdit{workbook::Cell{CellValue::number(2), {}, 4, 200}, std::nullopt,
                                                     0, CellRewrite::StyleOnly}}};
    // Column A holds numbers: a result there lacks its formula.
    const MaterializationTargets no_formula = {{2, 2, CellValue::number(4), true},
                                               {last - 1, 1, CellValue::number(9), true}};
    const MaterializationTargets early = {{1, 1, CellValue::number(9), true}};
    struct Case {
        const char* name;
        const CellEditMap* edits;
        const MaterializationTargets* results;
    };
    const Case cases[] = {
        {"a restyle of a cell the part lacks", &missing, nullptr},
        {"a late result without a formula", nullptr, &no_formula},
        {"a late result without a formula behind edits", &missing, &no_formula},
        {"an early result without a formula", nullptr, &early},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WorksheetRewrites rewrites;
        if (test.edits) {
            rewrites.edits = test.edits;
            rewrites.used_range = workbook::CellRange{{1, 1}, {last, 200}};
        }
        rewrites.results = test.results;
        const Rewritten released = rewrite(xml, rewrites, true);
        const Rewritten whole = rewrite(xml, rewrites, false);
        EXPECT_FALSE(whole.outcome.first);
        EXPECT_EQ(released.outcome, whole.outcome);
    }
}

} // namespace given_back
} // namespace
} // namespace brindlex::xlsx
