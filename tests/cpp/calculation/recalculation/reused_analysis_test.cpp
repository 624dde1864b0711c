// A run over every formula after formula edits, built from the state the run
// before it kept, against the same run built from nothing: the same parses
// and errors, name checks, precedent lists, cycles, results and kept state.
#include "brindlex/calculation/recalculation/detail/kept_lists.h"
#include "brindlex/calculation/recalculation/reused_analysis.h"

#include "brindlex/calculation/identity/table_topology.h"
#include "brindlex/calculation/recalculation/dependency.h"
#include "brindlex/common/cancellation_countdown.h"
#include "calculation/recalculation/calc_fixture.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <utility>

namespace brindlex::calculation::testing {
namespace {

// Checks that work carried over from an earlier run changes nothing a caller can see. Tests fill
// the fixture's snapshot and options, call calculate_before to freeze a copy with the state its
// run captured, and then edit the live snapshot. From there run, or the stages called one by one,
// goes over the edited snapshot with and without that state, and expect_same_runs compares the two
// outcomes. The order matters: an edit made before calculate_before would be part of the frozen
// copy and would no longer count as a change.
class ReusedAnalysisTest : public CalcTest {
protected:
    /// A run from no state over the fixture's snapshot as it is now, and
    /// that snapshot, kept as a session keeps them.
    void calculate_before()
    {
        // A copy, so later edits to the fixture's snapshot leave it alone. The difference between
        // the two is what reusable_parses reports as changed.
        before = std::make_shared<const WorkbookSnapshot>(snapshot);
        auto run = run_recalculation(*before, options, RunStart{}, NeverCancelled{});
        ASSERT_TRUE(run.has_value());
        ASSERT_TRUE(run->captured);
        prior = run->captured;
    }

    // Runs the edited snapshot as it stands. The earlier state and its snapshot are passed
    // together or not at all, since the state's formulas can only be matched against the snapshot
    // they were read from. Both runs share the same options, so reuse is the only difference
    // between them.
    RecalculationRun run(bool reusing)
    {
        RunStart start;
        if (reusing) {
            start.prior = prior.get();
            start.prior_snapshot = before.get();
        }
        auto made = run_recalculation(snapshot, options, start, NeverCancelled{});
        EXPECT_TRUE(made.has_value());
        return std::move(*made);
    }

    // These own what run hands over as plain pointers, so both must outlive the run. A test may
    // swap prior for an altered state as long as before still describes the snapshot it came from.
    std::shared_ptr<const WorkbookSnapshot> before;
    std::shared_ptr<const IncrementalState> prior;
};

/// Each parse by what decides its evaluation: key, source and offset.
std::vector<std::tuple<FormulaKey, std::string, std::int32_t, std::int32_t, bool>> parses_of(
    const FormulaTable<ParsedFormula>& table)
{
    // Kept in the table's own order, so comparing two of these lists also compares the order in
    // which the tables walk their formulas.
    std::vector<std::tuple<FormulaKey, std::string, std::int32_t, std::int32_t, bool>> out;
    for (const auto& [key, parsed] : table) {
        const ReferenceOffset offset = parsed.reference_offset();
        out.emplace_back(key, std::string(parsed.source()), offset.rows, offset.columns, offset.wraps);
    }
    return out;
}

// Unpacks each stored list into plain targets, in map order, so that a mismatch is reported target
// by target.
std::vector<std::pair<FormulaKey, std::vector<DependencyTarget>>> targets_of(const DependencyTargetMap& map)
{
    std::vector<std::pair<FormulaKey, std::vector<DependencyTarget>>> out;
    for (const auto& entry : map)
        out.emplace_back(entry.first, entry.second);
    return out;
}

// Takes the reusing run first and the fresh run as the standard. The counts must match too: a
// parse taken over still counts as parsed, so reuse may not show up as a smaller number.
void expect_same_runs(const RecalculationRun& reused, const RecalculationRun& fresh)
{
    EXPECT_TRUE(reused.results.cell_results == fresh.results.cell_results);
    EXPECT_TRUE(reused.results.calculated_cells == fresh.results.calculated_cells);
    EXPECT_TRUE(reused.results.calculated_decimals == fresh.results.calculated_decimals);
    EXPECT_EQ(reused.results.evaluated_formula_count, fresh.results.evaluated_formula_count);
    EXPECT_EQ(reused.parsed_formula_count, fresh.parsed_formula_count);
    // Stops here when either run captured nothing, because the lines below dereference both
    // states.
    ASSERT_TRUE(reused.captured && fresh.captured);
    const IncrementalState& left = *reused.captured;
    const IncrementalState& right = *fresh.captured;
    EXPECT_EQ(parses_of(left.parsed_formulas), parses_of(right.parsed_formulas));
    EXPECT_EQ(left.parse_errors, right.parse_errors);
    // Only the number of parsed names is compared here; what the names do shows through the
    // results, the targets and the two lists of name cells.
    EXPECT_EQ(left.parsed_names.size(), right.parsed_names.size());
    EXPECT_EQ(left.name_cycle_cells, right.name_cycle_cells);
    EXPECT_EQ(left.name_depth_cells, right.name_depth_cells);
    // The precedent lists are read through kept_lists for both states, so they are compared as
    // whole dependency maps. It returns an optional, which has a value here because nothing
    // cancels the call.
    EXPECT_TRUE(*detail::kept_lists(left, nullptr, NeverCancelled{})
        == *detail::kept_lists(right, nullptr, NeverCancelled{}));
    EXPECT_EQ(targets_of(left.dependency_targets), targets_of(right.dependency_targets));
    EXPECT_EQ(left.place_decided_targets, right.place_decided_targets);
    EXPECT_EQ(left.walk_ordered_targets, right.walk_ordered_targets);
    EXPECT_EQ(left.walk_orders, right.walk_orders);
    EXPECT_EQ(left.circular_cells, right.circular_cells);
    EXPECT_EQ(left.blocked_cells, right.blocked_cells);
    EXPECT_EQ(left.on_demand_cells, right.on_demand_cells);
    EXPECT_EQ(left.static_topology, right.static_topology);
    EXPECT_EQ(left.cut_spill_anchors, right.cut_spill_anchors);
    EXPECT_EQ(left.plain_formulas, right.plain_formulas);
    EXPECT_EQ(left.dependency_edges_exceeded, right.dependency_edges_exceeded);
}

TEST_F(ReusedAnalysisTest, FormulaEditsAnalysedFromTheKeptStateEqualAFreshAnalysis)
{
    struct Case {
        const char* name;
        std::function<void()> edit;
        /// The cells reusable_parses must find changed (sheet 0), or none
        /// expected when nothing may be taken.
        std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> changed;
    };
    // Gives row before column, the pair order used by the changed lists. Sorted that way, G2 and
    // G3 come before A15.
    const auto at = [](std::string_view a1) { return std::pair{cell(a1).row, cell(a1).column}; };
    // The edits are only stored here and run later, once the loop has rebuilt the sheet and
    // calculated it. An empty list and no list mean different things: rewriting C1 with its own
    // text allows reuse with nothing changed, while changing a name allows no reuse at all.
    const Case cases[] = {
        {"a copied formula's text", [this] { formula("A10", "A9+2"); },
            std::vector{at("A10")}},
        {"a literal in an area made a formula",
            [this] { formula("B5", "A5*3"); }, std::vector{at("B5")}},
        {"a formula in an area made a literal",
            [this] { number("B3", 11); }, std::vector{at("B3")}},
        {"a formula added past the areas",
            [this] { formula("H1", "SUM(C1:C4)+A20"); }, std::vector{at("H1")}},
        {"a formula removed",
            [this] { store(cell("C2"), workbook::CellValue::number(0)); },
            std::vector{at("C2")}},
        {"a spill anchor's text",
            [this] { dynamic_formula("E1", "SEQUENCE(4)", "E1:E3"); },
            std::vector{at("E1")}},
        {"a formula rewritten with its own text",
            [this] { formula("C1", "SUM(B1:B6)"); }, std::vector<std::pair<std::uint32_t, std::uint32_t>>{}},
        {"a follower of a shared group",
            [this] {
                // Group number and anchor stay those of J1 to J3 below; only the text moves from
                // I3*2 to I3*5. The follower must therefore be found by its own text, not by its
                // group.
                store(cell("J3"), workbook::FormulaCell{workbook::SavedResultMissing{},
                                        workbook::new_formula_text("I3*5").value(),
                                        workbook::SharedFormula{0, workbook::CellAddress{1, 10}, std::nullopt}});
            },
            std::vector{at("J3")}},
        {"a formula made a syntax error and one made a cycle",
            [this] {
                // Three cells change in one edit. A16 still reads A15, so the new error has a
                // reader whose own text is unchanged, and G2 and G3 form a cycle that the kept
                // state knows nothing of.
                formula("A15", "A14+");
                formula("G2", "G3+1");
                formula("G3", "G2+1");
            },
            std::vector{at("G2"), at("G3"), at("A15")}},
        {"a defined name changed", [this] { define("Rate", "4"); }, std::nullopt},
    };
    // Each case starts again from this copy, so no edit leaks into the next one.
    const WorkbookSnapshot empty = snapshot;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snapshot = empty;
        // A column copied down (stored as templates), an area of formulas
        // and literals, readers of whether cells are formulas and of their
        // texts, a spill and its readers, a shared group, names and errors.
        number("A1", 1);
        // Every cell reads the one above it, so with A1 at 1 the column counts up to A20 = 20.
        // Setting A10 to A9+2 makes A10 11 and A20 21, although A11 to A20 keep their texts.
        for (std::uint32_t row = 2; row <= 20; ++row)
            formula("A" + std::to_string(row), "A" + std::to_string(row - 1) + "+1");
        // Odd rows hold formulas and even rows literals: B1 to B6 give 2, 2, 6, 4, 10 and 6, so C1
        // below sums to 30.
        for (std::uint32_t row = 1; row <= 6; ++row) {
            if (row % 2 == 0)
                number("B" + std::to_string(row), row);
            else
                formula("B" + std::to_string(row), "A" + std::to_string(row) + "*2");
        }
        number("I1", 1);
        number("I2", 2);
        number("I3", 3);
        formula("C1", "SUM(B1:B6)");
        formula("C2", "ISFORMULA(B5)+ISFORMULA(B3)");
        formula("C3", "FORMULATEXT(B5)&FORMULATEXT(B3)");
        // Reads the spill both as a whole column and through its anchor: three cells counted plus
        // 1+2+3 gives 9. Neither reference names E2 or E3, so a changed spill must still reach
        // this cell.
        formula("C4", "COUNT(E:E)+SUM(E1#)");
        dynamic_formula("E1", "SEQUENCE(3)", "E1:E3");
        for (std::uint32_t row = 1; row <= 3; ++row)
            store(cell("J" + std::to_string(row)),
                workbook::FormulaCell{workbook::SavedResultMissing{},
                    workbook::new_formula_text("I" + std::to_string(row) + "*2").value(),
                    workbook::SharedFormula{0, workbook::CellAddress{1, 10}, std::nullopt}});
        // Rate makes D1 3*30 = 90, and 120 once the name is 4, with no cell's text changed. Loop
        // refers to itself, so D2 fills the list of name cycles before any edit.
        define("Rate", "3");
        define("Loop", "Loop+1");
        formula("D1", "Rate*C1");
        formula("D2", "Loop");
        formula("D3", "1+");
        formula("D4", "SUM(J1:J3)+C4");
        calculate_before();

        c.edit();
        // Asks for the comparison directly before the full runs, so a failure shows whether the
        // changed cells were misjudged or the later analysis was.
        auto reusable = reusable_parses(snapshot, options, *prior, *before, NeverCancelled{});
        ASSERT_TRUE(reusable.has_value());
        if (c.changed) {
            ASSERT_NE(reusable->parses, nullptr);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = *c.changed;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(reusable->changed[0], expected);
            // There is one list per sheet, and every edit is on the first, so the other two must
            // stay empty.
            EXPECT_TRUE(reusable->changed[1].empty() && reusable->changed[2].empty());
        } else {
            EXPECT_EQ(reusable->parses, nullptr);
        }
        // Checked for the refused case too: when no parse may be taken, a run given the earlier
        // state must still end as a fresh one does.
        expect_same_runs(run(true), run(false));
    }
}

TEST_F(ReusedAnalysisTest, KeptTargetsAreTakenOnlyWhereTheWalkWouldFindThemAgain)
{
    // Read by their place alone: a copied column, an untaken branch left
    // in, a range a plain formula intersects, a formula whose text is
    // edited, one whose kind is. Read past their place: a value picking a
    // reference, a name, a branch picked by evaluating ROW, a spill.
    number("A1", 1);
    for (std::uint32_t row = 2; row <= 8; ++row)
        formula("A" + std::to_string(row), "A" + std::to_string(row - 1) + "+1");
    define("Rate", "A3");
    formula("B1", "IF(A1>2,A2,A3)");
    formula("B2", "INDIRECT(\"A\"&A1)");
    formula("B3", "Rate*2");
    formula("B4", "IF(ROW()=4,A5,A6)");
    formula("B5", "SUM(A1:A3*2)");
    formula("B6", "A1:A8");
    formula("B7", "A7*3");
    formula("B8", "SUM(C1#)");
    formula("B9", "A3+A2");
    dynamic_formula("C1", "SEQUENCE(2)", "C1:C2");
    calculate_before();
    const std::vector<std::pair<std::string, bool>> decided = {{"A2", true}, {"A8", true}, {"B1", true},
        {"B2", false}, {"B3", false}, {"B4", false}, {"B5", true}, {"B6", true}, {"B7", true}, {"B8", false}, {"B9", true}};
    for (const auto& [a1, expected] : decided) {
        // The place of a formula in the target map also indexes place_decided_targets and
        // walk_ordered_targets, so the bound is checked before it is used.
        const std::size_t place = prior->dependency_targets.index_of(cell(a1));
        ASSERT_LT(place, prior->place_decided_targets.size()) << a1;
        EXPECT_EQ(prior->place_decided_targets[place], expected) << a1;
    }

    // Each formula's targets as its walk gives them, checked against the order kept.
    for (const auto& [a1, ordered] : std::vector<std::pair<std::string, bool>>{{"B1", true}, {"B9", false}}) {
        const std::size_t place = prior->dependency_targets.index_of(cell(a1));
        EXPECT_EQ(prior->walk_ordered_targets[place], ordered) << a1;
    }
    // B9's walk gave A3 then A2: the stored second, then the first.
    const auto b9 = static_cast<std::uint32_t>(prior->dependency_targets.index_of(cell("B9")));
    EXPECT_EQ(std::ranges::count(prior->walk_orders, std::pair<std::uint32_t, std::uint32_t>{b9, 0xF01}), 1);

    // A copy of the state whose every list names a cell no walk finds: a
    // formula showing it after the run took its targets from the state (the
    // collection too, where its walk would give them in their order).
    IncrementalState marked = *prior;
    const FormulaKey mark{0, 900, 9};
    // Overwrites the targets in place and leaves the length of each list alone, so places and kept
    // orders still fit the marked state.
    for (std::size_t place = 0; place < marked.dependency_targets.size(); ++place)
        for (auto& item : marked.dependency_targets.list_of(place))
            item = DependencyTargetMap::Packed::cell(DependencyTargetMap::Packed::Kind::Cell, mark);

    number("A1", 3);                              // moves what INDIRECT reads
    formula("B7", "A6*3");                        // a new text
    // The text is the same as before, so only the change to an array formula can keep B5's old
    // targets from being taken.
    array_formula("B5:B5", "SUM(A1:A3*2)");      // another kind
    // Must come before the marked state replaces prior; with the marks in, the two runs are meant
    // to differ.
    expect_same_runs(run(true), run(false));
    prior = std::make_shared<const IncrementalState>(std::move(marked));
    const RecalculationRun reused = run(true);
    const RecalculationRun fresh = run(false);
    ASSERT_TRUE(reused.captured && fresh.captured);
    const DependencyTargetMap& taken = reused.captured->dependency_targets;
    const DependencyTargetMap& walked = fresh.captured->dependency_targets;
    // The formulas decided by place, less B5 and B7, which the edits above changed.
    const std::set<std::string> unchanged_decided = {"A2", "A8", "B1", "B6", "B9"};
    for (const auto& [a1, expected] : decided) {
        SCOPED_TRACE(a1);
        const std::vector<DependencyTarget> targets = taken.at(cell(a1));
        // An empty list would pass the all_of test below and look as if it had been taken from the
        // state.
        ASSERT_FALSE(targets.empty());
        const bool marked_only = std::ranges::all_of(
            targets, [&](const DependencyTarget& target) { return target == DependencyTarget{CellDependency{mark}}; });
        EXPECT_EQ(marked_only, unchanged_decided.contains(a1));
        // A formula that was walked again must carry no mark and match the fresh walk exactly.
        if (!unchanged_decided.contains(a1)) {
            EXPECT_EQ(targets, walked.at(cell(a1)));
        }
    }
    // With A1 now 3, INDIRECT reads A1 for its argument and then A3 through the text it builds.
    // The targets kept from before, when A1 was 1, could not name A3.
    EXPECT_EQ(walked.at(cell("B2")), (std::vector<DependencyTarget>{CellDependency{cell("A1")},
                                         CellDependency{cell("A3")}}));
    EXPECT_EQ(reused.captured->place_decided_targets, fresh.captured->place_decided_targets);
    // The mark is no formula: a list the collection took from the state is empty.
    const auto precedents = [](const IncrementalState& state, std::string_view a1) {
        std::vector<FormulaKey> listed;
        const std::optional<DependencyMap> lists = detail::kept_lists(state, nullptr, NeverCancelled{});
        lists->for_each_precedent(
            lists->at(cell(a1)), [&](const FormulaKey& precedent) { listed.push_back(precedent); });
        return listed;
    };
    // A2 is left out because its only target, A1, holds a number: its list would be empty in the
    // fresh run as well and prove nothing.
    for (const char* a1 : {"A8", "B1", "B6", "B9"}) {
        EXPECT_TRUE(precedents(*reused.captured, a1).empty()) << a1;
        EXPECT_FALSE(precedents(*fresh.captured, a1).empty()) << a1;
    }
    for (const char* a1 : {"B2", "B3", "B5", "B7"})
        EXPECT_EQ(precedents(*reused.captured, a1), precedents(*fresh.captured, a1)) << a1;
}

TEST_F(ReusedAnalysisTest, ACollectionFromTheKeptTargetsPollsStopsAndListsAsAFreshOne)
{
    // A running column reading an area of formulas (a shared node from its
    // second reader), a second area met in the same lists, and reads out of
    // order: small enough to stop at every poll, then many rows on threads.
    const WorkbookSnapshot empty = snapshot;
    // Rows divisible by 3 read both areas, and this test comes first, so row 21 does so too. Other
    // multiples of 7 name column E before column A: row 7 is E7+A6, while row 8 is A7+E8.
    const auto build = [&](std::uint32_t rows) {
        snapshot = empty;
        for (std::uint32_t row = 1; row <= 40; ++row) {
            formula("B" + std::to_string(row), "C" + std::to_string(row) + "*2");
            formula("D" + std::to_string(row), "B" + std::to_string(row) + "+1");
        }
        number("A1", 1);
        for (std::uint32_t row = 2; row <= rows; ++row) {
            const std::string above = "A" + std::to_string(row - 1);
            const std::string beside = "E" + std::to_string(row);
            formula("A" + std::to_string(row), row % 3 == 0 ? above + "+SUM($B$1:$B$40)+SUM($D$1:$D$40)"
                    : row % 7 == 0                          ? beside + "+" + above
                                                            : above + "+" + beside);
        }
    };
    // Runs the stages up to parsing and stops before dependencies are collected, so that one
    // analysis can be collected many times with different stopping points.
    const auto analysis = [this](bool reusing) {
        auto ranges = collect_snapshot_array_ranges(snapshot, NeverCancelled{});
        auto digests = name_graph_table_digests(snapshot, NeverCancelled{});
        auto parsed = parse_formula_parts_from(
            start_formula_analysis(snapshot, options, std::move(*ranges), std::move(*digests)),
            reusing ? prior.get() : nullptr, reusing ? before.get() : nullptr, NeverCancelled{});
        return std::move(*parsed);
    };
    struct Case {
        std::uint32_t rows;
        std::uint32_t threads;
        std::uint64_t edge_limit;
        std::vector<std::uint64_t> stops; ///< empty: every poll until the collection finishes
    };
    // The low limits are sure to be passed. In 30 rows, 40 reads from D to B and 28 steps down
    // column A already make 68 edges against 60; in 6000 rows, column A alone has 5998 against
    // 3000.
    const Case cases[] = {
        {30, 1, 1'000'000, {}},
        {30, 1, 60, {}},
        {6000, 4, 1'000'000, {0, 1, 97, 5000, 12345, 40000}},
        {6000, 4, 3000, {0, 500, 2900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows on " << c.threads << " threads, edge limit " << c.edge_limit);
        // Set before calculate_before, so the earlier run and the later ones work under the same
        // limits; a difference in limits can rule out reuse.
        options.pass_threads = c.threads;
        options.limits.max_dependency_edges = c.edge_limit;
        build(c.rows);
        calculate_before();
        // One changed formula makes the collection mix lists taken from the state with one walked
        // anew.
        formula("A5", "A4+7");
        // Taken by the collection: read by their place, walked in their order.
        for (const char* a1 : {"A6", "A8", "B3"}) {
            const std::size_t place = prior->dependency_targets.index_of(cell(a1));
            EXPECT_TRUE(prior->place_decided_targets[place] && prior->walk_ordered_targets[place]) << a1;
        }
        const FormulaAnalysis reused = analysis(true);
        const FormulaAnalysis fresh = analysis(false);
        // Without this the comparisons could pass by setting one fresh analysis against another.
        ASSERT_NE(reused.reused_parses, nullptr);
        auto whole = collect_formula_dependencies(fresh, NeverCancelled{});
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->edge_limit_exceeded, c.edge_limit < 1'000'000);
        // Gives both collections the same number of polls. They must both stop or both finish, so
        // taking kept targets may not skip or add a poll that changes the outcome. Returns whether
        // the fresh one finished, which ends the search below.
        auto compare = [&](std::uint64_t stop) {
            SCOPED_TRACE(stop);
            auto left = collect_formula_dependencies(reused, CountdownCancellation(stop));
            auto right = collect_formula_dependencies(fresh, CountdownCancellation(stop));
            EXPECT_EQ(left.has_value(), right.has_value());
            if (left && right) {
                EXPECT_TRUE(left->dependencies == right->dependencies);
                EXPECT_EQ(left->edge_limit_exceeded, right->edge_limit_exceeded);
            }
            return right.has_value();
        };
        if (c.stops.empty()) {
            std::uint64_t stop = 0;
            while (!compare(stop))
                ++stop;
            // Ensures the loop tried many stopping points rather than finishing after a few polls.
            EXPECT_GT(stop, 30u);
        } else {
            for (const std::uint64_t stop : c.stops)
                compare(stop);
            // Ends with a countdown too long to run out, so the finished lists are compared for
            // the large sheets too.
            compare(std::numeric_limits<std::uint64_t>::max());
        }
        // Collects once more from the analysis that the stopped attempts used. Matching the lists
        // made before them shows that a stopped collection leaves nothing behind.
        auto left = collect_formula_dependencies(reused, NeverCancelled{});
        ASSERT_TRUE(left.has_value());
        EXPECT_TRUE(left->dependencies == whole->dependencies);
    }
}

TEST_F(ReusedAnalysisTest, NothingIsTakenWhereTheSheetsOrLimitsDiffer)
{
    number("A1", 2);
    formula("B1", "A1*2");
    formula("B2", "Sheet2!A1+B1");
    calculate_before();
    formula("B1", "A1*3");

    // A copy, so the rename check below still uses the options of the earlier run. Both formulas
    // are far shallower than 8 levels; the differing limit alone must rule out reuse.
    CalculationOptions tighter = options;
    tighter.limits.max_formula_nesting_depth = 8;
    auto limited = reusable_parses(snapshot, tighter, *prior, *before, NeverCancelled{});
    ASSERT_TRUE(limited.has_value());
    // A refusal is a result whose parses are null, not a missing result.
    EXPECT_EQ(limited->parses, nullptr);

    // B2 still reads Sheet2!A1 letter for letter, so comparing formula texts alone would not
    // reveal that the sheet names have changed.
    snapshot.sheets[1].name = workbook::new_sheet_name("Renamed").value();
    auto renamed = reusable_parses(snapshot, options, *prior, *before, NeverCancelled{});
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->parses, nullptr);
    expect_same_runs(run(true), run(false));
}

} // namespace
} // namespace brindlex::calculation::testing
