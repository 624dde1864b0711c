// The typed block of one stored column, as the cell reads keep it: shared
// with the walks that test a block's numbers in place.
#pragma once

#include "brindlex/calculation/runtime/runtime_value.h"

#include <cstdint>
#include <vector>

namespace brindlex::calculation {

/// One column of stored cells in flat arrays, from its first to its last
/// stored row: kinds, numbers and the other values as the store gives them.
struct LiteralBlock {
    enum class Tag : std::uint8_t { Empty, Formula, Other, Number };

    std::uint32_t first_row = 1;
    std::uint64_t id = 0; ///< unique within the cache, so a rebuilt column remembers nothing
    std::uint64_t column_key = 0; ///< (sheet << 16) | column
    /// No formula cell in the column and no array formula of the sheet can fill it.
    bool literal = false;
    std::vector<Tag> tags;
    std::vector<double> numbers;
    std::vector<std::uint32_t> other_at; ///< per row, the index in `others` where the tag is Other
    std::vector<RuntimeValue> others;
};

} // namespace brindlex::calculation
