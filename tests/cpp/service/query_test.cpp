/*
 * Exercises reading a workbook session: paged range reads, the workbook summary and the naming of
 * a single cell. Sessions are built in memory and queried, and the returned records are compared
 * with literals, with addresses worked out separately, or with reads of the same cells one at a
 * time. Calculated values are put in by hand: a test fills a calculation result, gives it the
 * session's current revision and installs it, after which range reads show its values beside the
 * source values. The test keeps its own pointer to that result, so later changes to it show in the
 * next read.
 */
#include "brindlex/service/query.h"

#include "brindlex/service/detail/record_builders.h"
#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace brindlex;
using namespace brindlex::service;
using service_test::make_session;

std::vector<std::string> addresses(const RangePage& page)
{
    std::vector<std::string> result;
    for (const CellRecord& cell : page.cells)
        result.push_back(cell.address);
    return result;
}

TEST(ReadRange, PagesRowMajorWithOffsetsAndLimits)
{
    WorkbookSession session = make_session({{"Sheet1", {}}});
    struct Case {
        const char* start;
        const char* end;
        std::uint64_t offset;
        std::uint32_t limit;
        std::uint64_t total;
        std::size_t count;
        std::optional<std::uint64_t> next_offset;
    };
    // A limit of 0 selects a default page of 1000 cells, so A1:A1500 splits into 1000 and then
    // 500. An offset equal to the total is accepted and gives an empty page. The whole-sheet row
    // has 1048576 * 16384 = 17179869184 cells, a total that does not fit in 32 bits.
    const Case cases[] = {
        {"A1", "A1500", 0, 0, 1500, 1000, 1000},
        {"A1", "A1500", 1000, 0, 1500, 500, std::nullopt},
        {"A1", "A1500", 1500, 0, 1500, 0, std::nullopt},
        {"A1", "A1500", 0, 10000, 1500, 1500, std::nullopt},
        {"A1", "XFD1048576", 5, 3, 17179869184ull, 3, 8},
        {"a1", "c2", 0, 0, 6, 6, std::nullopt},
    };
    for (const Case& entry : cases) {
        // The sheet is asked for as SHEET1 but reported as Sheet1: lookup ignores case, and the
        // page carries the workbook's own spelling.
        auto page = query_read_range(session, "SHEET1", entry.start, entry.end, entry.offset, entry.limit);
        ASSERT_TRUE(page.has_value()) << entry.start << ":" << entry.end;
        EXPECT_EQ(page->sheet, "Sheet1");
        EXPECT_EQ(page->total_cells, entry.total);
        EXPECT_EQ(page->offset, entry.offset);
        EXPECT_EQ(page->cells.size(), entry.count);
        EXPECT_EQ(page->next_offset, entry.next_offset);
    }
    auto small = query_read_range(session, "Sheet1", "a1", "c2", 0, 0);
    EXPECT_EQ(small->start, "A1");
    EXPECT_EQ(small->end, "C2");
    EXPECT_EQ(addresses(*small), (std::vector<std::string>{"A1", "B1", "C1", "A2", "B2", "C2"}));
    // A full row is 16384 cells wide, so offset 16385 means one whole row down and one column in,
    // which is B2.
    auto far = query_read_range(session, "Sheet1", "A1", "XFD1048576", 16385, 2);
    EXPECT_EQ(addresses(*far), (std::vector<std::string>{"B2", "C2"}));
}

TEST(ReadRange, AddressesAcrossLetterAndDigitBoundaries)
{
    // Pages that hold whole rows share each column's letters; narrower ones
    // make them per cell; both meet columns and rows that gain a character.
    WorkbookSession session = make_session({{"Sheet1", {}}});
    struct Case {
        const char* start;
        const char* end;
        std::uint64_t offset;
        std::uint32_t limit;
    };
    // In Y9:AB11 the columns are Y, Z, AA and AB, so offset 3 with limit 6 starts at AB9, covers
    // row 10 and stops at Y11. The A999999 case starts at column XFA and crosses after four cells
    // into row 1000000, where the row number gains a digit.
    const Case cases[] = {
        {"Y9", "AB11", 0, 0},          {"Y9", "AB11", 3, 6},          {"Y9", "AB11", 5, 1},
        {"ZZ99", "AAB100", 2, 3},      {"XFC1048575", "XFD1048576", 1, 3},
        {"A999999", "XFD1000000", 16380, 9}, {"A9", "A10", 0, 2},
    };
    for (const Case& entry : cases) {
        auto page = query_read_range(session, "Sheet1", entry.start, entry.end, entry.offset, entry.limit);
        ASSERT_TRUE(page.has_value()) << entry.start;
        // The expected addresses come from plain arithmetic on the parsed corners. For ZZ99:AAB100
        // the width is 3, so index 2 gives AAB99 and index 3 wraps to ZZ100.
        auto range = workbook::new_cell_range(*workbook::parse_a1_address(entry.start),
                                              *workbook::parse_a1_address(entry.end));
        const std::uint64_t width = range->width();
        std::vector<std::string> expected;
        // The loop takes its length from the page itself, so it checks which addresses appear and
        // not how many; the check below for an empty list keeps an empty page from passing.
        for (std::uint64_t index = entry.offset; index < entry.offset + page->cells.size(); ++index)
            expected.push_back(workbook::a1_text(static_cast<std::uint32_t>(range->start.row + index / width),
                                                 static_cast<std::uint32_t>(range->start.column + index % width)));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(addresses(*page), expected) << entry.start << ":" << entry.end << " offset " << entry.offset;
    }
    auto corner = query_read_range(session, "Sheet1", "XFC1048575", "XFD1048576", 1, 3);
    EXPECT_EQ(addresses(*corner), (std::vector<std::string>{"XFD1048575", "XFC1048576", "XFD1048576"}));
}

TEST(ReadRange, RefusesInStepOrder)
{
    WorkbookSession session = make_session({{"Sheet1", {}}});
    struct Case {
        const char* sheet;
        const char* start;
        const char* end;
        std::uint64_t offset;
        std::uint32_t limit;
        const char* code;
        const char* message;
    };
    // The steps run as sheet, start, end, corner order, offset, limit, and the first failure
    // decides the error. Some rows carry further bad arguments to show this: a missing sheet wins
    // over unreadable addresses, and offset 11 of 10 cells wins over limit 99999. The last row's
    // offset of 10 equals the total and is allowed, so its limit of 10001, one above the largest
    // accepted, is what fails.
    const Case cases[] = {
        {"Other", "!", "!", 99, 99999, "interop.sheet.not_found", "workbook does not contain the requested sheet"},
        {"Sheet1", "A0", "!", 0, 0, "validation.row_out_of_range", "row is outside the supported Excel range: 0"},
        {"Sheet1", "A1", "$B$2", 0, 0, "validation.cell_address_invalid", "cell address is not valid A1 notation"},
        {"Sheet1", "C3", "A1", 0, 0, "validation.range_start_after_end", "range start must not be after range end"},
        {"Sheet1", "A1", "A10", 11, 99999, "interop.page.offset_out_of_range", "page offset exceeds the requested range"},
        {"Sheet1", "A1", "A10", 10, 10001, "interop.page.limit_exceeded", "page size exceeds the interop limit"},
    };
    for (const Case& entry : cases)
        EXPECT_INTEROP_ERROR(query_read_range(session, entry.sheet, entry.start, entry.end, entry.offset, entry.limit),
                             entry.code, entry.message);
}

TEST(ReadRange, ReversedCornersNameBothAndTheCornersToGive)
{
    WorkbookSession session = make_session({{"Sheet1", {}}});
    // The suggested corners take the smaller row and column for the first cell and the larger ones
    // for the second. D1 to B7 has its rows in order but its columns reversed, so the advice mixes
    // both inputs: B1 and D7.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"B2", "A1"}, R"(start "B2" is after end "A1": give the top-left cell first, such as "A1", "B2")"},
        {{"A2", "B1"}, R"(start "A2" is after end "B1": give the top-left cell first, such as "A1", "B2")"},
        {{"D1", "B7"}, R"(start "D1" is after end "B7": give the top-left cell first, such as "B1", "D7")"},
    };
    for (const auto& [corners, detail] : cases) {
        auto page = query_read_range(session, "Sheet1", corners.first, corners.second, 0, 0);
        ASSERT_FALSE(page.has_value()) << corners.first;
        EXPECT_EQ(page.error().code(), "validation.range_start_after_end");
        EXPECT_EQ(page.error().detail(), std::optional<std::string>(detail));
    }
}

TEST(ReadRange, CellRecordsShowSourceAndCalculatedValues)
{
    WorkbookSession session = make_session({{"Sheet1", {{"A1", 2.0}, {"B1", "=SUM(A1:A3)"}, {"C1", "hello"}}}});
    auto before = query_read_range(session, "Sheet1", "A1", "D1", 0, 0);
    ASSERT_TRUE(before.has_value());
    const CellRecord& number = before->cells[0];
    EXPECT_EQ(number.source_value.kind(), workbook::CellValueKind::Number);
    EXPECT_EQ(number.source_value.as_number(), 2.0);
    EXPECT_EQ(number.source_value_state, SourceValueState::Literal);
    EXPECT_FALSE(number.formula);
    const CellRecord& formula = before->cells[1];
    ASSERT_TRUE(formula.formula);
    EXPECT_EQ(formula.formula->view(), "SUM(A1:A3)");
    // Before a calculation a formula shows a blank source value marked Missing, which says that
    // the blank stands for an absent result.
    EXPECT_EQ(formula.source_value.kind(), workbook::CellValueKind::Blank);
    EXPECT_EQ(formula.source_value_state, SourceValueState::Missing);
    EXPECT_FALSE(formula.calculated);
    EXPECT_EQ(before->cells[2].source_value.as_text().view(), "hello");
    EXPECT_EQ(before->cells[3].source_value.kind(), workbook::CellValueKind::Blank);

    auto state = std::make_shared<calculation::CalculationResult>();
    state->revision = session.semantic_revision();
    state->materialized_cells.emplace(workbook::SheetCell{1, 1, 2},
                                      calculation::CalculatedCell{workbook::CellValue::number(2), {}, {}, {}});
    // D1 holds no formula, yet an entry for it is enough to make the read show an unavailable
    // value. The issue kind decides the code and message, and the text beside it becomes the
    // detail.
    state->materialized_cells.emplace(
        workbook::SheetCell{1, 1, 4},
        calculation::CalculatedCell{
            calculation::CalculationIssue{calculation::CalculationIssueKind::CircularReference, "B1"}, {}, {}, {}});
    session.calculation.installed = state;
    auto after = query_read_range(session, "Sheet1", "A1", "D1", 0, 0);
    ASSERT_TRUE(after->cells[1].calculated);
    EXPECT_EQ(std::get<CellValueRecord>(*after->cells[1].calculated).number, 2.0);
    const auto& unavailable = std::get<UnavailableValue>(*after->cells[3].calculated);
    EXPECT_EQ(unavailable.code, "calculation.circular_reference");
    EXPECT_EQ(unavailable.message, "formula participates in a circular reference");
    EXPECT_EQ(unavailable.detail, "B1");
    EXPECT_FALSE(after->cells[0].calculated);

    // A calculation of another revision is not in effect.
    state->revision += 1;
    // The session holds the same object as state, so raising the revision there is enough: it no
    // longer equals the session's own, and the read leaves the result out.
    EXPECT_FALSE(query_read_range(session, "Sheet1", "B1", "B1", 0, 0)->cells[0].calculated);
}

TEST(ReadRange, FormulasShowWithoutTheStoredPrefixes)
{
    WorkbookSession session = make_session({{"Sheet1",
                                             {{"A1", "=_xlfn.LET(_xlpm.x,2,_xlpm.x*3)"},
                                              {"B1", "=\"_xlfn.x\"&_xlfn._xlws.SORT(A1:A2)"},
                                              {"C1", "=SUM(A1:A2)"},
                                              {"D1", "=_xlfn.SINGLE(A1:A2)"}}}});
    auto page = query_read_range(session, "Sheet1", "A1", "D1", 0, 0);
    ASSERT_TRUE(page.has_value());
    std::vector<std::string> formulas;
    for (const CellRecord& cell : page->cells)
        formulas.emplace_back(cell.formula ? cell.formula->view() : "");
    // Prefixes are dropped from names but not inside a string literal, so the quoted _xlfn.x
    // stays. The prefix of _xlfn.SINGLE is shown as stored.
    EXPECT_EQ(formulas, (std::vector<std::string>{"LET(x,2,x*3)", "\"_xlfn.x\"&SORT(A1:A2)", "SUM(A1:A2)",
                                                  "_xlfn.SINGLE(A1:A2)"}));
    // The model keeps the stored text; a text without a prefix is the model's own.
    const workbook::Sheet& sheet = session.document.model.sheets[0];
    EXPECT_EQ(sheet.cells.find(1, 1)->formula().text->view(), "_xlfn.LET(_xlpm.x,2,_xlpm.x*3)");
    // Comparing the data pointers shows that the page shares the model's storage for this formula,
    // which equal text alone would not show.
    EXPECT_EQ(page->cells[2].formula->view().data(), sheet.cells.find(1, 3)->formula().text->view().data());
}

TEST(ReadRange, FormulaResultsShowUnderTheArrayAndSpillCellsStandingOverThem)
{
    WorkbookSession session = make_session({{"Sheet1", {{"A1", "=1+1"}, {"B1", "=2+2"}}}});
    auto state = std::make_shared<calculation::CalculationResult>();
    state->revision = session.semantic_revision();
    // Results of formulas go in one map, and the cells that arrays and spills lay over the sheet
    // in another, which wins where both have an entry. A1 therefore shows 10 and not 2, and B1
    // shows 20 and not 4.
    state->formula_results.emplace(workbook::SheetCell{1, 1, 1}, workbook::CellValue::number(2));
    state->formula_results.emplace(workbook::SheetCell{1, 1, 2}, workbook::CellValue::number(4));
    // A spill from A1 over B1 and C1: its cells stand over B1's own result.
    const workbook::CellRange spill{{1, 1}, {1, 3}};
    for (std::uint32_t column = 1; column <= 3; ++column)
        state->materialized_cells.emplace(workbook::SheetCell{1, 1, column},
            calculation::CalculatedCell{workbook::CellValue::number(10.0 * column),
                calculation::CellOrigin::DynamicSpill, spill, workbook::SheetCell{1, 1, 1}});
    session.calculation.installed = state;
    auto page = query_read_range(session, "Sheet1", "A1", "D1", 0, 0);
    ASSERT_TRUE(page.has_value());
    const double expected[] = {10, 20, 30};
    for (std::size_t column = 0; column < 3; ++column) {
        ASSERT_TRUE(page->cells[column].calculated);
        EXPECT_EQ(std::get<CellValueRecord>(*page->cells[column].calculated).number, expected[column]);
    }
    EXPECT_FALSE(page->cells[3].calculated);

    // Emptying the map inside the installed result uncovers the formula results: the next read
    // falls back to 2 and 4 with no new installation.
    state->materialized_cells = calculation::CalculatedCells{};
    page = query_read_range(session, "Sheet1", "A1", "B1", 0, 0);
    EXPECT_EQ(std::get<CellValueRecord>(*page->cells[0].calculated).number, 2.0);
    EXPECT_EQ(std::get<CellValueRecord>(*page->cells[1].calculated).number, 4.0);
}

// What a page shows of one cell, for comparing pages with single-cell reads.
std::string cell_text(const CellRecord& cell)
{
    std::string text = cell.address + "|";
    if (cell.formula)
        text += "=" + std::string(cell.formula->view());
    text += "|" + std::to_string(static_cast<int>(cell.source_value.kind()));
    if (cell.source_value.kind() == workbook::CellValueKind::Number)
        text += ":" + std::to_string(cell.source_value.as_number());
    if (cell.source_value.kind() == workbook::CellValueKind::Text)
        text += ":" + std::string(cell.source_value.as_text().view());
    text += "|" + std::to_string(static_cast<int>(cell.source_value_state)) + "|";
    // This reads the result as a plain value, so it suits cells whose calculation succeeded:
    // std::get throws for an unavailable one.
    if (cell.calculated)
        text += std::to_string(std::get<CellValueRecord>(*cell.calculated).number);
    return text;
}

// Reads the twelve cells of B2:E4 one by one, then compares them with a page at each offset from 0
// to 12 and each limit from 1 to 12. Offset 12 gives the empty page at the end, and limit 0 is
// left out because it selects the default size.
TEST(ReadRange, PagesAgreeWithSingleCellsAtEveryOffsetAndLimit)
{
    // Cells inside and around the range B2:E4 (so rows run on past its last
    // column and start before its first), and calculated results for some.
    WorkbookSession session = make_session({{"Sheet1",
                                             {{"A2", 1.0}, {"B2", 2.0}, {"D2", "two"}, {"F2", 3.0}, {"C3", "=B2*2"},
                                              {"E3", 4.0}, {"A4", 5.0}, {"B4", "four"}, {"E4", "=C3+1"},
                                              {"Z4", 6.0}, {"B5", 7.0}}}});
    auto state = std::make_shared<calculation::CalculationResult>();
    state->revision = session.semantic_revision();
    // The tuples are row, column and value. C3 and E4 lie in the range, while F4 and B5 lie just
    // outside it and must not appear in a page.
    for (auto [row, column, value] : {std::tuple{3u, 3u, 4.0}, {4u, 5u, 5.0}, {4u, 6u, 9.0}, {5u, 2u, 9.0}})
        state->materialized_cells.emplace(workbook::SheetCell{1, row, column},
                                          calculation::CalculatedCell{workbook::CellValue::number(value), {}, {}, {}});
    session.calculation.installed = state;

    std::vector<std::string> single;
    for (std::uint32_t row = 2; row <= 4; ++row)
        for (std::uint32_t column = 2; column <= 5; ++column) {
            std::string address = workbook::a1_text(row, column);
            auto page = query_read_range(session, "Sheet1", address, address, 0, 0);
            ASSERT_TRUE(page.has_value());
            single.push_back(cell_text(page->cells.at(0)));
        }
    // Row 2 takes indexes 0 to 3 and B3 index 4, so index 5 is C3. Its fields are the formula,
    // source kind 0 (blank), source state 2 (missing) and the calculated 4. One literal check
    // shows that the comparison below covers formulas and results.
    EXPECT_EQ(single[5], "C3|=B2*2|0|2|4.000000");
    for (std::uint64_t offset = 0; offset <= single.size(); ++offset)
        for (std::uint32_t limit = 1; limit <= single.size(); ++limit) {
            auto page = query_read_range(session, "Sheet1", "B2", "E4", offset, limit);
            ASSERT_TRUE(page.has_value());
            std::vector<std::string> shown;
            for (const CellRecord& cell : page->cells)
                shown.push_back(cell_text(cell));
            const auto first = single.begin() + static_cast<std::ptrdiff_t>(offset);
            // A page that would run past the end is cut at the twelfth cell: offset 10 with limit
            // 5 should show two cells.
            const auto last = single.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset + limit, single.size()));
            EXPECT_EQ(shown, std::vector<std::string>(first, last)) << "offset " << offset << " limit " << limit;
        }
}

TEST(Summary, DescribesCreatedAndBuiltWorkbooks)
{
    WorkbookSummary created = query_summary(create_session());
    EXPECT_EQ(created.document_kind, "new_xlsx");
    EXPECT_FALSE(created.document_backed);
    EXPECT_EQ(created.date_system, "excel_1900");
    EXPECT_EQ(created.semantic_revision, 0u);
    EXPECT_EQ(created.diagnostic_count, 0u);
    ASSERT_EQ(created.sheets.size(), 1u);
    EXPECT_EQ(created.sheets[0].id, 1u);
    EXPECT_EQ(created.sheets[0].name, "Sheet1");
    EXPECT_EQ(created.sheets[0].visibility, "visible");
    EXPECT_EQ(created.sheets[0].cell_count, 0u);
    EXPECT_FALSE(created.sheets[0].used_range);

    WorkbookSummary built = query_summary(make_session({{"One", {{"B2", 1.0}}}, {"Two", {{"C3", 1.0}, {"A7", "=1"}}}}));
    ASSERT_EQ(built.sheets.size(), 2u);
    EXPECT_EQ(built.sheets[0].used_range, "B2:B2");
    // The used range is the smallest rectangle around the filled cells: C3 and A7 give A3:C7,
    // although neither of its named corners is filled. The cell count stays 2, not the 15 cells of
    // that rectangle.
    EXPECT_EQ(built.sheets[1].used_range, "A3:C7");
    EXPECT_EQ(built.sheets[1].cell_count, 2u);
}

TEST(CellReference, NamesTheCurrentSheetOrNothing)
{
    WorkbookSession session = make_session({{"Data", {}}});
    // The braces hold sheet id, row and column; column 28 is 26 + 2, hence AB.
    CellReference known = cell_reference(session.document.model, {1, 3, 28});
    EXPECT_EQ(known.sheet_name, "Data");
    EXPECT_EQ(known.address, "AB3");
    // An id with no sheet is not an error: the reference keeps the id and the address and leaves
    // the name empty.
    CellReference unknown = cell_reference(session.document.model, {9, 1, 1});
    EXPECT_EQ(unknown.sheet_id, 9u);
    EXPECT_EQ(unknown.sheet_name, "");
    EXPECT_EQ(unknown.address, "A1");
}

} // namespace
