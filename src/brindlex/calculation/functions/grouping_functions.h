// The ratio of PERCENTOF, which built-in callables share with the grouping
// family.
#pragma once

#include "brindlex/calculation/runtime/runtime_value.h"

namespace brindlex::calculation {

/// part / whole after reading both as numbers (the part first: its error wins);
/// a Blank, zero or FALSE whole is #DIV/0!, a quotient that is not finite #NUM!.
[[nodiscard]] RuntimeValue percentof_ratio(const RuntimeValue& part, const RuntimeValue& whole);

} // namespace brindlex::calculation
