// The targets a state's walk takes from the state an earlier run kept: an
// unchanged formula whose walk met nothing beyond its place reads what it
// read then, so its kept targets stand for a walk.
#pragma once

#include "brindlex/calculation/recalculation/detail/reused_parses.h"
#include "brindlex/calculation/recalculation/incremental_state.h"

#include <cstddef>

namespace brindlex::calculation::detail {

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

private:
    const DependencyTargetMap* m_targets;
    const ReusedParses* m_reused;
    std::size_t m_next = 0;
};

} // namespace brindlex::calculation::detail
