// A chain of formulas through a session: the peak memory of the first
// calculation per formula, and what an edit costs per formula it dirties
// against what the first calculation spent per formula.
//   chain_edit_bench peak N   A1 = 1, A(n) = A(n-1)+1 for N formulas; prints
//                             the process's peak beyond the built workbook
//                             per formula, through the install (as the
//                             service commits) and then with the delta's
//                             cells listed.
//   chain_edit_bench edits N [row...]
//                             A(n) = A(n-1)+B(n) over literals in B (so an
//                             edit of B(r) dirties the formulas from row r
//                             on); one full calculation, then per row an
//                             edit of B(row) and the plan, run and commit,
//                             counted in user-space instructions where the
//                             kernel lets a process count them; under
//                             callgrind each phase is dumped on its own
//                             (valgrind --tool=callgrind --dump-instr=no).
//   chain_edit_bench formula N [row...]
//                             the same chain; per row the text of A(row)
//                             edited (A(row-1)+B(row) and back to
//                             A(row-1)+B(row)*1), then the plan, run and
//                             commit: a topology change, a run over every
//                             formula, counted as the edits are.
#include "brindlex/calculation/recalculation/recalculation_driver.h"
#include "brindlex/calculation/session/calculation_session.h"
#include "brindlex/workbook/snapshot.h"
#include "process_status.h"

#include <linux/perf_event.h>
#include <valgrind/callgrind.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace brindlex;
using namespace brindlex::calculation;

namespace {

using bench::status_kb;

/// User-space instructions of this thread and the threads it starts after.
class InstructionCounter {
public:
    InstructionCounter()
    {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof(attr);
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        attr.inherit = 1;
        m_fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCounter()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    void start() const
    {
        CALLGRIND_ZERO_STATS;
        if (m_fd < 0)
            return;
        ioctl(m_fd, PERF_EVENT_IOC_RESET, 0);
        ioctl(m_fd, PERF_EVENT_IOC_ENABLE, 0);
    }
    [[nodiscard]] double stop(const char* phase) const
    {
        CALLGRIND_DUMP_STATS_AT(phase);
        if (m_fd < 0)
            return 0;
        ioctl(m_fd, PERF_EVENT_IOC_DISABLE, 0);
        long long count = 0;
        if (m_fd < 0 || read(m_fd, &count, sizeof(count)) != sizeof(count))
            return -1;
        return static_cast<double>(count);
    }

private:
    int m_fd = -1;
};

void put_formula(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, const std::string& text)
{
    workbook::set_cell(sheet, row, column,
        workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
            workbook::NormalFormula{}},
        {});
}

WorkbookSnapshot chain(std::uint32_t formulas, bool literals)
{
    WorkbookSnapshot snapshot = workbook::new_workbook();
    workbook::Sheet& sheet = snapshot.sheets[0];
    if (literals) {
        for (std::uint32_t row = 1; row <= formulas; ++row)
            workbook::set_cell(sheet, row, 2, workbook::CellValue::number(row % 7), {});
        put_formula(sheet, 1, 1, "B1");
    } else {
        workbook::set_cell(sheet, 1, 1, workbook::CellValue::number(1), {});
    }
    for (std::uint32_t row = 2; row <= (literals ? formulas : formulas + 1); ++row) {
        std::string text(1, 'A');
        text.append(std::to_string(row - 1));
        if (literals)
            text.append("+B").append(std::to_string(row));
        else
            text.append("+1");
        put_formula(sheet, row, 1, text);
    }
    workbook::used_range(sheet);
    return snapshot;
}

CalculationDelta commit_one(CalculationSessionState& session, const WorkbookSnapshot& workbook,
    const CalculationOptions& options)
{
    auto plan = plan_calculation(session, workbook, CalculationMode::Auto, options, SharedCancellationFlag());
    if (!plan)
        std::exit(1);
    auto run = run_calculation(std::move(*plan));
    if (!run)
        std::exit(1);
    auto delta = commit_calculation(session, workbook.semantic_revision, std::move(*run));
    if (!delta)
        std::exit(1);
    return std::move(*delta);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "edits";
    const auto formulas = static_cast<std::uint32_t>(argc > 2 ? std::atol(argv[2]) : 100000);
    CalculationOptions options;
    using Clock = std::chrono::steady_clock;
    if (mode == "peak") {
        WorkbookSnapshot workbook = chain(formulas, false);
        const long built_kb = status_kb("VmRSS:");
        CalculationSessionState session;
        // Installed as the service installs it: the ring's delta reads its
        // cells from the result. The list commit_calculation answers with
        // is measured after, on its own.
        auto plan = plan_calculation(session, workbook, CalculationMode::Auto, options, SharedCancellationFlag());
        if (!plan)
            return 1;
        auto run = run_calculation(std::move(*plan));
        if (!run)
            return 1;
        auto numbered = install_calculation(session, workbook.semantic_revision, std::move(*run));
        if (!numbered)
            return 1;
        const long peak_kb = status_kb("VmHWM:");
        std::printf("chain of %u: evaluated %llu, peak %.1f MiB beyond the workbook's %.1f MiB: %.0f bytes a formula\n",
            formulas, static_cast<unsigned long long>((*numbered)->evaluated_count), (peak_kb - built_kb) / 1024.0,
            built_kb / 1024.0, (peak_kb - built_kb) * 1024.0 / formulas);
        const CalculationDelta listed = listed_delta(**numbered);
        const long listed_kb = status_kb("VmHWM:");
        std::printf("  with the %zu changed cells listed as commit_calculation answers: %.0f bytes a formula\n",
            listed.changed_cells.size(), (listed_kb - built_kb) * 1024.0 / formulas);
        return 0;
    }
    std::vector<std::uint32_t> rows;
    for (int argument = 3; argument < argc; ++argument)
        if (std::strcmp(argv[argument], "none") != 0)
            rows.push_back(static_cast<std::uint32_t>(std::atol(argv[argument])));
    if (argc <= 3)
        rows = mode == "formula" ? std::vector<std::uint32_t>{formulas / 2}
                                 : std::vector<std::uint32_t>{formulas, formulas - 1000, formulas - 10000, formulas / 2, 2};
    WorkbookSnapshot workbook = chain(formulas, true);
    InstructionCounter counter;
    CalculationSessionState session;
    counter.start();
    auto start = Clock::now();
    CalculationDelta first = commit_one(session, workbook, options);
    const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double first_instructions = counter.stop("first calculation");
    if (first_instructions == 0)
        std::printf("(no instruction counter here: run under callgrind for the counts of each phase)\n");
    std::printf("chain of %u over literals: first calculation %.1f ms, %.0f instructions a formula (%llu evaluated)\n",
        formulas, first_ms, first_instructions / formulas, static_cast<unsigned long long>(first.evaluated_count));
    if (mode == "formula") {
        for (std::uint32_t row : rows) {
            for (int repeat = 0; repeat < 2; ++repeat) {
                std::string text(1, 'A');
                text.append(std::to_string(row - 1)).append("+B").append(std::to_string(row));
                if (repeat == 0)
                    text.append("*1");
                put_formula(workbook.sheets[0], row, 1, text);
                ++workbook.semantic_revision;
                counter.start();
                start = Clock::now();
                mark_topology_changed(session);
                CalculationDelta delta = commit_one(session, workbook, options);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                const std::string phase = "formula A" + std::to_string(row);
                const double instructions = counter.stop(phase.c_str());
                std::printf("  formula A%u edited: %llu evaluated, %s, %.3f ms, %.0f instructions a formula "
                            "(%.2fx the first calculation's)\n",
                    row, static_cast<unsigned long long>(delta.evaluated_count),
                    delta.mode == DeltaMode::Incremental ? "incremental" : "full", ms, instructions / formulas,
                    first_instructions > 0 ? instructions / first_instructions : 0.0);
            }
        }
        return 0;
    }
    for (std::uint32_t row : rows) {
        for (int repeat = 0; repeat < 2; ++repeat) {
            workbook::set_cell(workbook.sheets[0], row, 2, workbook::CellValue::number(100 + repeat + row % 3), {});
            ++workbook.semantic_revision;
            counter.start();
            start = Clock::now();
            mark_changed_cells(session, workbook, {ResultKey{workbook.sheets[0].id, row, 2}});
            CalculationDelta delta = commit_one(session, workbook, options);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            const std::string phase = "edit B" + std::to_string(row);
            const double instructions = counter.stop(phase.c_str());
            const double dirty = static_cast<double>(delta.evaluated_count);
            std::printf("  edit B%u: %llu evaluated, %s, %.3f ms, %.0f instructions a dirty formula (%.2fx the first "
                        "calculation's)\n",
                row, static_cast<unsigned long long>(delta.evaluated_count),
                delta.mode == DeltaMode::Incremental ? "incremental" : "full", ms,
                dirty > 0 ? instructions / dirty : instructions,
                dirty > 0 && first_instructions > 0 ? instructions / dirty / (first_instructions / formulas) : 0.0);
        }
    }
    return 0;
}
