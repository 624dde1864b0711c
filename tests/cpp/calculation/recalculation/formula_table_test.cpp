#include "brindlex/calculation/recalculation/formula_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace brindlex::calculation {
namespace {

FormulaKey key(std::uint64_t sheet, std::uint32_t row, std::uint32_t column) { return {sheet, row, column}; }

std::vector<FormulaKey> items_of(std::span<const FormulaKey> list) { return {list.begin(), list.end()}; }

TEST(FormulaTableTest, FindsEveryKeyAndNothingElse)
{
    const std::map<FormulaKey, std::string> reference{
        {key(0, 1, 1), "a"}, {key(0, 1, 3), "b"}, {key(0, 2, 1), "c"}, {key(1, 1, 1), "d"}};
    FormulaTable<std::string> table;
    for (const auto& [cell, text] : reference)
        table.append(cell, text);
    ASSERT_EQ(table.size(), reference.size());
    auto expected = reference.begin();
    for (const auto& [cell, text] : table) {
        EXPECT_EQ(cell, expected->first);
        EXPECT_EQ(text, expected->second);
        ++expected;
    }
    for (const auto& [cell, text] : reference) {
        ASSERT_TRUE(table.contains(cell));
        EXPECT_EQ(table.at(cell), text);
    }
    // Before the first, between two, past the last.
    for (const FormulaKey& absent : {key(0, 0, 9), key(0, 1, 2), key(0, 3, 0), key(2, 0, 0)}) {
        EXPECT_FALSE(table.contains(absent));
        EXPECT_EQ(table.find(absent), table.end());
    }
    EXPECT_TRUE(FormulaTable<std::string>().empty());
    EXPECT_EQ(FormulaTable<std::string>().find(key(0, 1, 1)), FormulaTable<std::string>().end());
}

TEST(FormulaListsTest, ListsWrittenInPlaceOrCopiedReadBackByFormula)
{
    // Lists of zero, one and three items, the last written after the others
    // are in, as the counting pass of the dependency collection does.
    DependencyLists lists;
    lists.append(key(0, 1, 1), std::span<const FormulaKey>());
    const std::vector<FormulaKey> one{key(0, 1, 1)};
    lists.append(key(0, 2, 1), one);
    lists.append(key(0, 3, 1), 3);
    lists.append(key(1, 1, 1), one);
    std::span<FormulaKey> later = lists.list_of(2);
    ASSERT_EQ(later.size(), 3u);
    later[0] = key(0, 1, 1);
    later[1] = key(0, 2, 1);
    later[2] = key(1, 1, 1);

    EXPECT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists.item_count(), 5u);
    EXPECT_TRUE(lists.at(key(0, 1, 1)).empty());
    EXPECT_EQ(items_of(lists.at(key(0, 2, 1))), one);
    EXPECT_EQ(items_of(lists.at(key(0, 3, 1))), (std::vector<FormulaKey>{key(0, 1, 1), key(0, 2, 1), key(1, 1, 1)}));
    EXPECT_EQ(items_of(lists.at(key(1, 1, 1))), one);
    // An absent formula has no list and reads as an empty one.
    EXPECT_FALSE(lists.contains(key(0, 2, 2)));
    EXPECT_EQ(lists.index_of(key(0, 2, 2)), lists.size());
    EXPECT_TRUE(lists.at(key(0, 2, 2)).empty());
    EXPECT_TRUE(lists.contains(key(0, 1, 1)));

    std::vector<FormulaKey> keys;
    std::size_t items = 0;
    for (const auto& [formula, list] : lists) {
        keys.push_back(formula);
        items += list.size();
    }
    EXPECT_EQ(keys, (std::vector<FormulaKey>{key(0, 1, 1), key(0, 2, 1), key(0, 3, 1), key(1, 1, 1)}));
    EXPECT_EQ(items, 5u);

    // Equal when the same lists are built again; a list that differs in one item is not.
    DependencyLists again;
    for (const auto& [formula, list] : lists)
        again.append(formula, list);
    EXPECT_EQ(again, lists);
    again.list_of(3)[0] = key(0, 3, 1);
    EXPECT_NE(again, lists);
    EXPECT_EQ(DependencyLists(), DependencyLists());
}

TEST(FormulaTableTest, CopiesShareTheRecordsAndAWriteReachesOnlyItsOwn)
{
    // The kept state and a run's analysis hold copies of one table and one
    // set of lists: what one of them writes must not reach the other.
    FormulaTable<std::string> table;
    table.append(key(0, 1, 1), "kept");
    FormulaTable<std::string> copy = table;
    EXPECT_EQ(&*copy.begin(), &*table.begin());
    copy.append(key(0, 2, 1), "added");
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(table.at(key(0, 1, 1)), "kept");

    DependencyLists lists;
    lists.append(key(0, 2, 1), std::vector<FormulaKey>{key(0, 1, 1)});
    DependencyLists written = lists;
    written.list_of(0)[0] = key(0, 1, 2);
    EXPECT_EQ(items_of(lists.at(key(0, 2, 1))), std::vector<FormulaKey>{key(0, 1, 1)});
    EXPECT_EQ(items_of(written.at(key(0, 2, 1))), std::vector<FormulaKey>{key(0, 1, 2)});
    DependencyLists moved = std::move(written);
    EXPECT_EQ(items_of(moved.at(key(0, 2, 1))), std::vector<FormulaKey>{key(0, 1, 2)});
}

TEST(FormulaListsTest, ListsOverAdoptedKeysReadAsListsWithTheirOwn)
{
    // Lists of other items over the same formulas share the keys: they read
    // back as lists that store them, and an append to either list set past
    // the shared keys reaches only its own.
    DependencyLists precedents;
    precedents.append(key(0, 1, 1), std::span<const FormulaKey>());
    precedents.append(key(0, 2, 1), std::vector<FormulaKey>{key(0, 1, 1)});
    precedents.append(key(1, 1, 1), std::vector<FormulaKey>{key(0, 1, 1), key(0, 2, 1)});
    const std::vector<std::vector<int>> items{{7}, {}, {8, 9}};
    FormulaLists<int> adopted;
    adopted.adopt_keys(precedents.shared_keys());
    FormulaLists<int> owned;
    for (std::size_t formula = 0; formula < items.size(); ++formula) {
        adopted.append_unallocated(precedents.keys()[formula], items[formula].size());
        owned.append(precedents.keys()[formula], items[formula]);
    }
    adopted.allocate_items();
    for (std::size_t formula = 0; formula < items.size(); ++formula)
        std::copy(items[formula].begin(), items[formula].end(), adopted.list_of(formula).begin());
    EXPECT_EQ(adopted.keys().data(), precedents.keys().data());
    EXPECT_EQ(adopted, owned);
    for (std::size_t formula = 0; formula < items.size(); ++formula) {
        const std::span<const int> list = adopted.at(precedents.keys()[formula]);
        EXPECT_EQ(std::vector<int>(list.begin(), list.end()), items[formula]);
    }
    EXPECT_FALSE(adopted.contains(key(0, 3, 1)));

    adopted.append(key(2, 1, 1), std::vector<int>{5});
    EXPECT_EQ(adopted.size(), 4u);
    EXPECT_EQ(precedents.size(), 3u);
    EXPECT_FALSE(precedents.contains(key(2, 1, 1)));
    precedents.append(key(3, 1, 1), std::span<const FormulaKey>());
    EXPECT_FALSE(adopted.contains(key(3, 1, 1)));
    EXPECT_EQ(std::vector<int>(adopted.at(key(2, 1, 1)).begin(), adopted.at(key(2, 1, 1)).end()), std::vector<int>{5});
}

} // namespace
} // namespace brindlex::calculation
