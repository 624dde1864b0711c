// A batch at the session: checked against the revision and the session limits,
// prepared on a draft (or as one cell written in place) without touching the
// session, then installed and the calculation state told what changed.
#include "brindlex/service/edit/edit_batch.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/common/common.h"
#include "brindlex/draft/batch/table_edit/materialization_budget.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/service/interop_error.h"

#include <string>
#include <utility>

namespace brindlex::service {

namespace {

using calculation::SessionError;
using calculation::SessionErrorKind;

SessionError session_error(SessionErrorKind kind, std::optional<std::string> detail = std::nullopt)
{
    return SessionError{kind, std::move(detail)};
}

// Both revisions go out in decimal: a batch expecting 4 on a session at 6 gives "expected=4,
// current=6".
std::string revision_detail(std::uint64_t expected, std::uint64_t current)
{
    return "expected=" + std::to_string(expected) + ", current=" + std::to_string(current);
}

// Cancellation and limits become session errors here. The error is taken by value because the last
// branch moves it on whole.
EditBatchError rewrite_error(draft::FormulaRewriteError error)
{
    if (std::holds_alternative<draft::RewriteCancelled>(error))
        return session_error(SessionErrorKind::Cancelled);
    if (const auto* limit = std::get_if<draft::RewriteLimitExceeded>(&error))
        return session_error(SessionErrorKind::FormulaRewriteLimitExceeded,
                             "kind=" + std::string(draft::rewrite_limit_kind_text(limit->kind)) +
                                 ", actual=" + std::to_string(limit->actual) + ", limit=" + std::to_string(limit->limit));
    // Whatever is neither a cancel nor a limit is wrapped back into a DraftEditError, the type
    // rewrite_failure_code takes.
    return draft::rewrite_failure_code(draft::DraftEditError(std::move(error)));
}

// Only an exceeded limit is told apart; any other alternative is reported as a cancel, so a new
// kind of failure would need its own branch here.
EditBatchError materialization_error(const draft::TableMaterializationError& error)
{
    if (const auto* limit = std::get_if<draft::MaterializationLimitExceeded>(&error))
        return calculation::session_limit_error(calculation::SessionLimit::max_table_materialization_cells, "cells",
                                                limit->counted, limit->limit);
    return session_error(SessionErrorKind::Cancelled);
}

} // namespace

// The reference points into this object or into the session, so it lives no longer than its owner.
// For a write in place the session's model still holds the old cell value until install.
const workbook::WorkbookModel& PreparedEditBatch::result_model(const WorkbookSession& session) const
{
    return in_place ? session.document.model : draft.model;
}

// Each test looks through a pointer into `error`, and a move happens only in a branch that
// returns, so the later tests still see the error whole.
EditBatchError rewrite_formulas_for_edit(draft::DraftEditError error)
{
    if (auto* rewrite = std::get_if<draft::FormulaRewriteError>(&error))
        return rewrite_error(std::move(*rewrite));
    if (const auto* materialization = std::get_if<draft::TableMaterializationError>(&error))
        return materialization_error(*materialization);
    return draft::rewrite_failure_code(std::move(error));
}

std::expected<PreparedEditBatch, EditBatchError> prepare_edit_batch(const WorkbookSession& session,
                                                                  std::uint64_t expected_revision,
                                                                  std::vector<draft::EditOperation> operations)
{
    // The body borrows the flag by reference, so it has to live until the call returns.
    const SharedCancellationFlag flag;
    return apply_edit_batch_body(session, expected_revision, std::move(operations), flag);
}

std::expected<PreparedEditBatch, EditBatchError> apply_edit_batch_body(const WorkbookSession& session,
                                                                     std::uint64_t expected_revision,
                                                                     std::vector<draft::EditOperation> operations,
                                                                     const SharedCancellationFlag& flag)
{
    // Taken over here, so every path below drops the operations.
    std::vector<draft::EditOperation> batch = std::move(operations);
    const std::uint64_t current = session.semantic_revision();
    // Tested before the batch's own content: an empty batch with a stale revision is told of the
    // mismatch, not of the emptiness.
    if (expected_revision != current)
        return std::unexpected(
            session_error(SessionErrorKind::RevisionMismatch, revision_detail(expected_revision, current)));
    if (batch.empty())
        return std::unexpected(session_error(SessionErrorKind::EditBatchEmpty));
    const calculation::SessionLimits& limits = session.calculation.limits;
    if (auto within = check_session_limit(limits, calculation::SessionLimit::max_edit_batch_operations, "operations",
                                          batch.size());
        !within)
        return std::unexpected(std::move(within).error());
    if (flag.is_cancelled())
        return std::unexpected(session_error(SessionErrorKind::Cancelled));

    // An empty result means the batch does not qualify, and the draft path below takes it. The
    // operations must still be intact then, so they are not moved here.
    if (auto single = draft::prepare_single_cell_write(session.document, batch)) {
        if (flag.is_cancelled())
            return std::unexpected(session_error(SessionErrorKind::Cancelled));
        // `draft` stays empty and `in_place` is set, which is what install and result_model branch
        // on.
        return PreparedEditBatch{{}, std::move(single->summary), expected_revision, std::move(single->write)};
    }
    // Control and budget are made anew for each call, with the session's limits and zeros to start
    // from, so no batch inherits what an earlier one used.
    draft::RewriteControl control{flag,
                                  {limits.max_rewrite_formulas, limits.max_rewrite_source_bytes,
                                   limits.max_rewrite_ast_nodes, limits.max_rewrite_source_edits},
                                  {0, 0, 0, 0}};
    draft::MaterializationBudget budget{flag, limits.max_table_materialization_cells, 0};
    auto applied = draft::collect_draft_changes(session.document, std::move(batch), control, budget);
    if (!applied)
        return std::unexpected(rewrite_formulas_for_edit(std::move(applied).error()));
    // A cancel that comes too late for the applier to notice is still honoured here, and the
    // finished draft is dropped.
    if (flag.is_cancelled())
        return std::unexpected(session_error(SessionErrorKind::Cancelled));
    return PreparedEditBatch{std::move(applied->draft), std::move(applied->summary), expected_revision, std::nullopt};
}

std::expected<draft::DraftChangeSummary, SessionError> install_edit_batch(WorkbookSession& session,
                                                                          PreparedEditBatch prepared)
{
    // Compared again because the session may have moved on since the prepare; installing then
    // would overwrite the newer document with a draft built from the older one.
    const std::uint64_t current = session.semantic_revision();
    if (prepared.base_revision != current)
        return std::unexpected(
            session_error(SessionErrorKind::RevisionMismatch, revision_detail(prepared.base_revision, current)));
    // Refers into `prepared`, whose draft and write are moved out separately below, so the summary
    // stays readable until the return.
    const draft::DraftChangeSummary& summary = prepared.summary;
    // A write in place has no draft to carry the new revision, so the revision is passed along
    // with it.
    if (prepared.in_place)
        draft::apply_single_cell_write(session.document, std::move(*prepared.in_place), summary.result_revision);
    else
        session.document = std::move(prepared.draft);
    // `current` was read before the install: going from 7 to 8 interrupts a calculation, while a
    // batch that leaves the revision at 7 lets it go on.
    if (summary.result_revision != current)
        interrupt_stale_calculation(session);
    calculation::CalculationSessionState& calculation = session.calculation;
    if (summary.topology_changed || summary.calculation_metadata_changed) {
        calculation::mark_topology_changed(calculation);
        // A change of topology or metadata alone, with no calculation-changed cells, leaves the
        // inputs mark untouched.
        if (!summary.calculation_changed_cells.empty())
            calculation::mark_inputs_changed(calculation);
    } else {
        // Reads the installed draft: the edited cells against the kept analysis.
        calculation::mark_changed_cells(calculation, session.document.model, summary.calculation_changed_cells);
    }
    // Moved from the member, since `summary` is a const reference and moving through it would
    // copy.
    return std::move(prepared.summary);
}

InteropError interop_error_from_edit_batch(EditBatchError error)
{
    if (auto* session_failure = std::get_if<SessionError>(&error))
        return interop_error_from_session(std::move(*session_failure));
    // With two alternatives in EditBatchError only the validation error is left here; a third one
    // would make std::get throw std::bad_variant_access.
    return interop_error_from_validation(std::get<workbook::ValidationError>(error));
}

} // namespace brindlex::service
