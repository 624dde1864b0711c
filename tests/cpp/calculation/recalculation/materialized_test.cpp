// The calculation delta and the values a save materialises.
#include "brindlex/calculation/recalculation/materialized.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlex::calculation {
namespace {

MaterializedCellKey key(std::uint32_t row) { return {1, row, 1}; }

MaterializedCell current(double value, CellOrigin origin = CellOrigin::DirectFormula, std::uint32_t rows = 0)
{
    return {RuntimeValue::number(value), {origin, key(1), rows, rows == 0 ? 0u : 1u}};
}

TEST(MaterializedCells, TheDeltaListsNewChangedAndRemovedCellsInKeyOrder)
{
    MaterializedCells before;
    before.cells = {{key(1), current(0)}, {key(2), current(std::nan(""))}, {key(3), current(3)}, {key(5), current(1)}};
    MaterializedCells after;
    after.cells = {{key(1), current(-0.0)}, {key(2), current(std::nan(""))}, {key(4), current(4)}, {key(5), current(1, CellOrigin::DynamicSpill, 2)}};
    auto delta = collect_materialized_cells(&before, after, 10, NeverCancelled{});
    ASSERT_TRUE(delta.has_value());
    std::vector<MaterializedCellKey> changed;
    for (const auto& entry : delta->changed_cells)
        changed.push_back(entry.first);
    EXPECT_EQ(changed, (std::vector<MaterializedCellKey>{key(2), key(4), key(5)}));
    EXPECT_EQ(delta->removed_materialized_cells, std::vector<MaterializedCellKey>{key(3)});

    EXPECT_EQ(collect_materialized_cells(&after, after, 10, NeverCancelled{})->changed_cells.size(), 1u); // NaN
    EXPECT_EQ(collect_materialized_cells(&before, after, 3, NeverCancelled{}).error(),
        (SessionError{SessionErrorKind::DeltaLimitExceeded, "cells=4, limit=3"}));
    EXPECT_EQ(collect_materialized_cells(nullptr, after, 4, NeverCancelled{})->changed_cells.size(), 4u);
    CountdownCancellation cancel(1);
    EXPECT_EQ(collect_materialized_cells(&before, after, 10, cancel).error().kind, SessionErrorKind::Cancelled);
    EXPECT_EQ(session_error_code(SessionErrorKind::Cancelled), "session.cancelled");
}

TEST(MaterializedCells, SavesRefuseOverLimitsAndUnavailableValuesUnlessInvalidated)
{
    MaterializedCells result;
    result.cells = {{key(1), current(1)}, {key(2), {UnavailableValue{3, "x"}, {}}}, {key(3), current(2, CellOrigin::DynamicSpill, 2)}};
    result.formula_cell_count = 2;
    EXPECT_EQ(materialize_calculated_cells(result, UnavailablePolicy::Invalidate, 1, 10).error(),
        (MaterializeFailure{MaterializeRefusal::FormulaCellLimit, "max_materialized_formula_cells: 2 > 1"}));
    EXPECT_EQ(materialize_calculated_cells(result, UnavailablePolicy::Invalidate, 2, 0).error().detail,
        "max_materialized_spill_cells: 1 > 0");
    EXPECT_EQ(materialize_calculated_cells(result, UnavailablePolicy::RequireComplete, 2, 1).error().refusal,
        MaterializeRefusal::UnavailableValue);
    auto values = materialize_calculated_cells(result, UnavailablePolicy::Invalidate, 2, 1);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->invalidated_cells, std::vector<MaterializedCellKey>{key(2)});
    EXPECT_EQ(values->materialized_count, 2u);
    EXPECT_FALSE(values->cells.at(key(2)).first.has_value());
}

} // namespace
} // namespace brindlex::calculation
