// A sheet of 100,000 rows (key text, number) and 10,000 VLOOKUP(..., FALSE),
// 10,000 XLOOKUP, one SORT and one UNIQUE of the whole key column; prints
// calls/s and rows/s against the aim (the 20,000 lookups under 0.5 s, the
// SORT under 50 ms, on one core). Then 2,000 approximate VLOOKUPs of a number
// over 100,000 texts (aim: each reads a logarithmic number of cells) and
// 1,000 binary XMATCHes over 1,000,000 sorted texts (aim: under 1 s).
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

// The formula texts below spell this number out, as in A1:A100000, so a change here has to be made
// there as well.
constexpr std::uint32_t rows = 100000;
// Also the divisor in report_calls, and the 20,000 in the printed summary is twice this value.
constexpr int calls = 10000;

// Makes keys that are distinct but out of order: 1000003 is prime and larger than the row count,
// so no two rows share a remainder. Row 1 gives K007919, and row 127 gives 1005713 % 1000003 =
// 5710, so K005710. The product fits 32 bits up to row 542,362, well past the rows used here.
std::string key_of(std::uint32_t row)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "K%06u", row * 7919 % 1000003);
    return buffer;
}

// Ends the program on a formula that does not parse, so the runs below time evaluation only and
// never have to handle a syntax error.
ParsedFormula parsed_or_exit(const std::string& text)
{
    auto formula = parse_formula(text, CalculationLimits{});
    if (!formula) {
        std::printf("%s does not parse\n", text.c_str());
        std::exit(1);
    }
    // The formula lives inside the local result object, so a plain return would not move it out;
    // the move has to be written.
    return std::move(*formula);
}

// The checksum depends on the run: run_scalars adds up the numeric results, run_array stores the
// number of rows returned.
struct Figures {
    double seconds = 0;
    std::uint64_t cells = 0;
    double checksum = 0;
    std::size_t errors = 0;
};

// Parses every formula before the clock starts, then evaluates them in order on one thread.
// Counters are new for each formula, so the work of one call is not carried into the next, and
// their cell counts are summed here.
Figures run_scalars(const EvaluationContext& context, const std::vector<std::string>& formulas)
{
    std::vector<ParsedFormula> parsed;
    parsed.reserve(formulas.size());
    for (const std::string& text : formulas)
        parsed.push_back(parsed_or_exit(text));
    Figures figures;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        EvaluationCounters counters;
        auto frame = EvaluationFrame::root(counters, CancellationPoll(), 0, static_cast<std::uint32_t>(i + 1), 10);
        EvaluatedScalar result = evaluate_formula_result(context, frame, parsed[i].expression());
        figures.cells += counters.array_cells;
        // Anything that is not a number counts as an error, a text result included, so a formula
        // that correctly returns text also shows up in the error figure.
        if (result.value.is_number())
            figures.checksum += result.value.as_number();
        else
            ++figures.errors;
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return figures;
}

// One array formula; the checksum is its row count.
Figures run_array(const EvaluationContext& context, const std::string& text)
{
    const ParsedFormula parsed = parsed_or_exit(text);
    Figures figures;
    EvaluationCounters counters;
    auto frame = EvaluationFrame::root(counters, CancellationPoll(), 0, 1, 10);
    const auto start = std::chrono::steady_clock::now();
    ArrayResult result = evaluate_formula_cell(context, frame, parsed.expression());
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cells = counters.array_cells;
    // On failure the checksum stays 0 and the error count becomes 1; the program goes on.
    if (result)
        figures.checksum = result->array.rows;
    else
        ++figures.errors;
    return figures;
}

// Divides by the constant for the number of calls, so it fits only runs of exactly that many
// formulas. The later runs use other counts and print their own lines. The rows/s column is cells
// read per second.
void report_calls(const char* name, const Figures& figures)
{
    std::printf("%-8s %10.0f calls/s  %14.0f rows/s  (%.3f s, %llu cells read, checksum %.0f, errors %zu)\n", name,
        calls / figures.seconds, static_cast<double>(figures.cells) / figures.seconds, figures.seconds,
        static_cast<unsigned long long>(figures.cells), figures.checksum, figures.errors);
}

// The rate is over input rows, while the checksum is rows out: 0.05 s prints as 50.0 ms and
// 2,000,000 rows/s.
void report_array(const char* name, const Figures& figures)
{
    std::printf("%-8s %10.1f ms  %14.0f rows/s  (%.0f rows out, errors %zu)\n", name, figures.seconds * 1000,
        rows / figures.seconds, figures.checksum, figures.errors);
}

} // namespace

int main()
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= rows; ++row) {
        workbook::set_cell(sheet, row, 1, workbook::CellValue::text(key_of(row)), {});
        workbook::set_cell(sheet, row, 2, workbook::CellValue::number(row % 97), {});
    }
    workbook::used_range(sheet);
    EvaluationContext context;
    context.snapshot = &snapshot;
    // Indexed by sheet, then by 1-based column, and holding the number of rows filled. It is kept
    // by hand: each column written later gets its entry after its cells are set.
    context.column_extents.resize(1);
    for (std::uint32_t column = 1; column <= 2; ++column)
        context.column_extents[0][column] = rows;
    // SORT charges 64 per row and UNIQUE n^2; the defaults would refuse both.
    context.options.limits.max_function_iterations = 100'000'000'000ull;

    std::vector<std::string> vlookups, xlookups;
    for (int i = 0; i < calls; ++i) {
        // Steps through the sheet nine rows at a time: i = 1 gives row 10 and key K079190, whose
        // number is 10. The last call reaches row 89,992, so no key is asked for twice.
        const std::uint32_t row = static_cast<std::uint32_t>(i) * 9 % rows + 1;
        std::string key = "\"";
        key += key_of(row);
        key += '"';
        std::string vlookup = "VLOOKUP(";
        vlookup += key;
        // VLOOKUP is given whole columns and XLOOKUP exact ranges, but both search for the same
        // keys and return column B, so their checksums should agree.
        vlookup += ",A:B,2,FALSE)";
        vlookups.push_back(std::move(vlookup));
        std::string xlookup = "XLOOKUP(";
        xlookup += key;
        xlookup += ",A1:A100000,B1:B100000)";
        xlookups.push_back(std::move(xlookup));
    }
    const Figures vlookup = run_scalars(context, vlookups);
    const Figures xlookup = run_scalars(context, xlookups);
    report_calls("VLOOKUP", vlookup);
    report_calls("XLOOKUP", xlookup);
    std::printf("20,000 lookups: %.3f s (aim: under 0.5 s)\n", vlookup.seconds + xlookup.seconds);
    const Figures sorted = run_array(context, "SORT(A1:A100000)");
    // The keys are all distinct, so UNIQUE has nothing to drop and both array results should have
    // 100,000 rows.
    const Figures unique = run_array(context, "UNIQUE(A1:A100000)");
    report_array("SORT", sorted);
    report_array("UNIQUE", unique);
    std::printf("SORT of %u rows: %.1f ms (aim: under 50 ms)\n", rows, sorted.seconds * 1000);

    // A number searched for among texts: every midpoint is of the other kind.
    for (std::uint32_t row = 1; row <= rows; ++row)
        workbook::set_cell(sheet, row, 3, workbook::CellValue::text(key_of(row)), {});
    workbook::used_range(sheet);
    context.column_extents[0][3] = rows;
    constexpr int approximate_calls = 2000;
    // The column returned is the text column itself, so a call cannot yield a number whether or
    // not it matches: 2,000 errors are the expected figure here.
    const std::vector<std::string> approximate(approximate_calls, "VLOOKUP(5,C1:C100000,1,TRUE)");
    const Figures typed = run_scalars(context, approximate);
    std::printf("2,000 VLOOKUP(5,C1:C100000,1,TRUE) over texts: %.3f s, %.1f cells read a call, errors %zu "
                "(aim: a logarithmic number of reads)\n",
        typed.seconds, static_cast<double>(typed.cells) / approximate_calls, typed.errors);

    // The same over texts with a number in every 1,000th row, ascending.
    for (std::uint32_t row = 1; row <= rows; ++row)
        workbook::set_cell(sheet, row, 4,
            row % 1000 == 0 ? workbook::CellValue::number(row) : workbook::CellValue::text(key_of(row)), {});
    workbook::used_range(sheet);
    context.column_extents[0][4] = rows;
    std::vector<std::string> sparse;
    // Searches for 500, 550 and so on up to 100,450, among the numbers 1,000 to 100,000. The first
    // ten lie below the smallest number and should fail; 1,050 should find 1,000. Taking the
    // largest number not above each key gives 10 errors and a checksum of 100,000,000.
    for (int i = 0; i < approximate_calls; ++i)
        sparse.push_back("VLOOKUP(" + std::to_string(i * 50 + 500) + ",D1:D100000,1,TRUE)");
    const Figures sparse_typed = run_scalars(context, sparse);
    std::printf("2,000 VLOOKUP(n,D1:D100000,1,TRUE) over texts with a number in 1,000: %.3f s, %.1f cells read a "
                "call, errors %zu, checksum %.0f\n",
        sparse_typed.seconds, static_cast<double>(sparse_typed.cells) / approximate_calls, sparse_typed.errors,
        sparse_typed.checksum);

    // LOOKUP of a number over the same texts, searched in place.
    const std::vector<std::string> lookups(approximate_calls, "LOOKUP(5,C1:C100000)");
    // Reuses column C and its extent from above; the result is again text or an error, so each
    // call is counted as an error.
    const Figures lookup_typed = run_scalars(context, lookups);
    std::printf("2,000 LOOKUP(5,C1:C100000) over texts: %.3f s, %.1f cells read a call, errors %zu "
                "(aim: a logarithmic number of reads)\n",
        lookup_typed.seconds, static_cast<double>(lookup_typed.cells) / approximate_calls, lookup_typed.errors);

    // HLOOKUP of a number along a row of texts as wide as a row allows, on a sheet of its own.
    constexpr std::uint32_t row_columns = 16'384;
    WorkbookSnapshot row_book = workbook::new_workbook();
    EvaluationContext row_context;
    row_context.snapshot = &row_book;
    row_context.column_extents.resize(1);
    for (std::uint32_t column = 1; column <= row_columns; ++column) {
        workbook::set_cell(row_book.sheets[0], 1, column, workbook::CellValue::text(key_of(column)), {});
        // Only row 1 is filled, so every column has an extent of one row.
        row_context.column_extents[0][column] = 1;
    }
    workbook::used_range(row_book.sheets[0]);
    const std::vector<std::string> hlookups(approximate_calls, "HLOOKUP(5,A1:XFD1,1,TRUE)");
    const Figures row_typed = run_scalars(row_context, hlookups);
    std::printf("2,000 HLOOKUP(5,A1:XFD1,1,TRUE) over 16,384 texts: %.3f s, %.1f cells read a call, errors %zu "
                "(aim: a logarithmic number of reads)\n",
        row_typed.seconds, static_cast<double>(row_typed.cells) / approximate_calls, row_typed.errors);

    // Binary XMATCH over a million sorted texts, on a sheet of their own.
    constexpr std::uint32_t sorted_rows = 1'000'000;
    WorkbookSnapshot sorted_book = workbook::new_workbook();
    workbook::Sheet& sorted_sheet = sorted_book.sheets[0];
    // Seven padded digits make text order equal row order up to S1000000, which the binary search
    // depends on; the keys of key_of are not sorted.
    auto sorted_key = [](std::uint32_t row) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "S%07u", row);
        return std::string(buffer);
    };
    for (std::uint32_t row = 1; row <= sorted_rows; ++row)
        workbook::set_cell(sorted_sheet, row, 1, workbook::CellValue::text(sorted_key(row)), {});
    workbook::used_range(sorted_sheet);
    EvaluationContext sorted_context;
    sorted_context.snapshot = &sorted_book;
    sorted_context.column_extents.resize(1);
    sorted_context.column_extents[0][1] = sorted_rows;
    // Reading the column is charged one iteration a cell, as the array road
    // charges it; the default limit would end every call at 1M rows.
    sorted_context.options.limits.max_function_iterations = 100'000'000ull;
    constexpr int xmatch_calls = 1000;
    std::vector<std::string> xmatches;
    // The arguments 0 and 2 ask for an exact match by binary search in ascending order. i = 1
    // looks for S0000998, which should be found at position 998; the last call looks for row
    // 996,004, so every key exists.
    for (int i = 0; i < xmatch_calls; ++i)
        xmatches.push_back("XMATCH(\"" + sorted_key(static_cast<std::uint32_t>(i) * 997 % sorted_rows + 1)
            + "\",A:A,0,2)");
    const Figures binary = run_scalars(sorted_context, xmatches);
    std::printf("1,000 binary XMATCH over 1,000,000 sorted texts: %.3f s, %.1f cells read a call, errors %zu "
                "(aim: under 1 s)\n",
        binary.seconds, static_cast<double>(binary.cells) / xmatch_calls, binary.errors);
    // The aims are only printed, not enforced: a slow run or failed evaluations still end with 0,
    // and only a formula that does not parse exits with 1.
    return 0;
}
