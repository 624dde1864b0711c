// Where a pass's array ranges and placed spills stand, bucketed by blocks of
// rows and columns, so that a new spill is tested only against ranges near it.
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brindlex::calculation {

class OccupiedRanges {
public:
    /// The new range's entry number.
    std::uint32_t add(const SheetArea& area, FormulaKey anchor)
    {
        const std::uint32_t entry = static_cast<std::uint32_t>(m_entries.size());
        m_entries.push_back({area, anchor, false});
        auto [first_row_block, last_row_block, first_column_block, last_column_block] = blocks(area);
        if ((std::uint64_t{last_row_block} - first_row_block + 1) * (std::uint64_t{last_column_block} - first_column_block + 1)
            > max_blocks_per_range) {
            m_large.push_back(entry);
            return entry;
        }
        for (std::uint32_t row = first_row_block; row <= last_row_block; ++row)
            for (std::uint32_t column = first_column_block; column <= last_column_block; ++column)
                m_buckets[bucket_key(area.sheet(), row, column)].push_back(entry);
        return entry;
    }

    /// The range no longer stands in any spill's way.
    void release(std::uint32_t entry) { m_entries[entry].released = true; }

    [[nodiscard]] const SheetArea& area_of(std::uint32_t entry) const { return m_entries[entry].area; }

    [[nodiscard]] static bool intersect(const SheetArea& left, const SheetArea& right) { return intersects(left, right); }

    /// Whether a range of another anchor meets the area (a spill from the
    /// anchor, its top-left cell) at a cell other than the anchor's own: a
    /// formula's cell is its own, and a range recorded over it (a stale
    /// record, or a caller's) blocks only the spill that would cover it.
    /// Polls once per range compared.
    template <CancellationToken Token>
    [[nodiscard]] std::optional<bool> meets_other(const SheetArea& area, FormulaKey anchor, const Token& token) const
    {
        auto meets = [&](std::uint32_t entry) {
            const SheetArea& other = m_entries[entry].area;
            return !m_entries[entry].released && m_entries[entry].anchor != anchor && intersects(other, area)
                && !meets_only_at(other, area, anchor);
        };
        for (std::uint32_t entry : m_large) {
            if (token.is_cancelled())
                return std::nullopt;
            if (meets(entry))
                return true;
        }
        auto [first_row_block, last_row_block, first_column_block, last_column_block] = blocks(area);
        for (std::uint32_t row = first_row_block; row <= last_row_block; ++row) {
            for (std::uint32_t column = first_column_block; column <= last_column_block; ++column) {
                auto found = m_buckets.find(bucket_key(area.sheet(), row, column));
                if (found == m_buckets.end())
                    continue;
                for (std::uint32_t entry : found->second) {
                    if (token.is_cancelled())
                        return std::nullopt;
                    if (meets(entry))
                        return true;
                }
            }
        }
        return false;
    }

private:
    static constexpr std::uint32_t row_block = 1024;
    static constexpr std::uint32_t column_block = 256;
    static constexpr std::uint64_t max_blocks_per_range = 4096;

    struct Entry {
        SheetArea area;
        FormulaKey anchor;
        bool released = false;
    };

    static bool intersects(const SheetArea& left, const SheetArea& right)
    {
        return left.sheet() == right.sheet() && left.first_row <= right.last_row && right.first_row <= left.last_row
            && left.first_column <= right.last_column && right.first_column <= left.last_column;
    }

    /// Whether the two intersecting areas share the anchor's cell and no other.
    static bool meets_only_at(const SheetArea& other, const SheetArea& area, FormulaKey anchor)
    {
        return std::max(other.first_row, area.first_row) == anchor.row
            && std::min(other.last_row, area.last_row) == anchor.row
            && std::max(other.first_column, area.first_column) == anchor.column
            && std::min(other.last_column, area.last_column) == anchor.column;
    }

    static std::array<std::uint32_t, 4> blocks(const SheetArea& area)
    {
        return {area.first_row / row_block, area.last_row / row_block, area.first_column / column_block,
            area.last_column / column_block};
    }
    static std::uint64_t bucket_key(std::uint64_t sheet, std::uint32_t row, std::uint32_t column)
    {
        return (sheet << 32) ^ (std::uint64_t{row} << 8) ^ column;
    }

    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_large;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> m_buckets;
};

} // namespace brindlex::calculation
