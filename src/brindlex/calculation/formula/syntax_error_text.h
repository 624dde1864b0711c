// A formula syntax error in the words of the person who typed the formula:
// what is missing or not expected, and where.
#pragma once

#include "brindlex/calculation/syntax/syntax_error.h"

#include <string>
#include <string_view>

namespace brindlex::calculation {

/// What `error` means for `text` (the stored formula, without its "="): such
/// as `a ")" is missing at the end` or `";" at character 8 is not expected
/// here: arguments are separated by ","`. Characters are counted in the
/// formula as written, its "=" being character 1.
[[nodiscard]] std::string explain_syntax_error(std::string_view text, const FormulaSyntaxError& error);

} // namespace brindlex::calculation
