// A sorted map whose copies share their storage: entries live in fixed-size
// sorted chunks held by shared pointers, so copying the map copies the chunk
// pointers and a write copies only the one chunk it changes (a chunk this map
// alone holds is written in place). The calculation keeps one result map per
// revision; an edit that recalculates ten formulas then costs ten entries'
// chunks, not a copy of every result.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace brindlex::calculation {

template <typename Key, typename Value, std::size_t ChunkCapacity = 64>
class ChunkedMap {
    static_assert(ChunkCapacity >= 4);

public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using size_type = std::size_t;

private:
    // Sorted, never empty; immutable while more than one map holds it.
    using Chunk = std::vector<value_type>;
    std::vector<std::shared_ptr<Chunk>> chunks_;
    size_type size_ = 0;

public:
    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = ChunkedMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return (*map_->chunks_[chunk_])[position_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (++position_ == map_->chunks_[chunk_]->size()) {
                ++chunk_;
                position_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--()
        {
            if (position_ == 0) {
                --chunk_;
                position_ = map_->chunks_[chunk_]->size() - 1;
            } else {
                --position_;
            }
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator before = *this;
            --*this;
            return before;
        }
        friend bool operator==(const const_iterator& left, const const_iterator& right)
        {
            return left.chunk_ == right.chunk_ && left.position_ == right.position_;
        }

    private:
        friend class ChunkedMap;
        const_iterator(const ChunkedMap* map, size_type chunk, size_type position)
            : map_(map), chunk_(chunk), position_(position)
        {
        }
        const ChunkedMap* map_ = nullptr;
        size_type chunk_ = 0;
        size_type position_ = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    ChunkedMap() = default;

    [[nodiscard]] const_iterator begin() const { return {this, 0, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, chunks_.size(), 0}; }
    [[nodiscard]] const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    [[nodiscard]] const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    [[nodiscard]] size_type size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    void clear()
    {
        chunks_.clear();
        size_ = 0;
    }

    [[nodiscard]] const_iterator find(const Key& key) const
    {
        if (chunks_.empty())
            return end();
        const size_type chunk = chunk_for(key);
        const Chunk& entries = *chunks_[chunk];
        auto found = first_not_before(entries, key);
        if (found == entries.end() || key < found->first)
            return end();
        return {this, chunk, static_cast<size_type>(found - entries.begin())};
    }
    /// The first entry whose key is not before key.
    [[nodiscard]] const_iterator lower_bound(const Key& key) const
    {
        if (chunks_.empty())
            return end();
        const size_type chunk = chunk_for(key);
        const Chunk& entries = *chunks_[chunk];
        const auto position = static_cast<size_type>(first_not_before(entries, key) - entries.begin());
        if (position == entries.size())
            return {this, chunk + 1, 0};
        return {this, chunk, position};
    }
    [[nodiscard]] bool contains(const Key& key) const { return find(key) != end(); }
    [[nodiscard]] size_type count(const Key& key) const { return contains(key) ? 1 : 0; }
    /// The value at key, which must be present.
    [[nodiscard]] const Value& at(const Key& key) const
    {
        auto found = find(key);
        assert(found != end());
        return found->second;
    }

    template <typename V>
    std::pair<const_iterator, bool> insert_or_assign(const Key& key, V&& value)
    {
        return put(key, std::forward<V>(value), true);
    }
    template <typename V>
    std::pair<const_iterator, bool> emplace(const Key& key, V&& value)
    {
        return put(key, std::forward<V>(value), false);
    }
    /// The hint is not needed: appending in key order is the fast road anyway.
    template <typename V>
    const_iterator emplace_hint(const_iterator, const Key& key, V&& value)
    {
        return put(key, std::forward<V>(value), false).first;
    }

    size_type erase(const Key& key)
    {
        if (chunks_.empty())
            return 0;
        const size_type chunk = chunk_for(key);
        {
            const Chunk& entries = *chunks_[chunk];
            auto found = first_not_before(entries, key);
            if (found == entries.end() || key < found->first)
                return 0;
            const auto position = found - entries.begin();
            Chunk& owned = writable(chunk);
            owned.erase(owned.begin() + position);
        }
        --size_;
        if (chunks_[chunk]->empty()) {
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
            return 1;
        }
        // Keep chunks from thinning out to a few entries each after many
        // erasures: a thin one joins a neighbour that has room.
        if (chunks_[chunk]->size() < ChunkCapacity / 4) {
            if (chunk + 1 < chunks_.size() && chunks_[chunk]->size() + chunks_[chunk + 1]->size() <= ChunkCapacity)
                join(chunk);
            else if (chunk > 0 && chunks_[chunk - 1]->size() + chunks_[chunk]->size() <= ChunkCapacity)
                join(chunk - 1);
        }
        return 1;
    }

    friend bool operator==(const ChunkedMap& left, const ChunkedMap& right)
    {
        if (left.size_ != right.size_)
            return false;
        if (left.chunks_ == right.chunks_)
            return true;
        return std::equal(left.begin(), left.end(), right.begin());
    }

private:
    static typename Chunk::const_iterator first_not_before(const Chunk& entries, const Key& key)
    {
        return std::lower_bound(entries.begin(), entries.end(), key,
            [](const value_type& entry, const Key& wanted) { return entry.first < wanted; });
    }

    /// The chunk that holds key or would take it: the last whose first key is
    /// not after it (the first chunk for a key before every entry).
    size_type chunk_for(const Key& key) const
    {
        auto after = std::upper_bound(chunks_.begin(), chunks_.end(), key,
            [](const Key& wanted, const std::shared_ptr<Chunk>& chunk) { return wanted < chunk->front().first; });
        return after == chunks_.begin() ? 0 : static_cast<size_type>(after - chunks_.begin()) - 1;
    }

    /// The chunk for writing: copied first unless this map alone holds it.
    Chunk& writable(size_type chunk)
    {
        std::shared_ptr<Chunk>& held = chunks_[chunk];
        if (held.use_count() == 1) {
            // Pairs with the release of the last other holder's drop, so its
            // reads are done before this map writes in place.
            std::atomic_thread_fence(std::memory_order_acquire);
            return *held;
        }
        auto copy = std::make_shared<Chunk>();
        copy->reserve(ChunkCapacity);
        copy->insert(copy->end(), held->begin(), held->end());
        held = std::move(copy);
        return *held;
    }

    static std::shared_ptr<Chunk> new_chunk()
    {
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(ChunkCapacity);
        return chunk;
    }

    template <typename V>
    std::pair<const_iterator, bool> put(const Key& key, V&& value, bool assign)
    {
        if (chunks_.empty()) {
            chunks_.push_back(new_chunk());
            chunks_.back()->emplace_back(key, std::forward<V>(value));
            size_ = 1;
            return {begin(), true};
        }
        size_type chunk = chunk_for(key);
        const Chunk& entries = *chunks_[chunk];
        auto found = first_not_before(entries, key);
        auto position = static_cast<size_type>(found - entries.begin());
        if (found != entries.end() && !(key < found->first)) {
            if (assign)
                writable(chunk)[position].second = std::forward<V>(value);
            return {const_iterator{this, chunk, position}, false};
        }
        ++size_;
        if (entries.size() == ChunkCapacity) {
            if (chunk + 1 == chunks_.size() && position == ChunkCapacity) {
                // Appending in key order fills chunks to the brim.
                chunks_.push_back(new_chunk());
                chunks_.back()->emplace_back(key, std::forward<V>(value));
                return {const_iterator{this, chunk + 1, 0}, true};
            }
            split(chunk);
            if (position > ChunkCapacity / 2) {
                ++chunk;
                position -= ChunkCapacity / 2;
            }
        }
        Chunk& owned = writable(chunk);
        owned.emplace(owned.begin() + static_cast<std::ptrdiff_t>(position), key, std::forward<V>(value));
        return {const_iterator{this, chunk, position}, true};
    }

    /// Halves a full chunk into itself and a new one after it.
    void split(size_type chunk)
    {
        const Chunk& full = *chunks_[chunk];
        auto upper = new_chunk();
        upper->insert(upper->end(), full.begin() + ChunkCapacity / 2, full.end());
        auto lower = new_chunk();
        lower->insert(lower->end(), full.begin(), full.begin() + ChunkCapacity / 2);
        chunks_[chunk] = std::move(lower);
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(upper));
    }

    /// Joins the chunk after `chunk` into it.
    void join(size_type chunk)
    {
        Chunk& owned = writable(chunk);
        const Chunk& next = *chunks_[chunk + 1];
        owned.insert(owned.end(), next.begin(), next.end());
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1);
    }
};

} // namespace brindlex::calculation
