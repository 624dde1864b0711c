// Assembling a workbook from its parts with the consistency checks, and the
// cancellable deep copies a calculation or an edit draft works on. Each
// operation is one body for every token; NeverCancelled gives the plain form.
#pragma once

#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/copy_support.h"
#include "brindlex/workbook/workbook_model.h"

#include <expected>
#include <optional>

namespace brindlex::workbook {

/// Checks sheet ids, then sheet names, then defined-name scopes and keys, then
/// the table rules; builds every index; revision 0. Reports the first breach
/// (or Cancelled); the parts are consumed either way.
template <CancellationToken Token>
[[nodiscard]] std::expected<WorkbookModel, SnapshotBuildError> build_snapshot(WorkbookParts parts, const Token& token);

/// The non-cancellable form.
[[nodiscard]] std::expected<WorkbookModel, ValidationError> build_snapshot(WorkbookParts parts);

/// A deep copy (shared texts take a reference) polling once per element of
/// every loop; nothing when cancellation was seen before the copy completed.
template <CancellationToken Token>
[[nodiscard]] std::optional<WorkbookModel> build_snapshot_cancellable(const WorkbookModel& model, const Token& token);

/// The same for one sheet; with CellBlocks::Shared its cell stores share
/// their blocks with the source (one poll after each store) and the rest is
/// copied as above.
template <CancellationToken Token>
[[nodiscard]] std::optional<Sheet> copy_sheet_cancellable(const Sheet& sheet, const Token& token,
                                                          CellBlocks blocks = CellBlocks::Copied);

template <CancellationToken Token>
[[nodiscard]] std::optional<Table> copy_table_cancellable(const Table& table, const Token& token);

template <CancellationToken Token>
[[nodiscard]] std::optional<SortState> copy_sort_state_cancellable(const SortState& sort_state, const Token& token);

} // namespace brindlex::workbook

#include "brindlex/workbook/detail/snapshot_copy.h"
