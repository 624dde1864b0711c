#include "brindlex/calculation/eval/cell_values.h"

#include "eval_fixture.h"

#include <array>
#include <cstdint>

namespace brindlex::calculation::testing {
namespace {

using CellValuesTest = EvalTest;

// Charging reads at once stops where reading them one by one would: the reads
// that reach the limit pass, one more fails and leaves the count at the limit
// (or where it already was past it); no read is nothing to charge.
TEST_F(CellValuesTest, ChargingReadsAtOnceStopsAtTheArrayCellLimit)
{
    struct Row {
        std::uint64_t counted;
        std::uint64_t reads;
        FormulaError error;
        std::uint64_t counted_after;
    };
    constexpr FormulaError over = resource_limit_error(LimitKind::ArrayCells);
    const std::array<Row, 7> rows = {{
        {0, 0, FormulaError::NoError, 0},
        {0, 10, FormulaError::NoError, 10},
        {4, 6, FormulaError::NoError, 10},
        {4, 7, over, 10},
        {10, 0, FormulaError::NoError, 10},
        {10, 1, over, 10},
        {12, 1, over, 12},
    }};
    context.options.limits.max_array_cells = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "counted " << row.counted << ", reads " << row.reads);
        EvaluationFrame frame = frame_at(0, 1, 1);
        counters.array_cells = row.counted;
        EXPECT_EQ(charge_cell_reads(context, frame, row.reads), row.error);
        EXPECT_EQ(counters.array_cells, row.counted_after);
    }
}

} // namespace
} // namespace brindlex::calculation::testing
