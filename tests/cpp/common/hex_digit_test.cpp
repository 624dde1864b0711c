/*
 * Checks that ascii_hex_digit_value maps hex digits of either case to 0 to 15 and gives -1 for the
 * bytes bordering those ranges, a NUL and a non-ASCII byte.
 */
#include "brindlex/common/hex_digit.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex;

TEST(HexDigit, ValuesOfBothCasesAndNothingElse)
{
    struct Case {
        char byte;
        int value;
    };
    const Case cases[] = {
        {'0', 0},  {'9', 9},   {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
        {'g', -1}, {'G', -1},  {'/', -1}, {':', -1}, {'@', -1}, {'`', -1},
        {' ', -1}, {'\0', -1}, {static_cast<char>(0xC1), -1},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(ascii_hex_digit_value(entry.byte), entry.value) << static_cast<int>(entry.byte);
}

} // namespace
