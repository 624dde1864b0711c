// The stretches of a pass's order that may be evaluated side by side: runs of
// consecutive formulas none of which reads another of the run, so each reads
// exactly what it would read evaluated alone in that place.
#pragma once

#include "brindlex/calculation/recalculation/circular.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

/// Order indexes [begin, end).
struct FormulaWave {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

/// Whether a formula text can name a cell only its values decide (INDIRECT,
/// OFFSET): its collected precedents may then miss what it reads.
[[nodiscard]] bool names_value_chosen_reference(std::string_view text);

/// The runs of at least `min_size` formulas of `order` (positions into the
/// graph) in which every formula is `eligible` and every precedent of each
/// comes before the run; ascending and disjoint. Linear in the edges.
[[nodiscard]] std::vector<FormulaWave> plan_formula_waves(std::span<const std::uint32_t> order,
    const PositionGraph& graph, const std::vector<bool>& eligible, std::size_t min_size);

/// Whether order_by_level only finds the stretches or also reorders them.
enum class LevelOrder : bool { Find, Reorder };

/// The stretches of `order` (maximal runs of `eligible` formulas) that a
/// level order would hand to the pool: each formula's level is one past the
/// highest level it reads inside the stretch, and a stretch qualifies when
/// levels of at least `min_size` formulas hold half of it or more. A book
/// whose consecutive formulas read each other (each row a chain) has no
/// long run of the order to give the pool, yet its rows, level by level, are
/// independent. Under Reorder each stretch found is sorted by level,
/// keeping the order within a level, so every precedent still comes first.
/// Linear in the edges.
std::vector<FormulaWave> order_by_level(std::vector<std::uint32_t>& order, const PositionGraph& graph,
    const std::vector<bool>& eligible, std::size_t min_size, LevelOrder reorder);

} // namespace brindlex::calculation
