// Merged ranges of a worksheet: declarations are collected while the part is
// read and settled at its end; bad, single-cell and overlapping ones are
// dropped with a warning, only their count is a hard limit.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <optional>
#include <vector>

namespace brindlex::xlsx {

/// Appends a level-1 warning whose message is `message`, ": " and `detail`,
/// located at the part and the sheet.
[[nodiscard]] std::expected<void, XlsxReadError>
push_merged_range_warning(std::vector<workbook::Diagnostic>& load_warnings, std::string_view code,
                          std::string_view message, std::string_view detail, workbook::SheetId sheet_id,
                          const PartReadContext& context);

/// One mergeCell: counted against max_merged_ranges first, then checked and
/// appended to the candidates or dropped with a warning.
[[nodiscard]] std::expected<void, XlsxReadError>
read_merge_cell(std::optional<std::string_view> ref, std::vector<workbook::CellRange>& candidates,
                std::uint64_t& workbook_count, workbook::SheetId sheet_id,
                std::vector<workbook::Diagnostic>& load_warnings, const PartReadContext& context);

/// The kept ranges in sorted order; overlaps with an earlier kept range are dropped.
[[nodiscard]] std::expected<std::vector<workbook::CellRange>, XlsxReadError>
add_merged_range(std::vector<workbook::CellRange> candidates, workbook::SheetId sheet_id,
                 std::vector<workbook::Diagnostic>& load_warnings, const PartReadContext& context);

} // namespace brindlex::xlsx
