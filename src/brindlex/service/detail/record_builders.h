// How the services make the shared result records of query.h from the model
// and the calculation's results: cell addresses and range texts, cell values,
// cell references and calculated values. Defined in query.cpp.
#pragma once

#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/service/query.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/validation_error.h"

#include <cstdint>
#include <expected>
#include <string>

namespace brindlex::workbook {
struct WorkbookModel;
}

namespace brindlex::service {

/// RowOutOfRange (row 0 or past 1048576), then ColumnOutOfRange.
[[nodiscard]] std::expected<workbook::CellAddress, workbook::ValidationError> new_cell_address(std::uint32_t row,
                                                                                              std::uint32_t column);

/// The range text "start:end" (both corners always, no "$").
[[nodiscard]] std::string range_text(const workbook::CellRange& range);

[[nodiscard]] CellValueRecord cell_value_record(const workbook::CellValue& value);
[[nodiscard]] CellReference cell_reference(const workbook::WorkbookModel& workbook, const workbook::SheetCell& key);
/// The installed result of a cell, or the result a delta records for it.
[[nodiscard]] CalculatedValue calculated_value(const calculation::CellCalculationResult& result);

} // namespace brindlex::service
