#include "brindlex/common/chunked_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace brindlex {
namespace {

// Small chunks and segments so that a few dozen keys split, thin out and join
// chunks and split segments.
using Small = ChunkedMap<int, std::string, 4, 4>;
using Reference = std::map<int, std::string>;

void expect_same(const Small& map, const Reference& reference, const std::string& context)
{
    SCOPED_TRACE(context);
    ASSERT_EQ(map.size(), reference.size());
    EXPECT_EQ(map.empty(), reference.empty());
    auto expected = reference.begin();
    for (const auto& [key, value] : map) {
        ASSERT_NE(expected, reference.end());
        EXPECT_EQ(key, expected->first);
        EXPECT_EQ(value, expected->second);
        ++expected;
    }
    // Backwards too, as a reverse walk takes it.
    auto backwards = reference.rbegin();
    for (auto entry = map.rbegin(); entry != map.rend(); ++entry, ++backwards)
        EXPECT_EQ(entry->first, backwards->first);
    for (int key = -2; key < 70; ++key) {
        auto found = map.find(key);
        ASSERT_EQ(found != map.end(), reference.contains(key)) << key;
        if (found != map.end()) {
            EXPECT_EQ(found->second, reference.at(key));
        }
        auto from = map.lower_bound(key);
        auto expected_from = reference.lower_bound(key);
        ASSERT_EQ(from == map.end(), expected_from == reference.end()) << key;
        if (from != map.end()) {
            EXPECT_EQ(from->first, expected_from->first);
        }
    }
}

enum class Op { Assign, Emplace, Index, Erase, Copy, Clear };

struct Step {
    Op op;
    std::size_t side; // which copy the step writes
    int key;
};

// Each copy is a pair of the map and its reference; a write to one side must
// leave every other copy as it was.
TEST(ChunkedMap, TableOfOperationsMatchesStdMapAcrossCopies)
{
    std::vector<Step> steps;
    // Ascending appends fill chunks, then inserts in the middle split them.
    for (int key = 0; key < 40; key += 2)
        steps.push_back({Op::Assign, 0, key});
    for (int key = 1; key < 40; key += 6)
        steps.push_back({Op::Emplace, 0, key});
    steps.push_back({Op::Emplace, 0, 4}); // present: keeps the value
    steps.push_back({Op::Copy, 0, 0});    // side 1 shares side 0's chunks
    for (int key = 3; key < 30; key += 5)
        steps.push_back({Op::Assign, 1, key});
    steps.push_back({Op::Index, 1, 10}); // present, in a chunk side 0 still shares
    steps.push_back({Op::Index, 1, 11}); // absent: inserted, then written
    for (int key = 0; key < 20; key += 2)
        steps.push_back({Op::Assign, 0, key}); // overwrite in the original
    steps.push_back({Op::Copy, 1, 0});         // side 2 from side 1
    for (int key = 0; key < 40; ++key)
        steps.push_back({Op::Erase, 2, key}); // thins and joins chunks
    for (int key = 60; key > 40; key -= 3)
        steps.push_back({Op::Assign, 2, key}); // descending: inserts at the front
    steps.push_back({Op::Erase, 1, 100});      // absent
    steps.push_back({Op::Erase, 1, -1});
    for (int key = 0; key < 40; key += 3)
        steps.push_back({Op::Erase, 1, key});
    steps.push_back({Op::Copy, 2, 0}); // side 3 from side 2
    steps.push_back({Op::Clear, 2, 0});
    for (int key = 5; key < 9; ++key)
        steps.push_back({Op::Assign, 2, key});
    for (int key = 41; key < 70; ++key)
        steps.push_back({Op::Assign, 3, key});

    std::vector<std::pair<Small, Reference>> sides(1);
    int serial = 0;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        auto& [map, reference] = sides[step.side];
        const std::string value = "v" + std::to_string(++serial);
        switch (step.op) {
        case Op::Assign: {
            auto [at, inserted] = map.insert_or_assign(step.key, value);
            EXPECT_EQ(inserted, reference.insert_or_assign(step.key, value).second);
            EXPECT_EQ(at->first, step.key);
            EXPECT_EQ(at->second, value);
            break;
        }
        case Op::Emplace: {
            auto [at, inserted] = map.emplace(step.key, value);
            auto expected = reference.emplace(step.key, value);
            EXPECT_EQ(inserted, expected.second);
            EXPECT_EQ(at->second, expected.first->second);
            break;
        }
        case Op::Index:
            map[step.key] = value;
            reference[step.key] = value;
            break;
        case Op::Erase: EXPECT_EQ(map.erase(step.key), reference.erase(step.key)); break;
        case Op::Copy: sides.push_back(sides[step.side]); break;
        case Op::Clear:
            map.clear();
            reference.clear();
            break;
        }
        for (std::size_t side = 0; side < sides.size(); ++side)
            expect_same(sides[side].first, sides[side].second,
                "step " + std::to_string(index) + " side " + std::to_string(side));
    }
    for (std::size_t left = 0; left < sides.size(); ++left)
        for (std::size_t right = 0; right < sides.size(); ++right)
            EXPECT_EQ(sides[left].first == sides[right].first, sides[left].second == sides[right].second);
}

TEST(ChunkedMap, PseudoRandomWritesOnBothSidesOfCopies)
{
    std::vector<std::pair<Small, Reference>> sides(1);
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        auto& [map, reference] = sides[next() % sides.size()];
        const int key = static_cast<int>(next() % 64);
        switch (next() % 8) {
        case 0:
        case 1:
        case 2: map.insert_or_assign(key, std::to_string(round)); reference.insert_or_assign(key, std::to_string(round)); break;
        case 3: map.emplace(key, std::to_string(round)); reference.emplace(key, std::to_string(round)); break;
        case 4:
        case 5:
        case 6: EXPECT_EQ(map.erase(key), reference.erase(key)); break;
        default:
            if (sides.size() < 6)
                sides.push_back(sides[next() % sides.size()]);
            break;
        }
        if (round % 50 == 0)
            for (const auto& [each, expected] : sides)
                expect_same(each, expected, "round " + std::to_string(round));
    }
    for (const auto& [each, expected] : sides)
        expect_same(each, expected, "end");
}

// Keys after every entry skip the search and go to the last chunk: a copy
// taken at any point, whether its last chunk and segment were full or not,
// keeps exactly the entries it had.
TEST(ChunkedMap, AppendsInKeyOrderLeaveEveryEarlierCopyAlone)
{
    std::vector<std::pair<Small, Reference>> copies;
    Small map;
    Reference reference;
    for (int key = 0; key < 70; ++key) {
        if (key % 3 == 0)
            copies.emplace_back(map, reference);
        auto [at, inserted] = key % 2 == 0 ? map.emplace(key, std::to_string(key))
                                            : map.insert_or_assign(key, std::to_string(key));
        reference.emplace(key, std::to_string(key));
        EXPECT_TRUE(inserted);
        EXPECT_EQ(at->first, key);
        EXPECT_EQ(std::next(at), map.end());
    }
    map[70] = "last";
    reference[70] = "last";
    expect_same(map, reference, "appended");
    for (std::size_t index = 0; index < copies.size(); ++index)
        expect_same(copies[index].first, copies[index].second, "copy " + std::to_string(index));
}

TEST(ChunkedMap, EqualityComparesEntriesNotLayout)
{
    Small ascending;
    Small descending;
    for (int key = 0; key < 30; ++key)
        ascending.insert_or_assign(key, std::to_string(key));
    for (int key = 29; key >= 0; --key)
        descending.insert_or_assign(key, std::to_string(key));
    EXPECT_EQ(ascending, descending);
    descending.insert_or_assign(7, "other");
    EXPECT_NE(ascending, descending);
    descending.erase(7);
    EXPECT_NE(ascending, descending);
    EXPECT_EQ(Small{}, Small{});
    EXPECT_EQ((Small{{3, "c"}, {1, "a"}, {3, "d"}}), (Small{{1, "a"}, {3, "c"}}));
}

} // namespace
} // namespace brindlex
