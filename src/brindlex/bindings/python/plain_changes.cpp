// Reads well-formed change lists from plain objects. Only what the JSON road
// reads without fault is taken here, and it gives the same records: a str is
// its UTF-8 text (the reader unescapes what dumps escapes), a finite float
// round-trips through its repr, an int up to 2^53 converts exactly, a bool
// is only a bool. Any doubt answers nothing, so every error, its message and
// its order stay those of the JSON road.
#include "brindlex/bindings/python/plain_changes.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace brindlex::python {

namespace {

using service::EditRecord;
using service::TableChangeV2Dto;
using service::TableChangeVariant;
using service::WorkbookChangeDto;
using service::WritableCellValueDto;

/// The text of an exact str; nothing (and no error set) for anything else,
/// including a str holding a lone surrogate, which dumps writes as an escape
/// the reader judges on its own.
std::optional<std::string_view> plain_text(PyObject* object)
{
    if (!PyUnicode_CheckExact(object))
        return std::nullopt;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (!utf8) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

/// An exact int that fits 64 bits.
std::optional<long long> plain_integer(PyObject* object)
{
    if (!PyLong_CheckExact(object))
        return std::nullopt;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow != 0 || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return value;
}

/// Calls `visit(name, value)` for the items of a dict in order, while each
/// key is a plain str and `visit` answers true; false when it stopped early.
template <typename Visit>
bool each_item(PyObject* dict, Visit visit)
{
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        auto name = plain_text(key);
        if (!name || !visit(*name, value))
            return false;
    }
    return true;
}

bool read_value(PyObject* object, std::string& out)
{
    auto text = plain_text(object);
    if (!text)
        return false;
    out.assign(*text);
    return true;
}

bool read_value(PyObject* object, std::uint32_t& out)
{
    auto value = plain_integer(object);
    if (!value || *value < 0 || *value > 0xFFFFFFFFLL)
        return false;
    out = static_cast<std::uint32_t>(*value);
    return true;
}

bool read_value(PyObject* object, bool& out)
{
    if (object != Py_True && object != Py_False)
        return false;
    out = object == Py_True;
    return true;
}

/// A number cell value: a finite float, or an int small enough to be exact.
bool read_value(PyObject* object, double& out)
{
    if (PyFloat_CheckExact(object)) {
        out = PyFloat_AS_DOUBLE(object);
        return std::isfinite(out);
    }
    constexpr long long exact_limit = 1LL << 53; // every int up to here is a double
    auto value = plain_integer(object);
    if (!value || *value > exact_limit || *value < -exact_limit)
        return false;
    out = static_cast<double>(*value);
    return true;
}

bool read_value(PyObject* object, WritableCellValueDto& out);

template <typename Inner>
bool read_value(PyObject* object, std::optional<Inner>& out)
{
    if (object == Py_None) {
        out.reset();
        return true;
    }
    Inner inner{};
    if (!read_value(object, inner))
        return false;
    out = std::move(inner);
    return true;
}

/// The str under "kind" of a change or cell value dict.
std::optional<std::string_view> change_tag(PyObject* dict)
{
    if (!PyDict_CheckExact(dict))
        return std::nullopt;
    // Keys after "kind" are not looked at; a key before it that is no plain
    // str answers nothing.
    PyObject* tag_object = nullptr;
    each_item(dict, [&](std::string_view name, PyObject* value) {
        if (name != "kind")
            return true;
        tag_object = value;
        return false;
    });
    return tag_object ? plain_text(tag_object) : std::nullopt;
}

/// The object into the record's field number `field`.
template <typename Record, std::size_t field>
bool read_field(PyObject* object, Record& record)
{
    return read_value(object, record.*std::get<field>(EditRecord<Record>::fields).member);
}

template <typename Record, std::size_t... field>
constexpr std::array<bool (*)(PyObject*, Record&), sizeof...(field)> field_readers_of(std::index_sequence<field...>)
{
    return {read_field<Record, field>...};
}

/// The readers of a record's fields, by field number.
template <typename Record>
constexpr auto field_readers = field_readers_of<Record>(std::make_index_sequence<service::field_count_of<Record>>{});

/// Every key but "kind" must be one of the record's fields, and every
/// required field must be there; an absent optional field stays empty.
template <typename Record>
bool read_fields(PyObject* dict, Record& record)
{
    constexpr auto& names = service::field_names_of<Record>;
    constexpr std::size_t count = names.size();
    static_assert(count < 32, "the fields seen are one bit each");
    std::uint32_t seen = 0;
    bool known_fields = each_item(dict, [&](std::string_view name, PyObject* value) {
        if (name == "kind")
            return true;
        std::size_t index = 0;
        while (index < count && names[index] != name)
            ++index;
        if (index == count || !field_readers<Record>[index](value, record))
            return false;
        seen |= std::uint32_t{1} << index;
        return true;
    });
    if (!known_fields)
        return false;
    for (std::size_t index = 0; index < count; ++index) {
        if (!service::optional_fields_of<Record>[index] && (seen & (std::uint32_t{1} << index)) == 0)
            return false;
    }
    return true;
}

/// Reads the dict as the variant's alternative number `index`, into `out`.
template <typename Variant, std::size_t index>
bool read_alternative(PyObject* dict, Variant& out)
{
    std::variant_alternative_t<index, Variant> record{};
    if (!read_fields(dict, record))
        return false;
    out.template emplace<index>(std::move(record));
    return true;
}

template <typename Variant, std::size_t... index>
constexpr std::array<bool (*)(PyObject*, Variant&), sizeof...(index)>
alternative_readers_of(std::index_sequence<index...>)
{
    return {read_alternative<Variant, index>...};
}

/// The readers of a variant's alternatives, in the order of its tags.
template <typename Variant>
constexpr auto alternative_readers =
    alternative_readers_of<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});

template <typename Variant>
bool knows_tag(std::string_view tag)
{
    return service::edit_tag_index<Variant>(tag) < std::variant_size_v<Variant>;
}

/// Reads the dict as the alternative tagged `tag`, into `out`; false for an unknown tag.
template <typename Variant>
bool read_tagged(PyObject* dict, std::string_view tag, Variant& out)
{
    const std::size_t index = service::edit_tag_index<Variant>(tag);
    return index < alternative_readers<Variant>.size() && alternative_readers<Variant>[index](dict, out);
}

/// A cell value dict: "kind" with a str tag and "value" unless blank. A
/// blank with further keys is left to the JSON road (dumps must judge them).
bool read_value(PyObject* object, WritableCellValueDto& out)
{
    auto tag = change_tag(object);
    return tag && read_tagged(object, *tag, out.value);
}

bool read_workbook_change(PyObject* dict, std::string_view tag, WorkbookChangeDto& out)
{
    return read_tagged(dict, tag, out.change);
}

/// Reads every element of an exact list with `read(element, record)`.
template <typename Record, typename Read>
std::optional<std::vector<Record>> read_list(PyObject* changes, Read read)
{
    if (!PyList_CheckExact(changes))
        return std::nullopt;
    const Py_ssize_t size = PyList_GET_SIZE(changes);
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t index = 0; index < size; ++index) {
        PyObject* change = PyList_GET_ITEM(changes, index);
        auto tag = change_tag(change);
        if (!tag || !read(change, *tag, records.emplace_back()))
            return std::nullopt;
    }
    return records;
}

} // namespace

std::optional<service::EditBatchDto> read_plain_changes(PyObject* changes)
{
    auto records = read_list<WorkbookChangeDto>(changes, read_workbook_change);
    if (!records)
        return std::nullopt;
    return service::EditBatchDto{std::move(*records)};
}

std::optional<service::EditBatchV2Dto> read_plain_changes_v2(PyObject* changes)
{
    auto records = read_list<service::WorkbookChangeV2Dto>(
        changes, [](PyObject* change, std::string_view tag, service::WorkbookChangeV2Dto& out) {
            if (knows_tag<TableChangeVariant>(tag)) {
                // Made from a record: the table change has no usable default constructor.
                auto& table = out.emplace<TableChangeV2Dto>(TableChangeV2Dto{TableChangeV2Dto::RenameTable{}});
                return read_tagged(change, tag, table.change);
            }
            return read_workbook_change(change, tag, out.emplace<WorkbookChangeDto>());
        });
    if (!records)
        return std::nullopt;
    return service::EditBatchV2Dto{std::move(*records)};
}

} // namespace brindlex::python
