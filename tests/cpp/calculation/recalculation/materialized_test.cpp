// The values a save materialises.
#include "brindlex/calculation/recalculation/materialized.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

workbook::SheetCell key(std::uint32_t row) { return {1, row, 1}; }

// An origin without an extent gets zero rows and zero columns. A nonzero `rows` gives a range one
// column wide, so `rows` of 2 describes a 2 by 1 spill anchored at row 1.
MaterializedCell current(double value, CellOrigin origin = CellOrigin::DirectFormula, std::uint32_t rows = 0)
{
    return {RuntimeValue::number(value), {origin, key(1), rows, rows == 0 ? 0u : 1u}};
}

TEST(MaterializedCells, SavesRefuseOverLimitsAndUnavailableValuesUnlessInvalidated)
{
    MaterializedCells result;
    // Row 2 holds an issue instead of a value, and row 3 is the one cell with a spill origin,
    // hence the spill count of 1 below.
    result.cells = {{key(1), current(1)}, {key(2), {CalculationIssue{CalculationIssueKind::UnsupportedName, "x"}, {}}}, {key(3), current(2, CellOrigin::DynamicSpill, 2)}};
    result.formula_cell_count = 2;
    EXPECT_EQ(materialize_calculated_cells(result, UnavailablePolicy::Invalidate, 1, 10).error(),
        (MaterializeFailure{MaterializeRefusal::FormulaCellLimit, "max_materialized_formula_cells: 2 > 1"}));
    // A formula count equal to its limit passes, so 2 against 2 lets the spill limit decide.
    EXPECT_EQ(materialize_calculated_cells(result, UnavailablePolicy::Invalidate, 2, 0).error().detail,
        "max_materialized_spill_cells: 1 > 0");
    // Both limits are exactly met here, leaving the policy as the reason for refusal.
    EXPECT_EQ(materialize_calculated_cells(result, UnavailablePolicy::RequireComplete, 2, 1).error().refusal,
        MaterializeRefusal::UnavailableValue);
    auto values = materialize_calculated_cells(result, UnavailablePolicy::Invalidate, 2, 1);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->invalidated_cells, std::vector<workbook::SheetCell>{key(2)});
    EXPECT_EQ(values->materialized_count, 2u);
    // The invalidated cell keeps its entry, without a value; `at` would throw if it had been
    // dropped.
    EXPECT_FALSE(values->cells.at(key(2)).first.has_value());
}

} // namespace
} // namespace brindlex::calculation
