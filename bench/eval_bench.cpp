// Evaluates 1,000,000 pre-parsed formulas of each of four shapes against a
// snapshot and prints evaluations per second.
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/formula/parser.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace brindlex::calculation;

namespace {

constexpr int evaluations = 1000000;

void run(const char* formula, const EvaluationContext& context)
{
    // Parsed once, before the clock starts, so the loop below measures evaluation alone.
    auto parsed = parse_formula(formula, CalculationLimits{});
    if (!parsed) {
        std::printf("%s does not parse: %s\n", formula, format_syntax_error(parsed.error()).c_str());
        std::exit(1);
    }
    // The reference points into the parse result, which must therefore stay alive through the
    // loop.
    const Expression& root = parsed->expression();
    EvaluationCounters counters;
    double checksum = 0;
    std::size_t non_numeric = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < evaluations; ++i) {
        // Fresh counters for each evaluation, so no counts carry over from the one before.
        counters = EvaluationCounters{};
        // The fourth argument cycles from 1 to 1000: i = 999 gives 1000 and i = 1000 gives 1
        // again.
        auto frame = EvaluationFrame::root(counters, CancellationPoll(), 0, static_cast<std::uint32_t>(i % 1000) + 1, 5);
        EvaluatedScalar result = evaluate_formula_result(context, frame, root);
        // Summing the results uses each one and gives a figure to compare between runs: A1*2+B1 is
        // 2.5 here, so a million evaluations add up to 2500000.
        if (result.value.is_number())
            checksum += result.value.as_number();
        else
            ++non_numeric;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%-18s %-16s %10.0f evaluations/s  (%.3f s, checksum %.0f, non-numeric results %zu)\n", formula,
        context.options.arithmetic_semantics == ArithmeticSemantics::Ieee754 ? "ieee_754" : "excel_near_zero",
        evaluations / elapsed.count(), elapsed.count(), checksum, non_numeric);
}

} // namespace

int main()
{
    WorkbookSnapshot snapshot = brindlex::workbook::new_workbook();
    brindlex::workbook::Sheet& sheet = snapshot.sheets[0];
    // A1 to A100 hold their own row numbers, so SUM(A1:A100) is 5050.
    for (std::uint32_t row = 1; row <= 100; ++row)
        brindlex::workbook::set_cell(sheet, row, 1, brindlex::workbook::CellValue::number(row), {});
    brindlex::workbook::set_cell(sheet, 1, 2, brindlex::workbook::CellValue::number(0.5), {});
    brindlex::workbook::used_range(sheet);

    // One defined name, so that the cost of reading a name shows beside the rest.
    snapshot.defined_names.push_back(brindlex::workbook::new_defined_name("rate", 0,
        brindlex::workbook::new_formula_text("Sheet1!$B$1").value(), false).value());
    // The entry's 0 matches the place of the name in the list above and that of its parsed formula
    // in the context below; the three must stay in step if names are added.
    snapshot.defined_name_index[0][brindlex::workbook::name_key("rate")] = 0;

    EvaluationContext context;
    // The context keeps only a pointer, so the snapshot has to outlive it.
    context.snapshot = &snapshot;
    auto rate = parse_formula("Sheet1!$B$1", CalculationLimits{});
    if (!rate) {
        std::printf("the name's formula does not parse\n");
        return 1;
    }
    context.defined_name_formulas.push_back(std::make_shared<const Expression>(rate->expression()));
    // The same context serves both passes with only the arithmetic changed, so the two lines
    // printed for a formula can be compared directly.
    for (auto semantics : {ArithmeticSemantics::ExcelNearZero, ArithmeticSemantics::Ieee754}) {
        context.options.arithmetic_semantics = semantics;
        run("A1*2+B1", context);
        run("SUM(A1:A100)", context);
        run("IF(A1>0,A1,-A1)", context);
        run("A1*rate+rate", context);
    }
    return 0;
}
