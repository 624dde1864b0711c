// The read of a written worksheet beside the source it was rewritten from:
// the rows the rewrite copied as bytes are taken from the source's open, so
// that the check of a save reads what the save wrote and no more.
#include "brindlex/xlsx/reader/detail/worksheet_reader.h"
#include "brindlex/xlsx/reader/detail/worksheet_walk.h"

#include <algorithm>
#include <memory>
#include <ranges>
#include <span>
#include <vector>

namespace brindlex::xlsx {
namespace worksheet_walk {
namespace {

// The first place between two rows of sheetData, where every row of the part begins.
class FirstRowBoundary final : public WalkStops {
public:
    bool at_boundary(WorksheetWalk& walk, std::size_t& stop_at) override
    {
        if (walk.between_rows())
            return true;
        stop_at = walk.offset();
        return false;
    }
};

// Where the source's rows were read: the part up to its sheetData read into
// records nobody keeps. None when the source does not read that far.
std::optional<WalkPlace> source_row_place(std::string_view source, std::string_view source_id,
                                          const ReadLimits& limits, const WorksheetLookups& lookups)
{
    workbook::Sheet scratch;
    ApartRecords records;
    WorksheetAccumulators accumulators = records.accumulators(scratch);
    SheetWalkTotals totals;
    FirstRowBoundary stops;
    WorksheetWalk walk(source_id, limits, lookups, accumulators, totals, ReadShortcuts::On, source);
    walk.stop_for(stops);
    auto ended = walk.run();
    if (!ended || *ended != WalkEnd::Stopped)
        return std::nullopt;
    return walk.place();
}

// The walk stops where a copied run begins, if it stands there as the
// source's walk stood between rows, or inside the run's row as in a row
// begun there; and where a written cell begins, inside its row so.
class CopiedRowStops final : public WalkStops {
public:
    CopiedRowStops(std::span<const CopiedRows> runs, std::span<const WrittenFormulaCell> written,
                   const WalkPlace& source_place)
        : m_runs(runs), m_written(written), m_source_place(source_place)
    {
    }

    bool at_boundary(WorksheetWalk& walk, std::size_t& stop_at) override
    {
        const std::size_t offset = walk.offset();
        while (m_next < m_runs.size() && m_runs[m_next].output_begin < offset)
            ++m_next;
        while (m_next_written < m_written.size() && m_written[m_next_written].output_begin < offset)
            ++m_next_written;
        if (m_next < m_runs.size() && m_runs[m_next].output_begin == offset) {
            const CopiedRows& run = m_runs[m_next];
            if (run.rows.whole_rows() ? walk.reads_rows_as(m_source_place)
                                      : walk.reads_cells_as(m_source_place, run.rows.first_row)) {
                m_taking_written = false;
                return true;
            }
        }
        if (m_next_written < m_written.size() && m_written[m_next_written].output_begin == offset &&
            walk.reads_cells_as(m_source_place, m_written[m_next_written].row)) {
            m_taking_written = true;
            return true;
        }
        stop_at = std::min(m_next < m_runs.size() ? m_runs[m_next].output_begin : SIZE_MAX,
                           m_next_written < m_written.size() ? m_written[m_next_written].output_begin : SIZE_MAX);
        return false;
    }

    /// Whether the walk stopped at a written cell rather than a copied run.
    [[nodiscard]] bool at_written() const { return m_taking_written; }
    /// The run the walk stopped at, which it will not stop at again.
    const CopiedRows& take() { return m_runs[m_next++]; }
    /// The written cell the walk stopped at, which it will not stop at again.
    const WrittenFormulaCell& take_written() { return m_written[m_next_written++]; }

private:
    std::span<const CopiedRows> m_runs;
    std::span<const WrittenFormulaCell> m_written;
    const WalkPlace& m_source_place;
    std::size_t m_next = 0;
    std::size_t m_next_written = 0;
    bool m_taking_written = false;
};

// The key of the last cell read so far: the store's, or the feed's where
// the cells go on to one.
std::optional<std::uint64_t> last_cell_key(const workbook::Sheet& sheet, const RowsFromSource& rows)
{
    return rows.feed ? rows.feed->last_key(sheet) : sheet.cells.last_key();
}

// Counts the run's cells as the walk counts cells one by one: the limits
// and the batches the sheets read side by side add to their shared total.
// False where a limit would be reached inside the run: the walk then reads
// it and meets the limit at its cell.
bool count_copied_cells(const CopiedRows& run, const ReadLimits& limits, WorksheetAccumulators& accumulators,
                        SheetWalkTotals& totals)
{
    const std::uint64_t sheet_cells = saturating_add(totals.sheet_cells, run.cells);
    const std::uint64_t workbook_cells = saturating_add(accumulators.workbook_cells, run.cells);
    if (!limits.within(ReadLimit::max_cells_per_sheet, sheet_cells) ||
        !limits.within(ReadLimit::max_cells, workbook_cells))
        return false;
    if (accumulators.cells_of_all_sheets) {
        const std::uint64_t batches = sheet_cells / shared_cell_batch - totals.sheet_cells / shared_cell_batch;
        if (batches > 0) {
            const std::uint64_t added = batches * shared_cell_batch;
            const std::uint64_t all = accumulators.cells_of_all_sheets->fetch_add(added, std::memory_order_relaxed);
            if (!limits.within(ReadLimit::max_cells, saturating_add(all, added)))
                return false;
        }
    }
    totals.sheet_cells = sheet_cells;
    accumulators.workbook_cells = workbook_cells;
    totals.first_cell_row = std::min(totals.first_cell_row, run.first_cell_row);
    return true;
}

// A formula cell the rewrite wrote, as reading its bytes gives it: their
// form (WrittenFormulaCell) holds no choice a read could make otherwise. False,
// with nothing taken, where the bytes are not the ones recorded, the cell
// does not come after the cells before it, or its text or a limit would fail
// it: the walk then reads it and meets that failure itself.
bool take_written_formula(const WrittenFormulaCell& written, std::string_view content, const RowsFromSource& rows,
                          const ReadLimits& limits, const WorksheetLookups& lookups,
                          WorksheetAccumulators& accumulators, SheetWalkTotals& totals)
{
    if (written.output_begin > content.size() || written.size > content.size() - written.output_begin ||
        written.row == 0 || written.row > workbook::max_row || written.column == 0 ||
        written.column > workbook::max_column || written.text_begin > written.size ||
        written.text_size > written.size - written.text_begin || written.style >= lookups.styles.cell_formats.size())
        return false;
    const std::string_view cell = content.substr(written.output_begin, written.size);
    if (copied_run_digest(cell) != written.digest)
        return false;
    workbook::Sheet& sheet = accumulators.sheet;
    if (auto stored = last_cell_key(sheet, rows); stored && *stored >= workbook::cell_key(written.row, written.column))
        return false;
    const std::string_view text = cell.substr(written.text_begin, written.text_size);
    if (!limits.within(ReadLimit::max_formula_bytes, text.size()) ||
        !limits.within(ReadLimit::max_total_formula_bytes, saturating_add(accumulators.formula_bytes, text.size())) ||
        !workbook::validate_formula_text(text))
        return false;
    CopiedRows one_cell;
    one_cell.cells = 1;
    one_cell.first_cell_row = written.row;
    if (!count_copied_cells(one_cell, limits, accumulators, totals))
        return false;
    accumulators.formula_bytes = saturating_add(accumulators.formula_bytes, text.size());
    workbook::FormulaCell formula{workbook::CellValue::number(written.value), std::nullopt, workbook::NormalFormula{},
                                  false};
    // Cannot fail: the place is past every stored cell.
    (void)workbook::insert_formula_cell(sheet, written.row, written.column, std::move(formula), text,
                                        lookups.styles.cell_formats[written.style]);
    return true;
}

// Each row of the run's whole rows that one of `spans` (in row order, none
// overlapping) holds, in order.
template <typename Visit>
void for_each_spanned_row(std::span<const workbook::RowSpan> spans, const RowRun& run, Visit&& visit)
{
    auto from = std::ranges::lower_bound(spans, run.first_row, {}, &workbook::RowSpan::last);
    for (const workbook::RowSpan& span : std::ranges::subrange(from, spans.end())) {
        if (span.first > run.last_row)
            break;
        for (std::uint32_t row = std::max(span.first, run.first_row); row <= std::min(span.last, run.last_row); ++row)
            visit(row);
    }
}

// The run's rows or cells as the source's open read them. False, with
// nothing taken, where its bytes are not the source's, a formula or an
// earlier cell stands in its way, or its cells would pass a limit.
// `format_positions` carries the source sheet's formats over from run to run.
bool take_copied_rows(const CopiedRows& run, std::string_view content, const RowsFromSource& rows,
                      const ReadLimits& limits, WorksheetAccumulators& accumulators, SheetWalkTotals& totals,
                      std::vector<std::uint32_t>& format_positions)
{
    const std::uint64_t source_size = rows.copied->source_size;
    const RowRun& held = run.rows;
    if (run.size == 0 || held.first_row == 0 || held.first_row > held.last_row || run.output_begin > content.size() ||
        run.size > content.size() - run.output_begin || run.source_begin > source_size ||
        run.size > source_size - run.source_begin ||
        copied_run_digest(content.substr(run.output_begin, run.size)) != run.source_digest)
        return false;
    workbook::Sheet& sheet = accumulators.sheet;
    const bool whole_rows = held.whole_rows();
    if (!whole_rows && (held.first_row != held.last_row || held.first_column > held.last_column))
        return false;
    const workbook::CellAddress first{held.first_row, whole_rows ? 0 : held.first_column};
    const workbook::CellAddress last{held.last_row, whole_rows ? workbook::max_column : held.last_column};
    // A formula would bring its group and text totals, and a cell at or past
    // the run's first their order: such runs are read as written.
    const std::optional<workbook::CellAddress> formula = rows.sheet->formula_cells.first_from(first.row, first.column);
    if (formula && workbook::cell_key(formula->row, formula->column) <= workbook::cell_key(last.row, last.column))
        return false;
    if (auto stored = last_cell_key(sheet, rows); stored && *stored >= workbook::cell_key(first.row, first.column))
        return false;
    if (!count_copied_cells(run, limits, accumulators, totals))
        return false;
    std::optional<workbook::CellStore::Bounds> copied;
    if (rows.feed)
        rows.feed->take_run(rows.sheet->cells, first, last);
    else
        copied = sheet.cells.append_run_of(rows.sheet->cells, first, last, format_positions);
    if (copied) {
        workbook::widen_used_range(sheet.used_range, copied->first_row, copied->first_column);
        workbook::widen_used_range(sheet.used_range, copied->last_row, copied->last_column);
    }
    if (!whole_rows)
        return true;
    for_each_spanned_row(rows.sheet->hidden_rows, held, [&](std::uint32_t row) { workbook::hide_row(sheet, row); });
    for_each_spanned_row(rows.sheet->rows_hidden_by_hand, held,
                         [&](std::uint32_t row) { workbook::hide_row_by_hand(sheet, row); });
    return true;
}

} // namespace
} // namespace worksheet_walk

std::expected<void, XlsxReadError> read_worksheet_beside_source(std::string_view content, std::string_view source_id,
                                                                const ReadLimits& limits,
                                                                const WorksheetLookups& lookups,
                                                                WorksheetAccumulators& accumulators,
                                                                const RowsFromSource& rows)
{
    using namespace worksheet_walk;
    // The bytes before the first run hold what stands before the source's
    // rows; a walk that does not reach a row in them reads the part as written.
    std::optional<WalkPlace> source_place;
    if (rows.copied->source_head)
        source_place = source_row_place(*rows.copied->source_head, source_id, limits, lookups);
    if (!source_place)
        return read_worksheet(content, source_id, limits, lookups, accumulators);
    SheetWalkTotals totals;
    CopiedRowStops stops(rows.copied->runs, rows.copied->written, *source_place);
    WorksheetWalk walk(source_id, limits, lookups, accumulators, totals, ReadShortcuts::On, content);
    walk.stop_for(stops);
    std::vector<std::uint32_t> format_positions;
    while (true) {
        const WalkEnd ended = BX_TRY(walk.run());
        if (ended != WalkEnd::Stopped)
            break;
        // What the walk read and took so far goes on now and then, so that
        // the store never holds the sheet.
        if (rows.feed)
            rows.feed->take_stored_if_many(accumulators.sheet);
        std::size_t end = 0;
        if (stops.at_written()) {
            const WrittenFormulaCell& cell = stops.take_written();
            if (!take_written_formula(cell, content, rows, limits, lookups, accumulators, totals))
                continue; // read as written
            end = cell.output_begin + cell.size;
        } else {
            const CopiedRows& run = stops.take();
            if (!take_copied_rows(run, content, rows, limits, accumulators, totals, format_positions))
                continue; // read as written
            end = run.output_begin + run.size;
        }
        // Whole elements leave the walk where it stood before them. A walk
        // over the whole part always passes them; the caller reads the part
        // again on any failure.
        BX_TRY(walk.pass_read_elements_to(end));
    }
    if (rows.feed) {
        rows.feed->take_stored(accumulators.sheet);
        rows.feed->finish();
    }
    workbook::normalize_hidden_rows(accumulators.sheet);
    return {};
}

} // namespace brindlex::xlsx
