// The session's delta records: their cancellable copy, and the diff of two
// materialised results under the delta limit.
#include "brindlex/calculation/session/calculation_delta.h"

#include "brindlex/calculation/session/calculation_session.h"
#include "brindlex/common/cancellation_countdown.h"

#include "support/counting_token.h"
#include "support/field_perturbation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string_view>
#include <utility>

namespace brindlex::calculation {
namespace {

using brindlex::testing::CountingToken;
using workbook::CellRange;
using workbook::CellValue;
using workbook::SheetCell;

// The reasons and modes are read by value and by text: each keeps both.
TEST(CalculationDeltaTexts, EveryReasonAndModeKeepsItsValueAndText)
{
    const std::pair<CalculationReason, std::string_view> reasons[] = {
        {CalculationReason::InitialCalculation, "initial_calculation"},
        {CalculationReason::FullRequested, "full_requested"},
        {CalculationReason::IncrementalRequested, "incremental_requested"},
        {CalculationReason::DirtySubset, "dirty_subset"},
        {CalculationReason::NoDirtyFormulas, "no_dirty_formulas"},
        {CalculationReason::TopologyChanged, "topology_changed"},
        {CalculationReason::OptionsChanged, "options_changed"},
        {CalculationReason::DynamicTopology, "dynamic_topology"},
        {CalculationReason::DirtySetCoversWorkbook, "dirty_set_covers_workbook"},
    };
    // A reason's place in the table must equal its enum value, so inserting or reordering a reason
    // fails here. One added at the end of the enum has to be added to the table by hand.
    for (std::size_t value = 0; value < std::size(reasons); ++value) {
        EXPECT_EQ(static_cast<std::size_t>(reasons[value].first), value);
        EXPECT_EQ(calculation_reason_text(reasons[value].first), reasons[value].second);
    }
    EXPECT_EQ(static_cast<int>(DeltaMode::Incremental), 0);
    EXPECT_EQ(static_cast<int>(DeltaMode::Full), 1);
    EXPECT_EQ(delta_mode_text(DeltaMode::Incremental), "incremental");
    EXPECT_EQ(delta_mode_text(DeltaMode::Full), "full");
}

TEST(CalculationDelta, DeltaCopies)
{
    CalculationDelta empty;
    empty.cursor = 9;
    SharedCancellationFlag flag;
    flag.request_cancellation();
    auto copied = copy_calculation_delta_cancellable(empty, flag);  // no element, so no poll
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->cursor, 9u);

    CalculationDelta delta;
    delta.changed_cells.push_back(
        ChangedCell{CellValue::text("x"), SheetCell{1, 1, 1}, CellOrigin::DirectFormula, std::nullopt, std::nullopt});
    // The second cell fills what the first leaves empty: an issue with a detail in place of a
    // value, an anchor and a range. A copy that drops an optional part is then caught by the
    // comparison below.
    delta.changed_cells.push_back(ChangedCell{CalculationIssue{CalculationIssueKind::UnsupportedName, "detail"},
                                              SheetCell{1, 2, 1}, CellOrigin::LegacyArray, SheetCell{1, 1, 1},
                                              CellRange{{1, 1}, {2, 1}}});
    delta.removed_materialized_cells = {SheetCell{1, 5, 5}};
    delta.reason = CalculationReason::NoDirtyFormulas;
    CountingToken counter;
    auto full = copy_calculation_delta_cancellable(delta, counter);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, delta);
    // One poll for each element: two changed cells and one removed cell make three.
    EXPECT_EQ(counter.polls, 3u);
    // Cancelling at each of the three polls in turn shows that every one of them can end the copy,
    // the one for the removed cell included. No partial copy comes back.
    for (std::uint64_t k = 1; k <= 3; ++k) {
        CountingToken token{k};
        EXPECT_FALSE(copy_calculation_delta_cancellable(delta, token));
    }
}

// Each field changed alone reaches the copy, whatever its value.
TEST(CalculationDelta, TheCopyCarriesEveryField)
{
    CalculationDelta delta;
    delta.changed_cells.push_back(
        ChangedCell{CellValue::number(1), SheetCell{1, 1, 1}, CellOrigin::DirectFormula, std::nullopt, std::nullopt});
    delta.removed_materialized_cells = {SheetCell{1, 5, 5}};
    delta.every_cell_count = 4;
    delta.mode = DeltaMode::Full;
    delta.reason = CalculationReason::DirtySubset;
    // Each round hands over a record with one field altered. The record must first differ from the
    // original, or the comparison of the copy would prove nothing: a field left out of the
    // equality fails the first check, and one left out of the copy fails the second.
    brindlex::testing::for_each_perturbed_field<CalculationDelta>(
        delta, [](CalculationDelta& record) -> CalculationDelta& { return record; },
        [&delta](std::string_view field, auto, const CalculationDelta& changed) {
            SCOPED_TRACE(field);
            EXPECT_NE(changed, delta);
            EXPECT_EQ(copy_calculation_delta_cancellable(changed, CountingToken{}), changed);
        });
}

SheetCell key(std::uint32_t row) { return {1, row, 1}; }

// Builds a cell anchored at row 1 of column A. With rows at 0 it has no extent in either
// direction. Otherwise it is one column wide.
MaterializedCell current(double value, CellOrigin origin = CellOrigin::DirectFormula, std::uint32_t rows = 0)
{
    return {RuntimeValue::number(value), {origin, key(1), rows, rows == 0 ? 0u : 1u}};
}

TEST(MaterializedCells, TheDeltaListsNewChangedAndRemovedCellsInKeyOrder)
{
    // Row 1 goes from 0 to -0.0, which compare equal, so it is not listed. Row 2 holds NaN on both
    // sides and is listed, since NaN never equals itself. Row 3 disappears and row 4 is new. Row 5
    // keeps its value, but its origin and extent change, and that alone makes it a changed cell.
    MaterializedCells before;
    before.cells = {{key(1), current(0)}, {key(2), current(std::nan(""))}, {key(3), current(3)}, {key(5), current(1)}};
    MaterializedCells after;
    after.cells = {{key(1), current(-0.0)}, {key(2), current(std::nan(""))}, {key(4), current(4)}, {key(5), current(1, CellOrigin::DynamicSpill, 2)}};
    auto delta = collect_materialized_cells(&before, after, 10, NeverCancelled{});
    ASSERT_TRUE(delta.has_value());
    std::vector<SheetCell> changed;
    for (const auto& entry : delta->changed_cells)
        changed.push_back(entry.first);
    EXPECT_EQ(changed, (std::vector<SheetCell>{key(2), key(4), key(5)}));
    EXPECT_EQ(delta->removed_materialized_cells, std::vector<SheetCell>{key(3)});

    // Even a result compared with itself lists its NaN cell.
    EXPECT_EQ(collect_materialized_cells(&after, after, 10, NeverCancelled{})->changed_cells.size(), 1u); // NaN
    // Changed and removed cells share one limit: 3 + 1 = 4 exceeds 3.
    EXPECT_EQ(collect_materialized_cells(&before, after, 3, NeverCancelled{}).error(),
        (SessionError{SessionErrorKind::DeltaLimitExceeded, "cells=4, limit=3"}));
    // Without an earlier result every cell is new, and a count equal to the limit is accepted.
    EXPECT_EQ(collect_materialized_cells(nullptr, after, 4, NeverCancelled{})->changed_cells.size(), 4u);
    CountdownCancellation cancel(1);
    // A cancelled diff returns an error and no partial delta.
    EXPECT_EQ(collect_materialized_cells(&before, after, 10, cancel).error().kind, SessionErrorKind::Cancelled);
    EXPECT_EQ(session_error_code(SessionErrorKind::Cancelled), "session.cancelled");
}

} // namespace
} // namespace brindlex::calculation
