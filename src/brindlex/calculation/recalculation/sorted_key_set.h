// The set of formula keys and its widening by the precedents of each key.
// The sorted set itself, and the set of result keys the sessions exchange,
// are in result_key_set.h.
#pragma once

#include "brindlex/calculation/eval/cell_records.h"
#include "brindlex/calculation/recalculation/detail/reached_positions.h"
#include "brindlex/calculation/recalculation/formula_table.h"
#include "brindlex/calculation/recalculation/result_key_set.h"
#include "brindlex/common/cancellation.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <span>
#include <utility>
#include <vector>

namespace brindlex::calculation {

using FormulaKeySet = SortedKeySet<FormulaKey>;

/// The first place at or after `from` whose key is not below `key`
/// (keys.size() when none), galloping out from `from`: the ascending keys of
/// one edit or of one list sit close together, so a search costs about the
/// distance it moves, not the size of the keys.
[[nodiscard]] inline std::size_t gallop_lower_bound(std::span<const FormulaKey> keys, std::size_t from,
    const FormulaKey& key)
{
    if (from < keys.size() && !(keys[from] < key))
        return from;
    std::size_t low = from;
    std::size_t high = from;
    for (std::size_t step = 1; high < keys.size() && keys[high] < key; step *= 2) {
        low = high + 1;
        high += step;
    }
    high = std::min(high + 1, keys.size());
    const auto found = std::lower_bound(keys.begin() + static_cast<std::ptrdiff_t>(std::min(low, keys.size())),
        keys.begin() + static_cast<std::ptrdiff_t>(high), key);
    return static_cast<std::size_t>(found - keys.begin());
}

/// The widened set: the listed keys a widening reached (by their places in
/// `listed`), merged in key order with the keys it met that no list holds,
/// each once.
template <typename Position>
[[nodiscard]] FormulaKeySet widened_key_set(std::span<const FormulaKey> listed,
    detail::ReachedPositions<Position>&& reached, std::vector<FormulaKey> unlisted)
{
    const std::vector<Position> positions = std::move(reached).ascending();
    std::sort(unlisted.begin(), unlisted.end());
    unlisted.erase(std::unique(unlisted.begin(), unlisted.end()), unlisted.end());
    std::vector<FormulaKey> widened;
    widened.reserve(positions.size() + unlisted.size());
    auto extra = unlisted.begin();
    for (const Position position : positions) {
        for (; extra != unlisted.end() && *extra < listed[position]; ++extra)
            widened.push_back(*extra);
        widened.push_back(listed[position]);
    }
    widened.insert(widened.end(), extra, unlisted.end());
    return FormulaKeySet(std::move(widened));
}

/// The keys with every precedent their lists give them; a key without a list
/// stays alone. Each list is ascending, so its keys are found among the
/// map's by a search that starts where the one before ended: a walk of the
/// lists, not a tree insertion per precedent. A shared area node stands
/// for its cells, which are walked once however many lists name it. The
/// walk costs what it reaches, not the map's size: a few keys of a large
/// map are widened without a mark per formula. None when cancelled (polled
/// per key).
template <typename Keys, CancellationToken Token>
[[nodiscard]] std::optional<FormulaKeySet> with_precedent_keys(const Keys& keys,
    const DependencyLists& dependencies, const Token& token)
{
    const std::span<const FormulaKey> listed = dependencies.keys();
    detail::ReachedPositions<std::size_t> reached(listed.size());
    std::vector<FormulaKey> unlisted;
    // The position of the key among the listed ones at or after `from`
    // (where it would stand when absent, the key then kept apart).
    auto mark_from = [&](std::size_t from, const FormulaKey& key) {
        const std::size_t position = gallop_lower_bound(listed, from, key);
        if (position == listed.size() || !(listed[position] == key)) {
            unlisted.push_back(key);
            return std::pair{position, false};
        }
        reached.reach(position);
        return std::pair{position, true};
    };
    // Formulas reading the same area have equal lists: a list equal to one
    // walked already (found by its length and ends) adds nothing.
    std::unordered_map<std::uint64_t, std::vector<std::span<const FormulaKey>>> walked;
    auto walked_already = [&](std::span<const FormulaKey> list) {
        if (list.size() < 8)
            return false;
        const CellKeyHash hash;
        const std::uint64_t digest = (hash(list.front()) * 31 + hash(list.back())) * 31 + list.size();
        std::vector<std::span<const FormulaKey>>& same = walked[digest];
        for (const std::span<const FormulaKey>& other : same)
            if (std::equal(other.begin(), other.end(), list.begin(), list.end()))
                return true;
        // A few lists per digest: distinct lists that share one are walked.
        if (same.size() < 4)
            same.push_back(list);
        return false;
    };
    // The nodes walked, by number: few per widening, so a set of them and
    // not a mark per node of the map.
    std::unordered_set<std::uint32_t> node_walked;
    std::size_t next = 0;
    for (const FormulaKey& key : keys) {
        if (token.is_cancelled())
            return std::nullopt;
        const auto [index, found] = mark_from(next, key);
        next = found ? index + 1 : index;
        if (!found)
            continue;
        const std::span<const FormulaKey> precedents = dependencies.entry(index).second;
        if (walked_already(precedents))
            continue;
        std::size_t from = 0;
        for (const FormulaKey& precedent : precedents) {
            if (DependencyLists::is_node(precedent)) {
                if (!node_walked.insert(precedent.row).second)
                    continue;
                std::size_t member_from = 0;
                for (const FormulaKey& member : dependencies.members(precedent)) {
                    const auto [position, listed_here] = mark_from(member_from, member);
                    member_from = listed_here ? position + 1 : position;
                }
                continue;
            }
            const auto [position, listed_here] = mark_from(from, precedent);
            from = listed_here ? position + 1 : position;
        }
    }
    return widened_key_set(listed, std::move(reached), std::move(unlisted));
}

} // namespace brindlex::calculation
