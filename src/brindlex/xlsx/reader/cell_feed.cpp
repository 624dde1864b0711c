// The cells handed on in key order; the first out of it ends what is handed on.
#include "brindlex/xlsx/reader/cell_feed.h"

#include <algorithm>

namespace brindlex::xlsx {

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

void CellFeed::take_stored(workbook::Sheet& sheet)
{
    if (sheet.cells.empty())
        return;
    sheet.cells.for_each([&](const workbook::CellView& cell) { give(cell); });
    sheet.cells = workbook::CellStore{};
}

std::optional<workbook::CellStore::Bounds> CellFeed::take_run(const workbook::CellStore& source,
                                                              workbook::CellAddress first, workbook::CellAddress last)
{
    std::optional<workbook::CellStore::Bounds> bounds;
    const std::uint64_t last_key = workbook::cell_key(last.row, last.column);
    source.for_each_from(workbook::cell_key(first.row, first.column), [&](const workbook::CellView& cell) {
        if (workbook::cell_key(cell.row(), cell.column()) > last_key)
            return false;
        if (!bounds)
            bounds = workbook::CellStore::Bounds{cell.row(), cell.column(), cell.row(), cell.column()};
        bounds->first_column = std::min(bounds->first_column, cell.column());
        bounds->last_column = std::max(bounds->last_column, cell.column());
        bounds->last_row = cell.row();
        give(cell);
        return true;
    });
    return bounds;
}

std::optional<std::uint64_t> CellFeed::last_key(const workbook::Sheet& sheet) const
{
    if (auto stored = sheet.cells.last_key(); stored && (!m_last || *stored > *m_last))
        return stored;
    return m_last;
}

} // namespace brindlex::xlsx
