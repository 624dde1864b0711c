#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/criteria/column_index.h"
#include "brindlex/calculation/functions/support/lookup_column_index.h"

#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

// One index per column serves the criteria walks and the lookups alike, and
// is shared, never copied, by a copied cache (a pass worker's start), by the
// threads of a pooled pass and by later runs.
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

    // Another thread's cache, or a later run's, takes the index kept with the
    // column at its first use, until a write reaches the column or moves the
    // sheet's last used row; it is then built again at the second use.
    EXPECT_EQ(ColumnIndexCache().column(context, 0, 1), built);
    struct Case {
        const char* name;
        std::uint32_t row, column;
        bool kept;
    };
    const Case cases[] = {
        {"another column", 5, 2, true},
        {"the column", 3, 1, false},
        {"a row past the last", 31, 2, false},
        {"the column past the last", 32, 1, false},
    };
    const ColumnIndex* before = built;
    for (const Case& test : cases) {
        set(0, test.row, test.column, n(4));
        ColumnIndexCache later;
        const ColumnIndex* first = later.column(context, 0, 1);
        EXPECT_EQ(first, test.kept ? before : nullptr) << test.name;
        const ColumnIndex* second = later.column(context, 0, 1);
        ASSERT_NE(second, nullptr) << test.name;
        EXPECT_EQ(second != before, !test.kept) << test.name;
        EXPECT_EQ(ColumnIndexCache().column(context, 0, 1), second) << test.name;
        before = second;
    }
    context.column_caches = ColumnCaches{};
    EXPECT_EQ(result("COUNTIF(A:A,4)"), n(5));
    EXPECT_EQ(result("MATCH(4,A1:A40,0)"), n(3));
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

// An approximate search over a column of several kinds reads and charges only
// cells of the lookup value's kind, from the index's typed positions once the
// column has one and by peeking before, and settles where the search over
// every cell settles. A fatal error passed over still ends the search.
TEST_F(EvalTest, ApproximateLookupsReadOnlyCellsOfTheLookupKind)
{
    std::vector<RuntimeValue> cells;
    std::uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 97; };
    for (std::uint32_t row = 1; row <= 300; ++row) {
        const std::uint32_t pick = next();
        RuntimeValue value = pick < 50 ? n(row / 3) : pick < 75 ? RuntimeValue::text(std::string(1, char('a' + row % 26)))
            : pick < 82 ? RuntimeValue::boolean(pick % 2 == 0) : pick < 88 ? RuntimeValue::error(FormulaError::NA)
            : RuntimeValue::blank();
        cells.push_back(value);
        set(0, row, 1, value);
        set(0, row, 2, n(row));
    }
    // Where the search over every cell settles, and the reads of cells of the lookup's kind it makes.
    auto expected = [&](const RuntimeValue& lookup, ApproximateOrder order) {
        std::uint64_t typed_reads = 0;
        const RuntimeValue target = lookup.is_blank() ? n(0) : lookup;
        auto found = approximate_position(cells.size(), lookup, order,
            [&](std::uint64_t at) -> std::expected<RuntimeValue, FormulaError> {
                typed_reads += takes_part_in_search(cells[at], target) || is_fatal_error_value(cells[at]) ? 1 : 0;
                return cells[at];
            });
        if (!found)
            return std::pair(RuntimeValue::error(found.error()), typed_reads);
        return std::pair(found->has_value() ? RuntimeValue::number(double(**found + 1))
                                            : RuntimeValue::error(FormulaError::NA),
            typed_reads);
    };
    const char* lookups[] = {"0", "17", "55.5", "1000", "-1", "\"m\"", "\"zz\"", "\"\"", "TRUE", "FALSE", "A400"};
    for (int pass = 0; pass < 2; ++pass) { // the first pass has no index yet, the second has
        for (const char* lookup : lookups) {
            const RuntimeValue value = result(lookup);
            const std::uint64_t own_reads = counters.array_cells;
            // MATCH answers an empty lookup value before any search.
            const bool empty = value.is_blank() || (value.is_text() && value.as_text().empty());
            for (int type : {1, -1}) {
                if (empty)
                    continue;
                const auto [position, reads] = expected(value, type == 1 ? ApproximateOrder::Ascending
                                                                          : ApproximateOrder::Descending);
                EXPECT_EQ(result(std::string("MATCH(") + lookup + ",A1:A300," + std::to_string(type) + ")"), position) << lookup << type;
                EXPECT_EQ(counters.array_cells, own_reads + reads) << lookup << " " << type << " pass " << pass;
            }
            const auto [position, reads] = expected(value, ApproximateOrder::Ascending);
            EXPECT_EQ(result(std::string("VLOOKUP(") + lookup + ",A1:B300,2,TRUE)"), position) << lookup;
            EXPECT_EQ(counters.array_cells, own_reads + reads + (position.is_error() ? 0 : 1)) << lookup;
        }
    }
    ASSERT_NE(column_index_cache(context).column(context, 0, 1), nullptr);
    // A fatal error is no data: met among the cells a search passes over, it is the result.
    // The halving's first midpoint, position 149, holds a text of another
    // kind, and the fatal error stands right above it.
    cells[149] = RuntimeValue::text("q");
    cells[150] = RuntimeValue::error(FormulaError::Unsupported);
    for (std::uint32_t row = 1; row <= 300; ++row)
        if (row == 151)
            store(0, row, 3, workbook::CellValue::error(workbook::ErrorValue::GettingData));
        else
            set(0, row, 3, cells[row - 1]);
    EXPECT_EQ(expected(n(17), ApproximateOrder::Ascending).first, RuntimeValue::error(FormulaError::Unsupported));
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(result("MATCH(17,C1:C300,1)"), RuntimeValue::error(FormulaError::Unsupported)) << pass;
    EXPECT_NE(column_index_cache(context).column(context, 0, 3), nullptr);
}

// The texts' hash finds every key with its rows ascending, case folded,
// through the table's growth, and nothing for a text the column lacks.
TEST_F(EvalTest, ColumnIndexHashesTheTextsOfAColumn)
{
    for (std::uint32_t row = 1; row <= 3000; ++row)
        set(0, row, 1, row % 3 == 0 ? n(row) : t((row % 2 ? "Key" : "KEY") + std::to_string(row % 1000) + "\xC3\x89"));
    ColumnIndexCache cache;
    (void)cache.column(context, 0, 1);
    const ColumnIndex* column = cache.column(context, 0, 1);
    ASSERT_NE(column, nullptr);
    for (std::uint32_t key = 0; key < 1000; ++key) {
        std::vector<std::uint32_t> expected;
        for (std::uint32_t row = key == 0 ? 1000 : key; row <= 3000; row += 1000)
            if (row % 3 != 0)
                expected.push_back(row);
        const std::span<const std::uint32_t> found = column->text_rows_of("key" + std::to_string(key) + "\xC3\xA9");
        EXPECT_EQ(std::vector<std::uint32_t>(found.begin(), found.end()), expected) << key;
    }
    EXPECT_TRUE(column->text_rows_of("key1000\xC3\xA9").empty());
    EXPECT_TRUE(column->text_rows_of("Key1\xC3\x89").empty()); // keys are lower-cased
}

} // namespace
} // namespace brindlex::calculation::testing
