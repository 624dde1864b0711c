// The precedent lists a first run drops once the pass's places hold every
// edge of them, made again from those places for the readers that still
// take lists.
#include "brindlex/calculation/recalculation/dependency.h"

#include <algorithm>
#include <cassert>
#include <span>

namespace brindlex::calculation {

namespace {

/// The key a place names: a formula's, or a shared area node's past them.
FormulaKey place_key(std::span<const FormulaKey> keys, std::uint32_t position)
{
    return position < keys.size() ? keys[position]
                                  : DependencyLists::node_key(static_cast<std::uint32_t>(position - keys.size()));
}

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
        list[written++] = place_key(keys, position);
    }
    for (; next != unlisted.end(); ++next)
        list[written++] = next->key;
}

/// Which lists are made again: every one, or only the shared areas' members
/// (a kept state built from places reads no formula's list).
enum class RestoredLists : bool { Every, SharedAreas };

void restore_lists(FormulaAnalysis& analysis, RestoredLists restored_lists);

} // namespace

void drop_lists_the_places_hold(FormulaAnalysis& analysis)
{
    if (analysis.pass_places.made_over(analysis.dependencies))
        analysis.dependencies.drop_lists();
}

void restore_dropped_lists(FormulaAnalysis& analysis) { restore_lists(analysis, RestoredLists::Every); }

void restore_dropped_lists_for_capture(FormulaAnalysis& analysis)
{
    restore_lists(analysis,
        analysis.pass_places.unlisted_precedents.empty() ? RestoredLists::SharedAreas : RestoredLists::Every);
}

namespace {

void restore_lists(FormulaAnalysis& analysis, RestoredLists restored_lists)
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
    const std::span<const FormulaKey> keys = places.formula_keys();
    if (places.unlisted_precedents.empty()) {
        // Every precedent has a place: the lists are the places' own, read by key.
        const std::uint32_t node_start = places.precedent_starts[formulas];
        if (restored_lists == RestoredLists::Every) {
            std::vector<FormulaKey> items;
            items.reserve(node_start);
            for (std::uint32_t at = 0; at < node_start; ++at)
                items.push_back(place_key(keys, places.precedent_positions[at]));
            restored.assign_lists(std::vector<std::uint32_t>(places.precedent_starts.begin(),
                                      places.precedent_starts.begin() + static_cast<std::ptrdiff_t>(formulas) + 1),
                std::move(items));
        }
        std::vector<std::uint32_t> node_starts;
        node_starts.reserve(nodes + 1);
        for (std::size_t node = 0; node <= nodes; ++node)
            node_starts.push_back(places.precedent_starts[formulas + node] - node_start);
        std::vector<FormulaKey> members;
        members.reserve(places.precedent_positions.size() - node_start);
        for (std::size_t at = node_start; at < places.precedent_positions.size(); ++at)
            members.push_back(keys[places.precedent_positions[at]]);
        restored.nodes().assign_lists(std::move(node_starts), std::move(members));
        lists = std::move(restored);
        return;
    }
    // Exactly the items of each: the unlisted ones of the formulas come before the nodes'.
    const std::size_t unlisted = static_cast<std::size_t>(
        std::ranges::lower_bound(places.unlisted_precedents, formulas, {},
            [](const PassPlaces::Unlisted& entry) { return std::size_t{entry.place}; })
        - places.unlisted_precedents.begin());
    restored.reserve(formulas, places.precedent_starts[formulas] + unlisted);
    restored.nodes().reserve(nodes, places.precedent_positions.size() - places.precedent_starts[formulas]
            + places.unlisted_precedents.size() - unlisted);
    for (std::size_t place = 0; place < formulas; ++place)
        append_place(restored, place, keys[place], places, place);
    for (std::size_t node = 0; node < nodes; ++node)
        append_place(restored.nodes(), node, DependencyLists::node_key(static_cast<std::uint32_t>(node)), places,
            formulas + node);
    lists = std::move(restored);
}

} // namespace

} // namespace brindlex::calculation
