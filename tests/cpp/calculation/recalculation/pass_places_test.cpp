// The places a pass over every formula orders by, held by the analysis after
// it: the precedents read from them, a formula's or a widened set's, are the
// ones the precedent lists give, precedents outside the lists included, with
// the lists held or dropped; and the lists made again from them are the
// lists dropped.
#include "calculation/recalculation/calc_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

class PlacedBook : public CalcTest {
public:
    void TestBody() override {}
    void set(std::string_view a1, std::string_view text, std::uint64_t sheet = 0) { formula(a1, text, sheet); }
    void put(std::string_view a1, double value, std::uint64_t sheet = 0) { number(a1, value, sheet); }
    void dynamic(std::string_view a1, std::string_view text, std::string_view recorded)
    {
        dynamic_formula(a1, text, recorded);
    }
    FormulaAnalysis calculate_in_full()
    {
        auto run = run_full_calculation(snapshot, options, NeverCancelled{});
        EXPECT_TRUE(run.has_value());
        return std::move(run->analysis);
    }
};

std::vector<FormulaKey> listed_precedents(const FormulaAnalysis& analysis, const FormulaKey& key)
{
    std::vector<FormulaKey> visited;
    analysis.dependencies.for_each_precedent(analysis.dependencies.at(key),
        [&](const FormulaKey& precedent) { visited.push_back(precedent); });
    return visited;
}

std::vector<FormulaKey> placed_precedents(const FormulaAnalysis& analysis, const FormulaKey& key)
{
    std::vector<FormulaKey> visited;
    for_each_listed_precedent(analysis, key, [&](const FormulaKey& precedent) { visited.push_back(precedent); });
    return visited;
}

TEST(PassPlaces, ReadsByPlaceGiveWhatThePrecedentListsGive)
{
    struct Case {
        const char* name;
        std::function<void(PlacedBook&)> build;
        /// Whether a precedent is a formula cell without a list of its own.
        bool unlisted;
    };
    auto columns = [](PlacedBook& book) {
        constexpr std::uint32_t rows = 30;
        for (std::uint32_t row = 1; row <= rows; ++row) {
            const std::string n = std::to_string(row);
            book.set("A" + n, "B" + n + "+C" + std::to_string(1 + (row * 7) % rows));
            book.set("C" + n, row == 1 ? "1" : "C" + std::to_string(row - 1) + "+1");
            book.put("B" + n, row);
        }
        book.set("E1", "SUM(C:C)");
        book.set("E2", "SUM(A1:A30)+SUM(C:C)");
        book.set("E3", "SUM(A1:A30)+E1");
    };
    const Case cases[] = {
        {"shared areas, reads behind and ahead", columns, false},
        {"a cycle, formulas behind it and other sheets",
            [](PlacedBook& book) {
                book.set("A1", "B1+1");
                book.set("B1", "A1+1");
                book.set("C1", "A1*2");
                book.set("D1", "SUM(Sheet2!A:A)");
                for (std::uint32_t row = 1; row <= 12; ++row)
                    book.set("A" + std::to_string(row), "Sheet1!C1+" + std::to_string(row), 1);
                book.set("B1", "SUM(Sheet1:Sheet2!A1:A12)", 2);
            },
            false},
        {"syntax errors read directly and inside shared areas",
            [&](PlacedBook& book) {
                columns(book);
                book.set("C5", "1+");
                book.set("A9", "SUM(");
                book.set("F1", "C5*2+A9");
                book.set("F2", "C4+C5+C6");
            },
            true},
        {"a recorded spill and its readers",
            [](PlacedBook& book) {
                book.dynamic("F1", "SEQUENCE(3)", "F1:F3");
                book.set("G1", "F1#+0");
                book.set("G2", "F2*2");
                book.set("G3", "SUM(F1:F3)");
            },
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedBook book;
        c.build(book);
        FormulaAnalysis analysis = book.calculate_in_full();
        const PassPlaces& places = analysis.pass_places;
        // The runner reads the places, not the lists, after this pass.
        ASSERT_TRUE(places.made_over(analysis.dependencies));
        EXPECT_EQ(!places.unlisted_precedents.empty(), c.unlisted);
        EXPECT_EQ(places.cover(analysis.dependencies), !c.unlisted);
        const std::span<const FormulaKey> keys = analysis.dependencies.keys();
        for (const FormulaKey& key : keys)
            EXPECT_EQ(placed_precedents(analysis, key), listed_precedents(analysis, key))
                << key.sheet << "/" << key.row << "/" << key.column;
        // A key the lists do not hold has none.
        EXPECT_TRUE(placed_precedents(analysis, FormulaKey{0, 999, 1}).empty());

        // Widened: one key at a time, every third, all of them, with a key
        // outside the lists among them.
        std::vector<std::vector<FormulaKey>> sets;
        for (const FormulaKey& key : keys)
            sets.push_back({key});
        sets.emplace_back();
        for (std::size_t at = 0; at < keys.size(); at += 3)
            sets.back().push_back(keys[at]);
        sets.emplace_back(keys.begin(), keys.end());
        sets.back().push_back(FormulaKey{2, 999, 1});
        std::vector<FormulaKeySet> widened;
        for (const std::vector<FormulaKey>& set : sets) {
            const FormulaKeySet chosen(set);
            const auto by_place = with_precedent_places(chosen, places, NeverCancelled{});
            const auto by_list = with_precedent_keys(chosen, analysis.dependencies, NeverCancelled{});
            ASSERT_TRUE(by_place && by_list);
            EXPECT_TRUE(std::ranges::equal(*by_place, *by_list)) << set.size() << " keys from " << set.front().row;
            widened.push_back(*by_list);
        }

        // With the lists dropped the keys stay, and the reads give the same.
        std::vector<std::vector<FormulaKey>> expected;
        for (const FormulaKey& key : keys)
            expected.push_back(listed_precedents(analysis, key));
        const DependencyMap original = analysis.dependencies;
        drop_lists_the_places_hold(analysis);
        EXPECT_FALSE(analysis.dependencies.holds_lists());
        ASSERT_TRUE(places.made_over(analysis.dependencies));
        const std::span<const FormulaKey> kept_keys = analysis.dependencies.keys();
        ASSERT_EQ(kept_keys.size(), expected.size());
        for (std::size_t at = 0; at < kept_keys.size(); ++at)
            EXPECT_EQ(placed_precedents(analysis, kept_keys[at]), expected[at]);
        for (std::size_t at = 0; at < sets.size(); ++at) {
            const auto by_place = with_listed_precedents(FormulaKeySet(sets[at]), analysis, NeverCancelled{});
            ASSERT_TRUE(by_place);
            EXPECT_TRUE(std::ranges::equal(*by_place, widened[at]));
        }
        // Made again from the places, they are the lists dropped.
        restore_dropped_lists(analysis);
        EXPECT_TRUE(analysis.dependencies.holds_lists());
        EXPECT_TRUE(analysis.dependencies == original);
        EXPECT_TRUE(places.made_over(analysis.dependencies));
    }
}

} // namespace
} // namespace brindlex::calculation::testing
