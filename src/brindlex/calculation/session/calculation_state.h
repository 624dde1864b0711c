// The calculation installed in a session: per materialised cell its value or
// the issue that left it without one, how it got it (its own formula, a
// legacy array or a spill, with the anchor and range), and the semantic
// revision the result belongs to.
#pragma once

#include "brindlex/workbook/document.h"

#include <cstdint>
#include <map>
#include <optional>
#include <variant>

namespace brindlex::calculation {

using ResultCell = workbook::SheetCell; // sheet id, row, column

/// A calculated value, or the issue that left the cell without one.
using CalculatedEntry = std::variant<workbook::CellValue, workbook::CalculationIssue>;

/// The origin bytes of a state cell and of a delta's changed cell.
enum class ResultOrigin : std::uint8_t { DirectFormula = 0, LegacyArray = 1, DynamicSpill = 2 };

struct StateCell {
    CalculatedEntry result;
    ResultOrigin origin = ResultOrigin::DirectFormula;
    std::optional<ResultCell> anchor;         ///< array and spill members
    std::optional<workbook::CellRange> range; ///< on the anchor's sheet
    bool formula_cell = true;                 ///< false for members beyond the anchor
    friend bool operator==(const StateCell&, const StateCell&) = default;
};

/// The cell of a formula whose own formula produced the result.
[[nodiscard]] inline StateCell direct_result(CalculatedEntry result)
{
    StateCell cell;
    cell.result = std::move(result);
    return cell;
}

struct CalculationState {
    std::uint64_t revision = 0;
    std::map<ResultCell, StateCell> cells;
};

/// The entry of a cell, or null; never fails.
[[nodiscard]] inline const CalculatedEntry* calculated_cell_entry(const CalculationState& state, const ResultCell& key)
{
    auto found = state.cells.find(key);
    return found == state.cells.end() ? nullptr : &found->second.result;
}

} // namespace brindlex::calculation
