// A vector whose copies share fixed-size chunks of its elements: a copy costs
// a pointer per chunk of 64 elements, and a write copies only the chunk it
// changes. The cell blocks of a sheet are listed in one, so the copy a
// calculation plans with costs a few dozen pointers even at a million cells.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace brindlex::workbook::detail {

/// One owner's reference to a node that copy-on-write copies share: the node
/// counts its owners in an atomic `owners`, and the last owner hands it to
/// `Free::free`.
template <typename Node, typename Free>
class SharedRef {
public:
    explicit SharedRef(Node* node) noexcept : m_node(node) {}
    SharedRef(const SharedRef& other) noexcept : m_node(other.m_node)
    {
        m_node->owners.fetch_add(1, std::memory_order_relaxed);
    }
    SharedRef(SharedRef&& other) noexcept : m_node(std::exchange(other.m_node, nullptr)) {}
    SharedRef& operator=(const SharedRef& other) noexcept
    {
        SharedRef copy(other);
        std::swap(m_node, copy.m_node);
        return *this;
    }
    SharedRef& operator=(SharedRef&& other) noexcept
    {
        SharedRef taken(std::move(other));
        std::swap(m_node, taken.m_node);
        return *this;
    }
    ~SharedRef()
    {
        if (m_node && m_node->owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Free::free(m_node);
    }

    [[nodiscard]] Node* get() const noexcept { return m_node; }

private:
    Node* m_node;
};

/// Every chunk but the last is full; the last may be empty. A chunk is
/// written only by the copy that alone holds it (see own_chunk).
template <typename Element, std::size_t chunk_capacity = 64>
class SharedChunks {
    struct Chunk {
        std::atomic<std::uint32_t> owners{1};
        std::vector<Element> items; // capacity chunk_capacity, never reallocated
    };

    struct FreeChunk {
        static void free(Chunk* chunk) noexcept { delete chunk; }
    };
    using ChunkRef = SharedRef<Chunk, FreeChunk>;

public:
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    /// Element slots held, for memory figures.
    [[nodiscard]] std::size_t capacity() const { return m_chunks.size() * chunk_capacity; }

    [[nodiscard]] const Element& operator[](std::size_t index) const
    {
        return m_chunks[index / chunk_capacity].get()->items[index % chunk_capacity];
    }
    [[nodiscard]] const Element& back() const { return (*this)[m_size - 1]; }

    /// How many elements from `index` on lie in one chunk that this copy
    /// and `other` both hold at that index (equal without a look): zero
    /// unless `index` starts such a chunk.
    [[nodiscard]] std::size_t shared_run(const SharedChunks& other, std::size_t index) const
    {
        const std::size_t chunk = index / chunk_capacity;
        if (index % chunk_capacity != 0 || chunk >= m_chunks.size() || chunk >= other.m_chunks.size()
            || m_chunks[chunk].get() != other.m_chunks[chunk].get())
            return 0;
        return m_chunks[chunk].get()->items.size();
    }

    /// The element for writing; its chunk is made this copy's own first
    /// (the one step that may allocate).
    [[nodiscard]] Element& mutable_at(std::size_t index)
    {
        return own_chunk(index / chunk_capacity).items[index % chunk_capacity];
    }

    /// Does every allocation an insert at `position` needs: the chunks from
    /// that position on become this copy's own and the last one has room.
    /// The insert itself then cannot fail.
    void prepare_insert(std::size_t position)
    {
        if (m_chunks.size() == m_chunks.capacity())
            m_chunks.reserve(std::max<std::size_t>(4, 2 * m_chunks.size()));
        own_from(position);
        if (m_chunks.empty() || m_chunks.back().get()->items.size() == chunk_capacity)
            m_chunks.push_back(new_chunk());
    }
    /// The chunks from `position` on become this copy's own, so an erase
    /// there cannot fail.
    void prepare_erase(std::size_t position) { own_from(position); }

    /// After prepare_insert(position).
    void insert(std::size_t position, Element element) noexcept
    {
        std::size_t chunk = position / chunk_capacity;
        std::size_t offset = position % chunk_capacity;
        Element carried = std::move(element);
        // Each full chunk passes its last element on to the next.
        for (;; ++chunk, offset = 0) {
            std::vector<Element>& items = m_chunks[chunk].get()->items;
            if (items.size() < chunk_capacity) {
                items.insert(items.begin() + static_cast<std::ptrdiff_t>(offset), std::move(carried));
                break;
            }
            Element last = std::move(items.back());
            items.pop_back();
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(offset), std::move(carried));
            carried = std::move(last);
        }
        ++m_size;
    }
    void push_back(Element element)
    {
        prepare_insert(m_size);
        insert(m_size, std::move(element));
    }

    /// After prepare_erase(position).
    void erase(std::size_t position) noexcept
    {
        std::size_t chunk = position / chunk_capacity;
        std::vector<Element>& first = m_chunks[chunk].get()->items;
        first.erase(first.begin() + static_cast<std::ptrdiff_t>(position % chunk_capacity));
        // Each later chunk hands its first element back.
        for (++chunk; chunk < m_chunks.size(); ++chunk) {
            std::vector<Element>& items = m_chunks[chunk].get()->items;
            if (items.empty())
                break;
            m_chunks[chunk - 1].get()->items.push_back(std::move(items.front()));
            items.erase(items.begin());
        }
        --m_size;
        while (!m_chunks.empty() && m_chunks.back().get()->items.empty())
            m_chunks.pop_back();
    }

    void clear()
    {
        m_chunks.clear();
        m_size = 0;
    }

private:
    static ChunkRef new_chunk()
    {
        auto* chunk = new Chunk;
        ChunkRef reference(chunk);
        chunk->items.reserve(chunk_capacity);
        return reference;
    }

    Chunk& own_chunk(std::size_t chunk_index)
    {
        Chunk* chunk = m_chunks[chunk_index].get();
        if (chunk->owners.load(std::memory_order_acquire) == 1)
            return *chunk;
        ChunkRef copy = new_chunk();
        copy.get()->items.assign(chunk->items.begin(), chunk->items.end());
        m_chunks[chunk_index] = std::move(copy);
        return *m_chunks[chunk_index].get();
    }

    void own_from(std::size_t position)
    {
        for (std::size_t chunk = position / chunk_capacity; chunk < m_chunks.size(); ++chunk)
            own_chunk(chunk);
    }

    std::vector<ChunkRef> m_chunks;
    std::size_t m_size = 0;
};

} // namespace brindlex::workbook::detail
