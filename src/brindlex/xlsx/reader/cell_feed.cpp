// The cells handed on in key order; the first out of it ends what is handed on.
#include "brindlex/xlsx/reader/cell_feed.h"

#include <algorithm>

namespace brindlex::xlsx {

// A key equal to the last one counts as out of order too: after key 5, a second 5 ends the feed
// just as a 4 would. The flag is never set back, so later cells are dropped without reaching the
// visitor.
void CellFeed::give(const workbook::CellView& cell)
{
    const std::uint64_t key = workbook::cell_key(cell.row(), cell.column());
    if (!m_in_order || (m_last && key <= *m_last)) {
        m_in_order = false;
        return;
    }
    m_last = key;
    m_visit(cell);
}

void CellFeed::give_run(const Run& run, workbook::Sheet& sheet)
{
    std::optional<std::uint64_t> first_given;
    std::uint64_t last_given = 0;
    std::uint32_t least_column = UINT32_MAX;
    std::uint32_t greatest_column = 0;
    run.source->for_each_from(run.first, [&](const workbook::CellView& cell) {
        const std::uint64_t key = workbook::cell_key(cell.row(), cell.column());
        if (key > run.last)
            return false;
        if (!first_given)
            first_given = key;
        last_given = key;
        least_column = std::min(least_column, cell.column());
        greatest_column = std::max(greatest_column, cell.column());
        give(cell);
        return true;
    });
    // As the copy into the store would: the first and last rows' extremes.
    if (first_given) {
        // The row sits above the low 16 bits of a key, so a shift by 16 gives it back. The
        // extremes cover the cells that give turned away as well.
        workbook::widen_used_range(sheet.used_range, static_cast<std::uint32_t>(*first_given >> 16), least_column);
        workbook::widen_used_range(sheet.used_range, static_cast<std::uint32_t>(last_given >> 16), greatest_column);
    }
}

// Hands on a run whole, ahead of the first stored cell at or after its start. With a run holding
// keys 10 and 20 and a stored cell at 15, the 20 goes out first and the 15 then ends the feed.
void CellFeed::take_stored(workbook::Sheet& sheet)
{
    std::size_t next_run = 0;
    sheet.cells.for_each([&](const workbook::CellView& cell) {
        const std::uint64_t key = workbook::cell_key(cell.row(), cell.column());
        for (; next_run < m_runs.size() && m_runs[next_run].first <= key; ++next_run)
            give_run(m_runs[next_run], sheet);
        give(cell);
    });
    // Runs that start past the last stored cell, or all of them when the store is empty.
    for (; next_run < m_runs.size(); ++next_run)
        give_run(m_runs[next_run], sheet);
    m_runs.clear();
    if (!sheet.cells.empty())
        sheet.cells = workbook::CellStore{};
}

void CellFeed::take_stored_if_many(workbook::Sheet& sheet)
{
    // A few thousand cells: little memory, and the store made again rarely.
    constexpr std::size_t many_cells = 4096;
    constexpr std::size_t many_runs = 1024;
    if (sheet.cells.size() >= many_cells || m_runs.size() >= many_runs)
        take_stored(sheet);
}

void CellFeed::take_run(const workbook::CellStore& source, workbook::CellAddress first, workbook::CellAddress last)
{
    // Only a pointer is kept, so the source store must stay alive and in place until take_stored
    // has handed the run on.
    m_runs.push_back(Run{&source, workbook::cell_key(first.row, first.column), workbook::cell_key(last.row, last.column)});
}

std::optional<std::uint64_t> CellFeed::last_key(const workbook::Sheet& sheet) const
{
    std::optional<std::uint64_t> last = m_last;
    // Only the newest run is compared, which rests on runs being taken in rising order.
    if (!m_runs.empty() && (!last || m_runs.back().last > *last))
        last = m_runs.back().last;
    if (auto stored = sheet.cells.last_key(); stored && (!last || *stored > *last))
        last = stored;
    return last;
}

} // namespace brindlex::xlsx
