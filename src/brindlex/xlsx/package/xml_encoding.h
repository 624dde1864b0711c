// XML parts written in UTF-16, which every XML reader must take: such a part
// is converted to UTF-8 once, before the one tokenizer reads it, so that
// nothing after this point ever sees another encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

/// The most bytes utf16_xml_head needs to see.
inline constexpr std::size_t xml_encoding_head_bytes = 4;

/// Whether a part starting with `head` (its first bytes, at most
/// xml_encoding_head_bytes of them) is UTF-16: a byte order mark of either
/// order, or "<?" in UTF-16 of either order (the start of a declaration).
[[nodiscard]] bool is_utf16_xml(std::string_view head);

struct Utf16ConversionError {
    enum class Kind : std::uint8_t {
        NotXml,   // an unpaired surrogate or an odd byte: `offset` is its byte in the part
        TooLarge, // the UTF-8 text would pass the bound
    };
    Kind kind;
    std::size_t offset = 0;
    std::string message;
};

/// The UTF-8 text of a UTF-16 part (is_utf16_xml holds), at most `max_bytes`
/// long. The byte order mark goes and the text starts with the standard
/// declaration (encoding="UTF-8") in place of its own, so that a part
/// rewritten from this text says what it is.
[[nodiscard]] std::expected<std::string, Utf16ConversionError> utf8_from_utf16_xml(std::string_view bytes,
                                                                                  std::uint64_t max_bytes);

} // namespace brindlex::xlsx
