// The recalculation driver below the session: the state a full run keeps, the
// change impact of edited cells, the seeding of earlier results and the pass
// over the dirty formulas alone.
#include "brindlex/calculation/recalculation/detail/kept_lists.h"
#include "brindlex/calculation/recalculation/recalculation_driver.h"
#include "calculation/recalculation/calc_fixture.h"

namespace brindlex::calculation::testing {
namespace {

class IncrementalTest : public CalcTest {
protected:
    /// A full run, its kept state and its results, as a committed session holds them.
    void calculate_in_full()
    {
        auto run = run_full_calculation(snapshot, options, NeverCancelled{});
        ASSERT_TRUE(run.has_value());
        earlier = std::move(run->results);
        auto captured = capture_incremental_state(std::move(run->analysis), NeverCancelled{});
        ASSERT_TRUE(captured.has_value());
        state = std::move(*captured);
    }
    EarlierResults earlier_results() const
    {
        return EarlierResults{earlier.cell_results, earlier.calculated_cells, earlier.calculated_decimals};
    }
    ResultKeySet impact(std::vector<ResultKey> changed)
    {
        return analyze_change_impact(snapshot, state, &earlier.calculated_cells, changed);
    }
    RunnerResults recalculate(const ResultKeySet& dirty)
    {
        auto results = run_incremental_calculation(snapshot, options, state, earlier_results(), &dirty,
            NeverCancelled{});
        EXPECT_TRUE(results.has_value());
        return std::move(*results);
    }

    /// The readers of each cell, in cell order, then reader order.
    void expect_cell_readers_in_order() const
    {
        std::vector<std::pair<FormulaKey, FormulaKey>> reads;
        for (const auto& [reader, targets] : state.dependency_targets)
            for (const DependencyTarget& target : targets)
                if (const auto* one = std::get_if<CellDependency>(&target))
                    reads.emplace_back(one->cell, reader);
        std::sort(reads.begin(), reads.end());
        EXPECT_EQ(state.readers().cell_readers, reads);
    }

    IncrementalState state;
    RunnerResults earlier;
};

CellCalculationResult number_result(double value) { return workbook::CellValue::number(value); }

TEST_F(IncrementalTest, CaptureKeepsSortedTargetsTablesAndTopology)
{
    number("A1", 1);
    formula("B1", "A1+A1+SUM(C1:C3)+ISFORMULA(D1)+E1#");
    formula("B2", "PI()");
    formula("B3", "1+");
    calculate_in_full();
    EXPECT_EQ(state.parsed_formulas.size(), 2u);
    EXPECT_EQ(state.parse_errors.size(), 1u);
    EXPECT_EQ(state.formula_count(), 3u);
    ASSERT_TRUE(state.dependency_targets.contains(cell("B1")));
    const auto& targets = state.dependency_targets.at(cell("B1"));
    // A1 once, cells before areas before spill anchors before formula texts.
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<CellDependency>(targets[0]));
    EXPECT_TRUE(std::holds_alternative<AreaDependency>(targets[1]));
    EXPECT_TRUE(std::holds_alternative<SpillAnchorDependency>(targets[2]));
    EXPECT_TRUE(std::holds_alternative<FormulaTextDependency>(targets[3]));
    EXPECT_TRUE(state.dependency_targets.at(cell("B2")).empty());
    EXPECT_TRUE(state.static_topology);
    EXPECT_EQ(state.limits, options.limits);

    struct Case {
        const char* text;
        bool recorded;
        bool static_topology;
    };
    const Case cases[] = {
        {"INDIRECT(\"A1\")", true, false},
        {"OFFSET(A1,1,0)", true, false},
        {"MAKEARRAY(2,1,LAMBDA(i,j,i))", false, false},
        {"MAKEARRAY(2,1,LAMBDA(i,j,i))", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dynamic_formula("F1", c.text, c.recorded ? "F1:F2" : "");
        calculate_in_full();
        EXPECT_EQ(state.static_topology, c.static_topology);
    }
}

TEST_F(IncrementalTest, CaptureKeepsWhichFormulasArePlainByTheirPlace)
{
    formula("A1", "1");
    formula("A3", "1+");
    store(cell("B2"), workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text("A1+1").value(),
                          workbook::SharedFormula{0, std::nullopt, std::nullopt}});
    array_formula("C1:C2", "A1:A2*2");
    dynamic_formula("D1", "SEQUENCE(2)");
    formula("E5", "D1#");
    formula("A1", "A1+0", 1);
    calculate_in_full();

    const std::span<const FormulaKey> keys = state.listed_keys();
    ASSERT_EQ(state.plain_formulas.size(), keys.size());
    std::vector<FormulaKey> plain;
    for (std::size_t position = 0; position < keys.size(); ++position)
        if (state.plain_formulas[position])
            plain.push_back(keys[position]);
    // Not the syntax error, the shared follower, the array or the dynamic-array formula.
    EXPECT_EQ(plain, (std::vector<FormulaKey>{cell("A1"), cell("E5"), cell("A1", 1)}));
}

TEST_F(IncrementalTest, KeptTargetsOfFormulasSharingATreeAreEachFormulasOwnWalk)
{
    // Copies down share one tree, which the capture replays once walked
    // twice: what it keeps must be what each formula's own walk reads.
    number("A1", 1);
    for (std::uint32_t row = 2; row <= 9; ++row) {
        const std::string r = std::to_string(row);
        const std::string above = std::to_string(row - 1);
        formula("B" + r, "B" + above + "+A" + r + "+$A$1+A" + r);
        formula("C" + r, "SUM(A$1:A" + r + ")+COUNT(D:D)+SUM(A" + r + ":B" + r + ")");
        formula("D" + r, "Sheet2!A" + r + "*2+Sheet2!$B$1");
        formula("E" + r, "INDIRECT(\"A\"&ROW())+E" + above);
        // Forty cells each: the targets outgrow the first chunk the capture
        // sizes by the book's formulas.
        std::string many = "G" + r;
        for (std::uint32_t offset = 1; offset < 40; ++offset)
            many += "+G" + std::to_string(row + offset);
        formula("F" + r, many);
    }
    FormulaAnalysis analysis = calculate();
    ASSERT_EQ(&analysis.parsed_formulas.at(cell("B3")).expression(),
        &analysis.parsed_formulas.at(cell("B8")).expression());
    std::map<FormulaKey, std::vector<DependencyTarget>> walked;
    for (const auto& [key, parsed] : analysis.parsed_formulas) {
        EvaluationCounters counters;
        NameVisits visited;
        std::vector<std::string> bound;
        std::vector<DependencyTarget> targets;
        walk_formula_dependencies(analysis, formula_frame(counters, CancellationPoll(), key, parsed),
            parsed.expression(), visited, bound, targets);
        std::stable_sort(targets.begin(), targets.end(), dependency_target_less);
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        walked.emplace(key, std::move(targets));
    }
    auto captured = capture_incremental_state(std::move(analysis), NeverCancelled{});
    ASSERT_TRUE(captured.has_value());
    ASSERT_EQ(captured->dependency_targets.size(), walked.size());
    for (const auto& [key, targets] : walked) {
        SCOPED_TRACE(::testing::Message() << "row " << key.row << ", column " << key.column);
        EXPECT_EQ(captured->dependency_targets.at(key), targets);
    }
}

TEST_F(IncrementalTest, KeptTopologyFollowsWhatFormulasAndTheirNamesReach)
{
    // Applied in order on one workbook: names stay defined once defined.
    struct Case {
        const char* define;
        const char* text;
        const char* name_text;
        bool static_topology;
    };
    const Case cases[] = {
        {"Two", "Two+A1", "2", true},
        {nullptr, "LET(x,1,x+A1)", nullptr, true},
        {"Pick", "Pick+1", "INDIRECT(\"A1\")", false},
        {nullptr, "1+A1", nullptr, true},
        {nullptr, "SUM(Pick)+LET(y,Two,y)", nullptr, false},
        {"Shift", "LET(z,Shift,z+1)", "OFFSET(A1,1,0)", false},
    };
    number("A1", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.define != nullptr)
            define(c.define, c.name_text);
        formula("Z1", c.text);
        calculate_in_full();
        EXPECT_EQ(state.static_topology, c.static_topology);
    }
}

TEST_F(IncrementalTest, ChangeImpactFindsReadersSpillsAndDependents)
{
    number("A1", 1);
    formula("B1", "A1*2");
    formula("C1", "B1+1");
    formula("D1", "C1+1");
    formula("E1", "SUM(Z:Z)");
    formula("F1", "ISFORMULA(Y5)");
    formula("G1", "G2+A2");
    formula("G2", "G1+A2");
    dynamic_formula("H1", "MAKEARRAY(3,1,LAMBDA(i,j,i))");
    dynamic_formula("J1", "MAKEARRAY(2,1,LAMBDA(i,j,i))", "J1:J2");
    formula("K1", "H1#");
    number("A1", 1, 1);
    formula("B1", "A1", 1);
    calculate_in_full();

    struct Case {
        const char* name;
        std::vector<ResultKey> changed;
        ResultKeySet dirty;
    };
    const Case cases[] = {
        {"nothing changed", {}, {}},
        {"a chain of readers", {at("A1")}, {at("B1"), at("C1"), at("D1")}},
        {"a cell no formula reads", {at("X9")}, {}},
        {"the last row of a whole column", {at("Z1048576")}, {at("E1")}},
        {"read through ISFORMULA only", {at("Y5")}, {at("F1")}},
        {"two formulas reading each other", {at("A2")}, {at("G1"), at("G2")}},
        {"a member of a placed spill", {at("H3")}, {at("H1"), at("K1")}},
        {"inside a recorded spill range", {at("J2")}, {at("J1")}},
        {"a sheet id that is gone", {at("A1", 9)}, {}},
        {"ordered by sheet id", {at("A1", 2), at("A1")}, {at("B1"), at("C1"), at("D1"), at("B1", 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(impact(c.changed), c.dirty);
    }
}

TEST_F(IncrementalTest, KeptDependentsAreThePrecedentListsTurnedAround)
{
    // Formulas reading far behind and far ahead of the one read before, a
    // shared area and its readers, and a reader of a cell that holds no formula.
    constexpr std::uint32_t rows = 60;
    for (std::uint32_t row = 1; row <= rows; ++row) {
        const std::string n = std::to_string(row);
        const std::string back = std::to_string(1 + (row * 37) % rows);
        const std::string ahead = std::to_string(1 + (row * 11 + 29) % rows);
        formula("A" + n, "B" + n + "+1");
        formula("B" + n, "C" + back + "+C" + ahead);
        formula("C" + n, "Z" + n + "+1");
    }
    for (std::string_view reader : {"D1", "D2", "D3"})
        formula(reader, "SUM(A:A)");
    calculate_in_full();

    const DependencyMap lists = *detail::kept_lists(state, nullptr, NeverCancelled{});
    ASSERT_FALSE(lists.nodes().empty());
    const std::size_t formulas = lists.size();
    const std::size_t positions = formulas + lists.nodes().size();
    auto position_of = [&](const FormulaKey& key) {
        return DependencyLists::is_node(key) ? formulas + key.row : lists.index_of(key);
    };
    std::vector<std::vector<std::uint32_t>> expected(positions);
    for (std::size_t position = 0; position < positions; ++position) {
        const auto list = position < formulas ? lists.entry(position).second
                                              : lists.nodes().entry(position - formulas).second;
        for (const FormulaKey& precedent : list)
            expected.at(position_of(precedent)).push_back(static_cast<std::uint32_t>(position));
    }
    const ReverseDependencyIndex& reverse = state.readers();
    ASSERT_EQ(reverse.dependent_starts.size(), positions + 1);
    for (std::size_t position = 0; position < positions; ++position) {
        const auto kept = reverse.dependents_of(position);
        std::vector<std::uint32_t> sorted(kept.begin(), kept.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected[position]) << "position " << position;
    }
    EXPECT_TRUE(reverse.unlisted_dependents.empty());
    expect_cell_readers_in_order();
    // An edit reaches the closure of those dependents.
    std::vector<bool> reached(positions, false);
    std::vector<std::size_t> stack{lists.index_of(cell("C7"))};
    reached[stack.back()] = true;
    std::vector<ResultKey> closure;
    while (!stack.empty()) {
        const std::size_t position = stack.back();
        stack.pop_back();
        if (position < formulas)
            closure.push_back(ResultKey{1, lists.keys()[position].row, lists.keys()[position].column});
        for (const std::uint32_t dependent : expected[position])
            if (!reached[dependent]) {
                reached[dependent] = true;
                stack.push_back(dependent);
            }
    }
    EXPECT_GT(closure.size(), 6u);
    EXPECT_EQ(impact({at("Z7")}), ResultKeySet(std::move(closure)));
}

TEST_F(IncrementalTest, TheAreaIndexFindsEveryAreaHoldingACellAndTestsOnlyThoseNearIt)
{
    // Small, tall and narrow, whole-column, wide and many-sheet areas.
    const char* texts[] = {"SUM(A1:B3)", "VLOOKUP(1,A1:B100000,2,0)", "SUM(C:C)", "SUM(A:D)", "SUM(A:H)",
        "SUM(A1:Z100000)", "SUM(A1:XFD1)", "SUM(1:1048576)", "SUM(Sheet1:Sheet2!C2:C70000)", "SUM(F70000:G70010)"};
    std::uint32_t row = 1;
    for (const char* text : texts)
        formula("J" + std::to_string(row++), text);
    formula("A1", "1", 1);
    calculate_in_full();

    const ReverseDependencyIndex& reverse = state.readers();
    ASSERT_EQ(reverse.areas.size(), std::size(texts));
    struct Probe {
        std::uint64_t sheet;
        std::uint32_t row;
        std::uint32_t column;
    };
    const Probe probes[] = {{0, 1, 1}, {0, 2, 2}, {0, 4, 1}, {0, 99999, 2}, {0, 100001, 1}, {0, 1048576, 3},
        {0, 65536, 4}, {0, 65537, 4}, {0, 5, 5}, {0, 70000, 6}, {0, 70010, 7}, {0, 1, 16384}, {0, 2, 16384},
        {1, 70000, 3}, {1, 70001, 3}, {0, 300, 27}, {0, 100000, 26}};
    for (const Probe& probe : probes) {
        SCOPED_TRACE(::testing::Message() << probe.sheet << " R" << probe.row << "C" << probe.column);
        std::vector<FormulaKey> expected;
        for (const ReverseDependencyIndex::AreaRead& read : reverse.areas)
            if (detail::area_holds(read.area, probe.sheet, probe.row, probe.column))
                expected.push_back(read.reader);
        std::vector<FormulaKey> visited;
        reverse.for_each_area_reader(probe.sheet, probe.row, probe.column,
            [&](const FormulaKey& reader) { visited.push_back(reader); });
        std::sort(expected.begin(), expected.end());
        std::sort(visited.begin(), visited.end());
        EXPECT_EQ(visited, expected);
    }
    // An edit beside the lookup's table, in the rows it covers, tests none
    // of the tall areas of other columns: only A:H, listed by 65,536 rows
    // and 256 columns, and the wide ones (row 1, every cell).
    std::size_t missed = 0;
    for (std::size_t grid = 0; grid < std::size(detail::area_grids); ++grid) {
        const std::uint64_t key = detail::area_bucket_key(grid, 0, 500 >> detail::area_grids[grid].row_shift,
            9 >> detail::area_grids[grid].column_shift);
        for (const auto& [bucket, area] : reverse.area_buckets)
            if (bucket == key && !detail::area_holds(reverse.areas[area].area, 0, 500, 9))
                ++missed;
    }
    EXPECT_EQ(missed, 1u);
    EXPECT_EQ(reverse.wide_areas.size(), 2u);
}

TEST_F(IncrementalTest, AnAreaOfManyFormulasIsSharedAndOrdersCyclesAndEditsAsItsCellsWould)
{
    // A1:A40 read B; whole-column readers come before most of A in key order,
    // so only the shared area orders the later ones after it. F:F holds its
    // second reader (a cycle through the area's node); J1, its first, and G1
    // are blocked behind it. H is the same shape too small to share, the
    // reference for what F and G give.
    for (std::uint32_t row = 1; row <= 40; ++row) {
        const std::string n = std::to_string(row);
        number("B" + n, row);
        formula("A" + n, "B" + n + "*2");
        formula("F" + n, "1");
    }
    for (std::string_view reader : {"C1", "C2", "C3"})
        formula(reader, "SUM(A:A)");
    formula("D1", "MATCH(80,A:A,0)+SUM(A1:A40)");
    formula("E1", "C1+COUNT($A$1:$A$40)");
    formula("F41", "SUM(F:F)");
    formula("G1", "F41+1");
    formula("J1", "COUNT(F:F)");
    formula("H1", "1");
    formula("H2", "SUM(H:H)");
    formula("I1", "H2+1");
    calculate_in_full();

    // The first reader of an area lists its cells, the others one node per
    // distinct area, once each.
    const DependencyMap lists = *detail::kept_lists(state, nullptr, NeverCancelled{});
    EXPECT_EQ(lists.at(cell("C1")).size(), 40u);
    ASSERT_EQ(lists.at(cell("C2")).size(), 1u);
    const FormulaKey whole_column = lists.at(cell("C2")).front();
    ASSERT_TRUE(DependencyLists::is_node(whole_column));
    EXPECT_EQ(lists.at(cell("C3")).front(), whole_column);
    EXPECT_EQ(lists.members(whole_column).size(), 40u);
    EXPECT_EQ(lists.at(cell("D1")).size(), 41u);
    EXPECT_EQ(lists.at(cell("E1")).size(), 2u);
    // A:A, A1:A40 (which $A$1:$A$40 names too) and F:F; H:H holds too few.
    EXPECT_EQ(lists.nodes().size(), 3u);
    EXPECT_TRUE(DependencyLists::is_node(lists.at(cell("F41")).front()));
    EXPECT_FALSE(DependencyLists::is_node(lists.at(cell("H2")).front()));

    EXPECT_EQ(earlier.cell_results.at(at("C1")), number_result(1640));
    EXPECT_EQ(earlier.cell_results.at(at("D1")), number_result(40 + 1640));
    EXPECT_EQ(earlier.cell_results.at(at("E1")), number_result(1680));
    EXPECT_EQ(earlier.cell_results.at(at("F41")), earlier.cell_results.at(at("H2")));
    EXPECT_EQ(earlier.cell_results.at(at("G1")), earlier.cell_results.at(at("I1")));
    EXPECT_TRUE(state.circular_cells.contains(cell("F41")));
    EXPECT_TRUE(state.blocked_cells.contains(cell("G1")));
    EXPECT_TRUE(state.blocked_cells.contains(cell("J1")));

    // An edit under the area dirties its cell's formula and exactly the area's readers.
    EXPECT_EQ(impact({at("B5")}), (ResultKeySet{at("A5"), at("C1"), at("C2"), at("C3"), at("D1"), at("E1")}));
    EXPECT_EQ(impact({at("B41")}), ResultKeySet{});
    EXPECT_EQ(impact({at("F3")}), (ResultKeySet{at("F41"), at("G1"), at("J1")}));

    // And the run over them gives what a full run gives.
    number("B5", 100);
    const RunnerResults incremental = recalculate(impact({at("B5")}));
    EXPECT_EQ(incremental.evaluated_formula_count, 6u);
    auto full = run_full_calculation(snapshot, options, NeverCancelled{});
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(incremental.cell_results, full->results.cell_results);
    EXPECT_EQ(full->results.cell_results.at(at("C1")), number_result(1640 + 190));
}

TEST_F(IncrementalTest, OnlyTheDirtyClosureIsEvaluatedAndTheRestIsSeeded)
{
    number("A1", 1);
    formula("B1", "A1*2");
    formula("C1", "B1+1");
    for (std::uint32_t row = 1; row <= 20; ++row)
        formula("D" + std::to_string(row), std::to_string(row) + "*10");
    formula("E1", "1/0");
    formula("E2", "BESSELJ(1,1)");
    calculate_in_full();

    number("A1", 5);
    RunnerResults results = recalculate(impact({at("A1")}));
    EXPECT_EQ(results.evaluated_formula_count, 2u);
    EXPECT_EQ(results.cell_results.at(at("B1")), number_result(10));
    EXPECT_EQ(results.cell_results.at(at("C1")), number_result(11));
    // Clean formulas keep their earlier results, issues included.
    EXPECT_EQ(results.cell_results.at(at("D20")), number_result(200));
    EXPECT_EQ(results.cell_results, [&] {
        CellResults expected = earlier.cell_results;
        expected.insert_or_assign(at("B1"), number_result(10));
        expected.insert_or_assign(at("C1"), number_result(11));
        return expected;
    }());

    // An empty dirty set evaluates nothing; no dirty set evaluates all.
    EXPECT_EQ(recalculate({}).evaluated_formula_count, 0u);
    auto all = run_incremental_calculation(snapshot, options, state, std::nullopt, nullptr, NeverCancelled{});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->evaluated_formula_count, 24u);
    EXPECT_EQ(all->cell_results.at(at("C1")), number_result(11));
}

TEST_F(IncrementalTest, AnEditEvaluatesItsDirtyFormulasInTheOrderThePassKept)
{
    // Keys ascend against the reads: A1 reads A2, which reads A3, and so on;
    // a shared area, a second sheet and a cycle beside them.
    constexpr std::uint32_t rows = 12;
    for (std::uint32_t row = 1; row < rows; ++row)
        formula("A" + std::to_string(row), "A" + std::to_string(row + 1) + "*2+B" + std::to_string(row));
    formula("A" + std::to_string(rows), "C1+1");
    for (std::string_view reader : {"D1", "D2", "D3"})
        formula(reader, "SUM(A:A)+A1");
    formula("A1", "Sheet1!D2-1", 1);
    formula("A2", "A1+A3", 1);
    formula("A3", "A1", 1);
    formula("G1", "G2+1");
    formula("G2", "G1");
    formula("H1", "G1+1");
    number("C1", 1);
    calculate_in_full();

    // The capture's pass keeps each formula's rank over the state's lists:
    // every ranked precedent ranks before its readers, the cycle and what
    // stands behind it rank nowhere.
    const DependencyMap lists = *detail::kept_lists(state, nullptr, NeverCancelled{});
    ASSERT_TRUE(state.pass_ranks.cover(lists));
    const PassOrderRanks& ranks = state.pass_ranks;
    EXPECT_FALSE(ranks.in_key_order);
    for (std::size_t position = 0; position < lists.size(); ++position) {
        const bool on_cycle = state.circular_cells.contains(lists.keys()[position])
            || state.blocked_cells.contains(lists.keys()[position]);
        EXPECT_EQ(ranks.rank_of(position) == PassOrderRanks::unranked, on_cycle) << "position " << position;
        if (on_cycle)
            continue;
        lists.for_each_precedent(lists.entry(position).second, [&](const FormulaKey& precedent) {
            EXPECT_LT(ranks.rank_of(lists.index_of(precedent)), ranks.rank_of(position)) << "position " << position;
        });
    }
    EXPECT_EQ(ranks.rank_of(lists.index_of(cell("G1"))), PassOrderRanks::unranked);
    EXPECT_EQ(ranks.rank_of(lists.index_of(cell("H1"))), PassOrderRanks::unranked);

    // Edits merged into the earlier results evaluate their dirty formulas
    // in that order, as the road that orders them again does.
    const IncrementalState kept = state;
    IncrementalState unranked = state;
    unranked.pass_ranks = {};
    for (const double value : {5.0, -3.0}) {
        SCOPED_TRACE(value);
        number("C1", value);
        const ResultKeySet dirty = impact({at("C1")});
        state = kept;
        const RunnerResults ranked_run = recalculate(dirty);
        ASSERT_TRUE(ranked_run.replaced.has_value());
        EXPECT_EQ(ranked_run.replaced->size(), rows + 6);
        EXPECT_EQ(ranked_run.evaluated_formula_count, rows + 6);
        state = unranked;
        const RunnerResults ordered_run = recalculate(dirty);
        EXPECT_EQ(ordered_run.evaluated_formula_count, rows + 6);
        auto full = run_full_calculation(snapshot, options, NeverCancelled{});
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(ranked_run.cell_results, full->results.cell_results);
        EXPECT_EQ(ordered_run.cell_results, full->results.cell_results);
        earlier = std::move(full->results);
    }
}

TEST_F(IncrementalTest, ABookOrderedByItsKeysKeepsNoRanks)
{
    // Each formula reads the ones above it and left of it: the pass's
    // order is the keys' own, and an edit evaluates its dirty formulas so.
    constexpr std::uint32_t rows = 20;
    formula("A1", "C1");
    for (std::uint32_t row = 2; row <= rows; ++row) {
        const std::string above = std::to_string(row - 1);
        formula("A" + std::to_string(row), "A" + above + "+1");
        formula("B" + std::to_string(row), "A" + std::to_string(row) + "*B" + above);
    }
    formula("B1", "1");
    number("C1", 1);
    // Ten reads each, the later ones laid out together, one row out of place.
    for (std::uint32_t row = 2; row <= rows; ++row) {
        std::string text = "C1";
        for (std::uint32_t column = 0; column < 9; ++column)
            text += "+" + std::string(1, static_cast<char>('K' + column)) + std::to_string(row == 9 ? 1 : row);
        formula("J" + std::to_string(row), text);
    }
    calculate_in_full();
    expect_cell_readers_in_order();
    ASSERT_TRUE(state.ranks_cover_lists());
    EXPECT_TRUE(state.pass_ranks.in_key_order);
    EXPECT_TRUE(state.pass_ranks.ranks.empty());

    number("C1", 3);
    const RunnerResults results = recalculate(impact({at("C1")}));
    ASSERT_TRUE(results.replaced.has_value());
    EXPECT_EQ(results.evaluated_formula_count, 3 * rows - 2);
    auto full = run_full_calculation(snapshot, options, NeverCancelled{});
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(results.cell_results, full->results.cell_results);
}

TEST_F(IncrementalTest, ADirtySpillIsNotBlockedByItsOwnOldMembers)
{
    // Recorded spill members hold cached values, as files written by other
    // producers store them; an unrecorded spill moves freely.
    number("A1", 1);
    number("A2", 2);
    number("A3", 3);
    dynamic_formula("B1", "A1:A3*2", "B1:B3");
    number("B2", 4);
    number("B3", 6);
    dynamic_formula("C1", "MAKEARRAY(A1,1,LAMBDA(i,j,i))");
    calculate_in_full();
    ASSERT_EQ(earlier.cell_results.at(at("B1")), number_result(2));

    number("A1", 3);
    RunnerResults results = recalculate(impact({at("A1")}));
    EXPECT_EQ(results.cell_results.at(at("B1")), number_result(6));
    EXPECT_EQ(results.calculated_cells.at(at("B3")).result, number_result(6));
    EXPECT_EQ(results.cell_results.at(at("C1")), number_result(1));
    EXPECT_EQ(results.calculated_cells.at(at("C3")).result, number_result(3));
    EXPECT_EQ(results.calculated_cells.at(at("C3")).origin, CellOrigin::DynamicSpill);
}

TEST_F(IncrementalTest, SeededIssuesReadAsTheirErrors)
{
    options.limits.max_array_cells = 10;
    formula("B1", "MAKEARRAY(5,5,LAMBDA(i,j,1))");
    formula("E1", "BESSELJ(1,1)");
    formula("D1", "ISERROR(E1)");
    formula("D2", "ERROR.TYPE(B1)");
    formula("D3", "E1+1");
    calculate_in_full();
    ASSERT_EQ(earlier.cell_results.at(at("B1")), (CellCalculationResult(CalculationIssue{
        CalculationIssueKind::ResourceLimitExceeded, "max_array_cells"})));
    const CellResults before = earlier.cell_results;
    ASSERT_EQ(before.at(at("D3")), (CellCalculationResult(CalculationIssue{
        CalculationIssueKind::BlockedByUpstream, std::nullopt})));
    RunnerResults results = recalculate({at("D1"), at("D2"), at("D3")});
    EXPECT_EQ(results.evaluated_formula_count, 3u);
    EXPECT_EQ(results.cell_results, before);
}

TEST_F(IncrementalTest, DirtyCellsOnSheetsGoneAreDroppedAndEdgeLimitStopsThePass)
{
    number("A1", 1);
    formula("B1", "A1+1");
    calculate_in_full();
    RunnerResults results = recalculate({at("B1"), at("B1", 7)});
    EXPECT_EQ(results.evaluated_formula_count, 1u);

    state.dependency_edges_exceeded = true;
    auto analysis = evaluate_incremental(snapshot, options, state, std::nullopt, nullptr, NeverCancelled{});
    ASSERT_TRUE(analysis.has_value());
    EXPECT_EQ(analysis->evaluated_formula_count, 0u);
    EXPECT_TRUE(analysis->dependency_edges_exceeded());
}

TEST_F(IncrementalTest, CancelledAtEveryPollGivesNothingAndLeavesTheStateAlone)
{
    number("A1", 1);
    formula("B1", "A1*2");
    formula("C1", "B1+SUM(A1:A3)");
    dynamic_formula("D1", "SEQUENCE(2)", "D1:D2");
    calculate_in_full();
    number("A1", 4);
    const ResultKeySet dirty = impact({at("A1")});
    const RunnerResults whole = recalculate(dirty);
    const std::size_t formulas = state.parsed_formulas.size();
    for (std::uint64_t k = 0;; ++k) {
        CountdownCancellation token(k);
        auto outcome = run_incremental_calculation(snapshot, options, state, earlier_results(), &dirty, token);
        EXPECT_EQ(state.parsed_formulas.size(), formulas);
        if (outcome) {
            EXPECT_EQ(outcome->cell_results, whole.cell_results);
            EXPECT_EQ(outcome->calculated_cells, whole.calculated_cells);
            EXPECT_GT(k, 10u);
            break;
        }
        ASSERT_LT(k, 100000u);
    }
}

/// The fewest polls a countdown must let through for `run` to finish.
template <typename Run>
std::uint64_t polls_to_finish(Run run)
{
    for (std::uint64_t k = 0; k < 100000; ++k)
        if (run(CountdownCancellation(k)))
            return k;
    ADD_FAILURE() << "never finished";
    return 0;
}

TEST_F(IncrementalTest, OneDriverForBothStartsAndThePollsOfEachStep)
{
    number("A1", 1);
    formula("B1", "A1*2");
    formula("C1", "B1+SUM(A1:A3)");
    formula("E1", "1+");
    dynamic_formula("D1", "SEQUENCE(2)", "D1:D2");
    calculate_in_full();

    // From no state: the full run's results and the state its capture keeps,
    // polled in that order on the one token.
    auto full = run_recalculation(snapshot, options, RunStart{}, NeverCancelled{});
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->results.cell_results, earlier.cell_results);
    EXPECT_EQ(full->results.calculated_cells, earlier.calculated_cells);
    ASSERT_NE(full->captured, nullptr);
    EXPECT_EQ(full->parsed_formula_count, state.formula_count());
    EXPECT_EQ(*detail::kept_lists(*full->captured, nullptr, NeverCancelled{}),
        *detail::kept_lists(state, nullptr, NeverCancelled{}));
    EXPECT_EQ(full->captured->places().precedent_positions, state.places().precedent_positions);
    EXPECT_EQ(full->captured->places().dependent_positions, state.places().dependent_positions);
    // Walked before the results are collected, it keeps what the capture keeps.
    ASSERT_EQ(full->captured->dependency_targets.size(), state.dependency_targets.size());
    for (const auto& [key, targets] : state.dependency_targets)
        EXPECT_EQ(full->captured->dependency_targets.at(key), targets);
    EXPECT_EQ(full->captured->static_topology, state.static_topology);
    EXPECT_EQ(full->captured->reverse.dynamic_formulas, state.reverse.dynamic_formulas);
    // Both starts hand on their snapshot's ranges, for the next run to derive its own.
    auto walked = collect_snapshot_array_ranges(snapshot, NeverCancelled{});
    ASSERT_TRUE(walked && full->results.snapshot_ranges);
    EXPECT_EQ(full->results.snapshot_ranges->array_ranges, walked->array_ranges);
    EXPECT_EQ(full->results.snapshot_ranges->column_extents, walked->column_extents);
    const std::uint64_t run_polls = polls_to_finish(
        [&](const CountdownCancellation& token) { return run_full_calculation(snapshot, options, token).has_value(); });
    const std::uint64_t capture_polls = polls_to_finish([&](const CountdownCancellation& token) {
        auto run = run_full_calculation(snapshot, options, NeverCancelled{});
        return capture_incremental_state(std::move(run->analysis), token).has_value();
    });
    EXPECT_EQ(polls_to_finish([&](const CountdownCancellation& token) {
        return run_recalculation(snapshot, options, RunStart{}, token).has_value();
    }),
        run_polls + capture_polls);

    // From the kept state, seeded or not, over the dirty closure or every
    // formula: what the incremental entry gives, and no state captured.
    number("A1", 4);
    const ResultKeySet dirty = impact({at("A1")});
    for (const bool seeded : {false, true}) {
        for (const ResultKeySet* cells : {static_cast<const ResultKeySet*>(nullptr), &dirty}) {
            SCOPED_TRACE(::testing::Message() << "seeded " << seeded << ", dirty " << (cells != nullptr));
            std::optional<EarlierResults> from;
            if (seeded)
                from.emplace(earlier_results());
            auto run = run_recalculation(snapshot, options, RunStart{&state, from, cells, nullptr, nullptr}, NeverCancelled{});
            auto alone = run_incremental_calculation(snapshot, options, state, from, cells, NeverCancelled{});
            ASSERT_TRUE(run.has_value() && alone.has_value());
            EXPECT_EQ(run->captured, nullptr);
            EXPECT_EQ(run->parsed_formula_count, 0u);
            EXPECT_EQ(run->results.cell_results, alone->cell_results);
            EXPECT_EQ(run->results.calculated_cells, alone->calculated_cells);
            EXPECT_EQ(run->results.replaced, alone->replaced);
            EXPECT_EQ(run->results.evaluated_formula_count, alone->evaluated_formula_count);
            ASSERT_NE(run->results.snapshot_ranges, nullptr);
            EXPECT_EQ(run->results.snapshot_ranges->array_ranges, walked->array_ranges);
        }
    }
}

// An edit costs what it touches: beyond the walk of the cells for array
// ranges (which a session derives from the kept ones instead), the polls of
// an incremental run over the same dirty chain do not grow with the
// formulas it leaves alone.
TEST_F(IncrementalTest, AnEditPollsWhatItTouchesNotEveryFormula)
{
    number("A1", 1);
    formula("B1", "A1*2");
    formula("C1", "B1+SUM(A1:A3)");
    auto fill = [&](std::uint32_t first_row, std::uint32_t last_row) {
        for (std::uint32_t row = first_row; row <= last_row; ++row)
            formula("D" + std::to_string(row), std::to_string(row) + "*10");
    };
    auto edit_polls = [&] {
        calculate_in_full();
        number("A1", 5);
        const ResultKeySet dirty = impact({at("A1")});
        const EarlierResults kept = earlier_results();
        const std::uint64_t walk = polls_to_finish([&](const CountdownCancellation& token) {
            return collect_snapshot_array_ranges(snapshot, token).has_value();
        });
        const std::uint64_t run = polls_to_finish([&](const CountdownCancellation& token) {
            return run_incremental_calculation(snapshot, options, state, kept, &dirty, token).has_value();
        });
        EXPECT_EQ(run_incremental_calculation(snapshot, options, state, kept, &dirty, NeverCancelled{})
                      ->evaluated_formula_count,
            2u);
        return run - walk;
    };
    fill(1, 10);
    const std::uint64_t few = edit_polls();
    fill(11, 300);
    EXPECT_EQ(edit_polls(), few);
}

} // namespace
} // namespace brindlex::calculation::testing
