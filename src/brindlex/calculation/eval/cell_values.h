// What a formula sees when it reads a cell: the run's calculated value, the
// stored literal, nothing, or an error for a cell that cannot be read now.
#pragma once

#include "brindlex/calculation/eval/context.h"

#include <array>
#include <optional>
#include <vector>

namespace brindlex::calculation {

enum class CellSourceKind : std::uint8_t { Calculated = 0, Literal = 1, Empty = 2, Unreadable = 3 };

struct CellSource {
    CellSourceKind kind = CellSourceKind::Empty;
    RuntimeValue value;                         ///< Calculated and Literal (texts shared)
    FormulaError error = FormulaError::NoError; ///< Unreadable
};

/// A calculated value wins over every mark; a formula cell not valued in this
/// run is Unreadable(Unsupported), never its stored text or cached result.
[[nodiscard]] CellSource locate_cell_value(const EvaluationContext& context, CellKey key);

/// Never fails: unreadable cells give their error value.
[[nodiscard]] RuntimeValue cell_runtime_value(const EvaluationContext& context, CellKey key);

/// Polls cancellation (ResourceLimit(FunctionIterations)) and charges one cell
/// (ResourceLimit(ArrayCells) past max_array_cells) before reading.
[[nodiscard]] std::expected<RuntimeValue, FormulaError> next_range_cell_value(const EvaluationContext& context,
    const EvaluationFrame& frame, CellKey key);

/// None under "ieee_754"; else the run's exact decimal of a calculated number,
/// or the exact reading of a literal number's shortest round-trip text.
[[nodiscard]] std::optional<Decimal> cell_exact_decimal(const EvaluationContext& context, CellKey key);

/// cell_runtime_value and cell_exact_decimal of a number in one lookup.
[[nodiscard]] RuntimeValue cell_value_with_exact(const EvaluationContext& context, CellKey key,
    std::optional<Decimal>& exact);

/// The stored cells of one row of an area, found with one search of the cell
/// store, then read in column order exactly as cell_value_with_exact reads
/// each: the run's marks first, then the stored cell.
class StoredRowCells {
public:
    /// The widest span one search takes; wider areas are read cell by cell.
    static constexpr std::uint32_t max_columns = 32;
    /// Areas of more rows are read cell by cell, where the column copies serve
    /// the reads that come back.
    static constexpr std::uint64_t max_rows = 15;

    /// Finds the stored cells of columns first..last of the row; false, and
    /// nothing found, for a span wider than max_columns or a sheet the
    /// snapshot does not have.
    [[nodiscard]] bool find(const EvaluationContext& context, std::uint64_t sheet, std::uint32_t row,
        std::uint32_t first_column, std::uint32_t last_column);

    /// The cell at `column` of the row found; columns are asked in ascending order.
    [[nodiscard]] RuntimeValue value_with_exact(const EvaluationContext& context, std::uint32_t column,
        std::optional<Decimal>& exact);

private:
    std::uint64_t m_sheet = 0;
    std::uint32_t m_row = 0;
    std::uint32_t m_count = 0;
    std::uint32_t m_next = 0;
    std::array<std::optional<workbook::CellView>, max_columns> m_cells;
};

/// A column of stored cells typed once per run and shared by every formula
/// the thread evaluates (see cell_values.cpp).
struct LiteralBlock;

/// The typed block of the column when no mark of the run can change what any
/// of its cells reads (no formula cell in the column, no array formula on the
/// sheet that can fill it, no spill region meeting it, the edge limit not
/// passed); null otherwise, and the caller reads cell by cell. `reads` is what
/// the caller is about to read of it: a column is typed once the reads of it
/// reach its sheet's cell count, which is what typing it costs.
[[nodiscard]] const LiteralBlock* literal_block(const EvaluationContext& context, std::uint64_t sheet,
    std::uint32_t column, std::uint64_t reads);

/// The area an argument written as one reference names, when it is one
/// column of one sheet and more than one cell (a form whose evaluation reads
/// no cell, so a caller giving way evaluates it again at no cost); none
/// otherwise.
[[nodiscard]] std::optional<ReferenceArea> written_column_area(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& argument);

/// The blocks of every column of a single-sheet area, left to right, each read
/// `reads` times; false when a column has none.
[[nodiscard]] bool literal_blocks(const EvaluationContext& context, const ReferenceArea& area, std::uint64_t reads,
    std::vector<const LiteralBlock*>& blocks);

/// A column read in place: its typed block, and for a block holding formulas
/// (`calculated`) the run's value and decimal of each formula by its id.
struct ColumnView {
    const LiteralBlock* block = nullptr; ///< null: the column is read cell by cell
    bool calculated = false;
    std::uint64_t sheet = 0;
    std::uint32_t column = 0;
};

/// literal_block's block as a view; or, for a column holding formulas, under
/// the same conditions, with no cycle in the run (none evaluated as it is
/// read, no circular or blocked cell) and no array formula that can fill the
/// column, the view over its block and the run's values. Each cell reads as
/// cell_value_with_exact reads it, whenever it is read: a formula without a
/// value of the run is read through the marks. Null otherwise. `reads` as
/// for literal_block.
[[nodiscard]] ColumnView column_view(const EvaluationContext& context, std::uint64_t sheet, std::uint32_t column,
    std::uint64_t reads);

/// The views of every column of a single-sheet area, left to right, each read
/// `reads` times; false when a column has none.
[[nodiscard]] bool column_views(const EvaluationContext& context, const ReferenceArea& area, std::uint64_t reads,
    std::vector<ColumnView>& views);

/// The view's cell at `row` as cell_value_with_exact reads it (any row).
[[nodiscard]] RuntimeValue column_view_value(const EvaluationContext& context, const ColumnView& view,
    std::uint32_t row, std::optional<Decimal>& exact);

/// The same without the exact decimal, as cell_runtime_value reads it.
[[nodiscard]] RuntimeValue column_view_value(const EvaluationContext& context, const ColumnView& view,
    std::uint32_t row);

/// Whether an array formula of the sheet can fill cells of the column during a
/// run: a legacy array over it, or a dynamic array (or any other ranged
/// formula) anchored in it or to its left, whose spill may take any size. Its
/// stored cells there are cached results, not what the run reads.
[[nodiscard]] bool array_formulas_may_fill(const EvaluationContext& context, std::uint64_t sheet,
    std::uint32_t column);

/// The block's cell at `row` as cell_value_with_exact reads it (any row: those
/// past the block's cells are blank).
[[nodiscard]] RuntimeValue literal_block_value(const EvaluationContext& context, const LiteralBlock& block,
    std::uint32_t row, std::optional<Decimal>& exact);

/// The same without the exact decimal, as cell_runtime_value reads it.
[[nodiscard]] RuntimeValue literal_block_value(const LiteralBlock& block, std::uint32_t row);

/// Charges `reads` cell reads at once, as that many next_range_cell_value calls
/// would: a cancellation, or the read that would pass max_array_cells, fails
/// with the counter where the cell-by-cell reads would leave it.
[[nodiscard]] FormulaError charge_cell_reads(const EvaluationContext& context, const EvaluationFrame& frame,
    std::uint64_t reads);

/// A result worked out from rows first_row..last_row of one block (or of two
/// read side by side; `second` null for one) within the run, as `kind` names
/// it; null when not remembered yet. Only results that depend on nothing else
/// are kept: what a block holds cannot change during the run.
struct BlockResultKey {
    const LiteralBlock* first = nullptr;
    const LiteralBlock* second = nullptr;
    std::uint32_t first_row = 0;
    std::uint32_t last_row = 0;
    std::uint32_t kind = 0;
};
[[nodiscard]] const RuntimeValue* remembered_block_result(const EvaluationContext& context, const BlockResultKey& key);
void remember_block_result(const EvaluationContext& context, const BlockResultKey& key, const RuntimeValue& value);

/// The block's identity within the run: a column typed again gets a new one,
/// so results keyed by it are never those of an earlier copy.
[[nodiscard]] std::uint64_t literal_block_id(const LiteralBlock& block);

/// The last row to read of an area: its last row, or for a whole-column area
/// the smaller of that and the sheet's used last row, which counts the rows of
/// the run's spill regions meeting the area's columns (0: nothing to read).
[[nodiscard]] std::uint32_t area_last_row(const EvaluationContext& context, const ReferenceArea& area);

/// The last column of an area that can read other than blank: the smaller of
/// its last column and the sheet's used last column, which counts the run's
/// spills (below the first column: every cell reads blank). The area's last
/// column itself while an incomplete dependency map makes every cell unreadable.
[[nodiscard]] std::uint32_t area_last_used_column(const EvaluationContext& context, const ReferenceArea& area);

/// A row or column of an array seen as a vector: element i is (i, 0) when
/// `down` is set, else (0, i).
struct VectorView {
    const RuntimeArray* array = nullptr;
    bool down = false;
};
[[nodiscard]] inline const RuntimeValue& vector_view_element(const VectorView& view, std::uint32_t index)
{
    return view.down ? view.array->at(index, 0) : view.array->at(0, index);
}

} // namespace brindlex::calculation
