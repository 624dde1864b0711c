// The session's document (model, presentation state, source package and the
// editing layer's change bookkeeping), with its cancellable copies: each
// yields the whole copy or nothing.
#pragma once

#include "brindlex/common/cancellation.h"
#include "brindlex/common/chunked_map.h"
#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/snapshot.h"
#include "brindlex/workbook/source_package.h"
#include "brindlex/workbook/workbook_model.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace brindlex::workbook {

/// The edit journal's mark of one cell since the open. The editing layer
/// writes it and the save and the service read it, so each reader names the
/// states it means and a new state shows at every switch.
enum class CellEditState : std::uint8_t { ContentWritten, NumberFormatWritten, Removed };

/// The mark after a write that alone would leave `written`, from the mark
/// before it (none for a cell the journal does not hold yet): a number-format
/// write stays visible to the save through later content writes of the same
/// cell; a format write or a removal replaces any earlier mark.
constexpr CellEditState merged_edit_state(std::optional<CellEditState> earlier, CellEditState written)
{
    switch (written) {
    case CellEditState::ContentWritten:
        return earlier == CellEditState::NumberFormatWritten ? CellEditState::NumberFormatWritten : written;
    case CellEditState::NumberFormatWritten:
    case CellEditState::Removed: return written;
    }
    return written;
}

/// The cell was cleared: the save writes it empty.
constexpr bool is_removed(CellEditState state)
{
    switch (state) {
    case CellEditState::ContentWritten:
    case CellEditState::NumberFormatWritten: return false;
    case CellEditState::Removed: return true;
    }
    return false;
}

/// The cell's number format was written: the save derives a new style for it.
constexpr bool number_format_written(CellEditState state)
{
    switch (state) {
    case CellEditState::ContentWritten:
    case CellEditState::Removed: return false;
    case CellEditState::NumberFormatWritten: return true;
    }
    return false;
}

/// The edit journal: each cell edited since the open and its mark. Copies
/// share its chunks, so a draft takes the document's journal for a pointer
/// per segment and a write copies only the chunk it changes.
using EditedCells = ChunkedMap<SheetCell, CellEditState>;

/// What the editing layer records since the open, for the document-backed
/// save (a workbook created in memory keeps it empty).
struct DraftChanges {
    EditedCells edited_cells;
    std::set<SheetCell> phonetic_edits;             // the edited annotation itself is in the presentation
    std::set<SheetId> frozen_pane_sheets;
    std::set<SheetId> added_sheets;
    std::set<TableId> edited_tables;
    bool workbook_changed = false; // workbook-level content changed; adding a sheet sets it
    friend bool operator==(const DraftChanges&, const DraftChanges&) = default;
};
#define BX_DRAFT_CHANGES_FIELDS(X)  \
    X(edited_cells, ByType)         \
    X(phonetic_edits, ByType)       \
    X(frozen_pane_sheets, ByType)   \
    X(added_sheets, ByType)         \
    X(edited_tables, ByType)        \
    X(workbook_changed, ByType)
BX_RECORD_FIELDS(DraftChanges, BX_DRAFT_CHANGES_FIELDS);

/// The session's document: the records an open returns, then the changes since.
struct WorkbookDocument {
    WorkbookModel model;
    WorkbookPresentation presentation;
    SharedSourcePackage source_package; // absent for a workbook created in memory
    DraftChanges changes;
    friend bool operator==(const WorkbookDocument&, const WorkbookDocument&) = default;
};
/// The copy takes the model and the presentation, then polls once before
/// the rest (the extra source-package reference is released with a
/// cancelled copy).
#define BX_WORKBOOK_DOCUMENT_FIELDS(X) \
    X(model, ByType)                   \
    X(presentation, ByType)            \
    X(source_package, AfterPoll)       \
    X(changes, ByType)
BX_RECORD_FIELDS(WorkbookDocument, BX_WORKBOOK_DOCUMENT_FIELDS);

/// Model, then presentation, one poll, then the bookkeeping entry by entry;
/// nothing when cancelled (the extra source-package reference is released).
template <CancellationToken Token>
[[nodiscard]] std::optional<WorkbookDocument> copy_document_cancellable(const WorkbookDocument& document, const Token& token);

/// The warnings, then the sheet entries (each: column phonetics, row
/// phonetics, cell annotations); annotations are shared, never duplicated.
template <CancellationToken Token>
[[nodiscard]] std::optional<WorkbookPresentation> copy_presentation_cancellable(const WorkbookPresentation& presentation,
                                                                               const Token& token);

// Both copies are made from the records' field lists (see copy_part_cancellable).

template <CancellationToken Token>
std::optional<WorkbookPresentation> copy_presentation_cancellable(const WorkbookPresentation& presentation, const Token& token)
{
    return copy_part_cancellable(presentation, token);
}

template <CancellationToken Token>
std::optional<WorkbookDocument> copy_document_cancellable(const WorkbookDocument& document, const Token& token)
{
    return copy_part_cancellable(document, token);
}

} // namespace brindlex::workbook
