// Full recalculation (analysis, dependency collection, the two-pass test and
// the formula pass) of three workbooks: (a) 100,000 rows of five formulas that
// read the row above and two literal columns, (b) 1,000,000 literal cells and
// 100,000 row sums, (c) a column of running totals over a formula column, up
// to the dependency-edge limit, (d) many small spills placed side by side, (e)
// formulas reading whole columns of a table by structured references, (g) the
// formulas of (a) stored as five shared-formula groups (500,000 followers), (h)
// 500,000 formulas of which none is a copy of another, and copies of
// A1*2+B1 laid out three ways: (k) one shared-formula group over 1,000 rows x
// 50 columns, (r) 20 rows x 5,000 columns of copied texts, (l) 100,000 rows of
// one column of copied texts.
// Prints formulas/s per phase, the edges, and
// the peak memory per formula beyond the snapshot (each workbook runs in a
// child process so peaks do not mix). Each workbook runs twice: on one
// thread, then with the worker pool on four threads (the parse, the
// dependency collection and the pass).
#include "brindlex/calculation/recalculation/formula_pass.h"
#include "brindlex/calculation/recalculation/unsettled_topology.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/snapshot.h"
#include "brindlex/workbook/table.h"
#include "process_status.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

using namespace brindlex;
using namespace brindlex::calculation;

namespace {

using bench::status_kb;

void put_formula(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, const std::string& text)
{
    workbook::set_cell(sheet, row, column,
        workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
            workbook::NormalFormula{}},
        {});
}

WorkbookSnapshot workbook_a(std::uint32_t rows = 100000)
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= rows; ++row) {
        std::string r = std::to_string(row), above = std::to_string(row - 1);
        workbook::set_cell(sheet, row, 1, workbook::CellValue::number(row % 7), {});
        workbook::set_cell(sheet, row, 2, workbook::CellValue::number(0.5), {});
        if (row == 1) {
            for (std::uint32_t column = 3; column <= 7; ++column)
                put_formula(sheet, row, column, "A1*B1");
            continue;
        }
        put_formula(sheet, row, 3, "C" + above + "+A" + r + "*B" + r);
        put_formula(sheet, row, 4, "D" + above + "+C" + r);
        put_formula(sheet, row, 5, "E" + above + "-A" + r);
        put_formula(sheet, row, 6, "F" + above + "*0.5+B" + r);
        put_formula(sheet, row, 7, "IF(G" + above + ">100,G" + above + "-A" + r + ",G" + above + "+E" + r + ")");
    }
    workbook::used_range(sheet);
    return snapshot;
}

/// The formulas of (a) as the application saves them: each of the five
/// columns one shared-formula group anchored on row 2, every later row a
/// follower carrying its anchor's text moved to its own row.
WorkbookSnapshot workbook_g()
{
    WorkbookSnapshot snapshot = workbook_a();
    workbook::Sheet& sheet = snapshot.sheets[0];
    constexpr std::uint32_t anchor_row = 2;
    constexpr std::uint32_t last_row = 100000;
    for (std::uint32_t row = anchor_row; row <= last_row; ++row) {
        for (std::uint32_t column = 3; column <= 7; ++column) {
            workbook::FormulaCell formula = sheet.cells.find(row, column)->formula();
            workbook::SharedFormula shared;
            shared.group_index = column - 3;
            if (row == anchor_row)
                shared.range = workbook::CellRange{{anchor_row, column}, {last_row, column}};
            else
                shared.anchor = workbook::CellAddress{anchor_row, column};
            formula.kind = shared;
            workbook::set_cell(sheet, row, column, std::move(formula), {});
        }
    }
    workbook::used_range(sheet);
    return snapshot;
}

/// (a)'s shape with a constant that changes from row to row, so that no
/// formula is a copy of the one above it or beside it.
WorkbookSnapshot workbook_h()
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= 100000; ++row) {
        std::string r = std::to_string(row), above = std::to_string(row > 1 ? row - 1 : 1);
        workbook::set_cell(sheet, row, 1, workbook::CellValue::number(row % 7), {});
        workbook::set_cell(sheet, row, 2, workbook::CellValue::number(0.5), {});
        put_formula(sheet, row, 3, "A" + r + "*B" + r + "+" + r);
        put_formula(sheet, row, 4, "C" + r + "+A" + r + "*" + r);
        put_formula(sheet, row, 5, "D" + r + "-A" + above + "/" + r);
        put_formula(sheet, row, 6, "E" + r + "*0.5+B" + r + "-" + r);
        put_formula(sheet, row, 7, "IF(F" + r + ">100,F" + r + "-A" + r + "," + r + ")");
    }
    workbook::used_range(sheet);
    return snapshot;
}

/// A1*2+B1 moved to (`row`, `column`): the two cells to its left.
std::string copied_text(std::uint32_t row, std::uint32_t column)
{
    const std::string r = std::to_string(row);
    std::string text;
    workbook::append_column_letters(text, column - 2);
    text += r + "*2+";
    workbook::append_column_letters(text, column - 1);
    return text + r;
}

/// Literals in A and B of `rows` rows and copies of A1*2+B1 from C over
/// `columns` columns, written row by row as a package is read; stored as one
/// shared-formula group anchored at C1 when `shared`.
WorkbookSnapshot workbook_copies(std::uint32_t rows, std::uint32_t columns, bool shared)
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    const std::uint32_t last_column = 2 + columns;
    for (std::uint32_t row = 1; row <= rows; ++row) {
        workbook::set_cell(sheet, row, 1, workbook::CellValue::number(row % 7), {});
        workbook::set_cell(sheet, row, 2, workbook::CellValue::number(0.5), {});
        for (std::uint32_t column = 3; column <= last_column; ++column) {
            workbook::FormulaCell formula{workbook::SavedResultMissing{},
                workbook::new_formula_text(copied_text(row, column)).value(), workbook::NormalFormula{}};
            if (shared) {
                workbook::SharedFormula group;
                if (row == 1 && column == 3)
                    group.range = workbook::CellRange{{1, 3}, {rows, last_column}};
                else
                    group.anchor = workbook::CellAddress{1, 3};
                formula.kind = group;
            }
            workbook::set_cell(sheet, row, column, std::move(formula), {});
        }
    }
    workbook::used_range(sheet);
    return snapshot;
}

WorkbookSnapshot workbook_b()
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= 100000; ++row) {
        for (std::uint32_t column = 1; column <= 10; ++column)
            workbook::set_cell(sheet, row, column, workbook::CellValue::number(row + column), {});
        std::string r = std::to_string(row);
        put_formula(sheet, row, 11, "SUM(A" + r + ":E" + r + ")*2");
    }
    workbook::used_range(sheet);
    return snapshot;
}

WorkbookSnapshot workbook_c(std::uint32_t rows)
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= rows; ++row) {
        put_formula(sheet, row, 1, std::to_string(row) + "+0");
        put_formula(sheet, row, 2, "SUM($A$1:A" + std::to_string(row) + ")");
    }
    workbook::used_range(sheet);
    return snapshot;
}

/// Spills with recorded ranges: rows 1, 3, 5, ... of columns A to E each spill two rows.
WorkbookSnapshot workbook_d(std::uint32_t spills_per_column)
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    for (std::uint32_t column = 1; column <= 5; ++column) {
        for (std::uint32_t index = 0; index < spills_per_column; ++index) {
            std::uint32_t row = 2 * index + 1;
            workbook::DynamicArrayFormula kind;
            kind.range = workbook::CellRange{{row, column}, {row + 1, column}};
            workbook::set_cell(sheet, row, column,
                workbook::FormulaCell{workbook::SavedResultMissing{},
                    workbook::new_formula_text("MAKEARRAY(2,1,LAMBDA(i,j,i))").value(), kind},
                {});
        }
    }
    workbook::used_range(sheet);
    return snapshot;
}

/// A table Data(Key, Amount, Price, Units) of `rows` rows on the first sheet,
/// and `formulas` formulas on the second, each reading whole table columns.
WorkbookSnapshot workbook_e(std::uint32_t rows, std::uint32_t formulas)
{
    workbook::WorkbookParts parts;
    parts.sheets.push_back(workbook::new_sheet(1, workbook::new_sheet_name("Data").value()));
    parts.sheets.push_back(workbook::new_sheet(2, workbook::new_sheet_name("Report").value()));
    std::vector<workbook::TableColumn> columns;
    std::uint32_t id = 1;
    for (const char* name : {"Key", "Amount", "Price", "Units"})
        columns.push_back(workbook::TableColumn{id++, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    parts.sheets[0].tables.push_back(workbook::new_table(1, workbook::new_table_name("Data").value(),
        workbook::new_table_name("Data").value(), workbook::CellRange{{1, 1}, {rows + 1, 4}}, 1, 0, std::move(columns))
                                         .value());
    WorkbookSnapshot snapshot = workbook::build_snapshot(std::move(parts)).value();
    workbook::Sheet& data = snapshot.sheets[0];
    const char* headers[] = {"Key", "Amount", "Price", "Units"};
    for (std::uint32_t column = 1; column <= 4; ++column)
        workbook::set_cell(data, 1, column, workbook::CellValue::text(headers[column - 1]), {});
    for (std::uint32_t row = 0; row < rows; ++row) {
        workbook::set_cell(data, row + 2, 1, workbook::CellValue::number(row % 50), {});
        workbook::set_cell(data, row + 2, 2, workbook::CellValue::number((row * 7) % 1000 / 10.0), {});
        workbook::set_cell(data, row + 2, 3, workbook::CellValue::number((row % 13) + 0.5), {});
        workbook::set_cell(data, row + 2, 4, workbook::CellValue::number(row % 9), {});
    }
    workbook::used_range(data);
    // {k}: a key, {n}: the formula's number.
    const char* shapes[] = {"SUMIFS(Data[Amount],Data[Key],{k})", "COUNTIFS(Data[Key],{k},Data[Units],\">3\")",
        "SUM(Data[Amount])/{n}", "AVERAGEIFS(Data[Price],Data[Key],{k})", "MAX(Data[Price])+{k}",
        "SUMPRODUCT(Data[Price],Data[Units])/{n}", "SUMIF(Data[Key],{k},Data[Units])"};
    auto fill = [](std::string text, std::string_view field, const std::string& value) {
        if (auto at = text.find(field); at != std::string::npos)
            text.replace(at, field.size(), value);
        return text;
    };
    for (std::uint32_t index = 0; index < formulas; ++index) {
        std::string text = fill(fill(shapes[index % 7], "{k}", std::to_string(index % 50)), "{n}",
            std::to_string(index + 1));
        put_formula(snapshot.sheets[1], index + 1, 1, text);
    }
    workbook::used_range(snapshot.sheets[1]);
    return snapshot;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_with(const char* label, const std::function<WorkbookSnapshot()>& make, std::uint32_t threads)
{
    std::fflush(stdout);
    pid_t child = fork();
    if (child != 0) {
        int status = 0;
        waitpid(child, &status, 0);
        return;
    }
    const long start_kb = status_kb("VmRSS:");
    WorkbookSnapshot snapshot = make();
    const long before_kb = status_kb("VmRSS:");
    CalculationOptions options;
    options.pass_threads = threads;
    SharedCancellationFlag token;

    auto start = std::chrono::steady_clock::now();
    auto analysis = build_formula_analysis(snapshot, options, token);
    const double analysis_s = seconds_since(start);
    const long analysis_kb = status_kb("VmRSS:");
    const double formulas = static_cast<double>(analysis->parsed_formulas.size());

    start = std::chrono::steady_clock::now();
    auto collection = collect_formula_dependencies(*analysis, token);
    const double collect_s = seconds_since(start);
    const long collect_kb = status_kb("VmRSS:");
    std::uint64_t edges = 0;
    for (const auto& entry : collection->dependencies)
        edges += entry.second.size();
    analysis->context.dependency_edges_exceeded = collection->edge_limit_exceeded;

    double test_s = 0;
    double pass_s = 0;
    bool two = false;
    if (!collection->edge_limit_exceeded) {
        start = std::chrono::steady_clock::now();
        two = decide_unsettled_topology(*analysis, token)->two_passes;
        test_s = seconds_since(start);
        start = std::chrono::steady_clock::now();
        (void)run_formula_pass(*analysis, collection->dependencies, token);
        pass_s = seconds_since(start);
    }
    const double total_s = analysis_s + collect_s + test_s + pass_s;
    const long peak_kb = status_kb("VmHWM:");
    if (threads > 1) {
        std::printf("  pool, %u threads: analysis %10.0f formulas/s (%.3f s); dependencies %10.0f formulas/s "
                    "(%.3f s)\n",
            threads, formulas / analysis_s, analysis_s, formulas / collect_s, collect_s);
        if (!collection->edge_limit_exceeded)
            std::printf("  pool, %u threads: formula pass %10.0f formulas/s (%.3f s, %llu of %llu on the pool); "
                        "whole %10.0f formulas/s (aim 3000000 where the pool applies); peak %.0f bytes per formula\n",
                threads, formulas / pass_s, pass_s, static_cast<unsigned long long>(analysis->pooled_formula_count),
                static_cast<unsigned long long>(analysis->evaluated_formula_count), formulas / total_s,
                static_cast<double>(peak_kb - before_kb) * 1024.0 / formulas);
        std::fflush(stdout);
        std::_Exit(0);
    }
    std::printf("%s: %.0f formulas, %llu edges%s%s\n", label, formulas, static_cast<unsigned long long>(edges),
        collection->edge_limit_exceeded ? " (edge limit passed: no pass)" : "", two ? " (two passes wanted)" : "");
    std::printf("  analysis     %10.0f formulas/s  (%.3f s)\n", formulas / analysis_s, analysis_s);
    std::printf("  dependencies %10.0f formulas/s  (%.3f s)\n", formulas / collect_s, collect_s);
    if (!collection->edge_limit_exceeded) {
        std::printf("  two-pass test%10.0f formulas/s  (%.3f s)\n", formulas / test_s, test_s);
        std::printf("  formula pass %10.0f formulas/s  (%.3f s, %llu evaluated)\n", formulas / pass_s, pass_s,
            static_cast<unsigned long long>(analysis->evaluated_formula_count));
    }
    std::printf("  whole        %10.0f formulas/s  (%.3f s; aim 1000000 on one core)\n", formulas / total_s, total_s);
    auto per_formula = [&](long kb) { return static_cast<double>(kb) * 1024.0 / formulas; };
    std::printf("  snapshot built: %.0f bytes per formula\n", per_formula(before_kb - start_kb));
    std::printf("  peak memory beyond the snapshot: %.0f bytes per formula (aim 300; after analysis %.0f, after "
                "dependencies %.0f)\n",
        per_formula(peak_kb - before_kb), per_formula(analysis_kb - before_kb), per_formula(collect_kb - before_kb));
    std::fflush(stdout);
    std::_Exit(0);
}

void run(const char* label, const std::function<WorkbookSnapshot()>& make)
{
    run_with(label, make, 1);
    run_with(label, make, 4);
}

/// Profiling form: (a) or (c) of `rows` rows, on one thread only, so that a
/// run under an instruction counter stays short.
int run_sized(char letter, std::uint32_t rows)
{
    if (letter == 'a')
        run_with("(a) rows x 5 formulas reading the row above", [rows] { return workbook_a(rows); }, 1);
    else if (letter == 'c')
        run_with("(c) running totals", [rows] { return workbook_c(rows); }, 1);
    else if (letter == 'k')
        run_with("(k) one shared-formula group of rows x 50 columns", [rows] { return workbook_copies(rows, 50, true); }, 1);
    else if (letter == 'r')
        run_with("(r) 20 rows x columns of copied texts", [rows] { return workbook_copies(20, rows, false); }, 1);
    else if (letter == 'l')
        run_with("(l) rows of one column of copied texts", [rows] { return workbook_copies(rows, 1, false); }, 1);
    else {
        std::fprintf(stderr, "a count applies to (a), (c), (k), (r) and (l) alone\n");
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // An argument picks the workbooks to run by their letters (for profiling);
    // a second, a row count, runs one of (a) and (c) that size on one thread.
    const std::string only = argc > 1 ? argv[1] : "abcdg";
    if (argc > 2) {
        const long rows = std::atol(argv[2]);
        if (only.size() != 1 || rows < 2 || rows > 1048576 || (only[0] == 'r' && rows > 16382)) {
            std::fprintf(stderr, "usage: recalc_bench [letters] | recalc_bench a|c|k|r|l count\n");
            return 2;
        }
        return run_sized(only[0], static_cast<std::uint32_t>(rows));
    }
    auto wanted = [&](char letter) { return only.find(letter) != std::string::npos; };
    if (wanted('a'))
        run("(a) 100000 rows x 5 formulas reading the row above", [] { return workbook_a(); });
    if (wanted('b'))
        run("(b) 1000000 literals + 100000 =SUM(An:En)*2", workbook_b);
    // Running totals: row n adds n edges, so n(n+1)/2 passes 10,000,000 at n = 4472.
    if (wanted('c')) {
        run("(c) running totals, 4471 rows", [] { return workbook_c(4471); });
        run("(c) running totals, 4472 rows", [] { return workbook_c(4472); });
    }
    if (wanted('f'))
        run("(f) table of 20000 rows, 700 formulas over whole table columns", [] { return workbook_e(20000, 700); });
    if (wanted('d')) {
        run("(d) 50000 recorded 2-row spills", [] { return workbook_d(10000); });
        run("(d) 100000 recorded 2-row spills", [] { return workbook_d(20000); });
    }
    if (wanted('g'))
        run("(g) the formulas of (a) as 5 shared-formula groups of 99999 rows", workbook_g);
    if (wanted('h'))
        run("(h) 100000 rows x 5 formulas, none a copy of another", workbook_h);
    if (wanted('k'))
        run("(k) one shared-formula group of 1000 rows x 50 columns", [] { return workbook_copies(1000, 50, true); });
    if (wanted('r'))
        run("(r) 20 rows x 5000 columns of copied texts", [] { return workbook_copies(20, 5000, false); });
    if (wanted('l'))
        run("(l) 100000 rows of one column of copied texts", [] { return workbook_copies(100000, 1, false); });
    if (wanted('e'))
        run("(e) table of 20000 rows, 7000 formulas over whole table columns", [] { return workbook_e(20000, 7000); });
    return 0;
}
