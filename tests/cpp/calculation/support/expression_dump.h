// A compact text dump of syntax trees for parser tests.
#pragma once

#include "brindlex/calculation/syntax/expression.h"

#include <string>

namespace brindlex::calculation::testing {

std::string dump_expression(const Expression& expression);
std::string dump_a1(const A1Reference& reference);

} // namespace brindlex::calculation::testing
