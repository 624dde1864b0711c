// The identity of a catalog function, apart from its descriptor, so that values
// naming a built-in function need not pull in the whole catalog record.
#pragma once

#include <string_view>

namespace brindlex::calculation {

/// The identity of a catalog function: its canonical upper-case name, a
/// static text of the function table.
struct FunctionId {
    std::string_view text;

    friend constexpr bool operator==(const FunctionId&, const FunctionId&) = default;
};

} // namespace brindlex::calculation
