// An edit batch on a large session: a workbook of N literal cells (a tenth of
// them formulas, so the batch's draft copies shared formula records too), one
// batch of M SetValue operations spread over the sheet, prepared and installed.
// Prints the time of one sheet copy, prepare and install, and operations/s.
// The edit records are built before the clock starts: reading them from JSON
// is the edit service's share, not measured here.
// Usage: edit_batch_bench [cells=1000000] [operations=100000] [repeats=5]
#include "brindlex/service/edit_batch.h"
#include "brindlex/workbook/snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace brindlex;

namespace {

constexpr std::uint32_t columns = 100;

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

service::WorkbookSession build_session(std::uint64_t cells)
{
    service::WorkbookSession session = service::create_session();
    workbook::Sheet& sheet = session.document.model.sheets[0];
    const auto rows = static_cast<std::uint32_t>((cells + columns - 1) / columns);
    const workbook::FormulaText formula = workbook::new_formula_text("A1*2").value();
    std::uint64_t stored = 0;
    for (std::uint32_t row = 1; row <= rows && stored < cells; ++row) {
        for (std::uint32_t column = 1; column <= columns && stored < cells; ++column, ++stored) {
            if (column == columns)
                workbook::set_cell(sheet, row, column,
                                   workbook::FormulaCell{workbook::SavedResultMissing{}, formula, workbook::NormalFormula{}},
                                   {});
            else
                workbook::set_cell(sheet, row, column, workbook::CellValue::number(row + column), {});
        }
    }
    workbook::used_range(sheet);
    return session;
}

std::vector<draft::EditOperation> build_batch(std::uint64_t operations, std::uint64_t cells, std::uint32_t round)
{
    const auto rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, cells / columns));
    std::vector<draft::EditOperation> batch;
    batch.reserve(operations);
    for (std::uint64_t index = 0; index < operations; ++index) {
        // Spread over the rows, literal columns only, a new value every round.
        const auto row = static_cast<std::uint32_t>(1 + (index * 7919) % rows);
        const auto column = static_cast<std::uint32_t>(1 + index % (columns - 1));
        batch.push_back(draft::SetValue{1, {row, column}, workbook::CellValue::number(1e6 + index + round)});
    }
    return batch;
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t cells = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const std::uint64_t operations = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;

    service::WorkbookSession session = build_session(cells);
    std::printf("workbook: %llu cells (%zu stored), batch: %llu SetValue operations\n",
                static_cast<unsigned long long>(cells), session.document.model.sheets[0].cells.size(),
                static_cast<unsigned long long>(operations));

    double best_copy = 1e300;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        auto start = Clock::now();
        auto copy = workbook::copy_sheet_cancellable(session.document.model.sheets[0], SharedCancellationFlag{});
        best_copy = std::min(best_copy, milliseconds_since(start));
        if (!copy)
            return 1;
    }
    std::printf("sheet copy: %.2f ms (best of %d)\n", best_copy, repeats);

    double best_total = 1e300;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        std::vector<draft::EditOperation> batch = build_batch(operations, cells, static_cast<std::uint32_t>(repeat));
        auto start = Clock::now();
        auto prepared = service::prepare_edit_batch(session, session.semantic_revision(), std::move(batch));
        const double prepare_ms = milliseconds_since(start);
        if (!prepared) {
            std::fprintf(stderr, "prepare failed: %s\n",
                         service::interop_error_from_edit_batch(std::move(prepared).error()).code().c_str());
            return 1;
        }
        const std::size_t changed = prepared->summary.changed_cells.size();
        auto install_start = Clock::now();
        auto installed = service::install_edit_batch(session, std::move(*prepared));
        const double install_ms = milliseconds_since(install_start);
        const double total_ms = milliseconds_since(start);
        if (!installed)
            return 1;
        best_total = std::min(best_total, total_ms);
        std::printf("round %d: prepare %.2f ms, install %.2f ms, total %.2f ms, %zu cells changed, %.0f operations/s\n",
                    repeat, prepare_ms, install_ms, total_ms, changed, static_cast<double>(operations) / (total_ms / 1000.0));
    }
    std::printf("best: %.2f ms, %.0f operations/s (prepare + install)\n", best_total,
                static_cast<double>(operations) / (best_total / 1000.0));
    return 0;
}
