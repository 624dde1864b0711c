// The formula pass, array and spill placement, circular references, and full
// runs through the driver with their one or two passes.
#include "brindlex/calculation/recalculation/formula_pass.h"

#include "brindlex/calculation/recalculation/circular.h"
#include "brindlex/calculation/recalculation/placed_spills.h"
#include "calculation/recalculation/calc_fixture.h"

namespace brindlex::calculation::testing {
namespace {

// A column of r x c numbers counting 1, 2, 3, ... row by row.
std::string counting(int rows, int columns)
{
    // The step between rows is the column count, so counting(3, 2) gives the rows 1,2 then 3,4
    // then 5,6. With one column the value equals the row number, which is why the tests below
    // expect n(3) in the third row of a spill.
    return "MAKEARRAY(" + std::to_string(rows) + "," + std::to_string(columns) + ",LAMBDA(i,j,(i-1)*" +
        std::to_string(columns) + "+j))";
}

class PassTest : public CalcTest {};

TEST_F(PassTest, FormulasEvaluateAfterTheirPrecedents)
{
    // A1 comes first in the sheet but last in the chain: B1 gives 2, C1 gives 2*3 = 6, and A1 then
    // gives 7. A pass in cell order would read C1 before it had a value.
    formula("A1", "C1+1");
    formula("B1", "2");
    formula("C1", "B1*3");
    formula("D1", "E1");  // E1 is empty: Blank is stored as 0
    FormulaAnalysis analysis = calculate();
    EXPECT_EQ(value_at(analysis, "A1"), n(7));
    EXPECT_EQ(value_at(analysis, "C1"), n(6));
    EXPECT_EQ(value_at(analysis, "D1"), n(0));
    // Four formulas in a single pass, so each is counted once; a second pass over them would make
    // this 8.
    EXPECT_EQ(analysis.evaluated_formula_count, 4u);
    EXPECT_TRUE(analysis.circular_cells.empty());
}

TEST_F(PassTest, CircularFormulasAndTheFormulasBehindThemGetNoValue)
{
    formula("A1", "B1");
    formula("B1", "A1");
    // C1 reads the loop of A1 and B1, but nothing on the loop reads C1, so it is expected among
    // the blocked cells and not the circular ones.
    formula("C1", "A1");
    // A formula that reads itself is a loop of one cell and counts as circular without a partner.
    formula("D1", "D1+1");
    formula("E1", "5");
    FormulaAnalysis analysis = calculate();
    EXPECT_EQ(analysis.circular_cells, (std::set<FormulaKey>{cell("A1"), cell("B1"), cell("D1")}));
    EXPECT_EQ(analysis.blocked_cells, (std::set<FormulaKey>{cell("C1")}));
    // Circular and blocked formulas have no entry at all, not an error value, which leaves E1 as
    // the single entry.
    EXPECT_EQ(analysis.formula_values().size(), 1u);
    EXPECT_EQ(value_at(analysis, "E1"), n(5));
}

TEST_F(PassTest, AReferencePickedFromAnAreaReadsOnlyTheCellsItReaches)
{
    // A running column: each A cell picks the B cell of the row above from
    // an area that holds its own row's B cell, which reads it back. A1 holds
    // 1; Loan[...] names the columns of the table over D1:E4 (headers in row 1).
    struct Case {
        std::string_view name;
        std::vector<std::pair<std::string_view, std::string_view>> formulas;
        std::vector<std::pair<std::string_view, double>> values;
        // Both sets are compared whole, so an empty set also asserts that no cell was wrongly
        // taken for a loop or for one waiting on a loop.
        std::set<FormulaKey> circular;
        std::set<FormulaKey> blocked;
    };
    // In the first case A2 takes row 1 of B1:B3, so B1 = 10 gives A2 = 11 and B2 = 110, then A3 =
    // 111 and B3 = 1110. Treating A2 as a reader of the whole area would close a loop through B2.
    // In the table case the data starts in row 2, so ROW()-2 in D3 is 1 and picks D2 and E2: 1000
    // + 100 = 1100, then E3 = 110 and D4 = 1100 + 110 = 1210.
    const std::vector<Case> cases = {
        {"INDEX of the row above",
            {{"B1", "A1*10"}, {"A2", "INDEX(B1:B3,ROW()-1)+1"}, {"B2", "A2*10"}, {"A3", "INDEX(B1:B3,ROW()-1)+1"},
                {"B3", "A3*10"}},
            {{"A2", 11}, {"B2", 110}, {"A3", 111}, {"B3", 1110}}, {}, {}},
        {"OFFSET to the cell above",
            {{"B1", "A1*10"}, {"A2", "OFFSET(B2,-1,0)+1"}, {"B2", "A2*10"}, {"A3", "OFFSET(B3,-1,0)+1"},
                {"B3", "A3*10"}},
            {{"A2", 11}, {"B2", 110}, {"A3", 111}, {"B3", 1110}}, {}, {}},
        // The rows come from a formula: settled on the second collection.
        {"OFFSET by a computed row",
            {{"C1", "0-1"}, {"B1", "A1*10"}, {"A2", "OFFSET(B2,C1,0)+1"}, {"B2", "A2*10"}},
            {{"A2", 11}, {"B2", 110}}, {}, {}},
        {"INDEX of a table column",
            {{"D2", "A1*1000"}, {"E2", "D2/10"}, {"D3", "INDEX(Loan[Balance],ROW()-2)+INDEX(Loan[Interest],ROW()-2)"},
                {"E3", "D3/10"}, {"D4", "INDEX(Loan[Balance],ROW()-2)+INDEX(Loan[Interest],ROW()-2)"},
                {"E4", "D4/10"}},
            {{"E2", 100}, {"D3", 1100}, {"E3", 110}, {"D4", 1210}, {"E4", 121}}, {}, {}},
        {"INDEX of a defined name's area",
            {{"B1", "A1*10"}, {"A2", "INDEX(Rates,ROWS($A$1:A1))+1"}, {"B2", "A2*10"}},
            {{"A2", 11}, {"B2", 110}}, {}, {}},
        // Picking its own row's B cell is a loop, and the row below waits on it.
        {"INDEX of its own row",
            {{"B1", "A1*10"}, {"A2", "INDEX(B1:B3,ROW())+1"}, {"B2", "A2*10"}, {"A3", "INDEX(B1:B3,ROW()-1)+1"},
                {"B3", "A3*10"}},
            {{"B1", 10}}, {cell("A2"), cell("B2")}, {cell("A3"), cell("B3")}},
        {"OFFSET onto its own row", {{"A2", "OFFSET(B1,1,0)+1"}, {"B2", "A2*10"}}, {}, {cell("A2"), cell("B2")}, {}},
    };
    for (const Case& test : cases) {
        // The snapshot is built anew for each case, because formulas left over from the case
        // before would join the dependencies of the next. The name, the number and the formulas
        // are therefore added after it is assigned.
        workbook::WorkbookParts parts;
        parts.sheets.push_back(workbook::new_sheet(1, workbook::new_sheet_name("Sheet1").value()));
        std::vector<workbook::TableColumn> columns = {
            workbook::TableColumn{1, "Balance", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
            workbook::TableColumn{2, "Interest", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
        // The corners are given as row and column, so {1, 4} to {4, 5} is D1:E4: the header row
        // and three rows of data, with Balance in D and Interest in E.
        parts.sheets[0].tables.push_back(workbook::new_table(1, workbook::new_table_name("Loan").value(),
            workbook::new_table_name("Loan").value(), workbook::CellRange{{1, 4}, {4, 5}}, 1, 0, std::move(columns))
                                             .value());
        snapshot = workbook::build_snapshot(std::move(parts)).value();
        // The name covers B1:B3 and so holds B2, the cell that reads A2 back. ROWS($A$1:A1) is 1,
        // so the case that uses the name reaches B1 alone.
        define("Rates", "$B$1:$B$3");
        number("A1", 1);
        for (const auto& [a1, text] : test.formulas)
            formula(a1, text);
        FormulaAnalysis analysis = calculate();
        for (const auto& [a1, value] : test.values)
            EXPECT_EQ(value_at(analysis, a1), n(value)) << test.name << " " << a1;
        EXPECT_EQ(analysis.circular_cells, test.circular) << test.name;
        EXPECT_EQ(analysis.blocked_cells, test.blocked) << test.name;
    }
}

TEST(CyclicCells, OnlyCellsOnACycleAreReturned)
{
    const CellKey a{0, 1, 1}, b{0, 1, 2}, c{0, 1, 3}, d{1, 5, 5};
    // c leads into the loop of a and b but nothing leads back to it, so it has to be left out of
    // the result; d is its own successor and belongs in it.
    std::map<CellKey, std::vector<CellKey>> successors{{a, {b}}, {b, {a}}, {c, {a}}, {d, {d}}};
    // c has no entry here because nothing precedes it; the search has to take a missing key as an
    // empty list.
    std::map<CellKey, std::vector<CellKey>> predecessors{{a, {b, c}}, {b, {a}}, {d, {d}}};
    auto cyclic = find_cyclic_cells(std::set<CellKey>{d, c, b, a}, successors, predecessors, NeverCancelled{});
    EXPECT_EQ(*cyclic, (std::set<CellKey>{a, b, d}));
    // With no cells to search the result is an empty set, although the maps still hold loops: the
    // first argument limits the search.
    EXPECT_TRUE(find_cyclic_cells({}, successors, predecessors, NeverCancelled{})->empty());
    // A cancelled search returns no value at all, which a caller can tell apart from the empty set
    // that means no cell is on a cycle.
    CountdownCancellation cancelled(0);
    EXPECT_FALSE(find_cyclic_cells(std::set<CellKey>{a, b}, successors, predecessors, cancelled).has_value());
}

TEST_F(PassTest, LegacyArraysFillTheirRangeExactly)
{
    // A single value, row or column is repeated over the range as the
    // application fills it; other shapes are padded with #N/A.
    array_formula("A1:B2", "5");
    // Five results meet a range of three rows: D1 to D3 take 1, 2 and 3, and the last two are
    // dropped without being written below the range.
    array_formula("D1:D3", counting(5, 1));
    array_formula("F1:F2", "1+G1");
    // The 1,001,000 cells are more than the ArrayCells limit admits, so the anchor H1 gets the
    // resource error and H2 no value. The range takes columns H to ALS down to row 1001, which is
    // why the arrays after it start at row 2001.
    array_formula("H1:ALS1001", "1"); // 1001 x 1000 cells
    array_formula("J2001:L2003", "{1,2,3}");
    array_formula("J2005:M2006", "{1;2}");
    // A block of two rows and two columns is not repeated over the three by three range. K2009
    // keeps its 4, while the third row and the third column have no source value and get #N/A.
    array_formula("J2008:L2010", "{1,2;3,4}");
    FormulaAnalysis analysis = calculate();
    for (std::string_view repeated : {"A1", "A2", "B1", "B2"})
        EXPECT_EQ(value_at(analysis, repeated), n(5)) << repeated;
    EXPECT_EQ(value_at(analysis, "F2"), n(1));
    EXPECT_EQ(value_at(analysis, "J2003"), n(1));
    EXPECT_EQ(value_at(analysis, "L2003"), n(3));
    EXPECT_EQ(value_at(analysis, "M2005"), n(1));
    EXPECT_EQ(value_at(analysis, "M2006"), n(2));
    EXPECT_EQ(value_at(analysis, "K2009"), n(4));
    for (std::string_view padded : {"L2008", "J2010", "L2010"})
        EXPECT_EQ(value_at(analysis, padded), e(FormulaError::NA)) << padded;
    EXPECT_EQ(value_at(analysis, "D3"), n(3));
    EXPECT_EQ(value_at(analysis, "D4"), t("<none>"));
    EXPECT_EQ(value_at(analysis, "F1"), n(1));
    EXPECT_EQ(value_at(analysis, "H1"), resource(LimitKind::ArrayCells));
    EXPECT_EQ(value_at(analysis, "H2"), t("<none>"));
}

TEST_F(PassTest, SpillsAreRefusedByOccupiedCellsOverlapsAndTheSheetEdge)
{
    // The formula spills 3 rows from row 1; a literal or a formula is stored
    // at the given row of its column (0: none).
    struct Case {
        std::string_view name;
        // Written as if the formula stood in column A; the loop below moves it to the column of
        // the case. An empty string means that no range is recorded.
        std::string_view recorded;
        std::uint32_t literal_row;
        std::uint32_t formula_row;
        bool placed;
    };
    const std::vector<Case> cases = {
        {"free", "", 0, 0, true},
        {"literal refuses", "", 2, 0, false},
        {"literal inside a recorded range", "A1:A3", 2, 0, true},
        {"formula inside a recorded range", "A1:A3", 0, 2, false},
        // A writer may record the anchor alone, or an earlier result's size:
        // the formula's own recorded cells never block it.
        {"only the anchor recorded", "A1:A1", 0, 0, true},
        {"recorded range smaller than the result", "A1:A2", 2, 0, true},
        {"literal past a smaller recorded range", "A1:A2", 3, 0, false},
        {"recorded range larger than the result", "A1:A5", 4, 0, true},
    };
    // Each case in its own column: A, C, E, ...
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        // Every second letter is used, so the eight cases run from A to O with a free column
        // between neighbours. The name is a single letter, which holds for up to 13 cases; the
        // next would run past Z.
        const std::string column(1, static_cast<char>('A' + 2 * i));
        if (test.literal_row != 0)
            number(column + std::to_string(test.literal_row), 9);
        if (test.formula_row != 0)
            formula(column + std::to_string(test.formula_row), "5");
        std::string recorded;
        // For column G and "A1:A3" the pieces are "1:" and "3", which join to "G1:G3". The fixed
        // offsets need a one-letter column and a one-digit first row.
        if (!test.recorded.empty())
            recorded = column + std::string(test.recorded.substr(1, 2)) + column + std::string(test.recorded.substr(4));
        dynamic_formula(column + "1", counting(3, 1), recorded);
    }
    FormulaAnalysis analysis = calculate();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        const std::string column(1, static_cast<char>('A' + 2 * i));
        EXPECT_EQ(value_at(analysis, column + "1"), test.placed ? n(1) : e(FormulaError::Spill)) << test.name;
        auto spill = analysis.spill_ranges().find(cell(column + "1"));
        // This has to be an ASSERT: the iterator is dereferenced below for placed cases, and a
        // missing spill would make that a read of the end iterator.
        ASSERT_EQ(spill != analysis.spill_ranges().end(), test.placed) << test.name;
        if (test.placed) {
            EXPECT_EQ(value_at(analysis, column + "3"), n(3)) << test.name;
            // The end comes from the three rows of the result, not from the recorded range: it is
            // row 3 for the recorded A1:A2 as well as for A1:A5.
            EXPECT_EQ(spill->second.last_row, 3u) << test.name;
        }
    }
}

TEST_F(PassTest, ASpillRecordedSmallerThanItsResultIsPlacedInFull)
{
    for (int row = 1; row <= 3; ++row)
        number("A" + std::to_string(row), row);
    // As a package writer leaves it: the anchor alone recorded, or a
    // recorded member holding a cached value.
    dynamic_formula("C1", "A1:A3*10", "C1:C1");
    dynamic_formula("E1", "A1:A3*10", "E1:E2");
    // The 0 stands for a cached member value. It must neither block the spill nor survive it: E2
    // has to read 20 afterwards.
    number("E2", 0);
    FormulaAnalysis analysis = calculate();
    for (std::string_view column : {"C", "E"}) {
        for (int row = 1; row <= 3; ++row)
            EXPECT_EQ(value_at(analysis, std::string(column) + std::to_string(row)), n(10 * row)) << column << row;
        EXPECT_EQ(analysis.spill_ranges().at(cell(std::string(column) + "1")).last_row, 3u) << column;
    }
}

TEST_F(PassTest, TheFirstOfTwoCollidingSpillsWins)
{
    // B1 lies in row 1 and A2 in row 2, so B1 is placed first and takes B1:B2. A2 would need
    // A2:C2, which meets B2, and gets the spill error.
    dynamic_formula("B1", counting(2, 1));
    dynamic_formula("A2", counting(1, 3));
    // This is the last row of a sheet, so the second row of the result has nowhere to go and the
    // spill is refused as a whole.
    dynamic_formula("A1048576", counting(2, 1));
    array_formula("E3:E4", "1");
    dynamic_formula("D1", counting(3, 2)); // meets the array range at E3
    FormulaAnalysis analysis = calculate();
    EXPECT_EQ(value_at(analysis, "B2"), n(2));
    EXPECT_EQ(value_at(analysis, "A2"), e(FormulaError::Spill));
    EXPECT_EQ(value_at(analysis, "A1048576"), e(FormulaError::Spill));
    EXPECT_EQ(value_at(analysis, "D1"), e(FormulaError::Spill));
    // Just the spill from B1 is listed: the refused ones leave no range behind, and the legacy
    // array over E3:E4 is not counted as a spill.
    ASSERT_EQ(analysis.spill_ranges().size(), 1u);
    EXPECT_EQ(analysis.spill_ranges().begin()->second, ReferenceArea::single_sheet(0, 1, 2, 2, 2));
}

TEST_F(PassTest, WholeColumnReadsCountTheLastSpilledRow)
{
    dynamic_formula("A1", counting(10, 1), "A1:A10");
    // The numbers 1 to 10 sum to 55. Only A1 is a stored formula, so a column end taken too high
    // would lose values: stopping at row 9 would give 45.
    formula("B1", "REDUCE(0, A:A, LAMBDA(a, x, a+x))");
    FormulaAnalysis analysis = calculate();
    EXPECT_EQ(value_at(analysis, "B1"), n(55));
}

TEST_F(PassTest, AnUnrecordedSpillRangeTakesTwoPasses)
{
    formula("C1", "1");
    dynamic_formula("A1", counting(2, 1), "A1:A2");
    // The recorded range matches the result, so one pass over the two formulas is enough.
    EXPECT_EQ(calculate().evaluated_formula_count, 2u);
    // Without a recorded range, A2 becomes known as part of the spill only once A1 has been
    // evaluated. A second pass follows and the count adds up over both: 2 + 2 = 4, with C1
    // evaluated again although it does not read the spill.
    dynamic_formula("A1", counting(2, 1));
    FormulaAnalysis analysis = calculate();
    EXPECT_EQ(analysis.evaluated_formula_count, 4u);
    EXPECT_EQ(value_at(analysis, "A2"), n(2));
    EXPECT_EQ(analysis.array_ranges.size(), 1u);
    EXPECT_TRUE(analysis.array_ranges.front().placed_by_pass);
}

TEST_F(PassTest, PassingTheEdgeLimitRunsNoPass)
{
    formula("A1", "1");
    formula("A2", "A1");
    // A2 reading A1 is one edge, which is already past a limit of 0. No pass runs then, so even
    // A1, which reads nothing, has no value.
    options.limits.max_dependency_edges = 0;
    FormulaAnalysis analysis = calculate();
    EXPECT_TRUE(analysis.dependency_edges_exceeded());
    EXPECT_TRUE(analysis.formula_values().empty());
    EXPECT_EQ(analysis.evaluated_formula_count, 0u);
}

TEST_F(PassTest, AColumnReadOftenGivesWhatTheStoreGives)
{
    // Column A mixes numbers, a text, a logical, an error, a blank with a format, gaps, a formula and a
    // legacy array whose members are not stored. The same formulas are
    // repeated down columns C to H, so the later ones read A from the copy
    // the pass makes of a column it keeps reading.
    number("A1", 0.1);
    number("A2", 0.2);
    number("A3", 0.3);
    store(cell("A5"), workbook::CellValue::text("x"));
    store(cell("A6"), workbook::CellValue::logical(true));
    store(cell("A7"), workbook::CellValue::error(workbook::ErrorValue::Div0));
    // A8 is stored, yet it must count as blank just like a gap: ISBLANK finds A4, A8, A10, A13 and
    // A15 to A20, ten cells, and COUNTA the other ten.
    workbook::set_cell(snapshot.sheets[0], 8, 1, workbook::CellValue::blank(),
        workbook::new_built_in_number_format(2, workbook::NumberFormatKind::Number).value());
    formula("A9", "A1*10");
    array_formula("A11:A12", "{4;5}");
    number("A14", -2);
    const std::vector<std::string> texts = {"SUM(A1:A3)-0.6", "SUMPRODUCT(ISTEXT(A1:A20)*1)",
        "SUMPRODUCT(ISBLANK(A1:A20)*1)", "SUMPRODUCT(ISERROR(A1:A20)*1)", "SUM(A9:A14)", "COUNTA(A1:A20)"};
    constexpr std::uint32_t rows = 300;
    for (std::uint32_t row = 1; row <= rows; ++row)
        for (std::size_t column = 0; column < texts.size(); ++column)
            formula(std::string(1, static_cast<char>('C' + column)) + std::to_string(row), texts[column]);
    FormulaAnalysis analysis = calculate();
    // The first sum is written as the same additions because in doubles it leaves about 1.1e-16
    // and not 0. SUM(A9:A14) is 1 from the formula, 4 and 5 from the array and -2 from A14, so 8.
    const std::vector<RuntimeValue> expected = {n(0.1 + 0.2 + 0.3 - 0.6), n(1), n(10), n(1), n(8), n(10)};
    for (std::size_t column = 0; column < texts.size(); ++column) {
        const std::string letter(1, static_cast<char>('C' + column));
        EXPECT_EQ(value_at(analysis, letter + "1"), expected[column]) << texts[column];
        // The last row is compared as well as the first, so a difference between reading the cells
        // and reading the copy would show.
        EXPECT_EQ(value_at(analysis, letter + std::to_string(rows)), expected[column]) << texts[column];
    }
}

TEST_F(PassTest, PlacingASpillRecordsItsRangeAndRaisesOnlyLowerExtents)
{
    number("C9", 1);
    // The cells are analysed without running a pass, so the extents start from the stored cells:
    // column 3 ends at row 9 because of C9.
    FormulaAnalysis analysis = analyse();
    struct Case {
        FormulaKey anchor;
        SheetArea area;
    };
    // B2 is placed twice, first over B2:C5 and then over the smaller B2:B3, to show that the range
    // shrinks while the extents do not. The third placement is on the second sheet and must leave
    // the first one alone.
    const std::vector<Case> cases = {
        {cell("B2"), SheetArea::single_sheet(0, 2, 2, 5, 3)},
        {cell("B2"), SheetArea::single_sheet(0, 2, 2, 3, 2)},
        {cell("A1", 1), SheetArea::single_sheet(1, 1, 1, 4, 1)},
    };
    for (const Case& test : cases) {
        place_spill(analysis, test.anchor, test.area);
        EXPECT_EQ(analysis.spill_ranges().at(test.anchor), test.area);
        EXPECT_EQ(analysis.context.spill_ranges.at(test.anchor), std::optional<SheetArea>(test.area));
    }
    // A placement replaces the anchor's range; the extents keep the highest rows seen.
    EXPECT_EQ(analysis.spill_ranges().size(), 2u);
    EXPECT_EQ(analysis.context.spill_ranges.size(), 2u);
    // Column 2 stays at row 5 although its spill now ends at row 3, and column 3 stays at row 9
    // because the spill reached only row 5 there.
    const std::map<std::uint32_t, std::uint32_t> first_sheet = {{2, 5}, {3, 9}};
    const std::map<std::uint32_t, std::uint32_t> second_sheet = {{1, 4}};
    EXPECT_EQ(analysis.context.column_extents[0], first_sheet);
    EXPECT_EQ(analysis.context.column_extents[1], second_sheet);
}

TEST_F(PassTest, ASubsetPassKeepsTheOtherValues)
{
    formula("A1", "1");
    formula("A2", "A1+1");
    FormulaAnalysis analysis = calculate();
    // The value is one the formula in A1 would not give. If the subset pass evaluated A1 again, A2
    // would come out as 2 and not 11.
    analysis.formula_values()[cell("A1")] = n(10);
    std::set<FormulaKey> subset{cell("A2")};
    ASSERT_EQ(run_formula_pass_subset(analysis, analysis.dependencies, &subset, NeverCancelled{}),
        PassOutcome::Completed);
    EXPECT_EQ(value_at(analysis, "A2"), n(11));
    // The two formulas of the full run plus the one in the subset: the count carries on from the
    // earlier pass.
    EXPECT_EQ(analysis.evaluated_formula_count, 3u);
}

TEST_F(PassTest, CancellingAtEveryPollReturnsNothing)
{
    // A name, a loop, a legacy array and a spill are put in one book so that the run goes through
    // these different kinds of work and can be cancelled in them.
    define("N", "$A$1*2");
    formula("A1", "1");
    formula("A2", "N+A1");
    formula("B1", "B2");
    formula("B2", "B1");
    array_formula("C1:C2", "A2");
    dynamic_formula("D1", counting(2, 2));
    FormulaAnalysis reference = calculate();
    // Each round allows one more poll before cancelling. The loop has no bound of its own and ends
    // with the first run that completes, so it relies on a run making a finite number of polls.
    for (std::uint64_t polls = 0;; ++polls) {
        CountdownCancellation token(polls);
        auto run = run_full_calculation(snapshot, options, token);
        if (!run) {
            // A missing result is accepted only along with a cancelled token; a run that gave up
            // for another reason fails here.
            EXPECT_TRUE(token.shared().is_cancelled());
            continue;
        }
        EXPECT_EQ(run->analysis.formula_values(), reference.formula_values()) << polls;
        EXPECT_EQ(run->analysis.circular_cells, reference.circular_cells);
        EXPECT_EQ(run->analysis.spill_ranges(), reference.spill_ranges());
        // N is 1*2 = 2 and A2 is 2+1 = 3, which the array repeats over C1 and C2.
        EXPECT_EQ(value_at(run->analysis, "C1"), n(3));
        EXPECT_EQ(value_at(run->analysis, "C2"), n(3));
        break;
    }
}

} // namespace
} // namespace brindlex::calculation::testing
