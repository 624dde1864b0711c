// Quoting caller and file text into error details: a detail names what was
// found, but never copies more of it than a person reads at a glance.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlex {

/// Longest text a detail quotes, in bytes; longer text is cut and marked.
inline constexpr std::size_t max_detail_quote_bytes = 64;

/// Appends the text cut as append_detail_quote cuts it, without the quotes.
void append_detail_text(std::string& out, std::string_view text, std::size_t max_bytes = max_detail_quote_bytes);

/// Appends the text in double quotes, cut at a UTF-8 character boundary after
/// at most `max_bytes` bytes and followed by "..." when cut; control
/// characters are written as "?" so that a detail stays one line.
void append_detail_quote(std::string& out, std::string_view text, std::size_t max_bytes = max_detail_quote_bytes);

/// The same as a new text.
[[nodiscard]] std::string detail_quote(std::string_view text, std::size_t max_bytes = max_detail_quote_bytes);

} // namespace brindlex
