// Reference text of worksheet XML: read strictly, the `r` of a cell, the `r1`
// and `r2` of a data table, the `ref` of a formula element; read leniently,
// the corners of a merged range's or a table's `ref`.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

/// Letters then digits, no "$", no white space, no leading zero in the row,
/// inside the sheet bounds. Fails with "xlsx.invalid_cell_reference" and the
/// whole text as detail.
[[nodiscard]] std::expected<workbook::CellAddress, XlsxReadError> parse_cell_reference(std::string_view text,
                                                                                       const PartReadContext& context);

/// ASCII letters then ASCII digits and nothing else, inside the sheet bounds;
/// leading zeros in the row are accepted. None for any other text.
[[nodiscard]] std::optional<workbook::CellAddress> parse_lenient_cell_address(std::string_view text);

/// One cell or "start:end"; every failure is "xlsx.invalid_formula_metadata".
[[nodiscard]] std::expected<workbook::CellRange, XlsxReadError> parse_range_reference(std::string_view text,
                                                                                      const PartReadContext& context);

} // namespace brindlex::xlsx
