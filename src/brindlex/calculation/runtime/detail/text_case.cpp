// Lower-cased, code-point-wise text ordering with an allocation-free ASCII path.
#include "brindlex/calculation/runtime/detail/text_case.h"

#include "brindlex/common/common.h"

#include <cstdint>

namespace brindlex::calculation::detail {

namespace {

// Orders two UTF-8 texts by their lower-cased code points without building lowered copies.
// compare_lowercased uses a byte loop when both texts are ASCII; otherwise it draws one code point
// at a time from a stream on each side until they differ or one ends. A stream only views its
// text, and hands out the pending rest of a character's mapping before it decodes further.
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
        Utf8Step step = decode_utf8(text, index);
        index += step.length;
        // Invalid bytes order as themselves, as the lower-casing keeps them.
        pending_count = step.valid ? lowercase_mapping(step.code_point, pending) : 1;
        // index has already moved, so index - 1 is the last byte of the step. The unsigned cast
        // makes byte 0xFF order as 0xFF instead of sign-extending.
        if (!step.valid)
            pending[0] = static_cast<unsigned char>(text[index - 1]);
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
            // Folding to lower case decides where punctuation falls: '_' (95) orders before 'Z',
            // which counts as 'z' (122).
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
        // Both streams advance before this test, so texts that end together are equal and a prefix
        // orders first.
        if (!has_a || !has_b)
            return has_a == has_b ? 0 : (has_a ? 1 : -1);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
}

} // namespace brindlex::calculation::detail
