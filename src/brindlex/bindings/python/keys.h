// The dictionary keys and the fixed value texts of the results, made once as
// interned strings and kept for the life of the process.
#pragma once

#include "brindlex/bindings/python/py_ref.h"

namespace brindlex::python {

#define BX_PYTHON_KEYS(X)                                                                                          \
    X(schema_version) X(semantic_revision) X(document_backed) X(document_kind) X(date_system) X(diagnostic_count) \
    X(sheets) X(id) X(name) X(visibility) X(cell_count) X(used_range) X(merged_ranges) X(tables) X(display_name)   \
    X(range) X(header_row_count) X(totals_row_count) X(columns) X(totals_row_function) X(sheet) X(start) X(end)    \
    X(total_cells) X(offset) X(next_offset) X(cells) X(address) X(formula) X(source_value) X(source_value_state)   \
    X(calculated) X(kind) X(value) X(code) X(message) X(detail) X(sheet_id) X(sheet_name) X(formula_count)         \
    X(parsed_formula_count) X(unparsed_formula_count) X(entries) X(supported) X(call_count) X(sample_cells)        \
    X(result) X(sheet_span) X(start_sheet_id) X(start_sheet_name) X(end_sheet_id) X(end_sheet_name) X(areas)      \
    X(dynamic_kind) X(locator) X(workbook) X(sheet_end) X(target_kind) X(target_text) X(reason) X(canonical_name)  \
    X(alias) X(returns_array) X(official) X(value_count) X(unavailable_count) X(materialized_cell_count) X(cursor) \
    X(base_revision) X(result_revision) X(mode) X(dirty_count) X(evaluated_count) X(changed_cells)                 \
    X(removed_materialized_cells) X(origin) X(anchor) X(requested_cursor) X(next_cursor) X(deltas) X(source_code) X(source_id)    \
    X(details) X(cell) X(blank) X(number) X(text) X(logical) X(error) X(unavailable) X(literal) X(saved) X(missing)       \
    X(invalid) X(rectangular) X(three_dimensional) X(non_rectangular) X(empty_reference) X(dynamic_formula)       \
    X(constant) X(external_reference) X(unsupported) X(not_found)                                                 \
    X(applied_change_count) X(calculation_changed_cells) X(created_sheet_ids) X(topology_changed)                 \
    X(calculation_metadata_changed) X(changed_table_ids)

struct InternedKeys {
#define BX_PYTHON_KEY_FIELD(key) PyObject* key = nullptr;
    BX_PYTHON_KEYS(BX_PYTHON_KEY_FIELD)
#undef BX_PYTHON_KEY_FIELD
};

/// The keys, made on first use; null with a Python error set when the
/// interpreter could not make them.
[[nodiscard]] const InternedKeys* interned_keys();

} // namespace brindlex::python
