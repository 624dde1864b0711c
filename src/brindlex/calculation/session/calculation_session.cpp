// Planning, running and committing calculations, and the delta log.
#include "brindlex/calculation/session/calculation_session.h"

#include "brindlex/calculation/recalculation/earlier_results.h"
#include "brindlex/calculation/recalculation/formula_cell_walk.h"
#include "brindlex/calculation/recalculation/recalculation_driver.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/sheet.h"

#include <limits>
#include <string>

namespace brindlex::calculation {

namespace {

// An absent detail leaves the error with its kind alone; the refusals that compare two numbers
// fill it through `pair_detail`.
SessionError error(SessionErrorKind kind, std::optional<std::string> detail = std::nullopt)
{
    return SessionError{kind, std::move(detail)};
}

SessionError cancelled() { return error(SessionErrorKind::Cancelled); }

// Joins two named numbers into one error detail: ("cursor", 3, "oldest", 7) gives "cursor=3,
// oldest=7".
std::string pair_detail(std::string_view first, std::uint64_t a, std::string_view second, std::uint64_t b)
{
    return std::string(first) + "=" + std::to_string(a) + ", " + std::string(second) + "=" + std::to_string(b);
}

/// Serials compare by presence, then by floating-point equality.
bool options_differ(const CalculationOptions& last, const CalculationOptions& request)
{
    return last.today_serial != request.today_serial || last.now_serial != request.now_serial
        || !(last.limits == request.limits) || last.arithmetic_semantics != request.arithmetic_semantics
        || last.financial_solver_semantics != request.financial_solver_semantics;
}

// Gives back spare room above a quarter of the size. With 100 items a capacity of 128 is shrunk
// (28 > 25) and one of 125 is kept; below 4 items the quarter rounds down to 0, so any spare room
// is given back.
template <typename Item>
void shrink_kept(std::vector<Item>& items)
{
    if (items.capacity() - items.size() > items.size() / 4)
        items.shrink_to_fit();
}

/// The revision of the edit that set the flag, when an edit alone did.
std::optional<std::uint64_t> stale_by_edit(const CalculationInterruption* interruption)
{
    // An explicit cancel is tested first, so when both a cancel and an edit reached the run it is
    // reported as cancelled and not as stale.
    if (interruption == nullptr || interruption->cancelled.load())
        return std::nullopt;
    const std::uint64_t revision = interruption->stale_revision.load();
    if (revision == 0)
        return std::nullopt;
    return revision;
}

std::string_view provider_name() { return "brindlex.calculator"; }
std::string_view provider_version() { return "0.1.10"; }

// Takes the results by value and moves them into the shared result, so the caller must read
// whatever else it needs from them before this call. An empty optional means the flag was set.
std::optional<std::shared_ptr<const CalculationResult>> assemble_calculation_result(RunnerResults results,
    const WorkbookSnapshot& snapshot, const CalculationOptions& options, const SharedCancellationFlag& flag)
{
    if (flag.is_cancelled())
        return std::nullopt;
    auto result = std::make_shared<CalculationResult>();
    result->options = options;
    result->provider = workbook::Provider{std::string(provider_name()), std::string(provider_version())};
    result->input_hash = snapshot.source_input_hash;
    result->formula_results = std::move(results.cell_results);
    result->materialized_cells = std::move(results.calculated_cells);
    result->decimals = std::move(results.calculated_decimals);
    result->issue_reads = std::move(results.issue_reads);
    // The revision is that of the snapshot the run read, not of the live document; planning later
    // compares it with the workbook's and uses it as the base revision of the next delta.
    result->revision = snapshot.semantic_revision;
    return result;
}

} // namespace

ChangedCell changed_cell_of(const ResultKey& key, CalculatedCellView cell)
{
    ChangedCell changed;
    changed.result = std::move(cell.result);
    changed.cell = key;
    changed.origin = cell.origin();
    // A cell without a placement, or one placed as a direct formula, leaves anchor and range
    // unset; only array and spill cells carry them.
    if (cell.placed != nullptr && cell.placed->origin != CellOrigin::DirectFormula) {
        changed.anchor = cell.placed->anchor;
        changed.range = cell.placed->range;
    }
    return changed;
}

// The count comes from whichever form the delta is in: the listed cells, the stored count when
// every cell of the result changed, or the number of changed keys. Nothing is walked, so the ring
// can be measured cheaply.
std::uint64_t changed_cell_count(const CalculationDelta& delta)
{
    if (!delta.read_from)
        return delta.changed_cells.size();
    return delta.every_cell ? delta.every_cell_count : std::uint64_t{delta.changed_keys.size()};
}

// Turns a delta that reads its cells from a result into one that holds them itself, so that it no
// longer keeps the result alive. A delta already listed comes back as it is, and removed cells and
// counts are untouched.
CalculationDelta listed_delta(CalculationDelta delta)
{
    if (!delta.read_from)
        return delta;
    std::vector<ChangedCell> listed;
    listed.reserve(changed_cell_count(delta));
    // The walk must finish before the fields below are reset: it finds the cells through
    // `read_from`, `changed_keys` and `every_cell`, and dropping `read_from` may free the result.
    for_each_changed_cell(delta,
        [&](auto&& changed) { listed.push_back(std::forward<decltype(changed)>(changed)); });
    delta.changed_cells = std::move(listed);
    delta.read_from = nullptr;
    // Swapping with an empty vector releases the memory of the keys; `clear` would keep their
    // capacity.
    std::vector<ResultKey>().swap(delta.changed_keys);
    delta.every_cell = false;
    delta.every_cell_count = 0;
    return delta;
}

// Adds to what earlier edits left pending. The set grows until `install_calculation` clears it, so
// one run answers for all edits since the last commit.
void mark_dirty_formulas(CalculationSessionState& state, const ResultKeySet& dirty)
{
    state.pending_dirty.merge(dirty);
}

// Matters to planning only when the kept analysis has no static topology: the two together force a
// full run.
void mark_inputs_changed(CalculationSessionState& state) { state.inputs_changed = true; }

// Until the next commit this makes an automatic run full with a rebuild, and makes an incremental
// request fail.
void mark_topology_changed(CalculationSessionState& state) { state.topology_changed = true; }

// Sorts an edit of cell contents into one of two outcomes: the topology is marked as changed, or
// the formulas the edit reaches are added to the pending set. The kept analysis and the installed
// results are only read.
void mark_changed_cells(CalculationSessionState& state, const workbook::WorkbookModel& workbook,
    const std::vector<ResultKey>& changed)
{
    if (changed.empty())
        return;
    // Set before the early returns below, so the mark holds whichever way the edit is then
    // handled.
    state.inputs_changed = true;
    // Without a kept analysis the next run is a full one anyway.
    if (!state.incremental)
        return;
    if (changes_recorded_spill_range(workbook, *state.incremental, changed,
            state.installed ? &state.installed->formula_results : nullptr)) {
        // No dirty formulas are worked out here: the topology mark already rules out an
        // incremental run, and the commit of the full run clears the pending set.
        state.topology_changed = true;
        return;
    }
    ResultKeySet dirty = analyze_change_impact(workbook, *state.incremental,
        state.installed ? &state.installed->materialized_cells : nullptr, changed,
        state.installed ? &state.installed->formula_results : nullptr);
    // The first edit after a commit hands its set over whole; later ones are merged into it.
    if (state.pending_dirty.empty())
        state.pending_dirty = std::move(dirty);
    else
        state.pending_dirty.merge(dirty);
}

// Chooses between a full and an incremental run, names the reason, and gathers everything the run
// needs. The session state is only read, so a refused or abandoned plan leaves no trace.
// `written_literals`, `source_workbook` and `interruption` stay null here.
std::expected<CalculationPlan, SessionError> plan_calculation(const CalculationSessionState& state,
    const workbook::WorkbookModel& workbook, CalculationMode mode, const CalculationOptions& options,
    const SharedCancellationFlag& flag)
{
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    const std::uint64_t workbook_revision = workbook.semantic_revision;
    // Installed results may be older than the workbook, since edits raise its revision, but
    // results from a later revision cannot belong to this content and are refused.
    if (state.installed && state.installed->revision > workbook_revision)
        return std::unexpected(error(SessionErrorKind::StateRevisionMismatch,
            pair_detail("calculation", state.installed->revision, "workbook", workbook_revision)));
    // Without options from an earlier commit nothing counts as changed here; the limits are also
    // compared below with those the kept analysis was built under.
    const bool options_changed = state.last_options && options_differ(*state.last_options, options);
    const IncrementalState* incremental = state.incremental.get();
    bool limits_changed = false;
    bool fingerprints_changed = false;
    bool dynamic = false;
    if (incremental != nullptr) {
        limits_changed = !(incremental->limits == options.limits);
        // Compares the workbook with the fingerprints in the kept analysis, so a difference there
        // counts as a topology change even when no edit hook set the mark. The comparison can
        // itself be cancelled.
        switch (compare_stored_fingerprints(*incremental, workbook, flag)) {
        case StoredFingerprints::Changed: fingerprints_changed = true; break;
        case StoredFingerprints::Equal: break;
        case StoredFingerprints::Cancelled: return std::unexpected(cancelled());
        }
        dynamic = !incremental->static_topology && state.inputs_changed;
    }
    // Both halves are needed: the analysis says what to evaluate, and the installed results supply
    // the values of the formulas that are not evaluated.
    const bool reusable = incremental != nullptr && state.installed;
    const bool topology = state.topology_changed || fingerprints_changed;
    const bool options_or_limits = options_changed || limits_changed;
    const std::uint64_t dirty_count = state.pending_dirty.size();
    // A value beyond the known modes is treated as a full request. The switch below has no default
    // case, so without this such a value would leave the plan's default reason in place.
    if (mode > CalculationMode::Full)
        mode = CalculationMode::Full;

    CalculationPlan plan;
    plan.full_evaluation = true;
    switch (mode) {
    case CalculationMode::Auto:
        // The tests run from the strongest cause to the weakest and the first match gives the
        // reason: with both the topology and the options changed, the reason is the topology.
        if (!reusable)
            plan.reason = CalculationReason::InitialCalculation;
        else if (topology)
            plan.reason = CalculationReason::TopologyChanged;
        else if (options_or_limits)
            plan.reason = CalculationReason::OptionsChanged;
        else if (dynamic)
            plan.reason = CalculationReason::DynamicTopology;
        else if (dirty_count == 0) {
            // Still an incremental run, with an empty dirty set, so a commit and its delta follow
            // even when nothing needs evaluating.
            plan.reason = CalculationReason::NoDirtyFormulas;
            // With 10 formulas, 3 dirty ones give an incremental run over the subset, while 10
            // dirty ones give a full run, as an incremental one would spare nothing.
            plan.full_evaluation = false;
        } else if (dirty_count >= incremental->formula_count())
            plan.reason = CalculationReason::DirtySetCoversWorkbook;
        else {
            plan.reason = CalculationReason::DirtySubset;
            plan.full_evaluation = false;
        }
        break;
    case CalculationMode::Full: plan.reason = CalculationReason::FullRequested; break;
    // Where the automatic mode would fall back to a full run, an explicit incremental request is
    // refused with the cause. A dirty set that covers every formula is still accepted here.
    case CalculationMode::Incremental:
        if (!reusable)
            return std::unexpected(error(SessionErrorKind::CalculationUninitialized));
        if (topology)
            return std::unexpected(error(SessionErrorKind::IncrementalUnsafe,
                "formula, name, sheet, or calculation topology changed"));
        if (options_or_limits)
            return std::unexpected(error(SessionErrorKind::IncrementalUnsafe, "calculation options changed"));
        if (dynamic)
            return std::unexpected(error(SessionErrorKind::IncrementalUnsafe,
                "dynamic dependency or spill topology requires full recalculation"));
        plan.reason = dirty_count > 0 ? CalculationReason::IncrementalRequested : CalculationReason::NoDirtyFormulas;
        plan.full_evaluation = false;
        break;
    }
    // A rebuild discards the kept analysis, whereas a full evaluation only recalculates every
    // formula. Changed options with the same limits need the second alone, so the analysis is
    // reused. Each condition listed here also keeps the two incremental paths above from being
    // taken, so an incremental plan never rebuilds.
    plan.rebuild = !reusable || state.topology_changed || limits_changed || fingerprints_changed;

    if (plan.full_evaluation) {
        // A full run evaluates every formula anyway; only the count is kept.
        // A sheet mostly of formulas is walked rather than searched per formula.
        std::uint64_t planned = 0;
        const bool walked = for_each_formula_view(workbook, flag,
            [&](std::size_t, const workbook::Sheet&, const workbook::CellView& view) {
                if (view.has_formula_text())
                    ++planned;
            });
        // The walk reports false when the flag stopped it; its partial count must not reach the
        // plan.
        if (!walked)
            return std::unexpected(cancelled());
        plan.planned_count = planned;
    } else {
        // One copy of a contiguous array: nothing to poll within.
        if (flag.is_cancelled())
            return std::unexpected(cancelled());
        // A copy, since edits installed during the run go on adding to the session's own set.
        plan.planned = state.pending_dirty;
        plan.planned_count = plan.planned.size();
    }
    // The run's copy shares every cell block and formula key block with the
    // document (the edit after it copies the one block it writes), so it
    // costs a pointer per block, not a step per cell, and is polled around.
    auto snapshot = std::make_shared<const WorkbookSnapshot>(workbook);
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    plan.snapshot = std::move(snapshot);
    plan.options = options;
    plan.installed = state.installed;
    // Shared, not copied: the state is immutable once installed.
    plan.incremental = state.incremental;
    // The session holds this snapshot weakly, so the lock may give null. The plan then stays
    // valid, and a rebuild simply finds no earlier parses to reuse.
    plan.incremental_source = state.incremental_source.lock();
    plan.array_ranges = state.array_ranges;
    plan.flag = flag;
    plan.workbook_revision = workbook_revision;
    // With nothing installed the run has no earlier revision to start from, so base and result
    // revision are the same.
    plan.base_revision = state.installed ? state.installed->revision : workbook_revision;
    plan.limits = state.limits;
    return plan;
}

// Compares two whole results by walking both in key order. With A, B, C installed and a changed B,
// the same C and a new D calculated, A is listed as removed and B and D as changed, a count of 3
// against the limit.
template <CancellationToken Token>
std::expected<CalculationDelta, SessionError> collect_calculation_delta(const CalculationResult* installed,
    const std::shared_ptr<const CalculationResult>& result, std::uint64_t limit, const Token& token)
{
    const CalculationResult& current = *result;
    CalculationDelta delta;
    // Against nothing every cell is a change: the delta names the result
    // rather than copying each cell of it.
    if (!installed) {
        if (token.is_cancelled())
            return std::unexpected(cancelled());
        const std::uint64_t cells = calculated_cell_count(current.formula_results, current.materialized_cells);
        BX_TRY(check_session_limit(SessionLimit::max_delta_cells, "cells", cells, limit));
        // An empty result leaves an empty delta that holds no reference to it.
        if (cells > 0) {
            delta.read_from = result;
            delta.every_cell = true;
            delta.every_cell_count = cells;
        }
        return delta;
    }
    CalculatedCellCursor old_entry(installed->formula_results, installed->materialized_cells);
    std::uint64_t count = 0;
    // One merge over both ordered sequences: linear in their sizes.
    for (CalculatedCellCursor after(current.formula_results, current.materialized_cells); !after.at_end();
         after.advance()) {
        if (token.is_cancelled())
            return std::unexpected(cancelled());
        const ResultKey& key = after.key();
        // Old keys below the current new key have no counterpart in the new result, so they are
        // removed cells. The loop leaves the old cursor at the same key or beyond it, which the
        // match below depends on.
        while (!old_entry.at_end() && old_entry.key() < key) {
            if (token.is_cancelled())
                return std::unexpected(cancelled());
            delta.removed_materialized_cells.push_back(old_entry.key());
            ++count;
            old_entry.advance();
        }
        const bool here = !old_entry.at_end() && old_entry.key() == key;
        // The comparison reads both cursors where they stand, so the old one may advance only
        // afterwards.
        const bool same = here && old_entry.same_cell_as(after);
        if (here)
            old_entry.advance();
        if (!same) {
            delta.changed_keys.push_back(key);
            ++count;
        }
    }
    // Whatever the old result holds past the last new key was removed too.
    for (; !old_entry.at_end(); old_entry.advance()) {
        if (token.is_cancelled())
            return std::unexpected(cancelled());
        delta.removed_materialized_cells.push_back(old_entry.key());
        ++count;
    }
    // Checked after the whole walk, so the error reports the full number of changed and removed
    // cells rather than the point where the limit was passed.
    BX_TRY(check_session_limit(SessionLimit::max_delta_cells, "cells", count, limit));
    // The delta is kept in the ring: room grown past a quarter more is given back.
    shrink_kept(delta.changed_keys);
    shrink_kept(delta.removed_materialized_cells);
    // A delta with only removed cells needs nothing from the result, so it does not keep it alive.
    if (!delta.changed_keys.empty())
        delta.read_from = result;
    return delta;
}

// The short way for a run that names the cells it replaced: only those keys are compared, and no
// removed cells are listed. A named key that the new result lacks is skipped, and one that the old
// result lacks counts as changed.
template <CancellationToken Token>
std::expected<CalculationDelta, SessionError> collect_replaced_delta(const CalculationResult& installed,
    const std::shared_ptr<const CalculationResult>& result, const std::vector<ResultKey>& replaced,
    std::uint64_t limit, const Token& token)
{
    const CalculationResult& current = *result;
    CalculationDelta delta;
    // The replaced keys ascend: both results are walked beside them.
    AscendingCellFinder now_finder(current.formula_results, current.materialized_cells);
    AscendingCellFinder old_finder(installed.formula_results, installed.materialized_cells);
    for (const ResultKey& key : replaced) {
        if (token.is_cancelled())
            return std::unexpected(cancelled());
        if (!now_finder.reach(key))
            continue;
        // Compared where both results lie: neither is built.
        if (!old_finder.reach(key) || !old_finder.same_cell_as(now_finder))
            delta.changed_keys.push_back(key);
    }
    BX_TRY(check_session_limit(SessionLimit::max_delta_cells, "cells", delta.changed_keys.size(), limit));
    shrink_kept(delta.changed_keys);
    if (!delta.changed_keys.empty())
        delta.read_from = result;
    return delta;
}

// The templates are defined in this source file, so callers elsewhere can link only to the token
// types instantiated here; a further token type needs its own lines.
template std::expected<CalculationDelta, SessionError> collect_calculation_delta(const CalculationResult*,
    const std::shared_ptr<const CalculationResult>&, std::uint64_t, const SharedCancellationFlag&);
template std::expected<CalculationDelta, SessionError> collect_replaced_delta(const CalculationResult&,
    const std::shared_ptr<const CalculationResult>&, const std::vector<ResultKey>&, std::uint64_t,
    const SharedCancellationFlag&);
template std::expected<CalculationDelta, SessionError> collect_replaced_delta(const CalculationResult&,
    const std::shared_ptr<const CalculationResult>&, const std::vector<ResultKey>&, std::uint64_t,
    const NeverCancelled&);
template std::expected<CalculationDelta, SessionError> collect_calculation_delta(const CalculationResult*,
    const std::shared_ptr<const CalculationResult>&, std::uint64_t, const NeverCancelled&);

namespace {

// Carries out the plan from the limit check to the finished delta and touches no session state.
// `start` points into the plan and the kept state, so both must outlive the recalculation.
std::expected<CalculationRunResult, SessionError> run_calculation_body(CalculationPlan plan)
{
    const SharedCancellationFlag flag = plan.flag;
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    // Tested before any work is done; the evaluated count is tested again afterwards, because it
    // is only known then.
    BX_TRY(check_session_limit(plan.limits, SessionLimit::max_evaluations, "planned", plan.planned_count));
    std::shared_ptr<const IncrementalState> incremental = plan.incremental;
    if (!plan.rebuild && !incremental)
        return std::unexpected(error(SessionErrorKind::CalculationUninitialized));
    // A rebuild starts from nothing; otherwise from the kept state, seeded
    // from the installed results unless every formula is evaluated.
    RunStart start;
    if (!plan.rebuild) {
        start.state = incremental.get();
        // Earlier results are handed over only when some formulas keep their values; a full
        // evaluation starts without them.
        if (!plan.full_evaluation && plan.installed)
            start.earlier.emplace(EarlierResults{plan.installed->formula_results, plan.installed->materialized_cells,
                plan.installed->decimals, plan.array_ranges.get(), &plan.installed->issue_reads});
        // A null dirty set stands for every formula, whereas an empty one means that none is
        // dirty.
        start.dirty = plan.full_evaluation ? nullptr : &plan.planned;
    }
    start.written_literals = plan.written_literals;
    start.source_workbook = plan.source_workbook;
    // A rebuild over a kept state keeps the parses of the formulas whose
    // texts it finds unchanged; the plan's reason and counts are its own.
    if (plan.rebuild && incremental && plan.incremental_source) {
        start.prior = incremental.get();
        start.prior_snapshot = plan.incremental_source.get();
    }
    // A run over every formula still derives its ranges from the kept ones:
    // walking every cell would cost the workbook, not what changed.
    if (!plan.rebuild)
        start.kept_ranges = plan.array_ranges.get();
    auto run = run_recalculation(*plan.snapshot, plan.options, start, flag);
    if (!run)
        return std::unexpected(cancelled());
    RunnerResults& results = run->results;
    const std::uint64_t parsed = run->parsed_formula_count;
    std::shared_ptr<const workbook::WorkbookModel> incremental_source = plan.incremental_source;
    // A newly captured analysis and the snapshot it was built on are replaced together. Were only
    // one replaced, a later rebuild would compare cells with a snapshot the parses do not belong
    // to.
    if (run->captured) {
        incremental = std::move(run->captured);
        incremental_source = plan.snapshot;
    }
    std::shared_ptr<const KeptArrayRanges> kept_ranges;
    // The ranges are stored with the snapshot they describe. When the run gives none, null is
    // handed on and the next run has no ranges to derive from.
    if (results.snapshot_ranges)
        kept_ranges = std::make_shared<const KeptArrayRanges>(
            KeptArrayRanges{plan.snapshot, std::move(results.snapshot_ranges)});
    // This count and the `replaced` list are taken out here because `results` is moved from when
    // the result is assembled.
    const std::uint64_t evaluated = results.evaluated_formula_count;
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    BX_TRY(check_session_limit(plan.limits, SessionLimit::max_evaluations, "evaluated", evaluated));
    std::optional<std::vector<ResultKey>> replaced = std::move(results.replaced);
    auto result = assemble_calculation_result(std::move(results), *plan.snapshot, plan.options, flag);
    if (!result)
        return std::unexpected(cancelled());
    // The short comparison needs both a list of replaced cells and an installed result; otherwise
    // the two results are compared whole, or the delta covers every cell when nothing is
    // installed.
    auto delta = replaced && plan.installed
        ? collect_replaced_delta(*plan.installed, *result, *replaced, plan.limits.max_delta_cells, flag)
        : collect_calculation_delta(plan.installed.get(), *result, plan.limits.max_delta_cells, flag);
    if (!delta)
        return std::unexpected(delta.error());
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    delta->base_revision = plan.base_revision;
    delta->result_revision = plan.workbook_revision;
    // For a full run this is the number of formulas in the workbook, not the number edits made
    // dirty.
    delta->dirty_count = plan.planned_count;
    delta->evaluated_count = evaluated;
    delta->parsed_formula_count = parsed;
    delta->mode = plan.full_evaluation ? DeltaMode::Full : DeltaMode::Incremental;
    delta->reason = plan.reason;
    CalculationRunResult out;
    out.options = plan.options;
    out.result = std::move(*result);
    out.incremental = std::move(incremental);
    out.incremental_source = std::move(incremental_source);
    out.array_ranges = std::move(kept_ranges);
    out.delta = std::move(*delta);
    out.flag = flag;
    out.interruption = std::move(plan.interruption);
    out.result_revision = plan.workbook_revision;
    return out;
}

} // namespace

// Runs the plan and turns a cancellation caused by an edit into a stale result. If the run read
// revision 5 and the edit made revision 6, the detail is "calculated=5, current=6".
std::expected<CalculationRunResult, SessionError> run_calculation(CalculationPlan plan)
{
    // This number and the interruption are kept aside first, since the plan is moved into the run.
    const std::uint64_t calculated = plan.workbook_revision;
    std::shared_ptr<const CalculationInterruption> interruption = plan.interruption;
    auto run = run_calculation_body(std::move(plan));
    if (!run && run.error().kind == SessionErrorKind::Cancelled) {
        if (auto current = stale_by_edit(interruption.get()))
            return std::unexpected(error(SessionErrorKind::StaleResult,
                pair_detail("calculated", calculated, "current", *current)));
    }
    return run;
}

namespace {

/// Why the run cannot be committed now, if it cannot.
std::optional<SessionError> commit_refusal(const CalculationSessionState& state, std::uint64_t current_revision,
    const CalculationRunResult& run)
{
    // A flag an edit set stands for the staleness the next test reports.
    if (run.flag.is_cancelled() && !stale_by_edit(run.interruption.get()))
        return cancelled();
    if (current_revision != run.result_revision)
        return error(SessionErrorKind::StaleResult,
            pair_detail("calculated", run.result_revision, "current", current_revision));
    // The last cursor value is never given out: the commit stores the cursor plus one as the next,
    // which would wrap to 0 and break the rising order.
    if (state.next_delta_cursor == std::numeric_limits<std::uint64_t>::max())
        return error(SessionErrorKind::DeltaLimitExceeded, "delta cursor exhausted");
    return std::nullopt;
}

/// The cells one retained delta holds.
std::uint64_t delta_cell_count(const CalculationDelta& delta)
{
    return changed_cell_count(delta) + delta.removed_materialized_cells.size();
}

/// Drops the oldest deltas, never the newest, while the ring holds more
/// cells than the workbook's calculation or the floor of the limits.
void trim_delta_cells(CalculationSessionState& state)
{
    // Called after the new result is installed, so the bound follows the size of the current
    // calculation and not of the one it replaced.
    const std::uint64_t installed = state.installed
        ? std::uint64_t{state.installed->formula_results.size()} + state.installed->materialized_cells.size()
        : 0;
    const std::uint64_t bound = std::max(installed, state.limits.min_retained_delta_cells);
    std::uint64_t retained = 0;
    for (const auto& delta : state.delta_log)
        retained += delta_cell_count(*delta);
    // With a bound of 100 and deltas of 60, 50 and 30 cells, the 60 is dropped and 80 remain. A
    // single delta stays even when it alone exceeds the bound.
    while (state.delta_log.size() > 1 && retained > bound) {
        retained -= delta_cell_count(*state.delta_log.front());
        state.delta_log.pop_front();
    }
}

} // namespace

// A rehearsal of the commit: it applies the same refusals and returns the delta with the cursor it
// would get, its cells listed, but changes neither the state nor the run.
std::expected<CalculationDelta, SessionError> check_calculation_commit(const CalculationSessionState& state,
    std::uint64_t current_revision, const CalculationRunResult& run)
{
    if (auto refusal = commit_refusal(state, current_revision, run))
        return std::unexpected(std::move(*refusal));
    auto copy = copy_calculation_delta_cancellable(run.delta, run.flag);
    // The flag is read once more after the copy, as an empty delta is copied without a poll.
    if (!copy || run.flag.is_cancelled())
        return std::unexpected(cancelled());
    copy->cursor = state.next_delta_cursor;
    return listed_delta(std::move(*copy));
}

// Makes the run's outcome the session's current state and appends its delta to the ring. A refusal
// returns before anything is written.
std::expected<std::shared_ptr<const CalculationDelta>, SessionError> install_calculation(
    CalculationSessionState& state, std::uint64_t current_revision, CalculationRunResult run)
{
    if (auto refusal = commit_refusal(state, current_revision, run))
        return std::unexpected(std::move(*refusal));
    // The run's own delta is numbered and kept: it is never read again by the run.
    auto numbered = std::make_shared<CalculationDelta>(std::move(run.delta));
    numbered->cursor = state.next_delta_cursor;
    // Nothing below can fail: the commit installs everything or nothing.
    state.next_delta_cursor = numbered->cursor + 1;
    state.installed = std::move(run.result);
    state.incremental = std::move(run.incremental);
    state.incremental_source = std::move(run.incremental_source);
    state.array_ranges = std::move(run.array_ranges);
    state.last_options = run.options;
    // The marks can be dropped because the refusal test required the workbook to be at the
    // revision the run read, so no later edit is waiting in them.
    state.pending_dirty.clear();
    state.inputs_changed = false;
    state.topology_changed = false;
    state.delta_log.push_back(numbered);
    while (!state.limits.within(SessionLimit::max_retained_deltas, state.delta_log.size()))
        state.delta_log.pop_front();
    trim_delta_cells(state);
    // Only the newest delta before this one can read from the result just
    // replaced. Every cell of it costs about what their list would; a few
    // of its keys would hold the whole result, so those are listed now.
    if (state.delta_log.size() >= 2) {
        // The entry is replaced by a new object and not altered, so pages already holding the old
        // delta go on reading it unchanged.
        std::shared_ptr<const CalculationDelta>& previous = state.delta_log[state.delta_log.size() - 2];
        if (previous->read_from && !previous->every_cell)
            previous = std::make_shared<const CalculationDelta>(listed_delta(*previous));
    }
    return numbered;
}

std::expected<CalculationDelta, SessionError> commit_calculation(CalculationSessionState& state,
    std::uint64_t current_revision, CalculationRunResult run)
{
    auto numbered = install_calculation(state, current_revision, std::move(run));
    if (!numbered)
        return std::unexpected(std::move(numbered).error());
    // Lists the cells in a copy for the caller; the delta in the ring keeps reading from its
    // result.
    return listed_delta(**numbered);
}

// Returns the deltas after `cursor`, the last one the caller has seen, oldest first. A cursor of 0
// starts at the oldest retained delta and never expires, and a page size of 0 asks for the largest
// page allowed.
std::expected<DeltaPage, SessionError> changes_since_page(const CalculationSessionState& state, std::uint64_t cursor,
    std::uint64_t page_size)
{
    const std::uint64_t limit = state.limits.max_delta_page;
    if (page_size == 0)
        page_size = limit;
    BX_TRY(check_session_limit(SessionLimit::max_delta_page, "requested", page_size, limit));
    if (cursor != 0 && !state.delta_log.empty()) {
        const std::uint64_t oldest = state.delta_log.front()->cursor;
        // With 5 as the oldest cursor, 4 is still valid because the next delta is 5, but 3 has
        // expired because delta 4 is gone and the caller would miss it.
        if (cursor + 1 < oldest)
            return std::unexpected(error(SessionErrorKind::DeltaCursorExpired,
                pair_detail("cursor", cursor, "oldest", oldest)));
    }
    DeltaPage page;
    page.requested_cursor = cursor;
    // Cursors rise by one through the ring, so the first match is found by offset.
    std::size_t first = 0;
    // With cursors 5 to 8 in the ring, cursor 6 gives index 2, the delta numbered 7. A cursor past
    // the newest is capped at the ring's size and yields an empty page.
    if (!state.delta_log.empty() && cursor >= state.delta_log.front()->cursor)
        first = static_cast<std::size_t>(
            std::min<std::uint64_t>(cursor - state.delta_log.front()->cursor + 1, state.delta_log.size()));
    const std::size_t matching = state.delta_log.size() - first;
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(matching, page_size));
    for (std::size_t i = 0; i < taken; ++i)
        page.deltas.push_back(state.delta_log[first + i]);
    // Set only when more deltas remain. It is the cursor of the last delta on this page, so
    // passing it back continues with the one after it.
    if (matching > taken)
        page.next_cursor = page.deltas.back()->cursor;
    return page;
}

} // namespace brindlex::calculation
