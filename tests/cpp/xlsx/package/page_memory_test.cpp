#include "brindlex/xlsx/package/page_memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace brindlex::xlsx {
namespace {

bool all_bytes_are(const char* bytes, std::size_t from, std::size_t to, char expected)
{
    return std::all_of(bytes + from, bytes + to, [&](char byte) { return byte == expected; });
}

// A reader gives back what it passed in steps; only whole pages inside each
// step go, so the bytes it has not passed, and the block's own header, stay.
TEST(PageMemory, ReleasedPagesAreOnlyThoseWhollyPassed)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = 8 * page + 100;
    PageBytes block = allocate_page_bytes(size);
    ASSERT_NE(block, nullptr);
    std::fill(block.get(), block.get() + size, 'x');
    const auto base = reinterpret_cast<std::uintptr_t>(block.get());
    const std::size_t first_page_end = (base + page - 1) / page * page - base; // the header's page ends here

    EXPECT_EQ(release_pages(block.get(), 0, first_page_end), 0U); // no whole page passed yet
    EXPECT_EQ(release_pages(block.get(), 5, 5), 5U);
    EXPECT_EQ(release_pages(nullptr, 0, size), 0U);

    const std::size_t passed = first_page_end + 3 * page + page / 2;
    const std::size_t released = release_pages(block.get(), 0, passed);
#if defined(__SANITIZE_ADDRESS__)
    // Blocks come from the heap under the sanitizer, and keep their bytes.
    EXPECT_EQ(released, 0U);
    EXPECT_TRUE(all_bytes_are(block.get(), 0, size, 'x'));
#else
    EXPECT_EQ(released, first_page_end + 3 * page);
    EXPECT_TRUE(all_bytes_are(block.get(), 0, first_page_end, 'x'));
    EXPECT_TRUE(all_bytes_are(block.get(), first_page_end, released, '\0'));
    EXPECT_TRUE(all_bytes_are(block.get(), released, size, 'x'));
    // The next step goes on from there, up to the block's end.
    const std::size_t rest = release_pages(block.get(), released, size);
    EXPECT_EQ(rest, (base + size) / page * page - base);
    EXPECT_TRUE(all_bytes_are(block.get(), released, rest, '\0'));
    EXPECT_TRUE(all_bytes_are(block.get(), rest, size, 'x'));
#endif
    block.reset(); // the header survived: the mapping is unmapped whole
}

} // namespace
} // namespace brindlex::xlsx
