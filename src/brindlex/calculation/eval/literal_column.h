// The stored cells of one literal column, read once for the indexes of the
// criteria walks and of the lookup scans: both index only columns whose cells
// are all values, so the run can change none of them.
#pragma once

#include "brindlex/calculation/runtime/runtime_value.h"
#include "brindlex/workbook/sheet.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace brindlex::calculation {

/// One stored cell of the column: its row and its value.
using LiteralCell = std::pair<std::uint32_t, RuntimeValue>;

/// The stored cells of the column from row 1 to the sheet's last used row, in
/// ascending row order; empty for a sheet without a used range, none when one
/// of the cells holds a formula.
[[nodiscard]] std::optional<std::vector<LiteralCell>> read_literal_cells(const workbook::Sheet& sheet,
    std::uint32_t column);

} // namespace brindlex::calculation
