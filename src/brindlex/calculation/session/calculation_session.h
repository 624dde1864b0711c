// A workbook session's calculation life cycle: plan under the session lock
// (copying or sharing everything the run reads), run with no lock held,
// commit under the lock again (refusing a cancelled or stale result), and the
// ring of deltas a client pages through.
#pragma once

#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/calculation/session/calculation_delta.h"
#include "brindlex/calculation/session/calculation_records.h"
#include "brindlex/calculation/session/session_error.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/cell_location.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace brindlex::workbook {
struct WorkbookDocument;
struct WorkbookModel;
}

namespace brindlex::calculation {

/// The edit hooks: what an installed edit batch reports to the calculation.
/// Dirty formula cells join the pending set; an input change or a topology
/// (formula, name, sheet, table or calculation-metadata) change sets its flag.
void mark_dirty_formulas(CalculationSessionState& state, const ResultKeySet& dirty);
void mark_inputs_changed(CalculationSessionState& state);
void mark_topology_changed(CalculationSessionState& state);

/// An edit changed the contents of these cells (sheet id, row, column): the
/// formulas they reach join the pending set and the input flag is set. The
/// workbook is the edited one, with the sheets the stored state was built from.
void mark_changed_cells(CalculationSessionState& state, const workbook::WorkbookModel& workbook,
    const std::vector<ResultKey>& changed);

/// Decides the run and copies what it reads; changes nothing. Fails with
/// session.cancelled (flag set at any poll), session.state_revision_mismatch
/// (installed state ahead of the workbook), session.calculation_uninitialized
/// or session.incremental_unsafe (mode incremental refused). The caller
/// supersedes an earlier request only after this succeeds.
[[nodiscard]] std::expected<CalculationPlan, SessionError> plan_calculation(const CalculationSessionState& state,
    const workbook::WorkbookModel& workbook, CalculationMode mode, const CalculationOptions& options,
    const SharedCancellationFlag& flag);

/// Sets the plan's written literals, the literal cells edits wrote since the
/// open, which block spills (null when edits wrote none), walking the kept
/// analysis's dynamic-array ranges unless the plan rebuilds it.
void plan_written_literals(CalculationPlan& plan, const workbook::WorkbookDocument& document);

/// Carries out the plan with no lock held: the evaluation limit before and
/// after, the runner, the delta against the installed calculation. Fails with
/// session.cancelled, session.evaluation_limit_exceeded,
/// session.calculation_uninitialized or session.delta_limit_exceeded; ended
/// by an edit, with session.stale_result "calculated=R, current=C".
[[nodiscard]] std::expected<CalculationRunResult, SessionError> run_calculation(CalculationPlan plan);

/// The changed cells (new or different entries) and the removed ones of
/// `current` against `installed`, in key order; more than `limit` together
/// is session.delta_limit_exceeded "cells=N, limit=L". Polls per entry.
/// The delta is read from `current`: the changed cells' keys alone are kept,
/// and against nothing, where every cell is a change, not even those (one poll).
template <CancellationToken Token>
[[nodiscard]] std::expected<CalculationDelta, SessionError> collect_calculation_delta(
    const CalculationResult* installed, const std::shared_ptr<const CalculationResult>& current, std::uint64_t limit,
    const Token& token);

/// collect_calculation_delta for a current result that is `installed` with only
/// the entries of `replaced` (ascending) replaced: the same delta, found by
/// looking at those entries alone.
template <CancellationToken Token>
[[nodiscard]] std::expected<CalculationDelta, SessionError> collect_replaced_delta(
    const CalculationResult& installed, const std::shared_ptr<const CalculationResult>& current,
    const std::vector<ResultKey>& replaced, std::uint64_t limit, const Token& token);

/// The change record of one calculated cell, which takes over the view's result.
[[nodiscard]] ChangedCell changed_cell_of(const ResultKey& key, CalculatedCellView cell);

/// How many changed cells the delta holds, listed or read from its result.
[[nodiscard]] std::uint64_t changed_cell_count(const CalculationDelta& delta);

/// Calls `visit` with each changed cell of the delta in key order: the
/// listed ones, or those read from its result, built one at a time (and
/// handed over as a temporary).
template <typename Visit>
void for_each_changed_cell(const CalculationDelta& delta, Visit&& visit)
{
    if (!delta.read_from) {
        for (const ChangedCell& changed : delta.changed_cells)
            visit(changed);
        return;
    }
    const CalculationResult& result = *delta.read_from;
    if (delta.every_cell) {
        for (CalculatedCellCursor cursor(result.formula_results, result.materialized_cells); !cursor.at_end();
             cursor.advance())
            visit(changed_cell_of(cursor.key(), cursor.cell()));
        return;
    }
    // The keys ascend, each collected from this very result.
    AscendingCellFinder finder(result.formula_results, result.materialized_cells);
    for (const ResultKey& key : delta.changed_keys)
        if (finder.reach(key))
            visit(changed_cell_of(key, finder.cell()));
}

/// The delta with its changed cells listed, whichever form it has.
[[nodiscard]] CalculationDelta listed_delta(CalculationDelta delta);

/// The numbered copy of the run's delta, or session.cancelled,
/// session.stale_result "calculated=R, current=C", session.delta_limit_exceeded
/// "delta cursor exhausted". Changes nothing.
[[nodiscard]] std::expected<CalculationDelta, SessionError> check_calculation_commit(
    const CalculationSessionState& state, std::uint64_t current_revision, const CalculationRunResult& run);

/// Installs everything or nothing: result, options, cleared dirty bookkeeping,
/// the run's delta numbered and appended to the ring (the oldest dropped past
/// max_retained_deltas, and while the ring's changed and removed cells pass
/// the larger of the installed calculation's cells and
/// min_retained_delta_cells). The numbered delta is the ring's own, shared.
/// A kept delta that read its changed keys from the calculation now replaced
/// lists them instead: an old result is never held for a few of its cells.
[[nodiscard]] std::expected<std::shared_ptr<const CalculationDelta>, SessionError> install_calculation(
    CalculationSessionState& state, std::uint64_t current_revision, CalculationRunResult run);

/// install_calculation, answering with a copy of the numbered delta, its
/// changed cells listed.
[[nodiscard]] std::expected<CalculationDelta, SessionError> commit_calculation(
    CalculationSessionState& state, std::uint64_t current_revision, CalculationRunResult run);

/// The retained deltas after `cursor` (0: all), at most `page_size` (0: the
/// default). session.delta_page_limit_exceeded "requested=N, limit=L";
/// session.delta_cursor_expired "cursor=C, oldest=O" below oldest - 1.
[[nodiscard]] std::expected<DeltaPage, SessionError> changes_since_page(const CalculationSessionState& state,
    std::uint64_t cursor, std::uint64_t page_size);

} // namespace brindlex::calculation
