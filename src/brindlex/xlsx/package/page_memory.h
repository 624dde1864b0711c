// Memory for the buffers a streamed part keeps through its walk (the
// tokenizer's window, zlib's state), taken in whole pages outside the heap.
// From the heap, they would be freed in the midst of the model's many small
// blocks, and the hole they leave makes freeing the model later much slower
// (the allocator then merges its free lists again and again).
#pragma once

#include <cstddef>
#include <memory>

namespace brindlex::xlsx {

/// At least `bytes` bytes aligned for any type, or null when no pages could
/// be mapped.
[[nodiscard]] void* allocate_pages(std::size_t bytes);
/// The same, from the heap when no pages could be mapped (failing there as
/// any allocation does).
[[nodiscard]] void* allocate_pages_or_heap(std::size_t bytes);
/// Gives back memory of either; null is ignored.
void free_pages(void* memory);
/// Hands the system back the whole pages of a mapping that lie within bytes
/// [from, to) of it, so that a reader done with them no longer holds them
/// (they read as zeros after). Gives the offset up to which the bytes are
/// then given back, or `from` when no whole page lies there; a heap block
/// keeps its bytes and gives `from`.
[[nodiscard]] std::size_t release_pages(void* memory, std::size_t from, std::size_t to);

struct PageDeleter {
    void operator()(char* memory) const { free_pages(memory); }
};

using PageBytes = std::unique_ptr<char[], PageDeleter>;

[[nodiscard]] inline PageBytes allocate_page_bytes(std::size_t bytes)
{
    return PageBytes(static_cast<char*>(allocate_pages_or_heap(bytes)));
}

} // namespace brindlex::xlsx
