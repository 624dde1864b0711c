// The precedent lists a first run drops once the pass's places hold every
// edge of them, made again from those places for the readers that still
// take lists.
#include "brindlex/calculation/recalculation/dependency.h"

#include <algorithm>
#include <cassert>

namespace brindlex::calculation {

namespace {

/// Appends the list of `place` to `target` under `key`, the unlisted
/// precedents where they stood in it.
void append_place(FormulaLists<FormulaKey>& target, std::size_t index, const FormulaKey& key,
    const PassPlaces& places, std::size_t place)
{
    const std::span<const FormulaKey> keys = places.formula_keys();
    const std::span<const std::uint32_t> positions = places.precedents_of(place);
    const std::span<const PassPlaces::Unlisted> unlisted = places.unlisted_of(place);
    target.append(key, positions.size() + unlisted.size());
    const std::span<FormulaKey> list = target.list_of(index);
    auto next = unlisted.begin();
    std::size_t written = 0;
    for (const std::uint32_t position : positions) {
        for (; next != unlisted.end() && next->at == written; ++next)
            list[written++] = next->key;
        list[written++] = position < keys.size()
            ? keys[position]
            : DependencyLists::node_key(static_cast<std::uint32_t>(position - keys.size()));
    }
    for (; next != unlisted.end(); ++next)
        list[written++] = next->key;
}

} // namespace

void drop_lists_the_places_hold(FormulaAnalysis& analysis)
{
    if (analysis.pass_places.made_over(analysis.dependencies))
        analysis.dependencies.drop_lists();
}

void restore_dropped_lists(FormulaAnalysis& analysis)
{
    DependencyMap& lists = analysis.dependencies;
    const PassPlaces& places = analysis.pass_places;
    if (lists.holds_lists())
        return;
    assert(places.made_over(lists) && "the places hold every edge of the lists");
    const std::size_t formulas = lists.size();
    const std::size_t nodes = lists.nodes().size();
    DependencyMap restored;
    restored.adopt_keys(lists.shared_keys());
    restored.nodes().adopt_keys(lists.nodes().shared_keys());
    // Exactly the items of each: the unlisted ones of the formulas come before the nodes'.
    const std::size_t unlisted = static_cast<std::size_t>(
        std::ranges::lower_bound(places.unlisted_precedents, formulas, {},
            [](const PassPlaces::Unlisted& entry) { return std::size_t{entry.place}; })
        - places.unlisted_precedents.begin());
    restored.reserve(formulas, places.precedent_starts[formulas] + unlisted);
    restored.nodes().reserve(nodes, places.precedent_positions.size() - places.precedent_starts[formulas]
            + places.unlisted_precedents.size() - unlisted);
    const std::span<const FormulaKey> keys = places.formula_keys();
    for (std::size_t place = 0; place < formulas; ++place)
        append_place(restored, place, keys[place], places, place);
    for (std::size_t node = 0; node < nodes; ++node)
        append_place(restored.nodes(), node, DependencyLists::node_key(static_cast<std::uint32_t>(node)), places,
            formulas + node);
    lists = std::move(restored);
}

} // namespace brindlex::calculation
