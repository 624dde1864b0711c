// The decoding of "_xHHHH_": a form naming a surrogate or holding a non-hex
// digit stays as written, and a text without any is not copied.
#include "brindlex/xlsx/reader/detail/cell_text_escapes.h"

#include "brindlex/common/hex_digit.h"

namespace brindlex::xlsx {
namespace {

// The code point of a "_xHHHH_" at the start of `text`, or -1.
long escaped_code_point(std::string_view text)
{
    if (text.size() < 7 || text[0] != '_' || text[1] != 'x' || text[6] != '_')
        return -1;
    long code_point = 0;
    for (std::size_t at = 2; at < 6; ++at) {
        int digit = ascii_hex_digit_value(text[at]);
        if (digit < 0)
            return -1;
        code_point = code_point * 16 + digit;
    }
    if (code_point >= 0xD800 && code_point <= 0xDFFF)
        return -1;
    return code_point;
}

void append_utf8(std::string& out, long code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

} // namespace

std::optional<std::string> decode_cell_text_escapes(std::string_view text)
{
    std::size_t at = text.find("_x");
    while (at != std::string_view::npos && escaped_code_point(text.substr(at)) < 0)
        at = text.find("_x", at + 1);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, at));
    while (at < text.size()) {
        long code_point = text[at] == '_' ? escaped_code_point(text.substr(at)) : -1;
        if (code_point >= 0) {
            append_utf8(out, code_point);
            at += 7;
        } else {
            out += text[at];
            ++at;
        }
    }
    return out;
}

} // namespace brindlex::xlsx
