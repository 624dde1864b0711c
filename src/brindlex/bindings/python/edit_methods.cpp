// The edit methods of Workbook: the cell setters, set_formula, clear_cell,
// add_sheet, rename_sheet and the two batch methods. Each converts its
// arguments, takes the session guard with the interpreter lock kept, calls
// one edit service and returns None, a flag, an id or the result dictionary.
#include "brindlex/bindings/python/arguments.h"
#include "brindlex/bindings/python/plain_changes.h"
#include "brindlex/bindings/python/result_building.h"
#include "brindlex/bindings/python/workbook_type.h"
#include "brindlex/service/edit/edit_batch_reader.h"
#include "brindlex/service/edit/edit_records.h"
#include "brindlex/service/edit/edit_service.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/service_limits.h"
#include "brindlex/service/session.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace brindlex::python {

namespace {

using Session = service::WorkbookSession;
using Keys = InternedKeys;

bool same_references(const std::vector<service::CellReference>& left,
                     const std::vector<service::CellReference>& right)
{
    return std::ranges::equal(left, right, [](const service::CellReference& a, const service::CellReference& b) {
        return a.sheet_id == b.sheet_id && a.address == b.address && a.sheet_name == b.sheet_name;
    });
}

/// Cell reference dictionaries; cells come sorted by sheet, so the sheet's id
/// and name objects are made once per run of one sheet's cells, and each
/// dict is copied from that run's template. `same_as`, when given, is the
/// list made from equal references: its address strs are taken again.
PyObject* cell_references_to_py(const InternedKeys* keys, const std::vector<service::CellReference>& references,
                                PyObject* same_as = nullptr)
{
    PyRef list(PyList_New(static_cast<Py_ssize_t>(references.size())));
    if (!list)
        return nullptr;
    PyRef cell_template;
    const service::CellReference* previous = nullptr;
    for (std::size_t index = 0; index < references.size(); ++index) {
        const service::CellReference& reference = references[index];
        if (!previous || previous->sheet_id != reference.sheet_id || previous->sheet_name != reference.sheet_name) {
            cell_template = PyRef(PyDict_New());
            if (!cell_template || !set_item(cell_template.get(), keys->sheet_id, integer(reference.sheet_id))
                || !set_item(cell_template.get(), keys->sheet_name, text(reference.sheet_name))
                || PyDict_SetItem(cell_template.get(), keys->address, Py_None) < 0)
                return nullptr;
        }
        previous = &reference;
        PyRef address;
        if (same_as) {
            PyObject* earlier = PyList_GET_ITEM(same_as, static_cast<Py_ssize_t>(index));
            address = PyRef::borrowed(PyDict_GetItemWithError(earlier, keys->address));
        } else {
            address = PyRef(text(reference.address));
        }
        PyRef dict(address ? PyDict_Copy(cell_template.get()) : nullptr);
        if (!dict || PyDict_SetItem(dict.get(), keys->address, address.get()) < 0)
            return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(index), dict.release());
    }
    return list.release();
}

/// The keys of an edit result, in order; null with the error set.
PyObject* edit_result_dict(const InternedKeys* keys, const service::EditResult& result)
{
    if (!keys)
        return nullptr;
    PyRef dict(PyDict_New());
    if (!dict)
        return nullptr;
    PyObject* raw = dict.get();
    bool filled = set_item(raw, keys->schema_version, integer(result.schema_version))
                  && set_item(raw, keys->base_revision, integer(result.base_revision))
                  && set_item(raw, keys->result_revision, integer(result.result_revision))
                  && set_item(raw, keys->applied_change_count, integer(result.applied_change_count))
                  && set_item(raw, keys->changed_cells, cell_references_to_py(keys, result.changed_cells))
                  && set_item(raw, keys->calculation_changed_cells,
                              cell_references_to_py(keys, result.calculation_changed_cells,
                                                    same_references(result.changed_cells,
                                                                    result.calculation_changed_cells)
                                                        ? PyDict_GetItemWithError(raw, keys->changed_cells)
                                                        : nullptr))
                  && set_item(raw, keys->created_sheet_ids, list_of(result.created_sheet_ids, integer))
                  && set_item(raw, keys->topology_changed, boolean(result.topology_changed))
                  && set_item(raw, keys->calculation_metadata_changed, boolean(result.calculation_metadata_changed));
    return filled ? dict.release() : nullptr;
}

PyObject* edit_result_to_py(const service::EditResult& result)
{
    CollectorPause pause;
    return edit_result_dict(interned_keys(), result);
}

PyObject* edit_result_v2_to_py(const service::EditResultV2& result)
{
    CollectorPause pause;
    const InternedKeys* keys = interned_keys();
    PyRef dict(edit_result_dict(keys, result.edit));
    if (!dict || !set_item(dict.get(), keys->changed_table_ids, list_of(result.changed_table_ids, integer)))
        return nullptr;
    return dict.release();
}

/// A service answering nothing, as an outcome the session guard can carry.
std::expected<std::monostate, service::InteropError> done(std::expected<void, service::InteropError> result)
{
    if (!result)
        return std::unexpected(std::move(result).error());
    return std::monostate{};
}

PyObject* none_or_raise(ServiceOutcome<std::monostate> outcome)
{
    if (!outcome)
        return raise_failure(std::move(outcome).error());
    Py_RETURN_NONE;
}

/// The change list as json.dumps writes {"changes": changes} with its default
/// settings; Python errors of the serialisation propagate unchanged.
PyObject* changes_to_json(PyObject* changes)
{
    PyRef wrapper(PyDict_New());
    if (!wrapper || PyDict_SetItemString(wrapper.get(), "changes", changes) < 0)
        return nullptr;
    PyRef json(PyImport_ImportModule("json"));
    if (!json)
        return nullptr;
    PyRef dumps(PyObject_GetAttrString(json.get(), "dumps"));
    if (!dumps)
        return nullptr;
    PyRef dumped(PyObject_CallOneArg(dumps.get(), wrapper.get()));
    if (!dumped)
        return nullptr;
    if (!PyUnicode_Check(dumped.get())) {
        PyErr_SetString(PyExc_TypeError, "json.dumps did not return a str");
        return nullptr;
    }
    return dumped.release();
}

/// How deep the JSON text of {"changes": changes} would nest its arrays and
/// objects (the envelope is 1), walked without recursion and without running
/// Python code; nothing for a list that contains itself, which dumps reports.
std::optional<std::uint64_t> batch_nesting(PyObject* changes)
{
    auto is_container = [](PyObject* object) {
        return PyList_Check(object) || PyTuple_Check(object) || PyDict_Check(object);
    };
    struct Open {
        PyObject* container;
        Py_ssize_t position; ///< the next item of a list or tuple, PyDict_Next's cursor of a dict
    };
    std::vector<Open> path;
    std::unordered_set<PyObject*> on_path;
    std::uint64_t deepest = 1;
    auto enter = [&](PyObject* object) {
        if (!is_container(object))
            return true;
        if (!on_path.insert(object).second)
            return false;
        path.push_back({object, 0});
        deepest = std::max<std::uint64_t>(deepest, path.size() + 1);
        return true;
    };
    if (!enter(changes))
        return std::nullopt;
    while (!path.empty()) {
        Open& open = path.back();
        PyObject* next = nullptr;
        if (PyDict_Check(open.container)) {
            PyObject* key = nullptr;
            if (!PyDict_Next(open.container, &open.position, &key, &next))
                next = nullptr;
        } else if (open.position < PySequence_Fast_GET_SIZE(open.container)) {
            next = PySequence_Fast_GET_ITEM(open.container, open.position++);
        }
        if (!next) {
            on_path.erase(open.container);
            path.pop_back();
        } else if (!enter(next)) {
            return std::nullopt;
        }
    }
    return deepest;
}

/// The first datetime.date or datetime.datetime inside `object`, with the
/// path of keys that leads to it ("value.value"); walked as deep as a batch
/// may nest, without running Python code but the date test.
std::optional<std::pair<PyObject*, std::string>> first_date_in(PyObject* object, std::string path,
                                                               std::uint64_t depth)
{
    if (depth > service::service_limits.max_edit_batch_nesting)
        return std::nullopt;
    if (PyDict_Check(object)) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        for (Py_ssize_t position = 0; PyDict_Next(object, &position, &key, &value);) {
            std::string inner = path;
            if (PyUnicode_Check(key)) {
                if (const char* name = PyUnicode_AsUTF8(key))
                    inner += (inner.empty() ? "" : ".") + std::string(name);
                PyErr_Clear();
            }
            if (auto found = first_date_in(value, std::move(inner), depth + 1))
                return found;
        }
        return std::nullopt;
    }
    if (PyList_Check(object) || PyTuple_Check(object)) {
        for (Py_ssize_t index = 0; index < PySequence_Fast_GET_SIZE(object); ++index)
            if (auto found = first_date_in(PySequence_Fast_GET_ITEM(object, index), path, depth + 1))
                return found;
        return std::nullopt;
    }
    if (date_refusal_detail(object, path, "").has_value())
        return std::pair{object, std::move(path)};
    return std::nullopt;
}

/// After json.dumps refused the list with a TypeError: a date or datetime in
/// a change is refused as set_number refuses one, with its serial and how to
/// compute it, naming the change, its kind and the field. Any other error
/// stays as dumps raised it.
void refuse_batch_date(PyObject* self, PyObject* changes)
{
    if (!PyErr_ExceptionMatches(PyExc_TypeError) || !(PyList_Check(changes) || PyTuple_Check(changes)))
        return;
    PyObject* raised = PyErr_GetRaisedException();
    for (Py_ssize_t index = 0; index < PySequence_Fast_GET_SIZE(changes); ++index) {
        PyObject* change = PySequence_Fast_GET_ITEM(changes, index);
        auto found = first_date_in(change, "", 1);
        if (!found)
            continue;
        auto detail = date_refusal_detail(found->first, found->second, session_date_system(guard_of(self)));
        if (!detail)
            break;
        *detail += "; changes[" + std::to_string(index) + "]";
        PyObject* kind = PyDict_Check(change) ? PyDict_GetItemString(change, "kind") : nullptr;
        if (kind && PyUnicode_Check(kind)) {
            if (const char* text = PyUnicode_AsUTF8(kind))
                *detail += ", kind \"" + std::string(text) + "\"";
        }
        PyErr_Clear();
        const std::string& field = found->second;
        *detail += ", field \"" + field.substr(0, field.find('.')) + "\"";
        Py_XDECREF(raised);
        raise_interop_error(service::change_payload_invalid_error(std::move(*detail)));
        return;
    }
    PyErr_Clear();
    PyErr_SetRaisedException(raised);
}

/// Converts the revision and reads the change list into its batch record;
/// false with the Python error set. A list of well-formed plain changes is
/// read directly; any other goes through its JSON text, which reports the
/// fault, so both roads give the same records and the same errors.
template <typename Batch, typename ReadPlain, typename Read>
bool batch_arguments(PyObject* self, PyObject* const* values, std::uint64_t& revision, Batch& batch,
                     ReadPlain read_plain, Read read)
{
    if (!extract_revision_or_cursor(values[0], revision))
        return false;
    if (auto plain = read_plain(values[1])) {
        batch = std::move(*plain);
        return true;
    }
    // dumps recurses once per level and would end in a RecursionError; the
    // reader would refuse the text anyway, so such a list is refused first.
    if (auto nesting = batch_nesting(values[1]); nesting && *nesting > service::service_limits.max_edit_batch_nesting) {
        raise_interop_error(service::change_payload_invalid_error(
            "max_edit_batch_nesting: " + std::to_string(*nesting) + " > " + std::to_string(service::service_limits.max_edit_batch_nesting)));
        return false;
    }
    PyRef json(changes_to_json(values[1]));
    if (!json) {
        refuse_batch_date(self, values[1]);
        return false;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(json.get(), &size);
    if (!utf8)
        return false;
    auto read_batch = read(std::string_view(utf8, static_cast<std::size_t>(size)));
    if (!read_batch) {
        raise_interop_error(service::change_payload_invalid_error(std::move(read_batch.error().message)));
        return false;
    }
    batch = std::move(*read_batch);
    return true;
}

/// Either version of apply_changes: the revision and the batch bound and
/// read, the batch applied, and its result as a dict.
template <typename Batch, typename ReadPlain, typename Read, typename Apply, typename ToPy>
PyObject* apply_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* method,
                      ReadPlain read_plain, Read read, Apply apply, ToPy to_py)
{
    std::array<PyObject*, 2> values{};
    if (!bind_arguments({method, {"expected_revision", "changes"}, 2, {}}, args, nargs, kwnames, values))
        return nullptr;
    std::uint64_t revision = 0;
    Batch batch;
    if (!batch_arguments(self, values.data(), revision, batch, read_plain, read))
        return nullptr;
    auto outcome = with_session(guard_of(self),
                                [&](Session& session) { return apply(session, revision, std::move(batch)); });
    return result_or_raise(std::move(outcome), to_py);
}

/// sheet, address, then the value read by `extract` as `Alternative`'s
/// content, for the cell setters. A refused value names the cell.
template <typename Alternative, typename Content, typename Extract>
PyObject* set_cell_value(PyObject* self, const char* method, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, Extract extract)
{
    std::array<PyObject*, 3> values{};
    if (!bind_arguments({method, {"sheet", "address", "value"}, 3, {}}, args, nargs, kwnames, values))
        return nullptr;
    std::string sheet;
    std::string address;
    Content content{};
    if (!extract_text(values[0], "sheet", sheet) || !extract_text(values[1], "address", address))
        return nullptr;
    if (!extract(values[2], sheet, address, content)) {
        (void)name_cell_in_type_error(sheet, address);
        return nullptr;
    }
    service::WritableCellValueDto value{Alternative{std::move(content)}};
    return none_or_raise(with_session(guard_of(self), [&](Session& session) {
        return done(service::edit_set_value(session, sheet, address, std::move(value)));
    }));
}

bool extract_value_text(PyObject* object, std::string_view, std::string_view, std::string& out)
{
    return extract_text(object, "value", out);
}
bool extract_value_logical(PyObject* object, std::string_view, std::string_view, bool& out)
{
    return extract_boolean(object, "value", out);
}

} // namespace

PyObject* workbook_set_blank(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 2> values{};
    if (!bind_arguments({"set_blank", {"sheet", "address"}, 2, {}}, args, nargs, kwnames, values))
        return nullptr;
    std::string sheet;
    std::string address;
    if (!extract_text(values[0], "sheet", sheet) || !extract_text(values[1], "address", address))
        return nullptr;
    return none_or_raise(with_session(guard_of(self), [&](Session& session) {
        return done(service::edit_set_value(session, sheet, address, {service::WritableCellValueDto::Blank{}}));
    }));
}

PyObject* workbook_set_number(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return set_cell_value<service::WritableCellValueDto::Number, double>(
        self, "set_number", args, nargs, kwnames,
        [self](PyObject* object, std::string_view sheet, std::string_view address, double& out) {
            return extract_cell_number(object, session_date_system(guard_of(self)), sheet, address, out);
        });
}

PyObject* workbook_set_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return set_cell_value<service::WritableCellValueDto::Text, std::string>(self, "set_text", args, nargs, kwnames,
                                                               extract_value_text);
}

PyObject* workbook_set_logical(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return set_cell_value<service::WritableCellValueDto::Logical, bool>(self, "set_logical", args, nargs, kwnames,
                                                                  extract_value_logical);
}

PyObject* workbook_set_error(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return set_cell_value<service::WritableCellValueDto::Error, std::string>(self, "set_error", args, nargs, kwnames,
                                                                extract_value_text);
}

PyObject* workbook_set_formula(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 4> values{};
    if (!bind_arguments({"set_formula", {"sheet", "address", "formula"}, 3, {"dynamic_range"}}, args, nargs, kwnames,
                        values))
        return nullptr;
    std::string sheet;
    std::string address;
    std::string formula;
    std::optional<std::string> dynamic_range;
    if (!extract_text(values[0], "sheet", sheet) || !extract_text(values[1], "address", address))
        return nullptr;
    if (!extract_text(values[2], "formula", formula)
        || !extract_optional_text(values[3], "dynamic_range", dynamic_range)) {
        (void)name_cell_in_type_error(sheet, address);
        return nullptr;
    }
    return none_or_raise(with_session(guard_of(self), [&](Session& session) {
        return done(service::edit_set_formula(session, sheet, address, formula, std::move(dynamic_range)));
    }));
}

PyObject* workbook_clear_cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 2> values{};
    if (!bind_arguments({"clear_cell", {"sheet", "address"}, 2, {}}, args, nargs, kwnames, values))
        return nullptr;
    std::string sheet;
    std::string address;
    if (!extract_text(values[0], "sheet", sheet) || !extract_text(values[1], "address", address))
        return nullptr;
    auto outcome = with_session(guard_of(self),
                                [&](Session& session) { return service::edit_clear_cell(session, sheet, address); });
    return result_or_raise(std::move(outcome), boolean);
}

PyObject* workbook_add_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 1> values{};
    if (!bind_arguments({"add_sheet", {"name"}, 1, {}}, args, nargs, kwnames, values))
        return nullptr;
    std::string name;
    if (!extract_text(values[0], "name", name))
        return nullptr;
    auto outcome = with_session(guard_of(self), [&](Session& session) { return service::edit_add_sheet(session, name); });
    return result_or_raise(std::move(outcome), [](workbook::SheetId id) { return integer(id); });
}

PyObject* workbook_rename_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 2> values{};
    if (!bind_arguments({"rename_sheet", {"current_name", "new_name"}, 2, {}}, args, nargs, kwnames, values))
        return nullptr;
    std::string current_name;
    std::string new_name;
    if (!extract_text(values[0], "current_name", current_name) || !extract_text(values[1], "new_name", new_name))
        return nullptr;
    return none_or_raise(with_session(guard_of(self), [&](Session& session) {
        return done(service::edit_rename_sheet(session, current_name, new_name));
    }));
}

PyObject* workbook_apply_changes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return apply_batch<service::EditBatchDto>(
        self, args, nargs, kwnames, "apply_changes", read_plain_changes, service::read_edit_batch,
        [](Session& session, std::uint64_t revision, service::EditBatchDto batch) {
            return service::edit_apply_changes(session, revision, std::move(batch));
        },
        edit_result_to_py);
}

PyObject* workbook_apply_changes_v2(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return apply_batch<service::EditBatchV2Dto>(
        self, args, nargs, kwnames, "apply_changes_v2", read_plain_changes_v2, service::read_edit_batch_v2,
        [](Session& session, std::uint64_t revision, service::EditBatchV2Dto batch) {
            return service::edit_apply_changes_v2(session, revision, std::move(batch));
        },
        edit_result_v2_to_py);
}

} // namespace brindlex::python
