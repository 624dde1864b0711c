// The exception class BrindlexError and the one conversion of a service
// failure into it.
#pragma once

#include "brindlex/bindings/python/py_ref.h"
#include "brindlex/service/interop_error.h"

#include <variant>

namespace brindlex::python {

/// The class, created once per process on first use (borrowed); null with a
/// Python error set when the interpreter refused to create it.
[[nodiscard]] PyObject* brindlex_error_type();

/// Raises the error as a BrindlexError (its message with its detail as the
/// one argument; code, kind and details set) and returns null for the caller
/// to return.
PyObject* raise_interop_error(service::InteropError error);

/// An allocation failure met inside the engine: Python sees MemoryError.
struct OutOfMemory {};

/// What a call into the service layer can fail with.
using ServiceFailure = std::variant<service::InteropError, OutOfMemory>;

/// Raises the failure and returns null.
PyObject* raise_failure(ServiceFailure failure);

} // namespace brindlex::python
