// What a fresh package holds for a sheet's tables: the header-cell check, the
// worksheet's `tableParts` element, its relationships part, and one table part
// per table, written from the table model alone.
#pragma once

#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <optional>
#include <string>

namespace brindlex::xlsx {

inline constexpr std::string_view table_header_mismatch_detail =
    "canonical table header cells must exactly match the table column names";
inline constexpr std::string_view table_unmodeled_metadata_detail =
    "canonical table serialization cannot preserve unmodeled source metadata";
inline constexpr std::string_view table_dependency_detail =
    "canonical table serialization cannot synthesize query or XML table dependencies";
inline constexpr std::string_view table_names_detail =
    "canonical table serialization requires OOXML-valid table and column names";
inline constexpr std::string_view table_styles_detail =
    "canonical table serialization cannot synthesize differential or custom table styles";

/// Every table with one header row finds each column's name, byte for byte,
/// as literal text in its header cell; a header row count above 1 fails.
[[nodiscard]] std::expected<void, XlsxWriteError> check_table_header_cells(const workbook::Sheet& sheet);

/// Appends `tableParts` (nothing for a sheet without tables).
void write_table_parts_element(std::string& out, const workbook::Sheet& sheet);

/// The worksheet's relationships part, or nothing for a sheet without tables.
[[nodiscard]] std::optional<std::string> write_worksheet_table_rels(const workbook::Sheet& sheet);

/// "xl/worksheets/_rels/sheet<position + 1>.xml.rels".
[[nodiscard]] std::string worksheet_rels_part_name(std::size_t position);

/// "xl/tables/table<id>.xml".
[[nodiscard]] std::string table_part_name(workbook::TableId id);

/// TableStyleLight1-21, TableStyleMedium1-28, TableStyleDark1-11, case-sensitive, plain decimal.
[[nodiscard]] bool is_built_in_table_style(std::string_view name);

/// The table part, or a refusal of what a fresh part cannot express.
[[nodiscard]] std::expected<std::string, XlsxWriteError> write_table_part(const workbook::Table& table);

} // namespace brindlex::xlsx
