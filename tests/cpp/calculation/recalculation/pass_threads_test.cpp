// The formula pass on one thread and on its worker pool give the same
// calculation: values, decimals, errors, spills, circular and blocked cells,
// results, deltas and counters, installed in the same order. So do the parse
// and the dependency collection on the pool: tables, shared trees, syntax
// errors, lists, the edge limit's outcome and the polls.
#include "brindlex/calculation/recalculation/dependency.h"
#include "brindlex/calculation/recalculation/formula_waves.h"
#include "brindlex/calculation/session/calculation_session.h"
#include "brindlex/common/cancellation_countdown.h"
#include "calculation/recalculation/calc_fixture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

constexpr std::uint32_t rows = 5000;

class PassThreads : public CalcTest {
protected:
    PassThreads()
    {
        const std::string last = std::to_string(rows);
        define("Scale", "Sheet1!$A$2+1");
        define("Keys", "Sheet1!$A$1:$A$" + last);
        workbook::Sheet& first = snapshot.sheets[0];
        workbook::Sheet& second = snapshot.sheets[1];
        for (std::uint32_t row = 1; row <= rows; ++row) {
            const std::string r = std::to_string(row);
            put(first, row, 1, workbook::CellValue::number(row));
            put(first, row, 2,
                row % 7 == 0 ? workbook::CellValue::text("t" + std::to_string(row % 3))
                             : workbook::CellValue::number(row % 13 + 0.1));
            put_formula(first, row, 3, "A" + r + "*Scale+0.1");
            put_formula(first, row, 4,
                "VLOOKUP(MOD(A" + r + "*7," + last + ")+1,$A$1:$B$" + last + ",2,FALSE)");
            put_formula(first, row, 5, row % 11 == 0 ? "1/0" : "COUNTIF($B$1:$B$" + last + ",B" + r + ")");
            put_formula(first, row, 6, "XLOOKUP(B" + r + ",$B$1:$B$" + last + ",Keys,\"none\")&\"\"");
            // A formula reading its own row now and then ends a run early.
            if (row % 1500 == 0)
                put_formula(first, row, 7, "C" + r + "+D" + r);
            put_formula(second, row, 1, "Sheet1!C" + r + "+Sheet1!D" + r + "*0.2");
        }
        workbook::used_range(first);
        workbook::used_range(second);
        dynamic_formula("H1", "SEQUENCE(3)");
        dynamic_formula("I1", "SEQUENCE(2,2)", "I1:J2");
        formula("K1", "SUM(H1#)+SUM(I1#)");
        formula("H2", "5"); // inside H1's spill: it ends in #SPILL!
        formula("L1", "L2+1");
        formula("L2", "L1+1");
        formula("L3", "L1*2");
        array_formula("M1:M3", "A1:A3*2");
        formula("N1", "INDIRECT(\"C\"&3)+M2");
        formula("N2", "SUM(A:A)+COUNT(H:H)");
    }

    static void put(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, workbook::CellContent content)
    {
        workbook::set_cell(sheet, row, column, std::move(content), workbook::NumberFormat{});
    }
    static void put_formula(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, const std::string& text)
    {
        put(sheet, row, column,
            workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
                workbook::NormalFormula{}});
    }

    static void put_shared(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, const std::string& text,
        workbook::SharedFormula kind)
    {
        put(sheet, row, column,
            workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(), kind});
    }

    /// A group in `column` over `first`..`last` anchored at `anchor`, each
    /// follower holding `text(row)`.
    void shared_column(std::uint32_t index, std::uint32_t column, std::uint32_t first, std::uint32_t last,
        std::uint32_t anchor, const std::function<std::string(std::uint32_t)>& text)
    {
        workbook::Sheet& sheet = snapshot.sheets[0];
        put_shared(sheet, anchor, column, text(anchor),
            workbook::SharedFormula{index, std::nullopt, workbook::CellRange{{first, column}, {last, column}}});
        for (std::uint32_t row = first; row <= last; ++row)
            if (row != anchor)
                put_shared(sheet, row, column, text(row),
                    workbook::SharedFormula{index, workbook::CellAddress{anchor, column}, std::nullopt});
    }

    /// What the parse shares and fails on: followers that take their
    /// anchor's tree (groups near the top, parsed before the pool takes the
    /// texts, and further down) and followers that cannot (a name in the anchor, an
    /// edited follower, an anchor below its followers, an anchor that does
    /// not parse), texts met again, syntax errors alone and repeated, and a
    /// name cycle.
    void add_parse_cases()
    {
        define("Loop", "Loop+1");
        // `text` with each '#' the row.
        const auto row_text = [](std::string text) {
            return [=](std::uint32_t row) {
                std::string written;
                for (char c : text)
                    written += c == '#' ? std::to_string(row) : std::string(1, c);
                return written;
            };
        };
        shared_column(0, 18, 4, 3000, 4, row_text("A#*2+B#"));
        shared_column(1, 19, 4, 3000, 4, [](std::uint32_t row) {
            const std::string r = std::to_string(row);
            return row == 700 ? "A" + r + "*Scale+1" : "A" + r + "*Scale";
        });
        shared_column(2, 20, 4, 3000, 3000, row_text("B#-A#"));
        shared_column(3, 21, 4, 300, 4, row_text("SUM(A#"));
        shared_column(4, 25, 2000, 4000, 2000, row_text("A#+B#*3"));
        workbook::Sheet& first = snapshot.sheets[0];
        for (std::uint32_t row = 4; row <= rows; ++row) {
            const std::string r = std::to_string(row);
            put_formula(first, row, 22, row % 3 == 0 ? "$A$1*2+Scale" : "SUM($A$1:A" + r + ")");
            if (row % 97 == 0)
                put_formula(first, row, 23, "SUM(A" + r);
            else if (row % 50 == 0)
                put_formula(first, row, 23, "1+");
        }
        put_formula(first, 5, 24, "Loop*2");
        workbook::used_range(first);
    }

    std::optional<FormulaAnalysis> analysis_with(std::uint32_t threads)
    {
        options.pass_threads = threads;
        return build_formula_analysis(snapshot, options, SharedCancellationFlag());
    }

    /// The fewest polls a countdown lets `run` finish with.
    template <class Run>
    static std::uint64_t polls_to_finish(const Run& run)
    {
        std::uint64_t low = 0;
        std::uint64_t high = 1;
        while (!run(CountdownCancellation(high)))
            high *= 2;
        while (low < high) {
            const std::uint64_t middle = low + (high - low) / 2;
            if (run(CountdownCancellation(middle)))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }

    FormulaAnalysis calculate_with(std::uint32_t threads)
    {
        options.pass_threads = threads;
        return calculate();
    }

    /// Three runs committed in turn (initial, after an input edit, full), with their deltas.
    std::pair<std::vector<CalculationDelta>, std::shared_ptr<const CalculationResult>> session_with(
        std::uint32_t threads)
    {
        options.pass_threads = threads;
        WorkbookSnapshot edited = snapshot;
        CalculationSessionState state;
        std::vector<CalculationDelta> deltas;
        auto step = [&](CalculationMode mode) {
            auto plan = plan_calculation(state, edited, mode, options, SharedCancellationFlag());
            ASSERT_TRUE(plan.has_value()) << static_cast<int>(plan.error().kind);
            auto run = run_calculation(std::move(*plan));
            ASSERT_TRUE(run.has_value()) << static_cast<int>(run.error().kind);
            auto delta = commit_calculation(state, edited.semantic_revision, std::move(*run));
            ASSERT_TRUE(delta.has_value());
            deltas.push_back(*delta);
        };
        step(CalculationMode::Auto);
        workbook::set_cell(edited.sheets[0], 2, 1, workbook::CellValue::number(9), workbook::NumberFormat{});
        edited.semantic_revision = 1;
        mark_changed_cells(state, edited, {{edited.sheets[0].id, 2, 1}});
        step(CalculationMode::Auto);
        workbook::set_cell(edited.sheets[0], 3, 2, workbook::CellValue::number(4), workbook::NumberFormat{});
        edited.semantic_revision = 2;
        mark_topology_changed(state);
        step(CalculationMode::Full);
        return {std::move(deltas), state.installed};
    }
};

template <class Map>
auto in_installation_order(const Map& map)
{
    return std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>>(map.begin(), map.end());
}

/// A pooled pass gives what one thread gives: the formulas evaluated, the
/// values and decimals in the order installed, and the circular, blocked and
/// spilled cells.
void expect_pooled_as_alone(const FormulaAnalysis& pooled, const FormulaAnalysis& alone)
{
    EXPECT_EQ(pooled.evaluated_formula_count, alone.evaluated_formula_count);
    EXPECT_EQ(in_installation_order(pooled.formula_values()), in_installation_order(alone.formula_values()));
    EXPECT_EQ(in_installation_order(pooled.formula_decimals()), in_installation_order(alone.formula_decimals()));
    EXPECT_EQ(pooled.circular_cells, alone.circular_cells);
    EXPECT_EQ(pooled.blocked_cells, alone.blocked_cells);
    EXPECT_EQ(pooled.spill_ranges(), alone.spill_ranges());
}

/// Each parsed entry: its key, the first entry whose tree it shares, its
/// offset and its source.
struct ParsedEntry {
    FormulaKey key;
    std::size_t tree = 0;
    ReferenceOffset offset;
    std::string source;
    friend bool operator==(const ParsedEntry&, const ParsedEntry&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ParsedEntry& entry)
    {
        return out << entry.key.sheet << "!R" << entry.key.row << "C" << entry.key.column << " tree " << entry.tree
                   << " moved " << entry.offset.rows << "," << entry.offset.columns << " " << entry.source;
    }
};

std::vector<ParsedEntry> parsed_entries(const FormulaAnalysis& analysis)
{
    std::map<const Expression*, std::size_t> trees;
    std::vector<ParsedEntry> entries;
    for (const auto& [key, parsed] : analysis.parsed_formulas) {
        const std::size_t tree = trees.try_emplace(&parsed.expression(), entries.size()).first->second;
        entries.push_back({key, tree, parsed.reference_offset(), std::string(parsed.source())});
    }
    return entries;
}

std::vector<std::pair<FormulaKey, std::vector<FormulaKey>>> lists_of(const DependencyCollection& collection)
{
    std::vector<std::pair<FormulaKey, std::vector<FormulaKey>>> lists;
    for (const auto& [key, list] : collection.dependencies)
        lists.emplace_back(key, std::vector<FormulaKey>(list.begin(), list.end()));
    return lists;
}

TEST_F(PassThreads, PoolGivesTheOneThreadAnalysis)
{
    const FormulaAnalysis alone = calculate_with(1);
    const FormulaAnalysis pooled = calculate_with(4);
    EXPECT_EQ(alone.pooled_formula_count, 0u);
    // Both sheets' long runs go to the pool; the rest stays on the caller.
    EXPECT_GT(pooled.pooled_formula_count, std::uint64_t{rows} * 4);
    EXPECT_LT(pooled.pooled_formula_count, pooled.evaluated_formula_count);

    expect_pooled_as_alone(pooled, alone);
    EXPECT_EQ(pooled.array_ranges, alone.array_ranges);
    EXPECT_EQ(pooled.dependencies, alone.dependencies);

    // The workbook holds what the comparison is meant to cover.
    EXPECT_EQ(value_at(alone, "L3"), RuntimeValue::text("<none>"));
    EXPECT_TRUE(alone.circular_cells.contains(cell("L1")));
    EXPECT_TRUE(alone.blocked_cells.contains(cell("L3")));
    EXPECT_EQ(value_at(alone, "H1"), RuntimeValue::error(FormulaError::Spill));
    EXPECT_TRUE(alone.spill_ranges().contains(cell("I1")));
    EXPECT_EQ(value_at(alone, "E11"), RuntimeValue::error(FormulaError::Div0));
    EXPECT_EQ(value_at(alone, "D1"), RuntimeValue::number(8.1));
    EXPECT_EQ(value_at(alone, "F7"), RuntimeValue::text("7"));
    EXPECT_EQ(value_at(alone, "N1"), RuntimeValue::number(3 * 3 + 0.1 + 4));
}

// Sums and criteria walks over whole literal columns, repeated down the
// runs: a worker takes what the caller or another worker worked out, with the
// reads it charged, so a formula that passes the cell limit on such an
// outcome fails as it does alone, and the others agree too.
TEST_F(PassThreads, OutcomesSharedBetweenThreadsChargeAsOneThread)
{
    options.limits.max_array_cells = 10000;
    workbook::Sheet& second = snapshot.sheets[1];
    for (std::uint32_t row = 1; row <= rows; ++row) {
        const std::string k = std::to_string(row % 13) + ".1";
        const std::array<std::string, 4> texts{"SUM(Sheet1!$A:$A)", "SUM(Sheet1!$A:$A)+SUM(Sheet1!$B:$B)+SUM(Sheet1!$A:$A)",
            "COUNTIF(Sheet1!$B:$B," + k + ")", "SUMIF(Sheet1!$B:$B," + k + ",Sheet1!$A:$A)"};
        put_formula(second, row, 2, texts[row % 4]);
    }
    workbook::used_range(second);
    const FormulaAnalysis alone = calculate_with(1);
    const FormulaAnalysis pooled = calculate_with(4);
    EXPECT_GT(pooled.pooled_formula_count, std::uint64_t{rows} * 4);
    EXPECT_EQ(in_installation_order(pooled.formula_values()), in_installation_order(alone.formula_values()));
    EXPECT_EQ(in_installation_order(pooled.formula_decimals()), in_installation_order(alone.formula_decimals()));

    // Both outcomes of the limit are met.
    EXPECT_EQ(value_at(alone, "B4", 1), RuntimeValue::number(double{rows} * (rows + 1) / 2));
    EXPECT_EQ(value_at(alone, "B5", 1), RuntimeValue::error(resource_limit_error(LimitKind::ArrayCells)));
    EXPECT_TRUE(value_at(alone, "B6", 1).is_number());
    EXPECT_TRUE(value_at(alone, "B7", 1).is_number());
}

TEST_F(PassThreads, PoolGivesTheOneThreadParseAndLists)
{
    add_parse_cases();
    const auto alone = analysis_with(1);
    const auto pooled = analysis_with(4);
    ASSERT_TRUE(alone && pooled);
    const std::vector<ParsedEntry> entries = parsed_entries(*alone);
    EXPECT_EQ(parsed_entries(*pooled), entries);
    EXPECT_EQ(pooled->parse_errors, alone->parse_errors);
    EXPECT_EQ(pooled->name_cycle_cells, alone->name_cycle_cells);
    EXPECT_EQ(pooled->name_depth_cells, alone->name_depth_cells);

    // The workbook holds what the comparison is meant to cover.
    // Followers take their anchor's tree (R4's, Y2000's); copies take the
    // tree of a cell they were copied from, also far past the switch to the pool.
    const auto tree_at = [&](std::string_view a1) {
        for (const ParsedEntry& entry : entries)
            if (entry.key == cell(a1))
                return entry.tree;
        return entries.size();
    };
    const std::size_t anchors[] = {tree_at("R4"), tree_at("Y2000")};
    std::size_t followers = 0;
    std::size_t copies = 0;
    std::size_t late_copies = 0;
    std::size_t same_text = 0;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        same_text += entries[at].tree != at && entries[at].offset.is_zero() ? 1 : 0;
        if (entries[at].offset.is_zero())
            continue;
        if (std::ranges::find(anchors, entries[at].tree) != std::end(anchors)) {
            ++followers;
        } else {
            ++copies;
            late_copies += entries[at].key.row > 4000 ? 1 : 0;
        }
    }
    EXPECT_EQ(followers, 2996u + 2000u);
    EXPECT_GT(copies, 3u * rows);
    EXPECT_GT(late_copies, 1000u);
    EXPECT_GT(same_text, 1000u);
    EXPECT_TRUE(alone->parse_errors.contains(cell("W97")));
    EXPECT_TRUE(alone->parse_errors.contains(cell("U5")));
    EXPECT_TRUE(alone->name_cycle_cells.contains(cell("X5")));

    const auto lists_alone = collect_formula_dependencies(*alone, SharedCancellationFlag());
    options.pass_threads = 4;
    const auto lists_pooled = collect_formula_dependencies(*pooled, SharedCancellationFlag());
    ASSERT_TRUE(lists_alone && lists_pooled);
    EXPECT_FALSE(lists_alone->edge_limit_exceeded);
    EXPECT_FALSE(lists_pooled->edge_limit_exceeded);
    EXPECT_EQ(lists_of(*lists_pooled), lists_of(*lists_alone));
}

TEST_F(PassThreads, PoolStopsAtTheEdgeLimitAndPollsAsOneThread)
{
    add_parse_cases();
    auto analysis = analysis_with(1);
    ASSERT_TRUE(analysis);
    const auto unlimited = collect_formula_dependencies(*analysis, NeverCancelled{});
    ASSERT_TRUE(unlimited);
    std::uint64_t edges = 0;
    for (const auto& entry : unlimited->dependencies)
        edges += entry.second.size();
    // One limit far inside the workbook, one on the last formula's list.
    for (const std::uint64_t limit : {edges / 3, edges - 1, edges}) {
        SCOPED_TRACE(limit);
        analysis->context.options.limits.max_dependency_edges = limit;
        analysis->context.options.pass_threads = 1;
        const auto alone = collect_formula_dependencies(*analysis, NeverCancelled{});
        analysis->context.options.pass_threads = 4;
        const auto pooled = collect_formula_dependencies(*analysis, NeverCancelled{});
        ASSERT_TRUE(alone && pooled);
        EXPECT_EQ(alone->edge_limit_exceeded, limit < edges);
        EXPECT_EQ(pooled->edge_limit_exceeded, alone->edge_limit_exceeded);
        EXPECT_EQ(lists_of(*pooled), lists_of(*alone));
    }

    // The pool takes the polls one thread takes: it finishes with as many,
    // and a cancel at any of them, midway or the last, ends it.
    analysis->context.options.limits.max_dependency_edges = edges;
    auto parse = [&](std::uint32_t threads) {
        return [&, threads](const CountdownCancellation& token) {
            options.pass_threads = threads;
            return build_formula_analysis(snapshot, options, token).has_value();
        };
    };
    auto collect = [&](std::uint32_t threads) {
        return [&, threads](const CountdownCancellation& token) {
            analysis->context.options.pass_threads = threads;
            return collect_formula_dependencies(*analysis, token).has_value();
        };
    };
    const std::uint64_t parse_polls = polls_to_finish(parse(1));
    const std::uint64_t collection_polls = polls_to_finish(collect(1));
    EXPECT_GT(collection_polls, analysis->parsed_formulas.size() * 2);
    const std::uint64_t polls[] = {parse_polls, collection_polls};
    for (std::size_t step = 0; step < 2; ++step) {
        const auto pooled = step == 0 ? std::function<bool(const CountdownCancellation&)>(parse(4)) : collect(4);
        for (const auto& [countdown, finished] : std::vector<std::pair<std::uint64_t, bool>>{
                 {polls[step] / 2, false}, {polls[step] - 1, false}, {polls[step], true}}) {
            SCOPED_TRACE(::testing::Message() << "step " << step << ", countdown " << countdown);
            EXPECT_EQ(pooled(CountdownCancellation(countdown)), finished);
        }
    }

    // A cancel from another thread while the workers run ends the step, or
    // comes too late and changes nothing.
    const auto lists = lists_of(*collect_formula_dependencies(*analysis, NeverCancelled{}));
    options.pass_threads = 4;
    analysis->context.options.pass_threads = 4;
    const std::vector<ParsedEntry> entries = parsed_entries(*analysis);
    const auto cancelled_after = [](int delay, const auto& step) {
        SharedCancellationFlag token;
        std::jthread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            token.request_cancellation();
        });
        return step(token);
    };
    for (const int delay : {0, 500, 5000, 50000}) {
        SCOPED_TRACE(delay);
        const auto parsed = cancelled_after(delay, [&](const SharedCancellationFlag& token) {
            return build_formula_analysis(snapshot, options, token);
        });
        if (parsed) {
            EXPECT_EQ(parsed_entries(*parsed), entries);
        }
        const auto collected = cancelled_after(delay, [&](const SharedCancellationFlag& token) {
            return collect_formula_dependencies(*analysis, token);
        });
        if (collected) {
            EXPECT_EQ(lists_of(*collected), lists);
        }
    }
}

TEST_F(PassThreads, PoolGivesTheOneThreadResultsAndDeltas)
{
    const auto [alone_deltas, alone] = session_with(1);
    const auto [pooled_deltas, pooled] = session_with(4);
    EXPECT_EQ(pooled_deltas, alone_deltas);
    ASSERT_TRUE(alone && pooled);
    EXPECT_EQ(pooled->formula_results, alone->formula_results);
    EXPECT_EQ(pooled->materialized_cells, alone->materialized_cells);
    EXPECT_EQ(pooled->decimals, alone->decimals);
    ASSERT_EQ(alone_deltas.size(), 3u);
    EXPECT_FALSE(alone_deltas[1].changed_cells.empty());
    EXPECT_FALSE(alone_deltas[2].changed_cells.empty());
}

// Rows that chain across columns (each formula reads the one before it in
// its row) leave the order no long run of formulas that read none of each
// other: the pool then takes them level by level, with the same results,
// decimals, errors and deltas as one thread.
TEST_F(PassThreads, ChainedRowsRunLevelByLevelOnThePool)
{
    workbook::Sheet& second = snapshot.sheets[1];
    for (std::uint32_t row = 1; row <= rows; ++row) {
        const std::string r = std::to_string(row);
        put_formula(second, row, 2, "A" + r + "*0.5+Sheet1!B" + r);
        put_formula(second, row, 3, "IF(B" + r + ">20,B" + r + "-A" + r + "/3,B" + r + "+1)");
        put_formula(second, row, 4, "ROUND(C" + r + "/7,2)");
        put_formula(second, row, 5, row % 9 == 0 ? "D" + r + "/0" : "MAX(B" + r + ",C" + r + ",D" + r + ")");
        put_formula(second, row, 6, "SUMPRODUCT(B" + r + ":C" + r + ",D" + r + ":E" + r + ")/1000");
        put_formula(second, row, 7, "F" + r + "+E" + r);
    }
    workbook::used_range(second);
    const FormulaAnalysis alone = calculate_with(1);
    const FormulaAnalysis pooled = calculate_with(4);
    EXPECT_EQ(alone.pooled_formula_count, 0u);
    // The chained columns go to the pool too, not only the first sheet's runs.
    EXPECT_GT(pooled.pooled_formula_count, std::uint64_t{rows} * 9);
    expect_pooled_as_alone(pooled, alone);
    EXPECT_EQ(value_at(alone, "E9", 1), RuntimeValue::error(FormulaError::Div0));
    EXPECT_EQ(value_at(alone, "G9", 1), RuntimeValue::error(FormulaError::Div0));

    const auto [alone_deltas, alone_result] = session_with(1);
    const auto [pooled_deltas, pooled_result] = session_with(4);
    EXPECT_EQ(pooled_deltas, alone_deltas);
    ASSERT_TRUE(alone_result && pooled_result);
    EXPECT_EQ(pooled_result->formula_results, alone_result->formula_results);
    EXPECT_EQ(pooled_result->decimals, alone_result->decimals);
}

/// A graph whose position i reads the positions reads[i] lists.
PositionGraph graph_of(const std::vector<std::vector<std::uint32_t>>& reads)
{
    PositionGraph graph;
    graph.successor_offsets.push_back(0);
    for (const auto& precedents : reads) {
        graph.successors.insert(graph.successors.end(), precedents.begin(), precedents.end());
        graph.successor_offsets.push_back(static_cast<std::uint32_t>(graph.successors.size()));
    }
    return graph;
}

TEST(PassWaves, RunsEndAtAReadInsideThemOrAnIneligibleFormula)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> order;
        std::vector<std::vector<std::uint32_t>> reads;
        std::vector<bool> eligible;
        std::size_t min_size;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> waves;
    };
    const std::vector<Case> cases{
        {"independent", {0, 1, 2, 3}, {{}, {}, {}, {}}, {true, true, true, true}, 2, {{0, 4}}},
        {"read inside the run starts the next", {0, 1, 2, 3}, {{}, {}, {1}, {}}, {true, true, true, true}, 2,
            {{0, 2}, {2, 4}}},
        {"read before the run", {0, 1, 2, 3}, {{}, {}, {0}, {0}}, {true, true, true, true}, 1, {{0, 2}, {2, 4}}},
        {"ineligible splits", {0, 1, 2, 3, 4}, {{}, {}, {}, {}, {}}, {true, true, false, true, true}, 2,
            {{0, 2}, {3, 5}}},
        {"short runs stay on one thread", {0, 1, 2}, {{}, {0}, {1}}, {true, true, true}, 2, {}},
        {"order is not position order", {2, 0, 1}, {{2}, {2}, {}}, {true, true, true}, 2, {{1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> waves;
        for (FormulaWave wave : plan_formula_waves(c.order, graph_of(c.reads), c.eligible, c.min_size))
            waves.emplace_back(wave.begin, wave.end);
        EXPECT_EQ(waves, c.waves);
    }
}

TEST(PassWaves, LevelOrderSortsTheStretchesWhereLevelsAreWide)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> order;
        std::vector<std::vector<std::uint32_t>> reads; // past `eligible`: areas and their members
        std::vector<bool> eligible;
        std::size_t min_size;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stretches;
        std::vector<std::uint32_t> reordered;
    };
    const std::vector<Case> cases{
        {"rows of two, each reading its first", {0, 1, 2, 3, 4, 5}, {{}, {0}, {}, {2}, {}, {4}},
            {true, true, true, true, true, true}, 3, {{0, 6}}, {0, 2, 4, 1, 3, 5}},
        {"a chain has no wide level", {0, 1, 2, 3}, {{}, {0}, {1}, {2}}, {true, true, true, true}, 2, {},
            {0, 1, 2, 3}},
        {"an area ranks as its members in the stretch", {0, 1, 2, 3}, {{}, {}, {4}, {}, {0, 1}},
            {true, true, true, true}, 3, {{0, 4}}, {0, 1, 3, 2}},
        {"an area of members before the stretch is read before it", {0, 1, 2, 3, 4}, {{}, {}, {5}, {}, {}, {0}},
            {true, false, true, true, true}, 3, {{2, 5}}, {0, 1, 2, 3, 4}},
        {"an ineligible formula stays and splits", {0, 1, 2, 3, 4, 5, 6}, {{}, {0}, {}, {2}, {}, {}, {5}},
            {true, true, true, true, false, true, true}, 2, {{0, 4}}, {0, 2, 1, 3, 4, 5, 6}},
        {"half the stretch in wide levels is needed", {0, 1, 2, 3, 4}, {{}, {0}, {1}, {2}, {}},
            {true, true, true, true, true}, 2, {}, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PositionGraph graph = graph_of(c.reads);
        std::vector<std::uint32_t> order = c.order;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
        for (FormulaWave stretch : order_by_level(order, graph, c.eligible, c.min_size, LevelOrder::Find))
            found.emplace_back(stretch.begin, stretch.end);
        EXPECT_EQ(found, c.stretches);
        EXPECT_EQ(order, c.order); // finding moves nothing
        order_by_level(order, graph, c.eligible, c.min_size, LevelOrder::Reorder);
        EXPECT_EQ(order, c.reordered);
        // Every precedent still comes first, and each level is a run the pool takes.
        std::vector<std::uint32_t> rank(c.reads.size(), 0);
        for (std::uint32_t at = 0; at < order.size(); ++at)
            rank[order[at]] = at;
        for (std::uint32_t at = 0; at < order.size(); ++at)
            for (std::uint32_t precedent : c.reads[order[at]]) {
                if (precedent < c.eligible.size()) {
                    EXPECT_LT(rank[precedent], at);
                }
            }
    }
}

TEST(PassWaves, ValueChosenReferencesAreFoundInAnyCase)
{
    EXPECT_TRUE(names_value_chosen_reference("SUM(indirect(\"A1\"))"));
    EXPECT_TRUE(names_value_chosen_reference("_xlfn.X(Offset(A1,1,1))"));
    EXPECT_FALSE(names_value_chosen_reference("SUM(A1:B2)+INDEX(A:A,2)"));
}

} // namespace
} // namespace brindlex::calculation::testing
