// The Workbook type: its method table, create, open_path and from_bytes, close
// and the context manager, and the queries; the calculation, edit and save
// methods have files of their own.
#include "brindlex/bindings/python/workbook_type.h"

#include "brindlex/bindings/python/arguments.h"
#include "brindlex/bindings/python/doc_texts.h"
#include "brindlex/bindings/python/interrupt.h"
#include "brindlex/bindings/python/results.h"
#include "brindlex/service/defined_name_inspection.h"
#include "brindlex/service/function_usage_query.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/query.h"
#include "brindlex/service/session.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace brindlex::python {

namespace {

using Session = service::WorkbookSession;

// The shared last step of create, open_path and from_bytes. It must run with the interpreter lock
// held, since it either raises a Python exception or allocates the object that takes over the
// session.
PyObject* wrap_opened(ServiceOutcome<service::OwnedSession> opened)
{
    if (!opened)
        return raise_failure(std::move(opened).error());
    return new_workbook_object(std::move(*opened));
}

PyObject* workbook_create(PyObject*, PyObject*)
{
    // Runs with the interpreter lock kept, unlike the opens. call_service still turns an
    // allocation failure into an outcome, so no bad_alloc reaches the interpreter's C frames.
    auto session = call_service([] { return service::create_owned_session(); });
    return wrap_opened(std::move(session));
}

/// The one argument converted by `extract`, then the session opened from it
/// by `open` with the interpreter lock released: the extraction copies what
/// the engine reads, so no Python object is touched without the lock.
template <typename Open>
PyObject* open_from(const char* method, const char* parameter, bool (*extract)(PyObject*, const char*, std::string&),
                    Open open, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    // One slot per parameter, and the 1 below makes it required. The slot is filled by position or
    // by keyword.
    std::array<PyObject*, 1> values{};
    if (!bind_arguments({method, {parameter}, 1, {}}, args, nargs, kwnames, values))
        return nullptr;
    std::string source;
    if (!extract(values[0], parameter, source))
        return nullptr;
    // Ctrl-C stops the open as it stops a calculation: the reads poll the
    // flag, nothing opened is kept and KeyboardInterrupt is what the caller sees.
    InterruptCancelsRun interrupt;
    // A Ctrl-C already pending is raised here, before any reading starts; a negative result means
    // the handler has set the Python error.
    if (interrupt.installed() && PyErr_CheckSignals() < 0)
        return nullptr;
    // Held in a local for the whole open, because the engine is given only the raw pointer to the
    // flag.
    const auto interrupt_flag = interrupt.arm_own_flag();
    // The lambda bounds the lock release: its end takes the interpreter lock back, which the
    // signal check and wrap_opened below need.
    ServiceOutcome<service::OwnedSession> opened = [&] {
        InterpreterLockRelease released;
        return call_service([&] { return open(source, interrupt_flag.get()); });
    }();
    // With an interrupt noted and its handler raising, even a session that opened successfully is
    // dropped. If a custom handler returns normally, the outcome goes on to wrap_opened as usual.
    if (interrupt.finish() && PyErr_CheckSignals() < 0)
        return nullptr;
    return wrap_opened(std::move(opened));
}

PyObject* workbook_open_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return open_from("open_path", "path", extract_path, service::open_owned_workbook_path, args, nargs, kwnames);
}

PyObject* workbook_from_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return open_from("from_bytes", "bytes", extract_bytes, service::open_owned_workbook_bytes, args, nargs, kwnames);
}

PyObject* workbook_closed(PyObject* self, void*)
{
    // Reads the atomic flag without the mutex, so it answers while another call holds the session.
    // close_session sets the flag before it waits, so this can be True while the session is still
    // being dropped.
    return PyBool_FromLong(guard_of(self).closed.load(std::memory_order_acquire) ? 1 : 0);
}

PyObject* workbook_close(PyObject* self, PyObject*)
{
    // Closing twice is harmless: the second call finds no session and returns None again.
    close_session(guard_of(self));
    Py_RETURN_NONE;
}

PyObject* workbook_enter(PyObject* self, PyObject*)
{
    // Checks only the flag, so a busy session can still be entered; its methods report the busy
    // state themselves.
    if (guard_of(self).closed.load(std::memory_order_acquire))
        return raise_interop_error(service::session_closed_error());
    // The with statement receives its own reference to the same object, not a second session.
    Py_INCREF(self);
    return self;
}

PyObject* workbook_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 3> values{};
    if (!bind_arguments({"__exit__", {"_exception_type", "_exception", "_traceback"}, 3, {}}, args, nargs, kwnames,
                        values))
        return nullptr;
    // The three exception arguments are bound for their count but not read. Returning None, a
    // false value, lets an exception from the with body carry on after the session is closed.
    close_session(guard_of(self));
    Py_RETURN_NONE;
}

PyObject* workbook_summary(PyObject* self, PyObject*)
{
    // A session busy in another thread fails at once instead of waiting. The record is converted
    // after the guard was let go, so it must not point into the session.
    auto outcome = with_session_released(guard_of(self),
                                         [](const Session& session) { return service::query_summary(session); });
    return result_or_raise(std::move(outcome), summary_to_py);
}

PyObject* workbook_read_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    // Slots follow the order of the names: 0 to 2 are the required sheet, start and end, 3 and 4
    // the optional offset and limit.
    std::array<PyObject*, 5> values{};
    if (!bind_arguments({"read_range", {"sheet", "start", "end"}, 3, {"offset", "limit"}}, args, nargs, kwnames,
                        values))
        return nullptr;
    std::string sheet;
    std::string start;
    std::string end;
    std::uint64_t offset = 0;
    std::uint32_t limit = 0;
    // Conversion stops at the first argument that fails, leaving its error set: a bad sheet is
    // reported before a bad start. All of it happens before the interpreter lock is released, so
    // the query works on C++ copies.
    if (!extract_text(values[0], "sheet", sheet) || !extract_text(values[1], "start", start)
        || !extract_text(values[2], "end", end) || !extract_page_offset(values[3], offset)
        || !extract_page_limit(values[4], limit))
        return nullptr;
    auto outcome = with_session_released(guard_of(self), [&](const Session& session) {
        return service::query_read_range(session, sheet, start, end, offset, limit);
    });
    return result_or_raise(std::move(outcome), range_page_to_py);
}

PyObject* workbook_inspect_defined_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 2> values{};
    if (!bind_arguments({"inspect_defined_name", {"name"}, 1, {"current_sheet"}}, args, nargs, kwnames, values))
        return nullptr;
    std::string name;
    // An optional rather than a plain string, so that no current sheet stays distinct from an
    // empty name.
    std::optional<std::string> current_sheet;
    if (!extract_text(values[0], "name", name) || !extract_optional_text(values[1], "current_sheet", current_sheet))
        return nullptr;
    auto outcome = with_session_released(guard_of(self), [&](const Session& session) {
        return service::query_inspect_defined_name(session, name, current_sheet);
    });
    return result_or_raise(std::move(outcome), defined_name_inspection_to_py);
}

PyObject* workbook_function_usage(PyObject* self, PyObject*)
{
    auto outcome = with_session_released(guard_of(self),
                                         [](const Session& session) { return service::query_function_usage(session); });
    return result_or_raise(std::move(outcome), function_usage_to_py);
}

void workbook_dealloc(PyObject* self)
{
    // The type is read first because the object's memory is gone after tp_free. Each instance of a
    // heap type holds a reference to it, given back last.
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<WorkbookObject*>(self)->guard;
    type->tp_free(self);
    Py_DECREF(type);
}

// These functions take four parameters while the table's field type has two. The interpreter picks
// the real signature from the flags, so an entry wrapped here must carry fast_call; the cast hides
// a mismatch from the compiler.
#define BX_FAST(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))
constexpr int fast_call = METH_FASTCALL | METH_KEYWORDS;

// The type's descriptors point into this table, so it must live as long as the type. The null
// entry ends it. The static entries get a null self, so they must not use guard_of.
PyMethodDef workbook_methods[] = {
    {"create", workbook_create, METH_NOARGS | METH_STATIC, doc::create},
    {"open_path", BX_FAST(workbook_open_path), fast_call | METH_STATIC, doc::open_path},
    {"from_bytes", BX_FAST(workbook_from_bytes), fast_call | METH_STATIC, doc::from_bytes},
    {"close", workbook_close, METH_NOARGS, doc::close},
    {"__enter__", workbook_enter, METH_NOARGS, doc::enter},
    {"__exit__", BX_FAST(workbook_exit), fast_call, doc::exit},
    {"summary", workbook_summary, METH_NOARGS, doc::summary},
    {"read_range", BX_FAST(workbook_read_range), fast_call, doc::read_range},
    {"inspect_defined_name", BX_FAST(workbook_inspect_defined_name), fast_call, doc::inspect_defined_name},
    {"function_usage", workbook_function_usage, METH_NOARGS, doc::function_usage},
    {"calculate", BX_FAST(workbook_calculate), fast_call, doc::calculate},
    {"recalculate", BX_FAST(workbook_recalculate), fast_call, doc::recalculate},
    {"apply_changes", BX_FAST(workbook_apply_changes), fast_call, doc::apply_changes},
    {"apply_changes_v2", BX_FAST(workbook_apply_changes_v2), fast_call, doc::apply_changes_v2},
    {"changes_since", BX_FAST(workbook_changes_since), fast_call, doc::changes_since},
    {"cancel_calculation", workbook_cancel_calculation, METH_NOARGS, doc::cancel_calculation},
    {"calculation_active", workbook_calculation_active, METH_NOARGS, doc::calculation_active},
    {"set_blank", BX_FAST(workbook_set_blank), fast_call, doc::set_blank},
    {"set_number", BX_FAST(workbook_set_number), fast_call, doc::set_number},
    {"set_text", BX_FAST(workbook_set_text), fast_call, doc::set_text},
    {"set_logical", BX_FAST(workbook_set_logical), fast_call, doc::set_logical},
    {"set_error", BX_FAST(workbook_set_error), fast_call, doc::set_error},
    {"set_formula", BX_FAST(workbook_set_formula), fast_call, doc::set_formula},
    {"clear_cell", BX_FAST(workbook_clear_cell), fast_call, doc::clear_cell},
    {"add_sheet", BX_FAST(workbook_add_sheet), fast_call, doc::add_sheet},
    {"rename_sheet", BX_FAST(workbook_rename_sheet), fast_call, doc::rename_sheet},
    {"to_bytes", BX_FAST(workbook_to_bytes), fast_call, doc::to_bytes},
    {"save", BX_FAST(workbook_save), fast_call, doc::save},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes closed read-only.
PyGetSetDef workbook_getset[] = {
    {"closed", workbook_closed, nullptr, doc::closed, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot workbook_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(workbook_dealloc)},
    {Py_tp_methods, workbook_methods},
    {Py_tp_getset, workbook_getset},
    {Py_tp_doc, const_cast<char*>(doc::workbook)},
    {0, nullptr},
};

// The text before the last dot becomes the class's __module__. Calling Workbook() raises TypeError
// and subclassing is refused, so Python code cannot make an object with a null guard, which
// guard_of would dereference unchecked.
PyType_Spec workbook_spec = {
    "brindlex._native.Workbook",
    sizeof(WorkbookObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    workbook_slots,
};

} // namespace

PyObject* workbook_type()
{
    static PyObject* type = nullptr;
    static std::once_flag made;
    // Tried once only: a failed creation returns normally, so call_once counts it as done. The
    // first caller sees the interpreter's own error; later callers find none set and get the
    // SystemError below.
    std::call_once(made, [] { type = PyType_FromSpec(&workbook_spec); });
    if (!type && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "the Workbook type could not be created");
    return type;
}

PyObject* new_workbook_object(service::OwnedSession session)
{
    auto* type = reinterpret_cast<PyTypeObject*>(workbook_type());
    if (!type)
        return nullptr;
    // The guard is built before the Python object, so a failure here leaves no half-made object
    // for workbook_dealloc. If new itself throws, guard is still null and the delete does nothing.
    SessionGuard* guard = nullptr;
    try {
        guard = new SessionGuard;
        guard->session = std::move(session);
    } catch (const std::bad_alloc&) {
        delete guard;
        return PyErr_NoMemory();
    }
    // Also takes the reference to the type that workbook_dealloc drops. On failure it has set the
    // error already, and the guard is still ours to delete.
    PyObject* object = type->tp_alloc(type, 0);
    if (!object) {
        delete guard;
        return nullptr;
    }
    // From here the object owns the guard, and workbook_dealloc deletes it.
    reinterpret_cast<WorkbookObject*>(object)->guard = guard;
    return object;
}

} // namespace brindlex::python
