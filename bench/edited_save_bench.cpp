// The source-preserving save after one edit: 1,000,000 cells on four
// deflated worksheets, no formulas or 100,000 (10%) on the first, and the
// same on one sheet of 100,000 rows of 10 values, the shape of an export; one
// input cell of the first sheet changed and every formula result written
// again; the save includes its reopening check. Aims: the edited save at most
// 1.5 x the open and the calculation-only save at most 1.2 x, in time and in
// processor time, and the edited worksheet streamed once (its rewrite costs
// about one tokenizer pass over it); on one sheet, the save's instructions at
// most 1.4 x the open's (values) and 1.5 x (10% formulas).
// BX_BENCH_INSTRUCTIONS=1 counts them: each step runs again under callgrind.
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/archive/output_verification.h"
#include "brindlex/xlsx/write/save_dispatch.h"

#include "rewrite_package.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expected>
#include <optional>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace brindlex;
using workbook::CellValue;

using namespace brindlex::bench;
int runs = 3;

// BX_BENCH_STEP=edited or calculation: one run of that save alone, after
// one open and what both saves are given, so that a profile's total over all
// threads less that of BX_BENCH_STEP=setup is the save's; open: the open
// alone, package: the package built and nothing else, the part of each total
// that is the benchmark's own.
std::string only_step()
{
    const char* step = std::getenv("BX_BENCH_STEP");
    return step ? step : "";
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Wall and processor time of one call.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <typename Call>
Timing timed(Call call)
{
    auto start = std::chrono::steady_clock::now();
    double cpu_start = cpu_seconds();
    call();
    return Timing{seconds_since(start), cpu_seconds() - cpu_start};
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


double median_of(const std::vector<Timing>& timings, double Timing::*field)
{
    std::vector<double> values;
    for (const Timing& timing : timings)
        values.push_back(timing.*field);
    return median(values);
}

void print_against_open(const char* label, const std::vector<Timing>& timings, const std::vector<Timing>& opens,
                        double aim)
{
    double wall = median_of(timings, &Timing::wall);
    double cpu = median_of(timings, &Timing::cpu);
    double wall_ratio = wall / median_of(opens, &Timing::wall);
    double cpu_ratio = cpu / median_of(opens, &Timing::cpu);
    std::printf("  %s: %.3f s = %.2f x open, cpu %.3f s = %.2f x open (aim <= %.2f x: %s)\n", label, wall, wall_ratio,
                cpu, cpu_ratio, aim, wall_ratio <= aim && cpu_ratio <= aim ? "met" : "missed");
}

// One package shape: the open, the save after one edit with its check apart,
// and the calculation-only save; false when a step fails.
bool run_shape(const PackageShape& shape)
{
    const std::uint32_t formula_columns = shape.formula_columns;
    auto archive = std::make_shared<const std::string>(source_package(shape));
    if (only_step() == "package")
        return true;
    std::vector<Timing> opens;
    std::optional<xlsx::LoadedPackage> loaded;
    for (int run = 0; run < runs; ++run) {
        std::optional<std::expected<xlsx::LoadedPackage, xlsx::XlsxReadError>> opened;
        opens.push_back(timed([&] {
            opened = xlsx::load_package(archive, xlsx::ReadLimits{}, xlsx::SourceKind::Bytes,
                                        xlsx::sha256_digest(*archive));
        }));
        if (!*opened) {
            std::printf("open failed: %s\n", opened->error().display().c_str());
            return false;
        }
        loaded = std::move(**opened);
    }
    const workbook::WorkbookModel& model = loaded->workbook;
    const std::string step = only_step();
    if (step == "open")
        return true;
    std::printf("package: %u cells on %u sheets, %u formulas, %.1f MB; median of %d runs\n",
                shape.sheets * shape.rows * shape.columns, shape.sheets, shape.rows * formula_columns,
                static_cast<double>(archive->size()) / 1e6, runs);
    std::printf("  open: %.3f s, cpu %.3f s\n", median_of(opens, &Timing::wall), median_of(opens, &Timing::cpu));

    workbook::WorkbookModel draft = model;
    workbook::set_cell(draft.sheets.at(0), edited_row, 1, CellValue::number(1000), {});
    workbook::DraftChanges changes;
    changes.edited_cells[workbook::SheetCell{draft.sheets.at(0).id, edited_row, 1}] = workbook::CellEditState::ContentWritten;
    xlsx::SaveCalculation calculation = calculation_for(draft, 1000, shape);
    xlsx::SaveCalculation recalculated = calculation_for(model, edited_row, shape);
    // As the service hands them over: each calculation names the model it was
    // taken from, so the writer given that model takes no digest.
    calculation.fingerprinted = &draft;
    recalculated.fingerprinted = &model;
    xlsx::PresentationMap presentations;
    xlsx::SaveOptions options;
    if (step == "setup")
        return true;

    std::vector<Timing> saves;
    std::vector<Timing> verifies;
    for (int run = 0; run < runs && (step.empty() || step == "edited"); ++run) {
        std::optional<std::expected<xlsx::SavedPackage, xlsx::XlsxWriteError>> saved;
        saves.push_back(timed([&] {
            saved = xlsx::write_workbook_package(xlsx::SaveDocument{draft, presentations, 0, &loaded->source, &changes},
                                                 calculation, options);
        }));
        if (!*saved) {
            std::printf("save failed: %s\n", saved->error().display().c_str());
            return false;
        }
        if (!step.empty())
            continue;
        auto materialization =
            xlsx::materialize_calculated_cells(calculation, options.invalidate_unavailable, options.limits).value();
        std::expected<void, xlsx::XlsxWriteError> verified;
        verifies.push_back(timed([&] {
            verified = xlsx::verify_reopened_canonical((*saved)->bytes, draft, presentations, materialization,
                                                       xlsx::PackageKind::Xlsx,
                                                       options.limits.max_verification_read_bytes, {}, &loaded->source);
        }));
        if (!verified) {
            std::printf("verification failed: %s\n", verified.error().display().c_str());
            return false;
        }
    }
    if (step == "edited")
        return true;
    if (step.empty()) {
        print_against_open("save after one edited cell (its check included)", saves, opens, 1.5);
        std::printf("    the check alone, reading every row of the written package: %.3f s, cpu %.3f s\n",
                    median_of(verifies, &Timing::wall), median_of(verifies, &Timing::cpu));
    }

    std::vector<Timing> calculation_saves;
    for (int run = 0; run < runs && (step.empty() || step == "calculation"); ++run) {
        std::optional<std::expected<xlsx::SavedPackage, xlsx::XlsxWriteError>> saved;
        calculation_saves.push_back(timed([&] {
            saved = xlsx::write_workbook_package(xlsx::SaveDocument{model, presentations, 0, &loaded->source, nullptr},
                                                 recalculated, options);
        }));
        if (!*saved) {
            std::printf("calculation-only save failed: %s\n", saved->error().display().c_str());
            return false;
        }
    }
    if (!step.empty())
        return true;
    print_against_open("calculation-only save", calculation_saves, opens, 1.2);

    if (formula_columns == 0)
        return true;
    const double save_seconds = median_of(saves, &Timing::wall);
    const double verify_seconds = median_of(verifies, &Timing::wall);
    const double stream_seconds = one_stream_seconds(*archive);
    auto fingerprint_start = std::chrono::steady_clock::now();
    auto fingerprint = calculation::encode_semantic_content(draft);
    const double fingerprint_seconds = seconds_since(fingerprint_start);
    const double zip_seconds = inflate_deflate_seconds(*archive);
    std::printf("  the save's fixed part: inflate + deflate of the edited sheet %.3f s; the draft's digest, which the "
                "save no longer takes, %.3f s%s\n",
                zip_seconds, fingerprint_seconds, fingerprint == calculation.identity.fingerprint ? "" : " (differs)");
    std::printf("  one tokenizer pass over the edited sheet: %.3f s; the save but for its check and fixed part "
                "%.3f s = %.1f such passes\n",
                stream_seconds, save_seconds - verify_seconds - zip_seconds,
                stream_seconds > 0 ? (save_seconds - verify_seconds - zip_seconds) / stream_seconds : 0.0);
    return true;
}

struct NamedShape {
    const char* name;
    PackageShape shape;
    double instruction_aim;  // of the edited save against the open
};

const NamedShape shapes[] = {
    {"values", PackageShape{.formula_columns = 0}, 1.5},
    {"formulas", PackageShape{.formula_columns = 2}, 1.5},
    {"sheet-values", PackageShape{.sheets = 1, .rows = 100000, .columns = 10, .formula_columns = 0}, 1.4},
    {"sheet-formulas", PackageShape{.sheets = 1, .rows = 100000, .columns = 10, .formula_columns = 1}, 1.5},
};

// The instructions of one step of one shape, all threads, as callgrind
// counts them running this program again; 0 when it cannot be counted.
double step_instructions(const std::string& program, const char* shape, const char* step)
{
    const std::string command = "BX_BENCH_SHAPE=" + std::string(shape) + " BX_BENCH_STEP=" + step +
                                " valgrind --tool=callgrind --callgrind-out-file=/dev/null '" + program + "' 2>&1";
    FILE* output = popen(command.c_str(), "r");
    if (!output)
        return 0;
    double collected = 0;
    char line[512];
    while (std::fgets(line, sizeof line, output))
        if (const char* at = std::strstr(line, "Collected : "))
            collected = std::strtod(at + 12, nullptr);
    pclose(output);
    return collected;
}

// The edited save's instructions against the open's: each less what runs
// before it (the package built; the open and what the saves are given).
bool count_instructions(const NamedShape& shape)
{
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return false;
    program[length] = '\0';
    const double package = step_instructions(program, shape.name, "package");
    const double open = step_instructions(program, shape.name, "open") - package;
    const double setup = step_instructions(program, shape.name, "setup");
    const double saved = step_instructions(program, shape.name, "edited") - setup;
    if (package <= 0 || open <= 0 || saved <= 0) {
        std::printf("%s: instructions not counted (is valgrind installed?)\n", shape.name);
        return false;
    }
    const double ratio = saved / open;
    std::printf("%s: open %.3f G instructions, edited save %.3f G = %.2f x open (aim <= %.1f x: %s)\n", shape.name,
                open / 1e9, saved / 1e9, ratio, shape.instruction_aim,
                ratio <= shape.instruction_aim ? "met" : "missed");
    return true;
}

} // namespace

// BX_BENCH_SHAPE=values, formulas, sheet-values or sheet-formulas runs one
// shape alone, as a profile wants.
int main()
{
    if (!only_step().empty())
        runs = 1;
    const char* shape = std::getenv("BX_BENCH_SHAPE");
    const std::string only = shape ? shape : "";
    const char* instructions = std::getenv("BX_BENCH_INSTRUCTIONS");
    const bool count = instructions && std::string(instructions) == "1" && only_step().empty();
    for (const NamedShape& named : shapes) {
        if (!only.empty() && only != named.name)
            continue;
        if (count ? !count_instructions(named) : !run_shape(named.shape))
            return 1;
    }
    return 0;
}
