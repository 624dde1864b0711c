// Area reads and lookups over cells the run calculates against the same reads
// over literals. Sheet1 holds 20,000 rows: A numbers, B formulas =A*1.5, C
// numbers equal to B. Sheet3 holds 2,000 columns: row 1 formulas =COLUMN()*3,
// row 2 numbers, row 3 numbers equal to row 1. Sheet2 holds `readers`
// formulas of one shape, each over its own 1,000 rows (or the whole rows),
// reading the literal cells or the calculated ones.
// Usage: formula_area_bench SHAPE literal|formula [readers=1000] [runs=3]
//   SHAPE: sum sumproduct count average sumif hlookup xlookup match
// Run twice under callgrind with two reader counts: the difference over the
// added reads is the cost of a read.
#include "brindlex/calculation/recalculation/recalculation_driver.h"
#include "brindlex/workbook/snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

using namespace brindlex;
using namespace brindlex::calculation;

namespace {

constexpr std::uint32_t data_rows = 20000;
// Must stay below the number of data rows, since their difference is the modulus that places each
// area.
constexpr std::uint32_t span = 1000;
constexpr std::uint32_t row_columns = 2000;

using Clock = std::chrono::steady_clock;

// The cell is stored without a saved result, so its value has to come from the calculation.
void put_formula(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, const std::string& text)
{
    workbook::set_cell(sheet, row, column,
        workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
            workbook::NormalFormula{}},
        {});
}

std::string column_name(std::uint32_t column)
{
    std::string name;
    // Column letters have no zero digit, hence the minus 1 in both steps: 28 gives B, then 1 gives
    // A, which makes AB. The 2,000 columns used here end at BXX.
    for (; column > 0; column = (column - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
    return name;
}

std::string reader(const std::string& shape, bool formula, std::uint32_t k)
{
    // The area slides down one row per reader and wraps after 19,000: k = 1 reads rows 2 to 1001,
    // k = 18999 reads rows 19000 to 19999, and k = 19000 starts again at row 1. No area runs past
    // the data.
    const std::string first = std::to_string(k % (data_rows - span) + 1);
    const std::string last = std::to_string(k % (data_rows - span) + span);
    const std::string column = formula ? "B" : "C";
    const std::string area = "Sheet1!" + column + first + ":" + column + last;
    // Both tables have their keys in the first row and their results in the second, so the same
    // HLOOKUP row index of 2 fits either.
    const std::string keys = formula ? "Sheet3!$A$1:$" + column_name(row_columns) + "$2"
                                     : "Sheet3!$A$3:$" + column_name(row_columns) + "$4";
    const std::string key_row = formula ? "Sheet3!1:1" : "Sheet3!3:3";
    // The keys are the column number times 3, and the wanted one stays within them, so each lookup
    // has an exact match: k = 1 looks for 6, which stands in column 2.
    const std::string wanted = std::to_string((k % row_columns + 1) * 3);
    if (shape == "sum")
        return "SUM(" + area + ")";
    if (shape == "sumproduct")
        return "SUMPRODUCT(" + area + ",Sheet1!A" + first + ":A" + last + ")";
    if (shape == "count")
        return "COUNT(" + area + ")";
    if (shape == "average")
        return "AVERAGE(" + area + ")";
    // The threshold runs through 0 to 299, so neighbouring readers have different criteria.
    if (shape == "sumif")
        return "SUMIF(" + area + ",\">" + std::to_string(k % 300) + "\")";
    if (shape == "hlookup")
        return "HLOOKUP(" + wanted + "," + keys + ",2,FALSE)";
    if (shape == "xlookup")
        return "XLOOKUP(" + wanted + "," + key_row + ",Sheet3!2:2)";
    if (shape == "match")
        return "MATCH(" + wanted + "," + key_row + ",0)";
    // Reached while the workbook is built, before anything is timed; the exit code is the one for
    // wrong usage.
    std::printf("unknown shape %s\n", shape.c_str());
    std::exit(2);
}

WorkbookSnapshot build_workbook(const std::string& shape, bool formula, std::uint32_t readers)
{
    workbook::WorkbookParts parts;
    // Ids 1 to 3 land at positions 0 to 2. The indexes used below and the test for sheet 2 in the
    // checksum depend on this order.
    for (std::uint32_t id = 1; id <= 3; ++id)
        parts.sheets.push_back(workbook::new_sheet(id, workbook::new_sheet_name("Sheet" + std::to_string(id)).value()));
    WorkbookSnapshot snapshot = workbook::build_snapshot(std::move(parts)).value();
    workbook::Sheet& data = snapshot.sheets[0];
    for (std::uint32_t row = 1; row <= data_rows; ++row) {
        const double number = row % 97 + row / 7.0;
        workbook::set_cell(data, row, 1, workbook::CellValue::number(number), {});
        put_formula(data, row, 2, "A" + std::to_string(row) + "*1.5");
        // The same product that the formula in column B works out, so the literal and the
        // calculated variant read equal numbers and their checksums can be compared.
        workbook::set_cell(data, row, 3, workbook::CellValue::number(number * 1.5), {});
    }
    workbook::used_range(data);
    workbook::Sheet& keys = snapshot.sheets[2];
    for (std::uint32_t column = 1; column <= row_columns; ++column) {
        put_formula(keys, 1, column, "COLUMN()*3");
        workbook::set_cell(keys, 2, column, workbook::CellValue::number(column), {});
        workbook::set_cell(keys, 3, column, workbook::CellValue::number(column * 3.0), {});
        // Repeats row 2 beneath the literal keys, because HLOOKUP needs its result row inside the
        // same table.
        workbook::set_cell(keys, 4, column, workbook::CellValue::number(column), {});
    }
    workbook::used_range(keys);
    workbook::Sheet& report = snapshot.sheets[1];
    for (std::uint32_t row = 1; row <= readers; ++row)
        put_formula(report, row, 1, reader(shape, formula, row));
    workbook::used_range(report);
    return snapshot;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::printf("usage: formula_area_bench SHAPE literal|formula [readers=1000] [runs=3]\n");
        return 2;
    }
    const std::string shape = argv[1];
    const bool formula = std::strcmp(argv[2], "formula") == 0;
    // A count below 1, or text that is not a number, becomes 1.
    const std::uint32_t readers = argc > 3 ? static_cast<std::uint32_t>(std::max(1, std::atoi(argv[3]))) : 1000;
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const WorkbookSnapshot snapshot = build_workbook(shape, formula, readers);
    std::vector<double> times;
    double checksum = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        // The formulas in column B and in the key row are calculated in both variants, so the time
        // holds their cost as well as that of the readers.
        auto result = run_full_calculation(snapshot, CalculationOptions{}, NeverCancelled{});
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!result) {
            std::printf("calculation failed\n");
            return 1;
        }
        // Reset in each run, so the printed sum belongs to the last run alone.
        checksum = 0;
        for (const auto& [key, cell] : result->results.cell_results) {
            const auto* value = std::get_if<workbook::CellValue>(&cell);
            // Only numbers on the report sheet count; the results of the data and key formulas are
            // left out, as are readers that gave something other than a number.
            if (key.sheet_id == 2 && value != nullptr && value->kind() == workbook::CellValueKind::Number)
                checksum += value->as_number();
        }
    }
    // Sorted for the median; with an even number of runs the upper of the two middle times is
    // printed, the third of four.
    std::sort(times.begin(), times.end());
    std::printf("%s over %s cells, %u readers: median %.2f ms of %d, checksum %.6f\n", shape.c_str(),
        formula ? "calculated" : "literal", readers, times[times.size() / 2], runs, checksum);
    return 0;
}
