// Escaping lives here and nowhere else: every writer of package XML, fresh
// or rewritten, goes through it.
#include "brindlex/xlsx/write/archive/xml_writer.h"

#include "brindlex/common/unicode.h"
#include "brindlex/xlsx/write/archive/cell_encoding.h"

#include <array>
#include <cassert>

namespace brindlex::xlsx {
namespace {

// Takes a decoded code point, so each caller must check that the decode was valid first.
// Surrogates, U+FFFE and U+FFFF fall in the gaps between the ranges, as do the control characters
// other than tab, line feed and carriage return.
bool is_allowed_xml_char(char32_t code_point)
{
    return code_point == 0x9 || code_point == 0xA || code_point == 0xD || (code_point >= 0x20 && code_point <= 0xD7FF) ||
           (code_point >= 0xE000 && code_point <= 0xFFFD) || (code_point >= 0x10000 && code_point <= 0x10FFFF);
}

// Bytes that never need a replacement nor a character check: printable ASCII
// other than the five markup characters.
constexpr std::array<bool, 256> plain_byte_table = [] {
    std::array<bool, 256> table{};
    for (int byte = 0x20; byte < 0x7F; ++byte)
        table[static_cast<std::size_t>(byte)] = true;
    // The underscore stays marked as plain here, since it matters only in some modes; the run scan
    // in append_escaped_xml_text tests for it separately.
    for (char markup : {'&', '<', '>', '"', '\''})
        table[static_cast<unsigned char>(markup)] = false;
    return table;
}();

bool is_unicode_white_space(char32_t code_point)
{
    return (code_point >= 0x9 && code_point <= 0xD) || code_point == 0x20 || code_point == 0x85 || code_point == 0xA0 ||
           code_point == 0x1680 || (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 ||
           code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F || code_point == 0x3000;
}

bool is_hex_digit(char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

// "_xHHHH_": what a reader of cell text takes for one escaped character.
bool reads_as_escape(std::string_view text)
{
    // Seven bytes is the length of the whole form, so a cut-off "_x00" at the end of the text is
    // not taken for an escape.
    if (text.size() < 7 || text[0] != '_' || text[1] != 'x' || text[6] != '_')
        return false;
    for (std::size_t at = 2; at < 6; ++at)
        if (!is_hex_digit(text[at]))
            return false;
    return true;
}

// The characters below U+0020 and the two non-characters: a reader of cell
// text decodes "_xFFFE_" like any other, so such a text survives a save.
bool has_escape_form(char32_t code_point) { return code_point < 0x20 || code_point == 0xFFFE || code_point == 0xFFFF; }

// Writes exactly four hex digits, so the code point must not exceed U+FFFF; has_escape_form and
// the tab and line-break case both keep to that.
void append_escape_form(std::string& out, char32_t code_point)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    out += "_x";
    // Takes the highest digit first: U+000B gives 0, 0, 0, B and so "_x000B_".
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(code_point >> shift) & 0xF];
    out += '_';
}

} // namespace

// Checks without writing. Markup characters pass, since only the encoding and the XML character
// ranges are tested, and empty text succeeds.
std::expected<void, XlsxWriteError> check_xml_char(std::string_view text)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        // ASCII from the space upwards is allowed, so the decode is kept for control characters
        // and multi-byte sequences.
        if (byte >= 0x20 && byte < 0x80) {
            ++offset;
            continue;
        }
        Utf8Step step = decode_utf8(text, offset);
        if (!step.valid || !is_allowed_xml_char(step.code_point))
            return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidGeneratedXml, forbidden_xml_character_detail));
        offset += step.length;
    }
    return {};
}

// Appends to what `out` already holds and, on failure, cuts it back to its length on entry. `text`
// must not view into `out`, whose buffer may move as it grows.
std::expected<void, XlsxWriteError> append_escaped_xml_text(std::string& out, std::string_view text, EscapeMode mode)
{
    const bool escaped_attribute = mode == EscapeMode::EscapedAttribute;
    const bool cell_text = mode == EscapeMode::CellText || escaped_attribute;
    const bool quotes =
        mode == EscapeMode::Attribute || mode == EscapeMode::QuotedElementText || escaped_attribute;
    std::size_t start = out.size();
    out.reserve(start + text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        // Copy the longest run of plain bytes in one go.
        std::size_t run_end = offset;
        // In the cell text modes an underscore ends the run, because it may open a literal escape
        // form that has to be looked at.
        while (run_end < text.size() && plain_byte_table[static_cast<unsigned char>(text[run_end])] &&
               !(cell_text && text[run_end] == '_'))
            ++run_end;
        out.append(text.data() + offset, run_end - offset);
        offset = run_end;
        if (offset == text.size())
            break;
        char byte = text[offset];
        // Must come before the switch, which would otherwise write a tab or line feed literally
        // and a carriage return as a character reference in this mode.
        if (escaped_attribute && (byte == '\t' || byte == '\n' || byte == '\r')) {
            append_escape_form(out, static_cast<char32_t>(byte));
            ++offset;
            continue;
        }
        switch (byte) {
        case '&': out += "&amp;"; ++offset; continue;
        case '<': out += "&lt;"; ++offset; continue;
        case '>': out += "&gt;"; ++offset; continue;
        // An XML parser turns a literal carriage return into a line feed, so it is written as a
        // reference to survive reading.
        case '\r': out += "&#xD;"; ++offset; continue;
        case '"': out += quotes ? "&quot;" : "\""; ++offset; continue;
        case '\'': out += quotes ? "&apos;" : "'"; ++offset; continue;
        // A parser normalizes a literal tab or line feed in an attribute value to a space, hence
        // the references there; element text keeps them as they are.
        case '\t': out += mode == EscapeMode::Attribute ? "&#x9;" : "\t"; ++offset; continue;
        case '\n': out += mode == EscapeMode::Attribute ? "&#xA;" : "\n"; ++offset; continue;
        case '_':
            // Only cell text and escaped attributes reach here: a literal
            // escape form is escaped itself.
            out += reads_as_escape(text.substr(offset)) ? "_x005F_" : "_";
            // Only the underscore is consumed, so the closing one is examined in its turn:
            // "_x000D_" becomes "_x005F_x000D_", its last underscore having too little after it to
            // be an escape.
            ++offset;
            continue;
        default: break;
        }
        // What arrives here is a remaining control character, DEL or a non-ASCII byte. U+0001
        // becomes "_x0001_" in the cell text modes and fails in the others.
        Utf8Step step = decode_utf8(text, offset);
        if (cell_text && step.valid && has_escape_form(step.code_point)) {
            append_escape_form(out, step.code_point);
            offset += step.length;
            continue;
        }
        if (!step.valid || !is_allowed_xml_char(step.code_point)) {
            out.resize(start);
            return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidGeneratedXml, forbidden_xml_character_detail));
        }
        out.append(text.data() + offset, step.length);
        offset += step.length;
    }
    return {};
}

std::expected<std::string, XlsxWriteError> escape_xml_text(std::string_view text, EscapeMode mode)
{
    std::string out;
    BX_TRY(append_escaped_xml_text(out, text, mode));
    return out;
}

// Looks at the first and last characters only, so white space inside the text does not count.
// Empty text answers true.
bool needs_space_preserve(std::string_view text)
{
    if (text.empty())
        return true;
    if (is_unicode_white_space(decode_utf8(text, 0).code_point))
        return true;
    // Step back to the first byte of the last character.
    std::size_t last = text.size() - 1;
    // Continuation bytes have the form 10xxxxxx, and a character has at most three of them, so the
    // walk stops after three steps. For a final U+3000, bytes E3 80 80, it goes back two.
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80 && text.size() - last < 4)
        --last;
    return is_unicode_white_space(decode_utf8(text, last).code_point);
}

bool needs_value_space_preserve(std::string_view text) { return !text.empty() && needs_space_preserve(text); }

void write_number_attribute(std::string& out, std::string_view name, std::uint64_t value)
{
    out += ' ';
    out += name;
    out += "=\"";
    append_decimal(out, value);
    out += '"';
}

// Writes the whole attribute or nothing: a rejected value also takes back the name and the opening
// quote. The name is written unescaped.
std::expected<void, XlsxWriteError> write_attribute(std::string& out, std::string_view name, std::string_view value,
                                                   EscapeMode mode)
{
    assert((mode == EscapeMode::Attribute || mode == EscapeMode::EscapedAttribute) && "an attribute mode");
    std::size_t start = out.size();
    out += ' ';
    out += name;
    out += "=\"";
    if (auto escaped = append_escaped_xml_text(out, value, mode); !escaped) {
        out.resize(start);
        return escaped;
    }
    out += '"';
    return {};
}

// The value is taken as already escaped, so "&amp;" goes out unchanged rather than being escaped
// twice. Just the double quote is replaced, since it would end the value early; one may stand bare
// in a value that was delimited by single quotes.
void write_kept_attribute(std::string& out, const XmlRawAttribute& attribute)
{
    out += ' ';
    out += attribute.name;
    out += "=\"";
    for (char character : attribute.value) {
        if (character == '"')
            out += "&quot;";
        else
            out += character;
    }
    out += '"';
}

} // namespace brindlex::xlsx
