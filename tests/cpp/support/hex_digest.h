// A digest as lower-case hex, as published test vectors spell it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace brindlex::testing {

inline std::string hex_digest(const std::array<std::uint8_t, 32>& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

} // namespace brindlex::testing
