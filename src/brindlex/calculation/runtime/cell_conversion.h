// Between the evaluator's errors and values and the error literals and values
// stored in cells.
#pragma once

#include "brindlex/calculation/runtime/runtime_value.h"
#include "brindlex/workbook/cell.h"

namespace brindlex::calculation {

/// #GETTING_DATA reads as #UNSUPPORTED!; every other literal as its own error.
[[nodiscard]] FormulaError formula_error_from_cell_error(workbook::ErrorValue error);

/// #UNSUPPORTED! and every resource-limit error are stored as #VALUE!.
[[nodiscard]] workbook::ErrorValue cell_error_from_formula_error(FormulaError error);

/// A kept result as a cell's calculated value: -0 becomes 0, a non-finite
/// number #NUM!, an error its stored error literal.
[[nodiscard]] workbook::CellValue cell_value_from_runtime_value(const RuntimeValue& value);

/// A stored literal as a formula sees it (texts shared, not copied).
[[nodiscard]] RuntimeValue runtime_value_from_cell_value(const workbook::CellValue& value);

} // namespace brindlex::calculation
