// Questions about calls that need the syntax tree: a LAMBDA's parameters and
// body, whether a call fits its catalog row, and the deep copy of a node.
#pragma once

#include "brindlex/calculation/syntax/expression.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

/// Parameters (views into the arguments' names) and the body (the last
/// argument); both point into the arguments, which must outlive them.
struct LambdaSignature {
    std::vector<std::string_view> parameters;
    const Expression* body = nullptr;
};

/// None without arguments, with 255 or more, or when a parameter is not a plain name.
[[nodiscard]] std::optional<LambdaSignature> lambda_signature(std::span<const Expression> arguments);

/// The catalog has the name, the count fits its arity (never 65536 or more)
/// and the arguments fit its signature; LET also needs at most
/// `max_let_bindings` pairs of distinct plain names, LAMBDA a valid signature.
[[nodiscard]] bool call_is_well_formed(std::string_view name, std::span<const Expression> arguments,
                                       std::uint64_t count, std::uint64_t max_let_bindings);

/// A deep copy of the node and all its children.
[[nodiscard]] Expression expression_switch(const Expression& expression);

} // namespace brindlex::calculation
