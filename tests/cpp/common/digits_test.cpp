#include "brindlex/common/digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

using namespace brindlex;

// Digits alone, up to the bound and not one past it, at every bound up to
// the largest 64-bit value (where value * 10 would wrap).
TEST(Digits, ReadsBoundedDecimalRuns)
{
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        std::uint64_t most;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"1", 0, std::nullopt},
        {"007", 9, 7},
        {"1048576", 1048576, 1048576},
        {"1048577", 1048576, std::nullopt},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", 4294967295u, std::nullopt},
        {"18446744073709551615", largest, largest},
        {"18446744073709551616", largest, std::nullopt},
        {"99999999999999999999999", largest, std::nullopt},
        {"", largest, std::nullopt},
        {"+1", largest, std::nullopt},
        {"1 ", largest, std::nullopt},
        {"1a", largest, std::nullopt},
        {"/", largest, std::nullopt},
        {":", largest, std::nullopt},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(decimal_value(entry.text, entry.most), entry.value) << entry.text << " within " << entry.most;
}

} // namespace
