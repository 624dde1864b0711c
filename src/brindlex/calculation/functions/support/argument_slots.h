// What a body asks about its written arguments before it evaluates them.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"

#include <cstddef>

namespace brindlex::calculation {

/// Whether the argument at `slot` is absent: past the end of the call, or
/// written as nothing between commas, as in F(a,,c).
[[nodiscard]] inline bool is_absent(ArgumentList arguments, std::size_t slot)
{
    return slot >= arguments.size() || node_kind(arguments[slot]) == ExpressionKind::MissingArgument;
}

/// Whether the call has from `low` to `high` arguments, both included.
[[nodiscard]] inline bool count_between(ArgumentList arguments, std::size_t low, std::size_t high)
{
    return arguments.size() >= low && arguments.size() <= high;
}

} // namespace brindlex::calculation
