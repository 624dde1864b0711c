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
/// Gives back a block of the cell store's kinds (a formula record with its
/// text, or a saved text inside one) whose last holder let go.
void release_store_text(void* raw) noexcept;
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

    [[nodiscard]] std::string_view view() const noexcept { return view_raw(m_block); }
    [[nodiscard]] std::size_t size() const noexcept { return m_block ? size_of(m_block) : 0; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] std::string str() const { return std::string(view()); }
    /// Whether both hold the very same characters (not merely equal ones).
    [[nodiscard]] bool shares_storage_with(const SharedText& other) const noexcept { return m_block == other.m_block; }
    /// Number of holders of the characters (0 for the empty text); for tests.
    [[nodiscard]] std::uint32_t use_count() const noexcept
    {
        return m_block ? m_block->references.load(std::memory_order_relaxed) : 0;
    }

    /// Texts of this many bytes or more keep their size in front of the
    /// block; shorter ones (every formula and nearly every cell text) in the
    /// 24 bits beside the kind.
    static constexpr std::size_t long_text_bytes = std::size_t{1} << 24;
    /// Bytes of the header in front of a text's characters.
    static constexpr std::size_t header_bytes = 8;
    /// Kinds of 2 and more belong to the cell store (detail::release_store_text
    /// gives them back); 0 and 1 are plain texts.
    static constexpr std::uint8_t first_store_kind = 2;

    /// Hands the reference over as an opaque word (for compact cell records);
    /// from_raw takes it back, retain_raw adds a reference to it.
    [[nodiscard]] void* into_raw() noexcept { return std::exchange(m_block, nullptr); }
    /// The reference as an opaque word, still held by this text.
    [[nodiscard]] const void* raw_view() const noexcept { return m_block; }
    [[nodiscard]] static SharedText from_raw(void* raw) noexcept
    {
        SharedText text;
        text.m_block = static_cast<Block*>(raw);
        return text;
    }
    static void retain_raw(void* raw) noexcept { retain(static_cast<Block*>(raw)); }
    static void release_raw(void* raw) noexcept { release(static_cast<Block*>(raw)); }
    [[nodiscard]] static std::string_view view_raw(const void* raw) noexcept
    {
        auto* block = static_cast<const Block*>(raw);
        return block ? std::string_view(payload(block), size_of(block)) : std::string_view();
    }
    [[nodiscard]] static std::uint8_t kind_raw(const void* raw) noexcept { return kind_of(static_cast<const Block*>(raw)); }
    /// Lays a text of the store's `kind` (at least first_store_kind) at
    /// `memory`, which is 4-aligned with room for header_bytes plus the text
    /// (shorter than long_text_bytes), holding one reference. The store owns
    /// the allocation around it.
    [[nodiscard]] static void* place_raw(void* memory, std::string_view text, std::uint8_t kind) noexcept
    {
        auto* block = new (memory) Block{{1}, word_of(text.size(), kind)};
        if (!text.empty())
            std::memcpy(payload(block), text.data(), text.size());
        return block;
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
        std::uint32_t word;  // the kind in the top byte, the size (short texts) below it
    };
    static_assert(sizeof(Block) == header_bytes);

    static constexpr std::uint8_t short_kind = 0;
    static constexpr std::uint8_t long_kind = 1;  // the 64-bit size lies just in front of the block
    static constexpr std::uint32_t size_mask = long_text_bytes - 1;

    static constexpr std::uint32_t word_of(std::size_t size, std::uint8_t kind) noexcept
    {
        return (std::uint32_t{kind} << 24) | static_cast<std::uint32_t>(size & size_mask);
    }
    static std::uint8_t kind_of(const Block* block) noexcept { return static_cast<std::uint8_t>(block->word >> 24); }
    static std::size_t size_of(const Block* block) noexcept
    {
        if (kind_of(block) != long_kind)
            return block->word & size_mask;
        std::uint64_t size;
        std::memcpy(&size, reinterpret_cast<const char*>(block) - sizeof(size), sizeof(size));
        return static_cast<std::size_t>(size);
    }
    static char* payload(Block* block) noexcept { return reinterpret_cast<char*>(block + 1); }
    static const char* payload(const Block* block) noexcept { return reinterpret_cast<const char*>(block + 1); }

    static Block* allocate(std::string_view text)
    {
        if (text.size() < long_text_bytes) {
            void* memory = ::operator new(sizeof(Block) + text.size());
            auto* block = new (memory) Block{{1}, word_of(text.size(), short_kind)};
            std::memcpy(payload(block), text.data(), text.size());
            return block;
        }
        auto* memory = static_cast<char*>(::operator new(sizeof(std::uint64_t) + sizeof(Block) + text.size()));
        const std::uint64_t size = text.size();
        std::memcpy(memory, &size, sizeof(size));
        auto* block = new (memory + sizeof(size)) Block{{1}, word_of(0, long_kind)};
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
        if (!block || block->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        switch (kind_of(block)) {
        case short_kind:
            block->~Block();
            ::operator delete(block);
            return;
        case long_kind:
            block->~Block();
            ::operator delete(reinterpret_cast<char*>(block) - sizeof(std::uint64_t));
            return;
        default: detail::release_store_text(block); return;
        }
    }

    Block* m_block = nullptr;
};

} // namespace brindlex::workbook
