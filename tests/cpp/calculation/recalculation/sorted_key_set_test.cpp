// Sorted key sets and the precedent widening over them, against std::set.
#include "brindlex/calculation/recalculation/sorted_key_set.h"

#include "brindlex/calculation/recalculation/dependency.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace brindlex::calculation {
namespace {

std::vector<FormulaKey> as_vector(const std::set<FormulaKey>& keys) { return {keys.begin(), keys.end()}; }

TEST(SortedKeySetTest, MergesAsASetUnionInEveryOrder)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::set<FormulaKey> expected;
        FormulaKeySet merged;
        for (int batch = 0; batch < 4; ++batch) {
            std::vector<FormulaKey> keys;
            // Small ranges repeat keys within and across batches.
            const auto count = random() % 6;
            const std::uint32_t base = (round % 3 == 0) ? static_cast<std::uint32_t>(batch * 10) : 0;
            for (std::size_t i = 0; i < count; ++i)
                keys.push_back(FormulaKey{random() % 2, base + static_cast<std::uint32_t>(random() % 8), 1});
            expected.insert(keys.begin(), keys.end());
            merged.merge(FormulaKeySet(keys));
        }
        EXPECT_EQ(std::vector<FormulaKey>(merged.begin(), merged.end()), as_vector(expected));
        for (const FormulaKey& key : expected)
            EXPECT_TRUE(merged.contains(key));
        EXPECT_FALSE(merged.contains(FormulaKey{5, 1, 1}));
    }
}

// Random ascending lists over a few sheets, some lists equal (as whole-column
// readers have), some precedents with no list of their own, and shared area
// nodes that lists name after their cells.
TEST(SortedKeySetTest, WideningEqualsTheTreeWidening)
{
    std::mt19937 random(11);
    for (int round = 0; round < 100; ++round) {
        std::vector<FormulaKey> formulas;
        for (std::uint32_t row = 1; row <= 60; ++row)
            if (random() % 3 != 0)
                formulas.push_back(FormulaKey{row % 2, row, 1 + row % 3});
        std::sort(formulas.begin(), formulas.end());
        std::set<FormulaKey> shared;
        for (int i = 0; i < 20; ++i)
            shared.insert(FormulaKey{random() % 2, static_cast<std::uint32_t>(random() % 70), 2});
        DependencyMap dependencies;
        // Two shared area nodes, named by some lists after their cells.
        for (std::uint32_t node = 0; node < 2; ++node) {
            std::set<FormulaKey> members;
            for (int i = 0; i < 15; ++i)
                members.insert(formulas[random() % formulas.size()]);
            const std::vector<FormulaKey> cells = as_vector(members);
            dependencies.nodes().append(DependencyLists::node_key(node), std::span<const FormulaKey>(cells));
        }
        for (const FormulaKey& key : formulas) {
            std::set<FormulaKey> precedents;
            if (random() % 4 == 0) {
                precedents = shared;
            } else {
                const auto count = random() % 12;
                for (std::size_t i = 0; i < count; ++i)
                    precedents.insert(formulas[random() % formulas.size()]);
                if (random() % 5 == 0)
                    precedents.insert(FormulaKey{3, static_cast<std::uint32_t>(random() % 9), 4});
            }
            for (std::uint32_t node = 0; node < 2; ++node)
                if (random() % 3 == 0)
                    precedents.insert(DependencyLists::node_key(node));
            const std::vector<FormulaKey> list = as_vector(precedents);
            dependencies.append(key, std::span<const FormulaKey>(list));
        }
        std::set<FormulaKey> keys;
        const auto count = random() % 20;
        for (std::size_t i = 0; i < count; ++i)
            keys.insert(random() % 4 == 0 ? FormulaKey{2, static_cast<std::uint32_t>(random() % 5), 9}
                                          : formulas[random() % formulas.size()]);
        auto tree = with_precedents(keys, dependencies, NeverCancelled{});
        auto walked = with_precedent_keys(keys, dependencies, NeverCancelled{});
        auto from_sorted = with_precedent_keys(FormulaKeySet(as_vector(keys)), dependencies, NeverCancelled{});
        ASSERT_TRUE(tree && walked && from_sorted);
        EXPECT_EQ(std::vector<FormulaKey>(walked->begin(), walked->end()), as_vector(*tree));
        EXPECT_EQ(*walked, *from_sorted);
    }
}

// A few keys of a large map reach few formulas, which the widening keeps
// without a mark per formula; many keys reach enough to take the marks part
// way through. Lists repeat precedents across each other and name a node
// whose cells they also list, so the repeats must collapse either way.
TEST(SortedKeySetTest, WideningOfFewAndOfManyKeysOfALargeMap)
{
    constexpr std::uint32_t formula_count = 3000;
    std::mt19937 random(5);
    DependencyMap dependencies;
    std::vector<FormulaKey> node_cells;
    for (std::uint32_t row = 1; row <= formula_count; row += 97)
        node_cells.push_back(FormulaKey{0, row, 1});
    dependencies.nodes().append(DependencyLists::node_key(0), std::span<const FormulaKey>(node_cells));
    for (std::uint32_t row = 1; row <= formula_count; ++row) {
        std::set<FormulaKey> precedents;
        for (int i = 0; i < 3; ++i)
            precedents.insert(FormulaKey{0, 1 + static_cast<std::uint32_t>(random() % formula_count), 1});
        if (row % 5 == 0)
            precedents.insert(FormulaKey{1, row, 1}); // a cell without a list
        if (row % 7 == 0)
            precedents.insert(DependencyLists::node_key(0));
        const std::vector<FormulaKey> list = as_vector(precedents);
        dependencies.append(FormulaKey{0, row, 1}, std::span<const FormulaKey>(list));
    }
    for (const std::size_t key_count : {1, 3, 20, 400}) {
        std::set<FormulaKey> keys;
        for (std::size_t i = 0; i < key_count; ++i)
            keys.insert(FormulaKey{0, 7 * (1 + static_cast<std::uint32_t>(random() % (formula_count / 7))), 1});
        auto tree = with_precedents(keys, dependencies, NeverCancelled{});
        auto walked = with_precedent_keys(FormulaKeySet(as_vector(keys)), dependencies, NeverCancelled{});
        ASSERT_TRUE(tree && walked);
        EXPECT_EQ(std::vector<FormulaKey>(walked->begin(), walked->end()), as_vector(*tree)) << key_count;
    }
}

} // namespace
} // namespace brindlex::calculation
