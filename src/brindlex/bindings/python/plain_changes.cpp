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
#include <variant>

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
    bool known_keys = each_item(object, [&](std::string_view name, PyObject* value) {
        if (name == "kind")
            tag_object = value;
        else if (name == "value")
            payload = value;
        else
            return false;
        return true;
    });
    if (!known_keys)
        return false;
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
    using record = Record;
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
constexpr Field<typename MemberOf<Member>::record> field(std::string_view name)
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
    bool known_fields = each_item(dict, [&](std::string_view name, PyObject* value) {
        if (name == "kind")
            return true;
        std::size_t index = 0;
        while (index < count && fields[index].name != name)
            ++index;
        if (index == count || !fields[index].read(value, record))
            return false;
        seen |= std::uint32_t{1} << index;
        return true;
    });
    if (!known_fields)
        return false;
    for (std::size_t index = 0; index < count; ++index) {
        if (fields[index].required && (seen & (std::uint32_t{1} << index)) == 0)
            return false;
    }
    return true;
}

template <typename Variant, typename Record>
void store_change(Variant& out, Record record)
{
    out = std::move(record);
}

/// A table change record is made from its variant (it has no empty form).
template <typename Record>
void store_change(service::WorkbookChangeV2Dto& out, Record record)
{
    out = TableChangeV2Dto{std::move(record)};
}

/// Reads the dict as the record its fields belong to, into `out`.
template <const auto& fields, typename Variant>
bool read_alternative(PyObject* dict, Variant& out)
{
    typename std::remove_cvref_t<decltype(fields)>::value_type::record record;
    if (!read_fields(dict, fields, record))
        return false;
    store_change(out, std::move(record));
    return true;
}

/// One change kind: its tag, and the reader of its fields into the change
/// record's variant.
template <typename Variant>
struct ChangeShape {
    std::string_view tag;
    bool (*read)(PyObject* dict, Variant& out);
};

template <typename Variant, std::size_t count>
const ChangeShape<Variant>* shape_of(const ChangeShape<Variant> (&shapes)[count], std::string_view tag)
{
    for (const ChangeShape<Variant>& shape : shapes) {
        if (shape.tag == tag)
            return &shape;
    }
    return nullptr;
}

/// The str under "kind" of a change dict.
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

// A field's key is its member's name.
#define BX_PLAIN_FIELD(Record, member) field<&Record::member>(#member)

using Change = WorkbookChangeDto;
constexpr std::array set_value_fields{BX_PLAIN_FIELD(Change::SetValue, sheet),
                                      BX_PLAIN_FIELD(Change::SetValue, address),
                                      BX_PLAIN_FIELD(Change::SetValue, value)};
constexpr std::array set_formula_fields{
    BX_PLAIN_FIELD(Change::SetFormula, sheet), BX_PLAIN_FIELD(Change::SetFormula, address),
    BX_PLAIN_FIELD(Change::SetFormula, formula), BX_PLAIN_FIELD(Change::SetFormula, dynamic_range)};
constexpr std::array clear_cell_fields{BX_PLAIN_FIELD(Change::ClearCell, sheet),
                                       BX_PLAIN_FIELD(Change::ClearCell, address)};
constexpr std::array set_number_format_fields{
    BX_PLAIN_FIELD(Change::SetNumberFormat, sheet), BX_PLAIN_FIELD(Change::SetNumberFormat, address),
    BX_PLAIN_FIELD(Change::SetNumberFormat, id), BX_PLAIN_FIELD(Change::SetNumberFormat, code),
    BX_PLAIN_FIELD(Change::SetNumberFormat, format_kind)};
constexpr std::array add_sheet_fields{BX_PLAIN_FIELD(Change::AddSheet, name)};
constexpr std::array rename_sheet_fields{BX_PLAIN_FIELD(Change::RenameSheet, sheet),
                                         BX_PLAIN_FIELD(Change::RenameSheet, new_name)};
constexpr std::array set_sheet_visibility_fields{BX_PLAIN_FIELD(Change::SetSheetVisibility, sheet),
                                                 BX_PLAIN_FIELD(Change::SetSheetVisibility, visibility)};
constexpr std::array set_defined_name_fields{
    BX_PLAIN_FIELD(Change::SetDefinedName, name), BX_PLAIN_FIELD(Change::SetDefinedName, scope_sheet),
    BX_PLAIN_FIELD(Change::SetDefinedName, formula), BX_PLAIN_FIELD(Change::SetDefinedName, hidden)};
constexpr std::array remove_defined_name_fields{BX_PLAIN_FIELD(Change::RemoveDefinedName, name),
                                                BX_PLAIN_FIELD(Change::RemoveDefinedName, scope_sheet)};
constexpr std::array set_date_system_fields{BX_PLAIN_FIELD(Change::SetDateSystem, date_system)};
constexpr std::array set_calculation_hints_fields{
    BX_PLAIN_FIELD(Change::SetCalculationHints, mode), BX_PLAIN_FIELD(Change::SetCalculationHints, calculation_id),
    BX_PLAIN_FIELD(Change::SetCalculationHints, full_calculation_on_load),
    BX_PLAIN_FIELD(Change::SetCalculationHints, force_full_calculation),
    BX_PLAIN_FIELD(Change::SetCalculationHints, iterative_calculation)};

using WorkbookVariant = decltype(Change::change);
constexpr ChangeShape<WorkbookVariant> workbook_change_shapes[] = {
    {"set_value", read_alternative<set_value_fields>},
    {"set_formula", read_alternative<set_formula_fields>},
    {"clear_cell", read_alternative<clear_cell_fields>},
    {"set_number_format", read_alternative<set_number_format_fields>},
    {"add_sheet", read_alternative<add_sheet_fields>},
    {"rename_sheet", read_alternative<rename_sheet_fields>},
    {"set_sheet_visibility", read_alternative<set_sheet_visibility_fields>},
    {"set_defined_name", read_alternative<set_defined_name_fields>},
    {"remove_defined_name", read_alternative<remove_defined_name_fields>},
    {"set_date_system", read_alternative<set_date_system_fields>},
    {"set_calculation_hints", read_alternative<set_calculation_hints_fields>},
};
static_assert(std::size(workbook_change_shapes) == std::variant_size_v<WorkbookVariant>);

using TableChange = TableChangeV2Dto;
constexpr std::array rename_table_fields{BX_PLAIN_FIELD(TableChange::RenameTable, table_id),
                                         BX_PLAIN_FIELD(TableChange::RenameTable, new_display_name)};
constexpr std::array rename_table_column_fields{BX_PLAIN_FIELD(TableChange::RenameTableColumn, table_id),
                                                BX_PLAIN_FIELD(TableChange::RenameTableColumn, column_id),
                                                BX_PLAIN_FIELD(TableChange::RenameTableColumn, new_name)};
constexpr std::array resize_table_rows_fields{BX_PLAIN_FIELD(TableChange::ResizeTableRows, table_id),
                                              BX_PLAIN_FIELD(TableChange::ResizeTableRows, first_data_row),
                                              BX_PLAIN_FIELD(TableChange::ResizeTableRows, last_data_row)};

constexpr ChangeShape<service::WorkbookChangeV2Dto> table_change_shapes[] = {
    {"rename_table", read_alternative<rename_table_fields>},
    {"rename_table_column", read_alternative<rename_table_column_fields>},
    {"resize_table_rows", read_alternative<resize_table_rows_fields>},
};
static_assert(std::size(table_change_shapes) == std::variant_size_v<decltype(TableChange::change)>);

#undef BX_PLAIN_FIELD

bool read_workbook_change(PyObject* dict, std::string_view tag, WorkbookChangeDto& out)
{
    const auto* shape = shape_of(workbook_change_shapes, tag);
    return shape && shape->read(dict, out.change);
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
            if (const auto* shape = shape_of(table_change_shapes, tag))
                return shape->read(change, out);
            return read_workbook_change(change, tag, out.emplace<WorkbookChangeDto>());
        });
    if (!records)
        return std::nullopt;
    return service::EditBatchV2Dto{std::move(*records)};
}

} // namespace brindlex::python
