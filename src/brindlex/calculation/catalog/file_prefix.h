// The prefixes the file format writes before the names of functions that are
// newer than its first version: "_xlfn." for most of them, "_xlfn._xlws."
// for SORT and FILTER. Readers that miss them show #NAME? for the call.
#pragma once

#include <cstdint>
#include <string_view>

namespace brindlex::calculation {

enum class FilePrefix : std::uint8_t {
    None = 0,            ///< the name is stored bare
    Future = 1,          ///< "_xlfn."
    FutureWorksheet = 2, ///< "_xlfn._xlws."
};

/// The prefix a package stores before a catalog function's own name (its
/// row's `file_prefix`), matched in any ASCII letter case. None for functions
/// of the format's first version, for aliases (STDEV stays STDEV), for unknown
/// names and for names that already carry a prefix.
[[nodiscard]] FilePrefix file_prefix_of(std::string_view function_name);

/// "", "_xlfn." or "_xlfn._xlws.".
[[nodiscard]] std::string_view file_prefix_text(FilePrefix prefix);

} // namespace brindlex::calculation
