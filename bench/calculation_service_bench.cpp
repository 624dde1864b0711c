// The calculation service without the Python module: prepare, run and commit
// as Workbook.calculate and Workbook.recalculate(mode="full") do, over 500,000
// formulas (250,000 rows of B = A*2+1 and C = B+A), or over the workbook at the
// path given as the first argument. The module benchmark compares its own
// times with the "calculate" and "recalculate full" lines printed here.
#include "brindlex/service/calculation.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/workbook/snapshot.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace brindlex;

namespace {

// Each row takes two formulas, so this is half the formula count. main counts the formulas from
// the sheets, so the printed figures follow a change made here.
constexpr std::uint32_t generated_rows = 250000;

// Fills the first sheet of a new session and hands the session back with its formulas not yet
// calculated. Row 3, for example, gets A3 = 2 and formulas that come to B3 = 5 and C3 = 7.
service::WorkbookSession generated_session()
{
    service::WorkbookSession session = service::create_session();
    workbook::Sheet& sheet = session.document.model.sheets[0];
    auto put_formula = [&](std::uint32_t row, std::uint32_t column, const std::string& text) {
        workbook::set_cell(sheet, row, column,
                           workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
                                                 workbook::NormalFormula{}},
                           {});
    };
    for (std::uint32_t row = 1; row <= generated_rows; ++row) {
        const std::string r = std::to_string(row);
        // The literals run from 0 to 96 and then repeat, so row 98 holds 0 again.
        workbook::set_cell(sheet, row, 1, workbook::CellValue::number((row - 1) % 97), {});
        put_formula(row, 2, "A" + r + "*2+1");
        // C reads the B beside it, so B has to be calculated first. No row reads another row, so
        // the longest chain is two formulas.
        put_formula(row, 3, "B" + r + "+A" + r);
    }
    workbook::used_range(sheet);
    return session;
}

/// One prepare, run and commit; the summary too for a calculate.
double calculate(service::WorkbookSession& session, service::CalculationMode mode, bool with_summary)
{
    service::CalculationRequest request;
    request.mode = mode;
    auto start = std::chrono::steady_clock::now();
    auto prepared = service::prepare_calculation(session, request);
    if (!prepared) {
        std::printf("prepare failed: %s\n", std::string(prepared.error().code()).c_str());
        return 0;
    }
    // Each stage takes over the result of the one before by move, so neither prepared nor executed
    // may be used afterwards. The run is not handed the session; only prepare and commit are.
    auto executed = service::execute_prepared_calculation(std::move(*prepared));
    if (!executed) {
        std::printf("run failed: %s\n", std::string(executed.error().code()).c_str());
        return 0;
    }
    auto report = service::commit_prepared_calculation(session, std::move(*executed));
    if (!report)
        std::printf("commit failed: %s\n", std::string(report.error().code()).c_str());
    // The summary is asked for only when with_summary is set. The clock is read after it, so its
    // cost is part of the returned time.
    if (with_summary && !service::current_calculation_summary(session))
        std::printf("summary failed\n");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    service::WorkbookSession session;
    if (argc > 1) {
        auto opened = service::open_workbook_path(argv[1]);
        if (!opened) {
            std::printf("open failed: %s\n", std::string(opened.error().code()).c_str());
            return 1;
        }
        session = std::move(*opened);
    } else {
        session = generated_session();
    }
    std::uint64_t formulas = 0;
    for (const workbook::Sheet& sheet : session.document.model.sheets)
        formulas += sheet.formula_cells.size();
    // The order matters: the first call meets the session as built or opened, the second asks for
    // a full run over a session already calculated, and the third follows with no edit in between.
    const double first = calculate(session, service::CalculationMode::Auto, true);
    const double full = calculate(session, service::CalculationMode::Full, false);
    const double unchanged = calculate(session, service::CalculationMode::Auto, false);
    std::printf("formulas: %llu\n", static_cast<unsigned long long>(formulas));
    std::printf("calculate: %.3f s\n", first);
    std::printf("recalculate full: %.3f s\n", full);
    std::printf("recalculate auto: %.3f s\n", unchanged);
    std::printf("formulas/s (calculate): %.0f\n", static_cast<double>(formulas) / first);
    return 0;
}
