// The module brindlex._native: multi-phase initialisation, the members in the
// order of __all__, and the module function function_catalog.
#include "brindlex/bindings/python/doc_texts.h"
#include "brindlex/bindings/python/error.h"
#include "brindlex/bindings/python/results.h"
#include "brindlex/bindings/python/workbook_type.h"
#include "brindlex/service/function_usage_query.h"

namespace brindlex::python {

namespace {

// Takes no arguments, as METH_NOARGS says, so both parameters go unused. An allocation failure in
// the service call becomes MemoryError here, because a C++ exception must not unwind into the
// interpreter's C frames.
PyObject* function_catalog(PyObject*, PyObject*)
{
    service::FunctionCatalogResult catalog;
    try {
        catalog = service::catalog_entries();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    return catalog_to_py(catalog);
}

PyMethodDef function_catalog_definition = {"function_catalog", function_catalog, METH_NOARGS,
                                           doc::function_catalog};
// The text up to the "--" line is read by CPython as the signature, giving `__text_signature__`
// "(hook)" and an empty docstring.
PyMethodDef save_hook_definition = {"_set_save_hook", set_save_hook, METH_O, "_set_save_hook(hook)\n--\n\n"};

/// Appends the name to __all__ (made when missing), then sets the attribute.
bool add_member(PyObject* module, const char* name, PyObject* value)
{
    PyRef all(PyObject_GetAttrString(module, "__all__"));
    // On a new module the first call finds no `__all__`; the AttributeError is cleared before the
    // list is made, and later calls append to that same list.
    if (!all) {
        PyErr_Clear();
        all = PyRef(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0)
            return false;
    }
    PyRef member_name(PyUnicode_FromString(name));
    if (!member_name || PyList_Append(all.get(), member_name.get()) < 0)
        return false;
    // Neither the append nor this store steals a reference, so the caller still owns or borrows
    // `value` as before.
    return PyObject_SetAttrString(module, name, value) == 0;
}

// Runs once for each module object created. The order of the add_member calls is the order of
// `__all__`: BrindlexError, Workbook, function_catalog, SCHEMA_VERSION. Returning -1 makes the
// import fail with the Python error that is set.
int native_module_exec(PyObject* module)
{
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "module exec slot given a non-module");
        return -1;
    }
    // Borrowed from the process-wide class, so it is not put in a PyRef, which would release it.
    PyObject* error_type = brindlex_error_type();
    if (!error_type || !add_member(module, "BrindlexError", error_type))
        return -1;
    PyObject* type = workbook_type();
    if (!type || !add_member(module, "Workbook", type))
        return -1;
    PyRef function(PyCFunction_NewEx(&function_catalog_definition, module, nullptr));
    if (!function)
        return -1;
    PyRef function_name(PyObject_GetAttrString(function.get(), "__name__"));
    if (!function_name)
        return -1;
    if (!PyUnicode_Check(function_name.get())) {
        PyErr_SetString(PyExc_TypeError, "function __name__ must be str");
        return -1;
    }
    // The UTF-8 buffer belongs to `function_name`, which must stay alive through this call.
    if (!add_member(module, PyUnicode_AsUTF8(function_name.get()), function.get()))
        return -1;
    // Test-only, so it stays out of __all__.
    PyRef save_hook(PyCFunction_NewEx(&save_hook_definition, module, nullptr));
    if (!save_hook || PyObject_SetAttrString(module, "_set_save_hook", save_hook.get()) < 0)
        return -1;
    PyRef version(PyLong_FromLong(1));
    if (!version || !add_member(module, "SCHEMA_VERSION", version.get()))
        return -1;
    return 0;
}

// The second slot declares that the module works without the GIL; a free-threaded interpreter
// would otherwise turn the GIL back on at import. The zero entry ends the list.
PyModuleDef_Slot native_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(native_module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// The size 0 means no per-module state, and multi-phase initialisation rejects a negative size.
PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT, "_native", doc::module, 0, nullptr, native_slots, nullptr, nullptr, nullptr,
};

} // namespace

} // namespace brindlex::python

PyMODINIT_FUNC PyInit__native()
{
    // Returns the definition, not a module: the import machinery creates the module from it and
    // then runs the exec slot.
    return PyModuleDef_Init(&brindlex::python::native_module);
}
