#include "brindlex/service/edit/edit_batch_reader.h"

#include "brindlex/common/common.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/service/edit/detail/json_reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <utility>

namespace brindlex::service {

namespace {

using detail::JsonFailure;
using detail::JsonKind;
using detail::JsonNode;
using detail::JsonReader;
using detail::JsonResult;
using detail::JsonTape;

// Nesting of the containers a change is read at: the envelope is 0, the
// changes array 1, a change 2 and its values from 3 on.
constexpr std::uint32_t changes_depth = 1;
constexpr std::uint32_t change_depth = 2;

enum class FieldType : std::uint8_t { Text, OptionalText, U32, OptionalU32, F64, Boolean, OptionalBoolean, CellValue };

struct FieldSpec {
    std::string_view name;
    FieldType type;
};

struct VariantSpec {
    std::string_view tag;
    std::string_view name; ///< as failure texts name it
    std::span<const FieldSpec> fields;
};

struct EnumSpec {
    std::string_view name;
    std::span<const VariantSpec> variants;
    bool unit_first; ///< the first variant takes no fields and ignores other keys (a blank cell value)
};

constexpr std::size_t max_fields = 5;

constexpr FieldSpec value_fields[] = {{"value", FieldType::F64}};
constexpr FieldSpec text_value_fields[] = {{"value", FieldType::Text}};
constexpr FieldSpec logical_value_fields[] = {{"value", FieldType::Boolean}};
constexpr VariantSpec cell_value_variants[] = {
    {"blank", "Blank", {}},
    {"number", "Number", value_fields},
    {"text", "Text", text_value_fields},
    {"logical", "Logical", logical_value_fields},
    {"error", "Error", text_value_fields},
};
constexpr EnumSpec cell_value_enum{"WritableCellValueDto", cell_value_variants, true};

constexpr FieldSpec set_value_fields[] = {
    {"sheet", FieldType::Text}, {"address", FieldType::Text}, {"value", FieldType::CellValue}};
constexpr FieldSpec set_formula_fields[] = {{"sheet", FieldType::Text},
                                            {"address", FieldType::Text},
                                            {"formula", FieldType::Text},
                                            {"dynamic_range", FieldType::OptionalText}};
constexpr FieldSpec clear_cell_fields[] = {{"sheet", FieldType::Text}, {"address", FieldType::Text}};
constexpr FieldSpec set_number_format_fields[] = {{"sheet", FieldType::Text},
                                                  {"address", FieldType::Text},
                                                  {"id", FieldType::U32},
                                                  {"code", FieldType::OptionalText},
                                                  {"format_kind", FieldType::Text}};
constexpr FieldSpec add_sheet_fields[] = {{"name", FieldType::Text}};
constexpr FieldSpec rename_sheet_fields[] = {{"sheet", FieldType::Text}, {"new_name", FieldType::Text}};
constexpr FieldSpec set_sheet_visibility_fields[] = {{"sheet", FieldType::Text}, {"visibility", FieldType::Text}};
constexpr FieldSpec set_defined_name_fields[] = {{"name", FieldType::Text},
                                                 {"scope_sheet", FieldType::OptionalText},
                                                 {"formula", FieldType::Text},
                                                 {"hidden", FieldType::Boolean}};
constexpr FieldSpec remove_defined_name_fields[] = {{"name", FieldType::Text}, {"scope_sheet", FieldType::OptionalText}};
constexpr FieldSpec set_date_system_fields[] = {{"date_system", FieldType::Text}};
constexpr FieldSpec set_calculation_hints_fields[] = {{"mode", FieldType::OptionalText},
                                                      {"calculation_id", FieldType::OptionalU32},
                                                      {"full_calculation_on_load", FieldType::OptionalBoolean},
                                                      {"force_full_calculation", FieldType::OptionalBoolean},
                                                      {"iterative_calculation", FieldType::OptionalBoolean}};
constexpr VariantSpec workbook_change_variants[] = {
    {"set_value", "SetValue", set_value_fields},
    {"set_formula", "SetFormula", set_formula_fields},
    {"clear_cell", "ClearCell", clear_cell_fields},
    {"set_number_format", "SetNumberFormat", set_number_format_fields},
    {"add_sheet", "AddSheet", add_sheet_fields},
    {"rename_sheet", "RenameSheet", rename_sheet_fields},
    {"set_sheet_visibility", "SetSheetVisibility", set_sheet_visibility_fields},
    {"set_defined_name", "SetDefinedName", set_defined_name_fields},
    {"remove_defined_name", "RemoveDefinedName", remove_defined_name_fields},
    {"set_date_system", "SetDateSystem", set_date_system_fields},
    {"set_calculation_hints", "SetCalculationHints", set_calculation_hints_fields},
};
constexpr EnumSpec workbook_change_enum{"WorkbookChangeDto", workbook_change_variants, false};

constexpr FieldSpec rename_table_fields[] = {{"table_id", FieldType::U32}, {"new_display_name", FieldType::Text}};
constexpr FieldSpec rename_table_column_fields[] = {
    {"table_id", FieldType::U32}, {"column_id", FieldType::U32}, {"new_name", FieldType::Text}};
constexpr FieldSpec resize_table_rows_fields[] = {
    {"table_id", FieldType::U32}, {"first_data_row", FieldType::U32}, {"last_data_row", FieldType::U32}};
constexpr VariantSpec table_change_variants[] = {
    {"rename_table", "RenameTable", rename_table_fields},
    {"rename_table_column", "RenameTableColumn", rename_table_column_fields},
    {"resize_table_rows", "ResizeTableRows", resize_table_rows_fields},
};
constexpr EnumSpec table_change_enum{"TableChangeV2Dto", table_change_variants, false};

static_assert(std::size(set_number_format_fields) == max_fields && std::size(set_calculation_hints_fields) == max_fields);

/// One field as read: texts stay views of the tape until the record is built.
struct FieldValue {
    bool present = false;
    std::string_view text;
    std::uint32_t u32 = 0;
    double f64 = 0;
    bool boolean = false;
};
using FieldValues = std::array<FieldValue, max_fields>;

struct TaggedRecord {
    std::size_t variant = 0;
    FieldValues fields;
    WritableCellValueDto cell; ///< the one cell-value field a record can have
};

// --- Failure texts -------------------------------------------------------

void append_backticked(std::string& sink, std::string_view name)
{
    sink += '`';
    sink += name;
    sink += '`';
}

/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <typename Names>
std::string name_list(const Names& names)
{
    std::string text;
    if (names.size() == 1) {
        append_backticked(text, names[0]);
    } else if (names.size() == 2) {
        append_backticked(text, names[0]);
        text += " or ";
        append_backticked(text, names[1]);
    } else {
        text += "one of ";
        for (std::size_t index = 0; index < names.size(); ++index) {
            if (index > 0)
                text += ", ";
            append_backticked(text, names[index]);
        }
    }
    return text;
}

std::string field_names(const VariantSpec& variant)
{
    std::array<std::string_view, max_fields> names{};
    for (std::size_t index = 0; index < variant.fields.size(); ++index)
        names[index] = variant.fields[index].name;
    return name_list(std::span<const std::string_view>(names.data(), variant.fields.size()));
}

std::string tag_names(const EnumSpec& spec)
{
    std::array<std::string_view, std::size(workbook_change_variants)> names{};
    for (std::size_t index = 0; index < spec.variants.size(); ++index)
        names[index] = spec.variants[index].tag;
    return name_list(std::span<const std::string_view>(names.data(), spec.variants.size()));
}

std::string float_text(double value)
{
    // The shortest digits that read back to the same float, written out
    // without an exponent, with ".0" on integral values.
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    assert(error == std::errc() && "a double fits the buffer");
    std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    std::string text;
    if (scientific.front() == '-') {
        text += '-';
        scientific.remove_prefix(1);
    }
    std::size_t exponent_at = scientific.find('e');
    std::string digits;
    for (char character : scientific.substr(0, exponent_at)) {
        if (character != '.')
            digits += character;
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(exponent_at + 1);
    if (exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    long point = static_cast<long>(exponent) + 1; // digits before the decimal point
    auto count = static_cast<long>(digits.size());
    if (point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else if (point >= count) {
        text += digits;
        text.append(static_cast<std::size_t>(point - count), '0');
        text += ".0";
    } else {
        text += digits.substr(0, static_cast<std::size_t>(point));
        text += '.';
        text += digits.substr(static_cast<std::size_t>(point));
    }
    return text;
}

/// A string as failure texts quote it: quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view value)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "\"";
    for (char character : value) {
        auto byte = static_cast<unsigned char>(character);
        switch (character) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\0':
            text += "\\0";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                text += "\\u{";
                if (byte >= 0x10)
                    text += hex[byte >> 4];
                text += hex[byte & 0xF];
                text += '}';
            } else {
                text += character;
            }
        }
    }
    text += '"';
    return text;
}

std::string found_text(const JsonTape& tape, std::uint32_t index)
{
    const JsonNode& node = tape.node(index);
    switch (node.kind) {
    case JsonKind::Null:
        return "null";
    case JsonKind::Boolean:
        return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonKind::Unsigned:
        return "integer `" + std::to_string(node.unsigned_value) + "`";
    case JsonKind::Signed:
        return "integer `" + std::to_string(node.signed_value) + "`";
    case JsonKind::Float:
        return "floating point `" + float_text(node.float_value) + "`";
    case JsonKind::String:
        return "string " + quoted_text(tape.text(index));
    case JsonKind::Array:
        return "sequence";
    case JsonKind::Object:
        return "map";
    }
    return "map";
}

JsonFailure invalid_type(const JsonTape& tape, std::uint32_t index, std::string_view expected, std::size_t position)
{
    std::string message = "invalid type: " + found_text(tape, index) + ", expected ";
    message += expected;
    return {std::move(message), position};
}

JsonFailure invalid_type_at_once(const char* found, std::string_view expected, std::size_t position)
{
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return {std::move(message), position};
}

std::string enum_expected(const EnumSpec& spec) { return "internally tagged enum " + std::string(spec.name); }

// --- Field values ----------------------------------------------------------

JsonResult<void> read_tagged_node(const JsonTape& tape, const EnumSpec& spec, std::uint32_t index,
                                  TaggedRecord& record, std::size_t position);

WritableCellValueDto cell_value_from(TaggedRecord& record)
{
    FieldValue& value = record.fields[0];
    switch (record.variant) {
    case 0:
        return WritableCellValueDto{WritableCellValueDto::Blank{}};
    case 1:
        return WritableCellValueDto{WritableCellValueDto::Number{value.f64}};
    case 2:
        return WritableCellValueDto{WritableCellValueDto::Text{std::string(value.text)}};
    case 3:
        return WritableCellValueDto{WritableCellValueDto::Logical{value.boolean}};
    case 4:
        return WritableCellValueDto{WritableCellValueDto::Error{std::string(value.text)}};
    }
    assert(false && "five cell value variants");
    return WritableCellValueDto{};
}

JsonResult<void> read_u32(const JsonTape& tape, std::uint32_t index, FieldValue& value, std::size_t position)
{
    const JsonNode& node = tape.node(index);
    if (node.kind == JsonKind::Unsigned) {
        if (node.unsigned_value > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(JsonFailure{
                "invalid value: integer `" + std::to_string(node.unsigned_value) + "`, expected u32", position});
        value.u32 = static_cast<std::uint32_t>(node.unsigned_value);
        return {};
    }
    if (node.kind == JsonKind::Signed)
        return std::unexpected(
            JsonFailure{"invalid value: integer `" + std::to_string(node.signed_value) + "`, expected u32", position});
    return std::unexpected(invalid_type(tape, index, "u32", position));
}

bool is_optional(FieldType type)
{
    return type == FieldType::OptionalText || type == FieldType::OptionalU32 || type == FieldType::OptionalBoolean;
}

/// The variant's field number `field`, read from the node at `index` into the record.
JsonResult<void> read_field_value(const JsonTape& tape, const VariantSpec& variant, std::size_t field,
                                  std::uint32_t index, TaggedRecord& record, std::size_t position)
{
    const FieldType type = variant.fields[field].type;
    FieldValue& value = record.fields[field];
    WritableCellValueDto& cell = record.cell;
    const JsonNode& node = tape.node(index);
    if (is_optional(type) && node.kind == JsonKind::Null)
        return {};
    value.present = true;
    switch (type) {
    case FieldType::Text:
    case FieldType::OptionalText:
        if (node.kind != JsonKind::String)
            return std::unexpected(invalid_type(tape, index, "a string", position));
        value.text = tape.text(index);
        return {};
    case FieldType::U32:
    case FieldType::OptionalU32:
        return read_u32(tape, index, value, position);
    case FieldType::F64:
        if (node.kind == JsonKind::Unsigned)
            value.f64 = static_cast<double>(node.unsigned_value);
        else if (node.kind == JsonKind::Signed)
            value.f64 = static_cast<double>(node.signed_value);
        else if (node.kind == JsonKind::Float)
            value.f64 = node.float_value;
        else
            return std::unexpected(invalid_type(tape, index, "f64", position));
        return {};
    case FieldType::Boolean:
    case FieldType::OptionalBoolean:
        if (node.kind != JsonKind::Boolean)
            return std::unexpected(invalid_type(tape, index, "a boolean", position));
        value.boolean = node.boolean;
        return {};
    case FieldType::CellValue: {
        TaggedRecord record;
        if (auto read = read_tagged_node(tape, cell_value_enum, index, record, position); !read)
            return read;
        cell = cell_value_from(record);
        return {};
    }
    }
    return {};
}

/// Object entries from `first` (key node, value subtree, ...), read as the
/// variant's fields in text order; "kind" entries are the tag and skipped.
JsonResult<void> read_object_fields(const JsonTape& tape, const EnumSpec& spec, std::size_t variant_index,
                                    std::uint32_t first, std::uint32_t count, TaggedRecord& record,
                                    std::size_t position)
{
    const VariantSpec& variant = spec.variants[variant_index];
    if (spec.unit_first && variant_index == 0)
        return {}; // a blank value ignores every other key
    std::array<bool, max_fields> seen{};
    std::uint32_t key = first;
    for (std::uint32_t entry = 0; entry < count; ++entry) {
        std::uint32_t value = key + 1;
        std::string_view name = tape.text(key);
        std::uint32_t next_key = tape.next(value);
        if (name == "kind") {
            key = next_key;
            continue;
        }
        std::size_t field = 0;
        while (field < variant.fields.size() && variant.fields[field].name != name)
            ++field;
        if (field == variant.fields.size())
            return std::unexpected(JsonFailure{
                "unknown field `" + std::string(name) + "`, expected " + field_names(variant), position});
        if (seen[field])
            return std::unexpected(JsonFailure{"duplicate field `" + std::string(name) + "`", position});
        seen[field] = true;
        if (auto read = read_field_value(tape, variant, field, value, record, position); !read)
            return read;
        key = next_key;
    }
    for (std::size_t field = 0; field < variant.fields.size(); ++field) {
        if (!seen[field] && !is_optional(variant.fields[field].type))
            return std::unexpected(
                JsonFailure{"missing field `" + std::string(variant.fields[field].name) + "`", position});
    }
    return {};
}

std::string length_expected(const EnumSpec& spec, const VariantSpec& variant)
{
    std::size_t count = variant.fields.size();
    return "struct variant " + std::string(spec.name) + "::" + std::string(variant.name) + " with "
           + std::to_string(count) + (count == 1 ? " element" : " elements");
}

/// Array elements from `first`, read as the variant's fields in declared order.
JsonResult<void> read_positional_fields(const JsonTape& tape, const EnumSpec& spec, std::size_t variant_index,
                                        std::uint32_t first, std::uint32_t count, TaggedRecord& record,
                                        std::size_t position)
{
    const VariantSpec& variant = spec.variants[variant_index];
    std::uint32_t element = first;
    for (std::size_t field = 0; field < variant.fields.size(); ++field) {
        if (field >= count)
            return std::unexpected(JsonFailure{
                "invalid length " + std::to_string(field) + ", expected " + length_expected(spec, variant), position});
        if (auto read = read_field_value(tape, variant, field, element, record, position); !read)
            return read;
        element = tape.next(element);
    }
    if (count > variant.fields.size()) {
        std::size_t expected = variant.fields.size();
        return std::unexpected(JsonFailure{"invalid length " + std::to_string(count) + ", expected "
                                               + std::to_string(expected)
                                               + (expected == 1 ? " element in sequence" : " elements in sequence"),
                                           position});
    }
    return {};
}

JsonResult<std::size_t> variant_by_tag(const EnumSpec& spec, std::string_view tag, std::size_t position)
{
    for (std::size_t index = 0; index < spec.variants.size(); ++index) {
        if (spec.variants[index].tag == tag)
            return index;
    }
    return std::unexpected(
        JsonFailure{"unknown variant `" + std::string(tag) + "`, expected " + tag_names(spec), position});
}

/// A buffered tag: its text, or a variant index.
JsonResult<std::size_t> variant_by_tag_node(const JsonTape& tape, const EnumSpec& spec, std::uint32_t index,
                                            std::size_t position)
{
    const JsonNode& node = tape.node(index);
    if (node.kind == JsonKind::String)
        return variant_by_tag(spec, tape.text(index), position);
    if (node.kind == JsonKind::Unsigned) {
        if (node.unsigned_value < spec.variants.size())
            return static_cast<std::size_t>(node.unsigned_value);
        return std::unexpected(JsonFailure{"invalid value: integer `" + std::to_string(node.unsigned_value)
                                               + "`, expected variant index 0 <= i < "
                                               + std::to_string(spec.variants.size()),
                                           position});
    }
    return std::unexpected(invalid_type(tape, index, "variant identifier", position));
}

/// A tagged record read from a buffered value (a cell value, or a whole
/// change of a second-version batch).
JsonResult<void> read_tagged_node(const JsonTape& tape, const EnumSpec& spec, std::uint32_t index,
                                  TaggedRecord& record, std::size_t position)
{
    const JsonNode& node = tape.node(index);
    if (node.kind == JsonKind::Object) {
        std::optional<std::size_t> variant;
        std::uint32_t key = index + 1;
        for (std::uint32_t entry = 0; entry < node.count; ++entry) {
            std::uint32_t value = key + 1;
            if (tape.text(key) == "kind") {
                if (variant)
                    return std::unexpected(JsonFailure{"duplicate field `kind`", position});
                auto found = variant_by_tag_node(tape, spec, value, position);
                if (!found)
                    return std::unexpected(std::move(found).error());
                variant = *found;
            }
            key = tape.next(value);
        }
        if (!variant)
            return std::unexpected(JsonFailure{"missing field `kind`", position});
        record.variant = *variant;
        return read_object_fields(tape, spec, record.variant, index + 1, node.count, record, position);
    }
    if (node.kind == JsonKind::Array) {
        if (node.count == 0)
            return std::unexpected(JsonFailure{"missing field `kind`", position});
        auto found = variant_by_tag_node(tape, spec, index + 1, position);
        if (!found)
            return std::unexpected(std::move(found).error());
        record.variant = *found;
        return read_positional_fields(tape, spec, record.variant, tape.next(index + 1), node.count - 1, record,
                                      position);
    }
    return std::unexpected(invalid_type(tape, index, enum_expected(spec), position));
}

// --- Records -------------------------------------------------------------

std::string owned(const FieldValue& value) { return std::string(value.text); }

std::optional<std::string> owned_optional(const FieldValue& value)
{
    if (!value.present)
        return std::nullopt;
    return std::string(value.text);
}

std::optional<std::uint32_t> optional_u32(const FieldValue& value)
{
    return value.present ? std::optional<std::uint32_t>(value.u32) : std::nullopt;
}

std::optional<bool> optional_boolean(const FieldValue& value)
{
    return value.present ? std::optional<bool>(value.boolean) : std::nullopt;
}

/// Builds the change in place, the texts copied out of the tape.
void emplace_workbook_change(TaggedRecord& record, WorkbookChangeDto& out)
{
    FieldValues& v = record.fields;
    using Dto = WorkbookChangeDto;
    auto& change = out.change;
    switch (record.variant) {
    case 0:
        change.emplace<Dto::SetValue>(Dto::SetValue{owned(v[0]), owned(v[1]), std::move(record.cell)});
        return;
    case 1:
        change.emplace<Dto::SetFormula>(Dto::SetFormula{owned(v[0]), owned(v[1]), owned(v[2]), owned_optional(v[3])});
        return;
    case 2:
        change.emplace<Dto::ClearCell>(Dto::ClearCell{owned(v[0]), owned(v[1])});
        return;
    case 3:
        change.emplace<Dto::SetNumberFormat>(
            Dto::SetNumberFormat{owned(v[0]), owned(v[1]), v[2].u32, owned_optional(v[3]), owned(v[4])});
        return;
    case 4:
        change.emplace<Dto::AddSheet>(Dto::AddSheet{owned(v[0])});
        return;
    case 5:
        change.emplace<Dto::RenameSheet>(Dto::RenameSheet{owned(v[0]), owned(v[1])});
        return;
    case 6:
        change.emplace<Dto::SetSheetVisibility>(Dto::SetSheetVisibility{owned(v[0]), owned(v[1])});
        return;
    case 7:
        change.emplace<Dto::SetDefinedName>(
            Dto::SetDefinedName{owned(v[0]), owned_optional(v[1]), owned(v[2]), v[3].boolean});
        return;
    case 8:
        change.emplace<Dto::RemoveDefinedName>(Dto::RemoveDefinedName{owned(v[0]), owned_optional(v[1])});
        return;
    case 9:
        change.emplace<Dto::SetDateSystem>(Dto::SetDateSystem{owned(v[0])});
        return;
    case 10:
        change.emplace<Dto::SetCalculationHints>(
            Dto::SetCalculationHints{owned_optional(v[0]), optional_u32(v[1]), optional_boolean(v[2]),
                                     optional_boolean(v[3]), optional_boolean(v[4])});
        return;
    }
    assert(false && "eleven workbook change variants");
}

void emplace_table_change(TaggedRecord& record, TableChangeV2Dto& out)
{
    FieldValues& v = record.fields;
    using Dto = TableChangeV2Dto;
    switch (record.variant) {
    case 0:
        out.change.emplace<Dto::RenameTable>(Dto::RenameTable{v[0].u32, owned(v[1])});
        return;
    case 1:
        out.change.emplace<Dto::RenameTableColumn>(Dto::RenameTableColumn{v[0].u32, v[1].u32, owned(v[2])});
        return;
    case 2:
        out.change.emplace<Dto::ResizeTableRows>(Dto::ResizeTableRows{v[0].u32, v[1].u32, v[2].u32});
        return;
    }
    assert(false && "three table change variants");
}

// --- Reading the text ------------------------------------------------------

/// The tag of a first-version change, read from the text as it comes: only a
/// string names a variant, and an unknown one fails at once.
JsonResult<std::size_t> read_direct_tag(JsonReader& reader, JsonTape& tape, const EnumSpec& spec)
{
    char next = reader.peek();
    if (reader.at_end())
        return std::unexpected(reader.failure("EOF while parsing a value"));
    if (next == '[')
        return std::unexpected(invalid_type_at_once("sequence", "variant identifier", reader.position()));
    if (next == '{')
        return std::unexpected(invalid_type_at_once("map", "variant identifier", reader.position()));
    std::uint32_t mark = tape.size();
    auto tag = reader.read_value(tape, change_depth + 1);
    if (!tag)
        return std::unexpected(std::move(tag).error());
    if (tape.node(*tag).kind != JsonKind::String)
        return std::unexpected(invalid_type(tape, *tag, "variant identifier", reader.position()));
    auto variant = variant_by_tag(spec, tape.text(*tag), reader.position());
    tape.truncate(mark);
    return variant;
}

/// After an element or entry of a container: "," (more follow) or the closing byte.
JsonResult<bool> read_separator(JsonReader& reader, char close)
{
    bool is_object = close == '}';
    char next = reader.peek();
    if (next == ',') {
        reader.advance();
        if (reader.peek() == close)
            return std::unexpected(reader.failure("trailing comma"));
        if (reader.at_end())
            return std::unexpected(reader.failure(is_object ? "EOF while parsing an object" : "EOF while parsing a list"));
        return true;
    }
    if (next == close) {
        reader.advance();
        return false;
    }
    if (reader.at_end())
        return std::unexpected(reader.failure(is_object ? "EOF while parsing an object" : "EOF while parsing a list"));
    return std::unexpected(reader.failure(is_object ? "expected `,` or `}`" : "expected `,` or `]`"));
}

/// An object key and its ":"; answers the key's node.
JsonResult<std::uint32_t> read_key(JsonReader& reader, JsonTape& tape)
{
    char next = reader.peek();
    if (reader.at_end())
        return std::unexpected(reader.failure("EOF while parsing an object"));
    if (next != '"')
        return std::unexpected(reader.failure("key must be a string"));
    return reader.read_string(tape);
}

JsonResult<void> read_colon(JsonReader& reader)
{
    char next = reader.peek();
    if (next != ':')
        return std::unexpected(reader.failure(reader.at_end() ? "EOF while parsing an object" : "expected `:`"));
    reader.advance();
    return {};
}

/// A change of a first-version batch. Its own keys are scanned as they come
/// (the tag checked at once); their values are buffered and read as fields
/// once the whole change has been scanned.
JsonResult<void> read_change(JsonReader& reader, JsonTape& tape, std::vector<WorkbookChangeDto>& changes)
{
    tape.clear();
    const EnumSpec& spec = workbook_change_enum;
    char next = reader.peek();
    TaggedRecord record;
    if (next == '{') {
        BX_TRY(reader.enter(change_depth));
        reader.advance();
        std::optional<std::size_t> variant;
        std::uint32_t count = 0;
        bool more = reader.peek() != '}';
        if (!more)
            reader.advance();
        while (more) {
            auto key = BX_TRY(read_key(reader, tape));
            BX_TRY(read_colon(reader));
            if (tape.text(key) == "kind") {
                if (variant)
                    return std::unexpected(reader.failure("duplicate field `kind`"));
                tape.truncate(key);
                variant = BX_TRY(read_direct_tag(reader, tape, spec));
            } else {
                BX_TRY(reader.read_value(tape, change_depth + 1));
                ++count;
            }
            more = BX_TRY(read_separator(reader, '}'));
        }
        if (!variant)
            return std::unexpected(reader.failure("missing field `kind`"));
        record.variant = *variant;
        BX_TRY(read_object_fields(tape, spec, record.variant, 0, count, record, reader.position()));
        emplace_workbook_change(record, changes.emplace_back());
        return {};
    }
    if (next == '[') {
        BX_TRY(reader.enter(change_depth));
        reader.advance();
        if (reader.peek() == ']') {
            reader.advance();
            return std::unexpected(reader.failure("missing field `kind`"));
        }
        record.variant = BX_TRY(read_direct_tag(reader, tape, spec));
        std::uint32_t count = 0;
        bool more = BX_TRY(read_separator(reader, ']'));
        while (more) {
            BX_TRY(reader.read_value(tape, change_depth + 1));
            ++count;
            more = BX_TRY(read_separator(reader, ']'));
        }
        BX_TRY(read_positional_fields(tape, spec, record.variant, 0, count, record, reader.position()));
        emplace_workbook_change(record, changes.emplace_back());
        return {};
    }
    auto value = BX_TRY(reader.read_value(tape, change_depth));
    return std::unexpected(invalid_type(tape, value, enum_expected(spec), reader.position()));
}

/// The longest reason an unmatched change's note quotes: it may repeat a key
/// or a text of the change.
constexpr std::size_t max_unmatched_reason_bytes = 256;

/// Which change matched neither alternative (its index in the list) and why
/// the workbook reading refused it; a change whose tag only the table
/// alternative knows is better told by that one's reason.
std::string unmatched_change_note(std::size_t index, std::string_view workbook_reason, std::string_view table_reason)
{
    constexpr std::string_view unknown_tag = "unknown variant `";
    const bool table_tag = workbook_reason.starts_with(unknown_tag) && !table_reason.starts_with(unknown_tag);
    std::string note = "changes[" + std::to_string(index) + "] as a " + (table_tag ? "table" : "workbook")
                     + " change: ";
    append_detail_text(note, table_tag ? table_reason : workbook_reason, max_unmatched_reason_bytes);
    return note;
}

/// A change of a second-version batch: read whole, then as a workbook change,
/// then as a table change.
JsonResult<void> read_change_v2(JsonReader& reader, JsonTape& tape, std::vector<WorkbookChangeV2Dto>& changes)
{
    tape.clear();
    auto value = BX_TRY(reader.read_value(tape, change_depth));
    std::size_t position = reader.position();
    TaggedRecord record;
    auto as_workbook_change = read_tagged_node(tape, workbook_change_enum, value, record, position);
    if (as_workbook_change) {
        emplace_workbook_change(record, std::get<0>(changes.emplace_back(std::in_place_index<0>)));
        return {};
    }
    record = TaggedRecord();
    auto as_table_change = read_tagged_node(tape, table_change_enum, value, record, position);
    if (as_table_change) {
        TableChangeV2Dto table{TableChangeV2Dto::ResizeTableRows{}};
        emplace_table_change(record, table);
        changes.emplace_back(std::move(table));
        return {};
    }
    return std::unexpected(JsonFailure{"data did not match any variant of untagged enum WorkbookChangeV2Dto", position,
                                       unmatched_change_note(changes.size(), as_workbook_change.error().message,
                                                             as_table_change.error().message)});
}

/// Room for the changes, reserved once so the list is not moved as it grows.
/// The smallest change a caller writes takes more than 32 bytes of text; only
/// the part of the reservation that is filled is ever touched, and a list
/// past the bound simply grows.
std::size_t change_count_bound(std::string_view rest)
{
    constexpr std::size_t bytes_per_change = 32;
    constexpr std::size_t max_reserved_changes = 1 << 20;
    return std::min(rest.size() / bytes_per_change, max_reserved_changes);
}

/// The value of "changes": an array of changes, each read by `read_one`.
template <typename Change, typename ReadOne>
JsonResult<void> read_changes(JsonReader& reader, JsonTape& tape, std::vector<Change>& changes, ReadOne read_one)
{
    char next = reader.peek();
    if (reader.at_end())
        return std::unexpected(reader.failure("EOF while parsing a value"));
    if (next == '{')
        return std::unexpected(invalid_type_at_once("map", "a sequence", reader.position()));
    if (next != '[') {
        tape.clear();
        auto value = BX_TRY(reader.read_value(tape, changes_depth));
        return std::unexpected(invalid_type(tape, value, "a sequence", reader.position()));
    }
    BX_TRY(reader.enter(changes_depth));
    reader.advance();
    changes.reserve(change_count_bound(reader.rest()));
    bool more = reader.peek() != ']';
    if (!more)
        reader.advance();
    while (more) {
        BX_TRY(read_one(reader, tape, changes));
        more = BX_TRY(read_separator(reader, ']'));
    }
    return {};
}

template <typename Change, typename ReadOne>
JsonResult<std::vector<Change>> read_envelope(std::string_view text, std::string_view record_name, ReadOne read_one)
{
    JsonReader reader(text);
    JsonTape tape(text);
    std::vector<Change> changes;
    if (text.size() > max_edit_batch_text_bytes)
        return std::unexpected(JsonFailure{"max_edit_batch_text_bytes: " + std::to_string(text.size()) + " > "
                                               + std::to_string(max_edit_batch_text_bytes),
                                           0});
    char next = reader.peek();
    if (reader.at_end())
        return std::unexpected(reader.failure("EOF while parsing a value"));
    if (next == '{') {
        BX_TRY(reader.enter(0));
        reader.advance();
        bool seen = false;
        bool more = reader.peek() != '}';
        if (!more)
            reader.advance();
        while (more) {
            tape.clear();
            auto key = BX_TRY(read_key(reader, tape));
            if (tape.text(key) != "changes")
                return std::unexpected(
                    reader.failure("unknown field `" + std::string(tape.text(key)) + "`, expected `changes`"));
            if (seen)
                return std::unexpected(reader.failure("duplicate field `changes`"));
            seen = true;
            BX_TRY(read_colon(reader));
            BX_TRY(read_changes(reader, tape, changes, read_one));
            more = BX_TRY(read_separator(reader, '}'));
        }
        if (!seen)
            return std::unexpected(reader.failure("missing field `changes`"));
    } else if (next == '[') {
        BX_TRY(reader.enter(0));
        reader.advance();
        if (reader.peek() == ']') {
            reader.advance();
            return std::unexpected(reader.failure("invalid length 0, expected struct " + std::string(record_name)
                                                  + " with 1 element"));
        }
        BX_TRY(read_changes(reader, tape, changes, read_one));
        char after = reader.peek();
        if (after == ',') {
            reader.advance();
            return std::unexpected(reader.failure(reader.peek() == ']' ? "trailing comma" : "trailing characters"));
        }
        if (after != ']')
            return std::unexpected(reader.failure(reader.at_end() ? "EOF while parsing a list" : "expected `,` or `]`"));
        reader.advance();
    } else {
        auto value = BX_TRY(reader.read_value(tape, 0));
        return std::unexpected(invalid_type(tape, value, "struct " + std::string(record_name), reader.position()));
    }
    (void)reader.peek();
    if (!reader.at_end())
        return std::unexpected(reader.failure("trailing characters"));
    return changes;
}

EditBatchTextError text_error(std::string_view text, const JsonFailure& failure)
{
    return EditBatchTextError{detail::json_failure_text(text, failure)};
}

} // namespace

std::expected<EditBatchDto, EditBatchTextError> read_edit_batch(std::string_view text)
{
    auto changes = read_envelope<WorkbookChangeDto>(text, "EditBatchDto", read_change);
    if (!changes)
        return std::unexpected(text_error(text, changes.error()));
    return EditBatchDto{std::move(*changes)};
}

std::expected<EditBatchV2Dto, EditBatchTextError> read_edit_batch_v2(std::string_view text)
{
    auto changes = read_envelope<WorkbookChangeV2Dto>(text, "EditBatchV2Dto", read_change_v2);
    if (!changes)
        return std::unexpected(text_error(text, changes.error()));
    return EditBatchV2Dto{std::move(*changes)};
}

} // namespace brindlex::service
