// GROUPBY of 400,000 rows by a text key of 1,000 distinct values with SUM, and
// PIVOTBY of the same rows by that key and a second key of 10 values; prints
// seconds per call (cell reads included) and the work charged.
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/formula/parser.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace brindlex::calculation;

namespace {

constexpr std::uint32_t row_count = 400000;
constexpr std::uint32_t key_count = 1000;
constexpr std::uint32_t column_key_count = 10;
constexpr int repeats = 5;

void run(const char* label, const std::string& formula, EvaluationContext& context)
{
    auto parsed = parse_formula(formula, CalculationLimits{});
    if (!parsed) {
        std::printf("%s does not parse: %s\n", formula.c_str(), format_syntax_error(parsed.error()).c_str());
        std::exit(1);
    }
    double best = 1e9;
    EvaluationCounters counters;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        counters = EvaluationCounters{};
        auto frame = EvaluationFrame::root(counters, CancellationPoll(), 0, 1, 10);
        const auto start = std::chrono::steady_clock::now();
        ArrayResult result = evaluate_formula_cell(context, frame, parsed->expression());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!result) {
            std::printf("%s failed: %s\n", label, formula_error_debug_name(result.error()).c_str());
            std::exit(1);
        }
        rows = result->array.rows;
        columns = result->array.columns;
        best = std::min(best, elapsed.count());
    }
    std::printf("%-8s %u rows -> %u x %u result: %.3f s best of %d (%.1f M rows/s), %llu iterations charged, "
                "%llu cells read\n",
        label, row_count, rows, columns, best, repeats, row_count / best / 1e6,
        static_cast<unsigned long long>(counters.function_iterations),
        static_cast<unsigned long long>(counters.array_cells));
}

} // namespace

int main()
{
    WorkbookSnapshot snapshot = brindlex::workbook::new_workbook();
    brindlex::workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= row_count; ++row) {
        // Keys spread so that groups interleave, as real data does.
        const std::uint32_t key = (row * 7919u) % key_count;
        std::string region = "Region ";
        region += std::to_string(key);
        brindlex::workbook::set_cell(sheet, row, 1, brindlex::workbook::CellValue::text(region), {});
        brindlex::workbook::set_cell(sheet, row, 2, brindlex::workbook::CellValue::number(row % 97), {});
        std::string quarter = "Q";
        quarter += std::to_string(row % column_key_count);
        brindlex::workbook::set_cell(sheet, row, 3, brindlex::workbook::CellValue::text(quarter), {});
    }
    brindlex::workbook::used_range(sheet);

    EvaluationContext context;
    context.snapshot = &snapshot;
    // The grand total's ascending sort alone is charged n log n; the default
    // budget of one million iterations is meant for ordinary formulas.
    context.options.limits.max_function_iterations = 20000000000ull;
    const std::string last = std::to_string(row_count);
    run("GROUPBY", "GROUPBY(A1:A" + last + ",B1:B" + last + ",SUM,0)", context);
    // Three input columns read 1.2 million cells, past the default of one million.
    context.options.limits.max_array_cells = 2000000;
    run("PIVOTBY", "PIVOTBY(A1:A" + last + ",C1:C" + last + ",B1:B" + last + ",SUM,0)", context);
    return 0;
}
