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
[[nodiscard]] PyObject* new_workbook_object(service::WorkbookSession session);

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

// The save methods (save_methods.cpp).
PyObject* workbook_to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* workbook_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

} // namespace brindlex::python
