// The shared chunks of a block list, and a sorted block store spread over
// many of them: inserts and erases that carry elements across chunk edges,
// and copies taken along the way, each staying exactly as it was taken.
#include "brindlex/workbook/shared_chunks.h"
#include "brindlex/workbook/sorted_blocks.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using brindlex::workbook::detail::SharedChunks;
using brindlex::workbook::detail::SortedBlocks;

template <typename Element, std::size_t capacity>
std::vector<Element> elements(const SharedChunks<Element, capacity>& chunks)
{
    std::vector<Element> out;
    for (std::size_t index = 0; index < chunks.size(); ++index)
        out.push_back(chunks[index]);
    return out;
}

// Inserts and erases at both ends of a chunk, at its middle and past the
// last element, each against a plain vector, with a copy before every step
// that must keep what it had.
TEST(SharedChunks, InsertsAndErasesAcrossChunkEdgesLeaveCopiesAlone)
{
    using Chunks = SharedChunks<std::shared_ptr<int>, 4>;
    Chunks chunks;
    std::vector<std::shared_ptr<int>> expected;
    std::vector<std::pair<Chunks, std::vector<std::shared_ptr<int>>>> copies;
    int next = 0;
    auto insert = [&](std::size_t position) {
        copies.emplace_back(chunks, expected);
        auto value = std::make_shared<int>(next++);
        chunks.prepare_insert(position);
        chunks.insert(position, value);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(position), value);
        ASSERT_EQ(elements(chunks), expected);
    };
    auto erase = [&](std::size_t position) {
        copies.emplace_back(chunks, expected);
        chunks.prepare_erase(position);
        chunks.erase(position);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(position));
        ASSERT_EQ(elements(chunks), expected);
    };
    for (std::size_t position : {0u, 1u, 2u, 0u, 4u, 3u, 6u, 7u, 8u, 0u, 5u, 11u, 4u, 8u})
        insert(position);
    chunks.mutable_at(9) = std::make_shared<int>(-1);
    expected[9] = chunks[9];
    for (std::size_t position : {0u, 3u, 4u, 7u, 8u, 9u, 0u, 4u})
        erase(position);
    ASSERT_EQ(elements(chunks), expected);
    for (const auto& [copy, held] : copies)
        EXPECT_EQ(elements(copy), held);
    while (!chunks.empty())
        erase(chunks.size() - 1);
    EXPECT_EQ(chunks.capacity(), 0u);
    for (const auto& [copy, held] : copies)
        EXPECT_EQ(elements(copy), held);
}

struct Entry {
    std::uint64_t value = 0;
    std::uint64_t payload = 0;
    [[nodiscard]] std::uint64_t key() const { return value; }
};

// A store of several hundred blocks (many chunks of the block list): random
// inserts, replacements and erases, with copies taken along the way, agree
// with a map at every step, and each copy keeps its own contents.
TEST(SharedChunks, ASortedStoreOverManyChunksMatchesAMapAndItsCopies)
{
    using Store = SortedBlocks<Entry, 8>;
    Store store;
    std::map<std::uint64_t, std::uint64_t> expected;
    for (std::uint64_t key = 0; key < 6000; key += 2) {
        store.insert(key, Entry{key, key});
        expected[key] = key;
    }
    auto contents = [](const Store& blocks) {
        std::map<std::uint64_t, std::uint64_t> out;
        blocks.for_each([&](const Entry& entry) { out[entry.value] = entry.payload; });
        return out;
    };
    std::vector<std::pair<Store, std::map<std::uint64_t, std::uint64_t>>> copies;
    std::mt19937_64 random(7);
    for (int step = 0; step < 4000; ++step) {
        if (step % 200 == 0)
            copies.emplace_back(store, expected);
        const std::uint64_t key = random() % 6100;
        switch (random() % 3) {
        case 0: {
            auto [slot, inserted] = store.insert(key, Entry{key, 1000000 + static_cast<std::uint64_t>(step)});
            if (!inserted)
                slot->payload = 1000000 + static_cast<std::uint64_t>(step);
            expected[key] = 1000000 + static_cast<std::uint64_t>(step);
            break;
        }
        case 1: {
            Entry removed;
            EXPECT_EQ(store.erase(key, removed), expected.erase(key) == 1) << step;
            break;
        }
        case 2:
            if (Entry* found = store.find(key)) {
                found->payload = 7;
                expected[key] = 7;
            } else {
                EXPECT_FALSE(expected.contains(key)) << step;
            }
            break;
        }
        ASSERT_EQ(store.size(), expected.size()) << step;
    }
    EXPECT_GT(store.block_count(), 128u);
    EXPECT_EQ(contents(store), expected);
    for (const auto& [copy, held] : copies) {
        EXPECT_EQ(contents(copy), held);
        for (const auto& [key, payload] : held) {
            const Entry* found = static_cast<const Store&>(copy).find(key);
            ASSERT_TRUE(found) << key;
            EXPECT_EQ(found->payload, payload);
        }
    }
}

} // namespace
