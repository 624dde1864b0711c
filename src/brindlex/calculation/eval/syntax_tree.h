// The syntax tree as the evaluator reads it: the syntax's accessors and
// reference reading, and the literal nodes evaluation makes.
#pragma once

#include "brindlex/calculation/reference_resolution/reference_area.h"
#include "brindlex/calculation/syntax/decimal.h"
#include "brindlex/calculation/syntax/formula_error.h"
#include "brindlex/calculation/syntax/node_access.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::calculation {

/// A deep copy, shared read-only (LAMBDA closures keep their body this way).
[[nodiscard]] inline std::shared_ptr<const SyntaxNode> share_copy(const SyntaxNode& node)
{
    return std::make_shared<const SyntaxNode>(node);
}

/// Literal nodes built by argument binding and element-wise lifting.
[[nodiscard]] SyntaxNode number_node(double value, std::optional<Decimal> exact);
[[nodiscard]] SyntaxNode text_node(std::string_view text);
[[nodiscard]] SyntaxNode boolean_node(bool value);
[[nodiscard]] SyntaxNode error_node(FormulaError error);
[[nodiscard]] SyntaxNode empty_argument_node();

} // namespace brindlex::calculation
