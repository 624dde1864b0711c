// Table part reader: one table part of a worksheet becomes one table of the
// model, or is dropped with the load warning "xlsx.table.invalid", or fails
// the open when it breaks the XML rules or a read limit.
#pragma once

#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/workbook/table.h"
#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

/// Reads one table part. A table is a table to register; nothing means the
/// table was dropped and its "xlsx.table.invalid" warning (detail: the first
/// reason found) is in `diagnostics`; "xlsx.table.normalized" warnings may
/// accompany a kept table, among them one per auto-filter or sort state that
/// was refused and dropped alone ("invalid sortState dropped: <reason>"). Errors fail the open: "xlsx.invalid_xml",
/// "xlsx.xml_depth_exceeded", "xlsx.forbidden_xml_construct",
/// "xlsx.formula_too_large", "xlsx.total_formula_bytes_too_large",
/// "xlsx.too_many_table_columns", "xlsx.table_name_too_large",
/// "xlsx.too_many_table_filter_items", "xlsx.table_filter_text_too_large".
/// `total_formula_bytes` is the open's running total; column formulas add to it.
[[nodiscard]] std::expected<std::optional<workbook::Table>, XlsxReadError>
read_table_part(std::string_view part, const workbook::SourceId& source_id, const ReadLimits& limits,
                workbook::SheetId sheet, std::uint64_t& total_formula_bytes,
                std::vector<workbook::Diagnostic>& diagnostics);

} // namespace brindlex::xlsx
