// Running totals that stick at the largest value instead of wrapping: a limit
// check after a saturated sum still refuses.
#pragma once

#include <cstdint>
#include <limits>

namespace brindlex {

[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t left, std::uint64_t right)
{
    std::uint64_t sum = left + right;
    return sum < left ? std::numeric_limits<std::uint64_t>::max() : sum;
}

} // namespace brindlex
