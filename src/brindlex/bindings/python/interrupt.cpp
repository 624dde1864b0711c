#include "brindlex/bindings/python/interrupt.h"

#include "brindlex/bindings/python/py_ref.h"

#include <csignal>

namespace brindlex::python {

namespace {

// Only lock-free atomics are touched in the handler, which may run on any
// thread. `handlers_running` lets the run's owner wait for a handler that
// already read the flag's address before the flag may go away.
std::atomic<std::atomic<bool>*> interrupt_target{nullptr};
std::atomic<bool> interrupt_seen{false};
std::atomic<int> handlers_running{0};
std::atomic<PyOS_sighandler_t> python_handler{nullptr};

static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<PyOS_sighandler_t>::is_always_lock_free);

extern "C" void cancel_run_on_interrupt(int signal_number)
{
    handlers_running.fetch_add(1, std::memory_order_seq_cst);
    interrupt_seen.store(true, std::memory_order_seq_cst);
    if (std::atomic<bool>* flag = interrupt_target.load(std::memory_order_seq_cst))
        flag->store(true, std::memory_order_seq_cst);
    handlers_running.fetch_sub(1, std::memory_order_seq_cst);
    if (PyOS_sighandler_t next = python_handler.load(std::memory_order_seq_cst))
        next(signal_number);
}

/// The module as imported already (the usual case, and cheap), else imported.
PyRef module_named(const char* name)
{
    PyRef name_text(PyUnicode_FromString(name));
    if (!name_text)
        return PyRef();
    PyRef module(PyImport_GetModule(name_text.get()));
    if (!module && !PyErr_Occurred())
        module = PyRef(PyImport_ImportModule(name));
    return module;
}

/// Only the main thread sees KeyboardInterrupt, and only Python's default
/// handler raises it; any other handler keeps the run as it was.
bool interrupt_raises_here()
{
    PyRef threading = module_named("threading");
    PyRef main_thread(threading ? PyObject_CallMethod(threading.get(), "main_thread", nullptr) : nullptr);
    PyRef main_ident(main_thread ? PyObject_GetAttrString(main_thread.get(), "ident") : nullptr);
    if (!main_ident) {
        PyErr_Clear();
        return false;
    }
    unsigned long ident = PyLong_AsUnsignedLong(main_ident.get());
    if (PyErr_Occurred() || ident != PyThread_get_thread_ident()) {
        PyErr_Clear();
        return false;
    }
    PyRef signal_module = module_named("signal");
    PyRef current(signal_module ? PyObject_CallMethod(signal_module.get(), "getsignal", "i", SIGINT) : nullptr);
    PyRef default_handler(signal_module ? PyObject_GetAttrString(signal_module.get(), "default_int_handler") : nullptr);
    if (!current || !default_handler) {
        PyErr_Clear();
        return false;
    }
    return current.get() == default_handler.get();
}

} // namespace

InterruptCancelsRun::InterruptCancelsRun()
{
    if (!interrupt_raises_here())
        return;
    PyOS_sighandler_t current = PyOS_getsig(SIGINT);
    if (current == SIG_DFL || current == SIG_IGN || current == SIG_ERR || current == cancel_run_on_interrupt)
        return;
    python_handler.store(current, std::memory_order_seq_cst);
    interrupt_seen.store(false, std::memory_order_seq_cst);
    if (PyOS_setsig(SIGINT, cancel_run_on_interrupt) == SIG_ERR)
        return;
    m_installed = true;
}

void InterruptCancelsRun::arm(std::shared_ptr<std::atomic<bool>> cancel_flag) noexcept
{
    if (!m_installed || !cancel_flag)
        return;
    m_cancel_flag = std::move(cancel_flag);
    interrupt_target.store(m_cancel_flag.get(), std::memory_order_seq_cst);
    if (interrupt_seen.load(std::memory_order_seq_cst))
        m_cancel_flag->store(true, std::memory_order_seq_cst);
}

bool InterruptCancelsRun::finish() noexcept
{
    if (!m_installed)
        return m_interrupted;
    m_installed = false;
    interrupt_target.store(nullptr, std::memory_order_seq_cst);
    while (handlers_running.load(std::memory_order_seq_cst) != 0) {
        // a handler on another thread is between its two stores: a few instructions
    }
    PyOS_setsig(SIGINT, python_handler.load(std::memory_order_seq_cst));
    m_interrupted = interrupt_seen.load(std::memory_order_seq_cst);
    return m_interrupted;
}

} // namespace brindlex::python
