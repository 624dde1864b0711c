// Table part reader: one table part of a worksheet becomes one table of the
// model, or is dropped with the load warning "xlsx.table.invalid", or fails
// the open when it breaks the XML rules or a read limit.
#pragma once

#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/table.h"
#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/package/read_limits.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

// The load warnings about tables: this reader raises the first two, the
// load's table registration the others. Every one is level 1.
#define BX_TABLE_WARNINGS(X)                                                                                   \
    X(Invalid, "xlsx.table.invalid", "table definition is invalid and was dropped")                            \
    X(Normalized, "xlsx.table.normalized", "table metadata was normalized from its semantic children")         \
    X(DuplicateId, "xlsx.table.duplicate_id", "table ID duplicates an earlier table and was dropped")          \
    X(DisplayNameConflict, "xlsx.table.display_name_conflict",                                                 \
      "table display name conflicts with a defined name and was dropped")                                      \
    X(DuplicateDisplayName, "xlsx.table.duplicate_display_name",                                               \
      "table display name duplicates an earlier table and was dropped")                                        \
    X(DuplicateProgrammaticName, "xlsx.table.duplicate_programmatic_name",                                     \
      "programmatic table name duplicates an earlier table on the worksheet and was dropped")                  \
    X(Overlap, "xlsx.table.overlap", "table range overlaps another table and was dropped")

enum class TableWarning : std::uint8_t {
#define BX_TABLE_WARNING_ENUM(name, code, message) name,
    BX_TABLE_WARNINGS(BX_TABLE_WARNING_ENUM)
#undef BX_TABLE_WARNING_ENUM
};

/// The dotted code of a table warning, a constant text.
[[nodiscard]] std::string_view table_warning_code(TableWarning warning);
/// The fixed message of a table warning, a constant text.
[[nodiscard]] std::string_view table_warning_message(TableWarning warning);

/// Reads one table part. A table is a table to register; nothing means the
/// table was dropped and its "xlsx.table.invalid" warning (detail: the first
/// reason found) is in `diagnostics`; "xlsx.table.normalized" warnings may
/// accompany a kept table. Errors fail the open: "xlsx.invalid_xml",
/// "xlsx.xml_depth_exceeded", "xlsx.forbidden_xml_construct",
/// "xlsx.formula_too_large", "xlsx.total_formula_bytes_too_large",
/// "xlsx.too_many_table_columns", "xlsx.table_name_too_large",
/// "xlsx.too_many_table_filter_items", "xlsx.table_filter_text_too_large".
/// `total_formula_bytes` is the open's running total; column formulas add to it.
[[nodiscard]] std::expected<std::optional<workbook::Table>, XlsxReadError>
read_table_part(std::string_view part, const workbook::SourceId& source_id, const ReadLimits& limits,
                workbook::SheetId sheet, std::uint64_t& total_formula_bytes,
                std::vector<workbook::Diagnostic>& diagnostics);

/// Appends a level-1 warning located at the table part and the worksheet,
/// whose message is the warning's message, ": " and `detail`. Fails with
/// "xlsx.invalid_xml" (the model's refusal as cause) only if the diagnostic
/// cannot be built, which the fixed codes and messages never cause.
[[nodiscard]] std::expected<void, XlsxReadError> table_warning(std::vector<workbook::Diagnostic>& diagnostics,
                                                               TableWarning warning, std::string_view detail,
                                                               workbook::SheetId sheet,
                                                               const workbook::SourceId& source_id);

/// `table_warning` with "xlsx.table.invalid".
[[nodiscard]] std::expected<void, XlsxReadError> table_invalid_warning(std::vector<workbook::Diagnostic>& diagnostics,
                                                                       std::string_view detail,
                                                                       workbook::SheetId sheet,
                                                                       const workbook::SourceId& source_id);

} // namespace brindlex::xlsx
