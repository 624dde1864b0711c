// Literal cell values and the saved results of formula cells, from the `t`
// attribute, the `v` text and the inline string of a `c` element.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/xlsx/reader/detail/cell_text_cache.h"
#include "brindlex/xlsx/reader/detail/shared_strings.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

/// What a cell states about its value.
struct CellMaterial {
    std::string_view type = "n";                  // the `t` text as written
    std::optional<std::string_view> value_text;   // the `v` text
    std::optional<std::string_view> inline_text;  // the `is` text, when `is` was seen
    const SharedStringTable* shared_strings = nullptr;
    std::optional<workbook::CellAddress> address{}; // the cell, named by a refusal's detail
    CellTextCache* texts = nullptr; // where a literal's inline or str text is shared; null takes its own
};

/// "<part>, cell A1" (", a cell" without an address): where a refusal's detail
/// says the cell stands.
[[nodiscard]] std::string cell_location_text(std::string_view source_id,
                                             std::optional<workbook::CellAddress> address);

/// The literal value, none when the cell states none (an empty value of a
/// number cell, as some writers leave, included). Shared-string cells
/// share the table's text; inline and str texts share the material's cache.
[[nodiscard]] std::expected<std::optional<workbook::CellValue>, XlsxReadError>
parse_cell_value(const CellMaterial& material, const PartReadContext& context);

/// The cached result of a formula cell; an unusable one is kept as rejected,
/// not raised.
[[nodiscard]] std::expected<workbook::SavedResult, XlsxReadError> read_saved_result(const CellMaterial& material,
                                                                                    const PartReadContext& context);

/// Unicode white space removed at both ends.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

/// A decimal floating-point number (sign, digits, point, exponent; inf,
/// infinity and nan in any case); the failure text names the float-parse error.
[[nodiscard]] std::expected<double, NumberTextError> parse_decimal_float(std::string_view text);

} // namespace brindlex::xlsx
