// The targets a state's walk takes from the state an earlier run kept: an
// unchanged formula whose walk met nothing beyond its place reads what it
// read then, so its kept targets stand for a walk.
#pragma once

#include "brindlex/calculation/recalculation/detail/reused_parses.h"
#include "brindlex/calculation/recalculation/incremental_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace brindlex::calculation::detail {

/// The most targets a walk given in another order than the stored one is
/// kept for (IncrementalState::walk_orders): seven places and the end fit
/// a word.
inline constexpr std::size_t max_coded_walk = 7;
inline constexpr std::uint32_t walk_order_end = 0xF;

/// The earlier state's place of each formula met in key order whose kept
/// targets a walk now would find again: its text and kind unchanged, and
/// its place deciding them.
class KeptTargetCursor {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    /// Null, or a state without the record of what decides its targets: nothing is taken.
    explicit KeptTargetCursor(const ReusedParses* reused)
        : m_targets(reused != nullptr ? reused->targets : nullptr), m_reused(reused)
    {
        if (m_targets != nullptr
            && (reused->place_decided == nullptr || reused->place_decided->size() != m_targets->size()))
            m_targets = nullptr;
        m_walk_ordered = m_targets != nullptr && reused->walk_ordered != nullptr
            && reused->walk_ordered->size() == m_targets->size();
    }

    [[nodiscard]] const DependencyTargetMap* targets() const { return m_targets; }

    /// The place of the formula at `key` (keys met ascending), or none.
    [[nodiscard]] std::size_t take(const FormulaKey& key)
    {
        if (m_targets == nullptr)
            return none;
        const auto keys = m_targets->keys();
        while (m_next < keys.size() && keys[m_next] < key)
            ++m_next;
        if (m_next == keys.size() || !(keys[m_next] == key) || !(*m_reused->place_decided)[m_next]
            || among(m_reused->retargeted, key))
            return none;
        return m_next;
    }

    /// Whether the walk of the formula at a place `take` gave came in the
    /// stored order, each target once.
    [[nodiscard]] bool walk_ordered(std::size_t place) const
    {
        return m_walk_ordered && (*m_reused->walk_ordered)[place];
    }

    /// The kept targets of the formula at `key` (keys met ascending) in the
    /// order its walk would give them, into `targets`: false, with nothing
    /// added, where they may not be taken or come in another order.
    [[nodiscard]] bool take_walk(const FormulaKey& key, std::vector<DependencyTarget>& targets)
    {
        const std::size_t place = take(key);
        if (place == none)
            return false;
        if (walk_ordered(place)) {
            m_targets->for_each_target(place, [&](const DependencyTarget& target) { targets.push_back(target); });
            return true;
        }
        const std::optional<std::uint32_t> order = walk_order(place);
        if (!order)
            return false;
        m_stored.clear();
        m_targets->for_each_target(place, [&](const DependencyTarget& target) { m_stored.push_back(target); });
        for (std::uint32_t code = *order; (code & 0xF) != walk_order_end; code >>= 4) {
            if ((code & 0xF) >= m_stored.size())
                return false;
            targets.push_back(m_stored[code & 0xF]);
        }
        return true;
    }

    /// The order the walk of the formula at a place `take` gave, where it is
    /// kept (places asked ascending).
    [[nodiscard]] std::optional<std::uint32_t> walk_order(std::size_t place)
    {
        if (m_targets == nullptr || m_reused->walk_orders == nullptr)
            return std::nullopt;
        const auto& orders = *m_reused->walk_orders;
        while (m_order_next < orders.size() && orders[m_order_next].first < place)
            ++m_order_next;
        if (m_order_next == orders.size() || orders[m_order_next].first != place)
            return std::nullopt;
        return orders[m_order_next].second;
    }

private:
    const DependencyTargetMap* m_targets;
    bool m_walk_ordered = false;
    const ReusedParses* m_reused;
    std::size_t m_next = 0;
    std::size_t m_order_next = 0;
    std::vector<DependencyTarget> m_stored;
};

} // namespace brindlex::calculation::detail
