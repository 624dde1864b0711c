// The cut behind every quoted detail: whole UTF-8 characters up to the byte
// limit, and control characters shown as "?" so a detail stays one line.
#include "brindlex/common/detail_text.h"

#include "brindlex/common/unicode.h"

namespace brindlex {

namespace {

/// Appends what fits and answers whether all of it did.
bool append_cut(std::string& out, std::string_view text, std::size_t max_bytes)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text[offset]));
        if (length > text.size() - offset)
            length = text.size() - offset;
        if (offset + length > max_bytes)
            break;
        for (std::size_t index = offset; index < offset + length; ++index) {
            const auto byte = static_cast<unsigned char>(text[index]);
            out += byte < 0x20 || byte == 0x7F ? '?' : text[index];
        }
        offset += length;
    }
    return offset == text.size();
}

} // namespace

void append_detail_text(std::string& out, std::string_view text, std::size_t max_bytes)
{
    if (!append_cut(out, text, max_bytes))
        out += "...";
}

void append_detail_quote(std::string& out, std::string_view text, std::size_t max_bytes)
{
    out += '"';
    bool whole = append_cut(out, text, max_bytes);
    out += '"';
    if (!whole)
        out += "...";
}

std::string detail_quote(std::string_view text, std::size_t max_bytes)
{
    std::string out;
    append_detail_quote(out, text, max_bytes);
    return out;
}

} // namespace brindlex
