// The order of a formula pass: the places of the precedent lists, Kahn's
// order over them with the smallest ready position first, then the circular
// formulas and the ones blocked behind them set apart. A shared area is a
// place of its own after the formulas', done the moment its last formula is:
// the order is the one of its readers listing each of its formulas.
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/circular.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

namespace brindlex::calculation {

/// The members of the legacy arrays among `anchors` join `marks`: a member
/// holds what the file cached of its array, which no run of an array left
/// unvalued may read (that would make a reference chosen by value, and so
/// the precedents, depend on the cache). Ranges past the array-cell limit
/// have their anchor's error and are left alone.
inline void mark_unvalued_array_members(const FormulaAnalysis& analysis, const std::set<FormulaKey>& anchors,
    std::unordered_set<CellKey, CellKeyHash>& marks)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    for (const FormulaKey& anchor : anchors) {
        if (anchor.sheet >= snapshot.sheets.size())
            continue;
        auto cell = snapshot.sheets[static_cast<std::size_t>(anchor.sheet)].cells.find(anchor.row, anchor.column);
        if (!cell || !cell->is_formula() || !cell->formula_kind_is<workbook::ArrayFormula>())
            continue;
        const workbook::CellRange range = std::get<workbook::ArrayFormula>(cell->formula().kind).range;
        if (range.start.row != anchor.row || range.start.column != anchor.column)
            continue;
        const std::uint64_t size = (std::uint64_t{range.end.row} - range.start.row + 1)
            * (std::uint64_t{range.end.column} - range.start.column + 1);
        if (!analysis.options().limits.within(LimitKind::ArrayCells, size))
            continue;
        for (std::uint32_t row = range.start.row; row <= range.end.row; ++row)
            for (std::uint32_t column = range.start.column; column <= range.end.column; ++column)
                marks.insert(FormulaKey{anchor.sheet, row, column});
    }
}

/// Per position of `keys`, its parsed formula or null, into `parsed_of`.
inline void find_parsed_formulas(const FormulaTable<ParsedFormula>& parsed_formulas, std::span<const FormulaKey> keys,
    std::vector<const ParsedFormula*>& parsed_of)
{
    const std::size_t count = keys.size();
    // Both are in key order: one merge finds every position's parsed
    // formula, unless the keys are few beside the parsed formulas.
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
}

/// The places of `dependencies` (its keys, then one place per shared area
/// as `nodes` says) with each place's precedents among the keys, a shared
/// area's being its formulas, and the precedents that are none of the keys
/// apart: the graph a pass orders by. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<PassPlaces> place_pass_precedents(const DependencyMap& dependencies, NodePlaces nodes,
    const Token& token)
{
    std::optional<PassPlaces> made(std::in_place);
    PassPlaces& places = *made;
    places.keys = dependencies.shared_keys().share();
    places.nodes = nodes;
    const std::span<const FormulaKey> keys = dependencies.keys();
    const std::size_t count = keys.size();
    const std::size_t numbered = nodes == NodePlaces::ByNumber ? dependencies.nodes().size() : 0;
    std::vector<std::uint32_t>& starts = places.precedent_starts;
    std::vector<std::uint32_t>& positions = places.precedent_positions;
    starts.reserve(count + numbered + 1);
    starts.push_back(0);
    const FormulaIds ids(keys, KeyStorage::Borrowed);
    positions.reserve(
        dependencies.item_count() + (nodes == NodePlaces::ByNumber ? dependencies.nodes().item_count() : 0));
    // The shared areas the lists name: position count + slot.
    constexpr std::uint32_t unnamed = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> node_slots;
    std::vector<FormulaKey> named_nodes;
    if (nodes == NodePlaces::ByNumber) {
        named_nodes.reserve(numbered);
        for (std::uint32_t node = 0; node < numbered; ++node)
            named_nodes.push_back(DependencyLists::node_key(node));
    }
    std::uint32_t place = 0;
    for (const auto& [key, precedents] : dependencies) {
        if (token.is_cancelled())
            return std::nullopt;
        std::uint32_t at = 0;
        for (const FormulaKey& precedent : precedents) {
            if (token.is_cancelled())
                return std::nullopt;
            std::uint32_t precedent_position = 0;
            if (DependencyLists::is_node(precedent) && nodes == NodePlaces::ByNumber) {
                precedent_position = static_cast<std::uint32_t>(count) + precedent.row;
            } else if (DependencyLists::is_node(precedent)) {
                if (node_slots.empty())
                    node_slots.assign(dependencies.nodes().size(), unnamed);
                std::uint32_t& slot = node_slots[precedent.row];
                if (slot == unnamed) {
                    slot = static_cast<std::uint32_t>(named_nodes.size());
                    named_nodes.push_back(precedent);
                }
                precedent_position = static_cast<std::uint32_t>(count) + slot;
            } else {
                precedent_position = ids.find(precedent);
                if (precedent_position == FormulaIds::none) {
                    places.unlisted_precedents.push_back({place, at++, precedent});
                    continue;
                }
            }
            positions.push_back(precedent_position);
            ++at;
        }
        starts.push_back(static_cast<std::uint32_t>(positions.size()));
        ++place;
    }
    // Each shared area's formulas among the keys.
    for (const FormulaKey& node : named_nodes) {
        std::uint32_t at = 0;
        for (const FormulaKey& member : dependencies.members(node)) {
            if (token.is_cancelled())
                return std::nullopt;
            const std::uint32_t member_position = ids.find(member);
            if (member_position == FormulaIds::none) {
                places.unlisted_precedents.push_back({place, at++, member});
                continue;
            }
            positions.push_back(member_position);
            ++at;
        }
        starts.push_back(static_cast<std::uint32_t>(positions.size()));
        ++place;
    }
    places.unlisted_precedents.shrink_to_fit();
    return made;
}

/// Fills the dependents of `graph` from its precedents, `dependent_counts`
/// holding how many each position has.
inline void list_pass_dependents(PositionGraph& graph, std::span<const std::uint32_t> dependent_counts)
{
    const std::size_t total = dependent_counts.size();
    // Dependents in the order formulas and their lists were visited.
    graph.predecessor_offsets.assign(total + 1, 0);
    for (std::size_t i = 0; i < total; ++i)
        graph.predecessor_offsets[i + 1] = graph.predecessor_offsets[i] + dependent_counts[i];
    graph.predecessors.resize(graph.successors.size());
    std::vector<std::uint32_t> fill(graph.predecessor_offsets.begin(), graph.predecessor_offsets.end() - 1);
    for (std::uint32_t from = 0; from < total; ++from)
        for (std::uint32_t precedent : graph.successors_of(from))
            graph.predecessors[fill[precedent]++] = from;
}

/// Kahn's order of the first `count` positions (the formulas; the shared
/// areas follow them), the smallest ready position first, counting
/// `indegree` down as positions are taken: those left above zero are on a
/// cycle or behind one. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<std::vector<std::uint32_t>> order_ready_positions(const PositionGraph& graph,
    std::vector<std::uint32_t>& indegree, std::size_t count, const Token& token)
{
    const std::size_t total = indegree.size();
    // A shared area is done when its last formula is, and frees its readers then.
    auto area_done = [&](std::uint32_t node, auto&& freed) {
        for (std::uint32_t reader : graph.predecessors_of(node))
            if (--indegree[reader] == 0)
                freed(reader);
    };
    for (std::uint32_t node = static_cast<std::uint32_t>(count); node < total; ++node) {
        if (token.is_cancelled())
            return std::nullopt;
        if (indegree[node] == 0)
            area_done(node, [](std::uint32_t) {});
    }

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
    auto push_ready = [&](std::uint32_t formula) { ready.push(formula); };
    std::size_t next_initial = 0;
    std::optional<std::vector<std::uint32_t>> order(std::in_place);
    order->reserve(count);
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
        order->push_back(formula);
        for (std::uint32_t dependent : graph.predecessors_of(formula)) {
            if (token.is_cancelled())
                return std::nullopt;
            if (--indegree[dependent] != 0)
                continue;
            if (dependent < count)
                ready.push(dependent);
            else
                area_done(dependent, push_ready);
        }
    }
    return order;
}

/// Records in the analysis the formulas of `keys` that Kahn's order left
/// out (`indegree` above zero): the circular ones and the ones blocked
/// behind them, each with the members of its legacy array. False when
/// cancelled, the analysis then unchanged.
template <CancellationToken Token>
[[nodiscard]] bool set_apart_unordered(FormulaAnalysis& analysis, const PositionGraph& graph,
    std::span<const std::uint32_t> indegree, std::span<const FormulaKey> keys, const Token& token)
{
    const std::size_t count = keys.size();
    const std::size_t total = indegree.size();
    // The shared areas still waiting join the search for cycles, which
    // passes through them as through the edges to each of their formulas.
    std::vector<std::uint32_t> unresolved;
    std::vector<bool> in_unresolved(total, false);
    for (std::uint32_t formula = 0; formula < total; ++formula) {
        if (token.is_cancelled())
            return false;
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
            return false;
        auto next_cyclic = cyclic->begin();
        for (std::uint32_t formula : unresolved) {
            if (token.is_cancelled())
                return false;
            if (formula >= count)
                break;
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
    mark_unvalued_array_members(analysis, circular, analysis.context.circular_cells);
    mark_unvalued_array_members(analysis, blocked, analysis.context.blocked_cells);
    analysis.circular_cells = std::move(circular);
    analysis.blocked_cells = std::move(blocked);
    return true;
}

/// The positions of `keys` in evaluation order, `graph` holding the
/// precedents of the places over them (the places' precedent half moved in);
/// fills `parsed_of` (per position, the parsed formula or null) and the
/// dependents of `graph`, and records the circular and blocked sets in the
/// analysis. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<std::vector<std::uint32_t>> order_pass_formulas(FormulaAnalysis& analysis,
    std::span<const FormulaKey> keys, std::vector<const ParsedFormula*>& parsed_of, PositionGraph& graph,
    const Token& token)
{
    find_parsed_formulas(analysis.parsed_formulas, keys, parsed_of);
    const std::size_t total = graph.successor_offsets.empty() ? 0 : graph.successor_offsets.size() - 1;
    std::vector<std::uint32_t> indegree(total, 0);
    std::vector<std::uint32_t> dependent_counts(total, 0);
    for (std::size_t place = 0; place < total; ++place) {
        if (token.is_cancelled())
            return std::nullopt;
        indegree[place] = graph.successor_offsets[place + 1] - graph.successor_offsets[place];
        for (const std::uint32_t precedent : graph.successors_of(static_cast<std::uint32_t>(place)))
            ++dependent_counts[precedent];
    }
    list_pass_dependents(graph, dependent_counts);
    auto order = order_ready_positions(graph, indegree, keys.size(), token);
    if (!order || !set_apart_unordered(analysis, graph, indegree, keys, token))
        return std::nullopt;
    return order;
}

} // namespace brindlex::calculation
