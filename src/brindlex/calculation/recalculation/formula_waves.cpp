// Cutting the pass's order into runs of formulas that read none of each other.
#include "brindlex/calculation/recalculation/formula_waves.h"

#include "brindlex/calculation/catalog/function_table.h"
#include "brindlex/calculation/catalog/registry.h"

#include <algorithm>
#include <limits>

namespace brindlex::calculation {

bool names_value_chosen_reference(std::string_view text)
{
    return text_mentions_any_name(text, reference_producer_names());
}

std::vector<FormulaWave> plan_formula_waves(std::span<const std::uint32_t> order, const PositionGraph& graph,
    const std::vector<bool>& eligible, std::size_t min_size)
{
    constexpr std::uint32_t unplaced = std::numeric_limits<std::uint32_t>::max();
    const std::size_t formulas = eligible.size();
    const std::size_t positions = graph.successor_offsets.empty() ? formulas : graph.successor_offsets.size() - 1;
    std::vector<std::uint32_t> rank(positions, unplaced);
    for (std::uint32_t at = 0; at < order.size(); ++at)
        rank[order[at]] = at;
    // A shared area (past the formulas) ranks as its last formula; one
    // without formulas in the order is no precedent at all.
    constexpr std::uint32_t no_formulas = unplaced - 1;
    for (std::size_t node = formulas; node < positions; ++node) {
        const auto members = graph.successors_of(static_cast<std::uint32_t>(node));
        if (members.empty()) {
            rank[node] = no_formulas;
            continue;
        }
        std::uint32_t last = 0;
        for (std::uint32_t member : members)
            last = std::max(last, rank[member]);
        rank[node] = last;
    }
    auto reads_inside = [&](std::uint32_t precedent, std::uint32_t begin) {
        return rank[precedent] >= begin && !(precedent >= formulas && rank[precedent] == no_formulas);
    };
    std::vector<FormulaWave> waves;
    auto close = [&](std::uint32_t begin, std::uint32_t end) {
        if (end - begin >= min_size)
            waves.push_back({begin, end});
    };
    std::uint32_t begin = 0;
    for (std::uint32_t at = 0; at < order.size(); ++at) {
        const std::uint32_t position = order[at];
        if (!eligible[position]) {
            close(begin, at);
            begin = at + 1;
            continue;
        }
        // A precedent inside the run: the run ends before this formula,
        // which starts the next (all its precedents come before it).
        const auto precedents = graph.successors_of(position);
        if (std::ranges::any_of(precedents, [&](std::uint32_t precedent) { return reads_inside(precedent, begin); })) {
            close(begin, at);
            begin = at;
        }
    }
    close(begin, static_cast<std::uint32_t>(order.size()));
    return waves;
}

std::vector<FormulaWave> order_by_level(std::vector<std::uint32_t>& order, const PositionGraph& graph,
    const std::vector<bool>& eligible, std::size_t min_size, LevelOrder reorder)
{
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    const std::size_t formulas = eligible.size();
    const std::size_t positions = graph.successor_offsets.empty() ? formulas : graph.successor_offsets.size() - 1;
    // A formula's stretch and level; an area's level is worked out once per
    // stretch that reads it, from its members in that stretch (all before
    // any reader), none when it has no member there.
    std::vector<std::uint32_t> stretch_of(positions, none);
    std::vector<std::uint32_t> level(positions, 0);
    std::vector<FormulaWave> found;
    std::vector<std::uint32_t> counts;
    auto area_level = [&](std::uint32_t area, std::uint32_t stretch) {
        if (stretch_of[area] != stretch) {
            stretch_of[area] = stretch;
            std::uint32_t highest = none;
            for (std::uint32_t member : graph.successors_of(area))
                if (member < formulas && stretch_of[member] == stretch)
                    highest = highest == none ? level[member] : std::max(highest, level[member]);
            level[area] = highest;
        }
        return level[area];
    };
    auto take = [&](std::uint32_t begin, std::uint32_t end) {
        if (end - begin < min_size)
            return;
        counts.assign(1, 0);
        for (std::uint32_t at = begin; at < end; ++at) {
            const std::uint32_t position = order[at];
            std::uint32_t own = 0;
            for (std::uint32_t precedent : graph.successors_of(position)) {
                const std::uint32_t read = precedent < formulas
                    ? (stretch_of[precedent] == begin ? level[precedent] : none)
                    : area_level(precedent, begin);
                if (read != none)
                    own = std::max(own, read + 1);
            }
            stretch_of[position] = begin;
            level[position] = own;
            if (own >= counts.size())
                counts.resize(own + 1, 0);
            ++counts[own];
        }
        std::size_t pooled = 0;
        for (std::uint32_t count : counts)
            pooled += count >= min_size ? count : 0;
        if (pooled == 0 || 2 * pooled < end - begin)
            return;
        found.push_back({begin, end});
        if (reorder == LevelOrder::Find)
            return;
        // Counting sort by level, stable: each level's first slot, then the
        // formulas in their order.
        std::vector<std::uint32_t> next(counts.size(), begin);
        for (std::size_t at = 1; at < counts.size(); ++at)
            next[at] = next[at - 1] + counts[at - 1];
        std::vector<std::uint32_t> sorted(end - begin);
        for (std::uint32_t at = begin; at < end; ++at)
            sorted[next[level[order[at]]]++ - begin] = order[at];
        std::ranges::copy(sorted, order.begin() + begin);
    };
    // Stretch ids are their first index, unique among stretches.
    std::uint32_t begin = 0;
    for (std::uint32_t at = 0; at < order.size(); ++at) {
        if (!eligible[order[at]]) {
            take(begin, at);
            begin = at + 1;
        }
    }
    take(begin, static_cast<std::uint32_t>(order.size()));
    return found;
}

} // namespace brindlex::calculation
