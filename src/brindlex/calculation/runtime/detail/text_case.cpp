// Lower-cased, code-point-wise text ordering with an allocation-free ASCII path.
#include "brindlex/calculation/runtime/detail/text_case.h"

#include <cstdint>

namespace brindlex::calculation::detail {

namespace {

char32_t decode(std::string_view text, std::size_t& index)
{
    auto byte = static_cast<unsigned char>(text[index]);
    auto take = [&](std::size_t count, char32_t initial) -> char32_t {
        char32_t c = initial;
        for (std::size_t i = 1; i <= count; ++i) {
            auto next = static_cast<unsigned char>(text[index + i]);
            if ((next & 0xC0) != 0x80) {
                ++index;
                return 0xFFFD;
            }
            c = (c << 6) | (next & 0x3F);
        }
        index += count + 1;
        return c;
    };
    if (byte < 0x80) {
        ++index;
        return byte;
    }
    if ((byte & 0xE0) == 0xC0 && index + 1 < text.size())
        return take(1, byte & 0x1F);
    if ((byte & 0xF0) == 0xE0 && index + 2 < text.size())
        return take(2, byte & 0x0F);
    if ((byte & 0xF8) == 0xF0 && index + 3 < text.size())
        return take(3, byte & 0x07);
    ++index;
    return 0xFFFD;
}

// FIXME: covers ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic; the full
// Unicode mapping (one character to several included) belongs to common/unicode
// and replaces this table once that lands.
std::size_t lowercase_into(char32_t c, char32_t* out)
{
    if (c >= 'A' && c <= 'Z')
        c += 32;
    else if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        c += 32;
    else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178 && c != 0x17F) {
        bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_lower ? (c % 2 == 1) : (c % 2 == 0))
            c += 1;
    } else if (c == 0x130) {
        out[0] = 'i';
        out[1] = 0x307;
        return 2;
    } else if (c == 0x178)
        c = 0xFF;
    else if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2))
        c += 32;
    else if (c >= 0x410 && c <= 0x42F)
        c += 32;
    else if (c >= 0x400 && c <= 0x40F)
        c += 80;
    out[0] = c;
    return 1;
}

struct LowerStream {
    std::string_view text;
    std::size_t index = 0;
    char32_t pending[3] = {};
    std::size_t pending_count = 0;
    std::size_t pending_index = 0;

    bool next(char32_t& c)
    {
        if (pending_index < pending_count) {
            c = pending[pending_index++];
            return true;
        }
        if (index >= text.size())
            return false;
        char32_t decoded = decode(text, index);
        pending_count = lowercase_into(decoded, pending);
        pending_index = 1;
        c = pending[0];
        return true;
    }
};

bool is_ascii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

int compare_lowercased(std::string_view left, std::string_view right)
{
    if (is_ascii(left) && is_ascii(right)) {
        std::size_t common = left.size() < right.size() ? left.size() : right.size();
        for (std::size_t i = 0; i < common; ++i) {
            unsigned char a = static_cast<unsigned char>(left[i]);
            unsigned char b = static_cast<unsigned char>(right[i]);
            if (a >= 'A' && a <= 'Z')
                a = static_cast<unsigned char>(a + 32);
            if (b >= 'A' && b <= 'Z')
                b = static_cast<unsigned char>(b + 32);
            if (a != b)
                return a < b ? -1 : 1;
        }
        return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
    }
    LowerStream a{left}, b{right};
    for (;;) {
        char32_t ca = 0, cb = 0;
        bool has_a = a.next(ca);
        bool has_b = b.next(cb);
        if (!has_a || !has_b)
            return has_a == has_b ? 0 : (has_a ? 1 : -1);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
}

} // namespace brindlex::calculation::detail
