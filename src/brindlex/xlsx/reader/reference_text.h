// Strict reference text of worksheet XML: cell references ("B7") and formula
// ranges ("B7:D9"): no "$", no white space, no leading zero in the row.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/xlsx/reader/xml_reading.h"

namespace brindlex::xlsx {

/// Every failure is "xlsx.invalid_cell_reference" with the text as detail.
[[nodiscard]] std::expected<workbook::CellAddress, XlsxReadError> parse_cell_reference(std::string_view text,
                                                                                      const PartReadContext& context);
/// Every failure is "xlsx.invalid_formula_metadata"; a bad corner is its cause.
[[nodiscard]] std::expected<workbook::CellRange, XlsxReadError> parse_range_reference(std::string_view text,
                                                                                     const PartReadContext& context);
/// The A1 form: column letters (upper case) and the row without leading zeros.
[[nodiscard]] std::string a1_text(workbook::CellAddress address);

} // namespace brindlex::xlsx
