// A sorted map whose copies share their storage: entries live in fixed-size
// sorted chunks, chunks in fixed-size segments, both held by shared pointers.
// Copying the map copies the segment pointers; a write copies the one segment
// and chunk it changes (what this map alone holds is written in place). The
// calculation keeps one result map per revision and the document one edit
// journal per revision: an edit that recalculates ten formulas, or writes one
// cell, then costs those entries' chunks, not a copy of every entry.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace brindlex {

/// Whether this holder alone holds the block, so it may be written in place:
/// the test of the maps whose copies share their blocks until one writes.
template <typename Block>
[[nodiscard]] bool sole_holder(const std::shared_ptr<Block>& held)
{
    if (held.use_count() != 1)
        return false;
    // Pairs with the release of the last other holder's drop, so its reads
    // are done before this map writes in place.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

template <typename Key, typename Value, std::size_t ChunkCapacity = 64, std::size_t SegmentCapacity = 64>
class ChunkedMap {
    static_assert(ChunkCapacity >= 4 && SegmentCapacity >= 4);

public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using size_type = std::size_t;

private:
    // A chunk is sorted and never empty; a segment holds consecutive chunks
    // and is never empty. Either is immutable while more than one holder has
    // it, so copying the map copies only the segment pointers and a write
    // copies one segment's chunk pointers and one chunk.
    using Chunk = std::vector<value_type>;
    using Segment = std::vector<std::shared_ptr<Chunk>>;
    std::vector<std::shared_ptr<Segment>> segments_;
    size_type size_ = 0;

    struct Place {
        size_type segment = 0;
        size_type chunk = 0;
        size_type position = 0;
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = ChunkedMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return (*(*map_->segments_[at_.segment])[at_.chunk])[at_.position]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            const Segment& segment = *map_->segments_[at_.segment];
            if (++at_.position < segment[at_.chunk]->size())
                return *this;
            at_.position = 0;
            if (++at_.chunk < segment.size())
                return *this;
            at_.chunk = 0;
            ++at_.segment;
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
            if (at_.position > 0) {
                --at_.position;
                return *this;
            }
            if (at_.chunk == 0) {
                --at_.segment;
                at_.chunk = map_->segments_[at_.segment]->size();
            }
            --at_.chunk;
            at_.position = (*map_->segments_[at_.segment])[at_.chunk]->size() - 1;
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
            return left.at_.segment == right.at_.segment && left.at_.chunk == right.at_.chunk
                && left.at_.position == right.at_.position;
        }

    private:
        friend class ChunkedMap;
        const_iterator(const ChunkedMap* map, Place at) : map_(map), at_(at) {}
        const ChunkedMap* map_ = nullptr;
        Place at_;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    ChunkedMap() = default;
    /// As std::map's: of repeated keys the first entry stays.
    ChunkedMap(std::initializer_list<value_type> entries)
    {
        for (const value_type& entry : entries)
            emplace(entry.first, entry.second);
    }

    [[nodiscard]] const_iterator begin() const { return {this, Place{}}; }
    [[nodiscard]] const_iterator end() const { return {this, Place{segments_.size(), 0, 0}}; }
    [[nodiscard]] const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    [[nodiscard]] const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    [[nodiscard]] size_type size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    void clear()
    {
        segments_.clear();
        size_ = 0;
    }

    [[nodiscard]] const_iterator find(const Key& key) const
    {
        if (segments_.empty())
            return end();
        const Place at = locate(key);
        const Chunk& entries = chunk_at(at);
        if (at.position == entries.size() || key < entries[at.position].first)
            return end();
        return {this, at};
    }
    /// The first entry whose key is not before key.
    [[nodiscard]] const_iterator lower_bound(const Key& key) const
    {
        if (segments_.empty())
            return end();
        Place at = locate(key);
        if (at.position == chunk_at(at).size()) {
            // Past this chunk's last entry: the next chunk's first.
            at.position = 0;
            if (++at.chunk == segments_[at.segment]->size()) {
                at.chunk = 0;
                ++at.segment;
            }
        }
        return {this, at};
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
    /// The value at key for writing (a value-initialized one inserted when
    /// absent); its chunk is made this map's own. Valid until the next write.
    Value& operator[](const Key& key)
    {
        const Place at = put(key, Value{}, false).first.at_;
        return writable_chunk(at)[at.position].second;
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
        if (segments_.empty())
            return 0;
        const Place at = locate(key);
        {
            const Chunk& entries = chunk_at(at);
            if (at.position == entries.size() || key < entries[at.position].first)
                return 0;
        }
        Chunk& owned = writable_chunk(at);
        owned.erase(owned.begin() + static_cast<std::ptrdiff_t>(at.position));
        --size_;
        Segment& segment = *segments_[at.segment];
        if (owned.empty()) {
            segment.erase(segment.begin() + static_cast<std::ptrdiff_t>(at.chunk));
            if (segment.empty())
                segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(at.segment));
            return 1;
        }
        // Keep chunks from thinning out to a few entries each after many
        // erasures: a thin one joins a neighbour in its segment that has room.
        if (owned.size() < ChunkCapacity / 4) {
            if (at.chunk + 1 < segment.size() && owned.size() + segment[at.chunk + 1]->size() <= ChunkCapacity)
                join(at.segment, at.chunk);
            else if (at.chunk > 0 && segment[at.chunk - 1]->size() + owned.size() <= ChunkCapacity)
                join(at.segment, at.chunk - 1);
        }
        return 1;
    }

    friend bool operator==(const ChunkedMap& left, const ChunkedMap& right)
    {
        if (left.size_ != right.size_)
            return false;
        if (left.segments_ == right.segments_)
            return true;
        return std::equal(left.begin(), left.end(), right.begin());
    }

private:
    const Chunk& chunk_at(const Place& at) const { return *(*segments_[at.segment])[at.chunk]; }

    static const Key& first_key(const Chunk& chunk) { return chunk.front().first; }
    static const Key& first_key(const Segment& segment) { return first_key(*segment.front()); }

    /// The last holder whose first key is not after key (the first one for a
    /// key before every entry).
    template <typename Holders>
    static size_type last_not_after(const Holders& holders, const Key& key)
    {
        auto after = std::upper_bound(holders.begin(), holders.end(), key,
            [](const Key& wanted, const auto& held) { return wanted < first_key(*held); });
        return after == holders.begin() ? 0 : static_cast<size_type>(after - holders.begin()) - 1;
    }

    /// Where key is or would go: its chunk, and the position of the first
    /// entry there not before it. The map must not be empty.
    Place locate(const Key& key) const
    {
        Place at;
        at.segment = last_not_after(segments_, key);
        const Segment& segment = *segments_[at.segment];
        at.chunk = last_not_after(segment, key);
        const Chunk& entries = *segment[at.chunk];
        at.position = static_cast<size_type>(std::lower_bound(entries.begin(), entries.end(), key,
                                                  [](const value_type& entry, const Key& wanted) {
                                                      return entry.first < wanted;
                                                  })
            - entries.begin());
        return at;
    }

    Segment& writable_segment(size_type segment)
    {
        std::shared_ptr<Segment>& held = segments_[segment];
        if (!sole_holder(held)) {
            auto copy = std::make_shared<Segment>();
            copy->reserve(SegmentCapacity);
            copy->insert(copy->end(), held->begin(), held->end());
            held = std::move(copy);
        }
        return *held;
    }

    Chunk& writable_chunk(const Place& at)
    {
        std::shared_ptr<Chunk>& held = writable_segment(at.segment)[at.chunk];
        if (!sole_holder(held)) {
            auto copy = new_chunk();
            copy->insert(copy->end(), held->begin(), held->end());
            held = std::move(copy);
        }
        return *held;
    }

    static std::shared_ptr<Chunk> new_chunk()
    {
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(ChunkCapacity);
        return chunk;
    }

    /// Puts a new chunk after `at.chunk`, halving the segment when it is full.
    /// Returns the new chunk's place.
    Place insert_chunk_after(Place at, std::shared_ptr<Chunk> chunk)
    {
        if (at.segment + 1 == segments_.size() && at.chunk + 1 == SegmentCapacity) {
            // Appending in key order fills segments to the brim too.
            auto segment = std::make_shared<Segment>();
            segment->reserve(SegmentCapacity);
            segment->push_back(std::move(chunk));
            segments_.push_back(std::move(segment));
            return Place{at.segment + 1, 0, 0};
        }
        Segment& segment = writable_segment(at.segment);
        segment.insert(segment.begin() + static_cast<std::ptrdiff_t>(at.chunk) + 1, std::move(chunk));
        Place placed{at.segment, at.chunk + 1, 0};
        if (segment.size() <= SegmentCapacity)
            return placed;
        const size_type half = segment.size() / 2;
        auto upper = std::make_shared<Segment>();
        upper->reserve(SegmentCapacity);
        upper->insert(upper->end(), segment.begin() + static_cast<std::ptrdiff_t>(half), segment.end());
        segment.erase(segment.begin() + static_cast<std::ptrdiff_t>(half), segment.end());
        segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(at.segment) + 1, std::move(upper));
        if (placed.chunk >= half) {
            ++placed.segment;
            placed.chunk -= half;
        }
        return placed;
    }

    template <typename V>
    std::pair<const_iterator, bool> put(const Key& key, V&& value, bool assign)
    {
        if (segments_.empty()) {
            auto chunk = new_chunk();
            chunk->emplace_back(key, std::forward<V>(value));
            auto segment = std::make_shared<Segment>();
            segment->reserve(SegmentCapacity);
            segment->push_back(std::move(chunk));
            segments_.push_back(std::move(segment));
            size_ = 1;
            return {begin(), true};
        }
        if (last_key() < key)
            return append(key, std::forward<V>(value));
        Place at = locate(key);
        {
            const Chunk& entries = chunk_at(at);
            if (at.position < entries.size() && !(key < entries[at.position].first)) {
                if (assign)
                    writable_chunk(at)[at.position].second = std::forward<V>(value);
                return {const_iterator{this, at}, false};
            }
            if (entries.size() == ChunkCapacity) {
                // Halve the full chunk; the key goes into the half it falls in.
                auto upper = new_chunk();
                upper->insert(upper->end(), entries.begin() + ChunkCapacity / 2, entries.end());
                Chunk& lower = writable_chunk(at);
                lower.erase(lower.begin() + ChunkCapacity / 2, lower.end());
                const size_type position = at.position;
                at = insert_chunk_after(at, std::move(upper));
                if (position > ChunkCapacity / 2) {
                    at.position = position - ChunkCapacity / 2;
                } else {
                    // Back to the lower half, just before the new chunk.
                    if (at.chunk == 0) {
                        --at.segment;
                        at.chunk = segments_[at.segment]->size();
                    }
                    --at.chunk;
                    at.position = position;
                }
            }
        }
        Chunk& owned = writable_chunk(at);
        owned.emplace(owned.begin() + static_cast<std::ptrdiff_t>(at.position), key, std::forward<V>(value));
        ++size_;
        return {const_iterator{this, at}, true};
    }

    const Key& last_key() const { return segments_.back()->back()->back().first; }

    /// A key after every entry, as results and cells written in key order
    /// arrive: it goes to the end of the last chunk with no search, and a
    /// full last chunk is followed by a new one, so chunks fill to the brim.
    template <typename V>
    std::pair<const_iterator, bool> append(const Key& key, V&& value)
    {
        const Place last{segments_.size() - 1, segments_.back()->size() - 1, 0};
        ++size_;
        if (chunk_at(last).size() == ChunkCapacity) {
            auto chunk = new_chunk();
            chunk->emplace_back(key, std::forward<V>(value));
            return {const_iterator{this, insert_chunk_after(last, std::move(chunk))}, true};
        }
        Chunk& owned = writable_chunk(last);
        owned.emplace_back(key, std::forward<V>(value));
        return {const_iterator{this, Place{last.segment, last.chunk, owned.size() - 1}}, true};
    }

    /// Joins the chunk after `chunk` in the segment into it.
    void join(size_type segment, size_type chunk)
    {
        Chunk& owned = writable_chunk(Place{segment, chunk, 0});
        Segment& holder = *segments_[segment];
        const Chunk& next = *holder[chunk + 1];
        owned.insert(owned.end(), next.begin(), next.end());
        holder.erase(holder.begin() + static_cast<std::ptrdiff_t>(chunk) + 1);
    }
};

} // namespace brindlex
