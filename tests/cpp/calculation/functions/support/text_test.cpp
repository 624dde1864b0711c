// Character slicing, filtering and searching of the text routines.
#include "brindlex/calculation/functions/support/text.h"

#include "brindlex/common/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::calculation {
namespace {

// Two 4-byte characters and a 2-byte one.
const std::string wide = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xC3\xA4";

// Names that differ only in case must give equal keys. A key can be longer than its name: U+0130
// takes two bytes, its lowercase form three.
TEST(TextHelpers, CaseInsensitiveNameKeys)
{
    EXPECT_EQ(to_lowercase_string("Sheet1"), to_lowercase_string("SHEET1"));
    EXPECT_EQ(to_lowercase_string("\xC4\xB0"), "i\xCC\x87");             // U+0130 becomes two characters
    EXPECT_EQ(to_lowercase_string("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x83"); // no final sigma
}

TEST(TextHelpers, SlicingCountsCharacters)
{
    struct Case {
        std::string actual;
        std::string expected;
    };
    // char_slice takes a zero-based start and a count, both in characters: "abcdef" from 2 for 3
    // is "cde". A count beyond the end is cut to what is left, and a start at or beyond the end
    // gives an empty text. In the last two rows the lone lead byte F0 is the character taken or
    // skipped, which leaves 9F behind.
    const Case cases[] = {
        {first_chars("abc", 5), "abc"},
        {first_chars("abc", 0), ""},
        {first_chars(wide, 1), "\xF0\x9F\x98\x80"},
        {char_slice("abcdef", 2, 3), "cde"},
        {char_slice("abcdef", 4, 9), "ef"},
        {char_slice("abc", 3, 1), ""},
        {char_slice("abc", 9, 1), ""},
        {char_slice("abc", 0, 0), ""},
        {char_slice(wide, 1, 1), "\xF0\x9F\x98\x81"},
        {chars_after("abc", 0), "abc"},
        {chars_after("abc", 2), "c"},
        {chars_after("abc", 7), ""},
        {chars_after(wide, 2), "\xC3\xA4"},
        // A truncated sequence counts as one character and is never overrun.
        {first_chars("a\xF0\x9F", 2), "a\xF0"},
        {chars_after("\xF0\x9F", 1), "\x9F"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(test.actual, test.expected);
    EXPECT_EQ(first_chars(wide, 1).size(), 4u);
}

TEST(TextHelpers, RemoveControlChars)
{
    EXPECT_EQ(remove_control_chars(std::string("a\tb\nc\x01\x1F", 7)), "abc");
    // The explicit length keeps the zero byte in the input; from the literal alone the string
    // would end after "x".
    EXPECT_EQ(remove_control_chars(std::string("x\0y", 3)), "xy");
    // U+007F, U+0085 and the no-break space U+00A0 stay.
    EXPECT_EQ(remove_control_chars("\x7F\xC2\x85\xC2\xA0"), "\x7F\xC2\x85\xC2\xA0");
}

TEST(TextHelpers, CollectRoutines)
{
    EXPECT_EQ(collect_reversed_chars({U'1', U'0', U'1', U'1'}), "1101");
    EXPECT_EQ(collect_reversed_chars({}), "");
    // 0xD800 is a surrogate, which UTF-8 cannot encode, so U+FFFD takes its place. The literal is
    // split before "a" because a hex escape would otherwise swallow that letter as another digit.
    EXPECT_EQ(collect_reversed_chars({U'a', 0x1F600, 0xD800}), "\xEF\xBF\xBD\xF0\x9F\x98\x80" "a");
    EXPECT_EQ(collect_leading_ascii_letters("ABC12"), "ABC");
    EXPECT_EQ(collect_leading_ascii_letters("xfd1048576"), "xfd");
    EXPECT_EQ(collect_leading_ascii_letters("\xC3\x84" "BC"), "");
    EXPECT_EQ(collect_leading_ascii_letters("A_B"), "A");
    EXPECT_EQ(collect_leading_ascii_letters("A.B"), "A");
    EXPECT_EQ(collect_leading_ascii_letters(""), "");
    EXPECT_EQ(collect_mapped_string({'A', 'Z'}), "AZ");
    // Each number is taken as a code point, not as a raw byte: 0xC4 becomes two bytes, and zero is
    // kept as a character.
    EXPECT_EQ(collect_mapped_string({0xC4, 0x00}), std::string("\xC3\x84\0", 3));
    EXPECT_EQ(decode_chars(wide), (std::vector<char32_t>{0x1F600, 0x1F601, 0xE4}));
    EXPECT_EQ(decode_chars("\xC0\xAF"), (std::vector<char32_t>{0xFFFD, 0xFFFD})); // overlong form
}

TEST(TextHelpers, FindCharSequence)
{
    const std::vector<char32_t> haystack = decode_chars("abcabc");
    const std::vector<char32_t> needle = decode_chars("ca");

    // The state carries the search from one call to the next. The first call passes windows 0 and
    // 1, matches at 2 and leaves start at 3, just after the match's first character; the second
    // finds no "ca" in the remaining "abc".
    CharSearchState state{haystack, 0, haystack.size(), needle.size()};
    std::uint64_t running = 0;
    EXPECT_EQ(find_char_sequence(state, needle, running), 2u);
    EXPECT_EQ(state.start, 3u);
    EXPECT_EQ(find_char_sequence(state, needle, running), std::nullopt);

    // From a later start the running position counts on from the caller's value.
    CharSearchState later{haystack, 1, haystack.size() - 1, 2};
    std::uint64_t from_one = 10;
    // The match is at index 1 of the haystack, but the result is 10, because no window was passed
    // before it and counting began at the caller's 10.
    EXPECT_EQ(find_char_sequence(later, decode_chars("bc"), from_one), 10u);

    // A window length unlike the needle's passes every window.
    CharSearchState mismatch{haystack, 0, haystack.size(), 3};
    std::uint64_t passed = 0;
    EXPECT_EQ(find_char_sequence(mismatch, needle, passed), std::nullopt);
    // Six characters hold 6 - 3 + 1 = 4 windows of three. All are counted as passed, and the two
    // characters left are too few for another.
    EXPECT_EQ(passed, 4u);
    EXPECT_EQ(mismatch.remaining, 2u);

    // One character is left for a window of two, so no window is tried and the running position
    // does not move.
    CharSearchState too_short{haystack, 5, 1, 2};
    std::uint64_t none = 0;
    EXPECT_EQ(find_char_sequence(too_short, needle, none), std::nullopt);
    EXPECT_EQ(none, 0u);

    // A state that claims more than the list holds is clamped, never overrun.
    CharSearchState overstated{haystack, 4, 100, 2};
    std::uint64_t clamped = 0;
    EXPECT_EQ(find_char_sequence(overstated, decode_chars("bc"), clamped), 0u);
}

TEST(TextHelpers, SearchResultPosition)
{
    const std::vector<std::uint64_t> positions = {0, 1, 2, 5, 6};
    // The two numbers are added to index the positions, and the result is one-based: positions[1 +
    // 2] is 5, which gives 6. Without a match, or when the sum runs past the list as 3 + 2 does
    // here, the last argument is returned.
    EXPECT_EQ(search_result_position(true, 1, 2, positions, -1), 6.0);
    EXPECT_EQ(search_result_position(true, 0, 0, positions, -1), 1.0);
    EXPECT_EQ(search_result_position(false, 0, 0, positions, -1), -1.0);
    EXPECT_EQ(search_result_position(true, 3, 2, positions, -1), -1.0);
}

} // namespace
} // namespace brindlex::calculation
