// What a formula sees when it reads a cell: the run's calculated value, the
// stored literal, nothing, or an error for a cell that cannot be read now.
#pragma once

#include "brindlex/calculation/eval/context.h"

#include <optional>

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

/// The last row to read of an area: its last row, or for a whole-column area
/// the smaller of that and the sheet's used last row, which counts the rows of
/// the run's spill regions meeting the area's columns (0: nothing to read).
[[nodiscard]] std::uint32_t area_last_row(const EvaluationContext& context, const ReferenceArea& area);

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
