// The BrindlexError class, made once with an __init__ that gives code, kind and
// details even to an error made by hand, and the raise of a service failure
// with each of its fields.
#include "brindlex/bindings/python/error.h"

#include "brindlex/bindings/python/doc_texts.h"

#include <mutex>
#include <string_view>

namespace brindlex::python {

namespace {

/// A detail may quote a file path, which need not be UTF-8: such bytes are
/// shown escaped instead of failing the raise.
PyObject* error_text(std::string_view text)
{
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
}

PyObject* optional_error_text(const std::optional<std::string>& text)
{
    if (!text)
        Py_RETURN_NONE;
    return error_text(*text);
}

/// A store whose failure is dropped so the next one is still made.
void set_attribute(PyObject* object, const char* name, PyObject* value)
{
    if (!value || PyObject_SetAttrString(object, name, value) < 0)
        PyErr_Clear();
    Py_XDECREF(value);
}

void set_detail_item(PyObject* dict, const char* key, PyObject* value)
{
    if (!value || PyDict_SetItemString(dict, key, value) < 0)
        PyErr_Clear();
    Py_XDECREF(value);
}

/// The record every error carries, with each text absent.
PyObject* empty_details()
{
    PyObject* details = PyDict_New();
    if (!details)
        return nullptr;
    for (const char* key : {"source_code", "source_id", "detail"}) {
        if (PyDict_SetItemString(details, key, Py_None) < 0) {
            Py_DECREF(details);
            return nullptr;
        }
    }
    return details;
}

/// BrindlexError.__init__: Exception's own, then code and kind None and an
/// empty details record, so that an error made by hand (a test double, a
/// re-raise with another message) reads like a raised one.
PyObject* brindlex_error_init(PyObject*, PyObject* args, PyObject* kwargs)
{
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_SetString(PyExc_TypeError, "BrindlexError.__init__ needs the instance");
        return nullptr;
    }
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    PyRef rest(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
    if (!rest)
        return nullptr;
    if (reinterpret_cast<PyTypeObject*>(PyExc_Exception)->tp_init(self, rest.get(), kwargs) < 0)
        return nullptr;
    PyRef details(empty_details());
    if (!details || PyObject_SetAttrString(self, "code", Py_None) < 0
        || PyObject_SetAttrString(self, "kind", Py_None) < 0
        || PyObject_SetAttrString(self, "details", details.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// METH_KEYWORDS functions take a third argument: cast through void (*)(), as the C API expects.
PyMethodDef brindlex_error_init_definition = {
    "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(brindlex_error_init)),
    METH_VARARGS | METH_KEYWORDS, nullptr};

/// The class namespace: the __init__ above, bound like a method defined in Python.
PyObject* brindlex_error_namespace()
{
    PyRef members(PyDict_New());
    if (!members)
        return nullptr;
    PyRef function(PyCFunction_New(&brindlex_error_init_definition, nullptr));
    if (!function)
        return nullptr;
    PyRef method(PyInstanceMethod_New(function.get()));
    if (!method || PyDict_SetItemString(members.get(), "__init__", method.get()) < 0)
        return nullptr;
    return members.release();
}

} // namespace

PyObject* brindlex_error_type()
{
    static PyObject* type = nullptr;
    static std::once_flag made;
    std::call_once(made, [] {
        PyRef members(brindlex_error_namespace());
        if (members)
            type = PyErr_NewExceptionWithDoc("brindlex.BrindlexError", doc::brindlex_error, PyExc_Exception,
                                             members.get());
    });
    if (!type && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "Failed to initialize new exception type.");
    return type;
}

PyObject* raise_interop_error(service::InteropError error)
{
    PyObject* type = brindlex_error_type();
    if (!type)
        return nullptr;
    // The string form carries the detail, so that a printed error already
    // says which value broke which rule.
    PyRef message(error_text(error.display()));
    if (!message)
        return nullptr;
    PyRef instance(PyObject_CallOneArg(type, message.get()));
    if (!instance)
        return nullptr;
    PyObject* details = PyDict_New();
    if (details) {
        set_detail_item(details, "source_code", optional_error_text(error.source_code()));
        set_detail_item(details, "source_id", optional_error_text(error.source_id()));
        set_detail_item(details, "detail", optional_error_text(error.detail()));
    } else {
        PyErr_Clear();
    }
    set_attribute(instance.get(), "code",
                  PyUnicode_FromStringAndSize(error.code().data(), static_cast<Py_ssize_t>(error.code().size())));
    std::string_view kind = service::interop_error_kind_text(error.kind());
    set_attribute(instance.get(), "kind", PyUnicode_FromStringAndSize(kind.data(), static_cast<Py_ssize_t>(kind.size())));
    set_attribute(instance.get(), "details", details);
    PyErr_SetObject(type, instance.get());
    return nullptr;
}

PyObject* raise_failure(ServiceFailure failure)
{
    if (auto* error = std::get_if<service::InteropError>(&failure))
        return raise_interop_error(std::move(*error));
    return PyErr_NoMemory();
}

} // namespace brindlex::python
