// Result records of the service layer to Python dictionaries: str keys in a
// fixed order, int, float, bool and str values, None for an absent field and
// lists in record order. Each returns a new reference, or null with the
// interpreter's error set.
#pragma once

#include "brindlex/bindings/python/py_ref.h"
#include "brindlex/service/defined_name_inspection.h"
#include "brindlex/service/function_usage_query.h"
#include "brindlex/service/query.h"

namespace brindlex::python {

[[nodiscard]] PyObject* cell_value_to_py(const service::CellValueRecord& value);
[[nodiscard]] PyObject* calculated_value_to_py(const service::CalculatedValue& value);
[[nodiscard]] PyObject* cell_ref_to_py(const service::CellReference& reference);
/// cell_ref_to_py with the sheet's name made by the caller (a new reference;
/// null: a Python error is set), which may share one among many cells.
[[nodiscard]] PyObject* named_cell_ref_to_py(const service::CellReference& reference, PyObject* sheet_name);
[[nodiscard]] PyObject* range_page_to_py(const service::RangePage& page);
[[nodiscard]] PyObject* summary_to_py(const service::WorkbookSummary& summary);
[[nodiscard]] PyObject* function_usage_to_py(const service::FunctionUsage& usage);
[[nodiscard]] PyObject* defined_name_inspection_to_py(const service::DefinedNameInspection& inspection);
[[nodiscard]] PyObject* catalog_to_py(const service::FunctionCatalogResult& catalog);

} // namespace brindlex::python
