// Rendering of validation errors: the template of the variant with each
// {field} replaced by its value in plain decimal, the character itself or the text.
#include "brindlex/workbook/validation_error.h"

#include "brindlex/common/common.h"

#include <cassert>

namespace brindlex::workbook {

namespace {

struct VariantRow {
    std::string_view name;
    std::string_view code;
    std::string_view message;
};

// Built from the same list that names the variants, in list order, because row_of uses the numeric
// value of the kind as the index.
constexpr VariantRow variant_rows[] = {
#define BX_VALIDATION_ERROR_ROW(variant, code, message) {#variant, code, message},
    BX_VALIDATION_ERRORS(BX_VALIDATION_ERROR_ROW)
#undef BX_VALIDATION_ERROR_ROW
};
static_assert(std::size(variant_rows) == validation_error_kind_count);
// Adding or removing a variant stops the build until this number is changed too.
static_assert(validation_error_kind_count == 87);

const VariantRow& row_of(ValidationErrorKind kind) { return variant_rows[static_cast<std::size_t>(kind)]; }

// How a placeholder is filled. Character and CodePoint both show the error's one character, as
// itself or in U+ form; Number fields take the stored numbers in order, and Text shows the error's
// text.
enum class FieldSlot : std::uint8_t { Number, Character, CodePoint, Text };

FieldSlot slot_of(std::string_view field_name)
{
    if (field_name == "character")
        return FieldSlot::Character;
    if (field_name == "code_point")
        return FieldSlot::CodePoint;
    if (field_name == "name" || field_name == "parse_code" || field_name == "limit_name")
        return FieldSlot::Text;
    // Any name not listed above is a number. A new text placeholder has to be added here, or it
    // would use up a number slot and shift those after it.
    return FieldSlot::Number;
}

// Calls visit(field_name, number_slot_index) for every placeholder of a
// template and literal(text) for the text between them.
template <typename Literal, typename Visit>
void walk_template(std::string_view message, Literal literal, Visit visit)
{
    // Advances on Number placeholders only. In "{row} {name} {limit}", row has index 0 and limit
    // index 1; name is also passed 1, which its visitors do not use.
    std::size_t number_index = 0;
    std::size_t offset = 0;
    while (offset < message.size()) {
        std::size_t open = message.find('{', offset);
        if (open == std::string_view::npos) {
            literal(message.substr(offset));
            return;
        }
        // The text is empty when a placeholder opens the message or follows another directly.
        literal(message.substr(offset, open - offset));
        // Templates have no escape for braces, so every '{' must be closed by a '}'.
        std::size_t close = message.find('}', open);
        std::string_view field_name = message.substr(open + 1, close - open - 1);
        visit(field_name, number_index);
        if (slot_of(field_name) == FieldSlot::Number)
            ++number_index;
        offset = close + 1;
    }
}

std::size_t number_field_count(ValidationErrorKind kind)
{
    std::size_t count = 0;
    walk_template(
        row_of(kind).message, [](std::string_view) {},
        [&](std::string_view field_name, std::size_t) { count += slot_of(field_name) == FieldSlot::Number; });
    return count;
}

// "U+" and at least four upper-case hex digits.
void append_code_point(std::string& sink, char32_t code_point)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    sink += "U+";
    int shift = 20;
    // Skips leading zero digits but stops at the fourth from the right. 0x41 gives U+0041, and
    // 0x1F600 drops just the sixth digit to give U+1F600.
    while (shift > 12 && ((code_point >> shift) & 0xF) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        sink += digits[(code_point >> shift) & 0xF];
}

} // namespace

ValidationError::ValidationError(const ValidationError& other) = default;
ValidationError::ValidationError(ValidationError&& other) noexcept = default;
ValidationError& ValidationError::operator=(const ValidationError& other) = default;
ValidationError& ValidationError::operator=(ValidationError&& other) noexcept = default;
ValidationError::~ValidationError() = default;

ValidationError ValidationError::with_numbers(ValidationErrorKind kind, std::uint64_t first, std::uint64_t second,
                                              std::uint64_t third, std::uint64_t fourth)
{
    // Numbers given to a kind without number fields would never be shown, so debug builds stop
    // here.
    assert(number_field_count(kind) >= 1 && "variant carries no numeric field");
    ValidationError error(kind);
    error.m_numbers = {first, second, third, fourth};
    // Clears the slots the template does not use, so that surplus arguments cannot make two
    // otherwise equal errors differ. A kind with two number fields given 5, 9, 7 stores 5, 9, 0,
    // 0.
    for (std::size_t index = number_field_count(kind); index < error.m_numbers.size(); ++index)
        error.m_numbers[index] = 0;
    return error;
}

ValidationError ValidationError::with_character(ValidationErrorKind kind, char32_t character)
{
    ValidationError error(kind);
    error.m_character = character;
    return error;
}

ValidationError ValidationError::with_character_at(ValidationErrorKind kind, char32_t character, std::uint64_t offset)
{
    // The offset fills the first number slot, so the kind needs a number field as well as a
    // character.
    ValidationError error = with_numbers(kind, offset);
    error.m_character = character;
    return error;
}

ValidationError ValidationError::with_name(ValidationErrorKind kind, std::string name)
{
    ValidationError error(kind);
    // An empty name needs no Texts, since text() returns an empty string without one.
    if (!name.empty())
        error.texts().text = std::move(name);
    return error;
}

ValidationError ValidationError::limit_exceeded(ValidationErrorKind kind, std::string_view limit_name,
                                                std::uint64_t actual, std::uint64_t limit)
{
    // Slots follow the template's order, so its first number field must be the actual value and
    // its second the limit.
    ValidationError error = with_numbers(kind, actual, limit);
    error.texts().text = std::string(limit_name);
    return error;
}

ValidationError ValidationError::formula_rewrite_parse_failed(std::string parse_code, std::uint64_t start,
                                                              std::uint64_t end, std::optional<std::string> owner)
{
    ValidationError error(ValidationErrorKind::FormulaRewriteParseFailed);
    error.m_numbers = {start, end, 0, 0};
    // Texts are created only when there is something to keep. An owner that is present but empty
    // still counts, as it differs from no owner.
    if (!parse_code.empty() || owner) {
        Texts& texts = error.texts();
        texts.text = std::move(parse_code);
        texts.owner = std::move(owner);
    }
    return error;
}

// Creates the texts on first use, so only code about to store a text should call it; readers go
// through text() and owner().
ValidationError::Texts& ValidationError::texts()
{
    if (!m_texts)
        m_texts = Texts{};
    return *m_texts;
}

const std::string& ValidationError::text() const
{
    // Static, so that a reference can be returned even when the error holds no texts.
    static const std::string no_text;
    return m_texts ? m_texts->text : no_text;
}

const std::optional<std::string>& ValidationError::owner() const
{
    static const std::optional<std::string> no_owner;
    return m_texts ? m_texts->owner : no_owner;
}

bool operator==(const ValidationError& left, const ValidationError& right)
{
    // Texts are compared through the accessors, so an error without Texts equals one whose Texts
    // hold an empty text and no owner.
    return left.m_kind == right.m_kind && left.m_character == right.m_character && left.m_numbers == right.m_numbers
        && left.text() == right.text() && left.owner() == right.owner();
}

std::string_view ValidationError::code() const { return row_of(m_kind).code; }

std::string ValidationError::message() const
{
    std::string sink;
    fmt_validation_error(*this, sink);
    return sink;
}

// Finds a number by its placeholder name, using the template to turn the name into a slot. A name
// that is not in this kind's template, or is not a number field, gives nothing.
std::optional<std::uint64_t> ValidationError::number(std::string_view wanted) const
{
    std::optional<std::uint64_t> found;
    walk_template(
        row_of(m_kind).message, [](std::string_view) {},
        [&](std::string_view field_name, std::size_t number_index) {
            if (field_name == wanted && slot_of(field_name) == FieldSlot::Number)
                found = m_numbers[number_index];
        });
    return found;
}

// Gives the variant name and its fields in template order, such as "Name { row: 3, limit: 9 }", or
// the bare name when there are no fields.
std::string ValidationError::debug_string() const
{
    std::string sink(row_of(m_kind).name);
    bool first = true;
    auto open_field = [&](std::string_view field_name) {
        sink += first ? " { " : ", ";
        first = false;
        sink += field_name;
        sink += ": ";
    };
    walk_template(
        row_of(m_kind).message, [](std::string_view) {},
        [&](std::string_view field_name, std::size_t number_index) {
            open_field(field_name);
            switch (slot_of(field_name)) {
            case FieldSlot::Number: sink += std::to_string(m_numbers[number_index]); break;
            case FieldSlot::Character: append_utf8(sink, m_character); break;
            case FieldSlot::CodePoint: append_code_point(sink, m_character); break;
            case FieldSlot::Text: sink += text(); break;
            }
        });
    // The owner has no placeholder in slot_of's terms, so it is added by hand, and shown as "none"
    // when absent.
    if (m_kind == ValidationErrorKind::FormulaRewriteParseFailed) {
        open_field("owner");
        sink += owner() ? *owner() : std::string("none");
    }
    // The brace is closed only if a field opened it.
    if (!first)
        sink += " }";
    return sink;
}

std::string_view validation_error_code(const ValidationError& error) { return error.code(); }
std::string_view validation_error_code(ValidationErrorKind kind) { return row_of(kind).code; }
std::string_view validation_error_variant_name(ValidationErrorKind kind) { return row_of(kind).name; }

// Appends to the sink without clearing it, so a caller can build a longer text around the message.
void fmt_validation_error(const ValidationError& error, std::string& sink)
{
    walk_template(
        row_of(error.kind()).message, [&](std::string_view literal) { sink += literal; },
        [&](std::string_view field_name, std::size_t number_index) {
            switch (slot_of(field_name)) {
            // The name comes from the template of the same kind and is a Number field here, so the
            // lookup always has a value.
            case FieldSlot::Number: sink += std::to_string(*error.number(field_name)); (void)number_index; break;
            case FieldSlot::Character: append_utf8(sink, error.character()); break;
            case FieldSlot::CodePoint: append_code_point(sink, error.character()); break;
            case FieldSlot::Text: sink += error.text(); break;
            }
        });
    // Unlike debug_string, the message leaves a missing owner out altogether.
    if (error.kind() == ValidationErrorKind::FormulaRewriteParseFailed && error.owner()) {
        sink += ", owner ";
        sink += *error.owner();
    }
}

} // namespace brindlex::workbook
