// A sheet of 100,000 rows (key text, number) and 10,000 VLOOKUP(..., FALSE),
// 10,000 XLOOKUP, one SORT and one UNIQUE of the whole key column; prints
// calls/s and rows/s against the aim (the 20,000 lookups under 0.5 s, the
// SORT under 50 ms, on one core).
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

constexpr std::uint32_t rows = 100000;
constexpr int calls = 10000;

std::string key_of(std::uint32_t row)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "K%06u", row * 7919 % 1000003);
    return buffer;
}

ParsedFormula parsed_or_exit(const std::string& text)
{
    auto formula = parse_formula(text, CalculationLimits{});
    if (!formula) {
        std::printf("%s does not parse\n", text.c_str());
        std::exit(1);
    }
    return std::move(*formula);
}

struct Figures {
    double seconds = 0;
    std::uint64_t cells = 0;
    double checksum = 0;
    std::size_t errors = 0;
};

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
    if (result)
        figures.checksum = result->array.rows;
    else
        ++figures.errors;
    return figures;
}

void report_calls(const char* name, const Figures& figures)
{
    std::printf("%-8s %10.0f calls/s  %14.0f rows/s  (%.3f s, %llu cells read, checksum %.0f, errors %zu)\n", name,
        calls / figures.seconds, static_cast<double>(figures.cells) / figures.seconds, figures.seconds,
        static_cast<unsigned long long>(figures.cells), figures.checksum, figures.errors);
}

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
    context.column_extents.resize(1);
    for (std::uint32_t column = 1; column <= 2; ++column)
        context.column_extents[0][column] = rows;
    // SORT charges 64 per row and UNIQUE n^2; the defaults would refuse both.
    context.options.limits.max_function_iterations = 100'000'000'000ull;

    std::vector<std::string> vlookups, xlookups;
    for (int i = 0; i < calls; ++i) {
        const std::uint32_t row = static_cast<std::uint32_t>(i) * 9 % rows + 1;
        std::string key = "\"";
        key += key_of(row);
        key += '"';
        std::string vlookup = "VLOOKUP(";
        vlookup += key;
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
    const Figures unique = run_array(context, "UNIQUE(A1:A100000)");
    report_array("SORT", sorted);
    report_array("UNIQUE", unique);
    std::printf("SORT of %u rows: %.1f ms (aim: under 50 ms)\n", rows, sorted.seconds * 1000);
    return 0;
}
