// UTF-8 stepping for the text routines: one character at a time, a malformed
// or truncated sequence counting as one byte-long character, never reading
// past the end of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlex::calculation::detail {

inline constexpr char32_t replacement_character = 0xFFFD;

struct DecodedChar {
    char32_t value = replacement_character;
    std::size_t length = 1; ///< bytes taken from the text, at least 1
};

/// The character that starts at `offset` (which must be inside the text).
[[nodiscard]] constexpr DecodedChar decode_char_at(std::string_view text, std::size_t offset)
{
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return {};
    }
    if (text.size() - offset < length)
        return {};
    for (std::size_t position = 1; position < length; ++position) {
        const auto byte = static_cast<unsigned char>(text[offset + position]);
        if ((byte & 0xC0) != 0x80)
            return {};
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {};
    return {value, length};
}

/// Byte offset after the first `count` characters (the text's size when it
/// has fewer).
[[nodiscard]] constexpr std::size_t offset_after_chars(std::string_view text, std::size_t from, std::uint64_t count)
{
    std::size_t offset = from;
    while (count > 0 && offset < text.size()) {
        offset += decode_char_at(text, offset).length;
        --count;
    }
    return offset;
}

/// Appends one character as UTF-8; a value that is not a Unicode scalar
/// value is written as U+FFFD.
inline void append_utf8(std::string& target, char32_t value)
{
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        value = replacement_character;
    if (value < 0x80) {
        target.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        target.push_back(static_cast<char>(0xC0 | (value >> 6)));
        target.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        target.push_back(static_cast<char>(0xE0 | (value >> 12)));
        target.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        target.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        target.push_back(static_cast<char>(0xF0 | (value >> 18)));
        target.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        target.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        target.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

} // namespace brindlex::calculation::detail
