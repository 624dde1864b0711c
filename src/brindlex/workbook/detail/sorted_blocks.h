// An ordered array of small trivially copyable records kept in fixed-size
// blocks: lookups are two binary searches, an insert shifts at most one block,
// and an append in key order fills blocks to the brim.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace brindlex::workbook::detail {

template <typename Record, std::size_t capacity = 512>
class SortedBlocks {
    static_assert(std::is_trivially_copyable_v<Record>);

public:
    struct Block {
        std::uint32_t count = 0;
        Record records[capacity];
    };

    SortedBlocks() = default;
    SortedBlocks(const SortedBlocks&) = delete;
    SortedBlocks& operator=(const SortedBlocks&) = delete;
    SortedBlocks(SortedBlocks&& other) noexcept = default;
    SortedBlocks& operator=(SortedBlocks&& other) noexcept = default;

    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] std::size_t block_count() const { return m_blocks.size(); }
    [[nodiscard]] const Block& block(std::size_t index) const { return *m_blocks[index]; }

    [[nodiscard]] const Record* find(std::uint64_t key) const
    {
        // Cells arrive in key order while a sheet is read: a key after the
        // last one is absent without any search.
        if (m_size == 0 || key > m_last_key)
            return nullptr;
        std::size_t block_index;
        if (!block_for(key, block_index))
            return nullptr;
        const Block& found = *m_blocks[block_index];
        const Record* end = found.records + found.count;
        const Record* slot = lower_bound(found.records, end, key);
        return (slot != end && slot->key() == key) ? slot : nullptr;
    }
    [[nodiscard]] Record* find(std::uint64_t key)
    {
        return const_cast<Record*>(static_cast<const SortedBlocks&>(*this).find(key));
    }

    /// The slot for `key`: the existing record (inserted false) or a new slot,
    /// already holding `fresh`, at its place in key order (inserted true).
    std::pair<Record*, bool> insert(std::uint64_t key, const Record& fresh)
    {
        if (m_blocks.empty() || key > m_last_key) {
            // Append in key order: fill the last block before opening another.
            if (m_blocks.empty() || m_blocks.back()->count == capacity) {
                m_blocks.push_back(std::make_unique<Block>());
                m_first_keys.push_back(key);
            }
            Block& last = *m_blocks.back();
            last.records[last.count] = fresh;
            ++last.count;
            ++m_size;
            m_last_key = key;
            return {&last.records[last.count - 1], true};
        }
        std::size_t block_index;
        if (!block_for(key, block_index))
            block_index = 0;
        Block* target = m_blocks[block_index].get();
        Record* end = target->records + target->count;
        Record* slot = lower_bound(target->records, end, key);
        if (slot != end && slot->key() == key)
            return {slot, false};
        std::size_t position = static_cast<std::size_t>(slot - target->records);
        if (target->count == capacity) {
            // Split in halves; the new key goes into whichever half holds its place.
            auto upper = std::make_unique<Block>();
            std::size_t half = capacity / 2;
            std::memcpy(upper->records, target->records + half, (capacity - half) * sizeof(Record));
            upper->count = static_cast<std::uint32_t>(capacity - half);
            target->count = static_cast<std::uint32_t>(half);
            m_first_keys.insert(m_first_keys.begin() + static_cast<std::ptrdiff_t>(block_index) + 1, upper->records[0].key());
            m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(block_index) + 1, std::move(upper));
            if (position > half) {
                ++block_index;
                position -= half;
                target = m_blocks[block_index].get();
            }
        }
        std::memmove(target->records + position + 1, target->records + position,
                     (target->count - position) * sizeof(Record));
        target->records[position] = fresh;
        ++target->count;
        ++m_size;
        if (position == 0)
            m_first_keys[block_index] = key;
        return {&target->records[position], true};
    }

    /// Removes the record of `key` into `removed`; false when there is none.
    bool erase(std::uint64_t key, Record& removed)
    {
        std::size_t block_index;
        if (!block_for(key, block_index))
            return false;
        Block& target = *m_blocks[block_index];
        Record* end = target.records + target.count;
        Record* slot = lower_bound(target.records, end, key);
        if (slot == end || slot->key() != key)
            return false;
        removed = *slot;
        std::size_t position = static_cast<std::size_t>(slot - target.records);
        std::memmove(slot, slot + 1, (target.count - position - 1) * sizeof(Record));
        --target.count;
        --m_size;
        if (target.count == 0) {
            m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(block_index));
            m_first_keys.erase(m_first_keys.begin() + static_cast<std::ptrdiff_t>(block_index));
        } else if (position == 0) {
            m_first_keys[block_index] = target.records[0].key();
        }
        if (m_size > 0 && key == m_last_key) {
            const Block& last = *m_blocks.back();
            m_last_key = last.records[last.count - 1].key();
        }
        return true;
    }

    /// Copies every record, calling `copy_record(Record&) -> bool` on each copy
    /// in order; a false answer abandons the copy (the records accepted so far
    /// stay in the partial result, whose owner releases them) and yields false.
    template <typename CopyRecord>
    bool copy_into(SortedBlocks& target, CopyRecord copy_record) const
    {
        target.m_blocks.reserve(m_blocks.size());
        target.m_first_keys.reserve(m_blocks.size());
        for (const auto& source : m_blocks) {
            // Records are copied as bytes first; copy_record then polls and
            // takes the references of each one, and only the records it
            // accepted are counted as part of the copy.
            std::unique_ptr<Block> copy(new Block);
            std::uint32_t count = source->count;
            std::memcpy(copy->records, source->records, count * sizeof(Record));
            std::uint32_t accepted = 0;
            while (accepted < count && copy_record(copy->records[accepted]))
                ++accepted;
            if (accepted > 0) {
                copy->count = accepted;
                target.m_size += accepted;
                target.m_last_key = copy->records[accepted - 1].key();
                target.m_first_keys.push_back(copy->records[0].key());
                target.m_blocks.push_back(std::move(copy));
            }
            if (accepted < count)
                return false;
        }
        return true;
    }

    /// Visits every record in key order.
    template <typename Visit>
    void for_each(Visit visit) const
    {
        for (const auto& source : m_blocks) {
            for (std::uint32_t index = 0; index < source->count; ++index)
                visit(source->records[index]);
        }
    }

    /// Visits records in key order from the first key not below `key` while
    /// `visit(record)` answers true.
    template <typename Visit>
    void for_each_from(std::uint64_t key, Visit visit) const
    {
        std::size_t block_index = 0;
        if (!block_for(key, block_index))
            block_index = 0;
        for (; block_index < m_blocks.size(); ++block_index) {
            const Block& current = *m_blocks[block_index];
            const Record* end = current.records + current.count;
            for (const Record* record = lower_bound(current.records, end, key); record != end; ++record) {
                if (!visit(*record))
                    return;
            }
        }
    }

    void clear()
    {
        m_blocks.clear();
        m_first_keys.clear();
        m_size = 0;
        m_last_key = 0;
    }

    /// Bytes held by the blocks and their key vectors.
    [[nodiscard]] std::size_t memory_bytes() const
    {
        return m_blocks.capacity() * sizeof(void*) + m_first_keys.capacity() * sizeof(std::uint64_t) +
               m_blocks.size() * sizeof(Block);
    }

private:
    static const Record* lower_bound(const Record* begin, const Record* end, std::uint64_t key)
    {
        return std::lower_bound(begin, end, key, [](const Record& record, std::uint64_t wanted) { return record.key() < wanted; });
    }
    static Record* lower_bound(Record* begin, Record* end, std::uint64_t key)
    {
        return std::lower_bound(begin, end, key, [](const Record& record, std::uint64_t wanted) { return record.key() < wanted; });
    }

    // The last block whose first key is not after `key`.
    bool block_for(std::uint64_t key, std::size_t& block_index) const
    {
        auto after = std::upper_bound(m_first_keys.begin(), m_first_keys.end(), key);
        if (after == m_first_keys.begin())
            return false;
        block_index = static_cast<std::size_t>(after - m_first_keys.begin()) - 1;
        return true;
    }

    std::vector<std::unique_ptr<Block>> m_blocks;
    std::vector<std::uint64_t> m_first_keys;
    std::size_t m_size = 0;
    std::uint64_t m_last_key = 0;
};

} // namespace brindlex::workbook::detail
