// The live heap of a bench program, counted at every allocation on every
// thread: replaces the global operator new and delete, so include it in one
// file of a program only.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {

// Live heap bytes as malloc hands them out (usable size plus its 8-byte chunk
// header), so rounding is counted.
inline constexpr std::uint64_t malloc_chunk_header = 8;
inline std::atomic<std::uint64_t> live_heap_bytes{0};

} // namespace bench

void* operator new(std::size_t size)
{
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        bench::live_heap_bytes.fetch_add(malloc_usable_size(memory) + bench::malloc_chunk_header,
            std::memory_order_relaxed);
        return memory;
    }
    throw std::bad_alloc();
}

namespace {

// Both deletes free directly, so the compiler pairs each with the malloc above.
void free_counted(void* memory) noexcept
{
    if (memory)
        bench::live_heap_bytes.fetch_sub(malloc_usable_size(memory) + bench::malloc_chunk_header,
            std::memory_order_relaxed);
    std::free(memory);
}

} // namespace

void operator delete(void* memory) noexcept { free_counted(memory); }

void operator delete(void* memory, std::size_t) noexcept { free_counted(memory); }
