// Whole-row areas against whole-column ones: a sheet of numbers, and on a
// second sheet 2,000 formulas =SUM(Sheet1!r:r) (a row each) beside 2,000
// =SUM(Sheet1!A:A), then a relative defined name Sheet1!2:2 read as =COUNT(L)
// from 8,000 cells (each its own row). Prints the full calculation's median
// of each and the whole-row figures against the whole-column one.
// Usage: whole_area_bench [runs=5]
#include "brindlex/calculation/recalculation/recalculation_driver.h"
#include "brindlex/workbook/snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace brindlex;
using namespace brindlex::calculation;

namespace {

// One whole-column SUM covers 8,000 numbers and one whole-row SUM only 10. The 2,000 row formulas
// stay within the filled rows, so none of them adds up an empty row.
constexpr std::uint32_t data_rows = 8000;
constexpr std::uint32_t data_columns = 10;
constexpr std::uint32_t sum_formulas = 2000;
constexpr std::uint32_t name_readers = 8000;

using Clock = std::chrono::steady_clock;

// Stores the formula without a saved result; the text has no leading equals sign.
void put_formula(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, const std::string& text)
{
    workbook::set_cell(sheet, row, column,
        workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
            workbook::NormalFormula{}},
        {});
}

/// Sheet1 holds the numbers; `fill` writes the formulas of Sheet2.
WorkbookSnapshot build_workbook(const std::function<void(WorkbookSnapshot&, workbook::Sheet&)>& fill)
{
    workbook::WorkbookParts parts;
    // The ids 1 and 2 also make the names Sheet1 and Sheet2. The formulas refer to Sheet1 by that
    // name, so the two must stay in step.
    for (std::uint32_t id = 1; id <= 2; ++id)
        parts.sheets.push_back(workbook::new_sheet(id, workbook::new_sheet_name("Sheet" + std::to_string(id)).value()));
    WorkbookSnapshot snapshot = workbook::build_snapshot(std::move(parts)).value();
    workbook::Sheet& data = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= data_rows; ++row)
        for (std::uint32_t column = 1; column <= data_columns; ++column)
            workbook::set_cell(data, row, column, workbook::CellValue::number(row % 89 + column), {});
    workbook::used_range(data);
    // The numbers are in place before the formulas are written. The snapshot is passed along with
    // the sheet because a defined name belongs to the workbook.
    fill(snapshot, snapshot.sheets[1]);
    workbook::used_range(snapshot.sheets[1]);
    return snapshot;
}

// Every pass is a full calculation of the same unchanged snapshot with nothing carried over. Needs
// at least one run, since the median is read from the sorted times without a check for none; main
// sees to that.
double median_run_ms(const WorkbookSnapshot& snapshot, int runs)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        auto result = run_full_calculation(snapshot, CalculationOptions{}, NeverCancelled{});
        // The clock stops while the result is still alive, so releasing it is not timed.
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!result) {
            std::printf("calculation failed\n");
            std::exit(1);
        }
    }
    std::sort(times.begin(), times.end());
    // Five runs give the third time; an even count gives the upper of the two middle ones.
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Zero, a negative number or text that is no number all become one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // All three workbooks are built before the first timing and differ only in their second sheet
    // and the defined name.
    const WorkbookSnapshot columns = build_workbook([](WorkbookSnapshot&, workbook::Sheet& sheet) {
        for (std::uint32_t row = 1; row <= sum_formulas; ++row)
            put_formula(sheet, row, 1, "SUM(Sheet1!A:A)");
    });
    const WorkbookSnapshot rows = build_workbook([](WorkbookSnapshot&, workbook::Sheet& sheet) {
        // Each formula has its own area: row 7 gets SUM(Sheet1!7:7), whereas the column workbook
        // repeats one area 2,000 times.
        for (std::uint32_t row = 1; row <= sum_formulas; ++row)
            put_formula(sheet, row, 1, "SUM(Sheet1!" + std::to_string(row) + ":" + std::to_string(row) + ")");
    });
    const WorkbookSnapshot named = build_workbook([](WorkbookSnapshot& snapshot, workbook::Sheet& sheet) {
        snapshot.defined_names.push_back(workbook::new_defined_name("L", workbook::workbook_scope,
            workbook::new_formula_text("Sheet1!2:2").value(), false)
                .value());
        // The index holds the name's position in the list. That is 0 because the workbook was
        // built without names; another name added first would shift it.
        snapshot.defined_name_index[workbook::workbook_scope][workbook::name_key("L")] = 0;
        for (std::uint32_t row = 1; row <= name_readers; ++row)
            put_formula(sheet, row, 1, "COUNT(L)");
    });
    const double column_ms = median_run_ms(columns, runs);
    const double row_ms = median_run_ms(rows, runs);
    const double name_ms = median_run_ms(named, runs);
    std::printf("full calculation, median of %d, over %u x %u numbers:\n", runs, data_rows, data_columns);
    std::printf("  %u x =SUM(Sheet1!A:A)   %9.2f ms\n", sum_formulas, column_ms);
    std::printf("  %u x =SUM(Sheet1!r:r)   %9.2f ms\n", sum_formulas, row_ms);
    std::printf("  %u x =COUNT(L), L = Sheet1!2:2 relative   %9.2f ms\n", name_readers, name_ms);
    std::printf("against the aims:\n");
    // Both workbooks have 2,000 formulas, so their times compare directly.
    std::printf("  whole rows within 2x of whole columns: x%.2f (%s)\n", row_ms / column_ms,
        row_ms <= 2 * column_ms ? "met" : "missed");
    // Four times the readers of the whole-row SUMs, each reading its own row.
    const double name_share = name_ms / (column_ms * name_readers / sum_formulas);
    std::printf("  the name's readers within 2x of as many whole-column SUMs: x%.2f (%s)\n", name_share,
        name_share <= 2 ? "met" : "missed");
    return 0;
}
