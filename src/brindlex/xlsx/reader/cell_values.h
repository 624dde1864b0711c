// Literal cell values by cell type, and the saved (cached) results of formula
// cells, which are kept as rejected rather than refused when unusable.
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/xlsx/reader/shared_strings.h"

#include <optional>

namespace brindlex::xlsx {

/// The material of one `c` element: its `t` text ("n" when absent), its `v`
/// text and its inline (`is`) text when those were present.
struct CellMaterial {
    std::string_view type = "n";
    std::optional<std::string_view> value_text;
    std::optional<std::string_view> inline_text;
};

/// The literal value of a cell without a formula, none when it holds none. A
/// shared string is the table's own text, shared, never copied.
[[nodiscard]] std::expected<std::optional<workbook::CellValue>, XlsxReadError>
parse_cell_value(const CellMaterial& material, const SharedStringTable* shared_strings,
                 const PartReadContext& context);

/// The saved result of a formula cell: missing, a value, or rejected with its
/// reason code and raw text (never an error for an unusable value).
[[nodiscard]] std::expected<workbook::SavedResult, XlsxReadError>
read_saved_result(const CellMaterial& material, const SharedStringTable* shared_strings,
                  const PartReadContext& context);

/// A decimal float: optional sign, digits with an optional fraction and
/// exponent, and inf, infinity or nan in any case; overflow gives infinity.
[[nodiscard]] std::expected<double, std::string> parse_decimal_float(std::string_view text);

/// Unicode white space removed at both ends.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

} // namespace brindlex::xlsx
