// Formula text to a shared parsed formula, under the four front-end limits
// (source bytes, tokens, syntax nodes, nesting depth).
#pragma once

#include "brindlex/calculation/limits.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/calculation/syntax/syntax_error.h"

#include <expected>
#include <string_view>

namespace brindlex::calculation {

/// Parses formula source without its leading "=" (one leading "+" is
/// skipped). Any byte sequence gives a parsed formula or one syntax error;
/// a limit error has `limit` set and the kind UnexpectedToken.
[[nodiscard]] std::expected<ParsedFormula, FormulaSyntaxError> parse_formula(std::string_view text,
                                                                             const CalculationLimits& limits);

/// As parse_formula, keeping the span tree's tables with the formula (for a
/// parse that reads them at once, as a rewrite does).
[[nodiscard]] std::expected<ParsedFormula, FormulaSyntaxError>
parse_formula_with_source_map(std::string_view text, const CalculationLimits& limits);

/// Whether the node can denote a reference (looked at through implicit
/// intersections and parentheses); "#REF!" counts, other literals do not.
[[nodiscard]] bool is_reference_like(const Expression& expression);

} // namespace brindlex::calculation
