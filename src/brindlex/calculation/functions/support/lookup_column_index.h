// The exact passes of VLOOKUP and XLOOKUP answered from a literal column's
// index (criteria/column_index.h): where the row-by-row scan would stop (the
// first equal cell or the first error cell) without reading the cells before it.
#pragma once

#include "brindlex/calculation/criteria/column_index.h"
#include "brindlex/calculation/runtime/runtime_value.h"

#include <cstdint>
#include <optional>

namespace brindlex::calculation {

enum class ScanDirection : std::uint8_t { FirstToLast, LastToFirst };

/// Where a scan of rows [first_row, last_row] stops: at `row` (an equal cell,
/// or an error cell when `error` is set), or nowhere.
struct ScanStop {
    std::optional<std::uint32_t> row;
    FormulaError error = FormulaError::NoError;
};

/// None when the lookup value is one the index does not answer (blank, error).
[[nodiscard]] std::optional<ScanStop> first_stop(const ColumnIndex& column, const RuntimeValue& lookup,
    std::uint32_t first_row, std::uint32_t last_row, ScanDirection direction);

} // namespace brindlex::calculation
