// The order of a formula pass: Kahn's order over the precedent lists with the
// smallest ready position first, then the circular formulas and the ones
// blocked behind them set apart.
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/circular.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <set>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// The positions of `keys` in evaluation order; fills `parsed_of` (per
/// position, the parsed formula or null) and `graph`, and records the
/// circular and blocked sets in the analysis. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<std::vector<std::uint32_t>> order_pass_formulas(FormulaAnalysis& analysis,
    const DependencyMap& dependencies, std::span<const FormulaKey> keys,
    std::vector<const ParsedFormula*>& parsed_of, PositionGraph& graph, const Token& token)
{
    const std::size_t count = keys.size();
    // Both are in key order: one merge finds every position's parsed
    // formula, unless the keys are few beside the parsed formulas.
    const auto& parsed_formulas = analysis.parsed_formulas;
    parsed_of.assign(count, nullptr);
    const bool merge = count * 16 >= parsed_formulas.size();
    auto parsed = parsed_formulas.begin();
    const auto parsed_end = parsed_formulas.end();
    for (std::size_t at = 0; at < count; ++at) {
        if (merge) {
            // Mostly the same keys: each is the next parsed one.
            if (parsed != parsed_end && parsed->first == keys[at]) {
                parsed_of[at] = &parsed->second;
                ++parsed;
                continue;
            }
            while (parsed != parsed_end && parsed->first < keys[at])
                ++parsed;
        } else {
            parsed = parsed_formulas.lower_bound(keys[at]);
        }
        if (parsed != parsed_end && parsed->first == keys[at])
            parsed_of[at] = &parsed->second;
    }
    graph = {};
    graph.successor_offsets.reserve(count + 1);
    graph.successor_offsets.push_back(0);
    std::vector<std::uint32_t> indegree(count, 0);
    std::vector<std::uint32_t> dependent_counts(count, 0);
    const FormulaIds positions(keys, KeyStorage::Borrowed);
    graph.successors.reserve(dependencies.item_count());
    std::uint32_t position = 0;
    for (const auto& [key, precedents] : dependencies) {
        if (token.is_cancelled())
            return std::nullopt;
        for (const FormulaKey& precedent : precedents) {
            if (token.is_cancelled())
                return std::nullopt;
            const std::uint32_t precedent_position = positions.find(precedent);
            if (precedent_position == FormulaIds::none)
                continue;
            graph.successors.push_back(precedent_position);
            ++dependent_counts[precedent_position];
            ++indegree[position];
        }
        graph.successor_offsets.push_back(static_cast<std::uint32_t>(graph.successors.size()));
        ++position;
    }
    // Dependents in the order formulas and their lists were visited.
    graph.predecessor_offsets.assign(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i)
        graph.predecessor_offsets[i + 1] = graph.predecessor_offsets[i] + dependent_counts[i];
    graph.predecessors.resize(graph.successors.size());
    std::vector<std::uint32_t> fill(graph.predecessor_offsets.begin(), graph.predecessor_offsets.end() - 1);
    for (std::uint32_t formula = 0; formula < count; ++formula)
        for (std::uint32_t precedent : graph.successors_of(formula))
            graph.predecessors[fill[precedent]++] = formula;

    // The formulas ready from the start come in ascending order and wait
    // in a plain list; only those freed later go through the heap. The
    // smaller of the two fronts is taken, as one heap of both would.
    std::vector<std::uint32_t> initially_ready;
    for (std::uint32_t formula = 0; formula < count; ++formula) {
        if (token.is_cancelled())
            return std::nullopt;
        if (indegree[formula] == 0)
            initially_ready.push_back(formula);
    }
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ready;
    std::size_t next_initial = 0;
    std::vector<std::uint32_t> order;
    order.reserve(count);
    while (next_initial < initially_ready.size() || !ready.empty()) {
        std::uint32_t formula = 0;
        if (ready.empty() || (next_initial < initially_ready.size() && initially_ready[next_initial] < ready.top())) {
            formula = initially_ready[next_initial++];
        } else {
            formula = ready.top();
            ready.pop();
        }
        if (token.is_cancelled())
            return std::nullopt;
        order.push_back(formula);
        for (std::uint32_t dependent : graph.predecessors_of(formula)) {
            if (token.is_cancelled())
                return std::nullopt;
            if (--indegree[dependent] == 0)
                ready.push(dependent);
        }
    }

    std::vector<std::uint32_t> unresolved;
    std::vector<bool> in_unresolved(count, false);
    for (std::uint32_t formula = 0; formula < count; ++formula) {
        if (token.is_cancelled())
            return std::nullopt;
        if (indegree[formula] != 0) {
            unresolved.push_back(formula);
            in_unresolved[formula] = true;
        }
    }
    std::set<FormulaKey> circular;
    std::set<FormulaKey> blocked;
    if (!unresolved.empty()) {
        auto cyclic = find_cyclic_positions(graph, unresolved, in_unresolved, token);
        if (!cyclic)
            return std::nullopt;
        auto next_cyclic = cyclic->begin();
        for (std::uint32_t formula : unresolved) {
            if (token.is_cancelled())
                return std::nullopt;
            if (next_cyclic != cyclic->end() && *next_cyclic == formula) {
                circular.insert(circular.end(), keys[formula]);
                ++next_cyclic;
            } else {
                blocked.insert(blocked.end(), keys[formula]);
            }
        }
    }
    analysis.context.circular_cells = {circular.begin(), circular.end()};
    analysis.context.blocked_cells = {blocked.begin(), blocked.end()};
    analysis.circular_cells = std::move(circular);
    analysis.blocked_cells = std::move(blocked);
    return order;
}

} // namespace brindlex::calculation
