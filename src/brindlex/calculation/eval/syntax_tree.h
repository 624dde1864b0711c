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
[[nodiscard]] inline std::shared_ptr<const Expression> share_copy(const Expression& node)
{
    return std::make_shared<const Expression>(node);
}

/// Literal nodes built by argument binding and element-wise lifting.
[[nodiscard]] Expression number_node(double value, std::optional<Decimal> exact);
[[nodiscard]] Expression text_node(std::string_view text);
[[nodiscard]] Expression boolean_node(bool value);
[[nodiscard]] Expression error_node(FormulaError error);
[[nodiscard]] Expression empty_argument_node();

} // namespace brindlex::calculation
