// The read of a worksheet part in one walk, and the counts a read adds to the
// workbook's totals.
#include "brindlex/xlsx/reader/detail/worksheet_reader.h"
#include "brindlex/xlsx/reader/detail/worksheet_walk.h"

namespace brindlex::xlsx {

using worksheet_walk::SheetWalkTotals;
using worksheet_walk::WorksheetWalk;

// Both read_worksheet overloads run a WorksheetWalk that advances the caller's accumulators, then
// normalize the sheet's hidden rows. A read kept apart records into an ApartRecords instead,
// through the references its accumulators() hands out. Its counts can then be tested against the
// running totals with read_counts_fit before add_apart_records merges them.
WorkbookReadCounts read_counts_of(const WorksheetAccumulators& totals)
{
    return WorkbookReadCounts{totals.workbook_cells, totals.formula_bytes, totals.merged_ranges, totals.tables,
                              totals.phonetic_totals};
}

bool read_counts_fit(const WorkbookReadCounts& so_far, const WorkbookReadCounts& added, const ReadLimits& limits)
{
    const PhoneticTotals& phonetics = so_far.phonetic_totals;
    const PhoneticTotals& added_phonetics = added.phonetic_totals;
    // Saturating, so a sum beyond 64 bits stays at the maximum instead of wrapping to a small
    // number that would seem to fit.
    auto fits = [&limits](ReadLimit limit, std::uint64_t before, std::uint64_t more) {
        return limits.within(limit, saturating_add(before, more));
    };
    return fits(ReadLimit::max_cells, so_far.workbook_cells, added.workbook_cells) &&
           fits(ReadLimit::max_total_formula_bytes, so_far.formula_bytes, added.formula_bytes) &&
           fits(ReadLimit::max_merged_ranges, so_far.merged_ranges, added.merged_ranges) &&
           fits(ReadLimit::max_tables, so_far.tables, added.tables) &&
           fits(ReadLimit::max_total_phonetic_runs, phonetics.runs, added_phonetics.runs) &&
           fits(ReadLimit::max_total_phonetic_text_bytes, phonetics.text_bytes, added_phonetics.text_bytes) &&
           fits(ReadLimit::max_annotated_cells, phonetics.annotated_cells, added_phonetics.annotated_cells);
}

// The result refers to this object's own fields and to the sheet, so both must outlive it and stay
// in place while a read uses it. The initializers are matched by position and the four counts
// share one type, so a swapped pair would still compile.
WorksheetAccumulators ApartRecords::accumulators(workbook::Sheet& sheet,
                                                 std::atomic<std::uint64_t>* cells_of_all_sheets)
{
    return WorksheetAccumulators{sheet,        counts.workbook_cells,  counts.formula_bytes,
                                 counts.merged_ranges, counts.tables,  presentation,
                                 counts.phonetic_totals, load_warnings, table_relationship_ids,
                                 cells_of_all_sheets};
}

// These additions do not saturate, so the counts are to pass read_counts_fit first. Warnings are
// appended after those already present, which means records must be added in sheet or row order to
// keep the warnings in order. Add each record only once: its counts are not reset, and its
// warnings are left moved from.
void add_apart_records(WorksheetAccumulators& totals, ApartRecords& records)
{
    totals.workbook_cells += records.counts.workbook_cells;
    totals.formula_bytes += records.counts.formula_bytes;
    totals.merged_ranges += records.counts.merged_ranges;
    totals.tables += records.counts.tables;
    totals.phonetic_totals.runs += records.counts.phonetic_totals.runs;
    totals.phonetic_totals.text_bytes += records.counts.phonetic_totals.text_bytes;
    totals.phonetic_totals.annotated_cells += records.counts.phonetic_totals.annotated_cells;
    std::ranges::move(records.presentation.warnings, std::back_inserter(totals.presentation.warnings));
    std::ranges::move(records.load_warnings, std::back_inserter(totals.load_warnings));
}

std::expected<std::uint32_t, XlsxReadError> parse_row_number(std::string_view text, const PartReadContext& context)
{
    // A number too large for 32 bits, such as "4294967296", already fails here, and the parser's
    // error is kept as the cause. "0" and "1048577" parse, and are refused by the range check
    // below without a cause.
    auto value = parse_unsigned_decimal(text, UINT32_MAX);
    if (!value)
        return std::unexpected(
            read_error_with_cause(part_error(context, XlsxReadErrorCode::InvalidWorksheet), std::move(value).error()));
    if (*value < 1 || *value > workbook::max_row)
        return std::unexpected(part_error(context, XlsxReadErrorCode::InvalidWorksheet));
    return static_cast<std::uint32_t>(*value);
}

std::expected<void, XlsxReadError> read_worksheet(std::string_view content, std::string_view source_id,
                                                  const ReadLimits& limits, const WorksheetLookups& lookups,
                                                  WorksheetAccumulators& accumulators, ReadShortcuts shortcuts)
{
    // Fresh for each call, so nothing in these totals carries over from one sheet to the next;
    // what must carry over goes through the accumulators.
    SheetWalkTotals totals;
    WorksheetWalk walk(source_id, limits, lookups, accumulators, totals, shortcuts, content);
    // A failed walk returns here, with the hidden rows not normalized and whatever the
    // accumulators gathered left for the caller to drop.
    BX_TRY(walk.run());
    workbook::normalize_hidden_rows(accumulators.sheet);
    return {};
}

std::expected<void, XlsxReadError> read_worksheet(XmlChunkSource& source, XmlWindow window, std::string_view source_id,
                                                  const ReadLimits& limits, const WorksheetLookups& lookups,
                                                  WorksheetAccumulators& accumulators, ReadShortcuts shortcuts)
{
    SheetWalkTotals totals;
    // Differs from the overload above only in handing the walk a source and its window instead of
    // the whole content. Any step added after the walk belongs in both, or the sheet would depend
    // on how its bytes arrived.
    WorksheetWalk walk(source_id, limits, lookups, accumulators, totals, shortcuts, source, window);
    BX_TRY(walk.run());
    workbook::normalize_hidden_rows(accumulators.sheet);
    return {};
}

} // namespace brindlex::xlsx
