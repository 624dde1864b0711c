// Which columns of a sheet its formulas stand in, and which their arrays may
// fill: worked out from the formula cells once per revision of them and kept
// with the cell store, so that runs after an edit of literals ask again for
// nothing.
#pragma once

#include "brindlex/workbook/sheet.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace brindlex::workbook {

/// Columns first to last, both included.
struct ColumnSpan {
    std::uint32_t first = 1;
    std::uint32_t last = 1;
    friend bool operator==(const ColumnSpan&, const ColumnSpan&) = default;
};

struct FormulaColumns {
    /// The columns an array formula may fill: a legacy array's range, and
    /// every column from a dynamic array's (or any other ranged formula's)
    /// own, since its spill may take any size. Ascending and disjoint.
    std::vector<ColumnSpan> fills;
    /// The columns that may hold a calculated cell: each formula cell's own
    /// and the fills. Ascending, disjoint and never adjacent.
    std::vector<ColumnSpan> calculated;

    /// Whether an array formula may fill a cell of the column.
    [[nodiscard]] bool may_fill(std::uint32_t column) const;
    /// The narrowest span of first..last that holds every column of it that
    /// may hold a calculated cell; none when none may.
    [[nodiscard]] std::optional<ColumnSpan> calculated_within(std::uint32_t first, std::uint32_t last) const;
};

/// The sheet's formula columns, as kept for its formula cells' revision
/// (worked out and kept when nothing is).
[[nodiscard]] std::shared_ptr<const FormulaColumns> formula_columns(const Sheet& sheet);

} // namespace brindlex::workbook
