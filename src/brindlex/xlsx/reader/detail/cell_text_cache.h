// The texts of a worksheet's literal cells, shared where they repeat: a
// category, a region or a code written inline in row after row then holds
// one block of characters, where each cell took a small allocation of its own.
#pragma once

#include "brindlex/workbook/shared_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brindlex::xlsx {

class CellTextCache {
public:
    /// A text holding `characters`: the one given last for the same
    /// characters when it is still remembered, else a new one.
    [[nodiscard]] workbook::SharedText text(std::string_view characters)
    {
        if (characters.size() > max_cached_bytes)
            return workbook::SharedText(characters);
        workbook::SharedText& slot = m_slots[slot_of(characters)];
        if (slot.empty() || slot.view() != characters)
            slot = workbook::SharedText(characters);
        return slot;
    }

private:
    // Enough for the distinct short texts of the columns a row holds, small
    // enough to stay in cache beside the walk's window.
    static constexpr std::size_t slot_count = 1024;
    // Longer texts seldom repeat cell after cell (names, notes, sentences):
    // hashing them would cost more than it saves.
    static constexpr std::size_t max_cached_bytes = 24;

    static std::size_t slot_of(std::string_view characters)
    {
        // FNV-1a: short texts, and no need for more than a spread over the slots.
        std::uint32_t hash = 2166136261U;
        for (char byte : characters)
            hash = (hash ^ static_cast<unsigned char>(byte)) * 16777619U;
        return (hash ^ (hash >> 16)) % slot_count;
    }

    std::array<workbook::SharedText, slot_count> m_slots;
};

} // namespace brindlex::xlsx
