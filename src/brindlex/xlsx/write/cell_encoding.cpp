// Escaping, number text and the cached-result encoders. Escaping lives here
// and nowhere else: every writer of package XML goes through it.
#include "brindlex/xlsx/write/cell_encoding.h"

#include "brindlex/common/common.h"
#include "brindlex/workbook/workbook.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace brindlex::xlsx {
namespace {

// Turns model values into text that can stand in package XML, and refuses what XML 1.0 cannot
// carry. The escaping routine copies plain bytes in runs and decides the rest by mode, so text,
// attributes and cell text share one path; defined names and cached text values are built on it.
// Numbers go through their own layout without exponents. A cached result takes two calls, first
// for the type attribute and then for the value element, and both must be given the same value. A
// separate check counts phonetic data against the save limits.
bool is_allowed_xml_char(char32_t code_point)
{
    // Below 0x20 only tab, line feed and carriage return are allowed. The gaps between the ranges
    // leave out the surrogates and the code points 0xFFFE and 0xFFFF.
    return code_point == 0x9 || code_point == 0xA || code_point == 0xD || (code_point >= 0x20 && code_point <= 0xD7FF) ||
           (code_point >= 0xE000 && code_point <= 0xFFFD) || (code_point >= 0x10000 && code_point <= 0x10FFFF);
}

// Bytes that never need a replacement nor a character check: printable ASCII
// other than the five markup characters.
constexpr std::array<bool, 256> plain_byte_table = [] {
    // Bytes from 0x7F up stay false, which sends every multi-byte character to the decoder. The
    // underscore is marked plain here and is held back separately for cell text.
    std::array<bool, 256> table{};
    for (int byte = 0x20; byte < 0x7F; ++byte)
        table[static_cast<std::size_t>(byte)] = true;
    for (char markup : {'&', '<', '>', '"', '\''})
        table[static_cast<unsigned char>(markup)] = false;
    return table;
}();

// Covers more than ASCII blanks, such as the no-break space 0xA0 and the ideographic space 0x3000,
// so text that begins or ends with one of those is also marked for preservation.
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
    // The form is exactly seven bytes, and text after it does not matter: "_x0041_" and "_x0041_b"
    // match, "_x041_" does not.
    if (text.size() < 7 || text[0] != '_' || text[1] != 'x' || text[6] != '_')
        return false;
    for (std::size_t at = 2; at < 6; ++at)
        if (!is_hex_digit(text[at]))
            return false;
    return true;
}

// Writes four upper-case hex digits from the highest down, so 0x1F becomes "_x001F_". Four digits
// hold values up to 0xFFFF; the one caller passes values below 0x20.
void append_escape_form(std::string& out, char32_t code_point)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    out += "_x";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(code_point >> shift) & 0xF];
    out += '_';
}

// Shared by the type attribute and the value element, so a blank result is refused with the same
// error in either step.
XlsxWriteError blank_result_error()
{
    return make_write_error(XlsxWriteErrorKind::UnsupportedResultMaterialization, blank_result_detail);
}

} // namespace

// Applies the same character rule as the escaping but produces no text. Unlike cell text there,
// control characters get no escape form here and fail.
std::expected<void, XlsxWriteError> check_xml_char(std::string_view text)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        // These single bytes are all allowed, so decoding is needed only for control characters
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

// Appends to existing text and, on failure, cuts `out` back to its length at entry, so the caller
// never sees half of the escaped text. The input must be UTF-8; an invalid sequence fails like a
// forbidden character.
std::expected<void, XlsxWriteError> append_escaped_xml_text(std::string& out, std::string_view text, EscapeMode mode)
{
    const bool cell_text = mode == EscapeMode::CellText;
    std::size_t start = out.size();
    out.reserve(start + text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        // Copy the longest run of plain bytes in one go.
        std::size_t run_end = offset;
        // An underscore ends the run only in cell text, where it may start an escape form; in the
        // other modes it is copied as a plain byte.
        while (run_end < text.size() && plain_byte_table[static_cast<unsigned char>(text[run_end])] &&
               !(cell_text && text[run_end] == '_'))
            ++run_end;
        out.append(text.data() + offset, run_end - offset);
        offset = run_end;
        if (offset == text.size())
            break;
        char byte = text[offset];
        switch (byte) {
        case '&': out += "&amp;"; ++offset; continue;
        case '<': out += "&lt;"; ++offset; continue;
        case '>': out += "&gt;"; ++offset; continue;
        // A raw carriage return would be turned into a line feed by an XML parser, so it is
        // written as a reference in every mode. Tabs and line feeds need that only in attributes,
        // where a parser turns them into spaces.
        case '\r': out += "&#xD;"; ++offset; continue;
        case '"': out += mode == EscapeMode::Attribute ? "&quot;" : "\""; ++offset; continue;
        case '\'': out += mode == EscapeMode::Attribute ? "&apos;" : "'"; ++offset; continue;
        case '\t': out += mode == EscapeMode::Attribute ? "&#x9;" : "\t"; ++offset; continue;
        case '\n': out += mode == EscapeMode::Attribute ? "&#xA;" : "\n"; ++offset; continue;
        // "_x0041_" is written as "_x005F_x0041_", which a reader turns back into the original
        // seven characters instead of "A". Only the first underscore is replaced; the closing one
        // starts no form of its own here and is copied.
        case '_':
            // Only cell text reaches here: a literal escape form is escaped itself.
            out += reads_as_escape(text.substr(offset)) ? "_x005F_" : "_";
            ++offset;
            continue;
        default: break;
        }
        Utf8Step step = decode_utf8(text, offset);
        // Tab, line feed and carriage return were handled above, so this catches the control
        // characters that XML 1.0 cannot hold even as references. In cell text 0x0B becomes
        // "_x000B_"; in the other modes it falls through to the error.
        if (cell_text && step.valid && step.code_point < 0x20) {
            append_escape_form(out, step.code_point);
            offset += step.length;
            continue;
        }
        if (!step.valid || !is_allowed_xml_char(step.code_point)) {
            out.resize(start);
            return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidGeneratedXml, forbidden_xml_character_detail));
        }
        // Copies the original bytes of the character, so non-ASCII text stays UTF-8 and is not
        // turned into references.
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

// True when the first or last character is white space, which a reader might otherwise trim. Inner
// white space does not count. Empty text gives true here, and callers that want no attribute for
// it use needs_value_space_preserve.
bool needs_space_preserve(std::string_view text)
{
    if (text.empty())
        return true;
    if (is_unicode_white_space(decode_utf8(text, 0).code_point))
        return true;
    // Step back to the first byte of the last character.
    std::size_t last = text.size() - 1;
    // UTF-8 continuation bytes have the top bits 10, so the loop walks back over them to the lead
    // byte. For "a" followed by 0x3000 (bytes E3 80 80) it moves from index 3 to 1. It stops after
    // four bytes, the longest sequence, even if the text is malformed.
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80 && text.size() - last < 4)
        --last;
    return is_unicode_white_space(decode_utf8(text, last).code_point);
}

// Writes the whole element or nothing. The escaping call undoes only its own text, so each failure
// here also removes the start of the element that was already appended.
std::expected<void, XlsxWriteError> write_defined_name_element(std::string& out, std::string_view element,
                                                              const workbook::DefinedName& name,
                                                              std::optional<std::size_t> local_sheet)
{
    std::size_t start = out.size();
    out += '<';
    out += element;
    out += " name=\"";
    if (auto escaped = append_escaped_xml_text(out, name.name, EscapeMode::Attribute); !escaped) {
        out.resize(start);
        return escaped;
    }
    out += '"';
    // The attribute ties the name to one sheet; without it the name applies to the whole workbook.
    // Position 0 is a real sheet, which is why this tests the optional and not its value.
    if (local_sheet) {
        out += " localSheetId=\"";
        append_decimal(out, *local_sheet);
        out += '"';
    }
    if (name.hidden)
        out += " hidden=\"1\"";
    out += '>';
    if (auto escaped = append_escaped_xml_text(out, name.formula.view(), EscapeMode::ElementText); !escaped) {
        out.resize(start);
        return escaped;
    }
    out += "</";
    out += element;
    out += '>';
    return {};
}

bool needs_value_space_preserve(std::string_view text) { return !text.empty() && needs_space_preserve(text); }

void append_decimal(std::string& out, std::uint64_t value)
{
    // The largest 64-bit value has 20 digits, so the buffer is big enough and the conversion
    // result needs no check.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// 1234.5 has the scientific form "1.2345e+03": the digits are 12345 and the point goes after 3 + 1
// = 4 of them. 0.00125 is "1.25e-03", so the point is at -2 and two zeros go between "0." and 125.
// For 1e21 the point is at 22, and 21 zeros follow the single digit.
void append_number_text(std::string& out, double value)
{
    // Negative zero compares equal to 0 as well, so it is written as "0" without a sign.
    if (value == 0) {
        out += '0';
        return;
    }
    // The shortest scientific form gives the shortest round-trip digits; they
    // are then laid out positionally, never with an exponent.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    bool negative = scientific.front() == '-';
    if (negative)
        scientific.remove_prefix(1);
    std::size_t exponent_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, exponent_at);
    // The exponent text carries a sign, such as "+03", which atoi accepts. The copy into a string
    // supplies the terminating null that the view lacks.
    int exponent = std::atoi(std::string(scientific.substr(exponent_at + 1)).c_str());
    // A double needs at most 17 significant digits to round-trip, so 20 places are enough.
    char digits[20];
    std::size_t digit_count = 0;
    for (char character : mantissa)
        if (character != '.')
            digits[digit_count++] = character;
    if (negative)
        out += '-';
    // The value is 0.d1d2... times 10^(exponent + 1).
    long point = static_cast<long>(exponent) + 1;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, digit_count);
    } else if (static_cast<std::size_t>(point) >= digit_count) {
        out.append(digits, digit_count);
        out.append(static_cast<std::size_t>(point) - digit_count, '0');
    } else {
        out.append(digits, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits + point, digit_count - static_cast<std::size_t>(point));
    }
}

std::string number_text(double value)
{
    std::string out;
    append_number_text(out, value);
    return out;
}

std::string_view error_literal(workbook::ErrorValue error) { return workbook::error_value_text(error); }

// A range of one cell is written as a single address: "B2", not "B2:B2".
void append_range_text(std::string& out, const workbook::CellRange& range)
{
    workbook::append_a1_text(out, range.start.row, range.start.column);
    if (range.start != range.end) {
        out += ':';
        workbook::append_a1_text(out, range.end.row, range.end.column);
    }
}

// A null value means the formula has no cached result, so neither this attribute nor the value
// element is written. Numbers need no attribute either, because a number is the default cell type.
std::expected<void, XlsxWriteError> write_cached_type_attribute(std::string& out, const workbook::CellValue* value)
{
    if (value == nullptr)
        return {};
    switch (value->kind()) {
    case workbook::CellValueKind::Blank: return std::unexpected(blank_result_error());
    case workbook::CellValueKind::Number: return {};
    case workbook::CellValueKind::Text: out += " t=\"str\""; return {};
    case workbook::CellValueKind::Logical: out += " t=\"b\""; return {};
    case workbook::CellValueKind::Error: out += " t=\"e\""; return {};
    }
    return {};
}

// On a text error the opening tag stays in `out`, so the caller has to discard the buffer.
std::expected<void, XlsxWriteError> write_cached_value_element(std::string& out, const workbook::CellValue* value)
{
    if (value == nullptr)
        return {};
    switch (value->kind()) {
    case workbook::CellValueKind::Blank: return std::unexpected(blank_result_error());
    case workbook::CellValueKind::Number:
        out += "<v>";
        append_number_text(out, value->as_number());
        out += "</v>";
        return {};
    case workbook::CellValueKind::Text:
        out += needs_value_space_preserve(value->as_text().view()) ? "<v xml:space=\"preserve\">" : "<v>";
        BX_TRY(append_escaped_xml_text(out, value->as_text().view(), EscapeMode::CellText));
        out += "</v>";
        return {};
    // Logical values are stored as 1 and 0, not as words; the type "b" from the attribute step
    // tells a reader how to take them.
    case workbook::CellValueKind::Logical: out += value->as_logical() ? "<v>1</v>" : "<v>0</v>"; return {};
    case workbook::CellValueKind::Error:
        out += "<v>";
        out += error_literal(value->as_error());
        out += "</v>";
        return {};
    }
    return {};
}

// Writes both corners even for one cell, giving "B2:B2", unlike append_range_text.
void write_range_attribute(std::string& out, const workbook::CellRange& range)
{
    out += " ref=\"";
    workbook::append_a1_text(out, range.start.row, range.start.column);
    out += ':';
    workbook::append_a1_text(out, range.end.row, range.end.column);
    out += '"';
}

void write_phonetic_properties(std::string& out, const PhoneticProperties& properties)
{
    // Both tables are indexed by the enum's numeric value, so their order must follow the
    // enumerators, and a new enumerator needs an entry here.
    static constexpr std::array<std::string_view, 4> type_names = {"halfwidthKatakana", "fullwidthKatakana", "Hiragana",
                                                                   "noConversion"};
    static constexpr std::array<std::string_view, 4> alignment_names = {"noControl", "left", "center", "distributed"};
    out += "<phoneticPr fontId=\"";
    append_decimal(out, properties.font_id);
    out += '"';
    if (properties.type) {
        out += " type=\"";
        out += type_names[static_cast<std::size_t>(*properties.type)];
        out += '"';
    }
    if (properties.alignment) {
        out += " alignment=\"";
        out += alignment_names[static_cast<std::size_t>(*properties.alignment)];
        out += '"';
    }
    out += "/>";
}

// Returns at the first limit that is passed and gives its name as the detail. Reaching a limit
// exactly is allowed: with a total of 10 runs permitted, cells with 6 and 4 pass, while 6 and 5
// make 11 and are refused.
std::expected<void, XlsxWriteError> check_phonetic_limits(const PresentationMap& presentations, const SaveLimits& limits)
{
    auto refuse = [](std::string_view limit_name) {
        return std::unexpected(make_write_error(XlsxWriteErrorKind::ResourceLimitExceeded, limit_name));
    };
    std::uint64_t annotated_cells = 0;
    std::uint64_t total_runs = 0;
    std::uint64_t total_text_bytes = 0;
    for (const auto& [sheet_id, presentation] : presentations) {
        for (const auto& [address, annotation] : presentation.cell_annotations) {
            // An entry may exist without phonetic data, and it then counts towards none of the
            // limits.
            if (!annotation.annotation)
                continue;
            // Saturating sums stick at the maximum instead of wrapping to a small number, which
            // would slip under the limit.
            annotated_cells = saturating_add(annotated_cells, 1);
            if (annotated_cells > limits.max_annotated_cells)
                return refuse("max_annotated_cells");
            std::uint64_t run_count = annotation.annotation->runs.size();
            if (run_count > limits.max_phonetic_runs_per_cell)
                return refuse("max_phonetic_runs_per_cell");
            total_runs = saturating_add(total_runs, run_count);
            if (total_runs > limits.max_total_phonetic_runs)
                return refuse("max_total_phonetic_runs");
            for (const PhoneticRun& run : annotation.annotation->runs) {
                // The size is in bytes, not characters. The limit for one run is tested before its
                // text joins the total, so a single oversized run is reported under its own limit
                // name.
                if (run.text.size() > limits.max_phonetic_text_bytes)
                    return refuse("max_phonetic_text_bytes");
                total_text_bytes = saturating_add(total_text_bytes, run.text.size());
                if (total_text_bytes > limits.max_total_phonetic_text_bytes)
                    return refuse("max_total_phonetic_text_bytes");
            }
        }
    }
    return {};
}

} // namespace brindlex::xlsx
