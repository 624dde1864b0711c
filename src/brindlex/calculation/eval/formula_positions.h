// Dense positions for a fixed set of formula cells: an open-addressing table
// from cell to position, built once, so the dependency collection and the
// ordering turn each edge into a position with one probe instead of a search.
#pragma once

#include "brindlex/calculation/runtime/counters.h"

#include <algorithm>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace brindlex::calculation {

class FormulaPositions {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    /// Position i for keys[i]; a key repeated keeps its first position.
    explicit FormulaPositions(std::span<const CellKey> keys)
    {
        const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, keys.size() + keys.size() / 2));
        m_mask = capacity - 1;
        m_slots.assign(capacity, Slot{});
        for (std::size_t position = 0; position < keys.size(); ++position) {
            std::size_t at = slot_of(keys[position]);
            while (m_slots[at].position != none && m_slots[at].key != keys[position])
                at = (at + 1) & m_mask;
            if (m_slots[at].position == none)
                m_slots[at] = Slot{keys[position], static_cast<std::uint32_t>(position)};
        }
    }

    /// The key's position, or `none` for a key outside the set.
    [[nodiscard]] std::uint32_t find(const CellKey& key) const
    {
        std::size_t at = slot_of(key);
        while (m_slots[at].position != none) {
            if (m_slots[at].key == key)
                return m_slots[at].position;
            at = (at + 1) & m_mask;
        }
        return none;
    }

private:
    /// A full mix (every bit of row and column reaches the low bits the mask keeps).
    [[nodiscard]] std::size_t slot_of(const CellKey& key) const
    {
        std::uint64_t mixed = (key.sheet << 52) ^ (std::uint64_t{key.row} << 16) ^ key.column;
        mixed ^= mixed >> 33;
        mixed *= 0xFF51AFD7ED558CCDull;
        mixed ^= mixed >> 33;
        mixed *= 0xC4CEB9FE1A85EC53ull;
        mixed ^= mixed >> 33;
        return static_cast<std::size_t>(mixed) & m_mask;
    }

    struct Slot {
        CellKey key;
        std::uint32_t position = none;
    };
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
};

} // namespace brindlex::calculation
