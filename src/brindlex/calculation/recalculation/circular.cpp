// Kosaraju's two passes with explicit stacks.
#include "brindlex/calculation/recalculation/circular.h"

#include <algorithm>

namespace brindlex::calculation {

// Takes finishing order from a walk along successors, then gathers components backwards along
// predecessors. With edges 0 to 1, 1 to 0 and 1 to 2, the first pass finishes 2, 1, 0; the second
// gathers 0 and 1 together, then 2 alone, so the result is 0, 1. The graph needs offsets for every
// position in `start`, and both edge lists must describe the same edges. A cancelled run gives no
// value, while an acyclic graph gives an empty list.
template <CancellationToken Token>
std::optional<std::vector<std::uint32_t>> find_cyclic_positions(const PositionGraph& graph,
    std::span<const std::uint32_t> start, const std::vector<bool>& in_start, const Token& token)
{
    const std::size_t count = in_start.size();
    std::vector<bool> visited(count, false);
    std::vector<std::uint32_t> finished;
    finished.reserve(start.size());
    struct Frame {
        std::uint32_t position;
        bool leaving;
    };
    std::vector<Frame> stack;
    for (std::uint32_t root : start) {
        if (token.is_cancelled())
            return std::nullopt;
        if (visited[root])
            continue;
        stack.push_back({root, false});
        while (!stack.empty()) {
            if (token.is_cancelled())
                return std::nullopt;
            Frame frame = stack.back();
            stack.pop_back();
            if (frame.leaving) {
                finished.push_back(frame.position);
                continue;
            }
            // A position is marked when popped, not when pushed, so several predecessors may have
            // stacked it; the later copies end here.
            if (visited[frame.position])
                continue;
            visited[frame.position] = true;
            // The leaving frame goes beneath the successors, so it pops only after everything
            // reached through them has finished.
            stack.push_back({frame.position, true});
            auto successors = graph.successors_of(frame.position);
            // Pushed last to first, so the first successor is explored first.
            for (auto it = successors.rbegin(); it != successors.rend(); ++it) {
                if (token.is_cancelled())
                    return std::nullopt;
                // Edges leaving `start` are dropped, so a cycle that passes through an outside
                // position is not found.
                if (in_start[*it] && !visited[*it])
                    stack.push_back({*it, false});
            }
        }
    }
    std::vector<bool> assigned(count, false);
    std::vector<std::uint32_t> cyclic;
    std::vector<std::uint32_t> component;
    std::vector<std::uint32_t> pending;
    // Last finished comes first: any predecessor in another component has then been assigned
    // already, so the backward walk cannot spill over into it.
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        if (token.is_cancelled())
            return std::nullopt;
        if (assigned[*it])
            continue;
        assigned[*it] = true;
        component.clear();
        pending.assign(1, *it);
        while (!pending.empty()) {
            if (token.is_cancelled())
                return std::nullopt;
            std::uint32_t position = pending.back();
            pending.pop_back();
            component.push_back(position);
            for (std::uint32_t predecessor : graph.predecessors_of(position)) {
                if (in_start[predecessor] && !assigned[predecessor]) {
                    // Marked on insertion, unlike the first pass, because order within a component
                    // does not matter and each position is then pending only once.
                    assigned[predecessor] = true;
                    pending.push_back(predecessor);
                }
            }
        }
        // A position alone in its component is cyclic only if it lists itself as a successor.
        if (component.size() == 1) {
            auto successors = graph.successors_of(component.front());
            if (std::find(successors.begin(), successors.end(), component.front()) == successors.end())
                continue;
        }
        for (std::uint32_t position : component) {
            if (token.is_cancelled())
                return std::nullopt;
            cyclic.push_back(position);
        }
    }
    // Components arrive in reverse finishing order, so sorting is what makes the result ascending.
    std::sort(cyclic.begin(), cyclic.end());
    return cyclic;
}

// Numbers the cells by their place in the ordered set, rebuilds both maps as compressed rows over
// those numbers, and turns the cyclic positions back into cells.
template <CancellationToken Token>
std::optional<std::set<CellKey>> find_cyclic_cells(const std::set<CellKey>& start,
    const std::map<CellKey, std::vector<CellKey>>& successors,
    const std::map<CellKey, std::vector<CellKey>>& predecessors, const Token& token)
{
    std::vector<CellKey> cells(start.begin(), start.end());
    auto position_of = [&](const CellKey& key) -> std::optional<std::uint32_t> {
        auto found = std::lower_bound(cells.begin(), cells.end(), key);
        if (found == cells.end() || *found != key)
            return std::nullopt;
        return static_cast<std::uint32_t>(found - cells.begin());
    };
    PositionGraph graph;
    auto fill = [&](const std::map<CellKey, std::vector<CellKey>>& edges, std::vector<std::uint32_t>& offsets,
                    std::vector<std::uint32_t>& targets) {
        // The leading zero starts the first row. Rows of 2, 0 and 1 targets give offsets 0, 2, 2,
        // 3.
        offsets.assign(1, 0);
        for (const CellKey& cell : cells) {
            if (auto found = edges.find(cell); found != edges.end())
                for (const CellKey& target : found->second)
                    if (auto position = position_of(target))
                        targets.push_back(*position);
            // Added even for a cell without an entry, since each position needs an end offset.
            offsets.push_back(static_cast<std::uint32_t>(targets.size()));
        }
    };
    fill(successors, graph.successor_offsets, graph.successors);
    fill(predecessors, graph.predecessor_offsets, graph.predecessors);
    std::vector<std::uint32_t> all(cells.size());
    for (std::uint32_t i = 0; i < all.size(); ++i)
        all[i] = i;
    auto cyclic = find_cyclic_positions(graph, all, std::vector<bool>(cells.size(), true), token);
    if (!cyclic)
        return std::nullopt;
    std::set<CellKey> result;
    // Positions ascend and `cells` is sorted, so the end is always the right insertion hint.
    for (std::uint32_t position : *cyclic)
        result.insert(result.end(), cells[position]);
    return result;
}

// The template bodies live in this source file, so a further token type needs its own
// instantiation here to link.
template std::optional<std::vector<std::uint32_t>> find_cyclic_positions(const PositionGraph&,
    std::span<const std::uint32_t>, const std::vector<bool>&, const NeverCancelled&);
template std::optional<std::vector<std::uint32_t>> find_cyclic_positions(const PositionGraph&,
    std::span<const std::uint32_t>, const std::vector<bool>&, const SharedCancellationFlag&);
template std::optional<std::vector<std::uint32_t>> find_cyclic_positions(const PositionGraph&,
    std::span<const std::uint32_t>, const std::vector<bool>&, const CountdownCancellation&);
template std::optional<std::set<CellKey>> find_cyclic_cells(const std::set<CellKey>&,
    const std::map<CellKey, std::vector<CellKey>>&, const std::map<CellKey, std::vector<CellKey>>&,
    const NeverCancelled&);
template std::optional<std::set<CellKey>> find_cyclic_cells(const std::set<CellKey>&,
    const std::map<CellKey, std::vector<CellKey>>&, const std::map<CellKey, std::vector<CellKey>>&,
    const SharedCancellationFlag&);
template std::optional<std::set<CellKey>> find_cyclic_cells(const std::set<CellKey>&,
    const std::map<CellKey, std::vector<CellKey>>&, const std::map<CellKey, std::vector<CellKey>>&,
    const CountdownCancellation&);

} // namespace brindlex::calculation
