// The constant table of the built-in functions: one descriptor per function,
// catalog, dispatch key and documentation of its argument forms at once.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"

#include <cstddef>
#include <span>

namespace brindlex::calculation {

inline constexpr std::size_t function_count = 295;
inline constexpr std::size_t function_alias_count = 13;

/// The 295 rows, in family order and, inside a family, in index order. The
/// order carries no meaning: look rows up by name, id or (family, index).
[[nodiscard]] std::span<const FunctionDescriptor> function_table();

} // namespace brindlex::calculation
