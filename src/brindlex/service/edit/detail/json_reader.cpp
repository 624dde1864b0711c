// The value readers of the strict JSON reader: containers under the nesting
// bound, numbers as exact integers where they fit 64 bits and floats otherwise,
// strings checked as UTF-8 with their escapes decoded into the scratch text.
#include "brindlex/service/edit/detail/json_reader.h"

#include "brindlex/common/common.h"
#include "brindlex/common/hex_digit.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace brindlex::service::detail {

namespace {

/// Bytes a string holds as they are: not the quote, the backslash, a control
/// character or the start of a multi-byte character.
constexpr auto plain_string_bytes = [] {
    // Entries start out false and only 0x20 to 0x7F can become true, so bytes from 0x80 up end a
    // plain run in read_string and go to decode_utf8 there.
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 0x80; ++byte)
        plain[static_cast<std::size_t>(byte)] = byte != '"' && byte != '\\';
    return plain;
}();

std::uint32_t tape_offset(std::size_t offset)
{
    // The reader refuses texts too large for 32-bit offsets before reading them.
    assert(offset <= std::numeric_limits<std::uint32_t>::max() && "tape offsets are 32-bit");
    return static_cast<std::uint32_t>(offset);
}

} // namespace

std::string json_failure_text(std::string_view input, const JsonFailure& failure)
{
    // A position past the end would make substr throw, so it is clamped to the end of the text.
    std::size_t position = std::min(failure.position, input.size());
    std::string_view consumed = input.substr(0, position);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
    std::size_t last_newline = consumed.rfind('\n');
    std::size_t column = last_newline == std::string_view::npos ? position : position - last_newline - 1;
    std::string text = failure.message;
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(column);
    if (!failure.note.empty()) {
        text += "; ";
        text += failure.note;
    }
    return text;
}

JsonResult<void> JsonReader::enter(std::uint32_t depth) const
{
    // The depth is the number of containers already open around this one. Counted from 0, a limit
    // of N lets N containers nest and refuses the next, which also bounds the recursion of
    // read_value.
    if (depth >= max_json_nesting)
        return std::unexpected(failure("recursion limit exceeded"));
    return {};
}

// Writes the value to the tape in pre-order and returns the index of its node: a container comes
// first, then everything inside it. On an empty tape, [1,[2]] gives array 0, number 1, array 2 and
// number 3; array 0 gets count 2 and end 4, array 2 gets count 1 and end 4. After a failure the
// nodes written so far stay on the tape.
JsonResult<std::uint32_t> JsonReader::read_value(JsonTape& tape, std::uint32_t depth)
{
    char next = peek();
    if (at_end())
        return std::unexpected(failure("EOF while parsing a value"));
    // The literal, number and string readers index m_input at m_position directly, so they must be
    // entered with m_position on the first byte of the token and never at the end of the input.
    switch (next) {
    case '"':
        return read_string(tape);
    case '[':
    case '{': {
        // Checked before the bracket is consumed or a node is added, so a container that is nested
        // too deeply leaves no node of its own.
        if (auto entered = enter(depth); !entered)
            return std::unexpected(std::move(entered).error());
        bool is_object = next == '{';
        advance();
        // The index is kept instead of a reference, because the nested reads below append to the
        // same nodes and may move them. The node is looked up again once the container is closed.
        auto index = static_cast<std::uint32_t>(tape.m_nodes.size());
        tape.m_nodes.emplace_back().kind = is_object ? JsonKind::Object : JsonKind::Array;
        std::uint32_t count = 0;
        char close = is_object ? '}' : ']';
        const char* eof_message = is_object ? "EOF while parsing an object" : "EOF while parsing a list";
        if (peek() == close) {
            advance();
        } else {
            while (true) {
                if (at_end())
                    return std::unexpected(failure(eof_message));
                if (is_object) {
                    if (peek() != '"')
                        return std::unexpected(failure(at_end() ? eof_message : "key must be a string"));
                    // A key is an ordinary string node placed just before its value. Repeated keys
                    // are not compared here, so both pairs reach the tape in input order.
                    if (auto key = read_string(tape); !key)
                        return std::unexpected(std::move(key).error());
                    if (peek() != ':')
                        return std::unexpected(failure(at_end() ? eof_message : "expected `:`"));
                    advance();
                }
                // Siblings are read at the same depth; only going inside a container adds one.
                if (auto value = read_value(tape, depth + 1); !value)
                    return std::unexpected(std::move(value).error());
                // Counts elements or key and value pairs, not nodes: an object with two number
                // members has count 2 but four nodes after its own.
                ++count;
                char separator = peek();
                if (separator == ',') {
                    advance();
                    // A closing bracket straight after a comma is refused here. If the input ends
                    // after the comma instead, the loop goes round and the check at its top
                    // reports the end of input.
                    if (peek() == close)
                        return std::unexpected(failure("trailing comma"));
                    continue;
                }
                if (separator == close) {
                    advance();
                    break;
                }
                if (at_end())
                    return std::unexpected(failure(eof_message));
                return std::unexpected(failure(is_object ? "expected `,` or `}`" : "expected `,` or `]`"));
            }
        }
        JsonNode& container = tape.m_nodes[index];
        container.count = count;
        // One past the last descendant, so a walk can jump from a container to its next sibling.
        // An empty container has its own index plus one.
        container.end = static_cast<std::uint32_t>(tape.m_nodes.size());
        return index;
    }
    case 't':
    case 'f':
    case 'n':
        return read_literal(tape);
    default:
        if (next == '-' || is_ascii_digit(next))
            return read_number(tape);
        return std::unexpected(failure("expected value"));
    }
}

// The first letter picks the literal and the rest is matched byte by byte, so "tru" fails as end
// of input and "trux" at the x. What follows the literal is left to the caller: for "true1" the
// node is written and the 1 remains unread.
JsonResult<std::uint32_t> JsonReader::read_literal(JsonTape& tape)
{
    struct Literal {
        std::string_view text;
        JsonKind kind;
        bool value;
    };
    static constexpr Literal literals[] = {
        {"true", JsonKind::Boolean, true}, {"false", JsonKind::Boolean, false}, {"null", JsonKind::Null, false}};
    for (const Literal& literal : literals) {
        if (literal.text[0] != m_input[m_position])
            continue;
        for (std::size_t index = 0; index < literal.text.size(); ++index) {
            if (m_position >= m_input.size())
                return std::unexpected(failure("EOF while parsing a value"));
            if (m_input[m_position] != literal.text[index])
                return std::unexpected(failure("expected ident"));
            ++m_position;
        }
        JsonNode& node = tape.m_nodes.emplace_back();
        node.kind = literal.kind;
        node.boolean = literal.value;
        return static_cast<std::uint32_t>(tape.m_nodes.size() - 1);
    }
    return std::unexpected(failure("expected value"));
}

// Checks the JSON grammar by hand first, moving m_position past the number, and only then converts
// the bytes with from_chars. Plain integers become Unsigned or Signed when they fit; a fraction,
// an exponent or too large a size makes the number a Float.
JsonResult<std::uint32_t> JsonReader::read_number(JsonTape& tape)
{
    std::size_t start = m_position;
    bool negative = m_input[m_position] == '-';
    if (negative)
        ++m_position;
    auto digits_from = [&](std::size_t from) {
        std::size_t at = from;
        while (at < m_input.size() && is_ascii_digit(m_input[at]))
            ++at;
        return at;
    };
    if (m_position >= m_input.size())
        return std::unexpected(failure("EOF while parsing a value"));
    if (!is_ascii_digit(m_input[m_position]))
        return std::unexpected(failure("invalid number"));
    std::size_t integer_start = m_position;
    std::size_t integer_end = digits_from(integer_start);
    // JSON allows no leading zeros. For 012 the position is put just after the 0, on the first
    // digit that should not be there.
    if (m_input[integer_start] == '0' && integer_end - integer_start > 1) {
        m_position = integer_start + 1;
        return std::unexpected(failure("invalid number"));
    }
    m_position = integer_end;
    bool is_float = false;
    std::int64_t exponent = 0;
    // Used together with the exponent only to tell overflow from underflow when the float
    // conversion reports a range error.
    std::size_t leading_fraction_zeros = 0;
    if (m_position < m_input.size() && m_input[m_position] == '.') {
        is_float = true;
        ++m_position;
        std::size_t fraction_end = digits_from(m_position);
        if (fraction_end == m_position)
            return std::unexpected(failure(at_end() ? "EOF while parsing a value" : "invalid number"));
        while (m_position + leading_fraction_zeros < fraction_end && m_input[m_position + leading_fraction_zeros] == '0')
            ++leading_fraction_zeros;
        m_position = fraction_end;
    }
    if (m_position < m_input.size() && (m_input[m_position] == 'e' || m_input[m_position] == 'E')) {
        is_float = true;
        ++m_position;
        bool exponent_negative = false;
        if (m_position < m_input.size() && (m_input[m_position] == '+' || m_input[m_position] == '-')) {
            exponent_negative = m_input[m_position] == '-';
            ++m_position;
        }
        std::size_t exponent_end = digits_from(m_position);
        if (exponent_end == m_position)
            return std::unexpected(failure(at_end() ? "EOF while parsing a value" : "invalid number"));
        // The cap keeps a long run of exponent digits from overflowing: each step computes at most
        // 10 * 1,000,000,000 + 9, which fits 64 bits. The capped value only feeds the range test,
        // as from_chars reads the original digits.
        for (std::size_t at = m_position; at < exponent_end; ++at)
            exponent = std::min<std::int64_t>(exponent * 10 + (m_input[at] - '0'), 1'000'000'000);
        if (exponent_negative)
            exponent = -exponent;
        m_position = exponent_end;
    }
    JsonNode node;
    if (!is_float) {
        std::uint64_t magnitude = 0;
        // Starts after the minus sign, since from_chars takes no sign for an unsigned type; the
        // sign is applied below.
        auto [end, error] = std::from_chars(m_input.data() + integer_start, m_input.data() + integer_end, magnitude);
        (void)end;
        if (error == std::errc()) {
            // 2^63 is the magnitude of the lowest signed value, one more than the highest positive
            // one.
            constexpr std::uint64_t signed_limit = std::uint64_t{1} << 63;
            if (!negative) {
                node.kind = JsonKind::Unsigned;
                node.unsigned_value = magnitude;
            } else if (magnitude == 0) {
                // Negative zero has no integer form.
                node.kind = JsonKind::Float;
                node.float_value = -0.0;
            } else if (magnitude <= signed_limit) {
                node.kind = JsonKind::Signed;
                // Negates in unsigned arithmetic, which wraps instead of overflowing: 5 becomes
                // 2^64 - 5 and converts to -5, and 2^63 converts to the lowest 64-bit value.
                node.signed_value = static_cast<std::int64_t>(0 - magnitude);
            } else {
                is_float = true;
            }
        } else {
            is_float = true; // beyond both 64-bit ranges: read as a float
        }
    }
    if (is_float) {
        double value = 0;
        auto [end, error] = std::from_chars(m_input.data() + start, m_input.data() + m_position, value);
        (void)end;
        // from_chars reports overflow and underflow with the same error and leaves the value
        // unchanged, so the size is worked out from the digits.
        if (error == std::errc::result_out_of_range) {
            // Tiny values underflow to zero; only huge ones are refused.
            bool integer_is_zero = integer_end - integer_start == 1 && m_input[integer_start] == '0';
            // The number's magnitude is below 10 to the power of order: 123 gives 3, and 0.001
            // gives -2 for its two leading fraction zeros.
            std::int64_t order = integer_is_zero ? -static_cast<std::int64_t>(leading_fraction_zeros)
                                                 : static_cast<std::int64_t>(integer_end - integer_start);
            // 1e400 has order 1, and 1 + 400 is above 0, so it is refused. 0.001e-400 gives -2 -
            // 400 and becomes zero, keeping its sign.
            if (order + exponent > 0)
                return std::unexpected(JsonFailure{"number out of range", m_position});
            value = negative ? -0.0 : 0.0;
        } else if (error != std::errc() || !std::isfinite(value)) {
            return std::unexpected(JsonFailure{"number out of range", m_position});
        }
        node.kind = JsonKind::Float;
        node.float_value = value;
    }
    tape.m_nodes.push_back(node);
    return static_cast<std::uint32_t>(tape.m_nodes.size() - 1);
}

// Decodes one escape and appends it to the sink as UTF-8, leaving m_position after its last byte.
// A failed escape adds nothing to the sink.
JsonResult<void> JsonReader::read_escape(std::string& sink)
{
    // At the byte after the backslash.
    if (m_position >= m_input.size())
        return std::unexpected(failure("EOF while parsing a string"));
    char escape = m_input[m_position++];
    // The escapes of one character each, and the characters they stand for.
    constexpr std::string_view single_escapes = "\"\\/bfnrt";
    constexpr std::string_view single_characters = "\"\\/\b\f\n\r\t";
    static_assert(single_escapes.size() == single_characters.size());
    // The two texts run in parallel: n is at index 5 in the first, and the line feed is at index 5
    // in the second.
    if (std::size_t found = single_escapes.find(escape); found != std::string_view::npos) {
        sink += single_characters[found];
        return {};
    }
    if (escape != 'u')
        return std::unexpected(failure("invalid escape"));
    // Takes exactly four digits of either case; later hex digits belong to the text that follows.
    auto read_hex = [&]() -> JsonResult<char32_t> {
        char32_t unit = 0;
        for (int index = 0; index < 4; ++index) {
            if (m_position >= m_input.size())
                return std::unexpected(failure("EOF while parsing a string"));
            int digit = ascii_hex_digit_value(m_input[m_position++]);
            if (digit < 0)
                return std::unexpected(failure("invalid escape"));
            unit = unit * 16 + static_cast<char32_t>(digit);
        }
        return unit;
    };
    auto first = read_hex();
    if (!first)
        return std::unexpected(std::move(first).error());
    char32_t code_point = *first;
    if (code_point >= 0xDC00 && code_point <= 0xDFFF)
        return std::unexpected(failure("lone leading surrogate in hex escape"));
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        if (m_position + 1 >= m_input.size() || m_input[m_position] != '\\' || m_input[m_position + 1] != 'u')
            return std::unexpected(failure("unexpected end of hex escape"));
        m_position += 2;
        auto second = read_hex();
        if (!second)
            return std::unexpected(std::move(second).error());
        if (*second < 0xDC00 || *second > 0xDFFF)
            return std::unexpected(failure("lone leading surrogate in hex escape"));
        // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(sink, code_point);
    return {};
}

// A string without escapes is not copied: its node points into the input, which must therefore
// outlive any use of the text. From the first escape on, the decoded text is built in the tape's
// scratch text, and in_scratch tells which of the two the offset refers to.
JsonResult<std::uint32_t> JsonReader::read_string(JsonTape& tape)
{
    // At the opening quote (after white space).
    ++m_position;
    std::size_t start = m_position;
    bool escaped = false;
    std::size_t scratch_start = 0;
    while (true) {
        // Runs of plain bytes are skipped (or copied) whole.
        std::size_t run = m_position;
        // The cast matters where char is signed: bytes from 0x80 up would otherwise give a
        // negative index.
        while (run < m_input.size() && plain_string_bytes[static_cast<unsigned char>(m_input[run])])
            ++run;
        if (escaped)
            tape.m_scratch.append(m_input.substr(m_position, run - m_position));
        m_position = run;
        if (m_position >= m_input.size())
            return std::unexpected(failure("EOF while parsing a string"));
        auto byte = static_cast<unsigned char>(m_input[m_position]);
        if (byte == '"')
            break;
        if (byte < 0x20)
            return std::unexpected(failure("control character (\\u0000-\\u001F) found while parsing a string"));
        if (byte == '\\') {
            // The first escape switches the string to scratch and copies what came before it. For
            // ab\ncd, ab is copied here, read_escape adds the line feed, and later rounds append
            // cd, giving length 5.
            if (!escaped) {
                escaped = true;
                scratch_start = tape.m_scratch.size();
                tape.m_scratch.append(m_input.substr(start, m_position - start));
            }
            ++m_position;
            if (auto decoded = read_escape(tape.m_scratch); !decoded)
                return std::unexpected(std::move(decoded).error());
            continue;
        }
        std::size_t length = 1;
        if (byte >= 0x80) {
            // The whole character is checked and stepped over at once, so its later bytes are
            // never looked at as separate bytes.
            Utf8Step step = decode_utf8(m_input, m_position);
            if (!step.valid)
                return std::unexpected(failure("invalid unicode code point"));
            length = step.length;
        }
        if (escaped)
            tape.m_scratch.append(m_input.substr(m_position, length));
        m_position += length;
    }
    // The node is added only once the closing quote is found, so a failed string leaves no node,
    // though scratch bytes may remain.
    JsonNode& node = tape.m_nodes.emplace_back();
    node.kind = JsonKind::String;
    node.in_scratch = escaped;
    if (escaped) {
        node.text.offset = tape_offset(scratch_start);
        // Strings share one scratch text, and nothing else appends to it while this one is read,
        // so everything from scratch_start to the end is this string.
        node.text.length = tape_offset(tape.m_scratch.size() - scratch_start);
    } else {
        node.text.offset = tape_offset(start);
        node.text.length = tape_offset(m_position - start);
    }
    ++m_position; // the closing quote
    return static_cast<std::uint32_t>(tape.m_nodes.size() - 1);
}

} // namespace brindlex::service::detail
