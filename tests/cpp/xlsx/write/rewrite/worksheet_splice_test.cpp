/*
 * Checks that a worksheet rewrite which copies untouched rows and cells as spans of source bytes
 * gives the same outcome as one that streams every event, and that the order check, the order step
 * and the splice planner agree on what counts as ascending. Two tests cross one table of sheet
 * texts with one table of edits and results; the others use small tables of rows or the plain
 * rows, with exact faults or ranges. A rewrite borrows its edits, results and output lists through
 * pointers, so each test keeps these alive in locals or loop variables around the call.
 */
#include "brindlex/xlsx/write/rewrite/sheet_data_order.h"
#include "brindlex/xlsx/write/rewrite/worksheet_rewrite.h"
#include "brindlex/xlsx/write/rewrite/worksheet_splice.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace brindlex::xlsx {
namespace {

using workbook::CellAddress;
using workbook::CellValue;
using testing::first_sheet_part;
using testing::write_outcome;

// The data goes in unchanged, so a caller that passes a prefix must already have put it on the
// tags of the data. With prefix x the root is x:worksheet and declares xmlns:x; with an empty
// prefix the same namespace becomes the default one. The x14ac namespace is declared in both cases
// because plain_rows carries an x14ac:dyDescent attribute, which would otherwise be unbound.
std::string spliced_sheet(std::string_view data, std::string_view prefix = "")
{
    std::string p = prefix.empty() ? std::string() : std::string(prefix) + ":";
    std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + p + "worksheet " + declaration + "=\"" +
           std::string(spreadsheetml_namespace) +
           "\" xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\"><" + p +
           "dimension ref=\"A1:D10\"/><" + p + "sheetViews><" + p + "sheetView workbookViewId=\"0\"/></" + p +
           "sheetViews>" + std::string(data) + "<" + p + "pageMargins left=\"0.7\"/></" + p + "worksheet>";
}

// The row and column go both into the key and into the cell, so the two cannot disagree. Returning
// a pair with a const address lets the tables below list edits in braces as a CellEditMap.
std::pair<const CellAddress, CellEdit> splice_write(std::uint32_t row, std::uint32_t column, workbook::CellContent content,
                                             CellRewrite rewrite = CellRewrite::Content, std::uint64_t style = 0)
{
    return {CellAddress{row, column},
            CellEdit{workbook::Cell{std::move(content), {}, row, column}, std::nullopt, style, rewrite}};
}

// A default-constructed CellEdit is what stands for a cleared cell. The address need not exist in
// the source: target_sets also clears A6, although plain_rows has no row 6.
std::pair<const CellAddress, CellEdit> splice_clear(std::uint32_t row, std::uint32_t column)
{
    return {CellAddress{row, column}, CellEdit{}};
}

// Rows shaped as writers shape them: white space between rows and cells,
// row attributes, shared strings, inline text, a shared formula over rows
// 1 to 3, a self-closing row and gaps in the row numbers.
const std::string plain_rows =
    "<sheetData>\n"
    R"(  <row r="1" spans="1:4" x14ac:dyDescent="0.25"><c r="A1" s="1"><v>1</v></c><c r="B1" t="s"><v>0</v></c><c r="C1"><f t="shared" ref="C1:C3" si="0">A1*2</f><v>2</v></c><c r="D1" t="inlineStr"><is><t xml:space="preserve"> a&amp;b </t></is></c></row>)"
    "\n"
    R"(  <row r="2" spans="1:4" ht="20" customHeight="1"><c r="A2"><v>2</v></c><c r="C2"><f t="shared" si="0"/><v>4</v></c></row>)"
    "\n"
    R"(  <row r="3"><c r="A3"><v>3</v></c><c r="B3" t="str"><f>"x"&amp;A3</f><v>x3</v></c><c r="C3"><f t="shared" si="0"/><v>6</v></c></row>)"
    "\n"
    R"(  <row r="5" spans="1:4"/>)"
    "\n"
    R"(  <row r='7' s="2" customFormat="1"><c r='A7' s='2'><v>7.5</v></c><c r="D7" t="b"><v>1</v></c></row>)"
    "\n"
    R"(  <row r="10"><c r="A10"><f>SUM(A1:A7)</f><v>13.5</v></c><c r="B10" t="e"><v>#N/A</v></c></row>)"
    "\n</sheetData>";

// The name is more than a label: CopiedRowsHoldTheSourceRowsTheySay looks it up in its irregular
// set. Renaming a fixture here without renaming it there silently drops the check that its sheet
// reports no copied runs.
struct Fixture {
    std::string name;
    std::string xml;
};

// Derives nearly every sheet from plain_rows by one or two text replacements, so a fixture differs
// from the plain case just in the feature its name gives.
std::vector<Fixture> fixtures()
{
    // Replaces the first occurrence only, on its own copy of the text. The searched text must be
    // present: otherwise find gives npos and replace throws std::out_of_range, so an edit to
    // plain_rows that removes a needle stops the test instead of leaving a fixture equal to the
    // plain one.
    auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    std::string prefixed = plain_rows;
    for (std::string_view name : {"sheetData", "row", "c", "v", "f", "is", "t"}) {
        for (std::string_view form : {"<", "</"}) {
            std::string from = std::string(form) + std::string(name);
            std::string to = std::string(form) + "x:" + std::string(name);
            // The search resumes behind the text just inserted. The test of the next character
            // accepts whole names only, so the needle for c turns the start of a cell tag into x:c
            // but would leave a longer name beginning with c alone.
            for (std::size_t at = prefixed.find(from); at != std::string::npos; at = prefixed.find(from, at + to.size()))
                if (char next = prefixed[at + from.size()]; next == ' ' || next == '>' || next == '/')
                    prefixed.replace(at, from.size(), to);
        }
    }
    // Some replacements break the order or the numbering. Row 5 renumbered as 2 makes the rows
    // read 1, 2, 3, 2, 7, 10, and A7 turned into A8 puts a cell of row 8 inside row 7. Others keep
    // the sheet regular but vary its spelling, such as white space in end tags or a self-closing
    // cell. The deep content nests its innermost element eight levels down, counting the worksheet
    // as one.
    return {
        {"plain rows", spliced_sheet(plain_rows)},
        {"prefixed rows", spliced_sheet(prefixed, "x")},
        {"end tags with white space", spliced_sheet(replaced(replaced(plain_rows, "<v>4</v></c></row>", "<v>4</v ></c></row >"),
                                                     "<v>7.5</v></c>", "<v>7.5</v\n></c>"))},
        {"a comment and CDATA in rows",
         spliced_sheet(replaced(replaced(plain_rows, "<v>3</v>", "<v><!-- three -->3</v>"), "<v>7.5</v>", "<v><![CDATA[7.5]]></v>"))},
        {"a processing instruction between rows", spliced_sheet(replaced(plain_rows, "\n  <row r=\"5\"", "<?keep me?><row r=\"5\""))},
        {"a row without a number", spliced_sheet(replaced(plain_rows, "<row r=\"3\">", "<row>"))},
        {"rows out of order", spliced_sheet(replaced(plain_rows, "<row r=\"5\"", "<row r=\"2\""))},
        {"a row number with a sign", spliced_sheet(replaced(plain_rows, "<row r=\"5\"", "<row r=\"+5\""))},
        {"cells out of order in a row", spliced_sheet(replaced(plain_rows, "<c r=\"D7\"", "<c r=\"0D7\""))},
        {"cells out of column order", spliced_sheet(replaced(plain_rows, R"(<c r="A3"><v>3</v></c>)", R"(<c r="D3"><v>3</v></c>)"))},
        {"a cell outside its row", spliced_sheet(replaced(plain_rows, "<c r='A7'", "<c r='A8'"))},
        {"a reference with a character reference", spliced_sheet(replaced(plain_rows, "<c r='A7'", "<c r='A&#55;'"))},
        {"a cell without a reference", spliced_sheet(replaced(plain_rows, "<c r=\"A10\">", "<c>"))},
        {"a namespace declared in a row",
         spliced_sheet(replaced(plain_rows, R"(<c r="A2">)", R"(<c r="A2" xmlns:q="urn:q"><q:note/>)"))},
        {"deep content",
         spliced_sheet(replaced(plain_rows, "<c r=\"D7\" t=\"b\"><v>1</v>", "<c r=\"D7\" t=\"b\"><v>1</v><a><b><c><d/></c></b></a>"))},
        // Cell tags near the common `<c r="A1">` read the short way.
        {"self-closing cells and a long value",
         spliced_sheet(replaced(replaced(plain_rows, R"(<c r="A3"><v>3</v></c>)", R"(<c r="A3"/>)"), "<v>13.5</v>",
                        "<v>13.500000000000000000000000000001</v>"))},
        {"a reference to a row with one more digit", spliced_sheet(replaced(plain_rows, R"(<c r="A2">)", R"(<c r="A22">)"))},
        {"a reference of four letters", spliced_sheet(replaced(plain_rows, R"(<c r="A2">)", R"(<c r="AAAA2">)"))},
        {"white space after a reference", spliced_sheet(replaced(plain_rows, R"(<c r="A2">)", R"(<c r="A2" >)"))},
        {"no rows", spliced_sheet("<sheetData/>")},
        {"rows after other elements", spliced_sheet(replaced(plain_rows, "<sheetData>", "<sheetData><extLst/>"))},
    };
}

// One set of changes to apply to every fixture. The tests pass the addresses of edits and results
// into WorksheetRewrites, and leave the pointer alone when the container is empty, so a set with
// neither exercises a rewrite that has no cell targets at all.
struct Targets {
    std::string name;
    CellEditMap edits;
    MaterializationTargets results;
    bool frozen_pane = false;
};

std::vector<Targets> target_sets()
{
    // These are the five formula cells of plain_rows with the values already cached there, in
    // ascending row and column order: C1, C2, B3, C3 and A10. For A10 the sum is 1 + 2 + 3 + 7.5 =
    // 13.5. The flag is true for a formula cell and false for the spill members further down.
    const MaterializationTargets formulas = {{1, 3, CellValue::number(2), true},
                                             {2, 3, CellValue::number(4), true},
                                             {3, 2, CellValue::text("x3"), true},
                                             {3, 3, CellValue::number(6), true},
                                             {10, 1, CellValue::number(13.5), true}};
    // The edits stay within row 12 and column D, which is the used range both crossing tests set
    // by hand. An edit placed further out needs that range widened as well. Row 12 lies behind the
    // last source row, rows 4 and 8 fall into gaps, and row 5 exists but is self-closing.
    return {
        {"an edit in the first row", {splice_write(1, 1, CellValue::number(9))}, {}},
        {"an edit in a middle row", {splice_write(3, 1, CellValue::text("a<b"))}, {}},
        {"an edit in the last row", {splice_write(10, 2, CellValue::logical(true))}, {}},
        {"a cell between two cells", {splice_write(7, 2, CellValue::number(1))}, {}},
        {"new rows between, before and after the rows",
         {splice_write(4, 2, CellValue::number(4)), splice_write(8, 1, CellValue::number(8)), splice_write(12, 1, CellValue::number(12))},
         {}},
        {"a new cell in a self-closing row", {splice_write(5, 3, CellValue::number(5))}, {}},
        {"cleared cells, present and absent", {splice_clear(2, 1), splice_clear(2, 3), splice_clear(6, 1), splice_clear(7, 1), splice_clear(7, 4)}, {}},
        {"a restyled cell", {splice_write(7, 1, CellValue::number(0), CellRewrite::StyleOnly, 3)}, {}},
        {"the anchor of a shared formula and its followers",
         {splice_write(1, 3, testing::formula("A1*3")), splice_write(2, 3, testing::formula("A2*2")),
          splice_write(3, 3, testing::formula("A3*2"))},
         {}},
        {"cached values rewritten", {}, formulas},
        {"an edit and its results", {splice_write(1, 1, CellValue::number(9))}, formulas, true},
        {"a spill member cleared and one added",
         {},
         {{2, 2, CellValue::number(1), false},
          {4, 1, std::nullopt, false, std::nullopt, true},
          {7, 3, CellValue::number(3), false}}},
        {"a result without its formula cell", {}, {{7, 3, CellValue::number(3), true}}},
        // A member the edits clear and the results write again, before a kept cell.
        {"a cleared cell written again as a member", {splice_clear(7, 1)}, {{7, 1, CellValue::number(3), false}}},
        {"no target but the frozen pane", {}, {}, true},
    };
}

// Every fixture under every target set: the spliced stream gives what the
// stream of every event gives, written styles and failures included.
TEST(WorksheetSplice, SplicedRewriteMatchesTheFullStream)
{
    // Freezes one row and no columns. The rewrite takes a pointer to the optional, so the pane has
    // to be a named local that outlives the loops.
    const std::optional<workbook::FrozenPane> pane = workbook::new_frozen_pane(1, 0).value();
    SaveLimits shallow;
    // An inline text sits six deep: worksheet, sheetData, row, c, is, t. The plain rows therefore
    // just fit, while the fixture with deep content reaches eight and goes past the limit, which
    // brings failures into the comparison.
    shallow.max_xml_depth = 6;
    const SaveLimits limits_cases[] = {SaveLimits{}, shallow};
    int spliced = 0;
    int written = 0;
    for (const Fixture& fixture : fixtures()) {
        for (const Targets& targets : target_sets()) {
            for (const SaveLimits& limits : limits_cases) {
                SCOPED_TRACE(fixture.name + ", " + targets.name + ", depth " + std::to_string(limits.max_xml_depth));
                WorksheetRewrites rewrites;
                // The used range is set together with the edits and is left alone for sets that
                // carry results only.
                if (!targets.edits.empty()) {
                    rewrites.edits = &targets.edits;
                    rewrites.used_range = workbook::CellRange{{1, 1}, {12, 4}};
                }
                if (!targets.results.empty())
                    rewrites.results = &targets.results;
                if (targets.frozen_pane)
                    rewrites.frozen_pane = &pane;
                // Each run gets its own style record. Sharing one would let the second run write
                // into the first one's result and make the comparison below meaningless.
                SourceCellStyles spliced_styles;
                SourceCellStyles streamed_styles;
                rewrites.written_styles = &spliced_styles;
                // The first run leaves splice_untouched at its default; the second uses the same
                // rewrites with the flag turned off and a fresh style record. Everything else must
                // stay equal between the two calls, or a difference in outcome would no longer
                // point to the splicing.
                auto with_splices = write_outcome(rewrite_worksheet(fixture.xml, first_sheet_part, rewrites, limits, PartStreaming::Fused));
                rewrites.splice_untouched = false;
                rewrites.written_styles = &streamed_styles;
                auto streamed = write_outcome(rewrite_worksheet(fixture.xml, first_sheet_part, rewrites, limits, PartStreaming::Fused));
                // The outcome pairs success with text, so a rewrite that fails has to fail the
                // same way on both paths and not merely fail.
                EXPECT_EQ(with_splices, streamed);
                EXPECT_EQ(spliced_styles, streamed_styles);

                // The planner takes one list of addresses, so edits and results are joined and
                // sorted by row, then column. Duplicates stay in: the set that clears A7 and
                // writes it again as a member passes that address twice.
                std::vector<CellAddress> addresses;
                for (const auto& [address, edit] : targets.edits)
                    addresses.push_back(address);
                for (const MaterializationTarget& target : targets.results)
                    addresses.push_back(CellAddress{target.row, target.column});
                std::sort(addresses.begin(), addresses.end());
                // The bool adds one when the planner finds at least one range to copy. This asks
                // the planner directly, since the outcome of a rewrite does not show whether
                // anything was spliced.
                spliced += !detail::plan_untouched_ranges(fixture.xml, addresses, limits).empty();
                // Counts rewrites that succeed and change the sheet, so neither matching failures
                // nor matching no-ops can satisfy the threshold.
                written += with_splices.first && with_splices.second != fixture.xml;
            }
        }
    }
    // The table reaches spliced rewrites that succeed, not only refusals.
    EXPECT_GT(spliced, 250);
    // There are 21 fixtures, 15 target sets and 2 limits, hence 630 combinations. Both thresholds
    // are lower bounds that keep the test from passing when nearly everything falls back or fails;
    // removing fixtures or sets may mean lowering them.
    EXPECT_GT(written, 200);
}

// The order check of a written part: rows, then cells within their row,
// each after the one before; what carries no reference is passed over.
TEST(WorksheetSplice, OrderFaultsOfAWrittenPart)
{
    // An empty fault means the rows are in order. Ascending is strict, so B2 after B2 is a fault
    // just like H2 after I2, and a cell whose reference names another row, B3 in row 2, is
    // reported with the message for columns.
    const struct {
        std::string_view rows;
        std::optional<std::string_view> fault;
    } cases[] = {
        {R"(<row r="1"><c r="A1"/><c r="C1"><v>1</v></c></row><row r="3"><c r="B3"/></row>)", std::nullopt},
        {R"(<row r="2"><c r="I2"/><c r="H2" t="n"><v>2</v></c></row>)",
         "worksheet cells are not in ascending column order"},
        {R"(<row r="2"><c r="B2"/><c r="B2"/></row>)", "worksheet cells are not in ascending column order"},
        {R"(<row r="2"><c r="B3"/></row>)", "worksheet cells are not in ascending column order"},
        {R"(<row r="3"/><row r="2"/>)", "worksheet rows are not in ascending order"},
        // A cell inside a cell is no cell of the row; a comment hides its text.
        {R"(<row r="2"><c r="B2"><is><c r="A2"/></is></c><!-- <c r="A2"/> --><c r="C2"/></row>)", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.rows);
        EXPECT_EQ(detail::sheet_data_order_fault(spliced_sheet("<sheetData>" + std::string(test.rows) + "</sheetData>")),
                  test.fault);
        // The same rows again, now inside a prefixed sheetData while their own tags keep the
        // default namespace. Both names resolve to the same namespace, so the check must not
        // expect rows to share the prefix of their parent.
        EXPECT_EQ(detail::sheet_data_order_fault(
                      spliced_sheet("<x:sheetData xmlns:x=\"" + std::string(spreadsheetml_namespace) + "\">" + std::string(test.rows) +
                            "</x:sheetData>")),
                  test.fault);
    }
}

// The order step of a rewrite reads the order off the splice planner: it
// gives the bytes the whole-sheet mend gives, and hands over a plan only for
// a sheet the order check finds in order, whatever the prefix or the rows.
TEST(WorksheetSplice, TheOrderStepMendsWhatTheOrderCheckFaults)
{
    // The position of a case matters: the end of the test names cases 0 and 7 as the ones that get
    // a plan. Add new cases at the end, or adjust those indexes.
    const std::string_view rows_cases[] = {
        R"(<row r="1"><c r="A1"/><c r="C1"><v>1</v></c></row><row r="3"><c r="B3"/></row>)",
        R"(<row r="2"><c r="I2"/><c r="H2" t="n"><v>2</v></c></row>)",
        R"(<row r="3"/><row r="2"><c r="A2"><v>2</v></c></row>)",
        R"(<row r="2"><c r="A2"/></row><row r="1"/><row r="2" ht="20"><c r="B2"/></row>)",
        // Read by the planner's slower paths: a comment, a cell without a
        // reference, a row without a number; the mend decides for them.
        R"(<row r="2"><c r="B2"/><!-- <c r="A2"/> --><c r="A2"/></row>)",
        R"(<row r="2"><c><v>1</v></c><c r="A2"/></row>)",
        R"(<row><c r="B1"/></row><row r="1"><c r="A1"/></row>)",
        R"(<row r="1"><c r="A1"><is><t>x</t></is></c><c r="B1" s="1"><f>A1</f><v>0</v></c></row>)",
    };
    const CellEditMap edits{splice_write(1, 2, CellValue::number(5))};
    SaveLimits shallow;
    // Worksheet, sheetData and row use up three levels, so the cells, which every case contains,
    // lie one level too deep. No case may get a plan under this limit.
    shallow.max_xml_depth = 3;
    for (const SaveLimits& limits : {SaveLimits{}, shallow}) {
        for (std::string_view prefix : {"", "x"}) {
            for (std::string_view rows : rows_cases) {
                SCOPED_TRACE(std::string(rows) + ", prefix " + std::string(prefix) + ", depth " +
                             std::to_string(limits.max_xml_depth));
                std::string data(rows);
                if (!prefix.empty())
                    for (std::string_view from : {"<row", "</row>", "<c ", "<c>", "</c>", "<v>", "</v>", "<f>", "</f>",
                                                  "<is>", "</is>", "<t>", "</t>"}) {
                        // The cut falls behind the opening bracket, or behind bracket and slash
                        // for an end tag, so the prefix lands directly before the name. The
                        // needles for c carry the character that follows the name, which keeps
                        // them from matching longer names.
                        const std::size_t cut = from[1] == '/' ? 2 : 1;
                        const std::string to = std::string(from.substr(0, cut)) + "x:" + std::string(from.substr(cut));
                        // Moving on by the length of the replacement steps over the text just
                        // written.
                        for (std::size_t at = 0; (at = data.find(from, at)) != std::string::npos; at += to.size())
                            data.replace(at, from.size(), to);
                    }
                const std::string xml = spliced_sheet((prefix.empty() ? "<sheetData>" : "<x:sheetData>") + data +
                                                  (prefix.empty() ? "</sheetData>" : "</x:sheetData>"),
                                              prefix);
                WorksheetRewrites rewrites;
                rewrites.edits = &edits;
                // Both functions change the string they are given, so each works on its own copy
                // and xml remains the untouched source for the checks below.
                std::string mended = xml;
                auto whole = detail::put_sheet_data_in_order(mended, first_sheet_part, limits);
                std::string stepped = xml;
                auto plan = put_worksheet_in_order(stepped, first_sheet_part, rewrites, limits);
                // The result is nested: the outer level tells whether the step succeeded, the
                // inner one whether it hands over a plan. The step must fail exactly when the
                // whole-sheet mend fails, and after a failure there is nothing to look into, hence
                // the skip.
                ASSERT_EQ(plan.has_value(), whole.has_value());
                if (!plan)
                    continue;
                EXPECT_EQ(stepped, mended);
                // A plan describes positions in the sheet, so it is only usable if the step left
                // the bytes as they were.
                if (plan->has_value()) {
                    EXPECT_EQ(detail::sheet_data_order_fault(xml), std::nullopt);
                    EXPECT_EQ(stepped, xml);
                }
                // Cases 0 and 7 are in order and free of anything the planner reads on a slower
                // path. The others get no plan, even where the mend finds nothing to move. The
                // comparison is by content, so it holds for the prefixed round too, where rows is
                // still the unprefixed text.
                EXPECT_EQ(plan->has_value(),
                          limits.max_xml_depth > 3 && (rows == rows_cases[0] || rows == rows_cases[7]));
                // The rewrite given the plan writes what it writes planning itself.
                EXPECT_EQ(write_outcome(rewrite_worksheet(stepped, first_sheet_part, rewrites, limits, PartStreaming::Fused, *plan)),
                          write_outcome(rewrite_worksheet(stepped, first_sheet_part, rewrites, limits, PartStreaming::Fused)));
            }
        }
    }
}

// The runs a spliced rewrite reports as copied hold the source's bytes where
// it says, whole rows or cells of one row, with the rows and cells it says;
// a sheet whose rows the scan could not all read reports none. The formula
// cells it reports written, in any sheet, are the bytes it wrote where it
// says, recorded as they read.
TEST(WorksheetSplice, CopiedRowsHoldTheSourceRowsTheySay)
{
    // Builds twelve rows that are almost free of formulas, which gives long runs to copy. Row 6 is
    // self-closing, and row 9 alone has a formula, in C9, because copied runs must not contain
    // one.
    const std::string values = [] {
        std::string rows = "<sheetData>";
        for (int row = 1; row <= 12; ++row) {
            const std::string r = std::to_string(row);
            rows += row == 6 ? "<row r=\"6\" hidden=\"1\"/>"
                             : "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c><c r=\"B" + r +
                                   "\" s=\"1\"/>" + (row == 9 ? "<c r=\"C9\"><f>A9</f><v>9</v></c>" : "") + "</row>";
        }
        return rows + "</sheetData>";
    }();
    std::vector<Fixture> cases = fixtures();
    cases.push_back({"values", spliced_sheet(values)});
    // Cuts off the closing sheetData tag, which is 12 characters long, and appends a row without a
    // number before closing again. The scan gets through twelve good rows before it meets the bad
    // one, and still no run may be reported.
    cases.push_back({"values, a row without a number last",
                     spliced_sheet(values.substr(0, values.size() - 12) + "<row><c r=\"A13\"/></row></sheetData>")});
    // Sheets with a row the scan stops at.
    const std::set<std::string> irregular{"a comment and CDATA in rows",
                                          "a processing instruction between rows",
                                          "a row without a number",
                                          "rows out of order",
                                          "a row number with a sign",
                                          "cells out of order in a row",
                                          "cells out of column order",
                                          "a cell outside its row",
                                          "a reference with a character reference",
                                          "a cell without a reference",
                                          "rows after other elements",
                                          "values, a row without a number last"};
    // A row's number as its tag writes it, in either quote.
    auto numbered = [](std::string_view tag_text, std::uint32_t row) {
        // The closing quote belongs to the needle, so row 1 is not found in a tag that says 10.
        const std::string number = std::to_string(row);
        return tag_text.find("r=\"" + number + "\"") != std::string_view::npos ||
               tag_text.find("r='" + number + "'") != std::string_view::npos;
    };
    // A cell's reference as its tag writes it.
    auto referenced = [](std::string_view tag_text, std::uint32_t column, std::uint32_t row) {
        std::string letters;
        // Column letters count from 1 with no zero digit, hence the minus one in each step. For
        // column 28, 27 % 26 = 1 gives B and 27 / 26 = 1 remains; then 0 gives A in front, so the
        // result is AB.
        for (std::uint32_t left = column; left > 0; left = (left - 1) / 26)
            letters.insert(letters.begin(), static_cast<char>('A' + (left - 1) % 26));
        const std::string reference = letters + std::to_string(row);
        return tag_text.find("r=\"" + reference + "\"") != std::string_view::npos ||
               tag_text.find("r='" + reference + "'") != std::string_view::npos;
    };
    const SaveLimits limits;
    std::size_t runs = 0;
    std::size_t cell_runs = 0;
    std::size_t written_cells = 0;
    for (const Fixture& fixture : cases) {
        for (const Targets& targets : target_sets()) {
            SCOPED_TRACE(fixture.name + ", " + targets.name);
            WorksheetRewrites rewrites;
            if (!targets.edits.empty()) {
                rewrites.edits = &targets.edits;
                rewrites.used_range = workbook::CellRange{{1, 1}, {12, 4}};
            }
            if (!targets.results.empty())
                rewrites.results = &targets.results;
            // Both lists are fresh for each combination, because the checks below treat all their
            // entries as coming from this one rewrite.
            std::vector<CopiedRows> copied;
            rewrites.copied_rows = &copied;
            std::vector<WrittenFormulaCell> cells;
            rewrites.written_cells = &cells;
            auto written = rewrite_worksheet(fixture.xml, first_sheet_part, rewrites, limits, PartStreaming::Fused);
            // A failed rewrite has no output for offsets to point into, so it must not leave
            // entries behind.
            if (!written) {
                EXPECT_TRUE(copied.empty());
                EXPECT_TRUE(cells.empty());
                continue;
            }
            // Holds the end of the previous cell. Each cell must start at or after it, which
            // proves the records ascend and do not overlap. The two assertions also keep the
            // substr below within the output.
            std::size_t after_cell = 0;
            for (const WrittenFormulaCell& cell : cells) {
                ++written_cells;
                ASSERT_GE(cell.output_begin, after_cell);
                after_cell = cell.output_begin + cell.size;
                ASSERT_LE(after_cell, written->size());
                const std::string_view text = std::string_view(*written).substr(cell.output_begin, cell.size);
                // Reading the written bytes again must give an equal record, so what the rewrite
                // noted while writing cannot drift from what the text says.
                EXPECT_EQ(written_formula_cell(text, cell.output_begin, cell.row, cell.column), cell) << text;
            }
            if (irregular.contains(fixture.name)) {
                EXPECT_TRUE(copied.empty());
            }
            // Runs are held to the same rule as the cells above: ascending in the output and never
            // overlapping.
            std::size_t after = 0;
            for (const CopiedRows& run : copied) {
                ++runs;
                ASSERT_GE(run.output_begin, after);
                after = run.output_begin + run.size;
                const std::string_view text = std::string_view(*written).substr(run.output_begin, run.size);
                // The offsets in source and output usually differ once an edit before the run
                // changes the length, so each side is cut with its own offset and the shared size.
                EXPECT_EQ(text, fixture.xml.substr(run.source_begin, run.size));
                // A first column of 0 marks a run of whole rows; columns count from 1, so 0 cannot
                // be a real one.
                if (run.rows.first_column != 0) {
                    // Cells of one row, from the first column it names to the last.
                    ++cell_runs;
                    EXPECT_EQ(run.rows.first_row, run.rows.last_row) << text;
                    EXPECT_LE(run.rows.first_column, run.rows.last_column) << text;
                    EXPECT_TRUE(text.starts_with("<c ") || text.starts_with("<x:c ")) << text;
                    EXPECT_EQ(text.find("<row"), std::string_view::npos) << text;
                    EXPECT_EQ(text.find("<x:row"), std::string_view::npos) << text;
                    // Everything up to the first closing bracket is the tag of the first cell,
                    // which must carry the first column the run claims.
                    EXPECT_TRUE(referenced(text.substr(0, text.find('>')), run.rows.first_column, run.rows.first_row))
                        << text;
                    // Searches backwards for both spellings of a cell tag and keeps the later hit.
                    // A spelling that does not occur is skipped, so the same code serves plain and
                    // prefixed sheets.
                    std::size_t last_cell = 0;
                    for (std::string_view start : {"<c ", "<x:c "})
                        if (std::size_t at = text.rfind(start); at != std::string_view::npos)
                            last_cell = std::max(last_cell, at);
                    EXPECT_TRUE(referenced(text.substr(last_cell, text.find('>', last_cell) - last_cell),
                                           run.rows.last_column, run.rows.first_row))
                        << text;
                } else {
                    EXPECT_TRUE(text.starts_with("<row ") || text.starts_with("<x:row ")) << text;
                    EXPECT_TRUE(numbered(text.substr(0, text.find('>')), run.rows.first_row)) << text;
                    // A run may end in a self-closing row, such as row 5 of the plain rows, hence
                    // the third ending.
                    EXPECT_TRUE(text.ends_with("</row>") || text.ends_with("</x:row>") || text.ends_with("/>"))
                        << text;
                    // The last row's tag is found like the last cell's above. In a run of a single
                    // row it is also the first tag, so both row numbers are then checked against
                    // the same text.
                    std::size_t last_row = 0;
                    for (std::string_view start : {"<row ", "<x:row "})
                        if (std::size_t at = text.rfind(start); at != std::string_view::npos)
                            last_row = std::max(last_row, at);
                    EXPECT_TRUE(numbered(text.substr(last_row, text.find('>', last_row) - last_row), run.rows.last_row))
                        << text;
                }
                // Counts the cell tags in the run's text independently of the rewrite. Here the
                // name cells means this number and not the list of written formula cells.
                std::uint64_t cells = 0;
                for (std::string_view start : {"<c ", "<x:c "})
                    for (std::size_t at = text.find(start); at != std::string_view::npos; at = text.find(start, at + 1))
                        ++cells;
                EXPECT_EQ(run.cells, cells) << text;
                // Formula cells are left out of the runs, so C9 of the values sheet has to fall
                // between them.
                EXPECT_EQ(text.find("<f"), std::string_view::npos) << text;
                EXPECT_EQ(text.find("<x:f"), std::string_view::npos) << text;
            }
        }
    }
    // The loops above check nothing when no run or cell is reported, so these bounds make sure
    // each kind of entry did occur.
    EXPECT_GT(runs, 20U);
    EXPECT_GT(cell_runs, 5U);
    EXPECT_GT(written_cells, 5U);
}

// Runs of rows or cells known to be in order are passed over: the order
// check then finds what the scan of every tag finds, at the seams around them.
TEST(WorksheetSplice, OrderFaultsAroundRunsKnownInOrder)
{
    // These two blocks surround every case below: rows 1 and 2 in front, rows 6 and 7 behind. That
    // leaves numbers 3 to 5 free for what goes between.
    const std::string first = R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="B2"/></row>)";
    const std::string last = R"(<row r="6"><c r="A6"/></row><row r="7"><c r="A7"/><c r="C7"/></row>)";
    const struct {
        std::string_view label;
        std::string between;
        std::optional<std::string_view> fault;
    } cases[] = {
        {"rows in order", R"(<row r="4"><c r="C4"/><c r="D4"/></row>)", std::nullopt},
        {"nothing between", "", std::nullopt},
        {"a row before the first run's last", R"(<row r="2"><c r="C2"/></row>)",
         "worksheet rows are not in ascending order"},
        {"a row past the second run's first", R"(<row r="6"/>)", "worksheet rows are not in ascending order"},
        {"cells out of order between", R"(<row r="4"><c r="D4"/><c r="C4"/></row>)",
         "worksheet cells are not in ascending column order"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        const std::string xml = spliced_sheet("<sheetData>" + first + test.between + last + "</sheetData>");
        const std::size_t first_at = xml.find(first);
        const std::size_t last_at = xml.find(last);
        // Each entry gives a begin offset, an end offset one past the last byte, and the first and
        // last row inside. The offsets are searched in the finished sheet because the length of
        // the middle part shifts the second run.
        const detail::OrderedRows known[] = {{first_at, first_at + first.size(), {1, 2}},
                                             {last_at, last_at + last.size(), {6, 7}}};
        // The fault must be the same with and without the known runs. At a seam the check has just
        // the stated numbers to go by: row 2 after a run ending in row 2 is a fault, and so is row
        // 6 before a run starting with row 6.
        EXPECT_EQ(detail::sheet_data_order_fault(xml, known), test.fault);
        EXPECT_EQ(detail::sheet_data_order_fault(xml), test.fault);
    }

    // A run of cells of row 4 is passed alike: its first cell held against
    // the one before it and its last against the one after, and only inside
    // a row of its number, however written.
    const std::string cells = R"(<c r="C4"/><c r="D4"><v>4</v></c>)";
    constexpr std::string_view cells_fault = "worksheet cells are not in ascending column order";
    // In the case of another number the rows themselves read 1, 2, 5, 6, 7 and are in order, so
    // the fault can only come from cells of row 4 standing in row 5. A row numbered 04 still
    // counts as row 4.
    const struct {
        std::string_view label;
        std::string row;
        std::optional<std::string_view> fault;
    } cell_cases[] = {
        {"cells in order", R"(<row r="4"><c r="B4"/>)" + cells + R"(<c r="E4"/></row>)", std::nullopt},
        {"the run alone in its row", R"(<row r="4">)" + cells + "</row>", std::nullopt},
        {"a cell at the run's first column before it", R"(<row r="4"><c r="C4"/>)" + cells + "</row>", cells_fault},
        {"a cell at the run's last column after it", R"(<row r="4">)" + cells + R"(<c r="D4"/></row>)", cells_fault},
        {"the run in a row of another number", R"(<row r="5">)" + cells + "</row>", cells_fault},
        {"the run in a row numbered with a leading zero", R"(<row r="04">)" + cells + "</row>", std::nullopt},
    };
    for (const auto& test : cell_cases) {
        SCOPED_TRACE(test.label);
        const std::string xml = spliced_sheet("<sheetData>" + first + test.row + last + "</sheetData>");
        const std::size_t first_at = xml.find(first);
        // The search is for the text of both cells together, so a lone C4 put before the run is
        // not mistaken for its start.
        const std::size_t cells_at = xml.find(cells);
        const std::size_t last_at = xml.find(last);
        // The middle entry names rows 4 to 4 and columns 3 to 4, that is C4 and D4. The entries
        // for whole rows leave the columns out.
        const detail::OrderedRows known[] = {{first_at, first_at + first.size(), {1, 2}},
                                             {cells_at, cells_at + cells.size(), {4, 4, 3, 4}},
                                             {last_at, last_at + last.size(), {6, 7}}};
        EXPECT_EQ(detail::sheet_data_order_fault(xml, known), test.fault);
        EXPECT_EQ(detail::sheet_data_order_fault(xml), test.fault);
    }
}

// What the scan takes: whole runs of untouched rows, and in a touched row the
// runs of cells around its targets; nothing once it meets what it cannot read.
TEST(WorksheetSplice, RangesCoverTheUntouchedRowsAndCells)
{
    const std::string xml = spliced_sheet(plain_rows);
    const SaveLimits limits;
    // Returns the text of each planned range, copied into strings, so the expectations can be
    // written as XML instead of offsets.
    auto spliced = [&](std::string_view source, std::vector<CellAddress> targets) {
        std::vector<std::string> texts;
        for (const detail::SplicedRange& range : detail::plan_untouched_ranges(source, targets, limits))
            texts.emplace_back(source.substr(range.begin, range.end - range.begin));
        return texts;
    };

    // One cell of row 3: the rows around it whole, row 3's other cells in two runs.
    auto ranges = spliced(xml, {{3, 2}});
    // B3 is the target, which leaves rows 1 and 2, then A3, then C3, then rows 5 to 10. The ranges
    // start and end at tags; the white space around them is not part of them.
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_TRUE(ranges[0].starts_with("<row r=\"1\"") && ranges[0].ends_with("<v>4</v></c></row>")) << ranges[0];
    EXPECT_EQ(ranges[1], R"(<c r="A3"><v>3</v></c>)");
    EXPECT_EQ(ranges[2], R"(<c r="C3"><f t="shared" si="0"/><v>6</v></c>)");
    EXPECT_TRUE(ranges[3].starts_with("<row r=\"5\"") && ranges[3].ends_with("<v>#N/A</v></c></row>")) << ranges[3];

    // A row the source lacks touches the row after it; none before the
    // first target is touched.
    ranges = spliced(xml, {{6, 1}});
    // Row 6 does not exist, so row 7 counts as touched. It has no target cell of its own, and its
    // two cells A7 and D7 therefore form one run, between rows 1 to 5 and row 10.
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_TRUE(ranges[0].starts_with("<row r=\"1\"") && ranges[0].ends_with("<row r=\"5\" spans=\"1:4\"/>"));
    EXPECT_EQ(ranges[1], R"(<c r='A7' s='2'><v>7.5</v></c><c r="D7" t="b"><v>1</v></c>)");
    EXPECT_TRUE(ranges[2].starts_with("<row r=\"10\""));

    // A row the scan cannot read stops it, and the run right before that row is left out.
    std::string unnumbered = xml;
    // The 10 characters replaced are the start of the tag together with its number, so row 7 stays
    // well formed but no longer says which row it is.
    unnumbered.replace(unnumbered.find("<row r='7'"), 10, "<row");
    // For row 6 the only run before the unreadable row is rows 1 to 5, which touches it and is
    // dropped, so nothing remains.
    EXPECT_TRUE(spliced(unnumbered, {{6, 1}}).empty());
    ranges = spliced(unnumbered, {{3, 2}});
    // With B3 as target, rows 1 and 2 and the cells A3 and C3 are settled before the scan stops.
    // Row 5 stands right before the unreadable row and is left out, as is everything behind.
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[2], R"(<c r="C3"><f t="shared" si="0"/><v>6</v></c>)");
}

} // namespace
} // namespace brindlex::xlsx
