// Dependency collection: precedents of each kind of reference, name and call,
// array and spill anchors, and the edge limit.
#include "brindlex/calculation/recalculation/dependency.h"
#include "brindlex/calculation/recalculation/name_graph.h"

#include "calculation/recalculation/calc_fixture.h"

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
    define("Two", "A2");
    define("Self", "Self+A4");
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
        {"OFFSET(D1, 1, 1)", {cell("D1")}},
        {"A:A", {cell("A2"), cell("A4")}},
        {"(A2, B1)", {cell("B1"), cell("A2")}},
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

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

TEST_F(DependencyTest, OnlyFormulasReachingAnUnsettledReferenceNeedTheNameGraph)
{
    // Y1's value is only known once it is evaluated: the reference the name
    // moves to cannot be settled from the syntax.
    formula("Y1", "1");
    define("Moved", "OFFSET(A1, Y1, 1)");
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
        const SyntaxNode& root = analysis.parsed_formulas.at(cell("Z100")).expression();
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
