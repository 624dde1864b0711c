/*
 * Checks how sheet values rank against one another and how lists of positions are sorted by that
 * ranking. The ranking is tested pair by pair first; the sorting tests build on it, handing over a
 * list of row positions and one or more single-column key arrays. The sorts rearrange the position
 * list in place and leave the keys alone, so the expected results are positions, not values.
 * Success or failure comes back as a FormulaError, and a list is compared only after NoError has
 * been confirmed.
 */
#include "brindlex/calculation/functions/support/sort_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

namespace brindlex::calculation {
namespace {

RuntimeValue num(double value) { return RuntimeValue::number(value); }
RuntimeValue txt(std::string_view value) { return RuntimeValue::text(value); }
RuntimeValue err(FormulaError value) { return RuntimeValue::error(value); }

struct PairCase {
    RuntimeValue left;
    RuntimeValue right;
    Ordering expected;
};

TEST(SortOrder, ComparesAcrossAndWithinKinds)
{
    // Across kinds the order is blank, number, text, logical, error, whatever the contents: 999
    // comes before the text "10". Within a kind, -0.0 comes before 0.0, texts that differ only in
    // case are equal, and FALSE comes before TRUE. Errors have a ranking of their own, in which
    // resource limit errors of different kinds tie and sit between Ref and Spill.
    const PairCase cases[] = {
        {RuntimeValue::blank(), RuntimeValue::blank(), Ordering::Equal},
        {RuntimeValue::blank(), num(-1e300), Ordering::Less},
        {err(FormulaError::NA), RuntimeValue::blank(), Ordering::Greater},
        {num(999), txt("10"), Ordering::Less},
        {txt("10"), RuntimeValue::boolean(false), Ordering::Less},
        {RuntimeValue::boolean(true), err(FormulaError::Div0), Ordering::Less},
        {num(-0.0), num(0.0), Ordering::Less},
        {num(-2), num(-1), Ordering::Less},
        {num(3), num(-1), Ordering::Greater},
        {txt("apple"), txt("APPLE"), Ordering::Equal},
        {txt("A"), txt("b"), Ordering::Less},
        {txt("ab"), txt("a"), Ordering::Greater},
        {RuntimeValue::boolean(false), RuntimeValue::boolean(true), Ordering::Less},
        {err(FormulaError::Div0), err(FormulaError::NA), Ordering::Less},
        {err(FormulaError::Calc), err(FormulaError::Div0), Ordering::Less},
        {err(FormulaError::Value), err(FormulaError::Unsupported), Ordering::Greater},
        {err(resource_limit_error(LimitKind::ArrayCells)), err(resource_limit_error(LimitKind::TextBytes)),
         Ordering::Equal},
        {err(FormulaError::Ref), err(resource_limit_error(LimitKind::ArrayCells)), Ordering::Less},
        {err(resource_limit_error(LimitKind::ArrayCells)), err(FormulaError::Spill), Ordering::Less},
    };
    for (const PairCase& c : cases)
        EXPECT_EQ(compare_sort_values(c.left, c.right), c.expected)
            << static_cast<int>(c.left.kind()) << " vs " << static_cast<int>(c.right.kind());
}

// Puts each value in a row of its own, so that position i in an index list stands for values[i].
RuntimeArray column_of(std::vector<RuntimeValue> values)
{
    RuntimeArray array;
    // The count is taken before the vector is moved into the array; after the move it would no
    // longer give the number of rows.
    array.rows = static_cast<std::uint32_t>(values.size());
    array.columns = 1;
    array.values = std::move(values);
    return array;
}

std::vector<std::uint32_t> identity(std::size_t count)
{
    std::vector<std::uint32_t> indices(count);
    std::iota(indices.begin(), indices.end(), 0u);
    return indices;
}

TEST(SortOrder, SortsByKeyStablyInBothDirections)
{
    // 3, "b", TRUE, blank, #N/A, "A", -1, "apple", "APPLE"
    const RuntimeArray keys = column_of({num(3), txt("b"), RuntimeValue::boolean(true), RuntimeValue::blank(),
                                         err(FormulaError::NA), txt("A"), num(-1), txt("apple"), txt("APPLE")});
    const CancellationPoll never;
    struct Case {
        SortDirection direction;
        std::vector<std::uint32_t> expected;
    };
    // Ascending starts with the blank (3), then -1 and 3 (6, 0), the texts (5, 7, 8, 1), TRUE (2)
    // and #N/A (4). Descending is not that list read backwards: "apple" and "APPLE" tie, so 7
    // stays before 8 in both directions.
    const Case cases[] = {
        {SortDirection::Ascending, {3, 6, 0, 5, 7, 8, 1, 2, 4}},
        {SortDirection::Descending, {4, 2, 1, 7, 8, 5, 0, 6, 3}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> indices = identity(keys.rows);
        ASSERT_EQ(sort_indices_by_key(indices, keys, SortAxis::Rows, 0, c.direction, never), FormulaError::NoError);
        EXPECT_EQ(indices, c.expected);
    }
}

TEST(SortOrder, LongListsStayStable)
{
    // 1000 rows with keys i % 7: every run of equal keys keeps ascending positions.
    std::vector<RuntimeValue> values;
    for (int i = 0; i < 1000; ++i)
        values.push_back(num(i % 7));
    const RuntimeArray keys = column_of(std::move(values));
    std::vector<std::uint32_t> indices = identity(keys.rows);
    ASSERT_EQ(sort_indices_by_key(indices, keys, SortAxis::Rows, 0, SortDirection::Descending, CancellationPoll{}),
              FormulaError::NoError);
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const double a = keys.values[indices[i - 1]].as_number();
        const double b = keys.values[indices[i]].as_number();
        // Both conditions are strict, so checking neighbours is enough to prove the whole order,
        // and a position that occurred twice would fail as well.
        ASSERT_TRUE(a > b || (a == b && indices[i - 1] < indices[i])) << i;
    }
}

TEST(SortOrder, SeveralKeysAndStoppingErrors)
{
    const RuntimeArray first = column_of({num(1), num(1), num(2)});
    const RuntimeArray second = column_of({txt("b"), txt("a"), txt("c")});
    // The first key leaves rows 0 and 1 tied at 1, and the descending second key puts "b" before
    // "a", which gives 0, 1, 2. Were the second key ignored or applied first, "c" in row 2 or the
    // tie would tell only part of the story. The keys point at the arrays, which must outlive the
    // sort.
    const SortKey keys[] = {{&first, SortDirection::Ascending}, {&second, SortDirection::Descending}};
    std::vector<std::uint32_t> indices = identity(3);
    ASSERT_EQ(sort_key_order(indices, keys, SortAxis::Rows, CancellationPoll{}), FormulaError::NoError);
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2}));

    const RuntimeArray limited = column_of({num(1), err(resource_limit_error(LimitKind::ArrayCells))});
    const RuntimeArray ordinary = column_of({err(FormulaError::Div0), num(1)});
    indices = identity(2);
    // A resource limit error among the keys is handed back as the result of the sort, whereas Div0
    // below is an ordinary value that sorts after the number.
    const SortKey stop[] = {{&limited, SortDirection::Ascending}};
    EXPECT_EQ(sort_key_order(indices, stop, SortAxis::Rows, CancellationPoll{}),
              resource_limit_error(LimitKind::ArrayCells));
    indices = identity(2);
    const SortKey sorted[] = {{&ordinary, SortDirection::Ascending}};
    ASSERT_EQ(sort_key_order(indices, sorted, SortAxis::Rows, CancellationPoll{}), FormulaError::NoError);
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{1, 0}));
}

TEST(SortOrder, CancellationStopsTheSort)
{
    std::atomic<bool> flag{true};
    std::vector<std::uint32_t> indices = {3, 1, 2, 0};
    // A flag already set ends the sort with the iteration limit's error. The second run reuses the
    // same list, so the stopped run must have left all four positions in it.
    EXPECT_EQ(sort_index_order(indices, CancellationPoll(&flag)), resource_limit_error(LimitKind::FunctionIterations));
    flag = false;
    ASSERT_EQ(sort_index_order(indices, CancellationPoll(&flag)), FormulaError::NoError);
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

} // namespace
} // namespace brindlex::calculation
