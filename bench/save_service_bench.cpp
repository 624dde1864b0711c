// The save service without the Python module: serialize_to_bytes as
// Workbook.to_bytes calls it, after one calculation, over the workbook at the
// path given as the first argument, or else over a workbook created in memory
// with 1,000,000 numbers and texts and 100,000 formulas. The Python save
// benchmark compares its to_bytes time with the "to_bytes" line printed here.
#include "brindlex/service/calculation.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/service/save.h"
#include "brindlex/workbook/snapshot.h"
#include "brindlex/xlsx/write/materialization.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace brindlex;

namespace {

// Measures how long a calculated workbook takes to become package bytes. main opens or generates a
// session, runs its calculation through prepare, execute and commit, and then serializes the
// unchanged session several times, keeping the fastest time. The calculation must be committed
// first, because the last measurement reads the session's current calculation. That measurement
// times the handover of results by itself, after the rounds.
constexpr std::uint32_t generated_rows = 50000;
constexpr std::uint32_t value_columns = 20;
constexpr std::uint32_t formula_columns = 2;
constexpr int rounds = 3; // the best round is printed

// Fills the first sheet with values in columns 1 to 20 and formulas in 21 and 22. Each fourth
// column is text, so a row has 15 numbers and 5 texts; A and B are numbers, which the formulas
// read.
service::WorkbookSession generated_session()
{
    service::WorkbookSession session = service::create_session();
    workbook::Sheet& sheet = session.document.model.sheets[0];
    for (std::uint32_t row = 1; row <= generated_rows; ++row) {
        for (std::uint32_t column = 1; column <= value_columns; ++column) {
            if (column % 4 == 0) {
                std::string text = "text number ";
                // The remainder limits the sheet to 5,000 different texts, so its 250,000 text
                // cells repeat them: row 1, column 4 gives "text number 5".
                text += std::to_string((row + column) % 5000);
                workbook::set_cell(sheet, row, column, workbook::CellValue::text(text), {});
            } else {
                workbook::set_cell(sheet, row, column, workbook::CellValue::number(row * 0.5 + column), {});
            }
        }
        // Appended one by one: g++ 12 warns falsely on "A" + std::string.
        std::string formula = "A";
        formula += std::to_string(row);
        formula += "*2+B";
        formula += std::to_string(row);
        // Both columns get the same text, not one shifted to the right: row 1 has A1*2+B1 twice,
        // which is 1.5 * 2 + 2.5 = 5.5.
        for (std::uint32_t column = value_columns + 1; column <= value_columns + formula_columns; ++column) {
            auto text = workbook::new_formula_text(formula).value();
            workbook::set_cell(sheet, row, column,
                               workbook::FormulaCell{workbook::SavedResultMissing{}, text, workbook::NormalFormula{}},
                               {});
        }
    }
    workbook::used_range(sheet);
    return session;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    service::WorkbookSession session;
    if (argc > 1) {
        auto opened = service::open_workbook_path(argv[1]);
        if (!opened) {
            std::printf("open failed: %s\n", opened.error().message().c_str());
            return 1;
        }
        session = std::move(*opened);
    } else {
        session = generated_session();
    }
    // Each step consumes the result of the one before. A failed step passes its error along and
    // the later ones are skipped, so the check at the end reports the first failure.
    auto prepared = service::prepare_calculation(session, service::CalculationRequest{});
    auto executed = prepared ? service::execute_prepared_calculation(std::move(*prepared))
                             : std::unexpected(std::move(prepared).error());
    auto committed = executed ? service::commit_prepared_calculation(session, std::move(*executed))
                              : std::unexpected(std::move(executed).error());
    if (!committed) {
        std::printf("calculation failed: %s\n", committed.error().message().c_str());
        return 1;
    }
    // Formula cells count too, so the generated workbook has 1,100,000 and the cells/s figure
    // covers them all.
    std::uint64_t cells = 0;
    for (const workbook::Sheet& sheet : session.document.model.sheets)
        cells += sheet.cells.size();

    // Larger than any real time, so the first round always replaces it.
    double best = 1e300;
    std::size_t package_bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto serialized = service::serialize_to_bytes(session, service::InvalidateUnavailable::No,
                                                      service::ReplaceExisting::No);
        // Read before the error check, so that neither this nor freeing the bytes at the end of
        // the round is timed.
        double seconds = seconds_since(start);
        if (!serialized) {
            std::printf("save failed: %s\n", serialized.error().message().c_str());
            return 1;
        }
        package_bytes = serialized->bytes.size();
        best = std::min(best, seconds);
    }
    std::printf("workbook: %llu cells (%s), package %.1f MB\n", static_cast<unsigned long long>(cells),
                session.document.source_package ? "opened: source-preserving rewrite" : "created: canonical package",
                static_cast<double>(package_bytes) / 1e6);
    std::printf("to_bytes: %.3f s\n", best);
    // A separate single call, not a part cut out of the best round, so its share of the to_bytes
    // time is approximate.
    auto start = std::chrono::steady_clock::now();
    xlsx::SaveCalculation calculation = service::save_calculation(session, *session.current_calculation());
    std::printf("of which the results handed to the writer: %.3f s (%zu formula cells)\n", seconds_since(start),
                calculation.result ? calculation.result->formula_results.size() : std::size_t{0});
    std::printf("cells/s: %.0f\n", static_cast<double>(cells) / best);
    return 0;
}
