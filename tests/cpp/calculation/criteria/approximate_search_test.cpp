#include "brindlex/calculation/criteria/approximate_search.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace brindlex::calculation {
namespace {

RuntimeValue n(double value) { return RuntimeValue::number(value); }
RuntimeValue t(std::string_view text) { return RuntimeValue::text(text); }

struct Search {
    std::optional<std::uint64_t> position;
    std::vector<std::uint64_t> reads;
};

Search search(const std::vector<RuntimeValue>& values, const RuntimeValue& lookup, ApproximateOrder order)
{
    Search out;
    auto found = approximate_position(values.size(), lookup, order,
        [&](std::uint64_t position) -> std::expected<RuntimeValue, FormulaError> {
            out.reads.push_back(position);
            return values[position];
        });
    EXPECT_TRUE(found.has_value());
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
        sorted.push_back(n(i / 2)); // 0, 0, 1, 1, ...
    const Search found = search(sorted, n(300), ApproximateOrder::Ascending);
    EXPECT_EQ(found.position, 601u);
    EXPECT_LE(found.reads.size(), 11u);

    std::vector<RuntimeValue> mixed;
    for (int i = 0; i < 200; ++i)
        mixed.push_back(i % 3 == 0 ? n(i) : t("x"));
    const Search skipping = search(mixed, n(100), ApproximateOrder::Ascending);
    EXPECT_EQ(skipping.position, 99u);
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
    const RuntimeValue na = RuntimeValue::error(FormulaError::NA);
    const Case cases[] = {
        {{n(3), n(7), n(12), n(18), t("Text")}, t("7"), ApproximateOrder::Ascending, std::nullopt},
        {{n(3), n(7), n(12), n(18), t("Text")}, n(13), ApproximateOrder::Ascending, 2u},
        {{t("a"), n(1), t("c"), n(2), t("e")}, t("d"), ApproximateOrder::Ascending, 2u},
        {{n(1), na, na, n(1), na}, n(2), ApproximateOrder::Ascending, 3u},
        {{RuntimeValue::blank(), n(5), RuntimeValue::blank()}, RuntimeValue::blank(), ApproximateOrder::Ascending,
            std::nullopt},
        {{n(0), n(5)}, RuntimeValue::blank(), ApproximateOrder::Ascending, 0u},
        {{RuntimeValue::boolean(false), n(1), RuntimeValue::boolean(true)}, RuntimeValue::boolean(true),
            ApproximateOrder::Ascending, 2u},
        {{n(9), n(7), n(5), n(5), n(3)}, n(5), ApproximateOrder::Descending, 3u},
        {{n(9), t("a"), n(7), n(5), n(3)}, n(6), ApproximateOrder::Descending, 2u},
        {{n(9), n(7)}, n(10), ApproximateOrder::Descending, std::nullopt},
        // Unsorted: where the halving lands, not the first or the closest value.
        {{n(5), n(3), n(1)}, n(3), ApproximateOrder::Ascending, 2u},
        {{n(1), n(5), n(2)}, n(2), ApproximateOrder::Ascending, 0u},
        {{}, n(1), ApproximateOrder::Ascending, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(search(cases[i].values, cases[i].lookup, cases[i].order).position, cases[i].expected) << "case " << i;
}

TEST(ApproximateSearch, ReadErrorsAndFatalValuesEndTheSearch)
{
    auto failing = approximate_position(4, n(1), ApproximateOrder::Ascending,
        [](std::uint64_t) -> std::expected<RuntimeValue, FormulaError> {
            return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
        });
    EXPECT_EQ(failing.error(), resource_limit_error(LimitKind::ArrayCells));
    auto fatal = approximate_position(3, n(1), ApproximateOrder::Ascending,
        [](std::uint64_t) -> std::expected<RuntimeValue, FormulaError> {
            return RuntimeValue::error(FormulaError::Unsupported);
        });
    EXPECT_EQ(fatal.error(), FormulaError::Unsupported);
}

} // namespace
} // namespace brindlex::calculation
