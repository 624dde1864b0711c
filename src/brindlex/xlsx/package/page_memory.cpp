// Anonymous mappings behind a small header that remembers their length (or
// that the block came from the heap).
#include "brindlex/xlsx/package/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace brindlex::xlsx {
namespace {

// Two words before the bytes handed out: the mapping's length (0 for a heap
// block) and padding that keeps the bytes aligned for any type.
constexpr std::size_t block_header_bytes = 2 * sizeof(std::size_t);
static_assert(block_header_bytes % alignof(std::max_align_t) == 0);

std::size_t& header_of(void* memory)
{
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(memory) - block_header_bytes);
}

void* with_heap_header(void* block)
{
    if (block == nullptr)
        return nullptr;
    void* memory = static_cast<char*>(block) + block_header_bytes;
    header_of(memory) = 0;
    return memory;
}

// A length past SIZE_MAX asks for SIZE_MAX, which fails as too large.
std::size_t with_header(std::size_t bytes)
{
    return bytes > SIZE_MAX - block_header_bytes ? SIZE_MAX : bytes + block_header_bytes;
}

void* allocate_heap(std::size_t bytes) { return with_heap_header(::operator new(with_header(bytes))); }

} // namespace

void* allocate_pages(std::size_t bytes)
{
    if (bytes > SIZE_MAX - block_header_bytes)
        return nullptr;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer watches heap blocks only: overruns of the window must show.
    return with_heap_header(::operator new(with_header(bytes), std::nothrow));
#endif
    std::size_t length = bytes + block_header_bytes;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    void* memory = static_cast<char*>(mapping) + block_header_bytes;
    header_of(memory) = length;
    return memory;
}

void* allocate_pages_or_heap(std::size_t bytes)
{
    if (void* memory = allocate_pages(bytes))
        return memory;
    return allocate_heap(bytes); // fails as any allocation does
}

void free_pages(void* memory)
{
    if (memory == nullptr)
        return;
    std::size_t length = header_of(memory);
    char* start = static_cast<char*>(memory) - block_header_bytes;
    if (length == 0)
        ::operator delete(start);
    else
        ::munmap(start, length);
}

std::size_t release_pages(void* memory, std::size_t from, std::size_t to)
{
    if (memory == nullptr || to <= from || header_of(memory) == 0)
        return from;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounded inwards: the page holding the header, and any page that still
    // holds bytes outside the range, stay.
    const auto base = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (base + from + page - 1) / page * page;
    const std::uintptr_t last = (base + to) / page * page;
    if (last <= first)
        return from;
    if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
        return from; // the pages stay held, which only costs memory
    return last - base;
}

} // namespace brindlex::xlsx
