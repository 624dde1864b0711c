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

/// Writes from `out` on the items of the kept lists at `first` up to `last`
/// of the places, the keys they name: a formula, a shared area's node, or a
/// key the lists do not hold. Gives the end of what it wrote.
inline FormulaKey* write_kept_items(FormulaKey* out, std::span<const FormulaKey> keys,
    const ReverseDependencyIndex& places, std::uint32_t first, std::uint32_t last)
{
    for (std::uint32_t edge = first; edge < last; ++edge) {
        const std::uint32_t place = places.precedent_positions[edge];
        if (place < keys.size())
            *out++ = keys[place];
        else if (place == ReverseDependencyIndex::unlisted_precedent)
            *out++ = places.unlisted_key(edge);
        else
            *out++ = DependencyLists::node_key(static_cast<std::uint32_t>(place - keys.size()));
    }
    return out;
}

/// The lists of the kept formulas among `keys` (every one, over the state's
/// own keys, where null), as the collection gave them, with the state's
/// shared areas: laid out at once, each part allocated once at its size.
/// None when cancelled (polled per block of formulas: a poll per formula
/// would cost as much as its list).
template <CancellationToken Token>
[[nodiscard]] std::optional<DependencyMap> kept_lists(const IncrementalState& state, const FormulaKeySet* keys,
    const Token& token)
{
    constexpr std::size_t polled_every = 1024;
    const ReverseDependencyIndex& places = state.places();
    const std::span<const FormulaKey> listed = state.listed_keys();
    const std::span<const std::uint32_t> list_starts = places.precedent_starts;
    DependencyMap lists;
    lists.share_nodes(state.shared_areas);
    if (token.is_cancelled())
        return std::nullopt;
    if (keys == nullptr) {
        if (listed.empty())
            return lists;
        std::vector<std::uint32_t> starts(list_starts.begin(),
            list_starts.begin() + static_cast<std::ptrdiff_t>(listed.size()) + 1);
        std::vector<FormulaKey> items(starts.back());
        for (std::size_t position = 0; position < listed.size(); position += polled_every) {
            if (token.is_cancelled())
                return std::nullopt;
            const std::size_t end = std::min(listed.size(), position + polled_every);
            write_kept_items(items.data() + starts[position], listed, places, starts[position], starts[end]);
        }
        lists.assign(&state.list_keys, {}, std::move(starts), std::move(items));
        return lists;
    }
    // The places found and the items counted first, so each part is
    // allocated once at its size.
    std::vector<std::uint32_t> positions(keys->size());
    std::size_t found = 0;
    std::size_t edges = 0;
    std::size_t next = 0;
    for (std::size_t at = 0; at < keys->size(); ++at) {
        if (at % polled_every == 0 && token.is_cancelled())
            return std::nullopt;
        const FormulaKey& key = keys->keys()[at];
        // A long dirty run lists its formulas side by side: the next place first.
        const std::size_t position
            = next < listed.size() && listed[next] == key ? next : find_from(listed, next, key);
        if (position == listed.size())
            continue;
        next = position + 1;
        positions[found++] = static_cast<std::uint32_t>(position);
        edges += list_starts[position + 1] - list_starts[position];
    }
    if (found == 0)
        return lists;
    std::vector<FormulaKey> own_keys(found);
    std::vector<std::uint32_t> starts(found + 1);
    std::vector<FormulaKey> items(edges);
    FormulaKey* out = items.data();
    for (std::size_t at = 0; at < found; ++at) {
        if (at % polled_every == 0 && token.is_cancelled())
            return std::nullopt;
        const std::uint32_t position = positions[at];
        own_keys[at] = listed[position];
        out = write_kept_items(out, listed, places, list_starts[position], list_starts[position + 1]);
        starts[at + 1] = static_cast<std::uint32_t>(out - items.data());
    }
    lists.assign(nullptr, std::move(own_keys), std::move(starts), std::move(items));
    return lists;
}

/// The kept places as a pass orders by them: the state's keys, the nodes by
/// their number, and each key the lists do not hold set apart with its
/// place and its index in the list. A copy of the places, with no list of
/// keys made. None when cancelled (polled per block of places).
template <CancellationToken Token>
[[nodiscard]] std::optional<PassPlaces> kept_pass_places(const IncrementalState& state, const Token& token)
{
    const ReverseDependencyIndex& kept = state.places();
    PassPlaces places;
    places.keys = state.list_keys.share();
    places.nodes = NodePlaces::ByNumber;
    if (token.is_cancelled())
        return std::nullopt;
    if (kept.unlisted_precedents.empty()) {
        places.precedent_starts = kept.precedent_starts;
        places.precedent_positions = kept.precedent_positions;
        return places;
    }
    // Past the edge limit, or over a precedent whose formula did not parse.
    constexpr std::size_t polled_every = 1024;
    const std::size_t count = kept.precedent_starts.size() - 1;
    places.precedent_starts.reserve(count + 1);
    places.precedent_starts.push_back(0);
    places.precedent_positions.reserve(kept.precedent_positions.size() - kept.unlisted_precedents.size());
    for (std::size_t place = 0; place < count; ++place) {
        if (place % polled_every == 0 && token.is_cancelled())
            return std::nullopt;
        const std::uint32_t first = kept.precedent_starts[place];
        const std::uint32_t last = kept.precedent_starts[place + 1];
        for (std::uint32_t edge = first; edge < last; ++edge) {
            const std::uint32_t position = kept.precedent_positions[edge];
            if (position == ReverseDependencyIndex::unlisted_precedent)
                places.unlisted_precedents.push_back(
                    PassPlaces::Unlisted{static_cast<std::uint32_t>(place), edge - first, kept.unlisted_key(edge)});
            else
                places.precedent_positions.push_back(position);
        }
        places.precedent_starts.push_back(static_cast<std::uint32_t>(places.precedent_positions.size()));
    }
    return places;
}

} // namespace brindlex::calculation::detail
