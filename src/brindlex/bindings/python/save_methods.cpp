// to_bytes and save: the arguments converted first, then the whole package
// built (and, for save, placed in its file) with the interpreter lock
// released and the session guard held; the result made back under the
// interpreter lock.
#include "brindlex/bindings/python/arguments.h"
#include "brindlex/bindings/python/interrupt.h"
#include "brindlex/bindings/python/result_building.h"
#include "brindlex/bindings/python/results.h"
#include "brindlex/bindings/python/workbook_type.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/save.h"
#include "brindlex/service/session.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace brindlex::python {

namespace {

using Session = service::WorkbookSession;

/// Stores the value under the key, consuming the reference; false when either failed.
bool set_named_item(PyObject* dict, const char* key, PyObject* value)
{
    PyRef owned(value);
    return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

/// The save report dictionary; keys in their fixed order.
PyObject* save_report_to_py(const service::SaveReport& report)
{
    PyRef dict(PyDict_New());
    if (!dict)
        return nullptr;
    PyObject* target = dict.get();
    bool stored = set_named_item(target, "schema_version", integer(report.schema_version))
        && set_named_item(target, "complete", boolean(report.complete))
        && set_named_item(target, "policy", text(report.policy))
        && set_named_item(target, "materialized_count", integer(report.materialized_count))
        && set_named_item(target, "invalidated_cells", list_of(report.invalidated_cells, cell_ref_to_py))
        && set_named_item(target, "changed_parts", list_of(report.changed_parts, text))
        && set_named_item(target, "removed_parts", list_of(report.removed_parts, text))
        && set_named_item(target, "diagnostic_count", integer(report.diagnostic_count));
    return stored ? dict.release() : nullptr;
}

service::InvalidateUnavailable invalidate_flag(bool value)
{
    return value ? service::InvalidateUnavailable::Yes : service::InvalidateUnavailable::No;
}

service::ReplaceExisting replace_flag(bool value)
{
    return value ? service::ReplaceExisting::Yes : service::ReplaceExisting::No;
}

/// Set only by tests (module function _set_save_hook): a strong reference,
/// replaced under the interpreter lock.
std::atomic<PyObject*> save_hook{nullptr};

/// Calls the test hook, if any, with the interpreter lock taken back; its
/// failure is reported as unraisable and the save goes on. Without a hook it
/// is one load.
void run_save_hook()
{
    if (!save_hook.load(std::memory_order_acquire))
        return;
    PyGILState_STATE state = PyGILState_Ensure();
    if (PyObject* hook = save_hook.load(std::memory_order_acquire)) {
        PyRef held(Py_NewRef(hook));
        PyRef result(PyObject_CallNoArgs(held.get()));
        if (!result)
            PyErr_WriteUnraisable(held.get());
    }
    PyGILState_Release(state);
}

} // namespace

PyObject* set_save_hook(PyObject*, PyObject* hook)
{
    if (hook != Py_None && !PyCallable_Check(hook)) {
        PyErr_SetString(PyExc_TypeError, "save hook must be callable or None");
        return nullptr;
    }
    PyObject* previous = save_hook.exchange(hook == Py_None ? nullptr : Py_NewRef(hook), std::memory_order_acq_rel);
    Py_XDECREF(previous);
    Py_RETURN_NONE;
}

PyObject* workbook_to_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 1> values{};
    if (!bind_arguments({"to_bytes", {}, 0, {"invalidate_unavailable"}}, args, nargs, kwnames, values))
        return nullptr;
    bool invalidate_unavailable = false;
    if (!extract_boolean(values[0], "invalidate_unavailable", invalidate_unavailable))
        return nullptr;
    auto outcome = with_session_released(guard_of(self), [&](const Session& session) {
        return service::serialize_to_bytes(session, invalidate_flag(invalidate_unavailable),
                                           service::ReplaceExisting::No);
    });
    if (!outcome)
        return raise_failure(std::move(outcome).error());
    return PyBytes_FromStringAndSize(outcome->bytes.data(), static_cast<Py_ssize_t>(outcome->bytes.size()));
}

PyObject* workbook_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 3> values{};
    if (!bind_arguments({"save", {"path"}, 1, {"invalidate_unavailable", "replace_existing"}}, args, nargs, kwnames,
                        values))
        return nullptr;
    std::string path;
    bool invalidate_unavailable = false;
    bool replace_existing = false;
    if (!extract_path(values[0], "path", path)
        || !extract_boolean(values[1], "invalidate_unavailable", invalidate_unavailable)
        || !extract_boolean(values[2], "replace_existing", replace_existing))
        return nullptr;
    // Ctrl-C while the package is built stops the save before the file step:
    // the destination is untouched and no temporary file exists yet. Once the
    // file step has begun it runs to its end and the report comes back; the
    // interrupt follows as Python delivers it.
    InterruptCancelsRun interrupt;
    if (interrupt.installed() && PyErr_CheckSignals() < 0)
        return nullptr;
    const auto interrupt_flag = interrupt.arm_own_flag();
    // The file is written while the guard is still held, so no edit can slip
    // in between serialising and placing the package. No report: stopped.
    auto outcome = with_session_released(guard_of(self), [&](const Session& session)
                                             -> std::expected<std::optional<service::SaveReport>, service::InteropError> {
        auto serialized = service::serialize_workbook(session, invalidate_flag(invalidate_unavailable),
                                                      replace_flag(replace_existing));
        if (!serialized)
            return std::unexpected(std::move(serialized).error());
        run_save_hook(); // the guard is held here: tests see the session busy
        if (interrupt_flag->load(std::memory_order_relaxed))
            return std::nullopt;
        return service::save_to_path(std::move(*serialized), path);
    });
    const bool interrupted = interrupt.finish();
    if (!outcome) {
        if (interrupted && PyErr_CheckSignals() < 0)
            return nullptr;
        return raise_failure(std::move(outcome).error());
    }
    if (!*outcome) {
        // The signal may have been taken by Python code meanwhile (the test
        // hook); the caller still sees KeyboardInterrupt.
        if (PyErr_CheckSignals() == 0)
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
    }
    return save_report_to_py(**outcome);
}

} // namespace brindlex::python
