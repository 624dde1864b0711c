// UTF-8 checks shared by the package layer and the part readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx::detail {

/// The byte offset of the first invalid sequence, or none when the text is valid UTF-8.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view text);

/// "invalid utf-8 sequence ... from index N", the text carried by UTF-8 causes.
[[nodiscard]] std::string utf8_error_message(std::size_t offset);

/// Appends the UTF-8 form of a scalar value (the caller has checked it).
void append_utf8(std::string& out, char32_t code_point);

/// Decodes the next scalar of valid UTF-8 at `position` and advances past it.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& position);

} // namespace brindlex::xlsx::detail
