/*
 * Pins the budgets that bound a calculation: array cells, text bytes and function iterations,
 * along with the cancellation poll. A charge is tested against its limit before it is recorded, so
 * a refused one leaves the counter or buffer as it was.
 */
#include "brindlex/calculation/runtime/counters.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

TEST(Counters, ArrayResultCharge)
{
    CalculationLimits limits;
    limits.max_array_cells = 3;
    ArrayCellBudget alone;
    EXPECT_EQ(charge_array_result(limits, alone, 1, 3), FormulaError::NoError);
    EXPECT_EQ(charge_array_result(limits, alone, 2, 2), resource_limit_error(LimitKind::ArrayCells));
    // The number of cells does not fit in 64 bits and must still be reported as over the limit.
    EXPECT_EQ(charge_array_result(limits, alone, UINT64_MAX, 2), resource_limit_error(LimitKind::ArrayCells));

    ArrayCellBudget accumulating{true, 10, 0};
    EXPECT_EQ(charge_array_result(limits, accumulating, 1, 2), FormulaError::NoError);
    // An accumulating budget adds results up: each has two cells and fits alone, but 2 + 2 = 4
    // exceeds 3.
    EXPECT_EQ(charge_array_result(limits, accumulating, 1, 2), resource_limit_error(LimitKind::ArrayCells));
}

TEST(Counters, CellReadsAndCancellation)
{
    CalculationLimits limits;
    limits.max_array_cells = 3;
    EvaluationCounters counters;
    CancellationPoll never;
    for (int read = 0; read < 3; ++read)
        EXPECT_EQ(count_cell_read(limits, counters, never), FormulaError::NoError);
    EXPECT_EQ(count_cell_read(limits, counters, never), resource_limit_error(LimitKind::ArrayCells));
    EXPECT_EQ(counters.array_cells, 3u);

    std::atomic<bool> flag{true};
    EvaluationCounters fresh;
    // Cancellation is reported as the iteration limit's error, and it is noticed before the read
    // is counted.
    EXPECT_EQ(count_cell_read(limits, fresh, CancellationPoll(&flag)), resource_limit_error(LimitKind::FunctionIterations));
    EXPECT_EQ(fresh.array_cells, 0u);
}

TEST(Counters, TextAndIterations)
{
    CalculationLimits limits;
    limits.max_text_bytes = 5;
    std::string buffer = "ab";
    EXPECT_EQ(append_text_within_limit(limits, buffer, "cde"), FormulaError::NoError);
    EXPECT_EQ(buffer, "abcde");
    buffer = "abc";
    EXPECT_EQ(append_text_within_limit(limits, buffer, "def"), resource_limit_error(LimitKind::TextBytes));
    EXPECT_EQ(buffer, "abc");

    limits.max_function_iterations = 10;
    EvaluationCounters counters;
    EXPECT_EQ(charge_function_iterations(limits, counters, 10), FormulaError::NoError);
    EXPECT_EQ(charge_function_iterations(limits, counters, 1), resource_limit_error(LimitKind::FunctionIterations));
    EXPECT_EQ(counters.function_iterations, 10u);
    counters.function_iterations = 5;
    // Adding first would wrap: 5 + UINT64_MAX is 4, which a limit of 10 would accept.
    EXPECT_EQ(charge_function_iterations(limits, counters, UINT64_MAX), resource_limit_error(LimitKind::FunctionIterations));
    EXPECT_EQ(counters.function_iterations, 5u);
}

} // namespace
} // namespace brindlex::calculation
