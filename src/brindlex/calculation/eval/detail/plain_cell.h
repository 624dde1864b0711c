// The cell a plain single-cell reference names, for the evaluator's direct
// cell reads.
#pragma once

#include "brindlex/calculation/eval/syntax_tree.h"

#include <cstdint>

namespace brindlex::calculation {

/// For a Reference node naming one cell of the current sheet (no sheet
/// prefix): its row and column moved by `offset` as reference_of moves them
/// (off the grid: 0 or one past the last). False for every other node.
[[nodiscard]] bool plain_cell_of(const Expression& node, ReferenceOffset offset, std::uint32_t& row,
    std::uint32_t& column);

} // namespace brindlex::calculation
