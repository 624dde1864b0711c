// Merged-cell declarations: checked one by one while the part is walked,
// settled against each other (overlaps dropped) once it has been read.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <vector>

namespace brindlex::xlsx {

/// Counts the declaration against `max_merged_ranges` (workbook-wide), then
/// appends a valid range of two or more cells to the candidates; invalid and
/// single-cell declarations become load warnings.
[[nodiscard]] std::expected<void, XlsxReadError> read_merge_cell(std::optional<std::string_view> ref,
                                                                 std::vector<workbook::CellRange>& candidates,
                                                                 std::uint64_t& workbook_count,
                                                                 workbook::SheetId sheet_id,
                                                                 std::vector<workbook::Diagnostic>& load_warnings,
                                                                 const PartReadContext& context);

/// Sorts the candidates and keeps those that overlap no range kept before
/// them; each dropped one is a load warning. The kept ranges, sorted.
[[nodiscard]] std::vector<workbook::CellRange> add_merged_range(std::vector<workbook::CellRange>& candidates,
                                                                workbook::SheetId sheet_id,
                                                                std::vector<workbook::Diagnostic>& load_warnings,
                                                                const PartReadContext& context);

} // namespace brindlex::xlsx
