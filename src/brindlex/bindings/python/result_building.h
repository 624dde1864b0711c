// The pieces every result conversion is built from: str, int and bool values,
// a dictionary filled key by key and a list of converted elements. Each value
// builder returns a new reference, or null with the Python error set.
#pragma once

#include "brindlex/bindings/python/keys.h"
#include "brindlex/bindings/python/py_ref.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex::python {

inline PyObject* text(std::string_view value)
{
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

/// None when absent.
template <typename Text>
PyObject* optional_text(const std::optional<Text>& value)
{
    if (!value)
        Py_RETURN_NONE;
    return text(*value);
}

inline PyObject* integer(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

/// None when absent.
inline PyObject* optional_integer(const std::optional<std::uint64_t>& value)
{
    if (!value)
        Py_RETURN_NONE;
    return integer(*value);
}

inline PyObject* boolean(bool value) { return PyBool_FromLong(value ? 1 : 0); }

/// A new reference to an object the caller keeps, such as an interned key.
inline PyObject* shared(PyObject* kept)
{
    Py_INCREF(kept);
    return kept;
}

/// Stores the new reference `value` under `key`; false (with the Python
/// error set) when the value is null or the store failed.
inline bool set_item(PyObject* dict, PyObject* key, PyObject* value)
{
    if (!value)
        return false;
    PyRef owned(value);
    return PyDict_SetItem(dict, key, value) == 0;
}

/// A dictionary filled key by key; the first failed store ends it, and every
/// later value is only released.
class Dict {
public:
    explicit Dict(const InternedKeys* keys) : m_keys(keys), m_dict(keys ? PyDict_New() : nullptr) {}

    /// Takes the new reference `value` (null: a Python error is already set).
    Dict& set(PyObject* InternedKeys::* key, PyObject* value)
    {
        if (m_dict && (!value || PyDict_SetItem(m_dict.get(), m_keys->*key, value) < 0))
            m_dict = PyRef();
        Py_XDECREF(value);
        return *this;
    }
    /// The dictionary, or null when it or a store failed.
    [[nodiscard]] PyObject* release() { return m_dict.release(); }

private:
    const InternedKeys* m_keys;
    PyRef m_dict;
};

/// A list of the converted elements in order.
template <typename Range, typename Convert>
PyObject* list_of(const Range& elements, Convert convert)
{
    PyRef list(PyList_New(0));
    if (!list)
        return nullptr;
    for (const auto& element : elements) {
        PyRef item(convert(element));
        if (!item || PyList_Append(list.get(), item.get()) < 0)
            return nullptr;
    }
    return list.release();
}

} // namespace brindlex::python
