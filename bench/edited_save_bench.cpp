// The source-preserving save after one edit: 1,000,000 cells on four
// deflated worksheets, 50,000 formulas on the first, one input cell of the
// first sheet changed and every formula result written again; the save
// includes its reopening check. Aim: at most 1.5 x the time of opening the
// same package, and the edited worksheet streamed once (its rewrite costs
// about one tokenizer pass over it).
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/detail/output_verification.h"
#include "brindlex/xlsx/write/save_dispatch.h"

#include "rewrite_package.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brindlex;
using workbook::CellValue;

using namespace brindlex::bench;
constexpr int runs = 3;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string edited_sheet_xml(const std::string& archive_bytes)
{
    xlsx::ZipArchive archive = xlsx::ZipArchive::open(archive_bytes).value();
    for (std::size_t index = 0; index < archive.entry_count(); ++index)
        if (archive.entry(index).name == "xl/worksheets/sheet1.xml")
            return archive.read_uncompressed(index, UINT64_MAX).value();
    return {};
}

// What writing the edited sheet costs at least: inflating it and deflating it again.
double inflate_deflate_seconds(const std::string& archive_bytes)
{
    auto start = std::chrono::steady_clock::now();
    std::string xml = edited_sheet_xml(archive_bytes);
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, xml.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(xml.data());
    stream.avail_in = static_cast<uInt>(xml.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    return seconds_since(start);
}

// One tokenizer pass over the edited sheet: the unit "streamed once" is measured in.
double one_stream_seconds(const std::string& archive_bytes)
{
    std::string xml = edited_sheet_xml(archive_bytes);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        xlsx::XmlTokenizer tokenizer(xml, xlsx::CommentCheck::Off);
        std::size_t events = 0;
        while (true) {
            auto event = tokenizer.next();
            if (!event || event->kind == xlsx::XmlEventKind::EndOfInput)
                break;
            ++events;
        }
        times.push_back(seconds_since(start));
        if (events == 0)
            return 0;
    }
    return median(times);
}

} // namespace

int main()
{
    auto archive = std::make_shared<const std::string>(source_package());
    std::vector<double> open_times;
    std::optional<xlsx::LoadedPackage> loaded;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto opened = xlsx::load_package(archive, xlsx::ReadLimits{}, xlsx::SourceKind::Bytes, xlsx::sha256_digest(*archive));
        open_times.push_back(seconds_since(start));
        if (!opened) {
            std::printf("open failed: %s\n", opened.error().display().c_str());
            return 1;
        }
        loaded = std::move(*opened);
    }
    const double open_seconds = median(open_times);
    const workbook::WorkbookModel& model = loaded->workbook;

    workbook::WorkbookModel draft = model;
    workbook::set_cell(draft.sheets.at(0), edited_row, 1, CellValue::number(1000), {});
    workbook::DraftChanges changes;
    changes.edited_cells[workbook::SheetCell{draft.sheets.at(0).id, edited_row, 1}] = workbook::CellEditState::ContentWritten;
    xlsx::SaveCalculation calculation = calculation_for(draft, 1000);
    xlsx::PresentationMap presentations;
    xlsx::SaveOptions options;

    std::vector<double> save_times;
    std::vector<double> verify_times;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto saved = xlsx::write_workbook_package(xlsx::SaveDocument{draft, presentations, 0, &loaded->source, &changes},
                                                  calculation, options);
        save_times.push_back(seconds_since(start));
        if (!saved) {
            std::printf("save failed: %s\n", saved.error().display().c_str());
            return 1;
        }
        auto materialization =
            xlsx::materialize_calculated_cells(calculation, options.invalidate_unavailable, options.limits).value();
        start = std::chrono::steady_clock::now();
        auto verified = xlsx::verify_reopened_canonical(saved->bytes, draft, presentations, materialization,
                                                        xlsx::PackageKind::Xlsx, options.limits.max_verification_read_bytes,
                                                        {}, &loaded->source);
        verify_times.push_back(seconds_since(start));
        if (!verified) {
            std::printf("verification failed: %s\n", verified.error().display().c_str());
            return 1;
        }
    }
    const double save_seconds = median(save_times);
    const double verify_seconds = median(verify_times);
    const double stream_seconds = one_stream_seconds(*archive);
    const double ratio = save_seconds / open_seconds;
    std::printf("package: %u cells on %u sheets, %u formulas, %.1f MB; median of %d runs\n", sheet_count * rows * columns,
                sheet_count, rows, static_cast<double>(archive->size()) / 1e6, runs);
    std::printf("open: %.3f s\n", open_seconds);
    std::printf("save after one edited cell (reopening check included): %.3f s = %.2f x open (aim <= 1.50 x: %s)\n",
                save_seconds, ratio, ratio <= 1.5 ? "met" : "missed");
    std::printf("  of it the reopening check %.3f s (%.2f x open), the rewrite %.3f s\n", verify_seconds,
                verify_seconds / open_seconds, save_seconds - verify_seconds);
    auto fingerprint_start = std::chrono::steady_clock::now();
    auto fingerprint = calculation::encode_semantic_content(draft);
    const double fingerprint_seconds = seconds_since(fingerprint_start);
    const double zip_seconds = inflate_deflate_seconds(*archive);
    std::printf("  the rewrite's fixed parts: the draft's identity check %.3f s%s, inflate + deflate of the edited sheet "
                "%.3f s\n",
                fingerprint_seconds, fingerprint == calculation.identity.fingerprint ? "" : " (differs)", zip_seconds);
    std::printf("one tokenizer pass over the edited sheet: %.3f s; the rest of the rewrite %.3f s = %.1f such passes\n",
                stream_seconds, save_seconds - verify_seconds - fingerprint_seconds - zip_seconds,
                stream_seconds > 0 ? (save_seconds - verify_seconds - fingerprint_seconds - zip_seconds) / stream_seconds
                                   : 0.0);
    return 0;
}
