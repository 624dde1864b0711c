/*
 * Runs approximate_position over small in-memory lines of values and checks where it settles. The
 * search sees its data through a callback, so the search helper can log every position asked for
 * while serving values from a vector. The tests use that log to bound and compare reads, and the
 * settled position to check kind matching, both sort orders and unsorted input. The last test
 * calls approximate_position directly, because the helper expects success and would fail on the
 * errors wanted there.
 */
#include "brindlex/calculation/criteria/approximate_search.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace brindlex::calculation {
namespace {

RuntimeValue search_number(double value) { return RuntimeValue::number(value); }
RuntimeValue search_text(std::string_view value) { return RuntimeValue::text(value); }

struct Search {
    // Zero-based; nullopt when no value qualifies.
    std::optional<std::uint64_t> position;
    // Positions in the order they were asked for, repeats included, so a second read of a value
    // shows up.
    std::vector<std::uint64_t> reads;
};

Search search(const std::vector<RuntimeValue>& values, const RuntimeValue& lookup, ApproximateOrder order)
{
    Search out;
    auto found = approximate_position(values.size(), lookup, order,
        [&](std::uint64_t position) -> std::expected<RuntimeValue, FormulaError> {
            // The vector is indexed without a bounds check, so this relies on the search asking
            // only for positions below the size passed to it.
            out.reads.push_back(position);
            return values[position];
        });
    EXPECT_TRUE(found.has_value());
    // An error also becomes nullopt here, but the expectation above has already failed the test by
    // then.
    out.position = found.value_or(std::nullopt);
    return out;
}

// A sorted line of 1000 numbers is settled in about log2(1000) reads, the
// last of equal values wins, and no value is read twice, even when values of
// other kinds stand between.
TEST(ApproximateSearch, HalvesASortedLineAndReadsEachValueOnce)
{
    std::vector<RuntimeValue> sorted;
    for (int i = 0; i < 1000; ++i)
        sorted.push_back(search_number(i / 2)); // 0, 0, 1, 1, ...
    const Search found = search(sorted, search_number(300), ApproximateOrder::Ascending);
    // 300 stands at positions 600 and 601, since i / 2 gives 300 for both.
    EXPECT_EQ(found.position, 601u);
    EXPECT_LE(found.reads.size(), 11u);

    std::vector<RuntimeValue> mixed;
    for (int i = 0; i < 200; ++i)
        mixed.push_back(i % 3 == 0 ? search_number(i) : search_text("x"));
    const Search skipping = search(mixed, search_number(100), ApproximateOrder::Ascending);
    // Numbers stand at multiples of 3 and equal their position, so 99 is the last one not above
    // 100.
    EXPECT_EQ(skipping.position, 99u);
    // A set drops repeats, so equal sizes mean no position was read twice.
    EXPECT_EQ(std::set<std::uint64_t>(skipping.reads.begin(), skipping.reads.end()).size(), skipping.reads.size());
}

TEST(ApproximateSearch, ConsidersOnlyTheLookupKind)
{
    struct Case {
        std::vector<RuntimeValue> values;
        RuntimeValue lookup;
        ApproximateOrder order;
        std::optional<std::uint64_t> expected;
    };
    // NA is passed over like a value of another kind, unlike the fatal error in the last test.
    const RuntimeValue na = RuntimeValue::error(FormulaError::NA);
    // A blank lookup counts as 0: it finds the number 0, yet matches no blank cell. With 1, 5, 2
    // and lookup 2, the middle 5 is too large, so the search goes left and settles on 1 at
    // position 0, never meeting the equal 2.
    const Case cases[] = {
        {{search_number(3), search_number(7), search_number(12), search_number(18), search_text("Text")}, search_text("7"), ApproximateOrder::Ascending, std::nullopt},
        {{search_number(3), search_number(7), search_number(12), search_number(18), search_text("Text")}, search_number(13), ApproximateOrder::Ascending, 2u},
        {{search_text("a"), search_number(1), search_text("c"), search_number(2), search_text("e")}, search_text("d"), ApproximateOrder::Ascending, 2u},
        {{search_number(1), na, na, search_number(1), na}, search_number(2), ApproximateOrder::Ascending, 3u},
        {{RuntimeValue::blank(), search_number(5), RuntimeValue::blank()}, RuntimeValue::blank(), ApproximateOrder::Ascending,
            std::nullopt},
        {{search_number(0), search_number(5)}, RuntimeValue::blank(), ApproximateOrder::Ascending, 0u},
        {{RuntimeValue::boolean(false), search_number(1), RuntimeValue::boolean(true)}, RuntimeValue::boolean(true),
            ApproximateOrder::Ascending, 2u},
        {{search_number(9), search_number(7), search_number(5), search_number(5), search_number(3)}, search_number(5), ApproximateOrder::Descending, 3u},
        {{search_number(9), search_text("a"), search_number(7), search_number(5), search_number(3)}, search_number(6), ApproximateOrder::Descending, 2u},
        {{search_number(9), search_number(7)}, search_number(10), ApproximateOrder::Descending, std::nullopt},
        // Unsorted: where the halving lands, not the first or the closest value;
        // an equal value met ends it.
        {{search_number(5), search_number(3), search_number(1)}, search_number(3), ApproximateOrder::Ascending, 1u},
        {{search_number(1), search_number(5), search_number(2)}, search_number(2), ApproximateOrder::Ascending, 0u},
        {{}, search_number(1), ApproximateOrder::Ascending, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(search(cases[i].values, cases[i].lookup, cases[i].order).position, cases[i].expected) << "case " << i;
}

TEST(ApproximateSearch, ReadErrorsAndFatalValuesEndTheSearch)
{
    auto failing = approximate_position(4, search_number(1), ApproximateOrder::Ascending,
        [](std::uint64_t) -> std::expected<RuntimeValue, FormulaError> {
            return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
        });
    EXPECT_EQ(failing.error(), resource_limit_error(LimitKind::ArrayCells));
    // Here the read itself succeeds and the value it returns is the fatal error, which must still
    // come back as the search's error.
    auto fatal = approximate_position(3, search_number(1), ApproximateOrder::Ascending,
        [](std::uint64_t) -> std::expected<RuntimeValue, FormulaError> {
            return RuntimeValue::error(FormulaError::Unsupported);
        });
    EXPECT_EQ(fatal.error(), FormulaError::Unsupported);
}

} // namespace
} // namespace brindlex::calculation
