#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/functions/support/collection.h"

namespace brindlex::calculation::testing {
namespace {

constexpr std::uint32_t last_column = 16384;

class RowReadTest : public EvalTest {
protected:
    // Row 2 holds every kind of cell a read can meet; row 3 is empty.
    RowReadTest()
    {
        set(0, 2, 1, n(1.5));
        set(0, 2, 2, n(7));
        set(0, 2, 3, t("x"));
        set(0, 2, 4, b(true));
        set(0, 2, 5, e(FormulaError::NA));
        // 6: a gap.
        set_formula(0, 2, 7, false); // not valued in the run
        set_formula(0, 2, 8, false); // valued, with its decimal
        context.calculated_values[CellKey{0, 2, 8}] = n(0.1);
        context.exact_values.insert_or_assign(CellKey{0, 2, 8}, Decimal{1, -1});
        set(0, 2, 9, n(99)); // a stored cached value under the run's spill from H1
        set_formula(0, 1, 8, true);
        context.calculated_values[CellKey{0, 1, 8}] = n(5);
        context.spill_regions.push_back(SpillRegion{CellKey{0, 1, 8}, 0, 1, 8, 2, 9, false, false});
        set_formula(0, 2, 10, false);
        context.circular_cells.insert(CellKey{0, 2, 10});
        set_formula(0, 2, 11, false);
        context.blocked_cells.insert(CellKey{0, 2, 11});
        set(0, 2, 12, n(-0.3));
        set(0, 2, 13, n(1e300));
        set(0, 2, last_column - 1, n(2.25));
        set(0, 2, last_column, t("edge"));
    }

    // What the general road reads cell by cell, charging each cell first.
    FormulaError general_road(const EvaluationFrame& frame, const ReferenceArea& area, CollectedValues& out)
    {
        for (std::uint32_t row = area.first_row; row <= area.last_row; ++row)
            for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
                if (FormulaError error = count_cell_read(context.limits(), *frame.counters, frame.cancellation);
                    error != FormulaError::NoError)
                    return error;
                CollectedValue collected;
                collected.value = cell_value_with_exact(context, CellKey{0, row, column}, collected.exact);
                out.push_back(std::move(collected));
            }
        return FormulaError::NoError;
    }
};

// Each cell of a row read through one search of the row gives exactly what
// the cell-by-cell read gives: value and exact decimal, the run's marks
// (calculated, spilled, circular, blocked) winning over the stored cell.
TEST_F(RowReadTest, RowCellsReadAsEachCellAlone)
{
    const std::pair<std::uint32_t, std::uint32_t> spans[] = {{1, 13}, {5, 9}, {6, 6}, {13, 20}, {14, 40},
        {last_column - 3, last_column}, {last_column - 31, last_column}};
    for (ArithmeticSemantics semantics : {ArithmeticSemantics::ExcelNearZero, ArithmeticSemantics::Ieee754}) {
        context.options.arithmetic_semantics = semantics;
        for (std::uint32_t row : {2u, 3u}) {
            for (const auto& [first, last] : spans) {
                StoredRowCells cells;
                ASSERT_TRUE(cells.find(context, 0, row, first, last));
                for (std::uint32_t column = first; column <= last; ++column) {
                    std::optional<Decimal> alone;
                    std::optional<Decimal> in_row;
                    const RuntimeValue expected = cell_value_with_exact(context, CellKey{0, row, column}, alone);
                    EXPECT_EQ(cells.value_with_exact(context, column, in_row), expected) << row << ":" << column;
                    EXPECT_EQ(in_row, alone) << row << ":" << column;
                }
            }
        }
    }
    StoredRowCells cells;
    EXPECT_FALSE(cells.find(context, 0, 2, 1, StoredRowCells::max_columns + 1));
    EXPECT_FALSE(cells.find(context, 7, 2, 1, 2));
    std::optional<Decimal> exact;
    EXPECT_TRUE(cells.find(context, 0, 2, 7, 12));
    EXPECT_EQ(cells.value_with_exact(context, 9, exact), n(5));
    EXPECT_EQ(cells.value_with_exact(context, 10, exact), e(FormulaError::Ref));
    EXPECT_EQ(cells.value_with_exact(context, 11, exact), e(FormulaError::Unsupported));
}

// The collection reads rows of an area the same way, and a cell-read limit
// reached partway stops it at the same cell with the same count.
TEST_F(RowReadTest, CollectedRowsMatchTheGeneralRoadUnderALimit)
{
    const ReferenceArea areas[] = {ReferenceArea::single_sheet(0, 2, 1, 3, 13), ReferenceArea::single_sheet(0, 1, 2, 2, 9),
        ReferenceArea::single_sheet(0, 2, last_column - 2, 3, last_column)};
    for (const ReferenceArea& area : areas) {
        for (std::uint64_t left : {std::uint64_t{0}, std::uint64_t{4}, std::uint64_t{15}, std::uint64_t{1000}}) {
            context.options.limits.max_array_cells = 2000;
            EvaluationFrame frame = frame_at(0, 1, 20);
            counters.array_cells = 2000 - left;
            CollectedValues expected;
            const FormulaError expected_error = general_road(frame, area, expected);
            const std::uint64_t expected_cells = counters.array_cells;

            frame = frame_at(0, 1, 20);
            counters.array_cells = 2000 - left;
            CollectedValues read;
            std::uint64_t total = 0;
            EXPECT_EQ(collect_area_cells(context, frame, area, total, read), expected_error) << left;
            EXPECT_EQ(counters.array_cells, expected_cells) << left;
            ASSERT_EQ(read.size(), expected.size()) << left;
            for (std::size_t at = 0; at < read.size(); ++at) {
                EXPECT_EQ(read[at].value, expected[at].value) << left << " at " << at;
                EXPECT_EQ(read[at].exact, expected[at].exact) << left << " at " << at;
            }
        }
    }
}

// Reads that come back to a sheet's columns type every column read so far in
// one walk, and the typed columns read as the store does.
TEST_F(RowReadTest, OneWalkTypesEveryReadColumn)
{
    for (std::uint32_t row = 4; row <= 300; ++row) {
        set(0, row, 1, n(row * 0.01));
        set(0, row, 2, row % 3 == 0 ? t("t") : n(row));
    }
    std::vector<RuntimeValue> first_reads;
    for (int round = 0; round < 4; ++round)
        for (std::uint32_t row = 4; row <= 300; ++row)
            for (std::uint32_t column = 1; column <= 2; ++column) {
                std::optional<Decimal> exact;
                RuntimeValue value = cell_value_with_exact(context, CellKey{0, row, column}, exact);
                EXPECT_EQ(exact, value.is_number() ? exact_decimal_of_float(value.as_number()) : std::nullopt);
                if (round == 0)
                    first_reads.push_back(value);
                else
                    EXPECT_EQ(value, first_reads[(row - 4) * 2 + column - 1]) << round;
            }
    EXPECT_NE(literal_block(context, 0, 1, 0), nullptr);
    EXPECT_NE(literal_block(context, 0, 2, 0), nullptr);
}

} // namespace
} // namespace brindlex::calculation::testing
