// ASCII character classes and case folding: the grammars of cell addresses,
// attribute values and formula keywords are ASCII-only, whatever the text around them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlex {

/// A to Z and a to z; false for every other value (any non-ASCII byte or character).
[[nodiscard]] constexpr bool is_ascii_letter(char32_t character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}

/// 0 to 9 only.
[[nodiscard]] constexpr bool is_ascii_digit(char32_t character) { return character >= '0' && character <= '9'; }

/// A to Z become a to z; every other byte (UTF-8 bytes included) is kept.
[[nodiscard]] constexpr char to_ascii_lower(char byte)
{
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

/// a to z become A to Z; every other byte is kept.
[[nodiscard]] constexpr char to_ascii_upper(char byte)
{
    return (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
}

[[nodiscard]] inline std::string to_ascii_lower(std::string_view text)
{
    std::string folded(text);
    for (char& byte : folded)
        byte = to_ascii_lower(byte);
    return folded;
}

[[nodiscard]] inline std::string to_ascii_upper(std::string_view text)
{
    std::string folded(text);
    for (char& byte : folded)
        byte = to_ascii_upper(byte);
    return folded;
}

/// Same length and the same bytes once A to Z are folded; other bytes compare exactly.
[[nodiscard]] constexpr bool equals_ignoring_ascii_case(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (to_ascii_lower(left[index]) != to_ascii_lower(right[index]))
            return false;
    }
    return true;
}

} // namespace brindlex
