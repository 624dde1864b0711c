// A source worksheet whose rows or cells stand out of order opens (the reader
// tests no order), but the rewrites stream rows in ascending order; this
// puts them in that order first, so that an accepted edit can be saved.
#pragma once

#include "brindlex/xlsx/write/save_limits.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx::detail {

/// Puts `xml` in order as sheet_data_in_order does, when it is not.
[[nodiscard]] std::expected<void, XlsxWriteError> put_sheet_data_in_order(std::string& xml, std::string_view part,
                                                                          const SaveLimits& limits);

/// `xml` with the rows of its sheetData in ascending row order and the cells
/// of each row in ascending column order, rows of one number joined into the
/// first of them (its attributes kept); every element is kept byte for byte.
/// None when the rows and cells are in order already, or when the sheetData
/// holds what cannot be moved as a whole (a row without `r`, an element
/// other than a row or a cell), which the rewrite then reports as before.
[[nodiscard]] std::expected<std::optional<std::string>, XlsxWriteError> sheet_data_in_order(std::string_view xml,
                                                                                            std::string_view part,
                                                                                            const SaveLimits& limits);

} // namespace brindlex::xlsx::detail
