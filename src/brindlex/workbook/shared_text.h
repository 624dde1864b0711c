// Immutable, reference-counted UTF-8 text of the model (cell texts, formula
// texts, table metadata texts): copying one is an atomic increment, so
// snapshots and copies share the characters instead of duplicating them.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace brindlex::workbook {

namespace detail {
/// Gives back what the record in front of a prefixed text holds (see
/// SharedText::allocate_prefixed_raw) and frees the one allocation.
void release_prefixed_text(void* raw) noexcept;
} // namespace detail

class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string_view text) : m_block(text.empty() ? nullptr : allocate(text)) {}
    SharedText(const SharedText& other) noexcept : m_block(other.m_block) { retain(m_block); }
    SharedText(SharedText&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept
    {
        retain(other.m_block);
        release(m_block);
        m_block = other.m_block;
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept
    {
        if (this != &other) {
            release(m_block);
            m_block = std::exchange(other.m_block, nullptr);
        }
        return *this;
    }
    ~SharedText() { release(m_block); }

    [[nodiscard]] std::string_view view() const noexcept
    {
        return m_block ? std::string_view(payload(m_block), m_block->size) : std::string_view();
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_block ? m_block->size : 0; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] std::string str() const { return std::string(view()); }
    /// Whether both hold the very same characters (not merely equal ones).
    [[nodiscard]] bool shares_storage_with(const SharedText& other) const noexcept { return m_block == other.m_block; }
    /// Number of holders of the characters (0 for the empty text); for tests.
    [[nodiscard]] std::uint32_t use_count() const noexcept
    {
        return m_block ? m_block->references.load(std::memory_order_relaxed) : 0;
    }

    /// Hands the reference over as an opaque word (for compact cell records);
    /// from_raw takes it back, retain_raw adds a reference to it.
    [[nodiscard]] void* into_raw() noexcept { return std::exchange(m_block, nullptr); }
    [[nodiscard]] static SharedText from_raw(void* raw) noexcept
    {
        SharedText text;
        text.m_block = static_cast<Block*>(raw);
        return text;
    }
    static void retain_raw(void* raw) noexcept { retain(static_cast<Block*>(raw)); }
    /// Characters with a record of `prefix_bytes` (a multiple of 8) in front
    /// of them, in one allocation that the text's holders share: the last one
    /// gives it back through detail::release_prefixed_text. `kind` (not 0)
    /// and the three owner bytes say what the record is; the prefix is zeroed.
    [[nodiscard]] static void* allocate_prefixed_raw(std::string_view text, std::size_t prefix_bytes, std::uint8_t kind)
    {
        auto* memory = static_cast<char*>(::operator new(prefix_bytes + sizeof(Block) + text.size()));
        std::memset(memory, 0, prefix_bytes);
        auto* block = new (memory + prefix_bytes) Block{{1}, {kind, 0, 0, 0}, text.size()};
        if (!text.empty())
            std::memcpy(payload(block), text.data(), text.size());
        return block;
    }
    /// The kind byte and then the three owner bytes of a text block (0 for a plain text).
    [[nodiscard]] static std::uint8_t* tag_raw(void* raw) noexcept { return static_cast<Block*>(raw)->tag; }
    [[nodiscard]] static const std::uint8_t* tag_raw(const void* raw) noexcept
    {
        return static_cast<const Block*>(raw)->tag;
    }
    /// Frees a prefixed block whose record has already let go of its references.
    static void free_prefixed_raw(void* raw, std::size_t prefix_bytes) noexcept
    {
        auto* block = static_cast<Block*>(raw);
        block->~Block();
        ::operator delete(reinterpret_cast<char*>(block) - prefix_bytes);
    }
    static void release_raw(void* raw) noexcept { release(static_cast<Block*>(raw)); }
    [[nodiscard]] static std::string_view view_raw(const void* raw) noexcept
    {
        auto* block = static_cast<const Block*>(raw);
        return block ? std::string_view(payload(block), block->size) : std::string_view();
    }

    friend bool operator==(const SharedText& left, const SharedText& right) noexcept
    {
        return left.view() == right.view();
    }
    friend std::strong_ordering operator<=>(const SharedText& left, const SharedText& right) noexcept
    {
        return left.view() <=> right.view();
    }

private:
    struct Block {
        std::atomic<std::uint32_t> references;
        std::uint8_t tag[4];  // kind, then owner bytes; the kind is 0 for a plain text
        std::size_t size;
    };
    static_assert(sizeof(Block) == 16);

    static char* payload(Block* block) noexcept { return reinterpret_cast<char*>(block + 1); }
    static const char* payload(const Block* block) noexcept { return reinterpret_cast<const char*>(block + 1); }

    static Block* allocate(std::string_view text)
    {
        void* memory = ::operator new(sizeof(Block) + text.size());
        auto* block = new (memory) Block{{1}, {0, 0, 0, 0}, text.size()};
        std::memcpy(payload(block), text.data(), text.size());
        return block;
    }

    static void retain(Block* block) noexcept
    {
        if (block)
            block->references.fetch_add(1, std::memory_order_relaxed);
    }

    static void release(Block* block) noexcept
    {
        if (block && block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (block->tag[0] != 0) {
                detail::release_prefixed_text(block);
                return;
            }
            block->~Block();
            ::operator delete(block);
        }
    }

    Block* m_block = nullptr;
};

} // namespace brindlex::workbook
