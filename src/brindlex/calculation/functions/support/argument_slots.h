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

} // namespace brindlex::calculation
