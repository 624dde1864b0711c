// Dependency collection: precedents of each kind of reference, name and call,
// array and spill anchors, and the edge limit.
#include "brindlex/calculation/recalculation/dependency.h"
#include "brindlex/calculation/recalculation/name_graph.h"

#include "calculation/recalculation/calc_fixture.h"

#include <algorithm>

namespace brindlex::calculation::testing {
namespace {

class DependencyTest : public CalcTest {
protected:
    std::vector<FormulaKey> precedents_of(std::string_view text)
    {
        formula("Z100", text);
        FormulaAnalysis analysis = analyse();
        auto collection = collect_formula_dependencies(analysis, NeverCancelled{});
        EXPECT_TRUE(collection.has_value());
        const auto precedents = collection->dependencies.at(cell("Z100"));
        return {precedents.begin(), precedents.end()};
    }
};

TEST_F(DependencyTest, PrecedentsAreTheFormulaCellsReadSortedOnce)
{
    for (std::string_view a1 : {"A2", "A4", "B1", "B2", "B3", "D1"})
        formula(a1, "1");
    number("A1", 1);
    number("A3", 1);
    formula("A1", "1", 1); // Sheet2!A1
    formula("A1", "1", 2); // Sheet3!A1
    formula("Y100", "1");
    define("Two", "$A$2");
    define("Self", "Self+$A$4");
    define("Local", "Sheet1!$A$4+$B$1", 2); // scoped to Sheet2
    define("West", "XFD1");                // the cell left of the using cell, Z100
    struct Case {
        std::string_view formula;
        std::vector<FormulaKey> expected;
    };
    const std::vector<Case> cases = {
        {"A1+A3", {}},
        {"SUM(A1:A5)", {cell("A2"), cell("A4")}},
        {"A2+A2+SUM(A1:A3)", {cell("A2")}},
        {"SUMIF(A1:A3, 1, B1)", {cell("B1"), cell("A2"), cell("B2"), cell("B3")}},
        {"ISFORMULA(A2)+FORMULATEXT(A4)", {}},
        {"ISREF(A2)+SHEET(A2)+AREAS(A2)", {}},
        {"ISREF(SUM(A2))", {cell("A2")}},
        {"Sheet1:Sheet3!A1", {cell("A1", 1), cell("A1", 2)}},
        {"Two*Two", {cell("A2")}},
        {"Self", {}},
        {"LET(Two, 5, Two+B1)", {cell("B1")}},
        {"LAMBDA(Two, Two+B2)(1)", {cell("B2")}},
        {"ABS(A2, A4)", {}},
        {"NOSUCH(A2)", {cell("A2")}},
        // OFFSET reads what it reaches, not its base.
        {"OFFSET(D1, 1, 1)", {}},
        {"OFFSET(B3, -1, 0)", {cell("B2")}},
        // INDEX at a place the formula's position decides reads the cells it
        // picks (Z100: row 100); picked by a value or by nothing, its area.
        {"INDEX(B1:B3, 2)", {cell("B2")}},
        {"INDEX(A1:A5, ROW()-96)+INDEX(B:B, ROWS($A$1:A3))", {cell("B3"), cell("A4")}},
        {"SUM(INDEX(A1:B3, 0, MOD(COLUMN()+1, 2)+1))", {cell("B1"), cell("B2"), cell("B3")}},
        // Taken as the one value of a plain formula, the picked column meets
        // no cell of row 100: #VALUE!, and nothing is read.
        {"INDEX(A1:B3, 0, MOD(COLUMN()+1, 2)+1)", {}},
        {"INDEX(A1:A5, A1)", {cell("A2"), cell("A4")}},
        {"INDEX(B1:B3, ROW(A1:A2))", {cell("B1"), cell("B2"), cell("B3")}},
        {"INDEX(A1:A5, 9)", {cell("A2"), cell("A4")}},
        {"LET(k, 2, INDEX(B1:B3, k))", {cell("B1"), cell("B2"), cell("B3")}},
        {"INDEX(A1:A5, 2)+SUM(A1:A5)", {cell("A2"), cell("A4")}},
        {"SUM(A:A)", {cell("A2"), cell("A4")}},
        // A plain formula's one value reads the column in its own row.
        {"A:A", {}},
        {"A:A+Sheet2!A1:A5*2+A$2:A$2", {cell("A2")}},
        {"ABS(A1:A5)+IF(B1:B3,1)+SUMPRODUCT(A1:A5*1)", {cell("A2"), cell("A4")}},
        {"(A2, B1)", {cell("B1"), cell("A2")}},
        // Sheet2!Local reads what the name of Sheet2's scope reads.
        {"Sheet2!Local", {cell("B1"), cell("A4")}},
        {"Sheet1!Local+Nosheet!Local+Local", {}},
        {"Sheet2!Two", {cell("A2")}},
        {"West+West", {cell("Y100")}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(precedents_of(test.formula), test.expected) << test.formula;
}

TEST_F(DependencyTest, CellsInsideArrayAndSpillRangesGiveTheirAnchors)
{
    array_formula("C1:C3", "1");
    dynamic_formula("E1", "1", "E1:F2");
    EXPECT_EQ(precedents_of("C2"), (std::vector<FormulaKey>{cell("C1")}));
    EXPECT_EQ(precedents_of("F2+E1"), (std::vector<FormulaKey>{cell("E1")}));
    EXPECT_EQ(precedents_of("SUM(C3:E3)"), (std::vector<FormulaKey>{cell("C1")}));
    EXPECT_EQ(precedents_of("SUM(C2:E2)"), (std::vector<FormulaKey>{cell("C1"), cell("E1")}));
}

TEST_F(DependencyTest, AnAnchorThatIsNoFormulaCellKeepsTheOtherPrecedentsApart)
{
    // A range whose anchor holds no formula takes a position among the
    // formula cells: the cells after it must still be found as themselves.
    for (std::string_view a1 : {"A1", "A2", "J1", "J5"})
        formula(a1, "1");
    formula("B1", "A2+H2+J5+A1+SUM(J1:J4)");
    FormulaAnalysis analysis = analyse();
    analysis.array_ranges.push_back(ArrayRange{cell("H1"), SheetArea::single_sheet(0, 1, 8, 2, 8)});
    auto collection = collect_formula_dependencies(analysis, NeverCancelled{});
    const auto precedents = collection->dependencies.at(cell("B1"));
    EXPECT_EQ(std::vector<FormulaKey>(precedents.begin(), precedents.end()),
        (std::vector<FormulaKey>{cell("A1"), cell("H1"), cell("J1"), cell("A2"), cell("J5")}));
}

TEST_F(DependencyTest, FormulasWithANameIssueHaveAnEmptyList)
{
    define("N", "N+A2");
    formula("A2", "1");
    formula("B1", "N");
    FormulaAnalysis analysis = analyse();
    auto collection = collect_formula_dependencies(analysis, NeverCancelled{});
    EXPECT_TRUE(collection->dependencies.at(cell("B1")).empty());
}

TEST_F(DependencyTest, TheEdgeLimitFailsOnlyPastEquality)
{
    formula("A1", "1");
    formula("A2", "A1");
    formula("A3", "A1+A2");
    for (std::uint64_t limit : {3u, 2u, 0u}) {
        options.limits.max_dependency_edges = limit;
        FormulaAnalysis analysis = analyse();
        auto collection = collect_formula_dependencies(analysis, NeverCancelled{});
        EXPECT_EQ(collection->edge_limit_exceeded, limit < 3) << limit;
        // The map ends with the formula that passed the limit.
        EXPECT_EQ(collection->dependencies.size(), limit == 0 ? 2u : 3u) << limit;
        EXPECT_EQ(analyze_formula_dependencies(snapshot, options).dependency_edges_exceeded(), limit < 3);
    }
}

TEST_F(DependencyTest, SharedAreasAreListedAndCountedAloneAsOnThePool)
{
    // 80 formulas in A:B, then enough readers of A:B and A:A for the pool.
    // The first reader lists the cells, the others a node per area.
    for (std::uint32_t row = 1; row <= 40; ++row) {
        const std::string n = std::to_string(row);
        formula("A" + n, "1");
        formula("B" + n, "A" + n);
    }
    constexpr std::uint32_t readers = 4200;
    for (std::uint32_t row = 1; row <= readers; ++row)
        formula("D" + std::to_string(row), "SUM(A:B)+COUNT(A:A)+A1+COUNT(A:A)");
    const std::uint64_t edges = 40 + 80 + 3 * (readers - 1);
    FormulaAnalysis analysis = analyse();
    struct Case {
        std::uint64_t limit;
        std::size_t listed;
    };
    // D1 follows A1 and B1 (81 edges so far): the limit passes there, at B2 or at the last reader.
    for (const Case& c : {Case{edges, 80 + readers}, Case{edges - 1, 80 + readers}, Case{80, 3}, Case{81, 5}}) {
        analysis.context.options.limits.max_dependency_edges = c.limit;
        std::optional<DependencyCollection> collected[2];
        for (std::uint32_t threads : {1u, 4u}) {
            analysis.context.options.pass_threads = threads;
            collected[threads == 4] = collect_formula_dependencies(analysis, NeverCancelled{});
            ASSERT_TRUE(collected[threads == 4].has_value());
        }
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(collected[0]->edge_limit_exceeded, c.limit < edges);
        EXPECT_EQ(collected[1]->edge_limit_exceeded, collected[0]->edge_limit_exceeded);
        EXPECT_EQ(collected[0]->dependencies.size(), c.listed);
        EXPECT_EQ(collected[1]->dependencies, collected[0]->dependencies);
    }
    analysis.context.options.limits.max_dependency_edges = edges;
    const auto collection = collect_formula_dependencies(analysis, NeverCancelled{});
    const DependencyLists& lists = collection->dependencies;
    ASSERT_EQ(lists.nodes().size(), 2u);
    const auto first = lists.at(cell("D1"));
    EXPECT_EQ(first.size(), 80u);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_TRUE(std::none_of(first.begin(), first.end(), DependencyLists::is_node));
    const auto list = lists.at(cell("D9"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], cell("A1"));
    EXPECT_EQ(lists.members(list[1]).size() + lists.members(list[2]).size(), 120u);
    EXPECT_TRUE(std::is_sorted(lists.members(list[1]).begin(), lists.members(list[1]).end()));
    std::vector<FormulaKey> read;
    lists.for_each_precedent(list, [&](const FormulaKey& key) { read.push_back(key); });
    std::sort(read.begin(), read.end());
    read.erase(std::unique(read.begin(), read.end()), read.end());
    EXPECT_EQ(read, std::vector<FormulaKey>(first.begin(), first.end()));
}

TEST_F(DependencyTest, CancellingAtEveryPollReturnsNothing)
{
    formula("A1", "1");
    formula("A2", "SUM(A1:A3)+LET(x, A1, x)");
    FormulaAnalysis analysis = analyse();
    for (std::uint64_t polls = 0;; ++polls) {
        CountdownCancellation token(polls);
        auto collection = collect_formula_dependencies(analysis, token);
        if (!collection) {
            EXPECT_TRUE(token.shared().is_cancelled());
            continue;
        }
        const auto precedents = collection->dependencies.at(cell("A2"));
        EXPECT_EQ(std::vector<FormulaKey>(precedents.begin(), precedents.end()),
            (std::vector<FormulaKey>{cell("A1"), cell("A2")}));
        break;
    }
}

/// The precedent list the plain walk gives a formula: the formula cells
/// its targets cover, with the anchors of the ranges they meet (a single
/// cell: the first such range only), ascending without repeats.
std::vector<FormulaKey> walked_precedents(const FormulaAnalysis& analysis, FormulaKey key, const ParsedFormula& parsed)
{
    if (analysis.name_cycle_cells.contains(key) || analysis.name_depth_cells.contains(key))
        return {};
    EvaluationCounters counters;
    NameVisits visited;
    std::vector<std::string> bound;
    std::vector<DependencyTarget> targets;
    walk_formula_dependencies(analysis, formula_frame(counters, CancellationPoll(), key, parsed), parsed.expression(),
        visited, bound, targets);
    std::vector<FormulaKey> found;
    auto cover = [&](std::uint64_t sheet, std::uint32_t first_row, std::uint32_t first_column, std::uint32_t last_row,
                     std::uint32_t last_column) {
        for (auto entry = analysis.parsed_formulas.lower_bound(FormulaKey{sheet, first_row, 0});
             entry != analysis.parsed_formulas.end() && entry->first <= FormulaKey{sheet, last_row, last_column};
             ++entry)
            if (entry->first.column >= first_column && entry->first.column <= last_column)
                found.push_back(entry->first);
        for (const ArrayRange& range : analysis.array_ranges) {
            const SheetArea& area = range.area;
            if (area.sheet() == sheet && area.first_row <= last_row && area.last_row >= first_row
                && area.first_column <= last_column && area.last_column >= first_column) {
                found.push_back(range.anchor);
                if (first_row == last_row && first_column == last_column)
                    break;
            }
        }
    };
    for (const DependencyTarget& target : targets) {
        if (const auto* single = std::get_if<CellDependency>(&target))
            cover(single->cell.sheet, single->cell.row, single->cell.column, single->cell.row, single->cell.column);
        else if (const auto* anchor = std::get_if<SpillAnchorDependency>(&target))
            cover(anchor->cell.sheet, anchor->cell.row, anchor->cell.column, anchor->cell.row, anchor->cell.column);
        else if (const auto* area = std::get_if<AreaDependency>(&target))
            for (std::uint64_t sheet = area->area.span.first; sheet <= area->area.span.last; ++sheet)
                cover(sheet, area->area.first_row, area->area.first_column, area->area.last_row,
                    area->area.last_column);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

TEST_F(DependencyTest, TreesSharedByManyFormulasListWhatTheirWalksList)
{
    constexpr std::uint32_t rows = 600;
    define("Near", "A1");
    for (std::uint32_t row = 1; row <= rows + 20; ++row) {
        for (std::string_view column : {"A", "B"})
            formula(std::string(column) + std::to_string(row), "1");
        formula("A" + std::to_string(row), "1", 1);
    }
    dynamic_formula("B3", "SEQUENCE(2)", "B3:B4");
    for (std::string_view a1 : {"R1", "R2", "S3"})
        formula(a1, "1");
    // Each group: a column of followers sharing the tree of the anchor's
    // text (written at the anchor cell), moved by their distance from it.
    struct Group {
        std::string_view column;
        std::string_view anchor;
        std::string_view text;
    };
    const std::vector<Group> groups = {
        {"D", "D1", "A1+B2*$A$1+A$3+$B4"},
        {"E", "E1", "SUM(A1:B3)+SUM($A$1:B2)+COUNT(A$5:$B6)"},
        {"F", "F300", "A300+B299+A1048570+A1048576:B1048576"}, // moved off the grid above and below
        {"G", "H1", "A1+C1:D2+B$1+COUNT(S:S)"}, // moved one column left: column A leaves the grid
        {"I", "I1", "Sheet2!A1+SUM(Sheet2!A2:A4)+Sheet1:Sheet2!A5"},
        {"J", "J1", "2:2+COUNT($R:R)"},
        {"Q", "Q1", "NoSheet!A1+A1"},
        {"K", "K1", "IF(A1>0,B1,SUM(A2:A3))+B4"}, // B4 is inside B3's spill
        {"L", "L1", "Near+A2"},                    // a name
        {"M", "M1", "INDIRECT(\"R[2]C1\",FALSE)+B1"}, // a call evaluated for its reference
        {"N", "N1", "B3#+A1"},                     // a spill reference
        {"O", "O1", "OFFSET(A1,3,1)+INDEX(A1:B2,2,1)"},
    };
    for (const Group& group : groups)
        formula(group.anchor, group.text);
    for (const Group& group : groups)
        for (std::uint32_t row = 1; row <= rows; ++row)
            if (std::string(group.column) + std::to_string(row) != group.anchor)
                formula(std::string(group.column) + std::to_string(row), "0");
    // Texts met again share one parse: on two sheets, where the same text reads different cells.
    for (std::uint32_t row = 1; row <= 40; ++row) {
        formula("P" + std::to_string(row), "A1+B2+SUM(A3:A4)");
        formula("P" + std::to_string(row), "A1+B2+SUM(A3:A4)", 1);
    }
    FormulaAnalysis analysis = analyse();
    FormulaTable<ParsedFormula> moved;
    for (const auto& [key, parsed] : analysis.parsed_formulas) {
        const Group* group = nullptr;
        for (const Group& candidate : groups)
            if (key.sheet == 0 && key.column == cell(std::string(candidate.column) + "1").column)
                group = &candidate;
        if (group == nullptr || key == cell(group->anchor)) {
            moved.append(key, parsed);
            continue;
        }
        const FormulaKey anchor = cell(group->anchor);
        moved.append(key, analysis.parsed_formulas.at(anchor).moved_by(
                              {static_cast<std::int32_t>(std::int64_t{key.row} - anchor.row),
                                  static_cast<std::int32_t>(std::int64_t{key.column} - anchor.column)}));
    }
    analysis.parsed_formulas = std::move(moved);
    ASSERT_GT(analysis.parsed_formulas.size(), 4096u); // the pool collects too

    std::vector<std::vector<FormulaKey>> expected;
    std::uint64_t edges = 0;
    for (const auto& [key, parsed] : analysis.parsed_formulas) {
        expected.push_back(walked_precedents(analysis, key, parsed));
        edges += expected.back().size();
    }
    // Past the limit the lists end with the formula that passed it.
    auto listed_within = [&](std::uint64_t limit) {
        std::uint64_t total = 0;
        for (std::size_t index = 0; index < expected.size(); ++index)
            if ((total += expected[index].size()) > limit)
                return index + 1;
        return expected.size();
    };
    for (std::uint32_t threads : {1u, 4u}) {
        for (std::uint64_t limit : {edges, edges - 1, edges / 2}) {
            analysis.context.options.pass_threads = threads;
            analysis.context.options.limits.max_dependency_edges = limit;
            auto collection = collect_formula_dependencies(analysis, NeverCancelled{});
            ASSERT_TRUE(collection.has_value());
            EXPECT_EQ(collection->edge_limit_exceeded, limit < edges) << threads << " " << limit;
            ASSERT_EQ(collection->dependencies.size(), listed_within(limit)) << threads << " " << limit;
            std::size_t index = 0;
            for (const auto& [key, list] : collection->dependencies) {
                EXPECT_EQ(std::vector<FormulaKey>(list.begin(), list.end()), expected[index])
                    << key.sheet << "!" << key.row << "," << key.column << " on " << threads;
                ++index;
            }
        }
    }
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

TEST_F(DependencyTest, OnlyFormulasReachingAnUnsettledReferenceNeedTheNameGraph)
{
    // Y1's value is only known once it is evaluated: the reference the name
    // moves to cannot be settled from the syntax.
    formula("Y1", "1");
    define("Moved", "OFFSET($A$1, $Y$1, 1)");
    define("Loop", "Loop");
    struct Case {
        std::string_view formula;
        bool precise;
        bool refresh;
    };
    const std::vector<Case> cases = {
        {"1+A1", false, false},
        {"Moved+Moved", true, true},
        {"LET(Moved, 1, Moved)", false, false},
        {"Loop", false, false},
        {"ABS(1, INDIRECT(\"A1\"))", false, false},
    };
    for (const Case& test : cases) {
        formula("Z100", test.formula);
        FormulaAnalysis analysis = analyse();
        EvaluationCounters counters;
        auto frame = formula_frame(counters, CancellationPoll(), cell("Z100"));
        const Expression& root = analysis.parsed_formulas.at(cell("Z100")).expression();
        NameVisits visited;
        std::vector<std::string> bound;
        EXPECT_EQ(walk_name_graph(analysis, frame, root, visited, bound), test.precise) << test.formula;
        visited.clear();
        EXPECT_EQ(walk_name_graph_refresh(analysis, frame, root, visited, bound), test.refresh) << test.formula;
    }
    formula("Z100", "Moved");
    EXPECT_EQ(calculate().evaluated_formula_count, 4u); // Y1 and Z100, in each of two passes
    // A cancel request answers true even for a formula without names.
    formula("Z100", "1+A1");
    FormulaAnalysis analysis = analyse();
    SharedCancellationFlag cancelled;
    cancelled.request_cancellation();
    NameVisits visited;
    std::vector<std::string> bound;
    EvaluationCounters counters;
    EXPECT_TRUE(walk_name_graph(analysis, formula_frame(counters, poll_of(cancelled), cell("Z100")),
        analysis.parsed_formulas.at(cell("Z100")).expression(), visited, bound));
}

} // namespace
} // namespace brindlex::calculation::testing
