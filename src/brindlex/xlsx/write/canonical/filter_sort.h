// The `autoFilter` and `sortState` elements of a fresh table part, from the
// table model.
#pragma once

#include "brindlex/workbook/table.h"
#include "brindlex/xlsx/write/write_error.h"

#include <expected>
#include <string>

namespace brindlex::xlsx {

/// Appends one `autoFilter` element (with its own sort state when it has one);
/// fails only when a text breaks the XML 1.0 rule.
[[nodiscard]] std::expected<void, XlsxWriteError> write_auto_filter(std::string& out, const workbook::AutoFilter& filter);
/// Appends one `sortState` element.
[[nodiscard]] std::expected<void, XlsxWriteError> write_sort_state(std::string& out, const workbook::SortState& sort_state);

} // namespace brindlex::xlsx
