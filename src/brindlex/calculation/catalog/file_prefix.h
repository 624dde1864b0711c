// The prefixes the file format writes before the names of functions that are
// newer than its first version: "_xlfn." for most of them, "_xlfn._xlws."
// for SORT and FILTER. Readers that miss them show #NAME? for the call.
#pragma once

#include "brindlex/common/ascii.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

/// The prefixes the format writes before names, one row each: newer
/// functions, worksheet functions (after "_xlfn."), user-defined functions,
/// LAMBDA parameters and functions written as LAMBDA values. No text is the
/// start of another, so a name starts with one of them at most.
#define BX_NAME_PREFIXES(X)                                                                                            \
    X(Future, "_xlfn.")                                                                                                \
    X(Worksheet, "_xlws.")                                                                                             \
    X(UserDefined, "_xludf.")                                                                                          \
    X(Parameter, "_xlpm.")                                                                                             \
    X(Eta, "_xleta.")

enum class NamePrefix : std::uint8_t {
#define BX_NAME_PREFIX_KIND(kind, text) kind,
    BX_NAME_PREFIXES(BX_NAME_PREFIX_KIND)
#undef BX_NAME_PREFIX_KIND
};

/// Every row of the list, in list order.
inline constexpr NamePrefix all_name_prefixes[] = {
#define BX_NAME_PREFIX_ROW(kind, text) NamePrefix::kind,
    BX_NAME_PREFIXES(BX_NAME_PREFIX_ROW)
#undef BX_NAME_PREFIX_ROW
};

/// The prefix as the format writes it, in lower case.
[[nodiscard]] constexpr std::string_view name_prefix_text(NamePrefix prefix)
{
    switch (prefix) {
#define BX_NAME_PREFIX_TEXT(kind, text)                                                                                \
    case NamePrefix::kind: return text;
        BX_NAME_PREFIXES(BX_NAME_PREFIX_TEXT)
#undef BX_NAME_PREFIX_TEXT
    }
    return "";
}

/// The prefix `name` starts with, matched in any ASCII letter case; nullopt
/// when it starts with none. The whole prefix must be present; nothing need
/// follow it.
[[nodiscard]] constexpr std::optional<NamePrefix> leading_name_prefix(std::string_view name)
{
#define BX_NAME_PREFIX_MATCH(kind, text)                                                                               \
    if (name.size() >= std::string_view(text).size()                                                                   \
        && equals_ignoring_ascii_case(name.substr(0, std::string_view(text).size()), text))                            \
        return NamePrefix::kind;
    BX_NAME_PREFIXES(BX_NAME_PREFIX_MATCH)
#undef BX_NAME_PREFIX_MATCH
    return std::nullopt;
}

/// Whether the name may come down to nothing once its prefixes are off.
enum class PrefixedRest : bool { NotEmpty, MayBeEmpty };

/// `name` past its leading prefixes among `strip`, in any order and number.
/// With `PrefixedRest::NotEmpty` a prefix comes off only when a byte follows
/// it, so "_xlfn." alone stays as it is.
[[nodiscard]] constexpr std::string_view without_name_prefixes(std::string_view name,
                                                               std::initializer_list<NamePrefix> strip,
                                                               PrefixedRest rest = PrefixedRest::NotEmpty)
{
    for (;;) {
        const std::optional<NamePrefix> prefix = leading_name_prefix(name);
        if (!prefix || std::ranges::find(strip, *prefix) == strip.end())
            return name;
        const std::size_t length = name_prefix_text(*prefix).size();
        if (rest == PrefixedRest::NotEmpty && name.size() == length)
            return name;
        name.remove_prefix(length);
    }
}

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
