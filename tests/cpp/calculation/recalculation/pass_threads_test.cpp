// The formula pass on one thread and on its worker pool give the same
// calculation: values, decimals, errors, spills, circular and blocked cells,
// results, deltas and counters, installed in the same order.
#include "brindlex/calculation/recalculation/formula_waves.h"
#include "brindlex/calculation/session/calculation_session.h"
#include "calculation/recalculation/calc_fixture.h"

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

    FormulaAnalysis calculate_with(std::uint32_t threads)
    {
        options.pass_threads = threads;
        return calculate();
    }

    /// Three runs committed in turn (initial, after an input edit, full), with their deltas.
    std::pair<std::vector<workbook::CalculationDelta>, std::shared_ptr<const CalculationResult>> session_with(
        std::uint32_t threads)
    {
        options.pass_threads = threads;
        WorkbookSnapshot edited = snapshot;
        CalculationSessionState state;
        std::vector<workbook::CalculationDelta> deltas;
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

TEST_F(PassThreads, PoolGivesTheOneThreadAnalysis)
{
    const FormulaAnalysis alone = calculate_with(1);
    const FormulaAnalysis pooled = calculate_with(4);
    EXPECT_EQ(alone.pooled_formula_count, 0u);
    // Both sheets' long runs go to the pool; the rest stays on the caller.
    EXPECT_GT(pooled.pooled_formula_count, std::uint64_t{rows} * 4);
    EXPECT_LT(pooled.pooled_formula_count, pooled.evaluated_formula_count);

    EXPECT_EQ(pooled.evaluated_formula_count, alone.evaluated_formula_count);
    EXPECT_EQ(in_installation_order(pooled.formula_values()), in_installation_order(alone.formula_values()));
    EXPECT_EQ(in_installation_order(pooled.formula_decimals()), in_installation_order(alone.formula_decimals()));
    EXPECT_EQ(pooled.circular_cells, alone.circular_cells);
    EXPECT_EQ(pooled.blocked_cells, alone.blocked_cells);
    EXPECT_EQ(pooled.spill_ranges, alone.spill_ranges);
    EXPECT_EQ(pooled.array_ranges, alone.array_ranges);
    EXPECT_EQ(pooled.dependencies, alone.dependencies);

    // The workbook holds what the comparison is meant to cover.
    EXPECT_EQ(value_at(alone, "L3"), RuntimeValue::text("<none>"));
    EXPECT_TRUE(alone.circular_cells.contains(cell("L1")));
    EXPECT_TRUE(alone.blocked_cells.contains(cell("L3")));
    EXPECT_EQ(value_at(alone, "H1"), RuntimeValue::error(FormulaError::Spill));
    EXPECT_TRUE(alone.spill_ranges.contains(cell("I1")));
    EXPECT_EQ(value_at(alone, "E11"), RuntimeValue::error(FormulaError::Div0));
    EXPECT_EQ(value_at(alone, "D1"), RuntimeValue::number(8.1));
    EXPECT_EQ(value_at(alone, "F7"), RuntimeValue::text("7"));
    EXPECT_EQ(value_at(alone, "N1"), RuntimeValue::number(3 * 3 + 0.1 + 4));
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

TEST(PassWaves, ValueChosenReferencesAreFoundInAnyCase)
{
    EXPECT_TRUE(names_value_chosen_reference("SUM(indirect(\"A1\"))"));
    EXPECT_TRUE(names_value_chosen_reference("_xlfn.X(Offset(A1,1,1))"));
    EXPECT_FALSE(names_value_chosen_reference("SUM(A1:B2)+INDEX(A:A,2)"));
}

} // namespace
} // namespace brindlex::calculation::testing
