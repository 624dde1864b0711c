// The shape rule of a resized spill, beside the cache that keeps a sheet's
// resized spills: a page read and a save ask the same two questions here, so
// what a read shows is what a save writes.
#pragma once

#include "brindlex/calculation/session/calculation_session.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/sheet.h"

#include <cstdint>
#include <optional>

namespace brindlex::calculation {

/// Whether a save removes `member`, a cell of a spill's recorded range whose
/// calculated range is now `extent`: a literal (an old member the file
/// stored) that the extent leaves out, that no edit wrote (`kept`) and that
/// no calculated result covers. Reads show such a cell as the save writes it.
[[nodiscard]] bool is_cleared_spill_member(const workbook::CellView& member, const workbook::CellRange& extent, bool kept,
                                           bool has_result);

/// The spill of `anchor`, a cell of sheet `sheet_id` calculated with a value
/// over `extent`, where that is not the range its dynamic-array formula
/// records (a formula recording none records its own cell); none for another
/// kind of cell or a spill of the recorded shape. Reads and saves both ask it.
[[nodiscard]] std::optional<ResizedSpill> resized_spill(const workbook::CellView& anchor, std::uint32_t sheet_id,
                                                        const workbook::CellRange& extent);

} // namespace brindlex::calculation
