// What one edit batch changed, filled by the applier, the formula edits and
// the table edits; its sets become the batch's change summary, already sorted.
#pragma once

#include "brindlex/workbook/document.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/table.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace brindlex::draft {

struct DraftChangeRecord {
    /// The batch's copy of the document's journal (DraftChanges::edited_cells).
    workbook::EditedCells cell_edits;
    std::set<workbook::SheetCell> changed_cells;
    std::set<workbook::SheetCell> calculation_changed_cells;  // number-format writes excluded
    std::set<workbook::SheetId> touched_sheets;
    std::set<workbook::TableId> changed_tables;
};

/// Records the mark `written` over the cell's earlier one (merged_edit_state).
inline void mark_cell_edited(DraftChangeRecord& record, workbook::SheetCell cell, workbook::CellEditState written)
{
    auto entry = record.cell_edits.find(cell);
    record.cell_edits.insert_or_assign(
        cell, workbook::merged_edit_state(
                  entry != record.cell_edits.end() ? std::optional(entry->second) : std::nullopt, written));
}

/// Passes write cells in ascending order: the end hint makes those inserts cheap.
inline void record_cell_change(DraftChangeRecord& record, workbook::SheetCell cell)
{
    mark_cell_edited(record, cell, workbook::CellEditState::ContentWritten);
    record.changed_cells.insert(record.changed_cells.end(), cell);
    record.calculation_changed_cells.insert(record.calculation_changed_cells.end(), cell);
    record.touched_sheets.insert(record.touched_sheets.end(), cell.sheet_id);
}

inline void record_cell_removal(DraftChangeRecord& record, workbook::SheetCell cell)
{
    mark_cell_edited(record, cell, workbook::CellEditState::Removed);
    record.changed_cells.insert(cell);
    record.calculation_changed_cells.insert(cell);
    record.touched_sheets.insert(cell.sheet_id);
}

/// The applier's number-format write: not a calculation change.
inline void record_number_format_change(DraftChangeRecord& record, workbook::SheetCell cell)
{
    mark_cell_edited(record, cell, workbook::CellEditState::NumberFormatWritten);
    record.changed_cells.insert(cell);
    record.touched_sheets.insert(cell.sheet_id);
}

} // namespace brindlex::draft
