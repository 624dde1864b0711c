// Bodies of the workbook assembly and the cancellable copies.
#pragma once

#include "brindlex/workbook/snapshot.h"

#include <map>
#include <set>

namespace brindlex::workbook {

// Turns loose workbook parts into an indexed model, or stops at the first validation error or at a
// cancellation. build_snapshot maps sheet ids and names to positions, then defined names per
// scope, then has the table index built from the same sheets, and moves the parts into the model
// last. The remaining templates copy finished records by handing them to copy_part_cancellable.
template <CancellationToken Token>
std::expected<WorkbookModel, SnapshotBuildError> build_snapshot(WorkbookParts parts, const Token& token)
{
    using Failure = std::unexpected<SnapshotBuildError>;
    const auto cancelled = Failure(SnapshotBuildError(Cancelled{}));
    std::map<SheetId, std::size_t> sheet_ids;
    std::map<NameKey, std::size_t> sheet_names;
    for (std::size_t position = 0; position < parts.sheets.size(); ++position) {
        if (token.is_cancelled())
            return cancelled;
        const Sheet& sheet = parts.sheets[position];
        if (!sheet_ids.emplace(sheet.id, position).second)
            return Failure(ValidationError::with_numbers(ValidationErrorKind::DuplicateSheetId, sheet.id));
        if (!sheet_names.emplace(sheet.name.key, position).second)
            return Failure(ValidationError::with_name(ValidationErrorKind::DuplicateSheetName, sheet.name.display));
    }
    std::map<DefinedNameScope, std::map<NameKey, std::size_t>> defined_name_index;
    std::set<NameKey> defined_name_keys;
    for (std::size_t position = 0; position < parts.defined_names.size(); ++position) {
        if (token.is_cancelled())
            return cancelled;
        const DefinedName& name = parts.defined_names[position];
        // Needs the complete sheet_ids, so the sheet loop has to finish first; workbook_scope
        // passes without a matching sheet.
        if (name.scope != workbook_scope && !sheet_ids.contains(name.scope))
            return Failure(ValidationError::with_numbers(ValidationErrorKind::DefinedNameUnknownSheet, name.scope));
        // A key may occur once per scope: the same name at workbook scope and on one sheet is
        // accepted, twice on one sheet is refused.
        if (!defined_name_index[name.scope].emplace(name.key, position).second)
            return Failure(ValidationError::with_name(ValidationErrorKind::DuplicateDefinedName, name.name));
        // Keys of all scopes are merged, so a table's display name also clashes with a name scoped
        // to a single sheet.
        defined_name_keys.insert(name.key);
    }
    auto table_index = build_table_index_cancellable(parts.sheets, defined_name_keys, token);
    if (!table_index)
        return Failure(std::move(table_index.error()));
    if (token.is_cancelled())
        return cancelled;

    WorkbookModel model;
    // The indexes hold positions, not pointers, so they still fit after this move; whatever reads
    // parts has to run before it.
    static_cast<WorkbookParts&>(model) = std::move(parts);
    model.sheet_ids = std::move(sheet_ids);
    model.sheet_names = std::move(sheet_names);
    model.table_index = std::move(*table_index);
    model.defined_name_index = std::move(defined_name_index);
    model.semantic_revision = 0;
    return model;
}

// The copies below are made from the records' field lists (see copy_part_cancellable).

template <CancellationToken Token>
std::optional<SortState> copy_sort_state_cancellable(const SortState& sort_state, const Token& token)
{
    return copy_part_cancellable(sort_state, token);
}

template <CancellationToken Token>
std::optional<Table> copy_table_cancellable(const Table& table, const Token& token)
{
    return copy_part_cancellable(table, token);
}

template <CancellationToken Token>
std::optional<Sheet> copy_sheet_cancellable(const Sheet& sheet, const Token& token, CellBlocks blocks)
{
    return copy_part_cancellable(sheet, token, blocks);
}

// Starts from a finished model, so the duplicate and overlap checks of build_snapshot are not run
// here.
template <CancellationToken Token>
std::optional<WorkbookModel> build_snapshot_cancellable(const WorkbookModel& model, const Token& token)
{
    return copy_part_cancellable(model, token);
}

} // namespace brindlex::workbook
