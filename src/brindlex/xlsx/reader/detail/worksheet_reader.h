// One worksheet part read into its sheet in a single streaming pass: cells,
// formulas, merged ranges, table references, views and phonetic declarations.
#pragma once

#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/read_limits.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/xlsx/package/archive.h"
#include "brindlex/xlsx/package/copied_rows.h"
#include "brindlex/xlsx/reader/detail/cell_metadata.h"
#include "brindlex/xlsx/reader/detail/phonetic.h"
#include "brindlex/xlsx/reader/detail/shared_strings.h"
#include "brindlex/xlsx/reader/cell_feed.h"
#include "brindlex/xlsx/reader/styles_reader.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"

#include <atomic>
#include <string>
#include <vector>

namespace brindlex::xlsx {

/// The workbook-level tables the cells are read against.
struct WorksheetLookups {
    const WorkbookStyles& styles;
    const SharedStringTable* shared_strings = nullptr; // null without a shared-string part
    const CellMetadataFlags* cell_metadata = nullptr;  // null without a metadata part
};

/// What the load owns and every worksheet of one open advances.
struct WorksheetAccumulators {
    workbook::Sheet& sheet; // the sheet under construction; its id keys every record
    std::uint64_t& workbook_cells;
    std::uint64_t& formula_bytes;
    std::uint64_t& merged_ranges;
    std::uint64_t& tables;
    WorkbookPresentation& presentation;
    PhoneticTotals& phonetic_totals;
    std::vector<workbook::Diagnostic>& load_warnings;
    /// The `tablePart` relationship ids of this sheet, in document order.
    std::vector<std::string>& table_relationship_ids;
    /// When sheets are read side by side: the cells all of them have read so
    /// far, advanced in batches, so that together they stop near the workbook's
    /// cell limit instead of each reaching it (the load then reads the sheet
    /// again on its own to report exactly what a read in order reports).
    std::atomic<std::uint64_t>* cells_of_all_sheets = nullptr;
};

/// The workbook-wide totals a worksheet read advances.
struct WorkbookReadCounts {
    std::uint64_t workbook_cells = 0;
    std::uint64_t formula_bytes = 0;
    std::uint64_t merged_ranges = 0;
    std::uint64_t tables = 0;
    PhoneticTotals phonetic_totals;
};

/// The counts of the accumulators' totals so far.
[[nodiscard]] WorkbookReadCounts read_counts_of(const WorksheetAccumulators& totals);

/// Whether `so_far` plus `added` keeps every workbook-wide total within its
/// limit: the totals only grow, so then no check of a read in order would
/// have failed inside what was added either.
[[nodiscard]] bool read_counts_fit(const WorkbookReadCounts& so_far, const WorkbookReadCounts& added,
                                   const ReadLimits& limits);

/// What a worksheet read apart from the read in order (a sheet beside the
/// others, a chunk of rows ahead) counts and records for itself, from zero,
/// so that the load can add it to its own in order once it is known to fit.
struct ApartRecords {
    WorkbookReadCounts counts;
    WorkbookPresentation presentation;
    std::vector<workbook::Diagnostic> load_warnings;
    std::vector<std::string> table_relationship_ids;

    /// Accumulators that record into these, for a read into `sheet`.
    [[nodiscard]] WorksheetAccumulators accumulators(workbook::Sheet& sheet,
                                                     std::atomic<std::uint64_t>* cells_of_all_sheets = nullptr);
};

/// Adds the counts to the totals and moves the warnings (the presentation
/// records and table ids are the caller's to place).
void add_apart_records(WorksheetAccumulators& totals, ApartRecords& records);

/// Reads the part (already inflated) named `source_id`. On success the cells
/// are in the sheet and its merged ranges replaced; on failure the first error
/// is returned and the load drops what was accumulated. `shortcuts` only
/// changes how fast plain cells are read, never the result.
[[nodiscard]] std::expected<void, XlsxReadError> read_worksheet(std::string_view content, std::string_view source_id,
                                                                const ReadLimits& limits,
                                                                const WorksheetLookups& lookups,
                                                                WorksheetAccumulators& accumulators,
                                                                ReadShortcuts shortcuts = ReadShortcuts::On);

/// The same read over a part given chunk by chunk into a window of the
/// tokenizer. A source that stops early (a corrupt or oversized part) shows
/// here as the end of the XML: its owner reports the part's own failure,
/// which comes before this result.
[[nodiscard]] std::expected<void, XlsxReadError> read_worksheet(XmlChunkSource& source, XmlWindow window,
                                                                std::string_view source_id, const ReadLimits& limits,
                                                                const WorksheetLookups& lookups,
                                                                WorksheetAccumulators& accumulators,
                                                                ReadShortcuts shortcuts = ReadShortcuts::On);

/// How a large worksheet part is walked on several threads.
struct RowSplit {
    unsigned threads = 4;         // the read in order and the threads reading ahead of it
    std::size_t chunk_bytes = 1 << 20; // about this many bytes of rows per chunk
};

/// The same read over a part inflated on a thread of its own, its rows split
/// into chunks at row boundaries that other threads read ahead; each chunk is
/// taken only when the read in order finds it sound, and read in order
/// otherwise, so the sheet, totals, warnings and first error are those of the
/// reads above. The caller finishes `chunks` afterwards, as after them.
[[nodiscard]] std::expected<void, XlsxReadError> read_worksheet_split(PartChunks& chunks, XmlWindow window,
                                                                      std::string_view source_id,
                                                                      const ReadLimits& limits,
                                                                      const WorksheetLookups& lookups,
                                                                      WorksheetAccumulators& accumulators,
                                                                      RowSplit split);

/// The rows a written part copied from its source part, and the sheet the
/// open of the source read from that part; `feed`, when set, takes the
/// sheet's cells as the read finds them.
struct RowsFromSource {
    const CopiedRowsOfPart* copied = nullptr;
    const workbook::Sheet* sheet = nullptr;
    CellFeed* feed = nullptr;
};

/// The read of `content` over the bytes given whole, but for each copied run
/// that holds the source's bytes and begins where the walk stands as the
/// source's stood, between rows or between cells of the run's row: its cells
/// (and a run of rows' hidden rows) are the source sheet's, counted as the
/// walk counts them. A run holding a formula is read as written. The caller
/// has made sure the source read its rows against the same lookups and
/// limits, and recorded no warning or phonetic record of them. A failure says
/// only that the part must be read whole. With a feed, the cells go to it as
/// the read finds them, the store keeps none once the read returns, and the
/// feed is complete only where the read went to the end this way.
[[nodiscard]] std::expected<void, XlsxReadError> read_worksheet_beside_source(std::string_view content,
                                                                              std::string_view source_id,
                                                                              const ReadLimits& limits,
                                                                              const WorksheetLookups& lookups,
                                                                              WorksheetAccumulators& accumulators,
                                                                              const RowsFromSource& rows);

/// Row `r`: an unsigned 32-bit decimal from 1 to 1048576, else "xlsx.invalid_worksheet".
[[nodiscard]] std::expected<std::uint32_t, XlsxReadError> parse_row_number(std::string_view text,
                                                                           const PartReadContext& context);

} // namespace brindlex::xlsx
