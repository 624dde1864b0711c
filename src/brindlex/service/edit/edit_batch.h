// Edit batches at the session, in two steps under one hold of the session
// lock: prepare applies the operations to a draft without touching the
// session; install checks the revision, tells the calculation what changed
// and swaps the draft in.
#pragma once

#include "brindlex/common/cancellation.h"
#include "brindlex/draft/draft.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/validation_error.h"
#include "brindlex/workbook/workbook_model.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

// The session and the two error records are only named here: the files that
// prepare, install or map a batch include their definitions.
namespace brindlex::calculation {
struct SessionError;
}

namespace brindlex::service {

class InteropError;
struct WorkbookSession;

/// A session-family failure, or a model rule the batch broke.
using EditBatchError = std::variant<calculation::SessionError, workbook::ValidationError>;

struct PreparedEditBatch {
    workbook::WorkbookDocument draft;  // carries the result revision; empty for a write in place
    draft::DraftChangeSummary summary;
    std::uint64_t base_revision = 0;  // the revision the batch was prepared against
    /// A single value write, made on the session's document at install
    /// instead of on a draft copied from it (the draft is then empty).
    std::optional<draft::SingleCellWrite> in_place;

    /// The document that names the batch's cells: the draft, or the session's for a write in place.
    [[nodiscard]] const workbook::WorkbookModel& result_model(const WorkbookSession& session) const;
};

/// Gives the batch a cancel flag of its own (nobody else can reach it) and
/// runs apply_edit_batch_body. The session is not changed.
[[nodiscard]] std::expected<PreparedEditBatch, EditBatchError>
prepare_edit_batch(const WorkbookSession& session, std::uint64_t expected_revision,
                   std::vector<draft::EditOperation> operations);

/// In order: "session.revision_mismatch" ("expected=E, current=C"),
/// "session.edit_batch_empty", "session.edit_batch_limit_exceeded"
/// ("operations=N, limit=L"; exactly the limit passes), "session.cancelled"
/// when the flag is set before or after the draft is built; then the
/// applier's failures through rewrite_formulas_for_edit. The operations are
/// consumed in every case. A single value write is prepared without a draft
/// (draft::prepare_single_cell_write): the same summary, made in place at install.
[[nodiscard]] std::expected<PreparedEditBatch, EditBatchError>
apply_edit_batch_body(const WorkbookSession& session, std::uint64_t expected_revision,
                      std::vector<draft::EditOperation> operations, const SharedCancellationFlag& flag);

/// A cancelled rewrite or table edit is "session.cancelled"; a rewrite limit
/// "session.formula_rewrite_limit_exceeded" ("kind=K, actual=A, limit=L"); the
/// table limit "session.table_materialization_limit_exceeded" ("cells=N,
/// limit=L"); everything else the model error of rewrite_failure_code.
[[nodiscard]] EditBatchError rewrite_formulas_for_edit(draft::DraftEditError error);

/// "session.revision_mismatch" ("expected=B, current=C") when the session
/// moved on since the prepare, the session unchanged. Otherwise a topology or
/// calculation-metadata change sets the topology flag (no impact analysis),
/// else the formulas the calculation-changed cells reach join the pending
/// dirty set (when an analysis is kept); any calculation-changed cell sets the
/// inputs flag; the draft replaces the document (a write in place is made on
/// it). An edit installed while a calculation runs ends that run: it could
/// only end stale. Returns the batch's summary.
[[nodiscard]] std::expected<draft::DraftChangeSummary, calculation::SessionError>
install_edit_batch(WorkbookSession& session, PreparedEditBatch prepared);

/// The boundary error of a failed batch: kind state for the session family,
/// kind validation for the model's rules.
[[nodiscard]] InteropError interop_error_from_edit_batch(EditBatchError error);

} // namespace brindlex::service
