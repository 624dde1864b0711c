// A run of a worksheet's sheetData as the rewrite copies it and the check of
// the written package takes it: whole rows, or the cells of one row.
#pragma once

#include <cstdint>

namespace brindlex::xlsx {

/// Whole rows numbered first_row to last_row, or the cells of row first_row
/// from first_column to last_column.
struct RowRun {
    std::uint32_t first_row = 0;
    std::uint32_t last_row = 0;
    // Of a run of cells, their first and last columns; 0 for whole rows.
    std::uint32_t first_column = 0;
    std::uint32_t last_column = 0;

    [[nodiscard]] bool whole_rows() const { return first_column == 0; }
    friend bool operator==(const RowRun&, const RowRun&) = default;
};

} // namespace brindlex::xlsx
