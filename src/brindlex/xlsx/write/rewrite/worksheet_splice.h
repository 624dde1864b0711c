// The rows and cells of a source worksheet that a rewrite can copy as bytes:
// found by a scan of the sheet data that reads tags, not events, so that a
// rewrite of a few cells streams those cells and not the whole sheet.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/xlsx/package/copied_rows.h"
#include "brindlex/xlsx/write/rewrite/pass_forward.h"
#include "brindlex/xlsx/write/save_limits.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brindlex::xlsx::detail {

/// Ranges of `xml`, in order, each a run of rows of sheetData or a run of
/// cells of one row, that the cell patch and the materialisation copy event
/// for event and check without finding a fault, when no target lies in them
/// or between their rows and cells: copying them as bytes gives the rewrite's
/// own output. `targets` are every address a rewrite of the part acts on, in
/// order. The scan relies on what the open checked (the part is well-formed,
/// every attribute list is valid and free of repeats) and checks the rest
/// itself (row and column order, references, end tags written without white
/// space, the depth limit); what it cannot tell, it leaves to the rewrite.
/// Empty when the part is not shaped for it. Given, `in_order` is set when
/// the scan read every row and cell of the sheetData, each numbered after
/// the one before: sheet_data_order_fault then finds none.
[[nodiscard]] std::vector<SplicedRange> plan_untouched_ranges(std::string_view xml,
                                                              std::span<const workbook::CellAddress> targets,
                                                              const SaveLimits& limits, bool* in_order = nullptr);

/// A run of a written sheetData at bytes `begin` to `end`: whole rows, each
/// numbered after the one before, their cells in column order; or cells of
/// one row in column order.
struct OrderedRows {
    std::size_t begin = 0;
    std::size_t end = 0;
    RowRun rows;
};

/// The first order fault of the rows and cells of a written worksheet's
/// sheetData ("worksheet rows are not in ascending order" or "worksheet cells
/// are not in ascending column order"), found by a scan of its tags; none
/// when every row and cell that carries a reference follows the one before.
/// `known` (in order) are passed over but for their first and last rows or
/// cells.
[[nodiscard]] std::optional<std::string_view> sheet_data_order_fault(std::string_view xml,
                                                                     std::span<const OrderedRows> known = {});

} // namespace brindlex::xlsx::detail
