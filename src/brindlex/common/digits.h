// Reading a run of ASCII decimal digits as a bounded unsigned number, as the
// row numbers, ids and counts of the texts read are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlex {

/// The value of `digits` when it is one or more ASCII decimal digits worth at
/// most `most`; none for an empty text, any other character or a larger
/// value. It stops at the first digit past `most`, so no length overflows.
[[nodiscard]] constexpr std::optional<std::uint64_t> decimal_value(std::string_view digits, std::uint64_t most)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (digit > most || value > (most - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace brindlex
