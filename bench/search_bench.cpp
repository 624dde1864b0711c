// The searches that charge their work, over ordinary data: COUNTIF with a
// wildcard and SEARCH/FIND over 50,000 short texts, FIND over 1,000 starts in
// one long text, and the text bytes of a large array of long texts. Prints
// each one's time, result and the peak memory it added, against its aim.
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/workbook/snapshot.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace brindlex::calculation;
namespace workbook = brindlex::workbook;

namespace {

constexpr std::uint32_t rows = 50000;

long peak_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string shown(const RuntimeValue& value)
{
    switch (value.kind()) {
    case ValueKind::Number: return std::to_string(value.as_number());
    case ValueKind::Text: return "text of " + std::to_string(value.as_text().size()) + " bytes";
    case ValueKind::Boolean: return value.as_boolean() ? "TRUE" : "FALSE";
    case ValueKind::Blank: return "blank";
    case ValueKind::Error: {
        const FormulaError error = value.as_error();
        if (is_resource_limit(error))
            return "limit " + std::string(limit_kind_name(error_limit_kind(error)));
        return std::string(formula_error_text(error));
    }
    }
    return "?";
}

// Evaluates `text` as a dynamic formula once; prints the first value, the
// time and the peak memory it added, and whether both meet the aims.
void run(const EvaluationContext& context, const char* label, const std::string& text, double aim_seconds,
    long aim_mib)
{
    auto parsed = parse_formula(text, CalculationLimits{});
    if (!parsed) {
        std::printf("%s does not parse\n", text.c_str());
        std::exit(1);
    }
    const long before = peak_kib();
    EvaluationCounters counters;
    auto frame = EvaluationFrame::root(counters, CancellationPoll(), 0, 1, 10);
    const auto start = std::chrono::steady_clock::now();
    ArrayResult result = evaluate_formula_cell(context, frame, parsed->expression());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long added_mib = (peak_kib() - before) / 1024;
    std::string value;
    if (!result)
        value = shown(RuntimeValue::error(result.error()));
    else if (result->array.values.empty())
        value = "empty";
    else
        value = shown(result->array.values.front()) + (result->array.values.size() > 1 ? " (first of "
            + std::to_string(result->array.values.size()) + ")" : "");
    const bool met = seconds <= aim_seconds && added_mib <= aim_mib;
    std::printf("%-14s %8.3f s (aim %.1f)  peak +%5ld MiB (aim %ld)  %-5s %s\n", label, seconds, aim_seconds,
        added_mib, aim_mib, met ? "ok" : "MISS", value.c_str());
}

} // namespace

int main()
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= rows; ++row) {
        // Short texts, one in ten holding an x.
        std::string text = "item " + std::to_string(row) + (row % 10 == 0 ? " box" : " bag");
        workbook::set_cell(sheet, row, 1, workbook::CellValue::text(text), {});
    }
    workbook::used_range(sheet);
    EvaluationContext context;
    context.snapshot = &snapshot;
    context.column_extents.resize(1);
    context.column_extents[0][1] = rows;

    std::printf("50,000 short texts in A1:A50000, one in ten holding an x\n");
    run(context, "COUNTIF *x*", "COUNTIF(A1:A50000,\"*x*\")", 0.5, 64);
    run(context, "SEARCH", "SUMPRODUCT(--ISNUMBER(SEARCH(\"x\",A1:A50000)))", 0.5, 64);
    run(context, "FIND", "SUMPRODUCT(--ISNUMBER(FIND(\"x\",A1:A50000)))", 0.5, 64);
    std::printf("one text of 32,000 characters\n");
    run(context, "FIND 1000", "FIND(\"a\",REPT(\"a\",32000),SEQUENCE(1000))", 0.1, 64);
    std::printf("60,000 texts of 32,000 bytes: ends at a limit\n");
    run(context, "LEN SEQUENCE", "SUM(LEN(SEQUENCE(60000)&REPT(\"a\",32000)))", 1.0, 256);
    return 0;
}
