// The walk over every formula cell: its order, and where a cancel stops it.
#include "brindlex/calculation/recalculation/formula_cell_walk.h"

#include "brindlex/common/cancellation_countdown.h"
#include "calculation/recalculation/calc_fixture.h"

#include <vector>

namespace brindlex::calculation::testing {
namespace {

// Records a key for each visit of the two walks over a small snapshot and compares the keys with
// the expected order. The first test checks for_each_formula_cell against a list written by hand;
// the second takes that walk's keys as the measure for for_each_formula_view. Both cut walks short
// with a token that cancels after a set number of polls, so a skipped cell or an extra poll shows
// as a different prefix or completion flag.
class FormulaCellWalkTest : public CalcTest {};

TEST_F(FormulaCellWalkTest, VisitsInKeyOrderAndStopsAtTheCancellingPoll)
{
    // B2 is stored before A1 so that storing order cannot pass for key order; the literal A2 must
    // cost neither a visit nor a poll.
    formula("B2", "1");
    formula("A1", "1");
    number("A2", 1);
    formula("A1", "1", 1);
    const std::vector<FormulaKey> all = {cell("A1"), cell("B2"), cell("A1", 1)};
    struct Case {
        std::uint64_t polls_before_cancel;
        SheetPoll sheet_poll;
        std::size_t visited;
        bool completed;
    };
    // Per cell: A1, B2, Sheet2!A1. Per sheet as well: S1, A1, B2, S2, A1, S3.
    const std::vector<Case> cases = {
        {0, SheetPoll::No, 0, false},
        {2, SheetPoll::No, 2, false},
        {3, SheetPoll::No, 3, true},
        {1, SheetPoll::Yes, 0, false},
        {2, SheetPoll::Yes, 1, false},
        {4, SheetPoll::Yes, 2, false},
        {5, SheetPoll::Yes, 3, false},
        {6, SheetPoll::Yes, 3, true},
    };
    for (const Case& test : cases) {
        CountdownCancellation token(test.polls_before_cancel);
        std::vector<FormulaKey> visited;
        const bool completed = for_each_formula_cell(snapshot, token,
            [&](std::size_t position, const workbook::Sheet&, std::uint32_t row, std::uint32_t column) {
                visited.push_back(FormulaKey{position, row, column});
            },
            test.sheet_poll);
        EXPECT_EQ(completed, test.completed) << test.polls_before_cancel;
        // The poll comes before the visit, so the cell whose poll cancels is left out: with 4
        // polls and sheets polled too, S1, A1, B2 and S2 pass, Sheet2!A1 cancels and two keys
        // remain.
        EXPECT_EQ(visited, std::vector<FormulaKey>(all.begin(), all.begin() + test.visited))
            << test.polls_before_cancel;
    }
    // A visit that polls on its own and answers cancelled ends the walk.
    std::vector<FormulaKey> visited;
    // The token never cancels here, so only the false from the second visit can stop the walk,
    // after that cell is recorded.
    EXPECT_FALSE(for_each_formula_cell(snapshot, NeverCancelled{},
        [&](std::size_t position, const workbook::Sheet&, std::uint32_t row, std::uint32_t column) {
            visited.push_back(FormulaKey{position, row, column});
            return visited.size() < 2;
        }));
    EXPECT_EQ(visited, std::vector<FormulaKey>(all.begin(), all.begin() + 2));
}

TEST_F(FormulaCellWalkTest, TheWalkWithViewsVisitsAsTheWalkOfKeysWhicheverWayItReadsASheet)
{
    // Sheet1 is mostly formulas (read in one pass), Sheet2 mostly literals
    // (a lookup per formula), Sheet3 has none.
    formula("B2", "1");
    formula("A1", "1");
    number("A2", 1);
    formula("C3", "2");
    for (std::uint32_t row = 1; row <= 40; ++row)
        number("D" + std::to_string(row), row, 1);
    // Rows order before columns: E1 must come before A5, though it is stored later and lies
    // further right.
    formula("A5", "1", 1);
    formula("E1", "1", 1);
    std::vector<FormulaKey> keys;
    ASSERT_TRUE(for_each_formula_cell(snapshot, NeverCancelled{},
        [&](std::size_t position, const workbook::Sheet&, std::uint32_t row, std::uint32_t column) {
            keys.push_back(FormulaKey{position, row, column});
        }));
    ASSERT_EQ(keys.size(), 5u);
    // The bound is inclusive: five formulas take five polls, so 5 completes, while 3 stops between
    // the sheets, after C3.
    for (std::uint64_t polls = 0; polls <= keys.size(); ++polls) {
        CountdownCancellation token(polls);
        std::vector<FormulaKey> visited;
        const bool completed = for_each_formula_view(snapshot, token,
            [&](std::size_t position, const workbook::Sheet&, const workbook::CellView& view) {
                EXPECT_TRUE(view.is_formula());
                visited.push_back(FormulaKey{position, view.row(), view.column()});
            });
        EXPECT_EQ(completed, polls == keys.size()) << polls;
        EXPECT_EQ(visited, std::vector<FormulaKey>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(polls)))
            << polls;
    }
}

} // namespace
} // namespace brindlex::calculation::testing
