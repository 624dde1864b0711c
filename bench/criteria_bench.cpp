// A sheet of 100,000 rows (key text, category text, number) and 10,000
// SUMIFS with two criteria, 10,000 COUNTIF and 10,000 MATCH(..., 0) over it,
// each evaluated once; prints evaluations/s per function and cell tests/s.
// Then the criteria book: 50,000 SUMIFS and COUNTIFS over 200,000 rows
// (pairs of a region of 4 and a category of 2,000, date windows of 1 to 30
// days over five years, a window within a region), each evaluated once in
// one context, as a calculation pass would (aim: 10x faster than the walks
// before the criteria indexes). Regions and categories are short codes: a
// walk's wildcard steps over 200,000 longer texts pass the default step
// budget of one call.
#include "brindlex/calculation/criteria/column_index.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/workbook/snapshot.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace brindlex::calculation;
namespace workbook = brindlex::workbook;

namespace {

// The COUNTIF text in main spells out A1:A100000, so a change here has to be made there too.
constexpr std::uint32_t rows = 100000;
constexpr int calls = 10000;
constexpr int categories = 20;

// Gives each row used here a different key, since 1000003 is prime and larger than any row: row 1
// gives K007919, row 127 gives K005710. The product must fit in 32 bits, which holds up to row
// 542362; the largest row asked for is 400000.
std::string key_of(std::uint32_t row)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "K%06u", row * 7919 % 1000003);
    return buffer;
}

// Totals over one call of run. A result that is not a number adds to errors and leaves the
// checksum alone, so two runs over the same formulas can be compared by both.
struct Figures {
    double seconds = 0;
    std::uint64_t cells = 0;
    double checksum = 0;
    std::size_t errors = 0;
};

// Parses every formula before the clock starts, so the time is that of evaluation alone. All
// formulas share the caller's context, and a text that does not parse ends the process.
Figures run(const EvaluationContext& context, const std::vector<std::string>& formulas)
{
    std::vector<ParsedFormula> parsed;
    parsed.reserve(formulas.size());
    for (const std::string& text : formulas) {
        auto formula = parse_formula(text, CalculationLimits{});
        if (!formula) {
            std::printf("%s does not parse\n", text.c_str());
            std::exit(1);
        }
        parsed.push_back(std::move(*formula));
    }
    Figures figures;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        // New counters for each formula, so what one formula is charged does not add to the next.
        // The evaluation fills them through the frame, and they are read right after it.
        EvaluationCounters counters;
        auto frame = EvaluationFrame::root(counters, CancellationPoll(), 0, static_cast<std::uint32_t>(i + 1), 10);
        EvaluatedScalar result = evaluate_formula_result(context, frame, parsed[i].expression());
        figures.cells += counters.array_cells;
        if (result.value.is_number())
            figures.checksum += result.value.as_number();
        else
            ++figures.errors;
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return figures;
}

// Divides by the constant calls, so it fits only a run of exactly that many formulas. The criteria
// book has 12500 of each kind and prints its own lines.
void report(const char* name, const Figures& figures)
{
    std::printf("%-8s %10.0f evaluations/s  %12.0f cell tests/s  (%.3f s, %llu cells, checksum %.0f, errors %zu)\n",
        name, calls / figures.seconds, figures.cells / figures.seconds, figures.seconds,
        static_cast<unsigned long long>(figures.cells), figures.checksum, figures.errors);
}

// The cost of indexing a column of distinct texts and numbers, per row, at
// three sizes: it should not grow with the rows.
void index_growth()
{
    for (std::uint32_t size : {100000u, 200000u, 400000u}) {
        WorkbookSnapshot snapshot = workbook::new_workbook();
        workbook::Sheet& sheet = snapshot.sheets[0];
        for (std::uint32_t row = 1; row <= size; ++row) {
            workbook::set_cell(sheet, row, 1, workbook::CellValue::text(key_of(row)), {});
            // The same number that key_of puts in the text, so this column has no repeats either.
            workbook::set_cell(sheet, row, 2, workbook::CellValue::number(row * 7919 % 1000003), {});
        }
        workbook::used_range(sheet);
        EvaluationContext context;
        context.snapshot = &snapshot;
        context.column_extents.resize(1);
        // The first index is the sheet, counted from 0, the second the column, counted from 1; the
        // value is the last filled row.
        context.column_extents[0][1] = size;
        context.column_extents[0][2] = size;
        const auto start = std::chrono::steady_clock::now();
        // A new cache for each size, so no index is carried over from the smaller sheet.
        ColumnIndexCache cache;
        for (std::uint32_t column = 1; column <= 2; ++column)
            for (int use = 0; use < 2; ++use)
                (void)cache.column(context, 0, column);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The time covers both columns but is divided by the rows once, so a row here means one
        // text and one number.
        std::printf("index of %u texts and %u numbers: %.1f ms, %.0f ns a row\n", size, size, seconds * 1000,
            seconds * 1e9 / size);
    }
}

// The criteria book of bench/python/calc_compare.py, evaluated in place.
void criteria_book()
{
    constexpr std::uint32_t book_rows = 200000;
    constexpr int book_formulas = 50000;
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    const char* titles[] = {"Id", "Region", "Category", "Date", "Amount"};
    for (std::uint32_t column = 1; column <= 5; ++column)
        workbook::set_cell(sheet, 1, column, workbook::CellValue::text(titles[column - 1]), {});
    for (std::uint32_t index = 0; index < book_rows; ++index) {
        // Row 1 holds the titles, so the data fills rows 2 to 200001.
        const std::uint32_t row = index + 2;
        workbook::set_cell(sheet, row, 1, workbook::CellValue::number(index + 1), {});
        // Regions repeat in the order N, W, E, S as the index grows.
        workbook::set_cell(sheet, row, 2, workbook::CellValue::text(std::string(1, "NSEW"[index * 7 % 4])), {});
        // 13 and 2000 share no factor, so each category falls on 100 rows, 2000 apart. As 2000 is
        // a multiple of 4, all rows of a category lie in one region.
        workbook::set_cell(sheet, row, 3, workbook::CellValue::text("c" + std::to_string(index * 13 % 2000)), {});
        // Dates are the serials 45000 to 46825, each on 109 or 110 rows.
        workbook::set_cell(sheet, row, 4, workbook::CellValue::number(45000 + index * 37 % 1826), {});
        // Amounts are quarters from 0 to 249.75, which a double holds exactly, so a sum does not
        // depend on the order in which rows are added.
        workbook::set_cell(sheet, row, 5, workbook::CellValue::number((index * 7919 % 1000) / 4.0), {});
    }
    workbook::used_range(sheet);
    EvaluationContext context;
    context.snapshot = &snapshot;
    context.column_extents.resize(1);
    for (std::uint32_t column = 1; column <= 5; ++column)
        context.column_extents[0][column] = book_rows + 1;
    const std::string last = std::to_string(book_rows + 1);
    // column('E') gives $E$2:$E$200001, the data without its title.
    auto column = [&](char letter) { return std::string("$") + letter + "$2:$" + letter + "$" + last; };
    std::vector<std::string> kinds[4];
    for (int index = 0; index < book_formulas; ++index) {
        // Each formula of a kind its own criteria, so no walk is remembered from another.
        const int k = index / 4;
        // A pair matches either 100 rows or none, because a category has only one region. For k =
        // 0 the pair is N and c0, which share 100 rows; for k = 1 it is S and c1, but c1 lies in
        // W, so the result is 0.
        const std::string region = std::string("\"") + "NSEW"[(k / 2000 + k) % 4] + "\"";
        const std::string category = "\"c" + std::to_string(k % 2000) + "\"";
        const int start = 45000 + k % 1800;
        // k stays below 12500, so k / 1800 is 0 to 6 and the windows last 1 to 7 days. For k =
        // 1805 the start is 45005 and the length 2, which takes in 45005 and 45006.
        const int length = 1 + k / 1800 % 30;
        const std::string window = column('D') + ",\">=" + std::to_string(start) + "\"," + column('D') + ",\"<"
            + std::to_string(start + length) + "\"";
        // The four kinds take turns and share each k, so the COUNTIFS of a pair asks for the same
        // region and category as the SUMIFS before it.
        switch (index % 4) {
        case 0:
            kinds[0].push_back("SUMIFS(" + column('E') + "," + column('B') + "," + region + "," + column('C') + ","
                + category + ")");
            break;
        case 1: kinds[1].push_back("COUNTIFS(" + column('B') + "," + region + "," + column('C') + "," + category + ")"); break;
        case 2: kinds[2].push_back("COUNTIFS(" + window + ")"); break;
        default: kinds[3].push_back("SUMIFS(" + column('E') + "," + window + "," + column('B') + "," + region + ")");
        }
    }
    // These names must stay in the order of the cases above, since both are indexed by kind.
    const char* names[] = {"SUMIFS region & category", "COUNTIFS region & category", "COUNTIFS date window",
        "SUMIFS window in a region"};
    double seconds = 0;
    std::uint64_t cells = 0;
    for (int kind = 0; kind < 4; ++kind) {
        const Figures figures = run(context, kinds[kind]);
        // Adds up the evaluation times only, so building and parsing the formulas stay out of the
        // total.
        seconds += figures.seconds;
        cells += figures.cells;
        std::printf("  %-28s %6zu calls %8.3f s  %9.0f cells charged a call  (checksum %.0f, errors %zu)\n",
            names[kind], kinds[kind].size(), figures.seconds,
            static_cast<double>(figures.cells) / static_cast<double>(kinds[kind].size()), figures.checksum,
            figures.errors);
    }
    std::printf("criteria book, %d formulas over %u rows: %.3f s (%llu cells charged)\n", book_formulas, book_rows,
        seconds, static_cast<unsigned long long>(cells));
}

} // namespace

int main()
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= rows; ++row) {
        workbook::set_cell(sheet, row, 1, workbook::CellValue::text(key_of(row)), {});
        workbook::set_cell(sheet, row, 2, workbook::CellValue::text("cat" + std::to_string(row % categories)), {});
        workbook::set_cell(sheet, row, 3, workbook::CellValue::number(row % 97), {});
    }
    workbook::used_range(sheet);
    EvaluationContext context;
    context.snapshot = &snapshot;
    context.column_extents.resize(1);
    for (std::uint32_t column = 1; column <= 3; ++column)
        context.column_extents[0][column] = rows;

    std::vector<std::string> sumifs, countif, match;
    for (int i = 0; i < calls; ++i) {
        // i * 9 stays below 100000, so the rows are 1, 10, 19 and on to 89992, with no key asked
        // for twice. Each key is on one row, so the COUNTIF checksum should be 10000 and the MATCH
        // checksum the sum of these rows, 449965000.
        std::uint32_t row = static_cast<std::uint32_t>(i) * 9 % rows + 1;
        std::string key = "\"";
        key += key_of(row);
        key += '"';
        // An even i asks for the row's own category and an odd i for the next one, so half of the
        // SUMIFS find no row. For i = 0 it is row 1 with cat1, which sums to 1; for i = 1 it is
        // row 10 with cat11, while that row holds cat10.
        std::string category = "\"cat" + std::to_string((row + i % 2) % categories) + "\"";
        sumifs.push_back("SUMIFS(C:C,A:A," + key + ",B:B," + category + ")");
        countif.push_back("COUNTIF(A1:A100000," + key + ")");
        match.push_back("MATCH(" + key + ",A:A,0)");
    }
    auto start = std::chrono::steady_clock::now();
    Figures a = run(context, sumifs);
    Figures b = run(context, countif);
    Figures c = run(context, match);
    // Spans the three runs whole, parsing included, so it is more than the sum of their own
    // seconds.
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report("SUMIFS", a);
    report("COUNTIF", b);
    report("MATCH", c);
    std::printf("all %d calls: %.3f s (%.0f cell tests/s)\n", 3 * calls, total,
        (a.cells + b.cells + c.cells) / total);
    index_growth();
    criteria_book();
    return 0;
}
