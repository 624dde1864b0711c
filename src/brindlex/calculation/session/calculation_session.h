// A workbook session's calculation life cycle: plan under the session lock
// (copying or sharing everything the run reads), run with no lock held,
// commit under the lock again (refusing a cancelled or stale result), and the
// ring of deltas a client pages through.
#pragma once

#include "brindlex/calculation/formula/formula_text_rewrite.h"
#include "brindlex/calculation/recalculation/calculation_runner.h"
#include "brindlex/calculation/recalculation/incremental_state.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"
#include "brindlex/calculation/session/calculation_delta.h"
#include "brindlex/calculation/session/session_error.h"
#include "brindlex/common/common.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/workbook_model.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

/// Any byte beyond Full is treated as Full.
enum class CalculationMode : std::uint8_t { Auto = 0, Incremental = 1, Full = 2 };

/// The session's eleven limits, always these defaults unless a caller sets them.
struct SessionLimits {
    std::uint64_t max_edit_batch_operations = 100000;
    std::uint64_t max_evaluations = 1000000;
    std::uint64_t max_delta_cells = 1000000;
    std::uint64_t max_retained_deltas = 256;
    /// The changed cells the ring keeps in all, beyond the cells the installed
    /// calculation holds: what the edits leave behind stays bounded by the
    /// workbook however many large deltas (a column of formulas replaced
    /// again and again) come. The newest delta is always kept.
    std::uint64_t min_retained_delta_cells = 65536;
    std::uint64_t max_delta_page = 100;
    // The rewrite limits of a batch: RewriteLimits owns their defaults.
    std::uint64_t max_rewrite_formulas = RewriteLimits{}.formulas;
    std::uint64_t max_rewrite_source_bytes = RewriteLimits{}.source_bytes;
    std::uint64_t max_rewrite_ast_nodes = RewriteLimits{}.ast_nodes;
    std::uint64_t max_rewrite_source_edits = RewriteLimits{}.source_edits;
    std::uint64_t max_table_materialization_cells = 1000000;

    friend bool operator==(const SessionLimits&, const SessionLimits&) = default;
};

/// A dynamic-array anchor whose calculated extent is not the range its
/// formula records: the anchor, the recorded range and the placed extent.
struct ResizedSpill {
    ResultKey anchor;
    workbook::CellRange recorded;
    workbook::CellRange extent;
};

/// The resized spills of each sheet of one calculation, found on the first
/// ask for that sheet and kept: finding them walks the sheet's formula cells,
/// which a page read must not do once per page. A copy starts empty, since
/// the copied result may then change.
class ResizedSpillCache {
public:
    ResizedSpillCache() = default;
    ResizedSpillCache(const ResizedSpillCache&) {}
    ResizedSpillCache& operator=(const ResizedSpillCache&) { return *this; }

    /// The kept list of the sheet, or the one `find` gives, then kept.
    [[nodiscard]] const std::vector<ResizedSpill>& of_sheet(std::uint32_t sheet_id,
        const std::function<std::vector<ResizedSpill>()>& find) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sheets.find(sheet_id);
        if (found == m_sheets.end())
            found = m_sheets.emplace(sheet_id, find()).first;
        return found->second;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::map<std::uint32_t, std::vector<ResizedSpill>> m_sheets;
};

/// The outcome of one calculation; the session keeps the committed one. Its
/// semantic fingerprint is not kept: a save takes it from the document at the
/// result's revision, which has the content the run calculated.
struct CalculationResult {
    CalculationOptions options;
    workbook::Provider provider;
    workbook::SourceDigest input_hash; // the workbook's, computed when first read
    CellResults formula_results;
    CalculatedCells materialized_cells;
    CalculatedDecimals decimals;
    /// What the readers of its issue cells read of them, for the next run.
    IssueReadValues issue_reads;
    std::uint64_t revision = 0;
    /// Read only at `revision`, when the sheets are the ones calculated.
    ResizedSpillCache resized_spills;
};

/// The calculation fields of a workbook session. Only planning reads them
/// and only the commit and the edit hooks write them.
struct CalculationSessionState {
    /// Shared with the plans that compare against it, never copied per run.
    std::shared_ptr<const CalculationResult> installed;
    std::optional<CalculationOptions> last_options;
    /// The analysis kept from the last committed calculation; immutable, shared
    /// with the plans that reuse it.
    std::shared_ptr<const IncrementalState> incremental;
    /// The snapshot of the last committed run with its array ranges and
    /// column extents: the next incremental one derives its own from the
    /// cells that differ instead of walking every cell. Null until then.
    std::shared_ptr<const KeptArrayRanges> array_ranges;
    /// Formula cells made dirty by installed edits since the last commit.
    ResultKeySet pending_dirty;
    bool inputs_changed = false;
    bool topology_changed = true;
    SessionLimits limits;
    /// Each delta is shared with the caller its commit answered and the pages
    /// that list it, never copied: one can hold a change for every formula.
    std::deque<std::shared_ptr<const CalculationDelta>> delta_log;
    std::uint64_t next_delta_cursor = 1;
};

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

/// Why a run's flag was set. An edit installed while the run is under way
/// makes its result stale; it then sets the flag so the run ends at once,
/// with the "session.stale_result" its commit would give. A cancel, or a
/// later request superseding this one, marks `cancelled` before it sets the
/// flag, and cancellation then wins as it does at the commit.
struct CalculationInterruption {
    std::atomic<std::uint64_t> stale_revision{0}; ///< the revision the edit made; 0 for none
    std::atomic<bool> cancelled{false};
};

/// Everything one run reads, owned or shared read-only, so the run takes no lock.
struct CalculationPlan {
    std::shared_ptr<const WorkbookSnapshot> snapshot;
    CalculationOptions options;
    std::shared_ptr<const CalculationResult> installed;
    std::shared_ptr<const IncrementalState> incremental;
    std::shared_ptr<const KeptArrayRanges> array_ranges;
    SharedCancellationFlag flag;
    /// Shared with the session while the run is the current request; may be null.
    std::shared_ptr<CalculationInterruption> interruption;
    std::uint64_t workbook_revision = 0;
    std::uint64_t base_revision = 0;
    /// The dirty cells of an incremental plan; a full plan keeps only the count.
    ResultKeySet planned;
    std::uint64_t planned_count = 0;
    SessionLimits limits;
    /// The literal cells edits wrote since the open; they block spills. Null for none.
    std::shared_ptr<const ResultKeySet> written_literals;
    /// The workbook as the opened package held it; null for a created one.
    std::shared_ptr<const workbook::WorkbookModel> source_workbook;
    bool full_evaluation = true;
    bool rebuild = true;
    CalculationReason reason = CalculationReason::InitialCalculation;
};

/// Decides the run and copies what it reads; changes nothing. Fails with
/// session.cancelled (flag set at any poll), session.state_revision_mismatch
/// (installed state ahead of the workbook), session.calculation_uninitialized
/// or session.incremental_unsafe (mode incremental refused). The caller
/// supersedes an earlier request only after this succeeds.
[[nodiscard]] std::expected<CalculationPlan, SessionError> plan_calculation(const CalculationSessionState& state,
    const workbook::WorkbookModel& workbook, CalculationMode mode, const CalculationOptions& options,
    const SharedCancellationFlag& flag);

/// What a run hands to the commit.
struct CalculationRunResult {
    CalculationOptions options;
    std::shared_ptr<const CalculationResult> result;
    /// The state the next calculation reuses: new after a rebuild, else the plan's.
    std::shared_ptr<const IncrementalState> incremental;
    /// The run's snapshot and its ranges.
    std::shared_ptr<const KeptArrayRanges> array_ranges;
    CalculationDelta delta; ///< cursor 0 until committed
    SharedCancellationFlag flag;
    std::shared_ptr<CalculationInterruption> interruption;
    std::uint64_t result_revision = 0;
};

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

/// The change record of one calculated cell.
[[nodiscard]] ChangedCell changed_cell_of(const ResultKey& key, const CalculatedCellView& cell);

/// How many changed cells the delta holds, listed or read from its result.
[[nodiscard]] std::uint64_t changed_cell_count(const CalculationDelta& delta);

/// Calls `visit` with each changed cell of the delta in key order: the
/// listed ones, or those read from its result, built one at a time.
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
             cursor.advance()) {
            const ChangedCell changed = changed_cell_of(cursor.key(), cursor.cell());
            visit(changed);
        }
        return;
    }
    for (const ResultKey& key : delta.changed_keys) {
        // Each key was collected from this very result.
        if (auto cell = find_calculated_cell(result.formula_results, result.materialized_cells, key)) {
            const ChangedCell changed = changed_cell_of(key, *cell);
            visit(changed);
        }
    }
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

struct DeltaPage {
    std::uint64_t requested_cursor = 0;
    std::optional<std::uint64_t> next_cursor;
    /// Shared with the ring.
    std::vector<std::shared_ptr<const CalculationDelta>> deltas;
};

/// The retained deltas after `cursor` (0: all), at most `page_size` (0: the
/// default). session.delta_page_limit_exceeded "requested=N, limit=L";
/// session.delta_cursor_expired "cursor=C, oldest=O" below oldest - 1.
[[nodiscard]] std::expected<DeltaPage, SessionError> changes_since_page(const CalculationSessionState& state,
    std::uint64_t cursor, std::uint64_t page_size);

} // namespace brindlex::calculation
