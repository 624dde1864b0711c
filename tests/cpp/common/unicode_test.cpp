#include "brindlex/common/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

TEST(Unicode, VersionNamesTheTables) { EXPECT_EQ(brindlex::unicode_version(), "15.0.0"); }

TEST(Unicode, LowercaseMappings)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"Sales 2024", "sales 2024"},
        {"\xC4\xB0", "i\xCC\x87"},                  // U+0130 -> i U+0307
        {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},   // capital sigma never final
        {"\xC3\x9F", "\xC3\x9F"},                   // sharp s has no lowercase change
        {"\xE1\xBA\x9E", "\xC3\x9F"},               // capital sharp s
        {"\xC7\x85", "\xC7\x86"},                   // title-case Dz
        {"\xE2\x84\xAA", "k"},                      // Kelvin sign
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},   // Deseret capital long I
        {"\xD0\x96\xD0\xB0", "\xD0\xB6\xD0\xB0"},   // Cyrillic
        {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"}, // alternating Latin Extended-A
        {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},          // invalid bytes kept
        {"\xED\xA0\x80Z", "\xED\xA0\x80z"},         // encoded surrogate kept byte by byte
        {"\xC0\xAFQ", "\xC0\xAFq"},                 // overlong form kept
        {"", ""},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(brindlex::to_lowercase_string(entry.input), entry.expected) << entry.input;
}

TEST(Unicode, WholeTextLowercaseHasTheFinalSigma)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // Σ is CE A3, σ CF 83, ς CF 82.
    const Case cases[] = {
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}, // word-final
        {"\xCE\xA3", "\xCF\x83"},                                  // alone: no cased letter before
        {"\xCE\xA3" "A", "\xCF\x83" "a"},                             // word-initial
        {"A\xCE\xA3" "B", "a\xCF\x83" "b"},                        // inside a word
        {"A\xCE\xA3 B", "a\xCF\x82 b"},                             // before a space
        {"A'\xCE\xA3", "a'\xCF\x82"},                                // apostrophe is case-ignorable before
        {"A\xCE\xA3'B", "a\xCF\x83'b"},                             // ... and after
        {"A\xCC\x81\xCE\xA3", "a\xCC\x81\xCF\x82"},               // combining acute between
        {"A\xE2\x80\x99\xCE\xA3.", "a\xE2\x80\x99\xCF\x82."},   // right single quotation mark, period
        {"A1\xCE\xA3", "a1\xCF\x83"},                               // a digit is neither: not final
        {"A\xCE\xA3\xCE\xA3", "a\xCF\x83\xCF\x82"},               // the first is followed by a cased letter
        {"A\xFF\xCE\xA3", "a\xFF\xCF\x83"},                        // an invalid byte breaks the context
        {"\xC4\xB0X", "i\xCC\x87x"},                               // the expansions still apply
    };
    for (const Case& entry : cases)
        EXPECT_EQ(brindlex::to_lowercase_with_final_sigma(entry.input), entry.expected) << entry.input;
    EXPECT_TRUE(brindlex::is_cased(U'\u02B0'));          // modifier h: cased and case-ignorable
    EXPECT_TRUE(brindlex::is_case_ignorable(U'\u02B0'));
    EXPECT_FALSE(brindlex::is_cased(U'\u4E00'));
}

TEST(Unicode, UppercaseMappings)
{
    EXPECT_EQ(brindlex::to_uppercase_string("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(brindlex::to_uppercase_string("\xEF\xAC\x81"), "FI"); // ligature fi
    EXPECT_EQ(brindlex::to_uppercase_string("\xCF\x83\xCF\x82"), "\xCE\xA3\xCE\xA3");
    EXPECT_EQ(brindlex::to_uppercase_string("i"), "I");
}

TEST(Unicode, Properties)
{
    EXPECT_TRUE(brindlex::is_alphabetic(U'a'));
    EXPECT_TRUE(brindlex::is_alphabetic(U'\u03A9'));
    EXPECT_TRUE(brindlex::is_alphabetic(U'\u4E00'));
    EXPECT_FALSE(brindlex::is_alphabetic(U'1'));
    EXPECT_FALSE(brindlex::is_alphabetic(U'_'));
    for (char32_t space : {U'\t', U'\n', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                           U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(brindlex::is_white_space(space)) << static_cast<unsigned>(space);
    EXPECT_FALSE(brindlex::is_white_space(U'\u200B'));
    EXPECT_EQ(brindlex::numeric_type(U'7'), brindlex::NumericType::Decimal);
    EXPECT_EQ(brindlex::numeric_type(U'\u0663'), brindlex::NumericType::Decimal); // Arabic-Indic three
    EXPECT_EQ(brindlex::numeric_type(U'\u00B2'), brindlex::NumericType::Digit);
    EXPECT_EQ(brindlex::numeric_type(U'\u2155'), brindlex::NumericType::Numeric); // one fifth
    EXPECT_EQ(brindlex::numeric_type(U'x'), brindlex::NumericType::None);
}

TEST(Unicode, Utf16LengthAndDecoding)
{
    EXPECT_EQ(brindlex::utf16_length(""), 0u);
    EXPECT_EQ(brindlex::utf16_length("abc"), 3u);
    EXPECT_EQ(brindlex::utf16_length("\xC3\xA9\xE2\x82\xAC"), 2u);
    EXPECT_EQ(brindlex::utf16_length("\xF0\x9F\x98\x80"), 2u);
    EXPECT_EQ(brindlex::utf16_length("\xFF\xFE"), 2u);
    auto truncated = brindlex::decode_utf8("\xE2\x82", 0);
    EXPECT_FALSE(truncated.valid);
    EXPECT_EQ(truncated.length, 1);
    auto euro = brindlex::decode_utf8("x\xE2\x82\xAC", 1);
    EXPECT_TRUE(euro.valid);
    EXPECT_EQ(euro.code_point, U'\u20AC');
    EXPECT_EQ(euro.length, 3);
    EXPECT_FALSE(brindlex::decode_utf8("\xF4\x90\x80\x80", 0).valid); // past U+10FFFF
}

} // namespace

// The validator refuses exactly what the decoder refuses, at the first bad
// byte, past the eight-byte ASCII stride too.
TEST(Unicode, FirstInvalidUtf8)
{
    struct Case {
        std::string_view text;
        std::optional<std::size_t> offset;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"", std::nullopt},
        {"plain ascii text", std::nullopt},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
        {"abcdefgh\x80", 8},
        {"ab\xC0\xAF", 2},                 // overlong
        {"abc\xED\xA0\x80", 3},            // surrogate
        {"\xF4\x90\x80\x80", 0},           // past U+10FFFF
        {"abcdefghij\xE2\x82", 10},        // truncated
        {"\xE2\x82\xACzz\xFF", 5},
        {"nul\0inside"sv, std::nullopt},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(brindlex::first_invalid_utf8(entry.text), entry.offset) << entry.text;
    for (unsigned lead = 0; lead < 0x100; ++lead) {
        char bytes[4] = {static_cast<char>(lead), '\x80', '\x80', '\x80'};
        brindlex::Utf8Step step = brindlex::decode_utf8(std::string_view(bytes, 4), 0);
        if (step.valid) {
            EXPECT_EQ(brindlex::utf8_sequence_length(static_cast<unsigned char>(lead)), step.length) << lead;
        }
    }
}
