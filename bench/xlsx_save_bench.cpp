// Saving a workbook created in memory: 1,000,000 numeric and text cells and
// 100,000 formulas with calculated results, as a canonical package with its
// verification. Prints cells/s for writing and for verification, the time of
// opening the same bytes, the package size and the peak memory of the save.
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/archive/output_verification.h"
#include "brindlex/xlsx/write/canonical/canonical_package.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace brindlex;
using workbook::CellValue;

// Of the 20 value columns, 4, 8, 12, 16 and 20 hold text, so the sheet gets 250,000 texts and
// 750,000 numbers besides the formulas.
constexpr std::uint32_t rows = 50000;
constexpr std::uint32_t value_columns = 20;    // 1,000,000 numbers and texts
constexpr std::uint32_t formula_columns = 2;   // 100,000 formulas

// Reads one figure of the process's memory status, in bytes. The field is given with its colon, so
// what follows it on the line is blanks, digits and a unit: std::stoull skips the blanks and stops
// at the unit. The kernel counts here in units of 1024 bytes, hence the factor. The answer is 0
// when no line starts with the field or the file cannot be opened.
std::uint64_t status_bytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t length = std::char_traits<char>::length(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::stoull(line.substr(length)) * 1024;
    return 0;
}

// Lowers the kernel's recorded peak (VmHWM) to the memory resident now. The temporary stream is
// flushed and closed at the end of the statement, so the request has gone out before the function
// returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // A duration<double> with the default period counts whole seconds as 1.0 and keeps the
    // fraction. The steady clock does not jump when the system time is set.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    // Must be read before the model is created, because it is the baseline subtracted from both
    // later memory figures.
    const std::uint64_t empty_rss = status_bytes("VmRSS:");
    workbook::WorkbookModel model = workbook::new_workbook();
    xlsx::SaveCalculation calculation;
    auto results = std::make_shared<calculation::CalculationResult>();
    workbook::Sheet& sheet = model.sheets[0];
    auto percent = workbook::new_built_in_number_format(10, workbook::NumberFormatKind::Number).value();
    std::string text;
    for (std::uint32_t row = 1; row <= rows; ++row) {
        for (std::uint32_t column = 1; column <= value_columns; ++column) {
            if (column % 4 == 0) {
                // The texts repeat: the sum is a multiple of 4 in these columns, so the remainder
                // takes 1,250 different values and each text is used 200 times. Row 1, column 4
                // gives "text number 24".
                text = "text number " + std::to_string((row * value_columns + column) % 5000);
                workbook::set_cell(sheet, row, column, CellValue::text(text), {});
            } else {
                // Row 1, column 3 holds 3.5 and carries the percent format; the other numeric
                // columns get a default-constructed format.
                workbook::set_cell(sheet, row, column, CellValue::number(row * 0.5 + column),
                                   column == 3 ? percent : workbook::NumberFormat{});
            }
        }
        for (std::uint32_t column = value_columns + 1; column <= value_columns + formula_columns; ++column) {
            auto formula_text = workbook::new_formula_text("A" + std::to_string(row) + "*2+B" + std::to_string(row)).value();
            // The cell itself is marked as having no saved result. The value for it goes into the
            // separate result map below, under the same row and column.
            workbook::set_cell(sheet, row, column,
                               workbook::FormulaCell{workbook::SavedResultMissing{}, formula_text, workbook::NormalFormula{}, false},
                               {});
            results->formula_results.emplace(workbook::SheetCell{1, row, column}, CellValue::number(row * 1.5 + 2));
        }
    }
    calculation.result = results;
    // Taken after the last set_cell, so that the revision and the encoded content describe the
    // finished model. A cell changed after this point would no longer be covered by the identity.
    calculation.identity = calculation::CalculationResultIdentity{model.semantic_revision,
                                                                  calculation::encode_semantic_content(model),
                                                                  model.source_input_hash.optional()};
    // By now the result map and the encoded content exist too, so the figure printed as the
    // model's includes them.
    const std::uint64_t model_rss = status_bytes("VmRSS:");
    // 50,000 rows of 22 columns make 1,100,000 cells. All the printed rates divide this number, so
    // formulas count like values.
    const std::uint64_t cells = std::uint64_t{rows} * (value_columns + formula_columns);
    xlsx::PresentationMap presentations;
    xlsx::SaveDocument document{model, presentations, 0, nullptr};
    xlsx::SaveOptions options;

    // Without this reset just before the save, the peak could still be one reached while the model
    // was being built.
    reset_peak();
    auto start = std::chrono::steady_clock::now();
    auto saved = xlsx::write_canonical_package(document, calculation, options);
    double save_seconds = seconds_since(start);
    // Read before the separate steps below, which build the package again and could raise the peak
    // beyond that of the save.
    const std::uint64_t save_peak = status_bytes("VmHWM:");
    if (!saved) {
        std::printf("save failed: %s\n", saved.error().display().c_str());
        return 1;
    }

    // The same steps apart: writing (parts and archive), then verification.
    auto materialization = xlsx::materialize_calculated_cells(calculation, options.invalidate_unavailable, options.limits).value();
    // The clock starts after the materialization, so the writing time covers only the parts and
    // the archive.
    start = std::chrono::steady_clock::now();
    std::string archive;
    {
        // The inner block frees the parts before verification starts. The clock is read after the
        // block, so freeing them counts as writing time.
        auto parts = xlsx::build_canonical_parts(document, materialization).value();
        archive = xlsx::zip_package_parts(parts, UINT64_MAX, UINT64_MAX).value();
    }
    double write_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    // Verifies the archive from the separate write against the same model, presentations and
    // materialization that its parts were built from.
    auto verified = xlsx::verify_reopened_canonical(archive, model, presentations, materialization, xlsx::PackageKind::Xlsx,
                                                    options.limits.max_verification_read_bytes);
    double verify_seconds = seconds_since(start);
    if (!verified) {
        std::printf("verification failed: %s\n", verified.error().display().c_str());
        return 1;
    }
    start = std::chrono::steady_clock::now();
    // A failure to open does not end the run; it only adds ", failed" to the verification line.
    auto reopened = xlsx::load_package_bytes(archive, xlsx::ReadLimits{});
    double open_seconds = seconds_since(start);

    // All sizes are printed in units of 1,000,000 bytes: a status value of 2048 kB is 2,097,152
    // bytes and shows as 2.1 MB.
    const double package_mb = static_cast<double>(saved->bytes.size()) / 1e6;
    const double model_mb = static_cast<double>(model_rss - empty_rss) / 1e6;
    const double peak_mb = static_cast<double>(save_peak - empty_rss) / 1e6;
    std::printf("cells: %llu (%u formulas), package %.1f MB, model %.1f MB\n", static_cast<unsigned long long>(cells),
                rows * formula_columns, package_mb, model_mb);
    std::printf("write (parts + archive): %.3f s: %.0f cells/s\n", write_seconds, cells / write_seconds);
    std::printf("verification: %.3f s: %.0f cells/s (opening the same bytes: %.3f s%s)\n", verify_seconds,
                cells / verify_seconds, open_seconds, reopened ? "" : ", failed");
    std::printf("whole save: %.3f s: %.0f cells/s\n", save_seconds, cells / save_seconds);
    // The sum in brackets is a yardstick for the measured peak: a model of 100 MB and a package of
    // 20 MB give 140 MB. The model is in it because it stays in memory throughout the save.
    std::printf("peak resident memory of the save above an empty process: %.1f MB (model %.1f MB + 2 x package %.1f MB "
                "= %.1f MB)\n",
                peak_mb, model_mb, package_mb, model_mb + 2 * package_mb);
    return 0;
}
