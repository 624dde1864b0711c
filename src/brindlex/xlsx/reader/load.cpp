// The load sequence and the two open entries. Parts are read in a fixed order:
// workbook, styles, shared strings, cell metadata, then each sheet.
#include "brindlex/xlsx/reader/load.h"

#include "brindlex/common/detail_text.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/part_name.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/snapshot.h"
#include "brindlex/workbook/table.h"
#include "brindlex/xlsx/package/package_model.h"
#include "brindlex/xlsx/package/page_memory.h"
#include "brindlex/xlsx/reader/detail/cell_metadata.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"
#include "brindlex/xlsx/reader/detail/phonetic.h"
#include "brindlex/xlsx/reader/detail/shared_strings.h"
#include "brindlex/xlsx/reader/detail/table_part_reader.h"
#include "brindlex/xlsx/reader/detail/workbook_part_reader.h"
#include "brindlex/xlsx/reader/detail/worksheet_reader.h"
#include "brindlex/xlsx/reader/styles_reader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <set>
#include <system_error>
#include <thread>

namespace brindlex::xlsx {

// The ZIP entry a part was read from. An entry of another archive that agrees
// in every field its read depends on and holds the same compressed bytes
// reads as the same part, its inflate and checksum checks included.
struct ReadEntry {
    ZipEntryData data;
    std::uint64_t data_offset = 0; // in the source archive
};

// One worksheet as the open read it, but for its cells and tables, which the
// source workbook holds: its totals, warnings and presentation records.
struct WorksheetReadRecord {
    workbook::SheetId sheet_id = 0;
    workbook::SheetName name;
    workbook::SheetVisibility visibility = workbook::SheetVisibility::Visible;
    ReadEntry entry;
    std::uint64_t part_bytes = 0;
    ApartRecords records;
};

struct WorksheetReadRecords {
    ReadLimits limits;
    // The entries every worksheet read depends on; none where the part is absent.
    std::optional<ReadEntry> styles;
    std::optional<ReadEntry> shared_strings;
    std::optional<ReadEntry> cell_metadata;
    std::map<PartName, WorksheetReadRecord, PartNameCaseLess> worksheets;
};

namespace {

constexpr std::size_t file_read_chunk = 1 << 20;
constexpr std::string_view unresolved_table_detail = "unresolved table relationship id";

// The workbook-wide sets the tables of every sheet are registered against.
struct TableRegistry {
    std::set<workbook::TableId> ids;
    std::set<workbook::NameKey> display_name_keys;
    std::set<workbook::NameKey> defined_name_keys;
};

bool ranges_share_a_cell(const workbook::CellRange& left, const workbook::CellRange& right)
{
    return left.start.row <= right.end.row && right.start.row <= left.end.row &&
           left.start.column <= right.end.column && right.start.column <= left.end.column;
}

std::expected<workbook::SourceId, XlsxReadError> source_id_of(const std::string& text, const PartName& workbook_part)
{
    auto id = workbook::new_source_id(text);
    if (!id)
        return std::unexpected(read_error_with_model_cause(
            make_read_error(XlsxReadErrorCode::InvalidWorkbook, std::nullopt, workbook_part.to_source_id()), id.error()));
    return std::move(*id);
}

// Keeps each collected table unless an earlier one (or a defined name) claims
// its id, its names or one of its cells; a dropped table leaves a warning.
std::expected<void, XlsxReadError> register_tables(std::vector<std::pair<workbook::Table, PartName>>& collected,
                                                   workbook::Sheet& sheet, TableRegistry& registry,
                                                   std::map<workbook::TableId, PartName>& table_parts,
                                                   const workbook::SourceId& worksheet_id,
                                                   std::vector<workbook::Diagnostic>& load_warnings)
{
    std::set<workbook::NameKey> programmatic_keys;
    std::vector<workbook::CellRange> sheet_ranges;
    for (auto& [table, part] : collected) {
        std::optional<std::pair<LoadWarning, std::string>> dropped;
        if (registry.ids.contains(table.id))
            dropped.emplace(LoadWarning::TableDuplicateId, std::to_string(table.id));
        else if (registry.defined_name_keys.contains(table.display_name.key))
            dropped.emplace(LoadWarning::TableDisplayNameConflict, table.display_name.display);
        else if (registry.display_name_keys.contains(table.display_name.key))
            dropped.emplace(LoadWarning::TableDuplicateDisplayName, table.display_name.display);
        else if (programmatic_keys.contains(table.name.key))
            dropped.emplace(LoadWarning::TableDuplicateProgrammaticName, table.name.display);
        else if (std::ranges::any_of(sheet_ranges, [&](const workbook::CellRange& range) {
                     return ranges_share_a_cell(range, table.range);
                 }))
            dropped.emplace(LoadWarning::TableOverlap, table.display_name.display);
        if (dropped) {
            load_warnings.push_back(make_load_warning(dropped->first, dropped->second, worksheet_id.text(), sheet.id));
            continue;
        }
        sheet_ranges.push_back(table.range);
        registry.ids.insert(table.id);
        registry.display_name_keys.insert(table.display_name.key);
        programmatic_keys.insert(table.name.key);
        table_parts.insert_or_assign(table.id, part);
        sheet.tables.push_back(std::move(table));
    }
    return {};
}

XlsxReadError at_workbook(XlsxReadErrorCode code, const PartName& workbook_part)
{
    return make_read_error(code, std::nullopt, workbook_part.to_source_id());
}

// "<path>: <what failed>: <the system's reason>", or no detail when the path is unknown.
XlsxReadError io_error(int error_number, std::string_view path, std::string_view what)
{
    XlsxReadError error(XlsxReadErrorCode::Io);
    if (!path.empty()) {
        std::string detail(path);
        detail += ": ";
        detail += what;
        detail += ": ";
        detail += std::strerror(error_number);
        error = read_error_with_detail(std::move(error), std::move(detail));
    }
    return read_error_with_cause(std::move(error), ReadErrorCauseKind::Io, std::strerror(error_number));
}

// Closes the descriptor when the open leaves, whatever the path.
struct FileCloser {
    int descriptor;
    ~FileCloser()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

std::expected<LoadedPackage, XlsxReadError> load_from(SharedArchiveBytes archive, const ReadLimits& limits,
                                                      SourceKind source_kind, workbook::SourceDigest digest,
                                                      SheetThreads threads, WorksheetWindow window,
                                                      ReadInterrupt interrupt, const SourcePackage* read_beside,
                                                      const CopiedRowsByPart* copied, const CellFeeds* feeds = nullptr);

std::expected<LoadedPackage, XlsxReadError> load_read_bytes(std::string read_bytes, const ReadLimits& limits,
                                                            SourceKind kind, SheetThreads threads,
                                                            WorksheetWindow window, ReadInterrupt interrupt)
{
    auto archive = std::make_shared<const std::string>(std::move(read_bytes));
    // Taken when a save or a fingerprint first reads it, over the bytes the
    // source package keeps anyway; the open does not wait for it.
    auto digest = workbook::SourceDigest::deferred(archive, &sha256_digest);
    return load_from(std::move(archive), limits, kind, std::move(digest), threads, window, interrupt, nullptr,
                     nullptr);
}


// The workbook-wide parts every worksheet reads against.
struct SharedParts {
    WorkbookPartContent content;
    WorkbookStyles styles;
    std::optional<SharedStringTable> shared_strings;
    std::optional<CellMetadataFlags> cell_metadata;
    PhoneticTotals phonetic_totals;
};

// Workbook, styles, shared strings and cell metadata, in that order; each
// part's bytes go as soon as its reader returns.
std::expected<SharedParts, XlsxReadError> read_shared_parts(PackageModel& model, const ReadLimits& limits)
{
    SharedParts shared{};
    {
        std::string workbook_bytes = BX_TRY(model.read(model.workbook_part));
        PartReadContext workbook_context{model.workbook_part.to_source_id(), 0, limits,
                                         XlsxReadErrorCode::InvalidWorkbook};
        shared.content = BX_TRY(read_workbook_part(workbook_bytes, workbook_context));
    }
    shared.styles = default_workbook_styles();
    if (model.styles_part) {
        std::string bytes = BX_TRY(model.read(*model.styles_part));
        shared.styles = BX_TRY(read_styles_part(bytes, model.styles_part->view(), limits));
    }
    if (model.shared_strings_part) {
        std::string bytes = BX_TRY(model.read(*model.shared_strings_part));
        shared.shared_strings = BX_TRY(read_shared_strings(bytes, model.shared_strings_part->view(), limits,
                                                           shared.styles.font_count, shared.phonetic_totals));
    }
    if (model.sheet_metadata_part) {
        std::string bytes = BX_TRY(model.read(*model.sheet_metadata_part));
        shared.cell_metadata = BX_TRY(read_metadata_part(bytes, model.sheet_metadata_part->view(), limits));
    }
    return shared;
}

// What the sheets add up as they are read, in workbook order.
struct SheetReading {
    std::vector<workbook::Diagnostic> load_warnings;
    std::uint64_t formula_bytes = 0;
    std::uint64_t workbook_cells = 0;
    std::uint64_t merged_ranges = 0;
    std::uint64_t table_count = 0;
    std::map<workbook::SheetId, PartName> worksheet_parts;
    std::map<workbook::TableId, PartName> table_parts;
    WorkbookPresentation presentation;
    std::set<std::string_view> used_relationships;
    TableRegistry registry;
    std::vector<workbook::Sheet> sheets;
    WorksheetReadRecords* records = nullptr; // where the open records its worksheet reads, if it does

    // The sheet's read advances these totals; the phonetic totals are the shared parts'.
    WorksheetAccumulators accumulators(workbook::Sheet& sheet, PhoneticTotals& phonetic_totals,
                                       std::vector<std::string>& table_relationship_ids)
    {
        return WorksheetAccumulators{sheet,        workbook_cells,  formula_bytes,
                                     merged_ranges, table_count,    presentation,
                                     phonetic_totals, load_warnings, table_relationship_ids};
    }
};

std::optional<ReadEntry> read_entry_of(const PackageModel& model, const PartName& part)
{
    auto found = model.part_entries.find(part);
    if (found == model.part_entries.end())
        return std::nullopt;
    const auto index = static_cast<std::size_t>(found->second);
    auto raw = model.archive.raw_data(index);
    if (!raw)
        return std::nullopt;
    const ZipEntry& entry = model.archive.entry(index);
    return ReadEntry{entry, static_cast<std::uint64_t>(raw->data() - model.archive.bytes().data())};
}

// Whether the model's entry for the part holds what `recorded` was read from.
bool same_entry(const PackageModel& model, const PartName& part, const ReadEntry& recorded,
                std::string_view source_bytes)
{
    auto found = model.part_entries.find(part);
    if (found == model.part_entries.end())
        return false;
    const auto index = static_cast<std::size_t>(found->second);
    const ZipEntryData& entry = model.archive.entry(index);
    if (entry != recorded.data)
        return false;
    auto raw = model.archive.raw_data(index);
    return raw && recorded.data_offset <= source_bytes.size() &&
           recorded.data.compressed_size <= source_bytes.size() - recorded.data_offset &&
           *raw == source_bytes.substr(static_cast<std::size_t>(recorded.data_offset),
                                       static_cast<std::size_t>(recorded.data.compressed_size));
}

// Records a worksheet read, whichever way it was read; `records` are its own.
void record_worksheet_read(const PackageModel& model, const PartName& part, const WorkbookSheetEntry& sheet,
                           std::uint64_t part_bytes, ApartRecords records, SheetReading& reading)
{
    std::optional<ReadEntry> entry = read_entry_of(model, part);
    if (!entry)
        return;
    reading.records->worksheets.insert_or_assign(
        part, WorksheetReadRecord{sheet.sheet_id, sheet.name, sheet.visibility, *entry, part_bytes, std::move(records)});
}

// The package-level warnings come first, then the defined names' formula
// bytes open the workbook-wide formula total.
std::expected<void, XlsxReadError> start_sheet_reading(const PackageModel& model, const SharedParts& shared,
                                                       const ReadLimits& limits, SheetReading& reading)
{
    const std::string workbook_source = model.workbook_part.to_source_id();
    if (model.has_external_link)
        reading.load_warnings.push_back(make_load_warning(LoadWarning::ExternalLink, std::nullopt, workbook_source));
    if (model.has_vba_project)
        reading.load_warnings.push_back(make_load_warning(LoadWarning::Macro, std::nullopt, workbook_source));
    for (const workbook::DefinedName& name : shared.content.defined_names)
        reading.formula_bytes = saturating_add(reading.formula_bytes, name.formula.view().size());
    BX_TRY(check_read_limit(limits, ReadLimit::max_total_formula_bytes, reading.formula_bytes, LimitDetail::None,
                            workbook_source));
    for (const workbook::DefinedName& name : shared.content.defined_names)
        reading.registry.defined_name_keys.insert(name.key);
    reading.sheets.reserve(shared.content.sheets.size());
    return {};
}

// The tables a worksheet names, read and registered against the workbook's.
std::expected<void, XlsxReadError> read_sheet_tables(PackageModel& model, const PartName& worksheet_part,
                                                     const std::vector<std::string>& table_relationship_ids,
                                                     const ReadLimits& limits, workbook::Sheet& sheet,
                                                     SheetReading& reading)
{
    std::map<std::string, PartName> table_relationships = BX_TRY(read_worksheet_relationships(model, worksheet_part));
    const workbook::SourceId worksheet_id = BX_TRY(source_id_of(worksheet_part.to_source_id(), model.workbook_part));
    std::vector<std::pair<workbook::Table, PartName>> collected;
    for (const std::string& relationship_id : table_relationship_ids) {
        auto target = table_relationships.find(relationship_id);
        if (target == table_relationships.end()) {
            reading.load_warnings.push_back(make_load_warning(LoadWarning::TableInvalid, unresolved_table_detail,
                                                              worksheet_id.text(), sheet.id));
            continue;
        }
        const workbook::SourceId table_id = BX_TRY(source_id_of(target->second.to_source_id(), model.workbook_part));
        std::string table_bytes = BX_TRY(model.read(target->second));
        std::optional<workbook::Table> table = BX_TRY(
            read_table_part(table_bytes, table_id, limits, sheet.id, reading.formula_bytes, reading.load_warnings));
        if (table)
            collected.emplace_back(std::move(*table), target->second);
    }
    return register_tables(collected, sheet, reading.registry, reading.table_parts, worksheet_id,
                           reading.load_warnings);
}

// A part inflated at once into pages of its own.
struct WholePart {
    PageBytes bytes;
    std::size_t size = 0;
};

// A part inflated at once, handed to the walk's window as a stream would be:
// the walk is the one a streamed part gets, only the inflate is faster. The
// pages the window has copied go back to the system as the walk goes, so the
// part is whole only until its walk begins, never beside all of its sheet's
// cells. Once the open is interrupted it gives nothing more, and the chunks'
// finish says so.
class WholePartSource final : public XmlChunkSource {
public:
    WholePartSource(WholePart& part, const PartChunks& chunks) : m_part(part), m_chunks(chunks) {}
    [[nodiscard]] std::size_t read_some(char* out, std::size_t room) override
    {
        if (m_chunks.interrupted())
            return 0;
        const std::size_t count = std::min(room, m_part.size - m_offset);
        if (count > 0)
            std::memcpy(out, m_part.bytes.get() + m_offset, count);
        m_offset += count;
        if (m_offset - m_released >= release_step)
            m_released = release_pages(m_part.bytes.get(), m_released, m_offset);
        return count;
    }

private:
    // A system call for every few windows the walk takes.
    static constexpr std::size_t release_step = 1024 * 1024;
    WholePart& m_part;
    const PartChunks& m_chunks;
    std::size_t m_offset = 0;
    std::size_t m_released = 0;
};

// The part inflated in one call when it is deflated and within the part
// limit, its declared size backed by its compressed bytes; nothing, with the
// chunks untouched, when it is not or does not inflate to exactly that size.
std::optional<WholePart> read_whole_part(PartChunks& chunks)
{
    const std::optional<std::size_t> size = chunks.whole_size();
    if (!size)
        return std::nullopt;
    WholePart part{allocate_page_bytes(*size), *size};
    if (!chunks.read_whole(part.bytes.get(), part.size))
        return std::nullopt;
    return part;
}

// One worksheet part read into its sheet, `total` advanced by its bytes.
// Through a window, the part's own failures still come first, as when it is
// inflated whole before its walk: whatever the walk found, the rest of the
// part is inflated and checked before the walk's error counts.
std::expected<void, XlsxReadError> read_worksheet_part(const PackageModel& model, const PartName& part,
                                                       const ReadLimits& limits, std::uint64_t& total,
                                                       const WorksheetLookups& lookups,
                                                       WorksheetAccumulators& accumulators, WorksheetWindow window)
{
    if (window.bytes == WorksheetWindow::whole_part) {
        if (is_interrupted(model.interrupt))
            return std::unexpected(interrupted_read_error());
        // The part's bytes go as soon as its reader returns.
        std::string bytes = BX_TRY(read_part(model.archive, model.part_entries, part, limits, total));
        return read_worksheet(bytes, part.to_source_id(), limits, lookups, accumulators);
    }
    if (is_interrupted(model.interrupt))
        return std::unexpected(interrupted_read_error());
    PartChunks chunks = BX_TRY(PartChunks::open(model.archive, model.part_entries, part, limits, model.interrupt));
    if (is_utf16_xml(chunks.head())) {
        // A part in UTF-16 is rare: it is inflated whole and converted once,
        // its own faults checked first as for any part read whole.
        std::string bytes;
        std::string buffer(WorksheetWindow::default_bytes, '\0');
        while (std::size_t got = chunks.read_some(buffer.data(), buffer.size()))
            bytes.append(buffer.data(), got);
        BX_TRY(chunks.finish(total));
        std::string text = BX_TRY(part_as_utf8(bytes, part.to_source_id(), limits));
        return read_worksheet(text, part.to_source_id(), limits, lookups, accumulators);
    }
    std::expected<void, XlsxReadError> walked;
    // A part that takes the open past the uncompressed total is refused
    // without a walk, as the whole read refuses it before its walk.
    if (limits.within(ReadLimit::max_total_uncompressed_bytes, saturating_add(total, chunks.declared_size()))) {
        auto window_bound = static_cast<std::size_t>(std::min<std::uint64_t>(chunks.max_bytes(), SIZE_MAX));
        const XmlWindow xml_window{window.bytes, window_bound};
        const unsigned split_threads = std::min(window.split_threads, std::thread::hardware_concurrency());
        if (chunks.declared_size() >= window.split_from_bytes && split_threads > 1 &&
            !accumulators.cells_of_all_sheets) {
            walked = read_worksheet_split(chunks, xml_window, part.to_source_id(), limits, lookups, accumulators,
                                          RowSplit{split_threads, window.split_chunk_bytes});
        } else if (std::optional<WholePart> whole = read_whole_part(chunks)) {
            WholePartSource source(*whole, chunks);
            walked = read_worksheet(source, xml_window, part.to_source_id(), limits, lookups, accumulators);
        } else if (chunks.declared_size() >= window.inflate_ahead_bytes && std::thread::hardware_concurrency() > 1) {
            InflateAhead ahead(chunks);
            walked = read_worksheet(ahead, xml_window, part.to_source_id(), limits, lookups, accumulators);
        } else {
            walked = read_worksheet(chunks, xml_window, part.to_source_id(), limits, lookups, accumulators);
        }
    }
    BX_TRY(chunks.finish(total));
    return walked;
}

// Names the sheet, and says when it is a kind of sheet that is not read
// (a chart, dialog or macro sheet), which is what other applications write.
std::string unresolved_sheet_detail(const PackageModel& model, const WorkbookSheetEntry& entry)
{
    std::string detail;
    if (auto kind = model.unread_sheet_relationships.find(entry.relationship_id);
        kind != model.unread_sheet_relationships.end()) {
        detail = "sheet ";
        append_detail_quote(detail, entry.name.display);
        detail += " is a " + std::string(kind->second) + "; only worksheets are read, so the workbook cannot be opened";
        return detail;
    }
    detail = "sheet references an unknown worksheet relationship: sheet ";
    append_detail_quote(detail, entry.name.display);
    detail += ", relationship ";
    append_detail_quote(detail, entry.relationship_id);
    return detail;
}

// One sheet of the workbook: its worksheet part, then its tables.
std::expected<void, XlsxReadError> read_sheet(PackageModel& model, const WorkbookSheetEntry& entry,
                                              const WorksheetLookups& lookups, PhoneticTotals& phonetic_totals,
                                              const ReadLimits& limits, WorksheetWindow window, SheetReading& reading)
{
    auto worksheet = model.worksheet_relationships.find(entry.relationship_id);
    if (worksheet == model.worksheet_relationships.end())
        return std::unexpected(make_read_error(XlsxReadErrorCode::MissingSheetRelationship,
                                               unresolved_sheet_detail(model, entry),
                                               model.workbook_part.to_source_id()));
    reading.worksheet_parts.insert_or_assign(entry.sheet_id, worksheet->second);
    reading.used_relationships.insert(worksheet->first);
    const PartName& worksheet_part = worksheet->second;
    workbook::Sheet sheet = workbook::new_sheet(entry.sheet_id, entry.name, entry.visibility);
    std::vector<std::string> table_relationship_ids;
    {
        WorksheetAccumulators accumulators = reading.accumulators(sheet, phonetic_totals, table_relationship_ids);
        const WorkbookReadCounts before = read_counts_of(accumulators);
        const std::uint64_t bytes_before = model.bytes_read;
        const std::size_t warnings_before = reading.load_warnings.size();
        const std::size_t presentation_warnings_before = reading.presentation.warnings.size();
        BX_TRY(read_worksheet_part(model, worksheet_part, model.limits, model.bytes_read, lookups, accumulators,
                                   window));
        if (reading.records) {
            // What this sheet added, as a read apart would have counted it.
            const WorkbookReadCounts after = read_counts_of(accumulators);
            ApartRecords own;
            own.counts = WorkbookReadCounts{
                after.workbook_cells - before.workbook_cells, after.formula_bytes - before.formula_bytes,
                after.merged_ranges - before.merged_ranges, after.tables - before.tables,
                PhoneticTotals{after.phonetic_totals.runs - before.phonetic_totals.runs,
                               after.phonetic_totals.text_bytes - before.phonetic_totals.text_bytes,
                               after.phonetic_totals.annotated_cells - before.phonetic_totals.annotated_cells}};
            own.load_warnings.assign(reading.load_warnings.begin() + static_cast<std::ptrdiff_t>(warnings_before),
                                     reading.load_warnings.end());
            own.presentation.warnings.assign(
                reading.presentation.warnings.begin() + static_cast<std::ptrdiff_t>(presentation_warnings_before),
                reading.presentation.warnings.end());
            if (auto record = reading.presentation.sheets.find(entry.sheet_id);
                record != reading.presentation.sheets.end())
                own.presentation.sheets.emplace(record->first, record->second);
            own.table_relationship_ids = table_relationship_ids;
            record_worksheet_read(model, worksheet_part, entry, model.bytes_read - bytes_before, std::move(own),
                                  reading);
        }
    }
    if (!table_relationship_ids.empty())
        BX_TRY(read_sheet_tables(model, worksheet_part, table_relationship_ids, limits, sheet, reading));
    reading.sheets.push_back(std::move(sheet));
    return {};
}

// One worksheet part read beside the others: its totals count from zero and
// its warnings and presentation records are its own, so that the load can add
// them in workbook order. Only a complete read is kept.
struct SheetReadApart {
    std::optional<workbook::Sheet> sheet; // set when the read completed
    std::uint64_t part_bytes = 0;
    ApartRecords records;
    // Set where the part's copied rows may be taken from the source's open.
    std::optional<RowsFromSource> copied;
};

// What the threads share: the parts' bytes and the cells read so far by all.
struct SharedSheetBudget {
    std::atomic<std::uint64_t> part_bytes;
    std::atomic<std::uint64_t> cells{0};
};

void read_sheet_apart(const PackageModel& model, const WorkbookSheetEntry& entry, const WorksheetLookups& lookups,
                      const ReadLimits& limits, WorksheetWindow window, SharedSheetBudget& budget,
                      SheetReadApart& out)
{
    auto worksheet = model.worksheet_relationships.find(entry.relationship_id);
    if (worksheet == model.worksheet_relationships.end())
        return;
    const PartName& worksheet_part = worksheet->second;
    // A part that would take all of them past the uncompressed total is not
    // inflated here; the read in order reports it.
    if (auto found = model.part_entries.find(worksheet_part); found != model.part_entries.end()) {
        std::uint64_t declared = model.archive.entry(static_cast<std::size_t>(found->second)).uncompressed_size;
        std::uint64_t before = budget.part_bytes.fetch_add(declared, std::memory_order_relaxed);
        if (!limits.within(ReadLimit::max_total_uncompressed_bytes, saturating_add(before, declared)))
            return;
    }
    std::uint64_t part_bytes = 0;
    workbook::Sheet sheet = workbook::new_sheet(entry.sheet_id, entry.name, entry.visibility);
    WorksheetAccumulators accumulators = out.records.accumulators(sheet, &budget.cells);
    if (out.copied) {
        // Read whole, so that a copied run is found by its offset; the stored
        // form a save checks is read where it stands.
        auto bytes = read_part_in_place(model.archive, model.part_entries, worksheet_part, limits, part_bytes);
        if (!bytes || !read_worksheet_beside_source(bytes->view(), worksheet_part.to_source_id(), limits, lookups,
                                                    accumulators, *out.copied))
            return;
    } else if (!read_worksheet_part(model, worksheet_part, limits, part_bytes, lookups, accumulators, window)) {
        return;
    }
    out.part_bytes = part_bytes;
    out.sheet = std::move(sheet);
}

// Whether adding the sheet's totals keeps every workbook-wide total within
// its limit: the totals only grow, so then no check of a read in order would
// have failed inside the sheet either.
bool totals_fit(const SheetReadApart& apart, const PackageModel& model, const SheetReading& reading,
                const PhoneticTotals& phonetic_totals, const ReadLimits& limits)
{
    const WorkbookReadCounts so_far{reading.workbook_cells, reading.formula_bytes, reading.merged_ranges,
                                    reading.table_count, phonetic_totals};
    return limits.within(ReadLimit::max_total_uncompressed_bytes,
                         saturating_add(model.bytes_read, apart.part_bytes)) &&
           read_counts_fit(so_far, apart.records.counts, limits);
}

// Takes a sheet read apart into the load as read_sheet would have left it.
std::expected<void, XlsxReadError> add_sheet_read_apart(PackageModel& model, const WorkbookSheetEntry& entry,
                                                        SheetReadApart& apart, PhoneticTotals& phonetic_totals,
                                                        const ReadLimits& limits, SheetReading& reading)
{
    auto worksheet = model.worksheet_relationships.find(entry.relationship_id);
    reading.worksheet_parts.insert_or_assign(entry.sheet_id, worksheet->second);
    reading.used_relationships.insert(worksheet->first);
    model.bytes_read = saturating_add(model.bytes_read, apart.part_bytes);
    if (reading.records)
        record_worksheet_read(model, worksheet->second, entry, apart.part_bytes, apart.records, reading);
    workbook::Sheet& sheet = *apart.sheet;
    std::vector<std::string> no_table_ids; // the sheet's own are read below
    WorksheetAccumulators totals = reading.accumulators(sheet, phonetic_totals, no_table_ids);
    add_apart_records(totals, apart.records);
    for (auto& [sheet_id, records] : apart.records.presentation.sheets)
        reading.presentation.sheets.insert_or_assign(sheet_id, std::move(records));
    const std::vector<std::string>& table_relationship_ids = apart.records.table_relationship_ids;
    if (!table_relationship_ids.empty())
        BX_TRY(read_sheet_tables(model, worksheet->second, table_relationship_ids, limits, sheet, reading));
    reading.sheets.push_back(std::move(sheet));
    return {};
}

bool sheet_ids_unique(const std::vector<WorkbookSheetEntry>& sheets)
{
    std::set<workbook::SheetId> ids;
    for (const WorkbookSheetEntry& entry : sheets)
        if (!ids.insert(entry.sheet_id).second)
            return false;
    return true;
}

// The worksheets read side by side, then added in workbook order. A sheet
// whose read failed, or whose totals would pass a workbook-wide limit, is read
// again in order from the totals before it, so the first error, its detail
// and every warning are those of a read in order.
std::expected<void, XlsxReadError> read_sheets_side_by_side(PackageModel& model, const SharedParts& shared,
                                                            const WorksheetLookups& lookups,
                                                            PhoneticTotals& phonetic_totals, const ReadLimits& limits,
                                                            WorksheetWindow window, unsigned thread_count,
                                                            SheetReading& reading, std::vector<SheetReadApart> apart)
{
    const std::vector<WorkbookSheetEntry>& entries = shared.content.sheets;
    apart.resize(entries.size());
    SharedSheetBudget budget{model.bytes_read};
    std::atomic<std::size_t> next_sheet{0};
    auto work = [&] {
        for (std::size_t index = next_sheet.fetch_add(1); index < entries.size(); index = next_sheet.fetch_add(1)) {
            // Memory running out on a thread must not end the process: the
            // sheet is left unread and read again in order below, where the
            // failure reaches the caller as it would without threads.
            if (apart[index].sheet)
                continue; // taken as the source's open read it
            try {
                read_sheet_apart(model, entries[index], lookups, limits, window, budget, apart[index]);
            } catch (const std::bad_alloc&) {
                apart[index].sheet.reset();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(thread_count - 1);
    try {
        for (unsigned started = 1; started < thread_count; ++started)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones running and this one share the sheets.
    } catch (const std::bad_alloc&) {
        // Likewise; the threads started must still be joined below.
    }
    work();
    for (std::thread& thread : threads)
        thread.join();

    for (std::size_t index = 0; index < entries.size(); ++index) {
        SheetReadApart& sheet = apart[index];
        if (sheet.sheet && totals_fit(sheet, model, reading, phonetic_totals, limits)) {
            BX_TRY(add_sheet_read_apart(model, entries[index], sheet, phonetic_totals, limits, reading));
        } else {
            sheet = SheetReadApart{};
            BX_TRY(read_sheet(model, entries[index], lookups, phonetic_totals, limits, window, reading));
        }
    }
    return {};
}

// A read under `limits` of what was read under `recorded` goes as it went:
// the same limits but for a ratio no stricter and the archive's own length,
// which the new archive is checked against anyway.
bool reads_as_recorded(const ReadLimits& recorded, const ReadLimits& limits)
{
    ReadLimits widened = recorded;
    widened.max_archive_bytes = limits.max_archive_bytes;
    widened.max_compression_ratio = limits.max_compression_ratio;
    return widened == limits && limits.within(ReadLimit::max_compression_ratio, recorded.max_compression_ratio);
}

bool same_shared_part(const PackageModel& model, const std::optional<PartName>& part,
                      const std::optional<PartName>& source_part, const std::optional<ReadEntry>& recorded,
                      std::string_view source_bytes)
{
    if (!part || !source_part)
        return !part && !source_part && !recorded;
    return recorded && *part == *source_part && same_entry(model, *part, *recorded, source_bytes);
}

// Whether the open recorded nothing of the sheet that a row of it could
// have given but its cells and hidden rows: no warning, no phonetic record.
bool rows_read_as_cells(const WorksheetReadRecord& read)
{
    const ApartRecords& records = read.records;
    const PhoneticTotals& phonetics = records.counts.phonetic_totals;
    if (!records.load_warnings.empty() || !records.presentation.warnings.empty() || phonetics.runs != 0 ||
        phonetics.text_bytes != 0 || phonetics.annotated_cells != 0)
        return false;
    auto sheet = records.presentation.sheets.find(read.sheet_id);
    return sheet == records.presentation.sheets.end() ||
           (sheet->second.row_phonetics.empty() && sheet->second.cell_annotations.empty());
}

// Whether the runs copied from the source, with the cells written among
// them, hold a third of the part or more.
// A read beside them walks the rest on one thread, where a read of a large
// part splits its rows among several: from a third on, it spends a third
// less processor time, and on two cores at most a third more time.
bool copies_hold_a_third_of(const PackageModel& model, const PartName& part, const CopiedRowsOfPart& copied)
{
    auto found = model.part_entries.find(part);
    if (found == model.part_entries.end())
        return false;
    const std::uint64_t declared = model.archive.entry(static_cast<std::size_t>(found->second)).uncompressed_size;
    std::uint64_t held = 0;
    for (const CopiedRows& run : copied.runs)
        held = saturating_add(held, run.size);
    for (const WrittenFormulaCell& cell : copied.written)
        held = saturating_add(held, cell.size);
    return held >= declared / 3;
}

// The sheets of the package whose worksheet entry holds the bytes the open of
// `source` read, against the same shared parts, under limits it read them
// within: the source workbook's sheet (its tables are read again) and the
// open's records, as a read apart of that entry leaves them. The others are
CellFeed* feed_of(const CellFeeds* feeds, workbook::SheetId sheet_id)
{
    auto found = feeds ? feeds->find(sheet_id) : CellFeeds::const_iterator{};
    if (!feeds || found == feeds->end())
        return nullptr;
    return found->second;
}

// left unread; those of `copied` whose open recorded nothing but cells and
// hidden rows of their rows, and whose runs hold a third of their part or more, are
// marked to be read beside the source sheet.
std::vector<SheetReadApart> sheets_read_by_source(const PackageModel& model, const SharedParts& shared,
                                                  const SourcePackage& source, const ReadLimits& limits,
                                                  const CopiedRowsByPart* copied, const CellFeeds* feeds)
{
    std::vector<SheetReadApart> kept;
    const WorksheetReadRecords* records = source.worksheet_reads.get();
    if (!records || !source.source_workbook || !source.archive || !reads_as_recorded(records->limits, limits))
        return kept;
    const std::string_view source_bytes = *source.archive;
    const PackagePartIndex& index = source.part_index;
    if (!same_shared_part(model, model.styles_part, index.styles_part, records->styles, source_bytes) ||
        !same_shared_part(model, model.shared_strings_part, index.shared_strings_part, records->shared_strings,
                          source_bytes) ||
        !same_shared_part(model, model.sheet_metadata_part, index.sheet_metadata_part, records->cell_metadata,
                          source_bytes))
        return kept;
    const std::vector<WorkbookSheetEntry>& entries = shared.content.sheets;
    kept.resize(entries.size());
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const WorkbookSheetEntry& entry = entries[position];
        auto worksheet = model.worksheet_relationships.find(entry.relationship_id);
        if (worksheet == model.worksheet_relationships.end())
            continue;
        // The part spelled as the open spelled it: its warnings name it so.
        auto record = records->worksheets.find(worksheet->second);
        if (record == records->worksheets.end() || record->first != worksheet->second)
            continue;
        const WorksheetReadRecord& read = record->second;
        if (read.sheet_id != entry.sheet_id || read.name != entry.name || read.visibility != entry.visibility)
            continue;
        const workbook::Sheet* sheet = workbook::sheet_by_id(*source.source_workbook, entry.sheet_id);
        if (!sheet)
            continue;
        if (!same_entry(model, worksheet->second, read.entry, source_bytes)) {
            if (!copied)
                continue;
            auto rows = copied->find(worksheet->second);
            if (rows != copied->end() && rows_read_as_cells(read) &&
                copies_hold_a_third_of(model, worksheet->second, rows->second))
                kept[position].copied = RowsFromSource{&rows->second, sheet, feed_of(feeds, entry.sheet_id)};
            continue;
        }
        kept[position].sheet = *sheet;
        kept[position].sheet->tables.clear();
        kept[position].part_bytes = read.part_bytes;
        kept[position].records = read.records;
    }
    return kept;
}

// The model's snapshot from the parts read.
std::expected<workbook::WorkbookModel, XlsxReadError>
assemble_snapshot(const PackageModel& model, SharedParts& shared, SheetReading& reading, SourceKind source_kind,
                  const workbook::SourceDigest& digest)
{
    auto provider = workbook::new_provider(workbook::reader_provider_name, workbook::provider_version());
    if (!provider)
        return std::unexpected(read_error_with_model_cause(
            at_workbook(XlsxReadErrorCode::InvalidWorkbook, model.workbook_part), provider.error()));
    const WorkbookPartContent& content = shared.content;
    workbook::WorkbookParts parts;
    parts.sheets = std::move(reading.sheets);
    parts.defined_names = std::move(shared.content.defined_names);
    parts.diagnostics = std::move(reading.load_warnings);
    parts.provider = std::move(*provider);
    parts.source_input_hash = digest;
    parts.calculation_settings = content.calculation_hints;
    parts.date_system = content.date1904 ? workbook::DateSystem::Excel1904 : workbook::DateSystem::Excel1900;
    parts.package_marker = workbook::PackageMarker{model.archive_len, static_cast<std::uint8_t>(source_kind)};
    auto assembled = workbook::build_snapshot(std::move(parts));
    if (!assembled)
        return std::unexpected(read_error_with_model_cause(
            at_workbook(XlsxReadErrorCode::InvalidWorkbook, model.workbook_part), assembled.error()));
    return std::move(*assembled);
}

// What a source-preserving save needs of the package it rewrites.
SourcePackage source_package_of(const PackageModel& model, SharedArchiveBytes archive, const ReadLimits& limits,
                                const workbook::SourceDigest& digest, SheetReading& reading)
{
    PackagePartIndex part_index{{},
                                model.workbook_part,
                                model.styles_part,
                                model.shared_strings_part,
                                model.sheet_metadata_part,
                                model.external_relationship_count,
                                model.part_entries.size(),
                                static_cast<std::uint8_t>(model.has_external_link ? 1 : 0),
                                static_cast<std::uint8_t>(model.has_vba_project ? 1 : 0)};
    for (const auto& [id, part] : model.worksheet_relationships)
        part_index.worksheet_parts_by_relationship.push_back(part);
    std::uint64_t archive_length = archive->size();
    return SourcePackage{std::move(part_index),
                         std::move(archive),
                         archive_length,
                         digest ? digest : workbook::SourceDigest(workbook::Sha256Digest{}),
                         model.macro_enabled,
                         model.workbook_part,
                         limits,
                         std::move(reading.worksheet_parts),
                         std::move(reading.table_parts),
                         nullptr,
                         {},
                         nullptr};
}

std::expected<LoadedPackage, XlsxReadError> load_from(SharedArchiveBytes archive, const ReadLimits& limits,
                                                      SourceKind source_kind, workbook::SourceDigest digest,
                                                      SheetThreads threads, WorksheetWindow window,
                                                      ReadInterrupt interrupt, const SourcePackage* read_beside,
                                                      const CopiedRowsByPart* copied, const CellFeeds* feeds)
{
    if (is_interrupted(interrupt))
        return std::unexpected(interrupted_read_error());
    PackageModel model = BX_TRY(read_package_model(*archive, limits));
    model.interrupt = interrupt;
    SharedParts shared = BX_TRY(read_shared_parts(model, limits));
    SheetReading reading;
    BX_TRY(start_sheet_reading(model, shared, limits, reading));
    const WorksheetLookups lookups{shared.styles, shared.shared_strings ? &*shared.shared_strings : nullptr,
                                   shared.cell_metadata ? &*shared.cell_metadata : nullptr};
    const std::size_t sheet_count = shared.content.sheets.size();
    const unsigned thread_count = static_cast<unsigned>(
        std::min<std::size_t>(sheet_count, std::max(1U, std::thread::hardware_concurrency())));
    const bool ids_unique = sheet_ids_unique(shared.content.sheets);
    // A check of a package written from the source does not record its reads;
    // an open records them for the checks of its saves.
    std::shared_ptr<WorksheetReadRecords> records;
    if (!read_beside && ids_unique) {
        records = std::make_shared<WorksheetReadRecords>();
        records->limits = limits;
        records->styles = model.styles_part ? read_entry_of(model, *model.styles_part) : std::nullopt;
        records->shared_strings =
            model.shared_strings_part ? read_entry_of(model, *model.shared_strings_part) : std::nullopt;
        records->cell_metadata =
            model.sheet_metadata_part ? read_entry_of(model, *model.sheet_metadata_part) : std::nullopt;
        reading.records = records.get();
    }
    std::vector<SheetReadApart> kept;
    if (read_beside && ids_unique)
        kept = sheets_read_by_source(model, shared, *read_beside, limits, copied, feeds);
    if (std::ranges::any_of(kept, [](const SheetReadApart& sheet) { return sheet.sheet || sheet.copied; })) {
        BX_TRY(read_sheets_side_by_side(model, shared, lookups, shared.phonetic_totals, limits, window, thread_count,
                                        reading, std::move(kept)));
    } else if (threads == SheetThreads::PerSheet && thread_count > 1 && ids_unique) {
        BX_TRY(read_sheets_side_by_side(model, shared, lookups, shared.phonetic_totals, limits, window, thread_count,
                                        reading, {}));
    } else {
        for (const WorkbookSheetEntry& entry : shared.content.sheets)
            BX_TRY(read_sheet(model, entry, lookups, shared.phonetic_totals, limits, window, reading));
    }
    // Nothing of an interrupted open is kept, however far its reads went.
    if (is_interrupted(interrupt))
        return std::unexpected(interrupted_read_error());
    if (reading.used_relationships.size() != model.worksheet_relationships.size())
        return std::unexpected(at_workbook(XlsxReadErrorCode::InvalidWorkbook, model.workbook_part));
    workbook::WorkbookModel snapshot = BX_TRY(assemble_snapshot(model, shared, reading, source_kind, digest));
    WorkbookPresentation presentation = std::move(reading.presentation);
    SourcePackage source = source_package_of(model, std::move(archive), limits, digest, reading);
    source.source_workbook = std::make_shared<const workbook::WorkbookModel>(snapshot);
    source.worksheet_reads = std::move(records);
    for (const auto& [sheet_id, sheet] : presentation.sheets)
        if (sheet.right_to_left)
            source.right_to_left_sheets.insert(sheet_id);
    return LoadedPackage{std::move(snapshot), std::move(presentation), std::move(source)};
}

} // namespace

std::expected<LoadedPackage, XlsxReadError> load_package(SharedArchiveBytes archive, const ReadLimits& limits,
                                                         SourceKind source_kind,
                                                         std::optional<workbook::Sha256Digest> digest,
                                                         SheetThreads threads, WorksheetWindow window,
                                                         ReadInterrupt interrupt)
{
    return load_from(std::move(archive), limits, source_kind,
                     digest ? workbook::SourceDigest(*digest) : workbook::SourceDigest(), threads, window, interrupt,
                     nullptr, nullptr);
}

std::expected<LoadedPackage, XlsxReadError> load_package_beside_source(SharedArchiveBytes archive,
                                                                       const ReadLimits& limits,
                                                                       const SourcePackage& source,
                                                                       const CopiedRowsByPart* copied,
                                                                       const CellFeeds* feeds)
{
    return load_from(std::move(archive), limits, SourceKind::Bytes, workbook::SourceDigest(), SheetThreads::PerSheet,
                     WorksheetWindow{}, nullptr, &source, copied, feeds);
}

std::expected<LoadedPackage, XlsxReadError> load_package_bytes(std::string_view bytes, const ReadLimits& limits,
                                                               SheetThreads threads, WorksheetWindow window,
                                                               ReadInterrupt interrupt)
{
    BX_TRY(check_read_limit(limits, ReadLimit::max_archive_bytes, bytes.size(), LimitDetail::Actual));
    return load_read_bytes(std::string(bytes), limits, SourceKind::Bytes, threads, window, interrupt);
}

std::expected<LoadedPackage, XlsxReadError> open_package_file(int file_descriptor, const ReadLimits& limits,
                                                              std::string_view path, ReadInterrupt interrupt)
{
    FileCloser closer{file_descriptor};
    // A file of /proc is regular but cannot be sought to its end.
    off_t length = ::lseek(file_descriptor, 0, SEEK_END);
    if (length < 0)
        return std::unexpected(io_error(errno, path, "its length cannot be read"));
    BX_TRY(check_read_limit(limits, ReadLimit::max_archive_bytes, static_cast<std::uint64_t>(length),
                            LimitDetail::Actual));
    if (::lseek(file_descriptor, 0, SEEK_SET) < 0)
        return std::unexpected(io_error(errno, path, "it cannot be read from its start"));

    // The reported length only sizes the first reservation; the cap of
    // limit + 1 bytes is what bounds memory when the file grows meanwhile.
    std::uint64_t cap = saturating_add(limits.max_archive_bytes, 1);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(length));
    std::string chunk(file_read_chunk, '\0');
    while (bytes.size() < cap) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), cap - bytes.size()));
        ssize_t got = ::read(file_descriptor, chunk.data(), want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(io_error(errno, path, "reading failed"));
        }
        if (got == 0)
            break;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(file_descriptor);
    closer.descriptor = -1;
    BX_TRY(check_read_limit(limits, ReadLimit::max_archive_bytes, bytes.size(), LimitDetail::Actual));
    auto loaded =
        load_read_bytes(std::move(bytes), limits, SourceKind::File, SheetThreads::PerSheet, WorksheetWindow{}, interrupt);
    // What the archive checks say of a file that is no ZIP archive, or of a
    // ZIP archive in another format, said of the file.
    if (!loaded && !path.empty() && loaded.error().detail &&
        (loaded.error().code == XlsxReadErrorCode::InvalidZip ||
         (loaded.error().code == XlsxReadErrorCode::MissingPart &&
          *loaded.error().detail == opendocument_spreadsheet_detail)))
        loaded.error().detail = std::string(path) + ": " + *loaded.error().detail;
    return loaded;
}

} // namespace brindlex::xlsx
