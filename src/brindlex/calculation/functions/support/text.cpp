// Character-based slicing, filtering and searching for the text functions.
#include "brindlex/calculation/functions/support/text.h"

#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/common/ascii.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <cstddef>

namespace brindlex::calculation {

namespace {

// Turns character positions into byte positions, and code points back into UTF-8, for slicing,
// filtering, searching, casing and display. The slicing functions share one forward walk that
// finds a byte offset and then cut the source there, so its bytes are copied unchanged. Text built
// from code points goes through one appender, which puts U+FFFD in place of anything UTF-8 cannot
// carry. Two routines keep state in the caller between calls: the window search its window and
// running position, and the proper casing its word-start flag.
constexpr char32_t replacement_character = 0xFFFD;

// Byte offset after `count` characters from `from` (the text's size when it
// has fewer); a malformed byte counts as one character.
std::size_t offset_after_chars(std::string_view text, std::size_t from, std::uint64_t count)
{
    std::size_t offset = from;
    // The end of the text also ends the walk, so a huge count costs one pass at most and the
    // result is a valid position for substr.
    while (count > 0 && offset < text.size()) {
        offset += decode_utf8(text, offset).length;
        --count;
    }
    return offset;
}

void append_character(std::string& target, char32_t value)
{
    // Surrogates and values above U+10FFFF have no UTF-8 form, so they must be replaced before the
    // encoder sees them.
    const bool scalar = value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    append_utf8(target, scalar ? value : replacement_character);
}

} // namespace

std::uint64_t char_count(std::string_view text)
{
    std::uint64_t count = 0;
    // Continuation bytes have the form 10xxxxxx. U+00E9 is stored as C3 A9: C3 masks to C0 and
    // counts, A9 masks to 80 and does not, which makes one character.
    for (char byte : text)
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

std::string first_chars(std::string_view text, std::uint64_t count)
{
    return std::string(text.substr(0, offset_after_chars(text, 0, count)));
}

std::string char_slice(std::string_view text, std::uint64_t skip, std::uint64_t count)
{
    const std::size_t start = offset_after_chars(text, 0, skip);
    // The second walk goes on from the first, so a skip past the end makes both offsets the text's
    // size and the slice empty. With characters of 1, 2, 3 and 1 bytes, skip 1 and count 2 give
    // the bytes from 1 to 6.
    const std::size_t end = offset_after_chars(text, start, count);
    return std::string(text.substr(start, end - start));
}

std::string chars_after(std::string_view text, std::uint64_t skip)
{
    return std::string(text.substr(offset_after_chars(text, 0, skip)));
}

std::string remove_control_chars(std::string_view text)
{
    // Control characters are single bytes below 0x20; no byte of a multi-byte
    // UTF-8 sequence is below 0x80, so a byte filter is a character filter.
    std::string result;
    result.reserve(text.size());
    for (char byte : text)
        if (static_cast<unsigned char>(byte) >= 0x20)
            result.push_back(byte);
    return result;
}

std::string collect_reversed_chars(std::vector<char32_t> characters)
{
    std::string result;
    result.reserve(characters.size());
    for (auto position = characters.rbegin(); position != characters.rend(); ++position)
        append_character(result, *position);
    return result;
}

std::string collect_leading_ascii_letters(std::string_view text)
{
    const auto end = std::find_if(text.begin(), text.end(), [](char byte) { return !is_ascii_letter(byte); });
    return std::string(text.begin(), end);
}

std::string collect_mapped_string(std::vector<std::uint8_t> bytes)
{
    std::string result;
    result.reserve(bytes.size());
    // Bytes from 0x80 up take two bytes in UTF-8, so the result can outgrow its reservation: E9
    // becomes C3 A9.
    for (std::uint8_t byte : bytes)
        append_character(result, byte);
    return result;
}

std::vector<char32_t> decode_chars(std::string_view text)
{
    std::vector<char32_t> characters;
    // A character takes at least one byte, so the byte count is an upper bound on the characters.
    characters.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step decoded = decode_utf8(text, offset);
        characters.push_back(decoded.code_point);
        offset += decoded.length;
    }
    return characters;
}

std::optional<std::uint64_t> find_char_sequence(CharSearchState& state, std::span<const char32_t> needle,
                                                std::uint64_t& running_position)
{
    // Never trust the state beyond the list it walks.
    const std::uint64_t available = state.start <= state.characters.size() ? state.characters.size() - state.start : 0;
    state.remaining = std::min(state.remaining, available);
    if (state.remaining < state.window_length)
        return std::nullopt;
    // Ten characters left and a window of 3 make 8 windows. Passing them all leaves 2 characters,
    // fewer than a window, so the next call stops at the test above.
    const std::uint64_t window_count = state.remaining - state.window_length + 1;
    if (state.window_length != needle.size()) {
        state.start += window_count;
        state.remaining -= window_count;
        running_position += window_count;
        return std::nullopt;
    }
    // Start and remaining move by the same amount, so their sum keeps marking the same end. The
    // running position is advanced separately, because after a match it stays on the found window
    // while start is already one further.
    auto consume = [&](std::uint64_t windows) {
        state.start += windows;
        state.remaining -= windows;
    };
    // An empty needle matches at once, even at the end of the list, where the minimum keeps
    // remaining from wrapping below zero.
    if (needle.empty()) {
        consume(std::min<std::uint64_t>(1, state.remaining));
        return running_position;
    }
    // Knuth-Morris-Pratt: each character of the window is compared a bounded
    // number of times, so a long needle that nearly matches everywhere costs
    // no more than a short one. border[k] is the length of the longest proper
    // prefix of needle[0..k] that is also its suffix.
    const std::size_t length = needle.size();
    std::vector<std::size_t> border(length, 0);
    // For the needle abab the table becomes 0, 0, 1, 2: the last entry says that ab both begins
    // and ends it.
    for (std::size_t k = 1, matched = 0; k < length; ++k) {
        while (matched > 0 && needle[k] != needle[matched])
            matched = border[matched - 1];
        if (needle[k] == needle[matched])
            ++matched;
        border[k] = matched;
    }
    const std::span<const char32_t> text = state.characters.subspan(state.start, state.remaining);
    std::size_t matched = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A mismatch falls back to the next shorter prefix that still fits, so no text character
        // is read again. A full match returns, so matched stays a valid index here.
        while (matched > 0 && text[at] != needle[matched])
            matched = border[matched - 1];
        if (text[at] == needle[matched])
            ++matched;
        if (matched == length) {
            // The match ends at this character. With a needle of 3 ending at index 6 the window is
            // 4: five windows are consumed and the running position grows by 4.
            const std::uint64_t window = at + 1 - length;
            consume(window + 1);
            running_position += window;
            return running_position;
        }
    }
    consume(window_count);
    running_position += window_count;
    return std::nullopt;
}

double search_result_position(bool found, std::uint64_t window_position, std::uint64_t search_start,
                              std::span<const std::uint64_t> character_positions, double fallback)
{
    // The first bound must be tested before the subtraction, which could otherwise wrap. Comparing
    // against the difference also avoids a sum that could overflow.
    if (!found || window_position >= character_positions.size() ||
        search_start >= character_positions.size() - window_position)
        return fallback;
    return static_cast<double>(character_positions[search_start + window_position]) + 1.0;
}

std::string replace_all_occurrences(std::string_view text, std::string_view find, std::string_view replacement)
{
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    // The search resumes in the source, never in the result, so a replacement that contains the
    // searched text is not replaced again. An empty `find` would never move `from` forward.
    for (std::size_t found = text.find(find); found != std::string_view::npos; found = text.find(find, from)) {
        result.append(text.substr(from, found - from));
        result.append(replacement);
        from = found + find.size();
    }
    result.append(text.substr(from));
    return result;
}

void proper_case_char(bool& word_start, char32_t character, std::string& out)
{
    // An apostrophe counts as a separator, so it's becomes It'S. A digit clears the flag, so 2nd
    // keeps its small n.
    if (!is_alphabetic(character) && !is_numeric(character)) {
        append_character(out, character);
        word_start = true;
        return;
    }
    // A full Unicode case mapping gives up to three characters for one.
    char32_t mapped[3];
    const std::size_t count = word_start ? uppercase_mapping(character, mapped) : lowercase_mapping(character, mapped);
    for (std::size_t index = 0; index < count; ++index)
        append_character(out, mapped[index]);
    word_start = false;
}

std::expected<std::string, FormulaError> value_to_display_text(const RuntimeValue& value, DisplayQuoting quoting)
{
    switch (value.kind()) {
    case ValueKind::Text: {
        std::string_view text = value.as_text();
        if (quoting == DisplayQuoting::Concise)
            return std::string(text);
        std::string quoted;
        quoted.reserve(text.size() + 2);
        quoted.push_back('"');
        // The text a"b comes out as "a""b", so a closing quote can be told from an inner one.
        for (char byte : text) {
            if (byte == '"')
                quoted.push_back('"');
            quoted.push_back(byte);
        }
        quoted.push_back('"');
        return quoted;
    }
    case ValueKind::Error:
        if (is_fatal_error(value.as_error()))
            return std::unexpected(value.as_error());
        return std::string(formula_error_text(value.as_error()));
    case ValueKind::Blank:
    case ValueKind::Number:
    case ValueKind::Boolean: break;
    }
    auto text = value_to_text(value);
    if (!text)
        return std::unexpected(text.error());
    return std::string(text->view());
}

} // namespace brindlex::calculation
