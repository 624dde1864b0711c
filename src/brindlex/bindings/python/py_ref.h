// Small owners for the CPython C API: a strong reference released on scope
// exit, a scope that releases the interpreter lock and one that pauses the
// garbage collector.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace brindlex::python {

/// One strong reference; null means "a Python error is set".
class PyRef {
public:
    PyRef() = default;
    /// Takes over a new reference (or null).
    explicit PyRef(PyObject* object) noexcept : m_object(object) {}
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept
    {
        if (this != &other) {
            Py_XDECREF(m_object);
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(m_object); }

    [[nodiscard]] static PyRef borrowed(PyObject* object) noexcept
    {
        Py_XINCREF(object);
        return PyRef(object);
    }

    [[nodiscard]] PyObject* get() const noexcept { return m_object; }
    /// Hands the reference to the caller.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(m_object, nullptr); }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    PyObject* m_object = nullptr;
};

/// Releases the interpreter lock for its lifetime; no Python object may be
/// touched inside.
class InterpreterLockRelease {
public:
    InterpreterLockRelease() noexcept : m_state(PyEval_SaveThread()) {}
    InterpreterLockRelease(const InterpreterLockRelease&) = delete;
    InterpreterLockRelease& operator=(const InterpreterLockRelease&) = delete;
    ~InterpreterLockRelease() { PyEval_RestoreThread(m_state); }

private:
    PyThreadState* m_state;
};

/// Keeps the cyclic garbage collector from running for its lifetime, and
/// leaves it as it found it (a collector the program turned off stays off).
/// Results of many small dicts are built under it: none of them can be
/// garbage while they are made, and a collection per few thousand of them
/// would walk every object of the program.
class CollectorPause {
public:
    CollectorPause() : m_was_enabled(PyGC_Disable() != 0) {}
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause()
    {
        if (m_was_enabled)
            PyGC_Enable();
    }

private:
    bool m_was_enabled;
};

} // namespace brindlex::python
