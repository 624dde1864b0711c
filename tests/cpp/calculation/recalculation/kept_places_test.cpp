// The places the kept state holds the precedents by: the pass over every
// formula hands its precedents over by place, and they and the dependents
// turned around from them at the capture are the ones the lists give when
// each precedent's place is found by its key; the lists made from them are
// the ones collected.
#include "brindlex/calculation/recalculation/detail/kept_lists.h"
#include "brindlex/calculation/recalculation/detail/pass_order.h"
#include "brindlex/calculation/recalculation/incremental_state.h"
#include "calculation/recalculation/calc_fixture.h"

#include <algorithm>
#include <functional>
#include <string>

namespace brindlex::calculation::testing {
namespace {

/// One book built, calculated in full and its state kept.
class Book : public CalcTest {
public:
    void TestBody() override {}
    void set(std::string_view a1, std::string_view text, std::uint64_t sheet = 0) { formula(a1, text, sheet); }
    void put(std::string_view a1, double value, std::uint64_t sheet = 0) { number(a1, value, sheet); }
    void dynamic(std::string_view a1, std::string_view text, std::string_view recorded)
    {
        dynamic_formula(a1, text, recorded);
    }
    CalculationOptions& settings() { return options; }
    /// The state kept, with the lists the run collected and whether its
    /// pass handed its precedents over by place.
    struct Kept {
        IncrementalState state;
        DependencyMap lists;
        bool handed_over = false;
    };
    Kept calculate_and_keep()
    {
        auto run = run_full_calculation(snapshot, options, NeverCancelled{});
        EXPECT_TRUE(run.has_value());
        Kept kept;
        kept.lists = run->analysis.dependencies;
        kept.handed_over = run->analysis.pass_places.cover(kept.lists) && !run->analysis.dependency_edges_exceeded();
        auto captured = capture_incremental_state(std::move(run->analysis), NeverCancelled{});
        EXPECT_TRUE(captured.has_value());
        kept.state = std::move(*captured);
        return kept;
    }
};

TEST(KeptPlaces, ThePassOverEveryFormulaHandsItsPrecedentsOverAsTheListsGiveThem)
{
    struct Case {
        const char* name;
        std::function<void(Book&)> build;
        /// Whether the state holds the pass's precedents before an edit asks.
        bool handed_over;
    };
    auto chain_and_columns = [](Book& book) {
        constexpr std::uint32_t rows = 40;
        for (std::uint32_t row = 1; row <= rows; ++row) {
            const std::string n = std::to_string(row);
            book.set("A" + n, "B" + n + "+C" + std::to_string(1 + (row * 17) % rows));
            book.set("C" + n, row == 1 ? "1" : "C" + std::to_string(row - 1) + "+1");
            book.put("B" + n, row);
        }
        // Shared areas named in another order than they were numbered.
        book.set("E1", "SUM(C:C)");
        book.set("E2", "SUM(A1:A40)+SUM(C:C)");
        book.set("E3", "SUM(A1:A40)");
        book.set("E4", "COUNT(A:A)+E3");
    };
    const Case cases[] = {
        {"shared areas and reads far behind and ahead", chain_and_columns, true},
        {"several sheets and a cycle with formulas behind it",
            [](Book& book) {
                book.set("A1", "B1+1");
                book.set("B1", "A1+1");
                book.set("C1", "A1*2");
                book.set("D1", "SUM(Sheet2!A:A)");
                for (std::uint32_t row = 1; row <= 12; ++row)
                    book.set("A" + std::to_string(row), "Sheet1!C1+" + std::to_string(row), 1);
                book.set("B1", "SUM(Sheet1:Sheet2!A1:A12)", 2);
            },
            true},
        {"a recorded spill and its readers",
            [](Book& book) {
                book.dynamic("F1", "SEQUENCE(3)", "F1:F3");
                book.set("G1", "F1#+0");
                book.set("G2", "F2*2");
                book.set("G3", "SUM(F1:F3)");
            },
            true},
        {"no formula reads another", [](Book& book) { book.set("A1", "1+2"); }, true},
        {"a precedent whose formula did not parse",
            [](Book& book) {
                book.set("A1", "1+");
                book.set("A2", "A1+1");
                book.set("A3", "SUM(A1:A2)+A2");
                book.set("B1", "A3*2");
            },
            false},
        {"lists cut short by the edge limit",
            [&](Book& book) {
                chain_and_columns(book);
                book.settings().limits.max_dependency_edges = 30;
            },
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book;
        c.build(book);
        const Book::Kept kept_book = book.calculate_and_keep();
        const IncrementalState& state = kept_book.state;
        const DependencyMap& lists = kept_book.lists;
        EXPECT_EQ(kept_book.handed_over, c.handed_over);
        // The state keeps the places, not the lists: the places are complete
        // before any edit asks, and the lists made from them are the ones
        // the run collected.
        const ReverseDependencyIndex& kept = state.places();
        const ReverseDependencyIndex listed = detail::list_kept_places(lists);
        const std::size_t places = lists.size() + lists.nodes().size();
        ASSERT_EQ(kept.precedent_starts.size(), places + 1);
        EXPECT_EQ(kept.precedent_starts, listed.precedent_starts);
        EXPECT_EQ(kept.precedent_positions, listed.precedent_positions);
        EXPECT_EQ(kept.dependent_starts, listed.dependent_starts);
        EXPECT_EQ(kept.dependent_positions, listed.dependent_positions);
        EXPECT_EQ(kept.unlisted_dependents, listed.unlisted_dependents);
        EXPECT_EQ(kept.unlisted_precedents, listed.unlisted_precedents);
        EXPECT_EQ(*detail::kept_lists(state, nullptr, NeverCancelled{}), lists);
        // A subset pass orders by the kept places as by the lists' own.
        const std::optional<PassPlaces> ordered = detail::kept_pass_places(state, NeverCancelled{});
        const std::optional<PassPlaces> made = place_pass_precedents(lists, NodePlaces::ByNumber, NeverCancelled{});
        ASSERT_TRUE(ordered && made);
        EXPECT_EQ(ordered->formula_keys().data(), state.listed_keys().data());
        EXPECT_TRUE(std::ranges::equal(ordered->formula_keys(), made->formula_keys()));
        EXPECT_EQ(ordered->precedent_starts, made->precedent_starts);
        EXPECT_EQ(ordered->precedent_positions, made->precedent_positions);
        EXPECT_EQ(ordered->unlisted_precedents, made->unlisted_precedents);
        // And those of a part of the formulas, out of order and with a key
        // the lists do not hold, are those formulas' lists.
        std::vector<FormulaKey> some;
        for (std::size_t at = lists.size(); at-- > 0;)
            if (at % 3 == 0)
                some.push_back(lists.keys()[at]);
        some.push_back(FormulaKey{0, 900, 900});
        const FormulaKeySet part(std::move(some));
        const DependencyMap part_lists = *detail::kept_lists(state, &part, NeverCancelled{});
        std::size_t at = 0;
        for (const FormulaKey& key : part) {
            if (!lists.contains(key))
                continue;
            ASSERT_LT(at, part_lists.size());
            EXPECT_EQ(part_lists.keys()[at], key);
            EXPECT_TRUE(std::ranges::equal(part_lists.entry(at).second, lists.at(key)));
            ++at;
        }
        EXPECT_EQ(at, part_lists.size());
        // The places name the lists' precedents: a formula's place, a node's
        // number past them, or the mark of a key the lists do not hold.
        const std::span<const FormulaKey> keys = state.listed_keys();
        for (std::size_t place = 0; place < places; ++place) {
            const std::span<const FormulaKey> list = place < keys.size()
                ? lists.entry(place).second
                : lists.nodes().entry(place - keys.size()).second;
            const std::span<const std::uint32_t> precedents = kept.precedents_of(place);
            ASSERT_EQ(precedents.size(), list.size()) << "place " << place;
            for (std::size_t at = 0; at < list.size(); ++at) {
                const std::uint32_t precedent = precedents[at];
                if (DependencyLists::is_node(list[at]))
                    EXPECT_EQ(precedent, keys.size() + list[at].row);
                else if (precedent == ReverseDependencyIndex::unlisted_precedent)
                    EXPECT_FALSE(lists.contains(list[at]));
                else
                    EXPECT_EQ(keys[precedent], list[at]);
            }
        }
    }
}

} // namespace
} // namespace brindlex::calculation::testing
