// The result keys made once, all together, on the first call; if one cannot
// be made, every call answers null with a Python error set.
#include "brindlex/bindings/python/keys.h"

#include <mutex>

namespace brindlex::python {

const InternedKeys* interned_keys()
{
    static InternedKeys keys;
    static std::once_flag made;
    static bool complete = false;
    std::call_once(made, [] {
#define BX_PYTHON_KEY_MAKE(key)                                  \
    keys.key = PyUnicode_InternFromString(#key);                 \
    if (!keys.key)                                               \
        return;
        BX_PYTHON_KEYS(BX_PYTHON_KEY_MAKE)
#undef BX_PYTHON_KEY_MAKE
        complete = true;
    });
    if (!complete) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "brindlex result keys could not be created");
        return nullptr;
    }
    return &keys;
}

} // namespace brindlex::python
