// One lookup's key edited again and again through the service, as
// Workbook.set_number and Workbook.recalculate do: the book at the path (or,
// without one, calc_compare.py's mixed_100k built in memory) is calculated, =VLOOKUP(Z1,$A$1:$B$<rows>,2,FALSE) is put in G1 of its first
// sheet, then Z1 is set and the book recalculated once, then `edits` times.
// Prints the median edit + recalculate; under callgrind the edit loop alone is counted
// (valgrind --tool=callgrind --dump-instr=no lookup_edit_bench ...).
// With "formula" after the rows, the text of one formula (C5) is edited
// instead, back and forth, each edit followed by the recalculation it makes
// (a topology change: every formula is evaluated), and the median of those
// is printed; under callgrind the loop of formula edits alone is counted.
// Usage: lookup_edit_bench [PATH|-] [edits=200] [rows=100000] [formula]
#include "brindlex/service/calculation.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/service/edit/edit_service.h"
#include "brindlex/workbook/snapshot.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace brindlex;

namespace {

void put_formula(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, const std::string& text)
{
    workbook::set_cell(sheet, row, column,
        workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
            workbook::NormalFormula{}},
        {});
}

/// calc_compare.py's mixed_100k: A and B literals down every row; in the
/// first tenth of the rows C:F chained arithmetic, IF, ROUND and MAX/MIN, and
/// G in turn an exact VLOOKUP, INDEX/MATCH, a SUMIFS and the text of a date.
service::WorkbookSession mixed_book(long rows)
{
    service::WorkbookSession session = service::create_session();
    workbook::Sheet& sheet = session.document.model.sheets[0];
    const long formula_rows = rows / 10;
    const std::string last = std::to_string(rows);
    for (long index = 0; index < rows; ++index) {
        const auto row = static_cast<std::uint32_t>(index + 1);
        workbook::set_cell(sheet, row, 1, workbook::CellValue::number(static_cast<double>((index * 7919) % rows)), {});
        workbook::set_cell(sheet, row, 2, workbook::CellValue::number(static_cast<double>(40000 + index % 3000)), {});
        if (index >= formula_rows)
            continue;
        const std::string n = std::to_string(row);
        const std::string up = std::to_string(std::max<std::uint32_t>(row - 1, 1));
        put_formula(sheet, row, 3, row > 1 ? "A" + n + "*2-D" + up + "/3" : "A1*2");
        put_formula(sheet, row, 4,
            row > 1 ? "IF(C" + n + ">50,C" + n + "-E" + up + "/7,C" + n + "+1)" : "IF(C1>50,C1,C1+1)");
        put_formula(sheet, row, 5, "ROUND(D" + n + "+C" + n + ",2)");
        put_formula(sheet, row, 6, "MAX(A" + n + ",B" + n + ",C" + n + ")-MIN(D" + n + ",E" + n + ")");
        const std::string key = std::to_string(index);
        switch (index % 4) {
        case 0: put_formula(sheet, row, 7, "VLOOKUP(" + key + ",$A$1:$B$" + last + ",2,FALSE)"); break;
        case 1: put_formula(sheet, row, 7, "INDEX($B$1:$B$" + last + ",MATCH(" + key + ",$A$1:$A$" + last + ",0))"); break;
        case 2: put_formula(sheet, row, 7, "SUMIFS($B$1:$B$2000,$A$1:$A$2000,\">\"&A" + n + ")"); break;
        default:
            put_formula(sheet, row, 7,
                "YEAR(B" + n + ")&\"-\"&TEXT(MONTH(B" + n + "),\"00\")&\"-\"&TEXT(DAY(B" + n + "),\"00\")");
        }
    }
    workbook::used_range(sheet);
    return session;
}

bool recalculate(service::WorkbookSession& session, std::uint64_t& evaluated)
{
    service::CalculationRequest request;
    request.mode = service::CalculationMode::Auto;
    auto prepared = service::prepare_calculation(session, request);
    if (!prepared)
        return false;
    auto executed = service::execute_prepared_calculation(std::move(*prepared));
    if (!executed)
        return false;
    auto report = service::commit_prepared_calculation(session, std::move(*executed));
    if (!report)
        return false;
    evaluated = report->evaluated_count;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool from_path = argc > 1 && std::string(argv[1]) != "-";
    const int edits = std::max(argc > 2 ? std::atoi(argv[2]) : 200, 1);
    const long rows = std::max(argc > 3 ? std::atol(argv[3]) : 100000L, 10L);
    service::WorkbookSession session;
    if (from_path) {
        auto opened = service::open_workbook_path(argv[1]);
        if (!opened) {
            std::printf("open failed: %s\n", std::string(opened.error().code()).c_str());
            return 1;
        }
        session = std::move(*opened);
    } else {
        session = mixed_book(rows);
    }
    const std::string sheet = session.document.model.sheets[0].name.display;
    std::uint64_t evaluated = 0;
    auto start = std::chrono::steady_clock::now();
    if (!recalculate(session, evaluated))
        return 1;
    std::printf("first calculation %.1f ms\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (argc > 4 && std::string(argv[4]) == "formula") {
        std::vector<double> times;
        CALLGRIND_ZERO_STATS;
        for (int edit = 0; edit < edits; ++edit) {
            start = std::chrono::steady_clock::now();
            const std::string text = edit % 2 == 0 ? "=A5*3-D4/3" : "=A5*2-D4/3";
            if (!service::edit_set_formula(session, sheet, "C5", text, std::nullopt) || !recalculate(session, evaluated))
                return 1;
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        CALLGRIND_DUMP_STATS_AT("formula edit loop");
        std::sort(times.begin(), times.end());
        std::printf("%d edits of C5's formula + recalculate: median %.3f ms, evaluated %llu\n", edits,
            times[times.size() / 2], static_cast<unsigned long long>(evaluated));
        return 0;
    }
    if (!service::edit_set_value(session, sheet, "Z1", {service::WritableCellValueDto::Number{0.0}})
        || !service::edit_set_formula(session, sheet, "G1",
            "=VLOOKUP(Z1,$A$1:$B$" + std::to_string(rows) + ",2,FALSE)", std::nullopt)
        || !recalculate(session, evaluated))
        return 1;
    // The first edit after a calculation from no state builds the state's
    // reverse map of readers: counted apart, it is not an edit's cost.
    start = std::chrono::steady_clock::now();
    if (!service::edit_set_value(session, sheet, "Z1", {service::WritableCellValueDto::Number{1.0}})
        || !recalculate(session, evaluated))
        return 1;
    std::printf("first edit %.3f ms\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    std::vector<double> times;
    std::vector<std::uint64_t> counts;
    CALLGRIND_ZERO_STATS;
    for (int edit = 0; edit < edits; ++edit) {
        start = std::chrono::steady_clock::now();
        const double key = static_cast<double>((edit * 37L) % rows);
        if (!service::edit_set_value(session, sheet, "Z1", {service::WritableCellValueDto::Number{key}})
            || !recalculate(session, evaluated))
            return 1;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        counts.push_back(evaluated);
    }
    CALLGRIND_DUMP_STATS_AT("edit loop");
    std::sort(times.begin(), times.end());
    std::sort(counts.begin(), counts.end());
    std::printf("%d edits of Z1 + recalculate: median %.4f ms, evaluated %llu\n", edits, times[times.size() / 2],
        static_cast<unsigned long long>(counts[counts.size() / 2]));
    return 0;
}
