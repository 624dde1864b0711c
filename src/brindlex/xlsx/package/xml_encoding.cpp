// UTF-16 to UTF-8 for XML parts, with the declaration made to say UTF-8.
#include "brindlex/xlsx/package/xml_encoding.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"

#include <algorithm>
#include <optional>

namespace brindlex::xlsx {
namespace {

// Recognizes UTF-16 from a part's first two or four bytes and rewrites the part as UTF-8 in one
// pass. utf16_order serves both the yes-or-no test and the conversion, so the two agree on the
// byte order. The converted text then gets its declaration replaced or added, which can lengthen
// it, so the size bound is tested during the pass and again at the end. Errors carry an offset
// into the UTF-16 input, not into the output.
enum class ByteOrder : bool { Little, Big };

std::optional<ByteOrder> utf16_order(std::string_view head)
{
    // The length 4 is given because the pattern holds zero bytes, where a view made from the bare
    // literal would end.
    if (head.starts_with("\xFF\xFE") || head.starts_with(std::string_view("<\0?\0", 4)))
        return ByteOrder::Little;
    if (head.starts_with("\xFE\xFF") || head.starts_with(std::string_view("\0<\0?", 4)))
        return ByteOrder::Big;
    return std::nullopt;
}

// The standard declaration in place of the part's own, so that a part
// rewritten from this text says it is UTF-8. A declaration the tokenizer
// would refuse (not version, then optionally encoding, then optionally
// standalone) stays as written, for it to refuse.
constexpr std::string_view standard_declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

std::string with_utf8_declaration(std::string text)
{
    constexpr std::string_view open = "<?xml";
    // White space must follow, or a leading xml-stylesheet instruction would pass for a
    // declaration and no standard one would be put before it.
    const bool declared = text.starts_with(open) && text.size() > open.size() &&
                          (text[open.size()] == ' ' || text[open.size()] == '\t' || text[open.size()] == '\n' ||
                           text[open.size()] == '\r');
    if (!declared)
        return std::string(standard_declaration) + text;
    std::size_t close = text.find("?>");
    if (close == std::string::npos)
        return text;
    // The view begins at the white space after the opening, since the cursor refuses an attribute
    // at position 0.
    XmlAttributeCursor cursor(std::string_view(text).substr(open.size(), close - open.size()));
    int stage = 0; // 1 after version, 2 after encoding, 3 after standalone
    while (true) {
        auto next = cursor.next();
        if (!next)
            return text;
        if (!*next)
            break;
        std::string_view name = (**next).name;
        // Version, standalone, encoding in that order moves the stage 0, 1, 3 and then fits no
        // branch, so the text is returned unchanged.
        if (name == "version" && stage == 0)
            stage = 1;
        else if (name == "encoding" && stage == 1)
            stage = 2;
        else if (name == "standalone" && stage >= 1 && stage < 3)
            stage = 3;
        else
            return text;
    }
    if (stage == 0)
        return text;
    return std::string(standard_declaration) + text.substr(close + 2);
}

} // namespace

bool is_utf16_xml(std::string_view head) { return utf16_order(head).has_value(); }

std::expected<std::string, Utf16ConversionError> utf8_from_utf16_xml(std::string_view bytes, std::uint64_t max_bytes)
{
    const ByteOrder order = utf16_order(bytes).value_or(ByteOrder::Little);
    auto unit_at = [&](std::size_t at) {
        auto first = static_cast<unsigned char>(bytes[at]);
        auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(order == ByteOrder::Little ? first | second << 8 : first << 8 | second);
    };
    std::size_t at = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ? 2 : 0;
    std::string out;
    // ASCII text halves; the rest grows by at most a half.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), max_bytes)));
    while (at < bytes.size()) {
        if (bytes.size() - at < 2)
            return std::unexpected(Utf16ConversionError{Utf16ConversionError::Kind::NotXml, at,
                                                        "UTF-16 text ends inside a character"});
        char32_t unit = unit_at(at);
        std::size_t length = 2;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // With fewer than four bytes left, low is 0, which fails the range test, so a pair cut
            // short is reported as unpaired.
            char32_t low = bytes.size() - at >= 4 ? unit_at(at + 2) : 0;
            if (low < 0xDC00 || low > 0xDFFF)
                return std::unexpected(
                    Utf16ConversionError{Utf16ConversionError::Kind::NotXml, at, "unpaired UTF-16 surrogate"});
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            length = 4;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::unexpected(
                Utf16ConversionError{Utf16ConversionError::Kind::NotXml, at, "unpaired UTF-16 surrogate"});
        }
        append_utf8(out, unit);
        if (out.size() > max_bytes)
            return std::unexpected(Utf16ConversionError{Utf16ConversionError::Kind::TooLarge, at, {}});
        at += length;
    }
    std::string converted = with_utf8_declaration(std::move(out));
    // A text just under the bound can pass it once the declaration is added.
    if (converted.size() > max_bytes)
        return std::unexpected(Utf16ConversionError{Utf16ConversionError::Kind::TooLarge, bytes.size(), {}});
    return converted;
}

} // namespace brindlex::xlsx
