// The version every provider record of this build carries.
#pragma once

#include <string_view>

namespace brindlex {

inline constexpr std::string_view version_text = "0.1.10";

} // namespace brindlex
