// The version of this build: CMakeLists.txt's project version is the one place it
// is written; CMake passes it in as BX_VERSION_TEXT and the Python package reads
// the same line.
#pragma once

#include <string_view>

#ifndef BX_VERSION_TEXT
#error "BX_VERSION_TEXT comes from the build (CMakeLists.txt project version)"
#endif

namespace brindlex {

inline constexpr std::string_view version_text = BX_VERSION_TEXT;

} // namespace brindlex
