// The change list of apply_changes and apply_changes_v2 read straight from
// plain Python objects, for the common case of well-formed changes: the very
// records json.dumps and the batch reader would make of it, without the text.
#pragma once

#include "brindlex/bindings/python/py_ref.h"
#include "brindlex/service/edit/edit_records.h"

#include <optional>

namespace brindlex::python {

/// The batch of a list (exactly a list) of dicts whose every change is well
/// formed in plain objects: str keys and texts that encode to UTF-8, ints in
/// range, finite floats, bools, None for an optional field, a known str tag.
/// Anything else answers nothing, with no Python error set, and the caller
/// takes the JSON road, which reports every fault as it always did. Runs no
/// Python code.
[[nodiscard]] std::optional<service::EditBatchDto> read_plain_changes(PyObject* changes);
[[nodiscard]] std::optional<service::EditBatchV2Dto> read_plain_changes_v2(PyObject* changes);

} // namespace brindlex::python
