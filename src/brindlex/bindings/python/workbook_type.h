// Class Workbook: one Python object per workbook session, behind its guard.
#pragma once

#include "brindlex/bindings/python/session_guard.h"

namespace brindlex::python {

struct WorkbookObject {
    PyObject_HEAD
    SessionGuard* guard; ///< owned; destroyed with the object
};

/// The class, created once per process on first use (borrowed); null with a
/// Python error set when the interpreter refused to create it.
[[nodiscard]] PyObject* workbook_type();

/// Wraps a new session in a new object; null with a Python error set.
[[nodiscard]] PyObject* new_workbook_object(service::OwnedSession session);

[[nodiscard]] inline SessionGuard& guard_of(PyObject* self)
{
    return *reinterpret_cast<WorkbookObject*>(self)->guard;
}

// The calculation and change-log methods (calculation_methods.cpp).
PyObject* workbook_calculate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_recalculate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_changes_since(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_cancel_calculation(PyObject* self, PyObject* unused);
PyObject* workbook_calculation_active(PyObject* self, PyObject* unused);

// The edit methods (edit_methods.cpp).
PyObject* workbook_apply_changes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_apply_changes_v2(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_set_blank(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_set_number(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_set_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_set_logical(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_set_error(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_set_formula(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_clear_cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_add_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_rename_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The save methods (save_methods.cpp).
PyObject* workbook_to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
/// Module function _set_save_hook(hook): tests only. A callable (or None to
/// remove it) that save calls, holding the session guard, just before it
/// writes the file; the test can block in it to see the session busy.
PyObject* set_save_hook(PyObject* module, PyObject* hook);

} // namespace brindlex::python
