// The constant table of the built-in functions: one descriptor per function,
// catalog, dispatch key and documentation of its argument forms at once.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace brindlex::calculation {

/// One row per function of the family lists (family_index.h).
inline constexpr std::size_t function_count = [] {
    std::size_t count = 0;
    for (std::size_t family = 0; family < function_family_count; ++family)
        count += family_size(static_cast<FunctionFamily>(family));
    return count;
}();
/// The aliases the family lists give, one at the most per row.
inline constexpr std::size_t function_alias_count = [] {
    std::size_t count = 0;
#define BX_FAMILY_ALIAS_COUNT(family, list)                                                                           \
    for (std::string_view alias : detail::family##_aliases)                                                           \
        count += alias.empty() ? 0 : 1;
    BX_FUNCTION_FAMILIES(BX_FAMILY_ALIAS_COUNT)
#undef BX_FAMILY_ALIAS_COUNT
    return count;
}();

/// The rows, in family order and, inside a family, in index order. The order
/// carries no meaning: look rows up by name, id or (family, index).
[[nodiscard]] std::span<const FunctionDescriptor> function_table();

/// A row's own name with the prefix a package stores before it.
struct PrefixedFunctionName {
    std::string_view name;
    FilePrefix prefix = FilePrefix::None;
};

/// As long as the longest name `prefixed_function_names` holds (checked
/// against the rows), so a lookup can upper-case a name on the stack.
inline constexpr std::size_t max_prefixed_name_bytes = 15;

/// The rows stored with a prefix, sorted by the bytes of their names; built
/// from the rows when the table is compiled.
[[nodiscard]] std::span<const PrefixedFunctionName> prefixed_function_names();

/// The own names of the rows whose result is a reference computed at
/// evaluation time (INDIRECT, OFFSET), in table order.
[[nodiscard]] std::span<const std::string_view> reference_producer_names();

} // namespace brindlex::calculation
