// Immutable, reference-counted UTF-8 text for runtime values: copying a text
// value is one atomic increment, so values and arrays copy without allocating.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace brindlex::calculation {

class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string_view text) : m_block(text.empty() ? nullptr : allocate(text)) {}
    SharedText(const SharedText& other) noexcept : m_block(other.m_block) { retain(); }
    SharedText(SharedText&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept
    {
        if (this != &other) {
            other.retain();
            release();
            m_block = other.m_block;
        }
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept
    {
        if (this != &other) {
            release();
            m_block = std::exchange(other.m_block, nullptr);
        }
        return *this;
    }
    ~SharedText() { release(); }

    [[nodiscard]] std::string_view view() const noexcept
    {
        return m_block ? std::string_view(payload(m_block), m_block->size) : std::string_view();
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_block ? m_block->size : 0; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }

private:
    struct Block {
        std::atomic<std::uint32_t> references;
        std::size_t size;
    };

    static char* payload(Block* block) noexcept { return reinterpret_cast<char*>(block + 1); }

    static Block* allocate(std::string_view text)
    {
        void* memory = ::operator new(sizeof(Block) + text.size());
        auto* block = new (memory) Block{{1}, text.size()};
        std::memcpy(payload(block), text.data(), text.size());
        return block;
    }

    void retain() const noexcept
    {
        if (m_block)
            m_block->references.fetch_add(1, std::memory_order_relaxed);
    }

    void release() noexcept
    {
        if (m_block && m_block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            m_block->~Block();
            ::operator delete(m_block);
        }
        m_block = nullptr;
    }

    Block* m_block = nullptr;
};

} // namespace brindlex::calculation
