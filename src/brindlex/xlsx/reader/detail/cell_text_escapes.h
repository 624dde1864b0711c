// Cell text in a package writes the characters XML cannot carry as
// "_xHHHH_" (and a literal underscore that would start one as "_x005F_").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {

/// The text with every "_xHHHH_" replaced by its character, or nothing when the
/// text holds none (the common case costs one search). A form naming a
/// surrogate code point is kept as written.
[[nodiscard]] std::optional<std::string> decode_cell_text_escapes(std::string_view text);

} // namespace brindlex::xlsx
