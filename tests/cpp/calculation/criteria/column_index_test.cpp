#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/criteria/column_index.h"
#include "brindlex/calculation/functions/support/lookup_column_index.h"

#include <algorithm>
#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

// Where the search over every cell settles (its 1-based position, or the
// error), and the reads of cells of the lookup's kind it makes.
std::pair<RuntimeValue, std::uint64_t> search_over_every_cell(const std::vector<RuntimeValue>& cells,
    const RuntimeValue& lookup, ApproximateOrder order)
{
    std::uint64_t typed_reads = 0;
    const RuntimeValue target = lookup.is_blank() ? RuntimeValue::number(0) : lookup;
    auto found = approximate_position(cells.size(), lookup, order,
        [&](std::uint64_t at) -> std::expected<RuntimeValue, FormulaError> {
            typed_reads += takes_part_in_search(cells[at], target) || is_fatal_error_value(cells[at]) ? 1 : 0;
            return cells[at];
        });
    if (!found)
        return {RuntimeValue::error(found.error()), typed_reads};
    return {found->has_value() ? RuntimeValue::number(double(**found + 1)) : RuntimeValue::error(FormulaError::NA),
        typed_reads};
}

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
                const auto [position, reads] = search_over_every_cell(
                    cells, value, type == 1 ? ApproximateOrder::Ascending : ApproximateOrder::Descending);
                EXPECT_EQ(result(std::string("MATCH(") + lookup + ",A1:A300," + std::to_string(type) + ")"), position) << lookup << type;
                EXPECT_EQ(counters.array_cells, own_reads + reads) << lookup << " " << type << " pass " << pass;
            }
            const auto [position, reads] = search_over_every_cell(cells, value, ApproximateOrder::Ascending);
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
    EXPECT_EQ(search_over_every_cell(cells, n(17), ApproximateOrder::Ascending).first,
        RuntimeValue::error(FormulaError::Unsupported));
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(result("MATCH(17,C1:C300,1)"), RuntimeValue::error(FormulaError::Unsupported)) << pass;
    EXPECT_NE(column_index_cache(context).column(context, 0, 3), nullptr);
}

// HLOOKUP and MATCH along a row, and LOOKUP over a range in each of its forms,
// read and charge only cells of the lookup value's kind (the row's index
// serves a row as the column's serves a column), and settle where the search
// over every cell settles; LOOKUP reads its answer by position.
TEST_F(EvalTest, LookupsAlongRowsAndLookupReadOnlyCellsOfTheLookupKind)
{
    constexpr std::uint32_t length = 300;
    std::vector<RuntimeValue> cells;
    std::uint32_t seed = 11;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 97; };
    for (std::uint32_t at = 1; at <= length; ++at) {
        const std::uint32_t pick = next();
        cells.push_back(pick < 50 ? n(at / 3) : pick < 75 ? RuntimeValue::text(std::string(1, char('a' + at % 26)))
                : pick < 82 ? RuntimeValue::boolean(pick % 2 == 0) : pick < 88 ? RuntimeValue::error(FormulaError::NA)
                : RuntimeValue::blank());
    }
    // The line across row 3 (or 6) with answers in the row below, and down
    // A11:A310 (or D11:D310) with answers in the column beside.
    auto lay_out = [&](std::uint32_t row, std::uint32_t column) {
        for (std::uint32_t at = 1; at <= length; ++at) {
            set(0, row, at, cells[at - 1]);
            set(0, row + 1, at, n(at));
            set(0, 10 + at, column, cells[at - 1]);
            set(0, 10 + at, column + 1, n(at));
        }
    };
    lay_out(3, 1);
    struct Form {
        const char* formula; // `@` stands for the lookup value
        bool answer_read;    // a found position reads one cell more
        bool descending = false;
    };
    const Form forms[] = {
        {"HLOOKUP(@,A3:KN4,2,TRUE)", true},
        {"MATCH(@,A3:KN3,1)", false},
        {"MATCH(@,A3:KN3,-1)", false, true},
        {"LOOKUP(@,A3:KN3,A4:KN4)", true},
        {"LOOKUP(@,A3:KN4)", true},
        {"LOOKUP(@,A11:A310,B11:B310)", true},
        {"LOOKUP(@,A11:B310)", true},
        {"LOOKUP(@,A11:A310,A4:KN4)", true},
    };
    const char* lookups[] = {"0", "17", "55.5", "1000", "-1", "\"m\"", "\"zz\"", "TRUE", "FALSE", "A400"};
    auto check = [&](const char* lookup, const Form& form, int pass, bool moved = false) {
        std::string formula = form.formula;
        formula.replace(formula.find('@'), 1, lookup);
        const std::pair<const char*, const char*> moves[] = {{"A3:", "A6:"}, {"A4:", "A7:"}, {"KN3", "KN6"},
            {"KN4", "KN7"}, {"A11:A310", "D11:D310"}, {"A11:B", "D11:E"}, {"B11:B310", "E11:E310"}};
        for (const auto& [from, to] : moves)
            if (const std::size_t at = formula.find(from); moved && at != std::string::npos)
                formula.replace(at, std::string_view(from).size(), to);
        const RuntimeValue value = result(lookup);
        const std::uint64_t own_reads = counters.array_cells;
        if (value.is_blank() && formula.starts_with("MATCH"))
            return; // MATCH answers an empty lookup value before any search
        const auto [position, reads] = search_over_every_cell(
            cells, value, form.descending ? ApproximateOrder::Descending : ApproximateOrder::Ascending);
        EXPECT_EQ(result(formula), position) << formula << " pass " << pass;
        EXPECT_EQ(counters.array_cells, own_reads + reads + (form.answer_read && !position.is_error() ? 1 : 0))
            << formula << " pass " << pass;
    };
    for (int pass = 0; pass < 2; ++pass) // the first pass has no index yet, the second has
        for (const char* lookup : lookups)
            for (const Form& form : forms)
                check(lookup, form, pass);
    EXPECT_NE(column_index_cache(context).row(context, 0, 3), nullptr);
    EXPECT_NE(column_index_cache(context).column(context, 0, 1), nullptr);

    // A fatal error above the first midpoint, of another kind, ends each
    // search; LOOKUP's, met anywhere in its line, before it reads a cell.
    cells[149] = RuntimeValue::text("q");
    cells[150] = RuntimeValue::error(FormulaError::Unsupported);
    lay_out(6, 4);
    store(0, 6, 151, workbook::CellValue::error(workbook::ErrorValue::GettingData));
    store(0, 161, 4, workbook::CellValue::error(workbook::ErrorValue::GettingData));
    EXPECT_EQ(search_over_every_cell(cells, n(17), ApproximateOrder::Ascending).first,
        RuntimeValue::error(FormulaError::Unsupported));
    for (int pass = 0; pass < 3; ++pass) {
        for (const Form& form : forms) {
            if (!std::string_view(form.formula).starts_with("LOOKUP"))
                check("17", form, pass, true);
        }
        for (const char* formula : {"LOOKUP(1000,D11:D310)", "LOOKUP(\"a\",A6:KN6,A7:KN7)", "LOOKUP(TRUE,D11:E310)"}) {
            EXPECT_EQ(result(formula), RuntimeValue::error(FormulaError::Unsupported)) << formula << " pass " << pass;
            EXPECT_EQ(counters.array_cells, 0u) << formula << " pass " << pass;
        }
    }
    EXPECT_NE(column_index_cache(context).row(context, 0, 6), nullptr);

    // A row holding a formula, or one an array formula can fill, keeps the walk.
    set_formula(0, 4, 5, false);
    ColumnIndexCache cache;
    for (int use = 0; use < 2; ++use)
        EXPECT_EQ(cache.row(context, 0, 4), nullptr);
    EXPECT_NE((void(cache.row(context, 0, 3)), cache.row(context, 0, 3)), nullptr);
    set_formula(0, 2, 5, true);
    ColumnIndexCache after_array;
    for (int use = 0; use < 2; ++use)
        EXPECT_EQ(after_array.row(context, 0, 3), nullptr);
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


// The rows of a kind, kept as their run while they follow each other, count
// and read back as a search of the whole list does: a run alone, a run
// broken late or at once, single rows, and rows near the top of the range.
TEST(AscendingRows, CountsAsASearchOfEveryRow)
{
    const std::vector<std::vector<std::uint32_t>> cases = {{}, {7}, {2, 3, 4, 5, 6}, {2, 3, 4, 5, 9, 10, 12},
        {1, 3}, {5, 6, 7, 8, 9, 10, 11, 200000}, {4294967290u, 4294967291u, 4294967295u}};
    for (const std::vector<std::uint32_t>& rows : cases) {
        AscendingRows kept;
        for (std::uint32_t row : rows)
            kept.push_back(row);
        kept.shrink_to_fit();
        ASSERT_EQ(kept.size(), rows.size());
        for (std::size_t at = 0; at < rows.size(); ++at)
            EXPECT_EQ(kept[at], rows[at]);
        std::vector<std::uint64_t> probes = {0, 1, 4294967296ull};
        for (std::uint32_t row : rows)
            probes.insert(probes.end(), {std::uint64_t{row} - 1, row, std::uint64_t{row} + 1});
        for (std::uint64_t probe : probes) {
            const auto below = std::lower_bound(rows.begin(), rows.end(), probe) - rows.begin();
            const auto through = std::upper_bound(rows.begin(), rows.end(), probe) - rows.begin();
            EXPECT_EQ(kept.count_below(probe), static_cast<std::size_t>(below)) << probe;
            EXPECT_EQ(kept.count_through(probe), static_cast<std::size_t>(through)) << probe;
        }
    }
}

// Every cell stands outside the cycles: the reads are the ordinary ones, but
// a column of formulas is never indexed while a cycle is evaluated as read.
class NoCycles final : public OnDemandReads {
public:
    [[nodiscard]] OnDemandRead read(CellKey) const override { return OnDemandRead::Outside; }
    void read_unvalued() const override {}
};

// A column of formulas valued by the run is indexed over those values: each
// lookup and criteria reader gives the value and charges of the cell-by-cell
// road, and the column takes that road again while a formula of it has no
// value, while a cycle is evaluated, and after a value it read changes.
TEST_F(EvalTest, AColumnOfFormulasIsIndexedOverTheRunsValues)
{
    // Column A: formulas valued with every kind (a blank result is stored as
    // 0), literal texts in every seventh row and two empty rows; B: numbers.
    for (std::uint32_t row = 1; row <= 200; ++row) {
        set(0, row, 2, n(row * 10));
        if (row == 40 || row == 41)
            continue;
        if (row % 7 == 0) {
            set(0, row, 1, t("Lit" + std::to_string(row % 5)));
            continue;
        }
        set_formula(0, row, 1, false);
        const std::uint32_t pick = row % 11;
        const RuntimeValue value = pick < 5 ? n(row / 3) : pick < 8 ? t((row % 2 ? "Key" : "KEY") + std::to_string(row % 9))
            : pick == 8 ? RuntimeValue::boolean(row % 2 == 0) : pick == 9 ? n(0)
            : RuntimeValue::error(row % 3 == 0 ? FormulaError::Div0 : FormulaError::NA);
        context.calculated_values.insert_or_assign(CellKey{0, row, 1}, value);
    }
    const char* readers[] = {"MATCH(20,A1:A200,0)", "MATCH(\"key4\",A:A,0)", "MATCH(\"lit3\",A1:A200,0)",
        "MATCH(\"nothing\",A1:A200,0)", "MATCH(TRUE,A1:A200,0)", "MATCH(0,A2:A200,0)", "MATCH(30,A1:A200,1)",
        "MATCH(\"Key5\",A1:A200,-1)", "VLOOKUP(44,A1:B200,2,FALSE)", "VLOOKUP(\"KEY7\",A:B,2,FALSE)",
        "VLOOKUP(25,A1:B200,2,TRUE)", "XMATCH(\"key2\",A1:A200)", "XLOOKUP(10,A1:A200,B1:B200,\"none\",0,-1)",
        "XLOOKUP(\"lit1\",A1:A200,B1:B200)", "LOOKUP(50,A1:A200,B1:B200)", "COUNTIF(A1:A200,\"key3\")",
        "COUNTIF(A:A,\">20\")", "SUMIF(A1:A200,30,B1:B200)", "COUNTIFS(A1:A200,\">=5\",A1:A200,\"<40\")",
        "SUMIFS(B1:B200,A1:A200,\"Key1\")", "MATCH(7,A100:A200,0)", "MATCH(66,A1:A200,0)"};
    struct Read {
        RuntimeValue value;
        std::uint64_t cells = 0;
        std::uint64_t iterations = 0;
    };
    auto read = [&](const char* reader) {
        const RuntimeValue value = result(reader);
        return Read{value, counters.array_cells, counters.function_iterations};
    };
    const NoCycles no_cycles;
    auto walked = [&](const char* reader) {
        context.column_caches = ColumnCaches{};
        context.on_demand = &no_cycles;
        const Read found = read(reader);
        EXPECT_EQ(column_index_cache(context).column(context, 0, 1), nullptr) << reader;
        context.on_demand = nullptr;
        return found;
    };
    auto expect_indexed_reads = [&] {
        for (const char* reader : readers) {
            const Read walk = walked(reader);
            context.column_caches = ColumnCaches{};
            (void)column_index_cache(context).column(context, 0, 1);
            ASSERT_NE(column_index_cache(context).column(context, 0, 1), nullptr) << reader;
            const Read indexed = read(reader);
            EXPECT_EQ(indexed.value, walk.value) << reader;
            EXPECT_EQ(indexed.cells, walk.cells) << reader;
            EXPECT_EQ(indexed.iterations, walk.iterations) << reader;
        }
    };
    expect_indexed_reads();

    // A formula without its value keeps the column from being indexed, until it has one.
    context.column_caches = ColumnCaches{};
    set_formula(0, 41, 1, false);
    ColumnIndexCache& cache = column_index_cache(context);
    (void)cache.column(context, 0, 1);
    EXPECT_EQ(cache.column(context, 0, 1), nullptr);
    EXPECT_EQ(result("MATCH(13,A1:A200,0)"), walked("MATCH(13,A1:A200,0)").value);
    context.calculated_values.insert_or_assign(CellKey{0, 41, 1}, n(13));
    ColumnIndexCache& valued = column_index_cache(context);
    (void)valued.column(context, 0, 1);
    EXPECT_NE(valued.column(context, 0, 1), nullptr);
    EXPECT_EQ(result("MATCH(13,A1:A200,0)"), n(41));
    // A value given again reaches the readers of the index built before it.
    context.calculated_values.insert_or_assign(CellKey{0, 39, 1}, n(13));
    EXPECT_EQ(result("MATCH(13,A1:A200,0)"), n(39));
    EXPECT_NE(valued.column(context, 0, 1), nullptr);
    expect_indexed_reads();
    // A value that stands for a missing result is the result of the readers that meet it.
    context.calculated_values.insert_or_assign(CellKey{0, 150, 1}, RuntimeValue::error(FormulaError::Unsupported));
    expect_indexed_reads();
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

// A row of formulas valued by the run is indexed over those values as a
// column is: the lookups along it, exact and approximate, give the value and
// charges of the cell-by-cell road, and the row takes that road again while a
// formula of it has no value and after a value it read changes.
TEST_F(EvalTest, ARowOfFormulasIsIndexedOverTheRunsValues)
{
    // Row 1: formulas valued with every kind, literal texts in every seventh
    // column and two empty columns; row 2: numbers.
    for (std::uint32_t column = 1; column <= 60; ++column) {
        set(0, 2, column, n(column * 10));
        if (column == 40 || column == 41)
            continue;
        if (column % 7 == 0) {
            set(0, 1, column, t("Lit" + std::to_string(column % 5)));
            continue;
        }
        set_formula(0, 1, column, false);
        const std::uint32_t pick = column % 11;
        const RuntimeValue value = pick < 5 ? n(column / 3)
            : pick < 8                      ? t((column % 2 ? "Key" : "KEY") + std::to_string(column % 9))
            : pick == 8                     ? RuntimeValue::boolean(column % 2 == 0)
            : pick == 9                     ? n(0)
                                            : RuntimeValue::error(column % 3 == 0 ? FormulaError::Div0 : FormulaError::NA);
        context.calculated_values.insert_or_assign(CellKey{0, 1, column}, value);
    }
    const char* readers[] = {"HLOOKUP(20,A1:BH2,2,FALSE)", "HLOOKUP(\"key4\",A1:BH2,2,FALSE)",
        "HLOOKUP(\"lit3\",A1:BH2,2,FALSE)", "HLOOKUP(\"nothing\",A1:BH2,2,FALSE)", "HLOOKUP(TRUE,A1:BH2,2,FALSE)",
        "HLOOKUP(0,B1:BH2,2,FALSE)", "HLOOKUP(44,A1:BH2,2,FALSE)", "HLOOKUP(30,A1:BH2,2,TRUE)",
        "HLOOKUP(\"KEY7\",A1:BH2,2)", "XLOOKUP(10,A1:BH1,A2:BH2,\"none\",0,-1)", "XLOOKUP(\"lit1\",A1:BH1,A2:BH2)",
        "XLOOKUP(16,1:1,2:2)", "XLOOKUP(\"Key5\",A1:BH1,A2:BH2,\"none\",0,-1)", "MATCH(30,A1:BH1,1)",
        "MATCH(\"Key5\",A1:BH1,-1)", "MATCH(7,A1:BH1,0)", "MATCH(\"key4\",A1:BH1,0)", "MATCH(\"lit3\",1:1,0)",
        "MATCH(\"nothing\",A1:BH1,0)", "MATCH(TRUE,A1:BH1,0)", "MATCH(44,AM1:BH1,0)", "LOOKUP(50,A1:BH1,A2:BH2)", "HLOOKUP(7,CV1:DA2,2,FALSE)",
        "HLOOKUP(66,A1:BH2,2,FALSE)", "COUNTIF(A1:BH1,\"key4\")", "COUNTIF(1:1,20)", "COUNTIF(B1:AL1,\">10\")",
        "COUNTIF(1:1,\"lit3\")"};
    struct Read {
        RuntimeValue value;
        std::uint64_t cells = 0;
        std::uint64_t iterations = 0;
    };
    auto read = [&](const char* reader) {
        const RuntimeValue value = result(reader, 0, 5, 1);
        return Read{value, counters.array_cells, counters.function_iterations};
    };
    const NoCycles no_cycles;
    auto walked = [&](const char* reader) {
        context.column_caches = ColumnCaches{};
        context.on_demand = &no_cycles;
        const Read found = read(reader);
        EXPECT_EQ(column_index_cache(context).row(context, 0, 1), nullptr) << reader;
        context.on_demand = nullptr;
        return found;
    };
    auto expect_indexed_reads = [&] {
        for (const char* reader : readers) {
            const Read walk = walked(reader);
            context.column_caches = ColumnCaches{};
            (void)column_index_cache(context).row(context, 0, 1);
            ASSERT_NE(column_index_cache(context).row(context, 0, 1), nullptr) << reader;
            const Read indexed = read(reader);
            EXPECT_EQ(indexed.value, walk.value) << reader;
            EXPECT_EQ(indexed.cells, walk.cells) << reader;
            EXPECT_EQ(indexed.iterations, walk.iterations) << reader;
        }
    };
    expect_indexed_reads();

    // A formula without its value keeps the row from being indexed, until it has one.
    context.column_caches = ColumnCaches{};
    set_formula(0, 1, 41, false);
    ColumnIndexCache& cache = column_index_cache(context);
    (void)cache.row(context, 0, 1);
    EXPECT_EQ(cache.row(context, 0, 1), nullptr);
    EXPECT_EQ(result("HLOOKUP(13,AM1:BH2,2,FALSE)"), walked("HLOOKUP(13,AM1:BH2,2,FALSE)").value);
    context.calculated_values.insert_or_assign(CellKey{0, 1, 41}, n(13));
    ColumnIndexCache& valued = column_index_cache(context);
    (void)valued.row(context, 0, 1);
    EXPECT_NE(valued.row(context, 0, 1), nullptr);
    EXPECT_EQ(result("HLOOKUP(13,AM1:BH2,2,FALSE)"), n(410));
    // A value given again reaches the readers of the index built before it.
    context.calculated_values.insert_or_assign(CellKey{0, 1, 39}, n(13));
    EXPECT_EQ(result("HLOOKUP(13,AM1:BH2,2,FALSE)"), n(390));
    EXPECT_NE(valued.row(context, 0, 1), nullptr);
    expect_indexed_reads();
    // A value that stands for a missing result is the result of the readers that meet it.
    context.calculated_values.insert_or_assign(CellKey{0, 1, 50}, RuntimeValue::error(FormulaError::Unsupported));
    expect_indexed_reads();
}

} // namespace
} // namespace brindlex::calculation::testing
