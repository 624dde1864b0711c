// The SIGINT handler that cancels a run: it touches only lock-free atomics and
// hands the signal on to Python's handler, which it stands in for only on the
// main thread and only while that handler is Python's default.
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

/// What the check below asks Python for, looked up once: `_thread` and
/// `_signal` are built into the interpreter, and a run is short next to the
/// module imports and Python-level calls of threading and signal.
struct InterruptLookups {
    PyObject* main_thread_ident = nullptr;
    PyObject* getsignal = nullptr;
    PyObject* default_int_handler = nullptr;
};

/// The lookups, made under the interpreter lock on the first call; null when
/// one of them is missing (no Python error is left set).
const InterruptLookups* interrupt_lookups()
{
    static InterruptLookups lookups;
    static bool looked_up = false;
    static bool complete = false;
    if (!looked_up) {
        looked_up = true;
        PyRef thread_module(PyImport_ImportModule("_thread"));
        PyRef signal_module(PyImport_ImportModule("_signal"));
        if (thread_module && signal_module) {
            lookups.main_thread_ident = PyObject_GetAttrString(thread_module.get(), "_get_main_thread_ident");
            lookups.getsignal = PyObject_GetAttrString(signal_module.get(), "getsignal");
            lookups.default_int_handler = PyObject_GetAttrString(signal_module.get(), "default_int_handler");
        }
        complete = lookups.main_thread_ident && lookups.getsignal && lookups.default_int_handler;
        PyErr_Clear();
    }
    return complete ? &lookups : nullptr;
}

/// Only the main thread sees KeyboardInterrupt, and only Python's default
/// handler raises it; any other handler keeps the run as it was.
bool interrupt_raises_here()
{
    const InterruptLookups* lookups = interrupt_lookups();
    if (!lookups)
        return false;
    PyRef main_ident(PyObject_CallNoArgs(lookups->main_thread_ident));
    if (!main_ident) {
        PyErr_Clear();
        return false;
    }
    unsigned long ident = PyLong_AsUnsignedLong(main_ident.get());
    if (PyErr_Occurred() || ident != PyThread_get_thread_ident()) {
        PyErr_Clear();
        return false;
    }
    PyRef signal_number(PyLong_FromLong(SIGINT));
    PyRef current(signal_number ? PyObject_CallOneArg(lookups->getsignal, signal_number.get()) : nullptr);
    if (!current) {
        PyErr_Clear();
        return false;
    }
    return current.get() == lookups->default_int_handler;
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

std::shared_ptr<std::atomic<bool>> InterruptCancelsRun::arm_own_flag()
{
    auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
    arm(cancel_flag);
    return cancel_flag;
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
