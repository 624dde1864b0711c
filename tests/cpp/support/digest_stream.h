// The bytes a digest stream writes, built by hand for a test to compare:
// fixed-width integers little-endian, a text as its length then its bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace brindlex::testing {

inline void push_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int index = 0; index < 4; ++index)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
}

inline void push_u64(std::vector<std::uint8_t>& bytes, std::uint64_t value)
{
    for (int index = 0; index < 8; ++index)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
}

inline void push_text(std::vector<std::uint8_t>& bytes, std::string_view text)
{
    push_u64(bytes, text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
}

} // namespace brindlex::testing
