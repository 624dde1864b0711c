// Case-insensitive text ordering of the comparison operators: each character is
// replaced by its lower-case mapping and the results compared by code point.
#pragma once

#include <string_view>

namespace brindlex::calculation::detail {

/// Negative, zero or positive as left orders before, equal to, or after right.
[[nodiscard]] int compare_lowercased(std::string_view left, std::string_view right);

} // namespace brindlex::calculation::detail
