// Small text routines shared by the text functions and the base conversions.
// They count Unicode characters, never bytes, so a slice never splits a
// character; each answers a new text and never fails.
#pragma once

#include "brindlex/calculation/runtime/runtime_value.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

/// Whether a search tells upper from lower case: FIND and the regular
/// expressions by default do, SEARCH and a case-blind pattern do not.
enum class CaseMatching : std::uint8_t { Sensitive, Insensitive };

/// The number of characters: the bytes that are not UTF-8 continuation bytes.
[[nodiscard]] std::uint64_t char_count(std::string_view text);

/// The first `count` characters; the whole text when it is shorter (LEFT).
[[nodiscard]] std::string first_chars(std::string_view text, std::uint64_t count);

/// The `count` characters after the first `skip`; fewer at the end of the
/// text, empty when `count` is 0 or the text has at most `skip` characters (MID).
[[nodiscard]] std::string char_slice(std::string_view text, std::uint64_t skip, std::uint64_t count);

/// Every character after the first `skip`; the whole text for 0 (RIGHT).
[[nodiscard]] std::string chars_after(std::string_view text, std::uint64_t skip);

/// The text without U+0000 to U+001F; U+007F and U+0080 to U+009F stay (CLEAN).
[[nodiscard]] std::string remove_control_chars(std::string_view text);

/// The characters in reverse order, as UTF-8; the base conversions produce
/// their digits least significant first. A value that is not a Unicode scalar
/// value becomes U+FFFD.
[[nodiscard]] std::string collect_reversed_chars(std::vector<char32_t> characters);

/// The longest prefix made only of the ASCII letters A to Z and a to z; it
/// stops at digits, "_", "." and every non-ASCII character.
[[nodiscard]] std::string collect_leading_ascii_letters(std::string_view text);

/// Each byte becomes the character of the same code, U+0000 to U+00FF.
[[nodiscard]] std::string collect_mapped_string(std::vector<std::uint8_t> bytes);

/// The characters of `text`, one scalar value each; a malformed UTF-8 byte
/// counts as one character U+FFFD, so positions never run past the text.
[[nodiscard]] std::vector<char32_t> decode_chars(std::string_view text);

/// A window iterator over a character list: the window of `window_length`
/// characters starting at `start`, with `remaining` characters from `start`
/// to the end of the list.
struct CharSearchState {
    std::span<const char32_t> characters;
    std::uint64_t start = 0;
    std::uint64_t remaining = 0;
    std::uint64_t window_length = 0;
};

/// Moves the state window by window and answers the running position of the
/// first window equal to `needle` (the running position grows by one per
/// window passed); none when no window matches, the state then past every
/// window. A found window is consumed: the state is left on the next one.
/// The work is linear in the needle and the characters passed.
[[nodiscard]] std::optional<std::uint64_t> find_char_sequence(CharSearchState& state,
                                                              std::span<const char32_t> needle,
                                                              std::uint64_t& running_position);

/// The 1-based position FIND and SEARCH report: the entry of
/// `character_positions` at `search_start + window_position`, plus 1; the
/// fallback when nothing was found or that entry lies outside the table.
[[nodiscard]] double search_result_position(bool found, std::uint64_t window_position, std::uint64_t search_start,
                                            std::span<const std::uint64_t> character_positions, double fallback);

/// Every non-overlapping occurrence of `find` (not empty), found left to right
/// by exact byte comparison, replaced by `replacement`.
[[nodiscard]] std::string replace_all_occurrences(std::string_view text, std::string_view find,
                                                  std::string_view replacement);

/// One character of PROPER appended to `out`: a letter or number (Unicode
/// Alphabetic or numeric) is upper-cased when `word_start` is set and
/// lower-cased otherwise, and clears it; any other character is copied and
/// sets it.
void proper_case_char(bool& word_start, char32_t character, std::string& out);

enum class DisplayQuoting : std::uint8_t { Concise = 0, Strict = 1 };

/// A value as VALUETOTEXT and ARRAYTOTEXT show it: a text as it is (strict: in
/// double quotes, inner quotes doubled), an ordinary error its literal, Blank,
/// numbers and logicals as value_to_text writes them. #UNSUPPORTED! and the
/// resource limits are the failure, never shown as text.
[[nodiscard]] std::expected<std::string, FormulaError> value_to_display_text(const RuntimeValue& value,
                                                                           DisplayQuoting quoting);

} // namespace brindlex::calculation
