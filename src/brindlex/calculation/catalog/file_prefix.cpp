// The prefix lookup over the rows' own prefixes (function_table.cpp sorts the
// prefixed names once, when the table is compiled).
#include "brindlex/calculation/catalog/file_prefix.h"

#include "brindlex/calculation/catalog/function_table.h"
#include "brindlex/common/ascii.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace brindlex::calculation {

FilePrefix file_prefix_of(std::string_view function_name)
{
    // A longer name is no prefixed row's: it is not looked up at all.
    if (function_name.empty() || function_name.size() > max_prefixed_name_bytes)
        return FilePrefix::None;
    std::array<char, max_prefixed_name_bytes> upper{};
    for (std::size_t position = 0; position < function_name.size(); ++position)
        upper[position] = to_ascii_upper(function_name[position]);
    const std::string_view name(upper.data(), function_name.size());
    const std::span<const PrefixedFunctionName> names = prefixed_function_names();
    auto found = std::ranges::lower_bound(names, name, {}, &PrefixedFunctionName::name);
    return found != names.end() && found->name == name ? found->prefix : FilePrefix::None;
}

std::string_view file_prefix_text(FilePrefix prefix)
{
    // One literal for the pair, so the view stays one constant.
    constexpr std::string_view future_worksheet = "_xlfn._xlws.";
    static_assert(future_worksheet.substr(0, name_prefix_text(NamePrefix::Future).size())
                      == name_prefix_text(NamePrefix::Future)
                  && future_worksheet.substr(name_prefix_text(NamePrefix::Future).size())
                         == name_prefix_text(NamePrefix::Worksheet));
    switch (prefix) {
    case FilePrefix::None: return "";
    case FilePrefix::Future: return name_prefix_text(NamePrefix::Future);
    case FilePrefix::FutureWorksheet: return future_worksheet;
    }
    return "";
}

} // namespace brindlex::calculation
