// The materialised cells of a finished calculation (every formula cell and
// every cell of an array or spill, with its value or the mark that it has
// none, and its placement), the diff between two such results, and the
// values a save writes.
#pragma once

#include "brindlex/calculation/recalculation/calculation_issue.h"
#include "brindlex/calculation/runtime/runtime_value.h"
#include "brindlex/workbook/cell_location.h"

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brindlex::calculation {

/// How a cell got its value: its own formula, a cell of a legacy array
/// formula's range, or a cell covered by a spilled dynamic array.
enum class CellOrigin : std::uint8_t { DirectFormula = 0, LegacyArray = 1, DynamicSpill = 2 };

/// "direct_formula", "legacy_array", "dynamic_spill".
[[nodiscard]] std::string_view cell_origin_text(CellOrigin origin);

/// How a cell got its value; the array and spill origins carry their anchor
/// and their range's size.
struct CellPlacement {
    CellOrigin origin = CellOrigin::DirectFormula;
    workbook::SheetCell anchor;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;

    friend bool operator==(const CellPlacement& left, const CellPlacement& right)
    {
        if (left.origin != right.origin)
            return false;
        return left.origin == CellOrigin::DirectFormula
            || (left.anchor == right.anchor && left.rows == right.rows && left.columns == right.columns);
    }
};

/// A cell without a current value holds the issue that explains why.
struct MaterializedCell {
    std::variant<RuntimeValue, CalculationIssue> status;
    CellPlacement placement;

    [[nodiscard]] bool is_current() const { return status.index() == 0; }
    /// Values compare as floats (0 equals -0, NaN never equals).
    friend bool operator==(const MaterializedCell&, const MaterializedCell&) = default;
};

/// What a calculation result holds of its cells: the map and how many of the
/// entries are formula cells (the rest are array or spill members).
struct MaterializedCells {
    std::map<workbook::SheetCell, MaterializedCell> cells;
    std::uint64_t formula_cell_count = 0;
};

/// The cells of one materialised result that are new or differ from an
/// earlier one's, and the cells only the earlier one has.
struct MaterializedCellDiff {
    std::vector<std::pair<workbook::SheetCell, MaterializedCell>> changed_cells;
    std::vector<workbook::SheetCell> removed_materialized_cells;
};

/// The values a save writes: absent for an invalidated cell.
struct MaterializedValues {
    std::vector<workbook::SheetCell> invalidated_cells;
    std::map<workbook::SheetCell, std::pair<std::optional<RuntimeValue>, CellPlacement>> cells;
    std::uint64_t materialized_count = 0;
};

/// Why a save cannot take the cells; the writer reports the first two as its
/// resource-limit error with `detail` and the last as its incomplete-calculation error.
enum class MaterializeRefusal : std::uint8_t { FormulaCellLimit = 0, SpillCellLimit = 1, UnavailableValue = 2 };
struct MaterializeFailure {
    MaterializeRefusal refusal = MaterializeRefusal::UnavailableValue;
    std::string detail;

    friend bool operator==(const MaterializeFailure&, const MaterializeFailure&) = default;
};

enum class UnavailablePolicy : bool { RequireComplete = false, Invalidate = true };

/// The formula count against `max_formula_cells`, then the other entries
/// against `max_spill_cells` (detail "<key>: <actual> > <limit>"), then the
/// entries in key order; an unavailable entry refuses the save unless the
/// policy invalidates it.
[[nodiscard]] std::expected<MaterializedValues, MaterializeFailure> materialize_calculated_cells(
    const MaterializedCells& result, UnavailablePolicy policy, std::uint64_t max_formula_cells,
    std::uint64_t max_spill_cells);

} // namespace brindlex::calculation
