// The pass of an edit whose dirty formulas merge into the earlier results:
// only they are evaluated, in the order the kept pass over every formula
// took, or, where the state kept none, in an order made over their lists.
#pragma once

#include "brindlex/calculation/recalculation/detail/kept_lists.h"
#include "brindlex/calculation/recalculation/detail/kept_positions.h"
#include "brindlex/calculation/recalculation/formula_pass.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace brindlex::calculation::detail {

/// The dirty formulas the kept order ranks, ascending, and their positions
/// among them in that order.
struct KeptOrderSubset {
    std::vector<FormulaKey> keys;
    std::vector<std::uint32_t> order;
};

/// The dirty formulas of the kept lists that the kept pass ordered (none on
/// a cycle or behind one), in its order. None when cancelled (polled per key).
template <CancellationToken Token>
std::optional<KeptOrderSubset> dirty_in_kept_order(const IncrementalState& state, const FormulaKeySet& dirty,
    const Token& token)
{
    const std::span<const FormulaKey> keys = state.listed_keys();
    const PassOrderRanks& ranks = state.pass_ranks;
    KeptOrderSubset subset;
    subset.keys.reserve(dirty.size());
    // Rank above, place among the subset below: one sort of words orders them.
    std::vector<std::uint64_t> ranked;
    ranked.reserve(dirty.size());
    std::size_t next = 0;
    for (const FormulaKey& key : dirty) {
        if (token.is_cancelled())
            return std::nullopt;
        const std::size_t position = find_from(keys, next, key);
        if (position == keys.size())
            continue;
        next = position + 1;
        const std::uint32_t rank = ranks.rank_of(position);
        if (rank == PassOrderRanks::unranked)
            continue;
        ranked.push_back((std::uint64_t{rank} << 32) | subset.keys.size());
        subset.keys.push_back(key);
    }
    // A chain's formulas rank in key order: mostly sorted already.
    if (!std::is_sorted(ranked.begin(), ranked.end()))
        std::sort(ranked.begin(), ranked.end());
    subset.order.reserve(ranked.size());
    for (const std::uint64_t word : ranked)
        subset.order.push_back(static_cast<std::uint32_t>(word));
    return subset;
}

/// The merged road's pass: only the dirty formulas the whole graph orders (not
/// circular, not blocked behind a cycle) are evaluated, in an order that is a
/// topological one of the same edges, and each plain formula writes only its
/// own value, so the values are those of the pass over every formula; its
/// circular and blocked sets, which the closure alone cannot see, are the
/// state's again afterwards.
template <CancellationToken Token>
std::optional<FormulaAnalysis> run_closure_pass(FormulaAnalysis analysis, const IncrementalState& state,
    const FormulaKeySet& dirty, const Token& token)
{
    // The merged road runs only when every dirty formula is an ordinary one
    // (closure_merges read each cell): the pass need not read them again.
    if (state.ranks_cover_lists()) {
        auto subset = dirty_in_kept_order(state, dirty, token);
        if (!subset || run_formula_pass_in_order(analysis, subset->keys, std::move(subset->order), token)
                == PassOutcome::Cancelled)
            return std::nullopt;
    } else {
        // The lists of the dirty formulas the whole graph orders, made from
        // the kept places (the pass reads the shared areas' members).
        std::vector<FormulaKey> ordered;
        ordered.reserve(dirty.size());
        for (const FormulaKey& key : dirty) {
            if (token.is_cancelled())
                return std::nullopt;
            if (!state.circular_cells.contains(key) && !state.blocked_cells.contains(key))
                ordered.push_back(key);
        }
        const FormulaKeySet closure_keys(std::move(ordered));
        const std::optional<DependencyMap> closure = kept_lists(state, &closure_keys, token);
        if (!closure
            || run_formula_pass_subset(analysis, *closure, &dirty, SubsetForms::Ordinary, token)
                == PassOutcome::Cancelled)
            return std::nullopt;
    }
    auto circular = copy_formula_key_set(state.circular_cells, token);
    auto blocked = circular ? copy_formula_key_set(state.blocked_cells, token) : std::nullopt;
    auto on_demand = blocked ? copy_formula_key_set(state.on_demand_cells, token) : std::nullopt;
    if (!on_demand)
        return std::nullopt;
    analysis.context.circular_cells = {circular->begin(), circular->end()};
    analysis.context.blocked_cells = {blocked->begin(), blocked->end()};
    analysis.circular_cells = std::move(*circular);
    analysis.blocked_cells = std::move(*blocked);
    analysis.on_demand_cells = std::move(*on_demand);
    return analysis;
}

} // namespace brindlex::calculation::detail
