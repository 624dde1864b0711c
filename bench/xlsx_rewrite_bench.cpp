// Saving an opened package by rewriting it: 1,000,000 cells on four deflated
// worksheets, 50,000 formulas on the first. Times the calculation-only save
// and the save after one edited cell against inflating and deflating the
// changed worksheet alone, and prints the verification's share and peak memory.
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/archive/output_verification.h"
#include "brindlex/xlsx/write/save_dispatch.h"

#include "rewrite_package.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace brindlex;
using workbook::CellValue;

using namespace brindlex::bench;

// The field includes its colon, as in VmRSS:, and the kB figure after it is turned into bytes. A
// missing field or an unreadable file gives 0.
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

// On Linux, writing 5 lowers the recorded peak to the present resident size, so that each save
// below is measured without the peaks of earlier steps.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the save's own work on one part costs at least: inflating the stored
// entry and deflating it again at the rewrite's level.
double inflate_deflate_seconds(const std::string& archive_bytes, std::string_view entry_name)
{
    xlsx::ZipArchive archive = xlsx::ZipArchive::open(archive_bytes).value();
    // Started after the archive is opened, so reading the directory is not part of the figure.
    auto start = std::chrono::steady_clock::now();
    // The name must exist in the archive: without a match only the scan is timed, and main divides
    // by this result.
    for (std::size_t index = 0; index < archive.entry_count(); ++index) {
        if (archive.entry(index).name != entry_name)
            continue;
        std::string xml = archive.read_uncompressed(index, UINT64_MAX).value();
        z_stream stream{};
        // Raw DEFLATE, as a ZIP entry stores it. The output buffer has the worst-case size, so one
        // Z_FINISH call does the work, and its content is then thrown away.
        deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&stream, xml.size()), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(xml.data());
        stream.avail_in = static_cast<uInt>(xml.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        deflateEnd(&stream);
    }
    return seconds_since(start);
}

} // namespace

int main()
{
    // Has to be read before the package is built; the last line of output is measured against it.
    const std::uint64_t empty_rss = status_bytes("VmRSS:");
    // Shared ownership lets the loader hold on to the same package bytes without a copy made here.
    auto archive = std::make_shared<const std::string>(source_package());
    auto open_start = std::chrono::steady_clock::now();
    // The digest is computed as an argument of the call, so its time is part of open_seconds.
    auto loaded = xlsx::load_package(archive, xlsx::ReadLimits{}, xlsx::SourceKind::Bytes, xlsx::sha256_digest(*archive));
    const double open_seconds = seconds_since(open_start);
    if (!loaded) {
        std::printf("open failed: %s\n", loaded.error().display().c_str());
        return 1;
    }
    // A reference into loaded, and both saves also point at loaded->source, so loaded has to stay
    // alive and unchanged to the end.
    const workbook::WorkbookModel& model = loaded->workbook;
    {
        // The open keeps a copy of the model beside the package; one more copy costs the same.
        const std::uint64_t before_copy = status_bytes("VmRSS:");
        // The copy must still exist when the resident size is read in the output below, or its
        // memory would not show; it is released with the block.
        auto copy_start = std::chrono::steady_clock::now();
        workbook::WorkbookModel kept = model;
        const double copy_seconds = seconds_since(copy_start);
        std::printf("open: %.3f s, of it keeping the source workbook (one model copy) %.3f s, %.1f MB\n", open_seconds,
                    copy_seconds, static_cast<double>(status_bytes("VmRSS:") - before_copy) / 1e6);
    }
    xlsx::PresentationMap presentations;
    xlsx::SaveOptions options;
    // Measured once and used as the unit for both saves, since the edit below is made on the same
    // formula sheet.
    const double baseline = inflate_deflate_seconds(*archive, "xl/worksheets/sheet1.xml");
    std::printf("cells: %u on %u sheets (%u formulas), package %.1f MB; inflate + deflate of the formula sheet: %.3f s\n",
                sheet_count * rows * columns, sheet_count, rows, static_cast<double>(archive->size()) / 1e6, baseline);

    // The calculation-only save after a full calculation.
    {
        xlsx::SaveCalculation calculation = calculation_for(model, edited_row);
        // Read after the calculation is built, so the peak counts the save and not its input.
        const std::uint64_t before = status_bytes("VmRSS:");
        reset_peak();
        auto start = std::chrono::steady_clock::now();
        // The null last member says that there are no draft changes; the edit save passes its
        // change record there.
        auto saved = xlsx::write_workbook_package(xlsx::SaveDocument{model, presentations, 0, &loaded->source, nullptr},
                                                  calculation, options);
        double seconds = seconds_since(start);
        // Read before the separate verification below, whose memory would otherwise raise the
        // peak.
        const std::uint64_t peak = status_bytes("VmHWM:");
        if (!saved) {
            std::printf("calculation-only save failed: %s\n", saved.error().display().c_str());
            return 1;
        }
        // Repeated outside the clock to get the values that the verification compares against;
        // start is set again after it.
        auto materialization =
            xlsx::materialize_calculated_cells(calculation, options.invalidate_unavailable, options.limits).value();
        // Keeps just the value of each calculated cell under its key, the form in which the
        // verification takes its expectations.
        xlsx::DeclaredTargets declared;
        for (const auto& [key, cell] : materialization.cells)
            declared.emplace(key, cell.value);
        // The verification is run a second time on its own, and this time is taken as its share of
        // the save. The rest is thus a difference of two runs: a save of 2.0 s with 0.5 s of
        // verification and a unit of 0.5 s prints 4.0 x, and 1.5 s = 3.0 x for the rest.
        start = std::chrono::steady_clock::now();
        auto verified = xlsx::verify_declared_contract(model, loaded->source, saved->bytes, declared, {},
                                                       options.limits.max_verification_read_bytes);
        double verify_seconds = seconds_since(start);
        // A verification that fails here only adds the word failed to the line; the program goes
        // on and its exit code does not change.
        std::printf("calculation-only save: %.3f s = %.1f x inflate + deflate of the formula sheet; of it the reopening "
                    "verification %.3f s%s, the rest %.3f s = %.1f x; peak %.1f MB above the opened workbook\n",
                    seconds, seconds / baseline, verify_seconds, verified ? "" : " (failed)", seconds - verify_seconds,
                    (seconds - verify_seconds) / baseline, static_cast<double>(peak > before ? peak - before : 0) / 1e6);
    }

    // One edited cell on the formula sheet, recalculated, saved.
    {
        // The edit is made on a copy, so model still matches the source package that the save is
        // given.
        workbook::WorkbookModel draft = model;
        workbook::set_cell(draft.sheets.at(0), edited_row, 1, CellValue::number(1000), {});
        workbook::DraftChanges changes;
        // The change record is filled by hand and must name the same sheet, row and column as the
        // set_cell call, which is not given the record.
        changes.edited_cells[workbook::SheetCell{draft.sheets.at(0).id, edited_row, 1}] = workbook::CellEditState::ContentWritten;
        // Built from the draft and not from model, so that the calculation belongs to the edited
        // cells.
        xlsx::SaveCalculation calculation = calculation_for(draft, 1000);
        // The draft already exists at this point, so its memory is in the starting figure and not
        // in the reported peak.
        const std::uint64_t before = status_bytes("VmRSS:");
        reset_peak();
        auto start = std::chrono::steady_clock::now();
        auto saved = xlsx::write_workbook_package(xlsx::SaveDocument{draft, presentations, 0, &loaded->source, &changes},
                                                  calculation, options);
        double seconds = seconds_since(start);
        const std::uint64_t peak = status_bytes("VmHWM:");
        if (!saved) {
            std::printf("edit save failed: %s\n", saved.error().display().c_str());
            return 1;
        }
        auto materialization =
            xlsx::materialize_calculated_cells(calculation, options.invalidate_unavailable, options.limits).value();
        start = std::chrono::steady_clock::now();
        // Here the saved bytes are checked against the whole draft, the presentations and the
        // calculated cells, where the first save was checked against the source package and the
        // declared values.
        auto verified = xlsx::verify_reopened_canonical(saved->bytes, draft, presentations, materialization,
                                                        xlsx::PackageKind::Xlsx, options.limits.max_verification_read_bytes);
        double verify_seconds = seconds_since(start);
        std::printf("edit save (1 cell): %.3f s = %.1f x inflate + deflate of the changed sheet; of it the reopening "
                    "verification %.3f s%s, the rest %.3f s = %.1f x; peak %.1f MB above the opened workbook and draft\n",
                    seconds, seconds / baseline, verify_seconds, verified ? "" : " (failed)", seconds - verify_seconds,
                    (seconds - verify_seconds) / baseline,
                    static_cast<double>(peak > before ? peak - before : 0) / 1e6);
    }
    // The drafts and saved packages of both blocks are gone by now, while the source bytes and the
    // opened workbook are still held. Freed memory that the allocator has not returned counts as
    // well.
    std::printf("resident after both saves: %.1f MB above an empty process\n",
                static_cast<double>(status_bytes("VmRSS:") - empty_rss) / 1e6);
    return 0;
}
