// The compression ratio one ZIP entry may have: the reader's bomb check and
// the writers' choice of method ask the same question, so that an entry
// brindlex writes passes the check.
#pragma once

#include <cstdint>

namespace brindlex::xlsx {

/// Whether an entry of these sizes is within `max_ratio` (uncompressed :
/// compressed): an empty entry always is, a non-empty one with no compressed
/// bytes never.
[[nodiscard]] constexpr bool within_compression_ratio(std::uint64_t compressed_size, std::uint64_t uncompressed_size,
                                                      std::uint64_t max_ratio)
{
    if (uncompressed_size == 0)
        return true;
    // 128 bits: the product of two 64-bit sizes cannot wrap.
    return compressed_size != 0 && uncompressed_size <= static_cast<unsigned __int128>(compressed_size) * max_ratio;
}

} // namespace brindlex::xlsx
