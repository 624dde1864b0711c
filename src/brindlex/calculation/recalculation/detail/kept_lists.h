// The precedent lists of a kept state as the passes and the runner read
// them: the state keeps each edge by place, and a run that reads lists gets
// those of the formulas it reads, made from the places and sharing the
// state's shared areas, the keys they name as the collection gave them.
#pragma once

#include "brindlex/calculation/recalculation/detail/kept_positions.h"
#include "brindlex/calculation/recalculation/incremental_state.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brindlex::calculation::detail {

/// Appends the items of the kept lists at `first` up to `last` of the
/// places, the keys they name: a formula, a shared area's node, or a key
/// the lists do not hold.
inline void append_kept_items(std::vector<FormulaKey>& items, std::span<const FormulaKey> keys,
    const ReverseDependencyIndex& places, std::uint32_t first, std::uint32_t last)
{
    for (std::uint32_t edge = first; edge < last; ++edge) {
        const std::uint32_t place = places.precedent_positions[edge];
        if (place < keys.size())
            items.push_back(keys[place]);
        else if (place == ReverseDependencyIndex::unlisted_precedent)
            items.push_back(places.unlisted_key(edge));
        else
            items.push_back(DependencyLists::node_key(static_cast<std::uint32_t>(place - keys.size())));
    }
}

/// The lists of the kept formulas among `keys` (every one, over the state's
/// own keys, where null), as the collection gave them, with the state's
/// shared areas: laid out at once, each part allocated once. None when
/// cancelled (polled per formula).
template <CancellationToken Token>
[[nodiscard]] std::optional<DependencyMap> kept_lists(const IncrementalState& state, const FormulaKeySet* keys,
    const Token& token)
{
    const ReverseDependencyIndex& places = state.places();
    const std::span<const FormulaKey> listed = state.listed_keys();
    DependencyMap lists;
    lists.share_nodes(state.shared_areas);
    std::vector<FormulaKey> own_keys;
    std::vector<std::uint32_t> starts;
    std::vector<FormulaKey> items;
    if (keys == nullptr) {
        if (listed.empty())
            return lists;
        if (token.is_cancelled())
            return std::nullopt;
        const std::uint32_t edges = places.precedent_starts[listed.size()];
        starts.assign(places.precedent_starts.begin(),
            places.precedent_starts.begin() + static_cast<std::ptrdiff_t>(listed.size()) + 1);
        items.reserve(edges);
        // Polled per block of formulas: a poll per formula would cost as much as its list.
        constexpr std::size_t polled_every = 4096;
        for (std::size_t position = 0; position < listed.size(); position += polled_every) {
            if (token.is_cancelled())
                return std::nullopt;
            const std::size_t end = std::min(listed.size(), position + polled_every);
            append_kept_items(items, listed, places, starts[position], starts[end]);
        }
        lists.assign(&state.list_keys, {}, std::move(starts), std::move(items));
        return lists;
    }
    // Counted first, so each part is allocated once.
    std::vector<std::uint32_t> positions;
    positions.reserve(keys->size());
    std::size_t edges = 0;
    std::size_t next = 0;
    for (const FormulaKey& key : *keys) {
        if (token.is_cancelled())
            return std::nullopt;
        const std::size_t position = find_from(listed, next, key);
        if (position == listed.size())
            continue;
        next = position + 1;
        positions.push_back(static_cast<std::uint32_t>(position));
        edges += places.precedent_starts[position + 1] - places.precedent_starts[position];
    }
    if (positions.empty())
        return lists;
    own_keys.reserve(positions.size());
    starts.reserve(positions.size() + 1);
    starts.push_back(0);
    items.reserve(edges);
    for (const std::uint32_t position : positions) {
        if (token.is_cancelled())
            return std::nullopt;
        own_keys.push_back(listed[position]);
        append_kept_items(items, listed, places, places.precedent_starts[position],
            places.precedent_starts[position + 1]);
        starts.push_back(static_cast<std::uint32_t>(items.size()));
    }
    lists.assign(nullptr, std::move(own_keys), std::move(starts), std::move(items));
    return lists;
}

} // namespace brindlex::calculation::detail
