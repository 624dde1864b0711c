// Workbook model figures: building 1,000,000 numeric and 100,000 text cells in
// key order, a cancellable snapshot and sheet copy of that workbook, 100,000
// inserts at random addresses inside the filled rows, and the heap bytes of
// 500,000 formula cells beyond their texts.
#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/snapshot.h"
#include "live_heap.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>

namespace {

using namespace brindlex::workbook;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t numeric_rows = 100000;   // 10 columns each: 1,000,000 numeric cells
constexpr std::uint32_t numeric_columns = 10;
constexpr std::uint32_t text_cells = 100000;
constexpr std::uint32_t random_inserts = 100000;
constexpr int snapshot_repeats = 10;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Peak resident set size in bytes (VmHWM).
std::uint64_t peak_rss_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

/// Formula cells like the benchmark workbook's (five per row over column A,
/// number saved results, the IF's a text), stored as the reader stores them:
/// the text as characters, the saved text as a text of its own.
struct FormulaFigures {
    std::uint64_t formulas = 0;
    std::uint64_t text_bytes = 0;
    std::uint64_t heap_bytes = 0;
};

constexpr std::uint32_t formula_rows = 100000;  // 5 formulas each: 500,000 formula cells

FormulaFigures store_formula_cells()
{
    FormulaFigures figures;
    std::uint64_t before = bench::live_heap_bytes.load();
    {
        Sheet sheet = new_sheet(1, new_sheet_name("Formulas").value());
        char text[64];
        for (std::uint32_t row = 2; row < formula_rows + 2; ++row) {
            auto store = [&](std::uint32_t column, int length, SavedResult saved) {
                figures.text_bytes += static_cast<std::uint64_t>(length);
                (void)insert_formula_cell(sheet, row, column,
                                          FormulaCell{std::move(saved), std::nullopt, NormalFormula{}, false},
                                          std::string_view(text, static_cast<std::size_t>(length)), NumberFormat{});
            };
            double value = row;
            store(2, std::snprintf(text, sizeof text, "A%u*2+1", row), CellValue::number(value * 2 + 1));
            store(3, std::snprintf(text, sizeof text, "SUM(A%u:B%u)", row, row), CellValue::number(value * 3 + 1));
            store(4, std::snprintf(text, sizeof text, "IF(A%u>50000,\"big\",\"small\")", row),
                  CellValue::text(row > 50000 ? "big" : "small"));
            store(5, std::snprintf(text, sizeof text, "ROUND(B%u/3,2)", row), CellValue::number(value / 3));
            store(6, std::snprintf(text, sizeof text, "C%u-B%u", row, row), CellValue::number(value));
        }
        figures.formulas = sheet.formula_cells.size();
        figures.heap_bytes = bench::live_heap_bytes.load() - before;
    }
    return figures;
}

} // namespace

int main()
{
    std::uint64_t baseline_rss = peak_rss_bytes();

    // Numeric cells, appended in key order.
    Sheet sheet = new_sheet(1, new_sheet_name("Data").value());
    auto start = Clock::now();
    for (std::uint32_t row = 1; row <= numeric_rows; ++row) {
        for (std::uint32_t column = 1; column <= numeric_columns; ++column)
            (void)insert_cell(sheet, row, column, CellValue::number(row * 0.5 + column), NumberFormat{});
    }
    double numeric_seconds = seconds_since(start);
    std::uint64_t numeric_rss = peak_rss_bytes();
    std::uint64_t numeric_cells = std::uint64_t{numeric_rows} * numeric_columns;

    // Text cells below them, also in key order.
    start = Clock::now();
    for (std::uint32_t index = 0; index < text_cells; ++index) {
        std::string text = "item " + std::to_string(index);
        (void)insert_cell(sheet, numeric_rows + 1 + index, 1, CellValue::text(text), NumberFormat{});
    }
    double text_seconds = seconds_since(start);
    std::uint64_t total_cells = numeric_cells + text_cells;
    std::uint64_t built_rss = peak_rss_bytes();

    WorkbookParts parts;
    parts.sheets.push_back(std::move(sheet));
    parts.sheets.push_back(new_sheet(2, new_sheet_name("Empty").value()));
    parts.provider = writer_provider();
    WorkbookModel model = build_snapshot(std::move(parts)).value();

    brindlex::SharedCancellationFlag flag;
    // Only the copies are timed; each is released outside the timed span.
    std::size_t copied_cells = 0;
    double snapshot_seconds = 0;
    for (int repeat = 0; repeat < snapshot_repeats; ++repeat) {
        start = Clock::now();
        auto snapshot = build_snapshot_cancellable(model, flag);
        snapshot_seconds += seconds_since(start);
        copied_cells += snapshot ? snapshot->sheets[0].cells.size() : 0;
    }
    double snapshot_ms = snapshot_seconds * 1000.0 / snapshot_repeats;

    double sheet_copy_seconds = 0;
    for (int repeat = 0; repeat < snapshot_repeats; ++repeat) {
        start = Clock::now();
        auto sheet_copy = copy_sheet_cancellable(model.sheets[0], flag);
        sheet_copy_seconds += seconds_since(start);
        copied_cells += sheet_copy ? sheet_copy->cells.size() : 0;
    }
    double sheet_copy_ms = sheet_copy_seconds * 1000.0 / snapshot_repeats;

    // Random addresses inside the filled rows, right of the numeric columns,
    // so that inserts land between existing records and split blocks.
    std::mt19937 random(20241215);
    std::uniform_int_distribution<std::uint32_t> rows(1, numeric_rows);
    std::uniform_int_distribution<std::uint32_t> columns(numeric_columns + 1, numeric_columns + 64);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> addresses(random_inserts);
    for (auto& address : addresses)
        address = {rows(random), columns(random)};
    Sheet& target = model.sheets[0];
    start = Clock::now();
    for (auto [row, column] : addresses)
        set_cell(target, row, column, CellValue::number(row), NumberFormat{});
    double insert_seconds = seconds_since(start);

    std::printf("cells built in key order:   %llu numeric at %.2f M cells/s, %u text at %.2f M cells/s\n",
                static_cast<unsigned long long>(numeric_cells), numeric_cells / numeric_seconds / 1e6, text_cells,
                text_cells / text_seconds / 1e6);
    std::printf("snapshot (build_snapshot_cancellable, %llu cells): %.2f ms\n",
                static_cast<unsigned long long>(total_cells), snapshot_ms);
    std::printf("copy_sheet_cancellable (%llu cells):            %.2f ms\n",
                static_cast<unsigned long long>(total_cells), sheet_copy_ms);
    std::printf("random inserts:             %u at %.2f M cells/s (sheet now %zu cells)\n", random_inserts,
                random_inserts / insert_seconds / 1e6, target.cells.size());
    std::printf("bytes per numeric cell (peak RSS): %.1f\n",
                static_cast<double>(numeric_rss - baseline_rss) / static_cast<double>(numeric_cells));
    std::printf("bytes per cell, numeric and text (peak RSS): %.1f\n",
                static_cast<double>(built_rss - baseline_rss) / static_cast<double>(total_cells));
    std::printf("cell store bytes per cell: %.1f\n",
                static_cast<double>(model.sheets[0].cells.memory_bytes()) / static_cast<double>(model.sheets[0].cells.size()));
    std::printf("peak RSS: %.1f MiB (checksum %zu)\n", peak_rss_bytes() / 1048576.0, copied_cells);
    // Last, so the peak figures above do not include it.
    FormulaFigures formula_figures = store_formula_cells();
    std::printf("model bytes per formula cell beyond its text: %.1f (%llu formulas, %.1f text bytes each)\n",
                static_cast<double>(formula_figures.heap_bytes - formula_figures.text_bytes) /
                    static_cast<double>(formula_figures.formulas),
                static_cast<unsigned long long>(formula_figures.formulas),
                static_cast<double>(formula_figures.text_bytes) / static_cast<double>(formula_figures.formulas));
    return 0;
}
