// The full runner over hand-built workbooks: screening issues with their
// details, the result chosen per formula, array and spill members with their
// origins, and a stop at every poll.
#include "brindlex/calculation/recalculation/recalculation_driver.h"
#include "calculation/recalculation/calc_fixture.h"

#include <cmath>

namespace brindlex::calculation::testing {
namespace {

using Kind = CalculationIssueKind;

// Tests change the snapshot and options first, then call run() for the chosen results or screen()
// for the whole list of issues behind one cell.
class RunnerTest : public CalcTest {
protected:
    RunnerResults run()
    {
        auto result = run_full_calculation(snapshot, options, NeverCancelled{});
        EXPECT_TRUE(result.has_value());
        return std::move(result->results);
    }
    // Stores the formula kind just as given, so a test can build a record whose range does not
    // start at its own cell.
    void store_kind(std::string_view a1, std::string_view text, workbook::FormulaKind kind)
    {
        store(cell(a1), workbook::FormulaCell{workbook::SavedResultMissing{},
                            workbook::new_formula_text(text).value(), std::move(kind)});
    }
    // Calculates anew on each call, so formulas, names and limits set since the last one count.
    // The cell must hold a formula on the sheet at position 0.
    std::vector<CalculationIssue> screen(std::string_view a1)
    {
        FormulaAnalysis analysis = calculate();
        FormulaKey key = cell(a1);
        auto view = snapshot.sheets[0].cells.find(key.row, key.column);
        return screen_formula(analysis, 0, key.row, key.column, view->formula());
    }
};

TEST_F(RunnerTest, ScreeningListsEveryIssueSortedWithItsDetail)
{
    struct Case {
        std::string_view text;
        std::vector<CalculationIssue> expected;
    };
    // BESSELY occurs twice but is listed once, after BESSELJ. Unknown names give no issue. In "1+"
    // the error is at byte 2, the end of the text, and its detail names A1, so that case must be
    // stored there. The cyclic Loop is listed without BESSELJ beside it. The last text has nine
    // numbers and eight signs, 17 tokens against a limit of 15.
    const Case cases[] = {
        {"1+2", {}},
        {"BESSELY(1)+BESSELJ(2)+BESSELY(3)",
            {issue(Kind::UnsupportedFunction, "BESSELJ"), issue(Kind::UnsupportedFunction, "BESSELY")}},
        {"NOSUCH(1)+nosuchname", {}},
        {"ABS(Sheet1:Sheet3!A1)", {issue(Kind::UnsupportedSheetRange, "Sheet1:Sheet3")}},
        {"1+", {issue(Kind::ParseError, "bytes 2..2 [formula.parse.unexpected_end]: unexpected end of formula; A1: "
                                        "\"=1+\": the formula ends where a value or reference is expected")}},
        {"Loop+BESSELJ(1,1)", {issue(Kind::UnsupportedName)}},
        {"Sheet2!Round", {issue(Kind::UnsupportedName)}},
        {"1+2+3+4+5+6+7+8+9", {issue(Kind::ResourceLimitExceeded, "max_formula_tokens")}},
    };
    define("Loop", "Back");
    define("Back", "Loop");
    define("Round", "Sheet2!Round+1", 2); // scoped to Sheet2, through its qualified name
    // The limit holds for all the cases, so a longer text added above could end in
    // ResourceLimitExceeded instead of its own issue.
    options.limits.max_formula_tokens = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        formula("A1", c.text);
        EXPECT_EQ(screen("A1"), c.expected);
    }
}

TEST_F(RunnerTest, ScreeningOfFormsAndMissingText)
{
    // A legacy array record away from its range's first cell, a data table,
    // a recorded spill from elsewhere, and a formula without text.
    store_kind("A2", "1", workbook::ArrayFormula{{{1, 1}, {3, 1}}});
    workbook::DataTableFormula table;
    table.range = workbook::CellRange{{1, 2}, {2, 3}};
    // The table covers B1:C2 and sits at its first cell, so it is the form that is refused, not
    // its place.
    store_kind("B1", "1", table);
    // C2 is the last cell of C1:C2, not the first. D1 records no range and E1 starts its own, so
    // those two pass.
    store_kind("C2", "1", workbook::DynamicArrayFormula{workbook::CellRange{{1, 3}, {2, 3}}});
    store_kind("D1", "1", workbook::DynamicArrayFormula{});
    store_kind("E1", "1", workbook::ArrayFormula{{{1, 5}, {2, 5}}});
    formula_without_text("F1");
    EXPECT_EQ(screen("A2"), std::vector{issue(Kind::UnsupportedExpression)});
    EXPECT_EQ(screen("B1"), std::vector{issue(Kind::UnsupportedExpression)});
    EXPECT_EQ(screen("C2"), std::vector{issue(Kind::UnsupportedExpression)});
    EXPECT_TRUE(screen("D1").empty());
    EXPECT_TRUE(screen("E1").empty());
    EXPECT_EQ(screen("F1"), std::vector{issue(Kind::MissingFormulaText)});
}

TEST_F(RunnerTest, ExceededEdgeLimitGoesToEveryFormulaAfterLowerKinds)
{
    // B1 has two edges, to C1 and E1, and C1 has one: three against a limit of 1. C1 alone would
    // fit, yet it gets the issue too, because the limit counts the workbook's edges together. D1
    // keeps MissingFormulaText, the lower kind.
    options.limits.max_dependency_edges = 1;
    formula("B1", "C1+E1");
    formula("C1", "E1");
    formula("E1", "1");
    formula_without_text("D1");
    RunnerResults results = run();
    const CalculationIssue limit = issue(Kind::ResourceLimitExceeded, "max_dependency_edges");
    EXPECT_EQ(results.cell_results.at(at("B1")), CellCalculationResult(limit));
    EXPECT_EQ(results.cell_results.at(at("C1")), CellCalculationResult(limit));
    EXPECT_EQ(results.cell_results.at(at("D1")), CellCalculationResult(issue(Kind::MissingFormulaText)));
}

TEST_F(RunnerTest, ResultOfEachFormula)
{
    struct Case {
        std::string_view cell;
        CellCalculationResult expected;
    };
    number("A1", 2);
    formula("B1", "1/0");
    formula("B2", "A1*-0");
    formula("B3", "TODAY()");
    formula("B4", "NOW()+A1");
    formula("B5", "BESSELJ(1,1)");
    formula("B6", "B5+1");
    // B7 and B8 read each other and are circular; B9 reads the cycle from outside and is blocked
    // instead.
    formula("B7", "B8");
    formula("B8", "B7");
    formula("B9", "B7+1");
    formula("B10", "A1&\"x\"");
    // Stamp is a name, not a cell, so B11 reports the missing clock as its own issue, where B12,
    // reading the cell B3, is blocked.
    define("Stamp", "TODAY()");
    formula("B11", "LET(v, Stamp, v+1)");
    // A precedent without a result blocks, whatever made it unavailable.
    formula("B12", "B3+1");
    formula("B13", "B12*2");
    formula("B14", "B9&\"\"");
    // The position readers read no value of their reference: no cycle.
    formula("B15", "ROW(B15)");
    // 2 rows, 3 columns and column 2 add up to 7, though both ranges contain B16 itself.
    formula("B16", "ROWS(B15:B16)+COLUMNS(B16:D16)+COLUMN(B16)");
    // SUM reads B17's value, so this is a cycle even with ROW beside it.
    formula("B17", "SUM(B17)+ROW(B17)");
    // INDEX gives the reference B18, not its value, so ROW answers 18 from inside its own range.
    formula("B18", "ROW(INDEX(B18:B20,1))");
    // Forms the application writes: a deleted range, a name with backslashes.
    formula("B19", "Sheet1!#REF!");
    define("HSI\\10_1\\1460_1___val", "$A$1*3");
    formula("B20", "HSI\\10_1\\1460_1___val+1");
    // Names of nothing are the error #NAME?, a value like any other.
    formula("B21", "IFERROR(NOSUCH(1),nosuchname)");
    formula("B22", "IFERROR(NOSUCH(1),4)");
    // The missing clock input names the option, which holds for one call.
    const std::string today_missing = "TODAY() reads no clock: pass today_serial, which every calculate() and "
                                      "recalculate() takes for that call alone";
    const std::string now_missing = "NOW() reads no clock: pass now_serial, which every calculate() and "
                                    "recalculate() takes for that call alone";
    const Case cases[] = {
        {"B1", workbook::CellValue::error(workbook::ErrorValue::Div0)},
        {"B2", workbook::CellValue::number(0.0)},
        {"B3", issue(Kind::VolatileInputMissing, today_missing)},
        {"B4", issue(Kind::VolatileInputMissing, now_missing)},
        {"B5", issue(Kind::UnsupportedFunction, "BESSELJ")},
        {"B6", issue(Kind::BlockedByUpstream)},
        {"B7", issue(Kind::CircularReference)},
        {"B8", issue(Kind::CircularReference)},
        {"B9", issue(Kind::BlockedByUpstream)},
        {"B10", workbook::CellValue::text("2x")},
        {"B11", issue(Kind::VolatileInputMissing, today_missing)},
        {"B12", issue(Kind::BlockedByUpstream)},
        {"B13", issue(Kind::BlockedByUpstream)},
        {"B14", issue(Kind::BlockedByUpstream)},
        {"B15", workbook::CellValue::number(15)},
        {"B16", workbook::CellValue::number(7)},
        {"B17", issue(Kind::CircularReference)},
        {"B18", workbook::CellValue::number(18)},
        {"B19", workbook::CellValue::error(workbook::ErrorValue::Ref)},
        {"B20", workbook::CellValue::number(7)},
        {"B21", workbook::CellValue::error(workbook::ErrorValue::Name)},
        {"B22", workbook::CellValue::number(4)},
    };
    RunnerResults results = run();
    // A1 holds a plain number and gets no entry, so the count is that of the formulas.
    ASSERT_EQ(results.cell_results.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(results.cell_results.at(at(c.cell)), c.expected);
        auto calculated = find_calculated_cell(results.cell_results, results.calculated_cells, at(c.cell));
        ASSERT_TRUE(calculated.has_value());
        EXPECT_EQ(calculated->origin(), CellOrigin::DirectFormula);
        EXPECT_EQ(calculated->result, c.expected);
    }
    // Direct formula cells are their results alone: nothing is repeated for them.
    EXPECT_TRUE(results.calculated_cells.empty());
    EXPECT_EQ(calculated_cell_count(results.cell_results, results.calculated_cells), std::size(cases));
    // Negative zero is stored as +0.
    EXPECT_FALSE(std::signbit(std::get<workbook::CellValue>(results.cell_results.at(at("B2"))).as_number()));
}

TEST_F(RunnerTest, FormulasReadingLaterFailuresOrSharingATreeGetTheirOwnResults)
{
    // C1 reads C2, which comes after it in key order; the D and E copies share
    // one tree each, on two sheets, and a name of Sheet2's own is found from there alone.
    number("A1", 1);
    number("A2", 2);
    formula("C1", "C2+1");
    formula("C2", "BESSELJ(1,1)");
    define("Local", "BESSELJ(Sheet1!$A$1,1)", 2); // scoped to Sheet2
    // formula() takes a sheet's position and at() a sheet's id: position 1 is id 2.
    for (std::uint64_t sheet : {0u, 1u}) {
        for (const char* row : {"1", "2", "3"}) {
            formula(std::string("D") + row, std::string("BESSELJ(A") + row + ",1)", sheet);
            formula(std::string("E") + row, std::string("Local+A") + row, sheet);
        }
    }
    const CellCalculationResult bessel = issue(Kind::UnsupportedFunction, "BESSELJ");
    // Sheet1 does not see Local, so its E cells are #NAME?, a value, while the same text on Sheet2
    // reaches BESSELJ and is an issue. A tree shared across sheets must not carry one sheet's
    // answer to the other.
    const struct {
        ResultKey cell;
        CellCalculationResult expected;
    } cases[] = {
        {at("C1"), issue(Kind::BlockedByUpstream)},
        {at("C2"), bessel},
        {at("D1"), bessel},
        {at("D3"), bessel},
        {at("D2", 2), bessel},
        {at("E1"), workbook::CellValue::error(workbook::ErrorValue::Name)},
        {at("E3"), workbook::CellValue::error(workbook::ErrorValue::Name)},
        {at("E1", 2), bessel},
        {at("E3", 2), bessel},
    };
    RunnerResults results = run();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sheet " << c.cell.sheet_id << ", row " << c.cell.row);
        EXPECT_EQ(results.cell_results.at(c.cell), c.expected);
    }
}

TEST_F(RunnerTest, GivenSerialsTheClockIsNotTheReason)
{
    options.today_serial = 45000;
    options.now_serial = 45000.5;
    formula("A1", "TODAY()+NOSUCH(1)");
    RunnerResults results = run();
    const CellCalculationResult result = results.cell_results.at(at("A1"));
    // A value leaves the pointer null and passes; an issue passes too unless it is
    // VolatileInputMissing. What NOSUCH itself gives is not checked here.
    const auto* unavailable = std::get_if<CalculationIssue>(&result);
    EXPECT_FALSE(unavailable && unavailable->kind == Kind::VolatileInputMissing);
}

TEST_F(RunnerTest, ResultsAreKeyedBySheetId)
{
    // Sheet position 0 gets id 5, so the second sheet's results come first.
    snapshot.sheets[0].id = 5;
    // sheet_ids leads from an id back to a position, so it must be rebuilt once an id changes.
    snapshot.sheet_ids.clear();
    for (std::size_t i = 0; i < snapshot.sheets.size(); ++i)
        snapshot.sheet_ids[snapshot.sheets[i].id] = i;
    formula("A1", "1", 0);
    formula("A1", "2", 1);
    RunnerResults results = run();
    ASSERT_EQ(results.cell_results.size(), 2u);
    EXPECT_EQ(results.cell_results.begin()->first.sheet_id, 2u);
    workbook::SheetId last = 0;
    // The walk to the end leaves the highest sheet id in last; ordering by position would put 5
    // first and 2 last.
    for (const auto& [key, result] : results.cell_results)
        last = key.sheet_id;
    EXPECT_EQ(last, 5u);
}

TEST_F(RunnerTest, MembersOfSpillsAndLegacyArrays)
{
    dynamic_formula("B2", "MAKEARRAY(2,3,LAMBDA(i,j,i*10+j))");
    // At i=1 this divides by 0, at i=2 it is 1/1 and at i=3 it is 1/2; the -0*i term must not
    // change them.
    array_formula("A5:A7", "MAKEARRAY(3,1,LAMBDA(i,j,-0*i+1/(i-1)))");
    formula("C3", "7"); // inside B2's spill: the spill is refused
    RunnerResults refused = run();
    EXPECT_EQ(find_calculated_cell(refused.cell_results, refused.calculated_cells, at("B2"))->origin(),
        CellOrigin::DirectFormula);
    EXPECT_EQ(refused.cell_results.at(at("B2")), CellCalculationResult(workbook::CellValue::error(workbook::ErrorValue::Spill)));

    // A formula is held in both cells and formula_cells, so C3 must leave both before B2:D3 is
    // free to fill.
    snapshot.sheets[0].cells.remove(3, 3);
    snapshot.sheets[0].formula_cells.remove(3, 3);
    RunnerResults results = run();
    const workbook::CellRange spill{{2, 2}, {3, 4}};
    for (std::uint32_t r = 2; r <= 3; ++r)
        for (std::uint32_t c = 2; c <= 4; ++c) {
            // r and c are sheet positions, so i is r-1 and j is c-1: C3 gives 2*10+2, which is 22.
            const CalculatedCell& member = results.calculated_cells.at(ResultKey{1, r, c});
            EXPECT_EQ(member.origin, CellOrigin::DynamicSpill);
            EXPECT_EQ(member.range, spill);
            EXPECT_EQ(member.anchor, at("B2"));
            EXPECT_EQ(member.result, CellCalculationResult(workbook::CellValue::number((r - 1) * 10.0 + (c - 1))));
        }
    const CellCalculationResult expected[] = {
        workbook::CellValue::error(workbook::ErrorValue::Div0), workbook::CellValue::number(1.0),
        workbook::CellValue::number(0.5)};
    for (std::uint32_t r = 5; r <= 7; ++r) {
        const CalculatedCell& member = results.calculated_cells.at(ResultKey{1, r, 1});
        EXPECT_EQ(member.origin, CellOrigin::LegacyArray);
        EXPECT_EQ(member.anchor, at("A5"));
        EXPECT_EQ(member.result, expected[r - 5]);
    }
    EXPECT_EQ(results.calculated_cells.size(), 6u + 3u);
}

TEST_F(RunnerTest, IssueOfALegacyArrayGoesToEveryMember)
{
    array_formula("A1:A3", "BESSELJ(1,1)");
    RunnerResults results = run();
    ASSERT_EQ(results.calculated_cells.size(), 3u);
    for (const auto& [key, member] : results.calculated_cells) {
        EXPECT_EQ(member.origin, CellOrigin::LegacyArray);
        EXPECT_EQ(member.result, CellCalculationResult(issue(Kind::UnsupportedFunction, "BESSELJ")));
    }
}

TEST_F(RunnerTest, SheetSizedLegacyArrayRecordsOnlyItsAnchor)
{
    // The range has 1048576 rows by 16384 columns, over 17 billion cells, so its members must not
    // be written out one by one. The anchor alone carries the limit's issue.
    array_formula("A1:XFD1048576", "1");
    RunnerResults results = run();
    ASSERT_EQ(results.calculated_cells.size(), 1u);
    const CalculatedCell& anchor = results.calculated_cells.at(at("A1"));
    EXPECT_EQ(anchor.result, CellCalculationResult(issue(Kind::ResourceLimitExceeded, "max_array_cells")));
    EXPECT_EQ(anchor.origin, CellOrigin::LegacyArray);
}

TEST_F(RunnerTest, CancelledAtEveryPollGivesNothing)
{
    number("A1", 1);
    formula("B1", "A1+1");
    formula("B2", "NOSUCH(B1)");
    formula("B3", "B2+1");
    dynamic_formula("C1", "MAKEARRAY(2,2,LAMBDA(i,j,i+j))");
    array_formula("E1:E2", "B1");
    auto whole = run_full_calculation(snapshot, options, NeverCancelled{});
    ASSERT_TRUE(whole.has_value());
    // A larger k stops the run later, until one round finishes. That round must equal the
    // uninterrupted run, so the stopped runs before it left nothing behind in the snapshot.
    for (std::uint64_t k = 0;; ++k) {
        CountdownCancellation token(k);
        auto outcome = run_full_calculation(snapshot, options, token);
        if (outcome) {
            EXPECT_EQ(outcome->results.cell_results, whole->results.cell_results);
            EXPECT_EQ(outcome->results.calculated_cells, whole->results.calculated_cells);
            // Finishing with k at 10 or less would mean the run hardly polls; the bound of 100000
            // ends the loop if no round finishes.
            EXPECT_GT(k, 10u);
            break;
        }
        ASSERT_LT(k, 100000u);
    }
}

// The collection that drops the pass's values takes a sheet's slabs over as
// its kept results and decimals where the sheet's formula cells are one run of
// the pass's ids and place nothing, writing over them only the cells whose
// chosen result is not their value; a sheet with a spill is written cell by
// cell. Either way it gives what the collection that keeps the values gives:
// numbers (-0, an overflow, decimals packed and whole), texts, logicals,
// errors, every kind of issue, blocked cells waiting for the screening, and
// what readers read of an issue cell, over three sheets and several slabs.
TEST_F(RunnerTest, ResultsTakenOverFromThePassEqualTheResultsWrittenCellByCell)
{
    // Order matters: A15 reads the issue in A14, and A17 and A18 read each other. The 22 texts
    // fill A1 to A22 and the cell without text takes A23, right before the fixed A24 to A27, so a
    // text added here means moving those as well.
    const std::string_view texts[] = {"1/3", "0*-1", "2^60+1", "1E308*10", "0.1+0.2", "\"a\"&B1", "\"\"",
        "1=1", "1/0", "SQRT(-1)", "NOSUCH(1)", "nosuchname", "IFERROR(nosuchname,7)", "BESSELJ(1,1)", "A14+1",
        "1+", "A18", "A17", "Loop+1", "Sheet1:Sheet3!A1", "NOW()", "ROW()*2"};
    define("Loop", "Back");
    define("Back", "Loop");
    std::uint32_t row = 1;
    for (std::string_view text : texts)
        formula("A" + std::to_string(row++), text);
    formula_without_text("A" + std::to_string(row++));
    // Gone leads to #NAME?, a value that IFERROR can catch, while Far and Broken lead to an
    // unsupported function and a parse error, which are issues.
    define("Gone", "nosuchname");
    define("Far", "BESSELJ(1,1)");
    formula("A24", "IFERROR(Gone,7)");
    formula("A25", "Far");
    formula("A26", "IFERROR(Far,8)");
    define("Broken", "1+");
    formula("A27", "IFERROR(Broken,9)");
    number("B1", 4);
    for (std::uint64_t sheet : {1u, 2u}) {
        // Of the 2100 rows, 5 hold texts, 7 errors and 3 the long product. The other 2085 are sums
        // such as 0.1+2, 4170 over the two sheets, which carry the bound of 4000 decimals checked
        // below.
        for (std::uint32_t at = 1; at <= 2100; ++at) {
            const std::string text = at % 500 == 7 ? "\"t\"&ROW()"
                : at % 300 == 1                    ? "1/0"
                : at % 700 == 5                    ? "123456789012345678*10"
                                                   : "0.1+" + std::to_string(at);
            formula("C" + std::to_string(at), text, sheet);
        }
    }
    // Issues, waiting cells and the values converted as kept, on a sheet taken over.
    const std::string_view taken_over[] = {"BESSELJ(1,1)", "D1+1", "D4", "D3", "IFERROR(Broken,9)", "NOW()", "0*-1",
        "1E308*10", "\"\"", "1=1", "C4*2", "nosuchname"};
    // On this sheet D2 reads the issue in D1, D3 and D4 form a cycle, and D11 reads a number from
    // column C.
    row = 1;
    for (std::string_view text : taken_over)
        formula("D" + std::to_string(row++), text, 1);
    // The spill fills E1:E3 on the first sheet, which is therefore written cell by cell; the other
    // two sheets place nothing.
    dynamic_formula("E1", "SEQUENCE(3)");
    formula("F1", "E2+1");
    FormulaAnalysis analysis = calculate();
    // The collection that keeps the values has to run first, because the second one leaves the
    // analysis without values and decimals.
    std::optional<RunnerResults> kept = collect_runner_results(snapshot, analysis, NeverCancelled{});
    ASSERT_TRUE(kept);
    std::optional<RunnerResults> taken = collect_runner_results_dropping_values(snapshot, analysis, NeverCancelled{});
    ASSERT_TRUE(taken);
    EXPECT_TRUE(analysis.formula_values().empty());
    EXPECT_TRUE(analysis.formula_decimals().empty());
    // 22 texts, 5 more cells in column A, 4200 in column C, 12 in column D, and E1 and F1 make
    // 4241. The spilled cells E2 and E3 are not counted here.
    EXPECT_EQ(taken->cell_results.size(), std::size(texts) + 5 + 2 * 2100 + std::size(taken_over) + 2);
    EXPECT_EQ(taken->cell_results, kept->cell_results);
    EXPECT_EQ(taken->calculated_cells, kept->calculated_cells);
    EXPECT_EQ(taken->calculated_decimals.size(), kept->calculated_decimals.size());
    EXPECT_EQ(taken->calculated_decimals, kept->calculated_decimals);
    EXPECT_EQ(taken->issue_reads, kept->issue_reads);
    EXPECT_FALSE(kept->issue_reads.empty());
    EXPECT_GT(kept->calculated_decimals.size(), 4000u);
    // The kinds the fixture means to cover are there.
    EXPECT_EQ(taken->cell_results.at(at("A2")), CellCalculationResult(workbook::CellValue::number(0)));
    EXPECT_EQ(taken->cell_results.at(at("A4")), CellCalculationResult(workbook::CellValue::error(workbook::ErrorValue::Num)));
    EXPECT_EQ(taken->cell_results.at(at("A14")), CellCalculationResult(issue(Kind::UnsupportedFunction, "BESSELJ")));
    EXPECT_EQ(taken->cell_results.at(at("A15")), CellCalculationResult(issue(Kind::BlockedByUpstream)));
    EXPECT_EQ(taken->cell_results.at(at("A18")), CellCalculationResult(issue(Kind::CircularReference)));
    // Id 2 is the sheet at position 1, so these checks cover the slabs taken over, where the A
    // cells above cover cell-by-cell writing.
    EXPECT_EQ(taken->cell_results.at(at("C7", 2)), CellCalculationResult(workbook::CellValue::text("t7")));
    EXPECT_EQ(taken->cell_results.at(at("D2", 2)), CellCalculationResult(issue(Kind::BlockedByUpstream)));
    EXPECT_EQ(taken->cell_results.at(at("D3", 2)), CellCalculationResult(issue(Kind::CircularReference)));
    EXPECT_TRUE(taken->issue_reads.contains(at("D5", 2)));
    EXPECT_EQ(taken->calculated_cells.size(), 3u);
}

} // namespace
} // namespace brindlex::calculation::testing
