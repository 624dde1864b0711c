/*
 * Checks the ASCII case and character class helpers, then saturating_add. The inputs sit just
 * outside the letter and digit ranges, where a wrong bound or a narrowed type would show.
 */
#include "brindlex/common/ascii.h"

#include "brindlex/common/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace brindlex;

// Only A to Z fold: UTF-8 bytes and the neighbours of the letter ranges stay as they are.
TEST(Ascii, FoldsOnlyTheLatinLetters)
{
    EXPECT_EQ(to_ascii_lower("AbZ@[`{\xC3\x89"), "abz@[`{\xC3\x89");
    EXPECT_EQ(to_ascii_upper("aBz@[`{\xC3\xA9"), "ABZ@[`{\xC3\xA9");
    struct Case {
        const char* left;
        const char* right;
        bool equal;
    };
    // Each of the pairs @ and `, [ and {, and 89 and A9 differs only in bit 0x20, so a comparison
    // that merely ignored that bit would call them equal.
    const Case cases[] = {
        {"General", "gENERAL", true}, {"", "", true},   {"inf", "in", false},
        {"@", "`", false},            {"[", "{", false}, {"\xC3\x89", "\xC3\xA9", false},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(equals_ignoring_ascii_case(entry.left, entry.right), entry.equal) << entry.left << " " << entry.right;
    // The low byte of U+10041 is 0x41, the letter A, so narrowing the character before the test
    // would wrongly accept it.
    for (char32_t character : {U'@', U'[', U'`', U'{', U'/', U':', U'\u00C0', char32_t{0x10041}}) {
        EXPECT_FALSE(is_ascii_letter(character));
        EXPECT_FALSE(is_ascii_digit(character));
    }
    EXPECT_TRUE(is_ascii_letter(static_cast<char>('z')) && is_ascii_letter(U'A') && is_ascii_digit('0') && is_ascii_digit('9'));
    EXPECT_FALSE(is_ascii_letter(static_cast<char>(0xC1))); // a negative char is no letter
}

TEST(Saturating, SticksAtTheLargestValue)
{
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_add(2, 3), 5u);
    EXPECT_EQ(saturating_add(largest - 1, 1), largest);
    // Plain unsigned addition would wrap to 0 here.
    EXPECT_EQ(saturating_add(largest - 1, 2), largest);
    EXPECT_EQ(saturating_add(largest, largest), largest);
}

} // namespace
