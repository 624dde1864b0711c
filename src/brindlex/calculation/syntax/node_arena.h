// The per-parse bump memory of syntax nodes and the fixed-length lists that
// live in it (call arguments, array rows, the lists of reference records).
#pragma once

#include "brindlex/common/copy_assignment.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindlex::calculation {

namespace detail {
/// The chunks an arena made, freed together: what a finished parse keeps of
/// its arena (one word; most parses need none beyond their first chunk).
class ArenaChunks {
public:
    ArenaChunks() = default;
    explicit ArenaChunks(void* first) noexcept
        : m_first(first)
    {
    }
    ArenaChunks(const ArenaChunks&) = delete;
    ArenaChunks& operator=(const ArenaChunks&) = delete;
    ArenaChunks(ArenaChunks&& other) noexcept
        : m_first(std::exchange(other.m_first, nullptr))
    {
    }
    ArenaChunks& operator=(ArenaChunks&& other) noexcept
    {
        if (this != &other) {
            release();
            m_first = std::exchange(other.m_first, nullptr);
        }
        return *this;
    }
    ~ArenaChunks() { release(); }

private:
    void release() noexcept;
    void* m_first = nullptr;
};

/// Bump memory for the nodes of one parse, released all at once. While a
/// parse runs on a thread, boxes and lists made on that thread take their
/// memory from its arena, which then belongs to the parsed formula. Moving
/// an arena moves its chunks: what was placed in it stays where it is.
class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    NodeArena(NodeArena&& other) noexcept;
    NodeArena& operator=(NodeArena&& other) noexcept;
    ~NodeArena();

    /// The size of the next chunk the arena makes (at least what is asked).
    void size_hint(std::size_t bytes) { m_next_chunk = bytes; }
    /// Places from `memory` first: room the arena's owner allocated with
    /// itself and frees itself (the arena frees only the chunks it made).
    void use_first_chunk(std::byte* memory, std::size_t bytes) noexcept
    {
        m_cursor = memory;
        m_limit = memory + bytes;
    }
    /// Hands over the chunks made so far; what was placed in them stays.
    [[nodiscard]] ArenaChunks take_chunks() noexcept
    {
        ArenaChunks chunks(m_chunks);
        m_chunks = nullptr;
        m_cursor = nullptr;
        m_limit = nullptr;
        return chunks;
    }
    [[nodiscard]] void* allocate(std::size_t bytes, std::size_t alignment)
    {
        // Inline, as most nodes are placed in the current chunk.
        auto address = reinterpret_cast<std::uintptr_t>(m_cursor);
        std::size_t padding = (alignment - address % alignment) % alignment;
        if (m_cursor && static_cast<std::size_t>(m_limit - m_cursor) >= padding + bytes) {
            std::byte* result = m_cursor + padding;
            m_cursor = result + bytes;
            return result;
        }
        return allocate_in_new_chunk(bytes, alignment);
    }
    /// Returns the last allocation's room when `memory` is it (the root of a
    /// call argument once it has moved into its slot); otherwise nothing.
    void give_back(void* memory, std::size_t bytes) noexcept
    {
        if (static_cast<std::byte*>(memory) + bytes == m_cursor)
            m_cursor = static_cast<std::byte*>(memory);
    }

private:
    friend class ArenaChunks;
    struct Chunk;
    void release_chunks() noexcept;
    [[nodiscard]] void* allocate_in_new_chunk(std::size_t bytes, std::size_t alignment);

    Chunk* m_chunks = nullptr;
    std::byte* m_cursor = nullptr;
    std::byte* m_limit = nullptr;
    std::size_t m_next_chunk = 512;
};

/// The arena boxes and lists made on this thread draw from (none outside a parse).
[[nodiscard]] NodeArena* active_node_arena() noexcept;

/// Makes `arena` the thread's active arena for its lifetime.
class NodeArenaScope {
public:
    explicit NodeArenaScope(NodeArena& arena) noexcept;
    NodeArenaScope(const NodeArenaScope&) = delete;
    NodeArenaScope& operator=(const NodeArenaScope&) = delete;
    ~NodeArenaScope();

private:
    NodeArena* m_previous;
};
} // namespace detail

/// A list of fixed length with the read interface of a vector. Lists made
/// by the parser live in the parsed formula's arena, others on the heap;
/// copying copies the elements (into the active arena, if any, like a box).
template<typename T>
class ArenaList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    ArenaList() = default;
    /// Takes the elements of a list built elsewhere (trees built by hand).
    template<typename U>
        requires std::is_constructible_v<T, U&&>
    ArenaList(std::vector<U>&& values) // NOLINT: converting, so hand-built nodes read as before
    {
        place(values.size(), [&](std::size_t index) -> U&& { return std::move(values[index]); });
    }
    ArenaList(std::initializer_list<T> values)
    {
        place(values.size(), [&](std::size_t index) -> const T& { return values.begin()[index]; });
    }
    ArenaList(const ArenaList& other)
    {
        place(other.size(), [&](std::size_t index) -> const T& { return other.m_data[index]; });
    }
    ArenaList(ArenaList&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_pooled(other.m_pooled)
    {
    }
    ArenaList& operator=(const ArenaList& other) { return assign_by_copy(*this, other); }
    ArenaList& operator=(ArenaList&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_pooled = other.m_pooled;
        }
        return *this;
    }
    ~ArenaList() { reset(); }

    /// Moves the elements out of `values` (a working stack of the parser).
    [[nodiscard]] static ArenaList moved_from(std::span<T> values)
    {
        ArenaList list;
        list.place(values.size(), [&](std::size_t index) -> T&& { return std::move(values[index]); });
        return list;
    }

    /// Owns `count` elements already built in the active arena.
    [[nodiscard]] static ArenaList adopt_pooled(T* data, std::size_t count) noexcept
    {
        assert(count <= std::numeric_limits<std::uint32_t>::max() && "list too long");
        ArenaList list;
        if (count == 0)
            return list;
        list.m_data = data;
        list.m_size = static_cast<std::uint32_t>(count);
        list.m_pooled = true;
        return list;
    }
    /// Moves the values the owners point to into a list of exact size (the
    /// roots of a call's arguments, each built once in the arena).
    template<typename Owner>
    [[nodiscard]] static ArenaList moved_from_pointees(std::span<Owner> owners)
    {
        ArenaList list;
        list.place(owners.size(), [&](std::size_t index) -> T&& { return std::move(*owners[index]); });
        return list;
    }

    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] T* data() { return m_data; }
    [[nodiscard]] const T* data() const { return m_data; }
    [[nodiscard]] T& operator[](std::size_t index)
    {
        assert(index < m_size && "list index out of range");
        return m_data[index];
    }
    [[nodiscard]] const T& operator[](std::size_t index) const
    {
        assert(index < m_size && "list index out of range");
        return m_data[index];
    }
    [[nodiscard]] T& front() { return (*this)[0]; }
    [[nodiscard]] const T& front() const { return (*this)[0]; }
    [[nodiscard]] T& back() { return (*this)[m_size - 1]; }
    [[nodiscard]] const T& back() const { return (*this)[m_size - 1]; }
    [[nodiscard]] T* begin() { return m_data; }
    [[nodiscard]] T* end() { return m_data + m_size; }
    [[nodiscard]] const T* begin() const { return m_data; }
    [[nodiscard]] const T* end() const { return m_data + m_size; }
    [[nodiscard]] std::reverse_iterator<const T*> rbegin() const { return std::reverse_iterator<const T*>(end()); }
    [[nodiscard]] std::reverse_iterator<const T*> rend() const { return std::reverse_iterator<const T*>(begin()); }

    friend bool operator==(const ArenaList& left, const ArenaList& right)
        requires requires(const T& value) { value == value; }
    {
        if (left.m_size != right.m_size)
            return false;
        for (std::size_t i = 0; i < left.m_size; ++i) {
            if (!(left.m_data[i] == right.m_data[i]))
                return false;
        }
        return true;
    }

private:
    template<typename Element>
    void place(std::size_t count, Element&& element)
    {
        if (count == 0)
            return;
        assert(count <= std::numeric_limits<std::uint32_t>::max() && "list too long");
        if (detail::NodeArena* arena = detail::active_node_arena()) {
            m_data = static_cast<T*>(arena->allocate(count * sizeof(T), alignof(T)));
            m_pooled = true;
        } else {
            static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
            m_data = static_cast<T*>(::operator new(count * sizeof(T)));
            m_pooled = false;
        }
        // Built one by one, so a list is never seen half made: the size counts
        // the elements that exist.
        for (std::size_t i = 0; i < count; ++i) {
            ::new (static_cast<void*>(m_data + i)) T(element(i));
            ++m_size;
        }
    }
    void reset() noexcept
    {
        if (!m_data)
            return;
        std::destroy_n(m_data, m_size);
        if (!m_pooled)
            ::operator delete(static_cast<void*>(m_data));
        m_data = nullptr;
        m_size = 0;
    }

    T* m_data = nullptr;
    std::uint32_t m_size = 0;
    bool m_pooled = false;
};

} // namespace brindlex::calculation
