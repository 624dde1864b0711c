// Reads well-formed change lists from plain objects. Only what the JSON road
// reads without fault is taken here, and it gives the same records: a str is
// its UTF-8 text (the reader unescapes what dumps escapes), a finite float
// round-trips through its repr, an int up to 2^53 converts exactly, a bool
// is only a bool. Any doubt answers nothing, so every error, its message and
// its order stay those of the JSON road.
#include "brindlex/bindings/python/plain_changes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace brindlex::python {

namespace {

using service::TableChangeV2Dto;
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

/// A number cell value: a finite float, or an int small enough to be exact.
bool read_number(PyObject* object, double& out)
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

/// A cell value dict: "kind" with a str tag and "value" unless blank. A
/// blank with further keys is left to the JSON road (dumps must judge them).
bool read_value(PyObject* object, WritableCellValueDto& out)
{
    if (!PyDict_CheckExact(object))
        return false;
    PyObject* tag_object = nullptr;
    PyObject* payload = nullptr;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(object, &position, &key, &value)) {
        auto name = plain_text(key);
        if (!name)
            return false;
        if (*name == "kind")
            tag_object = value;
        else if (*name == "value")
            payload = value;
        else
            return false;
    }
    auto tag = tag_object ? plain_text(tag_object) : std::nullopt;
    if (!tag)
        return false;
    if (*tag == "blank") {
        if (payload)
            return false;
        out.value = WritableCellValueDto::Blank{};
        return true;
    }
    if (!payload)
        return false;
    if (*tag == "number") {
        double number = 0;
        if (!read_number(payload, number))
            return false;
        out.value = WritableCellValueDto::Number{number};
        return true;
    }
    if (*tag == "logical") {
        bool logical = false;
        if (!read_value(payload, logical))
            return false;
        out.value = WritableCellValueDto::Logical{logical};
        return true;
    }
    auto text = plain_text(payload);
    if (!text)
        return false;
    if (*tag == "text") {
        out.value = WritableCellValueDto::Text{std::string(*text)};
        return true;
    }
    if (*tag == "error") {
        out.value = WritableCellValueDto::Error{std::string(*text)};
        return true;
    }
    return false;
}

template <typename Type>
inline constexpr bool is_optional = false;
template <typename Inner>
inline constexpr bool is_optional<std::optional<Inner>> = true;

template <typename Record>
struct Field {
    std::string_view name;
    bool required;
    bool (*read)(PyObject*, Record&);
};

template <auto Member>
struct MemberOf;
template <typename Record, typename Type, Type Record::* Member>
struct MemberOf<Member> {
    using record = Record;
    using type = Type;
};

template <auto Member>
Field<typename MemberOf<Member>::record> field(std::string_view name)
{
    using Of = MemberOf<Member>;
    return {name, !is_optional<typename Of::type>,
            [](PyObject* object, typename Of::record& record) { return read_value(object, record.*Member); }};
}

/// Every key but "kind" must be one of the fields, and every required field
/// must be there; an absent optional field stays empty.
template <typename Record, std::size_t count>
bool read_fields(PyObject* dict, const std::array<Field<Record>, count>& fields, Record& record)
{
    static_assert(count < 32);
    std::uint32_t seen = 0;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        auto name = plain_text(key);
        if (!name)
            return false;
        if (*name == "kind")
            continue;
        std::size_t index = 0;
        while (index < count && fields[index].name != *name)
            ++index;
        if (index == count || !fields[index].read(value, record))
            return false;
        seen |= std::uint32_t{1} << index;
    }
    for (std::size_t index = 0; index < count; ++index) {
        if (fields[index].required && (seen & (std::uint32_t{1} << index)) == 0)
            return false;
    }
    return true;
}

template <typename Record, typename Variant, std::size_t count>
bool read_variant(PyObject* dict, const std::array<Field<Record>, count>& fields, Variant& out)
{
    Record record;
    if (!read_fields(dict, fields, record))
        return false;
    out = std::move(record);
    return true;
}

/// The str under "kind" of a change dict.
std::optional<std::string_view> change_tag(PyObject* dict)
{
    if (!PyDict_CheckExact(dict))
        return std::nullopt;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        auto name = plain_text(key);
        if (!name)
            return std::nullopt;
        if (*name == "kind")
            return plain_text(value);
    }
    return std::nullopt;
}

bool read_workbook_change(PyObject* dict, std::string_view tag, WorkbookChangeDto& out)
{
    using Change = WorkbookChangeDto;
    auto& change = out.change;
    if (tag == "set_value") {
        static const std::array fields{field<&Change::SetValue::sheet>("sheet"),
                                       field<&Change::SetValue::address>("address"),
                                       field<&Change::SetValue::value>("value")};
        return read_variant(dict, fields, change);
    }
    if (tag == "set_formula") {
        static const std::array fields{field<&Change::SetFormula::sheet>("sheet"),
                                       field<&Change::SetFormula::address>("address"),
                                       field<&Change::SetFormula::formula>("formula"),
                                       field<&Change::SetFormula::dynamic_range>("dynamic_range")};
        return read_variant(dict, fields, change);
    }
    if (tag == "clear_cell") {
        static const std::array fields{field<&Change::ClearCell::sheet>("sheet"),
                                       field<&Change::ClearCell::address>("address")};
        return read_variant(dict, fields, change);
    }
    if (tag == "set_number_format") {
        static const std::array fields{field<&Change::SetNumberFormat::sheet>("sheet"),
                                       field<&Change::SetNumberFormat::address>("address"),
                                       field<&Change::SetNumberFormat::id>("id"),
                                       field<&Change::SetNumberFormat::code>("code"),
                                       field<&Change::SetNumberFormat::format_kind>("format_kind")};
        return read_variant(dict, fields, change);
    }
    if (tag == "add_sheet") {
        static const std::array fields{field<&Change::AddSheet::name>("name")};
        return read_variant(dict, fields, change);
    }
    if (tag == "rename_sheet") {
        static const std::array fields{field<&Change::RenameSheet::sheet>("sheet"),
                                       field<&Change::RenameSheet::new_name>("new_name")};
        return read_variant(dict, fields, change);
    }
    if (tag == "set_sheet_visibility") {
        static const std::array fields{field<&Change::SetSheetVisibility::sheet>("sheet"),
                                       field<&Change::SetSheetVisibility::visibility>("visibility")};
        return read_variant(dict, fields, change);
    }
    if (tag == "set_defined_name") {
        static const std::array fields{field<&Change::SetDefinedName::name>("name"),
                                       field<&Change::SetDefinedName::scope_sheet>("scope_sheet"),
                                       field<&Change::SetDefinedName::formula>("formula"),
                                       field<&Change::SetDefinedName::hidden>("hidden")};
        return read_variant(dict, fields, change);
    }
    if (tag == "remove_defined_name") {
        static const std::array fields{field<&Change::RemoveDefinedName::name>("name"),
                                       field<&Change::RemoveDefinedName::scope_sheet>("scope_sheet")};
        return read_variant(dict, fields, change);
    }
    if (tag == "set_date_system") {
        static const std::array fields{field<&Change::SetDateSystem::date_system>("date_system")};
        return read_variant(dict, fields, change);
    }
    if (tag == "set_calculation_hints") {
        static const std::array fields{
            field<&Change::SetCalculationHints::mode>("mode"),
            field<&Change::SetCalculationHints::calculation_id>("calculation_id"),
            field<&Change::SetCalculationHints::full_calculation_on_load>("full_calculation_on_load"),
            field<&Change::SetCalculationHints::force_full_calculation>("force_full_calculation"),
            field<&Change::SetCalculationHints::iterative_calculation>("iterative_calculation")};
        return read_variant(dict, fields, change);
    }
    return false;
}

/// A table change record is made from its variant (it has no empty form).
template <typename Record, std::size_t count>
bool read_table_variant(PyObject* dict, const std::array<Field<Record>, count>& fields,
                        service::WorkbookChangeV2Dto& out)
{
    Record record;
    if (!read_fields(dict, fields, record))
        return false;
    out = TableChangeV2Dto{std::move(record)};
    return true;
}

bool read_table_change(PyObject* dict, std::string_view tag, service::WorkbookChangeV2Dto& change)
{
    using Change = TableChangeV2Dto;
    if (tag == "rename_table") {
        static const std::array fields{field<&Change::RenameTable::table_id>("table_id"),
                                       field<&Change::RenameTable::new_display_name>("new_display_name")};
        return read_table_variant(dict, fields, change);
    }
    if (tag == "rename_table_column") {
        static const std::array fields{field<&Change::RenameTableColumn::table_id>("table_id"),
                                       field<&Change::RenameTableColumn::column_id>("column_id"),
                                       field<&Change::RenameTableColumn::new_name>("new_name")};
        return read_table_variant(dict, fields, change);
    }
    if (tag == "resize_table_rows") {
        static const std::array fields{field<&Change::ResizeTableRows::table_id>("table_id"),
                                       field<&Change::ResizeTableRows::first_data_row>("first_data_row"),
                                       field<&Change::ResizeTableRows::last_data_row>("last_data_row")};
        return read_table_variant(dict, fields, change);
    }
    return false;
}

bool is_table_tag(std::string_view tag)
{
    return tag == "rename_table" || tag == "rename_table_column" || tag == "resize_table_rows";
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
            if (is_table_tag(tag))
                return read_table_change(change, tag, out);
            return read_workbook_change(change, tag, out.emplace<WorkbookChangeDto>());
        });
    if (!records)
        return std::nullopt;
    return service::EditBatchV2Dto{std::move(*records)};
}

} // namespace brindlex::python
