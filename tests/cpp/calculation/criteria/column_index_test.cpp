#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/criteria/column_index.h"
#include "brindlex/calculation/functions/support/lookup_column_index.h"

namespace brindlex::calculation::testing {
namespace {

// One index per column serves the criteria walks and the lookups alike, and
// is shared, never copied, by a copied cache (a pass worker's start) and by
// the threads of a pooled pass.
TEST_F(EvalTest, OneColumnIndexIsSharedByItsReaders)
{
    for (std::uint32_t row = 1; row <= 30; ++row)
        set(0, row, 1, n(row % 10));
    // MATCH indexes nothing on its first use; VLOOKUP's is the second.
    EXPECT_EQ(result("MATCH(4,A1:A30,0)"), n(4));
    EXPECT_EQ(result("VLOOKUP(7,A1:A30,1,FALSE)"), n(7));
    ASSERT_TRUE(context.column_caches.indexes);
    ColumnIndexCache& cache = *context.column_caches.indexes;
    const ColumnIndex* built = cache.column(context, 0, 1);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(result("COUNTIF(A:A,4)"), n(3));
    EXPECT_EQ(cache.column(context, 0, 1), built);
    ColumnIndexCache copied = cache;
    EXPECT_EQ(copied.column(context, 0, 1), built);

    // Another thread's cache takes what one of them built, at its own second use.
    context.column_caches.shared = std::make_shared<SharedColumnMemos>();
    ColumnIndexCache first;
    ColumnIndexCache second;
    (void)first.column(context, 0, 1);
    const ColumnIndex* shared = first.column(context, 0, 1);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, built);
    EXPECT_EQ(second.column(context, 0, 1), nullptr);
    EXPECT_EQ(second.column(context, 0, 1), shared);
    // A changed sheet is indexed again.
    set(0, 31, 1, n(4));
    EXPECT_NE(second.column(context, 0, 1), shared);
    context.column_caches.shared.reset();
}

// Where an exact scan stops, from the runs of filled rows: blank rows between,
// before and after them, read forward and backward.
TEST_F(EvalTest, ColumnIndexFindsTheBlankRowsAScanMeets)
{
    // A2:A3, A5 and A8 hold values; A1, A4, A6:A7 and every row past A8 are empty.
    for (std::uint32_t row : {2u, 3u, 5u, 8u})
        set(0, row, 1, n(row));
    set(0, 6, 1, RuntimeValue()); // a stored blank is empty too
    ColumnIndexCache cache;
    (void)cache.column(context, 0, 1);
    const ColumnIndex* column = cache.column(context, 0, 1);
    ASSERT_NE(column, nullptr);
    struct Case {
        std::uint32_t first;
        std::uint32_t last;
        std::optional<std::uint32_t> forward;
        std::optional<std::uint32_t> backward;
    };
    const Case cases[] = {
        {1, 8, 1, 7}, {2, 3, std::nullopt, std::nullopt}, {2, 5, 4, 4}, {5, 5, std::nullopt, std::nullopt},
        {5, 8, 6, 7}, {8, 8, std::nullopt, std::nullopt}, {8, 12, 9, 12}, {20, 30, 20, 30}, {3, 2, std::nullopt, std::nullopt},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(column->first_blank_row(entry.first, entry.last), entry.forward) << entry.first << ":" << entry.last;
        EXPECT_EQ(column->last_blank_row(entry.first, entry.last), entry.backward) << entry.first << ":" << entry.last;
    }
    // 0 meets the first empty row in either direction; 5 its cell unless a blank comes first.
    const auto stop = [&](double lookup, std::uint32_t first, std::uint32_t last, ScanDirection direction) {
        return first_stop(*column, n(lookup), first, last, direction)->row;
    };
    EXPECT_EQ(stop(0, 2, 8, ScanDirection::FirstToLast), std::optional<std::uint32_t>(4));
    EXPECT_EQ(stop(0, 2, 8, ScanDirection::LastToFirst), std::optional<std::uint32_t>(7));
    EXPECT_EQ(stop(5, 5, 8, ScanDirection::FirstToLast), std::optional<std::uint32_t>(5));
    EXPECT_EQ(stop(9, 2, 3, ScanDirection::FirstToLast), std::nullopt);
}

} // namespace
} // namespace brindlex::calculation::testing
