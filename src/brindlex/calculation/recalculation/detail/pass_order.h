// The order of a formula pass: Kahn's order over the precedent lists with the
// smallest ready position first, then the circular formulas and the ones
// blocked behind them set apart. A shared area is a position of its own after
// the formulas', done the moment its last formula is: the order is the one of
// its readers listing each of its formulas.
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

/// How a pass numbers the shared areas after the formulas' positions.
enum class NodePlaces : bool {
    /// Only those the lists name, in the order first named: a pass over a
    /// few lists that share the nodes of many.
    Named = false,
    /// Every node of the map by its number, as the kept places number them:
    /// a pass over every formula, whose precedents the kept state takes over.
    ByNumber = true,
};

/// Makes `graph` (cleared first) list each position's precedents among the
/// keys, the formulas' positions in key order and then one position per
/// shared area (as `places` says), holding that area's formulas among the
/// keys. Fills `indegree` and `dependent_counts` (empty before) per
/// position, the areas' included. Gives whether every precedent and node
/// member was among the keys (the graph then holds every edge of the
/// lists); none when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<bool> list_pass_precedents(const DependencyMap& dependencies,
    std::span<const FormulaKey> keys, PositionGraph& graph, std::vector<std::uint32_t>& indegree,
    std::vector<std::uint32_t>& dependent_counts, NodePlaces places, const Token& token)
{
    const std::size_t count = keys.size();
    const std::size_t numbered = places == NodePlaces::ByNumber ? dependencies.nodes().size() : 0;
    graph = {};
    graph.successor_offsets.reserve(count + numbered + 1);
    graph.successor_offsets.push_back(0);
    indegree.assign(count + numbered, 0);
    dependent_counts.assign(count + numbered, 0);
    const FormulaIds positions(keys, KeyStorage::Borrowed);
    graph.successors.reserve(
        dependencies.item_count() + (places == NodePlaces::ByNumber ? dependencies.nodes().item_count() : 0));
    // The shared areas the lists name: position count + slot.
    constexpr std::uint32_t unnamed = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> node_slots;
    std::vector<FormulaKey> named_nodes;
    if (places == NodePlaces::ByNumber) {
        named_nodes.reserve(numbered);
        for (std::uint32_t node = 0; node < numbered; ++node)
            named_nodes.push_back(DependencyLists::node_key(node));
    }
    bool complete = true;
    std::uint32_t position = 0;
    for (const auto& [key, precedents] : dependencies) {
        if (token.is_cancelled())
            return std::nullopt;
        for (const FormulaKey& precedent : precedents) {
            if (token.is_cancelled())
                return std::nullopt;
            std::uint32_t precedent_position = 0;
            if (DependencyLists::is_node(precedent) && places == NodePlaces::ByNumber) {
                precedent_position = static_cast<std::uint32_t>(count) + precedent.row;
            } else if (DependencyLists::is_node(precedent)) {
                if (node_slots.empty())
                    node_slots.assign(dependencies.nodes().size(), unnamed);
                std::uint32_t& slot = node_slots[precedent.row];
                if (slot == unnamed) {
                    slot = static_cast<std::uint32_t>(named_nodes.size());
                    named_nodes.push_back(precedent);
                    indegree.push_back(0);
                    dependent_counts.push_back(0);
                }
                precedent_position = static_cast<std::uint32_t>(count) + slot;
            } else {
                precedent_position = positions.find(precedent);
                if (precedent_position == FormulaIds::none) {
                    complete = false;
                    continue;
                }
            }
            graph.successors.push_back(precedent_position);
            ++dependent_counts[precedent_position];
            ++indegree[position];
        }
        graph.successor_offsets.push_back(static_cast<std::uint32_t>(graph.successors.size()));
        ++position;
    }
    // Each shared area's formulas among the keys.
    for (std::size_t slot = 0; slot < named_nodes.size(); ++slot) {
        for (const FormulaKey& member : dependencies.members(named_nodes[slot])) {
            if (token.is_cancelled())
                return std::nullopt;
            const std::uint32_t member_position = positions.find(member);
            if (member_position == FormulaIds::none) {
                complete = false;
                continue;
            }
            graph.successors.push_back(member_position);
            ++dependent_counts[member_position];
            ++indegree[count + slot];
        }
        graph.successor_offsets.push_back(static_cast<std::uint32_t>(graph.successors.size()));
    }
    return complete;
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

/// The positions of `keys` in evaluation order, and whether `graph` holds
/// every edge of the lists; fills `parsed_of` (per position, the parsed
/// formula or null) and `graph`, and records the circular and blocked sets
/// in the analysis. None when cancelled.
struct PassOrder {
    std::vector<std::uint32_t> order;
    bool complete = false;
};
template <CancellationToken Token>
[[nodiscard]] std::optional<PassOrder> order_pass_formulas(FormulaAnalysis& analysis,
    const DependencyMap& dependencies, std::span<const FormulaKey> keys,
    std::vector<const ParsedFormula*>& parsed_of, PositionGraph& graph, NodePlaces places, const Token& token)
{
    find_parsed_formulas(analysis.parsed_formulas, keys, parsed_of);
    std::vector<std::uint32_t> indegree;
    std::vector<std::uint32_t> dependent_counts;
    const std::optional<bool> complete
        = list_pass_precedents(dependencies, keys, graph, indegree, dependent_counts, places, token);
    if (!complete)
        return std::nullopt;
    list_pass_dependents(graph, dependent_counts);
    auto order = order_ready_positions(graph, indegree, keys.size(), token);
    if (!order || !set_apart_unordered(analysis, graph, indegree, keys, token))
        return std::nullopt;
    return PassOrder{std::move(*order), *complete};
}

} // namespace brindlex::calculation
