// The calculation installed in a session: per formula cell either its value or
// the issue that left it without one, the materialised cells of array and
// spill ranges, and the semantic revision the result belongs to.
#pragma once

#include "brindlex/workbook/document.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <variant>

namespace brindlex::calculation {

using ResultCell = workbook::SheetCell; // sheet id, row, column

/// A calculated value, or the issue that left the cell without one.
using CalculatedEntry = std::variant<workbook::CellValue, workbook::CalculationIssue>;

struct CalculationState {
    std::uint64_t revision = 0;
    std::map<ResultCell, CalculatedEntry> entries;
    std::optional<std::set<ResultCell>> materialized_cells;
};

/// The entry of a cell, or null; never fails.
[[nodiscard]] inline const CalculatedEntry* calculated_cell_entry(const CalculationState& state, const ResultCell& key)
{
    auto found = state.entries.find(key);
    return found == state.entries.end() ? nullptr : &found->second;
}

} // namespace brindlex::calculation
