// The typed block of one stored column, as the cell reads keep it: shared
// with the walks that test a block's numbers in place, by every thread of a
// run and by later runs while the column keeps its revision (kept_column.h).
// A block never changes once built.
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
    /// Unique in the process, so a rebuilt column remembers nothing and every
    /// thread that reads the block names it alike.
    std::uint64_t id = 0;
    bool has_formula = false;
    std::vector<Tag> tags;
    std::vector<double> numbers;
    std::vector<std::uint32_t> other_at; ///< per row, the index in `others` where the tag is Other
    std::vector<RuntimeValue> others;
};

} // namespace brindlex::calculation
