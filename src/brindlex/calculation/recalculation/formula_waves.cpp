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

} // namespace brindlex::calculation
