// Lookups over the generated range tables: ASCII is answered inline, anything
// else by one binary search over a few hundred sorted runs.
#include "brindlex/common/unicode.h"

#include "brindlex/common/detail/unicode_tables.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace brindlex {

namespace {

// Decodes UTF-8 into code points, maps their case, tests their properties and encodes them back.
// The text functions walk by byte offset: decode_utf8 yields a code point and a length, a mapping
// or property test uses the code point, and the length moves the walk on. That length is at least
// one even for a bad byte, so the walks always advance. No mutable state is shared, so calls may
// come in any order; the table searches depend only on the tables being sorted by code point.
constexpr char32_t replacement_character = 0xFFFD;

// Looks for a mapping to several characters first, then for a run of characters that share one
// delta, and otherwise answers the character itself. The expansion must win because it returns
// before the runs are consulted. An expansion entry may hold at most three code points, the size
// of `out`.
std::size_t map_case(char32_t code_point, std::span<const detail::CaseRun> runs,
                     std::span<const detail::CaseExpansion> expansions, char32_t out[3])
{
    auto expansion = std::lower_bound(expansions.begin(), expansions.end(), code_point,
                                      [](const detail::CaseExpansion& entry, char32_t value) { return entry.code_point < value; });
    if (expansion != expansions.end() && expansion->code_point == code_point) {
        for (std::size_t index = 0; index < expansion->length; ++index)
            out[index] = expansion->mapping[index];
        return expansion->length;
    }
    // The last run starting at or before the code point.
    auto run = std::upper_bound(runs.begin(), runs.end(), code_point,
                                [](char32_t value, const detail::CaseRun& entry) { return value < entry.start; });
    // The identity mapping is stored up front, so both a code point before the first run and one
    // that its run skips return unchanged.
    out[0] = code_point;
    if (run == runs.begin())
        return 1;
    --run;
    std::uint32_t offset = code_point - run->start;
    // A run covers only every stride-th code point. With start 0x100, stride 2, count 3 and delta
    // 1, 0x102 has offset 2 and becomes 0x103, while 0x101 has offset 1 and stays. The count test
    // rejects code points past the run's end, and the stride must not be zero.
    if (offset % run->stride == 0 && offset / run->stride < run->count)
        out[0] = static_cast<char32_t>(static_cast<std::int64_t>(code_point) + run->delta);
    return 1;
}

// Finds the last range that starts at or before the code point, then checks its inclusive end.
// This needs sorted ranges that do not overlap: with 10 to 20 and 30 to 40, 25 selects the first
// range and fails because 25 is above 20.
bool in_ranges(char32_t code_point, std::span<const detail::CodePointRange> ranges)
{
    auto range = std::upper_bound(ranges.begin(), ranges.end(), code_point,
                                  [](char32_t value, const detail::CodePointRange& entry) { return value < entry.first; });
    if (range == ranges.begin())
        return false;
    --range;
    return code_point <= range->last;
}

// `map_ascii` gives one byte for one byte, while `map_other` fills up to three code points and
// returns how many to encode.
template <typename MapAscii, typename MapOther>
std::string map_string(std::string_view text, MapAscii map_ascii, MapOther map_other)
{
    std::string result;
    // Only a starting capacity: a mapping may take more bytes than its source, and the string then
    // grows.
    result.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            result.push_back(static_cast<char>(map_ascii(byte)));
            ++offset;
            continue;
        }
        Utf8Step step = decode_utf8(text, offset);
        if (!step.valid) {
            // Copies the raw byte rather than encoding the U+FFFD that the failed step carries,
            // which would alter the text.
            result.push_back(text[offset]);
        } else {
            char32_t mapped[3];
            std::size_t count = map_other(step.code_point, mapped);
            for (std::size_t index = 0; index < count; ++index)
                append_utf8(result, mapped[index]);
        }
        offset += step.length;
    }
    return result;
}

} // namespace

std::string_view unicode_version() { return detail::unicode_tables_version; }

// The lead byte fixes the length, the first payload bits and the smallest value allowed for that
// length; each continuation byte then adds six bits. E2 82 AC starts with 0x2, becomes 0x82 and
// ends as 0x20AC. A failure consumes one byte, so the next call can resynchronise on the byte
// after it.
Utf8Step decode_utf8(std::string_view text, std::size_t offset)
{
    const Utf8Step invalid{replacement_character, 1, false};
    auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte_at(offset);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t length;
    char32_t value;
    char32_t minimum;
    // C0 and C1 are left out because they could only encode values below 0x80, and leads above F4
    // because they would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return invalid;
    }
    // Subtracting cannot wrap because `offset` is below the size, and the check keeps the loop
    // below from reading past the end.
    if (text.size() - offset < length)
        return invalid;
    for (std::size_t index = 1; index < length; ++index) {
        unsigned char next = byte_at(offset + index);
        if ((next & 0xC0) != 0x80)
            return invalid;
        value = (value << 6) | (next & 0x3F);
    }
    // The lead byte alone does not exclude these cases: E0 80 80 gives 0, below 0x800; ED A0 80
    // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return invalid;
    return {value, static_cast<std::uint8_t>(length), true};
}

// Picks the shortest form by value and does not check for surrogates or values past U+10FFFF, so
// callers must pass scalar values. U+03C3 gives CF 83: 0xC0 with the top bits 0xF, then 0x80 with
// the low bits 3.
void append_utf8(std::string& sink, char32_t code_point)
{
    if (code_point < 0x80) {
        sink.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        sink.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        sink.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        sink.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        sink.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        sink.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        sink.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        sink.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        sink.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        sink.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text)
{
    // Part texts are mostly ASCII: eight bytes at a time until a high bit shows.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    std::size_t offset = 0;
    while (offset < size) {
        if (offset + 8 <= size) {
            std::uint64_t word;
            // The copy allows a read at any alignment, and byte order does not matter because the
            // mask tests the same bit in each byte.
            std::memcpy(&word, bytes + offset, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                offset += 8;
                continue;
            }
        }
        // Reached for the last bytes of the text or when the word holds a non-ASCII byte; ASCII
        // bytes before that one are passed singly.
        if (bytes[offset] < 0x80) {
            ++offset;
            continue;
        }
        Utf8Step step = decode_utf8(text, offset);
        if (!step.valid)
            return offset;
        offset += step.length;
    }
    return std::nullopt;
}

std::uint64_t utf16_length(std::string_view text)
{
    std::uint64_t units = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            ++units;
            ++offset;
            continue;
        }
        Utf8Step step = decode_utf8(text, offset);
        // An invalid byte needs no case of its own: it decodes as U+FFFD with length 1, so it adds
        // one unit.
        units += step.code_point > 0xFFFF ? 2 : 1;
        offset += step.length;
    }
    return units;
}

std::size_t lowercase_mapping(char32_t code_point, char32_t out[3])
{
    if (code_point < 0x80) {
        out[0] = (code_point >= 'A' && code_point <= 'Z') ? code_point + 32 : code_point;
        return 1;
    }
    return map_case(code_point, {detail::lowercase_runs, detail::lowercase_run_count},
                    {detail::lowercase_expansions, detail::lowercase_expansion_count}, out);
}

std::size_t uppercase_mapping(char32_t code_point, char32_t out[3])
{
    if (code_point < 0x80) {
        out[0] = (code_point >= 'a' && code_point <= 'z') ? code_point - 32 : code_point;
        return 1;
    }
    return map_case(code_point, {detail::uppercase_runs, detail::uppercase_run_count},
                    {detail::uppercase_expansions, detail::uppercase_expansion_count}, out);
}

std::string to_lowercase_string(std::string_view text)
{
    return map_string(
        text, [](unsigned char byte) { return (byte >= 'A' && byte <= 'Z') ? byte + 32 : byte; },
        [](char32_t code_point, char32_t out[3]) { return lowercase_mapping(code_point, out); });
}

std::string to_uppercase_string(std::string_view text)
{
    return map_string(
        text, [](unsigned char byte) { return (byte >= 'a' && byte <= 'z') ? byte - 32 : byte; },
        [](char32_t code_point, char32_t out[3]) { return uppercase_mapping(code_point, out); });
}

bool is_alphabetic(char32_t code_point)
{
    // Setting bit 0x20 folds capitals onto small letters, so one range test serves both. The
    // neighbours stay out: '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
    if (code_point < 0x80)
        return (code_point | 0x20) >= 'a' && (code_point | 0x20) <= 'z';
    return in_ranges(code_point, {detail::alphabetic_ranges, detail::alphabetic_range_count});
}

bool is_cased(char32_t code_point)
{
    if (code_point < 0x80)
        return (code_point | 0x20) >= 'a' && (code_point | 0x20) <= 'z';
    return in_ranges(code_point, {detail::cased_ranges, detail::cased_range_count});
}

bool is_case_ignorable(char32_t code_point)
{
    if (code_point < 0x80)
        return code_point == '\'' || code_point == '.' || code_point == ':' || code_point == '^' || code_point == '`';
    return in_ranges(code_point, {detail::case_ignorable_ranges, detail::case_ignorable_range_count});
}

// Keeps `cased_before` current while walking forward and scans ahead only at a capital sigma. A
// sigma between two letters becomes U+03C3, one that ends a word after a letter U+03C2, and one
// standing alone U+03C3.
std::string to_lowercase_with_final_sigma(std::string_view text)
{
    constexpr char32_t capital_sigma = 0x03A3;
    std::string result;
    result.reserve(text.size());
    // Whether a cased letter precedes, looking back through case-ignorable characters.
    bool cased_before = false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            result.push_back(static_cast<char>((byte >= 'A' && byte <= 'Z') ? byte + 32 : byte));
            // A case-ignorable character falls through both branches and leaves the flag as it
            // was, which is how the context reaches across an apostrophe.
            if (is_cased(byte))
                cased_before = true;
            else if (!is_case_ignorable(byte))
                cased_before = false;
            ++offset;
            continue;
        }
        Utf8Step step = decode_utf8(text, offset);
        if (!step.valid) {
            result.push_back(text[offset]);
            cased_before = false;
            offset += step.length;
            continue;
        }
        if (step.code_point == capital_sigma) {
            // The look-ahead stops at the first character that is not
            // case-ignorable, so every character is passed at most twice.
            bool cased_after = false;
            for (std::size_t ahead = offset + step.length; ahead < text.size();) {
                Utf8Step next = decode_utf8(text, ahead);
                if (!next.valid)
                    break;
                // Tested before the ignorable property, so a character with both properties counts
                // as cased.
                if (is_cased(next.code_point)) {
                    cased_after = true;
                    break;
                }
                if (!is_case_ignorable(next.code_point))
                    break;
                ahead += next.length;
            }
            append_utf8(result, cased_before && !cased_after ? 0x03C2 : 0x03C3);
        } else {
            char32_t mapped[3];
            std::size_t count = lowercase_mapping(step.code_point, mapped);
            for (std::size_t index = 0; index < count; ++index)
                append_utf8(result, mapped[index]);
        }
        // Tests the source character, after the sigma decision has used the old flag. A sigma is
        // itself cased, so of two capital sigmas alone the first becomes U+03C3 and the second
        // U+03C2.
        if (is_cased(step.code_point))
            cased_before = true;
        else if (!is_case_ignorable(step.code_point))
            cased_before = false;
        offset += step.length;
    }
    return result;
}

bool is_white_space(char32_t code_point)
{
    if (code_point < 0x80)
        return code_point == ' ' || (code_point >= 0x09 && code_point <= 0x0D);
    return in_ranges(code_point, {detail::white_space_ranges, detail::white_space_range_count});
}

NumericType numeric_type(char32_t code_point)
{
    if (code_point < 0x80)
        return (code_point >= '0' && code_point <= '9') ? NumericType::Decimal : NumericType::None;
    std::span<const detail::NumericRange> ranges{detail::numeric_ranges, detail::numeric_range_count};
    auto range = std::upper_bound(ranges.begin(), ranges.end(), code_point,
                                  [](char32_t value, const detail::NumericRange& entry) { return value < entry.first; });
    if (range == ranges.begin())
        return NumericType::None;
    --range;
    // The table's number is cast straight to the enum, so its values must match the enumerators of
    // NumericType. A code point in a gap between ranges fails the end test.
    return code_point <= range->last ? static_cast<NumericType>(range->numeric_type) : NumericType::None;
}

// Trims forward first, then backward but never past `start`, so a text of white space alone gives
// an empty view. The result points into the caller's bytes and is valid only as long as they are.
std::string_view trim_white_space(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        Utf8Step step = decode_utf8(text, start);
        if (!step.valid || !is_white_space(step.code_point))
            break;
        start += step.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the first byte of the last scalar.
        std::size_t lead = end - 1;
        // Stops at four bytes, the longest sequence. For E3 80 80 it passes two continuation bytes
        // and settles on E3.
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80 && end - lead < 4)
            --lead;
        Utf8Step step = decode_utf8(text, lead);
        // The decoded character must end exactly at `end`. In C2 A0 80 the step back reaches C2,
        // whose character is two bytes long, so the stray 80 counts as text and trimming stops.
        if (!step.valid || lead + step.length != end || !is_white_space(step.code_point))
            break;
        end = lead;
    }
    return text.substr(start, end - start);
}

} // namespace brindlex
