// The formulas that lie on a circular reference, among those the formula
// pass could not order: strongly connected components found by two
// iterative depth-first passes, so deep chains never exhaust the stack.
#pragma once

#include "brindlex/calculation/runtime/counters.h"
#include "brindlex/common/common.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// A graph over positions 0..n-1 in compressed rows: the successors of v are
/// successors[successor_offsets[v] .. successor_offsets[v + 1]), likewise the
/// predecessors (the same edges reversed).
struct PositionGraph {
    std::vector<std::uint32_t> successor_offsets;
    std::vector<std::uint32_t> successors;
    std::vector<std::uint32_t> predecessor_offsets;
    std::vector<std::uint32_t> predecessors;

    [[nodiscard]] std::span<const std::uint32_t> successors_of(std::uint32_t position) const
    {
        return std::span(successors).subspan(successor_offsets[position],
            successor_offsets[position + 1] - successor_offsets[position]);
    }
    [[nodiscard]] std::span<const std::uint32_t> predecessors_of(std::uint32_t position) const
    {
        return std::span(predecessors).subspan(predecessor_offsets[position],
            predecessor_offsets[position + 1] - predecessor_offsets[position]);
    }
};

/// The members of `start` (ascending positions, `in_start` marking them) on a
/// cycle: every component of two or more, and a single position listing
/// itself. Ascending; none when cancelled (polled per frame, per finishing
/// entry, per pop and per inserted position).
template <CancellationToken Token>
[[nodiscard]] std::optional<std::vector<std::uint32_t>> find_cyclic_positions(const PositionGraph& graph,
    std::span<const std::uint32_t> start, const std::vector<bool>& in_start, const Token& token);

/// The same over ordered maps of cells: `successors` lists what each cell
/// points to, `predecessors` the reverse; cells outside `start` are ignored.
template <CancellationToken Token>
[[nodiscard]] std::optional<std::set<CellKey>> find_cyclic_cells(const std::set<CellKey>& start,
    const std::map<CellKey, std::vector<CellKey>>& successors,
    const std::map<CellKey, std::vector<CellKey>>& predecessors, const Token& token);

} // namespace brindlex::calculation
