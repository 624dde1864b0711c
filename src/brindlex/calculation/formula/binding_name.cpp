// Binding-name validation.
#include "brindlex/calculation/formula/binding_name.h"

#include "brindlex/calculation/catalog/file_prefix.h"
#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"

#include <cstdint>
#include <optional>
#include <string>

namespace brindlex::calculation {

namespace {

// Decides whether a name may be bound, and brings names to one normal form. Validation decodes the
// UTF-8 key into scalars first, so that the length limit and the character classes apply to
// characters rather than bytes. The key must then pass the character rules, and last it must not
// read as a cell reference in A1 or R1C1 style, which would make it ambiguous in a formula.
constexpr std::size_t max_binding_name_characters = 255; // longer names are refused by the file format

// Decodes the key into scalars; malformed UTF-8 gives none (such a key is invalid).
std::optional<std::u32string> decode_key(std::string_view text)
{
    std::u32string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
        // stray continuation byte.
        std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        // The mask keeps the lead byte's payload, and each continuation byte adds six bits: C3 A9
        // gives 3, then 3 * 64 + 0x29 = 0xE9.
        char32_t c = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        result.push_back(c);
        i += length;
    }
    return result;
}


bool is_unicode_alphabetic(char32_t c) { return c < 0x80 ? is_ascii_letter(c) : is_alphabetic(c); }

// General categories Nd, Nl and No: every character with a numeric type.
bool is_unicode_numeric(char32_t c) { return c < 0x80 ? is_ascii_digit(c) : is_numeric(c); }

// Reads an unsigned 32-bit decimal; none on overflow.
std::optional<std::uint32_t> read_u32(std::u32string_view digits)
{
    std::uint64_t value = 0;
    for (char32_t c : digits) {
        value = value * 10 + (c - '0');
        // Testing after each digit keeps the 64-bit value from overflowing however long the run
        // is.
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool looks_like_a1(std::u32string_view key)
{
    std::size_t letters = 0;
    while (letters < key.size() && is_ascii_letter(key[letters]))
        ++letters;
    // Letters alone, or a key that starts with something else, cannot be an A1 reference; this
    // also keeps digits.front() below valid.
    if (letters < 1 || letters >= key.size())
        return false;
    std::u32string_view digits = key.substr(letters);
    for (char32_t c : digits)
        if (!is_ascii_digit(c))
            return false;
    if (digits.front() == '0')
        return false;
    auto row = read_u32(digits);
    const std::uint32_t column = workbook::parse_column_letters(key.substr(0, letters)).column;
    // A key shaped like a reference but beyond the sheet's limits names no cell, so it stays
    // usable as a binding name.
    return row && column <= workbook::max_column && *row <= workbook::max_row;
}

// R and C alone are ordinary binding names: LAMBDA(r, c, ...) is common in
// written workbooks. RC, R1C1 and the like are refused.
bool looks_like_r1c1(std::u32string_view key)
{
    // Working on an upper-case copy makes r1c1 and R1C1 read alike.
    std::u32string upper(key);
    for (char32_t& c : upper)
        if (c >= 'a' && c <= 'z')
            c -= 32;
    if (upper.empty() || upper.front() != 'R')
        return false;
    std::size_t position = 1;
    while (position < upper.size() && is_ascii_digit(upper[position]))
        ++position;
    // For R12C3 the scan stops at position 3, so the row run is "12" and the column run, taken
    // after the C, is "3".
    std::u32string_view row_run = std::u32string_view(upper).substr(1, position - 1);
    if (position >= upper.size() || upper[position] != 'C')
        return false;
    std::u32string_view column_run = std::u32string_view(upper).substr(position + 1);
    for (char32_t c : column_run)
        if (!is_ascii_digit(c))
            return false;
    if (row_run.empty() && column_run.empty())
        return true;
    for (std::u32string_view run : {row_run, column_run}) {
        // A run with a leading zero, as in R0C1, is no row or column number, so the key is not
        // taken for a reference.
        if (!run.empty() && run.front() == '0')
            return false;
    }
    std::optional<std::uint32_t> row, column;
    // An empty run leaves the number unset, while one too large for 32 bits means the key is no
    // reference.
    if (!row_run.empty() && !(row = read_u32(row_run)))
        return false;
    if (!column_run.empty() && !(column = read_u32(column_run)))
        return false;
    // A missing number counts as in range, so R5C and RC5 are refused as names too.
    bool row_in_range = !row || *row <= workbook::max_row;
    bool column_in_range = !column || *column <= workbook::max_column;
    return row_in_range && column_in_range;
}

} // namespace

bool is_valid_binding_key(std::string_view key_text, BindingNameUse use)
{
    auto decoded = decode_key(key_text);
    // Emptiness must be ruled out before key.front() is read.
    if (!decoded || decoded->empty() || decoded->size() > max_binding_name_characters)
        return false;
    const std::u32string& key = *decoded;
    char32_t first = key.front();
    // A backslash is accepted only here, as the first character; the loop below refuses it
    // anywhere else.
    if (!(is_unicode_alphabetic(first) || first == '\\' || first == '_'))
        return false;
    for (std::size_t i = 1; i < key.size(); ++i) {
        char32_t c = key[i];
        bool allowed = is_unicode_alphabetic(c) || is_unicode_numeric(c) || c == '_'
            || (c == '.' && use == BindingNameUse::LetName);
        if (!allowed)
            return false;
    }
    return !looks_like_a1(key) && !looks_like_r1c1(key);
}

std::string normalize_binding_name(std::string_view name)
{
    // The prefix goes before lowercasing, so a name written with it and one without it normalize
    // alike.
    if (leading_name_prefix(name) == NamePrefix::Parameter)
        name.remove_prefix(name_prefix_text(NamePrefix::Parameter).size());
    return to_lowercase_with_final_sigma(name);
}

} // namespace brindlex::calculation
