// Dense positions for a fixed list of cells: an open-addressing table of
// positions into the list, built once, so the ordering turns each dependency
// edge into a position with one probe instead of a search.
#pragma once

#include "brindlex/calculation/runtime/counters.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace brindlex::calculation {

class FormulaPositions {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    /// Position i for keys[i]; a key repeated keeps its first position. The
    /// list must outlive the table.
    explicit FormulaPositions(std::span<const CellKey> keys) : m_keys(keys)
    {
        const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, keys.size() + keys.size() / 2));
        m_mask = capacity - 1;
        m_slots.assign(capacity, none);
        for (std::size_t position = 0; position < keys.size(); ++position) {
            std::size_t at = slot_of(keys[position]);
            while (m_slots[at] != none && m_keys[m_slots[at]] != keys[position])
                at = (at + 1) & m_mask;
            if (m_slots[at] == none)
                m_slots[at] = static_cast<std::uint32_t>(position);
        }
    }

    /// The key's position, or `none` for a key outside the list.
    [[nodiscard]] std::uint32_t find(const CellKey& key) const
    {
        for (std::size_t at = slot_of(key); m_slots[at] != none; at = (at + 1) & m_mask)
            if (m_keys[m_slots[at]] == key)
                return m_slots[at];
        return none;
    }

private:
    /// A full mix, so every bit of row and column reaches the bits the mask keeps.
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

    std::span<const CellKey> m_keys;
    std::vector<std::uint32_t> m_slots;
    std::size_t m_mask = 0;
};

} // namespace brindlex::calculation
