// The batch records read from the JSON text: each record's fields read from its
// field list, a first-version change's tag checked as it comes, and a failure's
// note naming the change, its kind and its field.
#include "brindlex/service/edit/edit_batch_reader.h"

#include "brindlex/common/common.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/service/edit/detail/json_reader.h"
#include "brindlex/service/service_limits.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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

/// What failure texts say of a variant of records beyond its records' field
/// lists: the name of the whole, and whether its first alternative is a unit
/// that ignores every key but the tag (a blank cell value).
template <typename Variant>
struct TaggedEnum;
template <>
struct TaggedEnum<CellValueVariant> {
    static constexpr std::string_view name = "WritableCellValueDto";
    static constexpr bool unit_first = true;
};
template <>
struct TaggedEnum<WorkbookChangeVariant> {
    static constexpr std::string_view name = "WorkbookChangeDto";
    static constexpr bool unit_first = false;
};
template <>
struct TaggedEnum<TableChangeVariant> {
    static constexpr std::string_view name = "TableChangeV2Dto";
    static constexpr bool unit_first = false;
};

/// Reads the fields of one alternative from the tape into the variant, the
/// alternative made in place: object entries from `first` in text order, or
/// array elements from `first` in declared order.
template <typename Variant>
using ReadAlternative = JsonResult<void> (*)(const JsonTape& tape, std::uint32_t first, std::uint32_t count,
                                             Variant& out, std::size_t position);

/// One alternative of a variant of records, found by its tag (or its index).
template <typename Variant>
struct Alternative {
    std::string_view tag;
    ReadAlternative<Variant> read_object;
    ReadAlternative<Variant> read_positional;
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


template <typename Variant>
std::string enum_expected()
{
    return "internally tagged enum " + std::string(TaggedEnum<Variant>::name);
}

// --- Field values ----------------------------------------------------------

template <typename Variant>
JsonResult<void> read_tagged_node(const JsonTape& tape, std::uint32_t index, Variant& out, std::size_t position);

JsonResult<void> read_value(const JsonTape& tape, std::uint32_t index, std::string& out, std::size_t position)
{
    if (tape.node(index).kind != JsonKind::String)
        return std::unexpected(invalid_type(tape, index, "a string", position));
    out.assign(tape.text(index));
    return {};
}

JsonResult<void> read_value(const JsonTape& tape, std::uint32_t index, std::uint32_t& out, std::size_t position)
{
    const JsonNode& node = tape.node(index);
    if (node.kind == JsonKind::Unsigned) {
        if (node.unsigned_value > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(JsonFailure{
                "invalid value: integer `" + std::to_string(node.unsigned_value) + "`, expected u32", position});
        out = static_cast<std::uint32_t>(node.unsigned_value);
        return {};
    }
    if (node.kind == JsonKind::Signed)
        return std::unexpected(
            JsonFailure{"invalid value: integer `" + std::to_string(node.signed_value) + "`, expected u32", position});
    return std::unexpected(invalid_type(tape, index, "u32", position));
}

JsonResult<void> read_value(const JsonTape& tape, std::uint32_t index, double& out, std::size_t position)
{
    const JsonNode& node = tape.node(index);
    if (node.kind == JsonKind::Unsigned)
        out = static_cast<double>(node.unsigned_value);
    else if (node.kind == JsonKind::Signed)
        out = static_cast<double>(node.signed_value);
    else if (node.kind == JsonKind::Float)
        out = node.float_value;
    else
        return std::unexpected(invalid_type(tape, index, "f64", position));
    return {};
}

JsonResult<void> read_value(const JsonTape& tape, std::uint32_t index, bool& out, std::size_t position)
{
    const JsonNode& node = tape.node(index);
    if (node.kind != JsonKind::Boolean)
        return std::unexpected(invalid_type(tape, index, "a boolean", position));
    out = node.boolean;
    return {};
}

JsonResult<void> read_value(const JsonTape& tape, std::uint32_t index, WritableCellValueDto& out,
                            std::size_t position)
{
    return read_tagged_node(tape, index, out.value, position);
}

/// Whether each of a record's fields holds a cell value, in declared order.
template <typename Record>
constexpr auto cell_value_fields = std::apply(
    [](const auto&... field) {
        return std::array<bool, sizeof...(field)>{
            std::is_same_v<typename std::remove_cvref_t<decltype(field)>::value_type, WritableCellValueDto>...};
    },
    EditRecord<Record>::fields);

/// Names the record's field number `field` as the place of a failure. A
/// record holding the field's record (a change holding a cell value) names
/// its own field after, so the change's field is the one kept.
template <typename Record>
JsonFailure at_field(JsonFailure failure, std::size_t field)
{
    failure.field = field_names_of<Record>[field];
    failure.cell_value_field = cell_value_fields<Record>[field];
    return failure;
}

/// The node at `index` into the record's field number `field`; null leaves
/// an optional field empty.
template <typename Record, std::size_t field>
JsonResult<void> read_field(const JsonTape& tape, std::uint32_t index, Record& record, std::size_t position)
{
    constexpr auto& entry = std::get<field>(EditRecord<Record>::fields);
    auto& member = record.*entry.member;
    JsonResult<void> read;
    if constexpr (std::remove_cvref_t<decltype(entry)>::optional) {
        if (tape.node(index).kind == JsonKind::Null)
            return {};
        read = read_value(tape, index, member.emplace(), position);
    } else {
        read = read_value(tape, index, member, position);
    }
    if (!read)
        return std::unexpected(at_field<Record>(std::move(read).error(), field));
    return read;
}

template <typename Record>
using ReadField = JsonResult<void> (*)(const JsonTape& tape, std::uint32_t index, Record& record,
                                       std::size_t position);

template <typename Record, std::size_t... field>
constexpr std::array<ReadField<Record>, sizeof...(field)> field_readers_of(std::index_sequence<field...>)
{
    return {read_field<Record, field>...};
}

/// The readers of a record's fields, by field number.
template <typename Record>
constexpr auto field_readers = field_readers_of<Record>(std::make_index_sequence<field_count_of<Record>>{});

/// Object entries from `first` (key node, value subtree, ...), read as the
/// record's fields in text order; "kind" entries are the tag and skipped.
template <typename Record>
JsonResult<void> read_object_fields(const JsonTape& tape, std::uint32_t first, std::uint32_t count, Record& record,
                                    std::size_t position)
{
    constexpr auto& names = field_names_of<Record>;
    std::array<bool, names.size()> seen{};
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
        while (field < names.size() && names[field] != name)
            ++field;
        if (field == names.size())
            return std::unexpected(
                JsonFailure{"unknown field `" + std::string(name) + "`, expected " + name_list(names), position});
        if (seen[field])
            return std::unexpected(JsonFailure{"duplicate field `" + std::string(name) + "`", position});
        seen[field] = true;
        if (auto read = field_readers<Record>[field](tape, value, record, position); !read)
            return read;
        key = next_key;
    }
    for (std::size_t field = 0; field < names.size(); ++field) {
        if (!seen[field] && !optional_fields_of<Record>[field])
            return std::unexpected(
                at_field<Record>(JsonFailure{"missing field `" + std::string(names[field]) + "`", position}, field));
    }
    return {};
}

template <typename Variant, typename Record>
std::string length_expected()
{
    constexpr std::size_t count = field_count_of<Record>;
    return "struct variant " + std::string(TaggedEnum<Variant>::name) + "::" + std::string(EditRecord<Record>::name)
           + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

/// Array elements from `first`, read as the record's fields in declared order.
template <typename Variant, typename Record>
JsonResult<void> read_positional_fields(const JsonTape& tape, std::uint32_t first, std::uint32_t count,
                                        Record& record, std::size_t position)
{
    constexpr std::size_t expected = field_count_of<Record>;
    std::uint32_t element = first;
    for (std::size_t field = 0; field < expected; ++field) {
        if (field >= count)
            return std::unexpected(at_field<Record>(
                JsonFailure{"invalid length " + std::to_string(field) + ", expected " + length_expected<Variant, Record>(),
                            position},
                field));
        if (auto read = field_readers<Record>[field](tape, element, record, position); !read)
            return read;
        element = tape.next(element);
    }
    if (count > expected) {
        return std::unexpected(JsonFailure{"invalid length " + std::to_string(count) + ", expected "
                                               + std::to_string(expected)
                                               + (expected == 1 ? " element in sequence" : " elements in sequence"),
                                           position});
    }
    return {};
}

// --- Alternatives ----------------------------------------------------------

// Alternatives are made from a value-initialized record: a record nested in
// its variant's holder, with member initializers, has no usable default
// constructor for std::variant's emplace (the trait is fixed while the holder
// is still incomplete).
template <typename Variant, std::size_t index>
using AlternativeRecord = std::variant_alternative_t<index, Variant>;

/// A failure inside a change's record names the change's tag; a cell
/// value's tag is no change's.
template <typename Variant, std::size_t index>
JsonResult<void> in_change(JsonResult<void> read)
{
    if constexpr (!std::is_same_v<Variant, CellValueVariant>) {
        if (!read)
            read.error().change_kind = edit_tags_of<Variant>[index];
    }
    return read;
}

template <typename Variant, std::size_t index>
JsonResult<void> read_object_alternative(const JsonTape& tape, std::uint32_t first, std::uint32_t count,
                                         Variant& out, std::size_t position)
{
    auto& record = out.template emplace<index>(AlternativeRecord<Variant, index>{});
    if constexpr (TaggedEnum<Variant>::unit_first && index == 0)
        return {}; // a blank value ignores every other key
    else
        return in_change<Variant, index>(read_object_fields(tape, first, count, record, position));
}

template <typename Variant, std::size_t index>
JsonResult<void> read_positional_alternative(const JsonTape& tape, std::uint32_t first, std::uint32_t count,
                                             Variant& out, std::size_t position)
{
    auto& record = out.template emplace<index>(AlternativeRecord<Variant, index>{});
    return in_change<Variant, index>(read_positional_fields<Variant>(tape, first, count, record, position));
}

template <typename Variant, std::size_t... index>
constexpr std::array<Alternative<Variant>, sizeof...(index)> alternatives_of(std::index_sequence<index...>)
{
    return {Alternative<Variant>{edit_tags_of<Variant>[index], read_object_alternative<Variant, index>,
                                 read_positional_alternative<Variant, index>}...};
}

/// The alternatives of a variant of records in its order, each with its tag
/// from the record's field list: a tag found here always reads its own record.
template <typename Variant>
constexpr auto alternatives = alternatives_of<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});

template <typename Variant>
JsonResult<const Alternative<Variant>*> alternative_by_tag(std::string_view tag, std::size_t position)
{
    for (const Alternative<Variant>& alternative : alternatives<Variant>) {
        if (alternative.tag == tag)
            return &alternative;
    }
    return std::unexpected(JsonFailure{
        "unknown variant `" + std::string(tag) + "`, expected " + name_list(edit_tags_of<Variant>), position});
}

/// A buffered tag: its text, or a variant index.
template <typename Variant>
JsonResult<const Alternative<Variant>*> alternative_by_tag_node(const JsonTape& tape, std::uint32_t index,
                                                                std::size_t position)
{
    constexpr auto& all = alternatives<Variant>;
    const JsonNode& node = tape.node(index);
    if (node.kind == JsonKind::String)
        return alternative_by_tag<Variant>(tape.text(index), position);
    if (node.kind == JsonKind::Unsigned) {
        if (node.unsigned_value < all.size())
            return &all[static_cast<std::size_t>(node.unsigned_value)];
        return std::unexpected(JsonFailure{"invalid value: integer `" + std::to_string(node.unsigned_value)
                                               + "`, expected variant index 0 <= i < " + std::to_string(all.size()),
                                           position});
    }
    return std::unexpected(invalid_type(tape, index, "variant identifier", position));
}

/// A tagged record read from a buffered value (a cell value, or a whole
/// change of a second-version batch) into `out`.
template <typename Variant>
JsonResult<void> read_tagged_node(const JsonTape& tape, std::uint32_t index, Variant& out, std::size_t position)
{
    const JsonNode& node = tape.node(index);
    if (node.kind == JsonKind::Object) {
        const Alternative<Variant>* alternative = nullptr;
        std::uint32_t key = index + 1;
        for (std::uint32_t entry = 0; entry < node.count; ++entry) {
            std::uint32_t value = key + 1;
            if (tape.text(key) == "kind") {
                if (alternative)
                    return std::unexpected(JsonFailure{"duplicate field `kind`", position});
                alternative = BX_TRY(alternative_by_tag_node<Variant>(tape, value, position));
            }
            key = tape.next(value);
        }
        if (!alternative)
            return std::unexpected(JsonFailure{"missing field `kind`", position});
        return alternative->read_object(tape, index + 1, node.count, out, position);
    }
    if (node.kind == JsonKind::Array) {
        if (node.count == 0)
            return std::unexpected(JsonFailure{"missing field `kind`", position});
        const Alternative<Variant>* alternative = BX_TRY(alternative_by_tag_node<Variant>(tape, index + 1, position));
        return alternative->read_positional(tape, tape.next(index + 1), node.count - 1, out, position);
    }
    return std::unexpected(invalid_type(tape, index, enum_expected<Variant>(), position));
}

// --- Reading the text ------------------------------------------------------

/// The tag of a first-version change, read from the text as it comes: only a
/// string names a variant, and an unknown one fails at once.
JsonResult<const Alternative<WorkbookChangeVariant>*> read_direct_tag(JsonReader& reader, JsonTape& tape)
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
    auto alternative = alternative_by_tag<WorkbookChangeVariant>(tape.text(*tag), reader.position());
    tape.truncate(mark);
    return alternative;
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
JsonResult<void> read_change_record(JsonReader& reader, JsonTape& tape, std::vector<WorkbookChangeDto>& changes)
{
    tape.clear();
    char next = reader.peek();
    if (next == '{') {
        BX_TRY(reader.enter(change_depth));
        reader.advance();
        const Alternative<WorkbookChangeVariant>* alternative = nullptr;
        std::uint32_t count = 0;
        bool more = reader.peek() != '}';
        if (!more)
            reader.advance();
        while (more) {
            auto key = BX_TRY(read_key(reader, tape));
            BX_TRY(read_colon(reader));
            if (tape.text(key) == "kind") {
                if (alternative)
                    return std::unexpected(reader.failure("duplicate field `kind`"));
                tape.truncate(key);
                alternative = BX_TRY(read_direct_tag(reader, tape));
            } else {
                BX_TRY(reader.read_value(tape, change_depth + 1));
                ++count;
            }
            more = BX_TRY(read_separator(reader, '}'));
        }
        if (!alternative)
            return std::unexpected(reader.failure("missing field `kind`"));
        return alternative->read_object(tape, 0, count, changes.emplace_back().change, reader.position());
    }
    if (next == '[') {
        BX_TRY(reader.enter(change_depth));
        reader.advance();
        if (reader.peek() == ']') {
            reader.advance();
            return std::unexpected(reader.failure("missing field `kind`"));
        }
        const Alternative<WorkbookChangeVariant>* alternative = BX_TRY(read_direct_tag(reader, tape));
        std::uint32_t count = 0;
        bool more = BX_TRY(read_separator(reader, ']'));
        while (more) {
            BX_TRY(reader.read_value(tape, change_depth + 1));
            ++count;
            more = BX_TRY(read_separator(reader, ']'));
        }
        return alternative->read_positional(tape, 0, count, changes.emplace_back().change, reader.position());
    }
    auto value = BX_TRY(reader.read_value(tape, change_depth));
    return std::unexpected(invalid_type(tape, value, enum_expected<WorkbookChangeVariant>(), reader.position()));
}

/// The forms of a cell value, for a failure in a field that holds one.
constexpr std::string_view cell_value_forms =
    R"(a cell value is {"kind": "blank"}, {"kind": "number", "value": 1}, {"kind": "text", "value": "x"}, )"
    R"({"kind": "logical", "value": true} or {"kind": "error", "value": "#N/A"})";

/// Whether a failure is about the shape of a change (a field missing, of the
/// wrong type, unknown; a tag unknown; too few or too many elements) rather
/// than about the JSON syntax, which the position alone places.
bool is_record_failure(std::string_view message)
{
    constexpr std::array<std::string_view, 7> record_failures = {
        "missing field ", "unknown field ", "duplicate field ", "unknown variant ",
        "invalid type: ", "invalid value: ", "invalid length "};
    return std::ranges::any_of(record_failures, [&](std::string_view start) { return message.starts_with(start); });
}

/// `kind "set_value", field "value"` and, for a field holding a cell value,
/// its forms; what the failure does not know is left out.
void append_change_place(std::string& note, const JsonFailure& failure)
{
    if (!failure.change_kind.empty()) {
        note += "kind \"";
        note += failure.change_kind;
        note += '"';
    }
    if (!failure.field.empty()) {
        note += failure.change_kind.empty() ? "field \"" : ", field \"";
        note += failure.field;
        note += '"';
        if (failure.cell_value_field) {
            note += ": ";
            note += cell_value_forms;
        }
    }
}

/// Which change a record failure concerns: its index in the list, its kind
/// and the field, with the forms a cell value takes where the field holds one.
JsonResult<void> read_change(JsonReader& reader, JsonTape& tape, std::vector<WorkbookChangeDto>& changes)
{
    const std::size_t index = changes.size();
    auto read = read_change_record(reader, tape, changes);
    if (!read && is_record_failure(read.error().message)) {
        JsonFailure& failure = read.error();
        failure.note = "changes[" + std::to_string(index) + "]";
        if (!failure.change_kind.empty() || !failure.field.empty()) {
            failure.note += ", ";
            append_change_place(failure.note, failure);
        }
    }
    return read;
}

/// The longest reason an unmatched change's note quotes: it may repeat a key
/// or a text of the change.
constexpr std::size_t max_unmatched_reason_bytes = 256;

/// Which change matched neither alternative (its index in the list) and why
/// the workbook reading refused it; a change whose tag only the table
/// alternative knows is better told by that one's reason.
std::string unmatched_change_note(std::size_t index, const JsonFailure& as_workbook, const JsonFailure& as_table)
{
    constexpr std::string_view unknown_tag = "unknown variant `";
    const bool table_tag =
        as_workbook.message.starts_with(unknown_tag) && !as_table.message.starts_with(unknown_tag);
    const JsonFailure& reason = table_tag ? as_table : as_workbook;
    std::string note = "changes[" + std::to_string(index) + "] as a " + (table_tag ? "table" : "workbook")
                     + " change: ";
    append_detail_text(note, reason.message, max_unmatched_reason_bytes);
    if (!reason.change_kind.empty() || !reason.field.empty()) {
        note += "; ";
        append_change_place(note, reason);
    }
    return note;
}

/// A change of a second-version batch: read whole, then as a workbook change,
/// then as a table change, each made in place in the list.
JsonResult<void> read_change_v2(JsonReader& reader, JsonTape& tape, std::vector<WorkbookChangeV2Dto>& changes)
{
    tape.clear();
    auto value = BX_TRY(reader.read_value(tape, change_depth));
    std::size_t position = reader.position();
    WorkbookChangeV2Dto& change = changes.emplace_back(std::in_place_index<0>);
    auto as_workbook_change = read_tagged_node(tape, value, std::get<0>(change).change, position);
    if (as_workbook_change)
        return {};
    // Made from a record, not defaulted: see the alternatives' readers.
    auto& table = change.emplace<1>(TableChangeV2Dto{TableChangeV2Dto::RenameTable{}});
    auto as_table_change = read_tagged_node(tape, value, table.change, position);
    if (as_table_change)
        return {};
    changes.pop_back();
    return std::unexpected(JsonFailure{"data did not match any variant of untagged enum WorkbookChangeV2Dto", position,
                                       unmatched_change_note(changes.size(), as_workbook_change.error(),
                                                             as_table_change.error())});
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
    if (!service_limits.within(ServiceLimit::max_edit_batch_text_bytes, text.size()))
        return std::unexpected(JsonFailure{"max_edit_batch_text_bytes: " + std::to_string(text.size()) + " > "
                                               + std::to_string(service_limits.max_edit_batch_text_bytes),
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
