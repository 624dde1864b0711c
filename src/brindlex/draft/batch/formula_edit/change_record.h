// What one edit batch changed, filled by the applier, the formula edits and
// the table edits; its sets become the batch's change summary, already sorted.
#pragma once

#include "brindlex/workbook/document.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/table.h"

#include <cstdint>
#include <map>
#include <set>

namespace brindlex::draft {

/// The edit journal's mark of one cell since the open: 0 content written,
/// 1 number format written, 2 removed (the values DraftChanges stores).
enum class CellEditState : std::uint8_t { ContentWritten = 0, NumberFormatWritten = 1, Removed = 2 };

struct DraftChangeRecord {
    /// The batch's copy of the document's journal (DraftChanges::edited_cells).
    workbook::EditedCells cell_edits;
    std::set<workbook::SheetCell> changed_cells;
    std::set<workbook::SheetCell> calculation_changed_cells;  // number-format writes excluded
    std::set<workbook::SheetId> touched_sheets;
    std::set<workbook::TableId> changed_tables;
};

enum class EditedPart : std::uint8_t { Content, NumberFormat };

/// A number-format write stays visible to the save through later content
/// writes of the same cell.
inline void mark_cell_edited(DraftChangeRecord& record, workbook::SheetCell cell, EditedPart part)
{
    const auto format_written = static_cast<std::uint8_t>(CellEditState::NumberFormatWritten);
    auto entry = record.cell_edits.find(cell);
    const bool format_kept = entry != record.cell_edits.end() && entry->second == format_written;
    record.cell_edits.insert_or_assign(cell, part == EditedPart::NumberFormat || format_kept
            ? format_written
            : static_cast<std::uint8_t>(CellEditState::ContentWritten));
}

/// Passes write cells in ascending order: the end hint makes those inserts cheap.
inline void record_cell_change(DraftChangeRecord& record, workbook::SheetCell cell)
{
    mark_cell_edited(record, cell, EditedPart::Content);
    record.changed_cells.insert(record.changed_cells.end(), cell);
    record.calculation_changed_cells.insert(record.calculation_changed_cells.end(), cell);
    record.touched_sheets.insert(record.touched_sheets.end(), cell.sheet_id);
}

inline void record_cell_removal(DraftChangeRecord& record, workbook::SheetCell cell)
{
    record.cell_edits[cell] = static_cast<std::uint8_t>(CellEditState::Removed);
    record.changed_cells.insert(cell);
    record.calculation_changed_cells.insert(cell);
    record.touched_sheets.insert(cell.sheet_id);
}

/// The applier's number-format write: not a calculation change.
inline void record_number_format_change(DraftChangeRecord& record, workbook::SheetCell cell)
{
    mark_cell_edited(record, cell, EditedPart::NumberFormat);
    record.changed_cells.insert(cell);
    record.touched_sheets.insert(cell.sheet_id);
}

} // namespace brindlex::draft
