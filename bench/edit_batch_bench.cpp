// An edit batch on a large session: a workbook of N literal cells (a tenth of
// them formulas, so the batch's draft copies shared formula records too), one
// batch of M SetValue operations spread over the sheet, prepared and installed.
// Prints the time of one sheet copy, prepare and install, and operations/s.
// The edit records are built before the clock starts: reading them from JSON
// is the edit service's share, not measured here.
// With "single" first: single set_formula and clear_cell edits through the
// session, one at a time, at each size; prints the median and p99 per edit
// against the aim (the same at every size, under 20 microseconds).
// With "sheets" first: batches of add_sheet changes through the edit service
// (conversion, draft and install), at each count, and the same count of cell
// edits on one sheet for comparison; a count above the sheet limit shows how
// soon the batch is refused.
// Usage: edit_batch_bench [cells=1000000] [operations=100000] [repeats=5]
//        edit_batch_bench single [edits=2000] [cells...=100000 1000000]
//        edit_batch_bench sheets [counts...=250 500 1000 2500 70000]
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/service/edit/edit_batch.h"
#include "brindlex/service/edit/edit_service.h"
#include "brindlex/service/interop_error.h"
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

enum class Pattern : std::uint8_t { Spread, InOrder };

/// Literal columns only, a new value every round. Spread jumps across the
/// rows (each write lands in a cold part of the cell store); InOrder writes
/// the first cells row by row, as a pasted block does.
std::vector<draft::EditOperation> build_batch(std::uint64_t operations, std::uint64_t cells, std::uint32_t round,
                                              Pattern pattern)
{
    const auto rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, cells / columns));
    std::vector<draft::EditOperation> batch;
    batch.reserve(operations);
    for (std::uint64_t index = 0; index < operations; ++index) {
        const std::uint64_t step = pattern == Pattern::Spread ? index * 7919 : index / (columns - 1);
        const auto row = static_cast<std::uint32_t>(1 + step % rows);
        const auto column = static_cast<std::uint32_t>(1 + index % (columns - 1));
        batch.push_back(draft::SetValue{1, {row, column}, workbook::CellValue::number(1e6 + index + round)});
    }
    return batch;
}

/// Prepares and installs `repeats` batches; false when one fails.
bool run_rounds(service::WorkbookSession& session, Pattern pattern, std::uint64_t cells, std::uint64_t operations,
                int repeats)
{
    const char* pattern_name = pattern == Pattern::Spread ? "spread" : "in order";
    double best_total = 1e300;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        std::vector<draft::EditOperation> batch =
            build_batch(operations, cells, static_cast<std::uint32_t>(repeat), pattern);
        auto start = Clock::now();
        auto prepared = service::prepare_edit_batch(session, session.semantic_revision(), std::move(batch));
        const double prepare_ms = milliseconds_since(start);
        if (!prepared) {
            std::fprintf(stderr, "prepare failed: %s\n",
                         service::interop_error_from_edit_batch(std::move(prepared).error()).code().c_str());
            return false;
        }
        const std::size_t changed = prepared->summary.changed_cells.size();
        auto install_start = Clock::now();
        auto installed = service::install_edit_batch(session, std::move(*prepared));
        const double install_ms = milliseconds_since(install_start);
        const double total_ms = milliseconds_since(start);
        if (!installed)
            return false;
        best_total = std::min(best_total, total_ms);
        std::printf("%s, round %d: prepare %.2f ms, install %.2f ms, total %.2f ms, %zu cells changed, %.0f operations/s\n",
                    pattern_name, repeat, prepare_ms, install_ms, total_ms, changed,
                    static_cast<double>(operations) / (total_ms / 1000.0));
    }
    std::printf("%s, best: %.2f ms, %.0f operations/s (prepare + install)\n", pattern_name, best_total,
                static_cast<double>(operations) / (best_total / 1000.0));
    return true;
}

struct EditTimes {
    double median = 0;
    double p99 = 0;
};

EditTimes summarize(std::vector<double>& microseconds)
{
    std::ranges::sort(microseconds);
    return {microseconds[microseconds.size() / 2], microseconds[microseconds.size() * 99 / 100]};
}

/// Alternates set_formula and clear_cell over cells of the literal columns
/// (spread across the rows), each a whole edit through the session; false
/// when one fails.
bool run_single_edits(std::uint64_t cells, std::uint64_t edits, EditTimes& formula_times, EditTimes& clear_times)
{
    service::WorkbookSession session = build_session(cells);
    const std::string sheet = session.document.model.sheets[0].name.display;
    const auto rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, cells / columns));
    std::vector<double> formula_us;
    std::vector<double> clear_us;
    formula_us.reserve(edits);
    clear_us.reserve(edits);
    for (std::uint64_t index = 0; index < edits; ++index) {
        const auto row = static_cast<std::uint32_t>(1 + (index * 7919) % rows);
        const auto column = static_cast<std::uint32_t>(1 + index % (columns - 1));
        const std::string address = workbook::a1_text({row, column});
        const std::string formula = "=B" + std::to_string(row) + "*2+" + std::to_string(index);
        auto start = Clock::now();
        auto written = service::edit_set_formula(session, sheet, address, formula, std::nullopt);
        formula_us.push_back(milliseconds_since(start) * 1000.0);
        if (!written) {
            std::fprintf(stderr, "set_formula failed: %s\n", written.error().code().c_str());
            return false;
        }
        start = Clock::now();
        auto cleared = service::edit_clear_cell(session, sheet, address);
        clear_us.push_back(milliseconds_since(start) * 1000.0);
        if (!cleared) {
            std::fprintf(stderr, "clear_cell failed: %s\n", cleared.error().code().c_str());
            return false;
        }
    }
    formula_times = summarize(formula_us);
    clear_times = summarize(clear_us);
    std::printf("%llu cells: set_formula median %.1f us (p99 %.1f), clear_cell median %.1f us (p99 %.1f)\n",
                static_cast<unsigned long long>(cells), formula_times.median, formula_times.p99, clear_times.median,
                clear_times.p99);
    return true;
}

int run_single(int argc, char** argv)
{
    const std::uint64_t edits = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
    std::vector<std::uint64_t> sizes;
    for (int index = 3; index < argc; ++index)
        sizes.push_back(std::strtoull(argv[index], nullptr, 10));
    if (sizes.empty())
        sizes = {100000, 1000000};
    std::printf("single edits through the session: %llu set_formula and %llu clear_cell per size\n",
                static_cast<unsigned long long>(edits), static_cast<unsigned long long>(edits));
    double smallest = 0;
    double largest = 0;
    bool under_aim = true;
    for (std::uint64_t cells : sizes) {
        EditTimes formula_times;
        EditTimes clear_times;
        if (!run_single_edits(cells, edits, formula_times, clear_times))
            return 1;
        const double worst = std::max(formula_times.median, clear_times.median);
        if (cells == sizes.front())
            smallest = worst;
        largest = worst;
        under_aim = under_aim && worst < 20.0;
    }
    std::printf("aim: median per edit under 20 us at every size: %s; largest size / smallest: %.2fx (aim: about 1x)\n",
                under_aim ? "met" : "missed", smallest > 0 ? largest / smallest : 0.0);
    return 0;
}

/// One apply_changes of `count` changes made by `change(index)` on a new
/// workbook; prints its time and outcome.
template <typename MakeChange>
void time_service_batch(const char* what, std::uint64_t count, MakeChange change)
{
    service::WorkbookSession session = service::create_session();
    service::EditBatchDto batch;
    batch.changes.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index)
        batch.changes.push_back(change(index));
    auto start = Clock::now();
    auto applied = service::edit_apply_changes(session, session.semantic_revision(), std::move(batch));
    const double total_ms = milliseconds_since(start);
    std::printf("%llu %s: %.2f ms, %.2f us per change, %s\n", static_cast<unsigned long long>(count), what, total_ms,
                total_ms * 1000.0 / static_cast<double>(count), applied ? "applied" : applied.error().code().c_str());
}

int run_sheets(int argc, char** argv)
{
    std::vector<std::uint64_t> counts;
    for (int index = 2; index < argc; ++index)
        counts.push_back(std::strtoull(argv[index], nullptr, 10));
    if (counts.empty())
        counts = {250, 500, 1000, 2500, 70000};
    for (std::uint64_t count : counts) {
        time_service_batch("add_sheet changes", count, [](std::uint64_t index) {
            return service::WorkbookChangeDto{service::WorkbookChangeDto::AddSheet{"Added" + std::to_string(index)}};
        });
        time_service_batch("set_value changes", count, [](std::uint64_t index) {
            const auto row = static_cast<std::uint32_t>(1 + index / (columns - 1));
            const auto column = static_cast<std::uint32_t>(1 + index % (columns - 1));
            return service::WorkbookChangeDto{service::WorkbookChangeDto::SetValue{
                "Sheet1", workbook::a1_text({row, column}),
                service::WritableCellValueDto{service::WritableCellValueDto::Number{static_cast<double>(index)}}}};
        });
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "single")
        return run_single(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "sheets")
        return run_sheets(argc, argv);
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

    for (Pattern pattern : {Pattern::Spread, Pattern::InOrder}) {
        if (!run_rounds(session, pattern, cells, operations, repeats))
            return 1;
    }
    return 0;
}
