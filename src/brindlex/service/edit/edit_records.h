// The transfer records of workbook edits: what apply_changes and
// apply_changes_v2 read from their JSON text or Python list, and what the
// single edits build in memory. Shapes, tags and JSON fields only; the values
// are judged by the conversion into edit operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace brindlex::service {

/// A cell value in an edit, tags "blank", "number", "text", "logical", "error".
struct WritableCellValueDto {
    struct Blank {};
    struct Number {
        double value = 0;
    };
    struct Text {
        std::string value;
    };
    struct Logical {
        bool value = false;
    };
    /// An error literal such as "#N/A", checked by the conversion.
    struct Error {
        std::string value;
    };
    std::variant<Blank, Number, Text, Logical, Error> value;
};

/// One workbook edit; the variants in tag order "set_value" to "set_calculation_hints".
struct WorkbookChangeDto {
    struct SetValue {
        std::string sheet;
        std::string address;
        WritableCellValueDto value;
    };
    struct SetFormula {
        std::string sheet;
        std::string address;
        std::string formula;
        std::optional<std::string> dynamic_range;
    };
    struct ClearCell {
        std::string sheet;
        std::string address;
    };
    struct SetNumberFormat {
        std::string sheet;
        std::string address;
        std::uint32_t id = 0;
        std::optional<std::string> code;
        std::string format_kind;
    };
    struct AddSheet {
        std::string name;
    };
    struct RenameSheet {
        std::string sheet;
        std::string new_name;
    };
    struct SetSheetVisibility {
        std::string sheet;
        std::string visibility;
    };
    struct SetDefinedName {
        std::string name;
        std::optional<std::string> scope_sheet;
        std::string formula;
        bool hidden = false;
    };
    struct RemoveDefinedName {
        std::string name;
        std::optional<std::string> scope_sheet;
    };
    struct SetDateSystem {
        std::string date_system;
    };
    struct SetCalculationHints {
        std::optional<std::string> mode;
        std::optional<std::uint32_t> calculation_id;
        std::optional<bool> full_calculation_on_load;
        std::optional<bool> force_full_calculation;
        std::optional<bool> iterative_calculation;
    };
    std::variant<SetValue, SetFormula, ClearCell, SetNumberFormat, AddSheet, RenameSheet, SetSheetVisibility,
                 SetDefinedName, RemoveDefinedName, SetDateSystem, SetCalculationHints>
        change;
};

/// One table edit of a second-version batch: "rename_table",
/// "rename_table_column", "resize_table_rows".
struct TableChangeV2Dto {
    struct RenameTable {
        std::uint32_t table_id = 0;
        std::string new_display_name;
    };
    struct RenameTableColumn {
        std::uint32_t table_id = 0;
        std::uint32_t column_id = 0;
        std::string new_name;
    };
    struct ResizeTableRows {
        std::uint32_t table_id = 0;
        std::uint32_t first_data_row = 0;
        std::uint32_t last_data_row = 0;
    };
    std::variant<RenameTable, RenameTableColumn, ResizeTableRows> change;
};

/// The workbook alternative first, then the table alternative.
using WorkbookChangeV2Dto = std::variant<WorkbookChangeDto, TableChangeV2Dto>;

/// An empty list is a valid record; the session refuses the empty batch.
struct EditBatchDto {
    std::vector<WorkbookChangeDto> changes;
};

struct EditBatchV2Dto {
    std::vector<WorkbookChangeV2Dto> changes;
};

// --- Field lists -------------------------------------------------------------
// The one description of each record's JSON form, read by both readers of a
// batch (the text's and the Python list's): the record's tag, and its fields
// in declared order (the order of the positional form), each the JSON key and
// the member it fills. Whether a field may be left out, and what JSON value it
// holds, follow from the member's type, so they cannot drift from the record.

/// The value a field holds: one of the readable types, or an optional one,
/// which may be left out or given as null.
template <typename Member>
struct FieldValueOf {
    using type = Member;
    static constexpr bool optional = false;
};
template <typename Inner>
struct FieldValueOf<std::optional<Inner>> {
    using type = Inner;
    static constexpr bool optional = true;
};

template <typename Value>
inline constexpr bool is_readable_field_value =
    std::is_same_v<Value, std::string> || std::is_same_v<Value, std::uint32_t> || std::is_same_v<Value, double>
    || std::is_same_v<Value, bool> || std::is_same_v<Value, WritableCellValueDto>;

/// One field: its JSON key and the member it fills.
template <typename Record, typename Member>
struct RecordField {
    using record_type = Record;
    using value_type = typename FieldValueOf<Member>::type;
    static constexpr bool optional = FieldValueOf<Member>::optional;
    static_assert(is_readable_field_value<value_type>,
                  "a field holds a text, a u32, an f64, a boolean or a cell value, or an optional one of these");

    std::string_view name;
    Member Record::* member;
};

template <typename Record, typename Member>
constexpr RecordField<Record, Member> record_field(std::string_view name, Member Record::* member)
{
    return {name, member};
}

/// The tag ("kind"), the name failure texts give the record, and the field
/// list of a record; defined below for every alternative of the change and
/// cell value variants, and for nothing else.
template <typename Record>
struct EditRecord;

// One record's entry; a field's JSON key is its member's name.
#define BX_EDIT_RECORD(Holder, Record, kind_tag, ...)                                                                  \
    template <>                                                                                                        \
    struct EditRecord<Holder::Record> {                                                                                \
        using Self = Holder::Record;                                                                                   \
        static constexpr std::string_view tag = kind_tag;                                                              \
        static constexpr std::string_view name = #Record;                                                              \
        static constexpr std::tuple fields{__VA_ARGS__};                                                               \
    };
#define BX_EDIT_FIELD(member) record_field(#member, &Self::member)

BX_EDIT_RECORD(WritableCellValueDto, Blank, "blank")
BX_EDIT_RECORD(WritableCellValueDto, Number, "number", BX_EDIT_FIELD(value))
BX_EDIT_RECORD(WritableCellValueDto, Text, "text", BX_EDIT_FIELD(value))
BX_EDIT_RECORD(WritableCellValueDto, Logical, "logical", BX_EDIT_FIELD(value))
BX_EDIT_RECORD(WritableCellValueDto, Error, "error", BX_EDIT_FIELD(value))

BX_EDIT_RECORD(WorkbookChangeDto, SetValue, "set_value", BX_EDIT_FIELD(sheet), BX_EDIT_FIELD(address),
               BX_EDIT_FIELD(value))
BX_EDIT_RECORD(WorkbookChangeDto, SetFormula, "set_formula", BX_EDIT_FIELD(sheet), BX_EDIT_FIELD(address),
               BX_EDIT_FIELD(formula), BX_EDIT_FIELD(dynamic_range))
BX_EDIT_RECORD(WorkbookChangeDto, ClearCell, "clear_cell", BX_EDIT_FIELD(sheet), BX_EDIT_FIELD(address))
BX_EDIT_RECORD(WorkbookChangeDto, SetNumberFormat, "set_number_format", BX_EDIT_FIELD(sheet), BX_EDIT_FIELD(address),
               BX_EDIT_FIELD(id), BX_EDIT_FIELD(code), BX_EDIT_FIELD(format_kind))
BX_EDIT_RECORD(WorkbookChangeDto, AddSheet, "add_sheet", BX_EDIT_FIELD(name))
BX_EDIT_RECORD(WorkbookChangeDto, RenameSheet, "rename_sheet", BX_EDIT_FIELD(sheet), BX_EDIT_FIELD(new_name))
BX_EDIT_RECORD(WorkbookChangeDto, SetSheetVisibility, "set_sheet_visibility", BX_EDIT_FIELD(sheet),
               BX_EDIT_FIELD(visibility))
BX_EDIT_RECORD(WorkbookChangeDto, SetDefinedName, "set_defined_name", BX_EDIT_FIELD(name), BX_EDIT_FIELD(scope_sheet),
               BX_EDIT_FIELD(formula), BX_EDIT_FIELD(hidden))
BX_EDIT_RECORD(WorkbookChangeDto, RemoveDefinedName, "remove_defined_name", BX_EDIT_FIELD(name),
               BX_EDIT_FIELD(scope_sheet))
BX_EDIT_RECORD(WorkbookChangeDto, SetDateSystem, "set_date_system", BX_EDIT_FIELD(date_system))
BX_EDIT_RECORD(WorkbookChangeDto, SetCalculationHints, "set_calculation_hints", BX_EDIT_FIELD(mode),
               BX_EDIT_FIELD(calculation_id), BX_EDIT_FIELD(full_calculation_on_load),
               BX_EDIT_FIELD(force_full_calculation), BX_EDIT_FIELD(iterative_calculation))

BX_EDIT_RECORD(TableChangeV2Dto, RenameTable, "rename_table", BX_EDIT_FIELD(table_id), BX_EDIT_FIELD(new_display_name))
BX_EDIT_RECORD(TableChangeV2Dto, RenameTableColumn, "rename_table_column", BX_EDIT_FIELD(table_id),
               BX_EDIT_FIELD(column_id), BX_EDIT_FIELD(new_name))
BX_EDIT_RECORD(TableChangeV2Dto, ResizeTableRows, "resize_table_rows", BX_EDIT_FIELD(table_id),
               BX_EDIT_FIELD(first_data_row), BX_EDIT_FIELD(last_data_row))

#undef BX_EDIT_FIELD
#undef BX_EDIT_RECORD

using CellValueVariant = decltype(WritableCellValueDto::value);
using WorkbookChangeVariant = decltype(WorkbookChangeDto::change);
using TableChangeVariant = decltype(TableChangeV2Dto::change);

template <typename Record>
concept HasFieldList = requires {
    EditRecord<Record>::tag;
    EditRecord<Record>::name;
    EditRecord<Record>::fields;
};

template <typename Variant>
inline constexpr bool every_alternative_has_field_list = false;
template <typename... Records>
inline constexpr bool every_alternative_has_field_list<std::variant<Records...>> = (HasFieldList<Records> && ...);

/// The number of fields of a record.
template <typename Record>
inline constexpr std::size_t field_count_of =
    std::tuple_size_v<std::remove_const_t<decltype(EditRecord<Record>::fields)>>;

/// The JSON keys of a record's fields, in declared order.
template <typename Record>
inline constexpr std::array<std::string_view, field_count_of<Record>> field_names_of = std::apply(
    [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.name...}; },
    EditRecord<Record>::fields);

/// Whether each of a record's fields may be left out (or given as null), in declared order.
template <typename Record>
inline constexpr std::array<bool, field_count_of<Record>> optional_fields_of = std::apply(
    [](const auto&... field) {
        return std::array<bool, sizeof...(field)>{std::remove_cvref_t<decltype(field)>::optional...};
    },
    EditRecord<Record>::fields);

/// The tags of a variant's alternatives, in the variant's order.
template <typename Variant>
inline constexpr std::array<std::string_view, 0> edit_tags_of{};
template <typename... Records>
inline constexpr std::array<std::string_view, sizeof...(Records)> edit_tags_of<std::variant<Records...>>{
    EditRecord<Records>::tag...};

/// The index of the alternative tagged `tag`, or the variant's size for an unknown tag.
template <typename Variant>
constexpr std::size_t edit_tag_index(std::string_view tag)
{
    constexpr auto& tags = edit_tags_of<Variant>;
    std::size_t index = 0;
    while (index < tags.size() && tags[index] != tag)
        ++index;
    return index;
}

namespace record_checks {

template <std::size_t count>
constexpr bool all_distinct(const std::array<std::string_view, count>& names)
{
    for (std::size_t first = 0; first < count; ++first) {
        for (std::size_t second = first + 1; second < count; ++second) {
            if (names[first] == names[second])
                return false;
        }
    }
    return true;
}

template <std::size_t count>
constexpr bool contains(const std::array<std::string_view, count>& names, std::string_view name)
{
    for (std::string_view entry : names) {
        if (entry == name)
            return true;
    }
    return false;
}

/// Distinct keys, none of them the tag's key "kind".
template <typename Variant>
inline constexpr bool fields_are_distinct = false;
template <typename... Records>
inline constexpr bool fields_are_distinct<std::variant<Records...>> =
    ((all_distinct(field_names_of<Records>) && !contains(field_names_of<Records>, "kind")) && ...);

template <std::size_t first_count, std::size_t second_count>
constexpr bool share_a_name(const std::array<std::string_view, first_count>& first,
                            const std::array<std::string_view, second_count>& second)
{
    for (std::string_view name : first) {
        if (contains(second, name))
            return true;
    }
    return false;
}

} // namespace record_checks

// A new alternative without its BX_EDIT_RECORD line stops the build here,
// not in one of the readers.
static_assert(every_alternative_has_field_list<CellValueVariant>, "a cell value kind without a field list");
static_assert(every_alternative_has_field_list<WorkbookChangeVariant>, "a workbook change kind without a field list");
static_assert(every_alternative_has_field_list<TableChangeVariant>, "a table change kind without a field list");
static_assert(record_checks::all_distinct(edit_tags_of<CellValueVariant>));
static_assert(record_checks::all_distinct(edit_tags_of<WorkbookChangeVariant>));
static_assert(record_checks::all_distinct(edit_tags_of<TableChangeVariant>));
// The text reader tries a second-version change as a workbook change first,
// the Python reader looks for a table tag first: one tag in both lists would
// make them disagree.
static_assert(!record_checks::share_a_name(edit_tags_of<WorkbookChangeVariant>, edit_tags_of<TableChangeVariant>));
static_assert(record_checks::fields_are_distinct<CellValueVariant>);
static_assert(record_checks::fields_are_distinct<WorkbookChangeVariant>);
static_assert(record_checks::fields_are_distinct<TableChangeVariant>);

} // namespace brindlex::service
