// Unicode services shared by every layer: UTF-8 decoding, the unconditional
// full case mappings, the character properties names and functions test, and
// UTF-16 lengths (name limits are counted in UTF-16 code units).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

/// Version of the Unicode Character Database the tables were generated from.
[[nodiscard]] std::string_view unicode_version();

/// One step of UTF-8 decoding. An invalid or truncated sequence (overlong
/// forms, surrogates, values past U+10FFFF included) decodes as one byte with
/// `valid` false and `code_point` U+FFFD.
struct Utf8Step {
    char32_t code_point;
    std::uint8_t length;
    bool valid;
};

/// Decodes the character that starts at byte `offset` (which must be < size).
[[nodiscard]] Utf8Step decode_utf8(std::string_view text, std::size_t offset);

/// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& sink, char32_t code_point);

/// The byte offset of the first invalid sequence (the same sequences
/// decode_utf8 refuses), or none when the whole text is valid UTF-8.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view text);

/// Bytes of the character a lead byte starts (1 to 4); a continuation byte or
/// a byte no sequence starts with counts as one, so a scan always advances.
/// Exact for valid UTF-8 only.
[[nodiscard]] constexpr std::size_t utf8_sequence_length(unsigned char lead)
{
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

/// Length in UTF-16 code units: two for a character above U+FFFF, one for any
/// other character and for each invalid byte.
[[nodiscard]] std::uint64_t utf16_length(std::string_view text);

/// Full lowercase mapping of one character: writes 1 to 3 code points into
/// `out` and answers how many. A character without a lowercase form maps to itself.
std::size_t lowercase_mapping(char32_t code_point, char32_t out[3]);
std::size_t uppercase_mapping(char32_t code_point, char32_t out[3]);

/// Every character replaced by its full unconditional lowercase mapping, without
/// context (U+0130 gives "i" U+0307; capital sigma always gives small sigma).
/// Invalid UTF-8 bytes are kept unchanged. Never fails.
[[nodiscard]] std::string to_lowercase_string(std::string_view text);

/// The same with the full unconditional uppercase mapping (sharp s gives "SS").
[[nodiscard]] std::string to_uppercase_string(std::string_view text);

/// The whole-text lowercase mapping: to_lowercase_string plus the Final_Sigma
/// context, so a capital sigma after a cased letter (case-ignorable characters
/// between them allowed) and before no cased letter becomes U+03C2, otherwise
/// U+03C3. An invalid byte is kept and counts as neither cased nor ignorable.
[[nodiscard]] std::string to_lowercase_with_final_sigma(std::string_view text);

/// The Char production of XML 1.0: tab, line feed, carriage return, and
/// U+0020 to U+10FFFF without the surrogates, U+FFFE and U+FFFF.
[[nodiscard]] constexpr bool is_xml_character(char32_t code_point)
{
    return code_point == 0x09 || code_point == 0x0A || code_point == 0x0D || (code_point >= 0x20 && code_point <= 0xD7FF) ||
           (code_point >= 0xE000 && code_point <= 0xFFFD) || (code_point >= 0x10000 && code_point <= 0x10FFFF);
}

[[nodiscard]] bool is_alphabetic(char32_t code_point);
[[nodiscard]] bool is_white_space(char32_t code_point);
/// The derived properties Cased and Case_Ignorable of the final-sigma rule.
[[nodiscard]] bool is_cased(char32_t code_point);
[[nodiscard]] bool is_case_ignorable(char32_t code_point);

/// The text without its leading and trailing White_Space characters; an invalid
/// byte counts as text, so trimming stops there.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

/// Unicode Numeric_Type as UnicodeData gives it.
enum class NumericType : std::uint8_t { None = 0, Decimal = 1, Digit = 2, Numeric = 3 };
[[nodiscard]] NumericType numeric_type(char32_t code_point);

/// True for a character with any numeric type.
[[nodiscard]] inline bool is_numeric(char32_t code_point) { return numeric_type(code_point) != NumericType::None; }

} // namespace brindlex
