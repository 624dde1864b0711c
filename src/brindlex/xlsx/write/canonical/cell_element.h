// The `c` element of one worksheet cell, complete, and the smaller form for a
// cell that holds only a calculated value (array and spill members).
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <string>

namespace brindlex::xlsx {

inline constexpr std::string_view phonetic_on_non_text_detail =
    "phonetic annotations can only be serialized on literal text cells";
inline constexpr std::string_view data_table_formula_detail =
    "data-table formula authoring requires a complete table result contract";
inline constexpr std::string_view formula_text_required_detail = "formula metadata requires formula text";

/// Appends the element of the cell: `r`, `s` (not for style 0), `cm` for a
/// dynamic-array formula, `ph`, `t`, then the content. `calculated` is the
/// formula's cached result to write (null: none). On failure nothing is appended.
[[nodiscard]] std::expected<void, XlsxWriteError> write_cell_element(std::string& out, std::uint32_t row,
                                                                     std::uint32_t column,
                                                                     const workbook::CellContent& content,
                                                                     std::uint64_t style_index,
                                                                     const workbook::CellValue* calculated,
                                                                     const CellAnnotation* annotation);

/// The same for a literal and for a formula cell seen in place.
[[nodiscard]] std::expected<void, XlsxWriteError> write_literal_cell_element(std::string& out, std::uint32_t row,
                                                                             std::uint32_t column,
                                                                             const workbook::CellValue& value,
                                                                             std::uint64_t style_index,
                                                                             const CellAnnotation* annotation);
[[nodiscard]] std::expected<void, XlsxWriteError> write_formula_cell_element(std::string& out, std::uint32_t row,
                                                                             std::uint32_t column,
                                                                             const workbook::FormulaCell& formula,
                                                                             std::uint64_t style_index,
                                                                             const workbook::CellValue* calculated,
                                                                             const CellAnnotation* annotation);

/// Appends `<c r=".." t=".."><v>..</v></c>`; nothing for a null value; a blank
/// value fails. On failure nothing is appended.
[[nodiscard]] std::expected<void, XlsxWriteError> write_value_only_cell(std::string& out, std::uint32_t row,
                                                                        std::uint32_t column,
                                                                        const workbook::CellValue* value);

} // namespace brindlex::xlsx
