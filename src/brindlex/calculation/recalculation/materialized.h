// The materialised cells of a finished calculation (every formula cell and
// every cell of an array or spill, with its value or the mark that it has
// none, and its placement) and the diff between two such results.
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

} // namespace brindlex::calculation
