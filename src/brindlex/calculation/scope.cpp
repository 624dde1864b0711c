// Binding-name keys.
#include "brindlex/calculation/scope.h"

#include "brindlex/common/unicode.h"

namespace brindlex::calculation {

namespace {

// Turns a binding name into its lookup key in one pass over the UTF-8 text, carrying along whether
// the previous code point was a letter, because the lower-case form of a capital sigma depends on
// its neighbours.
constexpr char32_t capital_sigma = U'\u03A3';
constexpr char32_t final_sigma = U'\u03C2';

bool starts_with_xlpm(std::string_view name)
{
    constexpr std::string_view prefix = "_xlpm.";
    if (name.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::string normalize_binding_name(std::string_view name)
{
    if (starts_with_xlpm(name))
        name.remove_prefix(6);
    std::string key;
    key.reserve(name.size());
    bool previous_is_letter = false;
    for (std::size_t offset = 0; offset < name.size();) {
        Utf8Step step = decode_utf8(name, offset);
        if (!step.valid) {
            // A byte that does not decode is copied unchanged and stepped over alone, so the loop
            // still advances; it also ends the current word.
            key.push_back(name[offset]);
            offset += 1;
            previous_is_letter = false;
            continue;
        }
        std::size_t next = offset + step.length;
        if (step.code_point == capital_sigma && previous_is_letter) {
            // Sigma takes its final form only after a letter and with no letter following: "ΟΣ"
            // becomes "ος", while the sigma in "ΟΣΟ" takes the ordinary mapping.
            bool followed_by_letter = next < name.size() && is_alphabetic(decode_utf8(name, next).code_point);
            if (!followed_by_letter) {
                append_utf8(key, final_sigma);
                previous_is_letter = true;
                offset = next;
                continue;
            }
        }
        // One code point may lower-case to several, so the key can grow past the reserved size.
        char32_t mapped[3];
        std::size_t count = lowercase_mapping(step.code_point, mapped);
        for (std::size_t i = 0; i < count; ++i)
            append_utf8(key, mapped[i]);
        previous_is_letter = is_alphabetic(step.code_point);
        offset = next;
    }
    return key;
}

} // namespace brindlex::calculation
