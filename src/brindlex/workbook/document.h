// The session's document (model, presentation state, source package and the
// editing layer's change bookkeeping), with its cancellable copies: each
// yields the whole copy or nothing.
#pragma once

#include "brindlex/common/common.h"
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

/// A cell of the workbook: sheet, then row, then column.
struct SheetCell {
    SheetId sheet_id = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    friend auto operator<=>(const SheetCell&, const SheetCell&) = default;
};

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

/// The session's document: the records an open returns, then the changes since.
struct WorkbookDocument {
    WorkbookModel model;
    WorkbookPresentation presentation;
    SharedSourcePackage source_package; // absent for a workbook created in memory
    DraftChanges changes;
    friend bool operator==(const WorkbookDocument&, const WorkbookDocument&) = default;
};

/// Model, then presentation, one poll, then the bookkeeping entry by entry;
/// nothing when cancelled (the extra source-package reference is released).
template <CancellationToken Token>
[[nodiscard]] std::optional<WorkbookDocument> copy_document_cancellable(const WorkbookDocument& document, const Token& token);

/// Sheet entries (each: row phonetics, column phonetics, cell annotations),
/// then the warnings; annotations are shared, never duplicated.
template <CancellationToken Token>
[[nodiscard]] std::optional<WorkbookPresentation> copy_presentation_cancellable(const WorkbookPresentation& presentation,
                                                                               const Token& token);

template <CancellationToken Token>
std::optional<WorkbookPresentation> copy_presentation_cancellable(const WorkbookPresentation& presentation, const Token& token)
{
    WorkbookPresentation copy;
    auto copy_sheet = [&token](const SheetPresentation& sheet) -> std::optional<SheetPresentation> {
        SheetPresentation sheet_copy;
        if (!take_copy(sheet_copy.row_phonetics, copy_map_cancellable(sheet.row_phonetics, token)) ||
            !take_copy(sheet_copy.column_phonetics, copy_list_cancellable(sheet.column_phonetics, token)) ||
            !take_copy(sheet_copy.cell_annotations, copy_map_cancellable(sheet.cell_annotations, token)))
            return std::nullopt;
        sheet_copy.frozen_pane = sheet.frozen_pane;
        sheet_copy.phonetic_properties = sheet.phonetic_properties;
        sheet_copy.right_to_left = sheet.right_to_left;
        return sheet_copy;
    };
    if (!take_copy(copy.sheets, copy_map_cancellable(presentation.sheets, token, copy_sheet)) ||
        !take_copy(copy.warnings, copy_list_cancellable(presentation.warnings, token)))
        return std::nullopt;
    copy.presentation_revision = presentation.presentation_revision;
    return copy;
}

namespace detail {

template <typename Element, CancellationToken Token>
std::optional<std::set<Element>> copy_set_cancellable(const std::set<Element>& source, const Token& token)
{
    std::set<Element> copy;
    for (const Element& element : source) {
        if (token.is_cancelled())
            return std::nullopt;
        copy.emplace_hint(copy.end(), element);
    }
    return copy;
}

} // namespace detail

template <CancellationToken Token>
std::optional<WorkbookDocument> copy_document_cancellable(const WorkbookDocument& document, const Token& token)
{
    WorkbookDocument copy;
    if (!take_copy(copy.model, build_snapshot_cancellable(document.model, token)) ||
        !take_copy(copy.presentation, copy_presentation_cancellable(document.presentation, token)))
        return std::nullopt;
    if (token.is_cancelled())
        return std::nullopt;
    copy.source_package = document.source_package;  // released with `copy` on cancellation
    if (!take_copy(copy.changes.edited_cells, copy_map_cancellable(document.changes.edited_cells, token)) ||
        !take_copy(copy.changes.phonetic_edits, detail::copy_set_cancellable(document.changes.phonetic_edits, token)))
        return std::nullopt;
    for (auto member : {&DraftChanges::frozen_pane_sheets, &DraftChanges::added_sheets, &DraftChanges::edited_tables}) {
        if (!take_copy(copy.changes.*member, detail::copy_set_cancellable(document.changes.*member, token)))
            return std::nullopt;
    }
    copy.changes.workbook_changed = document.changes.workbook_changed;
    return copy;
}

} // namespace brindlex::workbook
