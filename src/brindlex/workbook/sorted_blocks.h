// An ordered array of small trivially copyable records kept in fixed-size
// blocks: lookups are two binary searches, an insert shifts at most one block,
// and an append in key order fills blocks to the brim.
//
// Copies share blocks, which are reference counted and copied on the first
// write through one owner. The list of blocks is itself kept in shared
// chunks, so a snapshot or a draft costs a pointer per 64 blocks until it
// changes. The references a record holds (shared texts, formulas)
// belong to its block: `Payloads` takes them when a block is duplicated and
// gives them back when the last owner lets go of the block.
//
// Keys are cell keys (row << 16 | column): each block keeps the least and
// greatest column of its keys, so the bounds of all the cells cost a look at
// each block, not at each record.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "brindlex/workbook/shared_chunks.h"

namespace brindlex::workbook::detail {

/// Records that hold no references.
struct NoPayloads {
    template <typename Record>
    static void retain(const Record&)
    {
    }
    template <typename Record>
    static void release(const Record&)
    {
    }
};

template <typename Record, std::size_t capacity = 512, typename Payloads = NoPayloads>
class SortedBlocks {
    static_assert(std::is_trivially_copyable_v<Record>);
    // Records are compared by their bytes: with no padding, equal bytes are
    // equal fields.
    static_assert(std::has_unique_object_representations_v<Record>);
    static constexpr std::uint32_t max_key_column = 0xFFFF;

public:
    struct Block {
        std::atomic<std::uint32_t> owners{1};
        std::uint32_t count = 0;
        /// The least and greatest column among the block's keys.
        std::uint32_t least_column = max_key_column;
        std::uint32_t greatest_column = 0;
        Record records[capacity];
    };

    SortedBlocks() = default;
    SortedBlocks(const SortedBlocks&) = default;
    SortedBlocks& operator=(const SortedBlocks&) = default;
    SortedBlocks(SortedBlocks&& other) noexcept
        : m_blocks(std::move(other.m_blocks)),
          m_first_keys(std::move(other.m_first_keys)),
          m_size(std::exchange(other.m_size, 0)),
          m_last_key(std::exchange(other.m_last_key, 0))
    {
        other.clear();
    }
    SortedBlocks& operator=(SortedBlocks&& other) noexcept
    {
        if (this != &other) {
            m_blocks = std::move(other.m_blocks);
            m_first_keys = std::move(other.m_first_keys);
            m_size = std::exchange(other.m_size, 0);
            m_last_key = std::exchange(other.m_last_key, 0);
            other.clear();
        }
        return *this;
    }

    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] std::size_t block_count() const { return m_blocks.size(); }

    /// The first and last keys held; the store must not be empty.
    [[nodiscard]] std::uint64_t first_key() const { return m_first_keys[0]; }
    [[nodiscard]] std::uint64_t last_key() const { return m_last_key; }

    /// The least and greatest column over every key (see key_column), from
    /// the blocks' summaries; the store must not be empty.
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> column_bounds() const
    {
        std::pair<std::uint32_t, std::uint32_t> bounds{max_key_column, 0};
        for (std::size_t block_index = 0; block_index < m_blocks.size(); ++block_index) {
            const Block& block = *m_blocks[block_index].get();
            bounds.first = std::min(bounds.first, block.least_column);
            bounds.second = std::max(bounds.second, block.greatest_column);
        }
        return bounds;
    }

    /// A cell key's column: its low 16 bits.
    [[nodiscard]] static constexpr std::uint32_t key_column(std::uint64_t key)
    {
        return static_cast<std::uint32_t>(key & max_key_column);
    }

    [[nodiscard]] const Record* find(std::uint64_t key) const
    {
        // Cells arrive in key order while a sheet is read: a key after the
        // last one is absent without any search.
        if (m_size == 0 || key > m_last_key)
            return nullptr;
        std::size_t block_index;
        if (!block_for(key, block_index))
            return nullptr;
        const Block& found = *m_blocks[block_index].get();
        const Record* end = found.records + found.count;
        const Record* slot = lower_bound(found.records, end, key);
        return (slot != end && slot->key() == key) ? slot : nullptr;
    }
    /// The record of `key` for changing in place (its block is made this copy's own).
    [[nodiscard]] Record* find(std::uint64_t key)
    {
        if (m_size == 0 || key > m_last_key)
            return nullptr;
        std::size_t block_index;
        if (!block_for(key, block_index))
            return nullptr;
        Block& found = own_block(block_index);
        Record* end = found.records + found.count;
        Record* slot = lower_bound(found.records, end, key);
        return (slot != end && slot->key() == key) ? slot : nullptr;
    }

    /// The slot for `key`: the existing record (inserted false) or a new slot,
    /// already holding `fresh`, at its place in key order (inserted true).
    std::pair<Record*, bool> insert(std::uint64_t key, const Record& fresh)
    {
        if (m_blocks.empty() || key > m_last_key) {
            // Append in key order: fill the last block before opening another.
            if (m_blocks.empty() || m_blocks.back().get()->count == capacity) {
                make_room_for_a_block(m_blocks.size());
                m_blocks.insert(m_blocks.size(), BlockRef(new Block));
                m_first_keys.insert(m_first_keys.size(), key);
            }
            Block& last = own_block(m_blocks.size() - 1);
            last.records[last.count] = fresh;
            ++last.count;
            widen_columns(last, key);
            ++m_size;
            m_last_key = key;
            return {&last.records[last.count - 1], true};
        }
        std::size_t block_index;
        if (!block_for(key, block_index))
            block_index = 0;
        // The caller may change the slot it gets, found or new. The block's
        // first key is made writable too, before anything moves.
        Block* target = &own_block(block_index);
        (void)m_first_keys.mutable_at(block_index);
        Record* end = target->records + target->count;
        Record* slot = lower_bound(target->records, end, key);
        if (slot != end && slot->key() == key)
            return {slot, false};
        std::size_t position = static_cast<std::size_t>(slot - target->records);
        if (target->count == capacity) {
            // Split in halves; the new key goes into whichever half holds its
            // place. The moved records' references move with them. Room is
            // made first so that nothing can fail once records have moved.
            make_room_for_a_block(block_index + 1);
            BlockRef upper_ref(new Block);
            Block* upper = upper_ref.get();
            std::size_t half = capacity / 2;
            std::memcpy(upper->records, target->records + half, (capacity - half) * sizeof(Record));
            upper->count = static_cast<std::uint32_t>(capacity - half);
            target->count = static_cast<std::uint32_t>(half);
            recount_columns(*upper);
            recount_columns(*target);
            m_first_keys.insert(block_index + 1, upper->records[0].key());
            m_blocks.insert(block_index + 1, std::move(upper_ref));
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
        widen_columns(*target, key);
        ++m_size;
        if (position == 0)
            m_first_keys.mutable_at(block_index) = key;
        return {&target->records[position], true};
    }

    /// Removes the record of `key` into `removed`, whose references pass to
    /// the caller; false when there is none.
    bool erase(std::uint64_t key, Record& removed)
    {
        std::size_t block_index;
        if (!block_for(key, block_index))
            return false;
        if (!contains_in(*m_blocks[block_index].get(), key))
            return false;
        Block& target = own_block(block_index);
        Record* end = target.records + target.count;
        Record* slot = lower_bound(target.records, end, key);
        if (slot == end || slot->key() != key)
            return false;
        // Whatever the list of blocks needs is allocated before the record goes.
        if (target.count == 1) {
            m_blocks.prepare_erase(block_index);
            m_first_keys.prepare_erase(block_index);
        } else {
            (void)m_first_keys.mutable_at(block_index);
        }
        removed = *slot;
        std::size_t position = static_cast<std::size_t>(slot - target.records);
        std::memmove(slot, slot + 1, (target.count - position - 1) * sizeof(Record));
        --target.count;
        --m_size;
        const std::uint32_t column = key_column(key);
        if (column == target.least_column || column == target.greatest_column)
            recount_columns(target);
        if (target.count == 0) {
            m_blocks.erase(block_index);
            m_first_keys.erase(block_index);
        } else if (position == 0) {
            m_first_keys.mutable_at(block_index) = target.records[0].key();
        }
        if (m_size > 0 && key == m_last_key) {
            const Block& last = *m_blocks.back().get();
            m_last_key = last.records[last.count - 1].key();
        }
        return true;
    }

    /// Makes `target` (empty) share every block, calling `poll(const Record&)
    /// -> bool` before each record in order; a false answer leaves `target`
    /// empty and yields false.
    template <typename Poll>
    bool share_into(SortedBlocks& target, Poll poll) const
    {
        for (std::size_t block_index = 0; block_index < m_blocks.size(); ++block_index) {
            const Block& block = *m_blocks[block_index].get();
            for (std::uint32_t index = 0; index < block.count; ++index) {
                if (!poll(block.records[index]))
                    return false;
            }
        }
        target = *this;
        return true;
    }

    /// Visits in key order every record that differs from `base`'s:
    /// `visit(old, fresh)`, `old` null for a record only this copy holds and
    /// `fresh` null for one only `base` holds. Blocks both share are passed
    /// over whole, and chunks of the block list both share at once, so the
    /// cost is the chunks, the blocks of the others and their records, where
    /// runs of records equal in place count as one step.
    /// `poll()` runs before each step; a false answer stops and yields false.
    template <typename Visit, typename Poll>
    bool for_each_difference(const SortedBlocks& base, Visit visit, Poll poll) const
    {
        std::size_t mine = 0;
        std::size_t theirs = 0;
        std::uint32_t my_position = 0;
        std::uint32_t their_position = 0;
        while (mine < m_blocks.size() || theirs < base.m_blocks.size()) {
            if (!poll())
                return false;
            // A chunk of the block list both still share holds the same blocks.
            if (mine == theirs && my_position == 0 && their_position == 0) {
                if (const std::size_t shared = m_blocks.shared_run(base.m_blocks, mine)) {
                    mine += shared;
                    theirs += shared;
                    continue;
                }
            }
            const Block* my_block = mine < m_blocks.size() ? m_blocks[mine].get() : nullptr;
            const Block* their_block = theirs < base.m_blocks.size() ? base.m_blocks[theirs].get() : nullptr;
            if (my_block == their_block && my_position == 0 && their_position == 0) {
                ++mine;
                ++theirs;
                continue;
            }
            if (my_block && their_block) {
                // A written block mostly still holds its base's records in
                // the same places: equal runs are passed over in one step.
                const std::uint32_t equal = equal_run(my_block->records + my_position,
                    their_block->records + their_position,
                    std::min(my_block->count - my_position, their_block->count - their_position));
                if (equal > 0) {
                    if ((my_position += equal) == my_block->count) {
                        ++mine;
                        my_position = 0;
                    }
                    if ((their_position += equal) == their_block->count) {
                        ++theirs;
                        their_position = 0;
                    }
                    continue;
                }
            }
            const Record* fresh = my_block ? &my_block->records[my_position] : nullptr;
            const Record* old = their_block ? &their_block->records[their_position] : nullptr;
            const bool take_fresh = fresh && (!old || fresh->key() <= old->key());
            const bool take_old = old && (!fresh || old->key() <= fresh->key());
            // Two records here differ: an equal pair was passed over above.
            visit(take_old ? old : nullptr, take_fresh ? fresh : nullptr);
            if (take_fresh && ++my_position == my_block->count) {
                ++mine;
                my_position = 0;
            }
            if (take_old && ++their_position == their_block->count) {
                ++theirs;
                their_position = 0;
            }
        }
        return true;
    }

    /// Visits every record in key order.
    template <typename Visit>
    void for_each(Visit visit) const
    {
        for (std::size_t block_index = 0; block_index < m_blocks.size(); ++block_index) {
            const Block& block = *m_blocks[block_index].get();
            for (std::uint32_t index = 0; index < block.count; ++index)
                visit(block.records[index]);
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
            const Block& current = *m_blocks[block_index].get();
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
    /// The last owner of a block gives its records' references back and frees it.
    struct FreeBlock {
        static void free(Block* block) noexcept
        {
            for (std::uint32_t index = 0; index < block->count; ++index)
                Payloads::release(block->records[index]);
            delete block;
        }
    };
    using BlockRef = SharedRef<Block, FreeBlock>;

    /// The block at `index`, made this copy's own before a write: a shared
    /// block is duplicated and its records' references taken once more.
    Block& own_block(std::size_t index)
    {
        // The slot first: a block reached through a shared chunk has another
        // holder even when its own count says one.
        BlockRef& slot = m_blocks.mutable_at(index);
        Block* block = slot.get();
        if (block->owners.load(std::memory_order_acquire) == 1)
            return *block;
        auto* copy = new Block;
        copy->count = block->count;
        copy->least_column = block->least_column;
        copy->greatest_column = block->greatest_column;
        std::memcpy(copy->records, block->records, block->count * sizeof(Record));
        for (std::uint32_t position = 0; position < copy->count; ++position)
            Payloads::retain(copy->records[position]);
        slot = BlockRef(copy);
        return *copy;
    }

    static void widen_columns(Block& block, std::uint64_t key)
    {
        block.least_column = std::min(block.least_column, key_column(key));
        block.greatest_column = std::max(block.greatest_column, key_column(key));
    }
    static void recount_columns(Block& block)
    {
        block.least_column = max_key_column;
        block.greatest_column = 0;
        for (std::uint32_t index = 0; index < block.count; ++index)
            widen_columns(block, block.records[index].key());
    }

    /// Allocates what a new block at `position` needs in both lists.
    void make_room_for_a_block(std::size_t position)
    {
        m_blocks.prepare_insert(position);
        m_first_keys.prepare_insert(position);
    }

    /// The number of leading records, of the first `count`, equal in both:
    /// whole runs by one comparison of their bytes, then record by record in
    /// the run that differs.
    static std::uint32_t equal_run(const Record* mine, const Record* theirs, std::uint32_t count)
    {
        constexpr std::uint32_t run = 16;
        std::uint32_t equal = 0;
        while (count - equal >= run && std::memcmp(mine + equal, theirs + equal, run * sizeof(Record)) == 0)
            equal += run;
        while (equal < count && std::memcmp(mine + equal, theirs + equal, sizeof(Record)) == 0)
            ++equal;
        return equal;
    }

    static bool contains_in(const Block& block, std::uint64_t key)
    {
        const Record* end = block.records + block.count;
        const Record* slot = lower_bound(block.records, end, key);
        return slot != end && slot->key() == key;
    }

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
        // The number of first keys not after `key`, by halving.
        std::size_t low = 0;
        std::size_t count = m_first_keys.size();
        while (count > 0) {
            const std::size_t half = count / 2;
            if (m_first_keys[low + half] <= key) {
                low += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        if (low == 0)
            return false;
        block_index = low - 1;
        return true;
    }

    SharedChunks<BlockRef> m_blocks;
    SharedChunks<std::uint64_t> m_first_keys;
    std::size_t m_size = 0;
    std::uint64_t m_last_key = 0;
};

} // namespace brindlex::workbook::detail
