// Planning, running and committing calculations, and the delta log.
#include "brindlex/calculation/session/calculation_session.h"

#include "brindlex/workbook/snapshot.h"

#include <limits>
#include <string>

namespace brindlex::calculation {

namespace {

SessionError error(SessionErrorKind kind, std::optional<std::string> detail = std::nullopt)
{
    return SessionError{kind, std::move(detail)};
}

SessionError cancelled() { return error(SessionErrorKind::Cancelled); }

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

workbook::CalculationIssue stored_issue(const CalculationIssue& issue)
{
    return workbook::CalculationIssue{static_cast<std::uint8_t>(issue.kind), issue.detail};
}

workbook::ChangedCell changed_cell(const ResultKey& key, const CalculatedCell& cell)
{
    workbook::ChangedCell changed;
    if (const auto* value = std::get_if<workbook::CellValue>(&cell.result))
        changed.result = *value;
    else
        changed.result = stored_issue(std::get<CalculationIssue>(cell.result));
    changed.cell = key;
    changed.origin = static_cast<std::uint8_t>(cell.origin);
    if (cell.origin != CellOrigin::DirectFormula) {
        changed.anchor = cell.anchor;
        changed.range = cell.range;
    }
    return changed;
}

/// Direct cells compare by result only: their range and anchor mean nothing.
bool same_cell(const CalculatedCell& left, const CalculatedCell& right)
{
    if (left.origin != right.origin || !(left.result == right.result))
        return false;
    return left.origin == CellOrigin::DirectFormula || (left.range == right.range && left.anchor == right.anchor);
}

std::optional<workbook::CalculationDelta> copy_delta(const workbook::CalculationDelta& delta,
    const SharedCancellationFlag& flag)
{
    workbook::CalculationDelta copy = delta;
    copy.changed_cells.clear();
    copy.changed_cells.reserve(delta.changed_cells.size());
    for (const workbook::ChangedCell& cell : delta.changed_cells) {
        if (flag.is_cancelled())
            return std::nullopt;
        copy.changed_cells.push_back(cell);
    }
    return copy;
}

std::string_view provider_name() { return "brindlex.calculator"; }
std::string_view provider_version() { return "0.1.10"; }

std::optional<std::shared_ptr<const CalculationResult>> assemble_calculation_result(RunnerResults results,
    const WorkbookSnapshot& snapshot, const CalculationOptions& options, const SharedCancellationFlag& flag)
{
    auto fingerprint = semantic_fingerprint_cancellable(snapshot, flag);
    if (!fingerprint)
        return std::nullopt;
    auto result = std::make_shared<CalculationResult>();
    result->options = options;
    result->provider = workbook::Provider{std::string(provider_name()), std::string(provider_version())};
    result->input_hash = snapshot.source_input_hash;
    result->formula_results = std::move(results.cell_results);
    result->materialized_cells = std::move(results.calculated_cells);
    result->decimals = std::move(results.calculated_decimals);
    result->revision = snapshot.semantic_revision;
    result->fingerprint = *fingerprint;
    return result;
}

} // namespace

std::string_view calculation_reason_text(CalculationReason reason)
{
    switch (reason) {
    case CalculationReason::InitialCalculation: return "initial_calculation";
    case CalculationReason::FullRequested: return "full_requested";
    case CalculationReason::IncrementalRequested: return "incremental_requested";
    case CalculationReason::DirtySubset: return "dirty_subset";
    case CalculationReason::NoDirtyFormulas: return "no_dirty_formulas";
    case CalculationReason::TopologyChanged: return "topology_changed";
    case CalculationReason::OptionsChanged: return "options_changed";
    case CalculationReason::DynamicTopology: return "dynamic_topology";
    case CalculationReason::DirtySetCoversWorkbook: return "dirty_set_covers_workbook";
    }
    return "initial_calculation";
}

std::string_view delta_mode_text(std::uint8_t mode)
{
    return mode == static_cast<std::uint8_t>(DeltaMode::Full) ? "full" : "incremental";
}

void mark_dirty_formulas(CalculationSessionState& state, const std::set<ResultKey>& dirty)
{
    state.pending_dirty.insert(dirty.begin(), dirty.end());
}

void mark_inputs_changed(CalculationSessionState& state) { state.inputs_changed = true; }

void mark_topology_changed(CalculationSessionState& state) { state.topology_changed = true; }

std::expected<CalculationPlan, SessionError> plan_calculation(const CalculationSessionState& state,
    const workbook::WorkbookModel& workbook, CalculationMode mode, const CalculationOptions& options,
    const SharedCancellationFlag& flag)
{
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    const std::uint64_t workbook_revision = workbook.semantic_revision;
    if (state.installed && state.installed->revision > workbook_revision)
        return std::unexpected(error(SessionErrorKind::StateRevisionMismatch,
            pair_detail("calculation", state.installed->revision, "workbook", workbook_revision)));
    const bool options_changed = state.last_options && options_differ(*state.last_options, options);
    // No analysis is kept between runs yet, so there is never a state to reuse:
    // every run evaluates in full over a rebuilt analysis.
    const bool has_incremental_state = false;
    // Until then the installed result stands in only while nothing at all
    // changed since it: such a run evaluates nothing and keeps that result.
    const bool nothing_changed = state.installed && state.last_options && state.installed->revision == workbook_revision
        && !options_changed && !state.topology_changed && !state.inputs_changed && state.pending_dirty.empty();
    if (mode > CalculationMode::Full)
        mode = CalculationMode::Full;

    CalculationPlan plan;
    if (nothing_changed && mode != CalculationMode::Full) {
        plan.options = options;
        plan.installed = state.installed;
        plan.flag = flag;
        plan.workbook_revision = workbook_revision;
        plan.base_revision = state.installed->revision;
        plan.limits = state.limits;
        plan.full_evaluation = false;
        plan.rebuild = false;
        plan.reason = CalculationReason::NoDirtyFormulas;
        return plan;
    }
    switch (mode) {
    case CalculationMode::Auto:
        plan.reason = CalculationReason::InitialCalculation;
        if (has_incremental_state && state.installed) {
            if (state.topology_changed)
                plan.reason = CalculationReason::TopologyChanged;
            else if (options_changed)
                plan.reason = CalculationReason::OptionsChanged;
        }
        break;
    case CalculationMode::Full: plan.reason = CalculationReason::FullRequested; break;
    case CalculationMode::Incremental:
        if (!has_incremental_state || !state.installed)
            return std::unexpected(error(SessionErrorKind::CalculationUninitialized));
        if (state.topology_changed)
            return std::unexpected(error(SessionErrorKind::IncrementalUnsafe,
                "formula, name, sheet, or calculation topology changed"));
        if (options_changed)
            return std::unexpected(error(SessionErrorKind::IncrementalUnsafe, "calculation options changed"));
        break;
    }
    plan.full_evaluation = true;
    plan.rebuild = true;

    // The planned set of a full run is every formula cell with text; only its
    // size is kept (the run evaluates them all anyway).
    std::uint64_t planned = 0;
    for (const workbook::Sheet& sheet : workbook.sheets) {
        bool stop = false;
        sheet.formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
            if (stop || (stop = flag.is_cancelled()))
                return;
            auto view = sheet.cells.find(row, column);
            if (view && view->is_formula() && view->formula().text)
                ++planned;
        });
        if (stop)
            return std::unexpected(cancelled());
    }
    auto snapshot = workbook::build_snapshot_cancellable(workbook, flag);
    if (!snapshot)
        return std::unexpected(cancelled());
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    plan.snapshot = std::make_shared<const WorkbookSnapshot>(std::move(*snapshot));
    plan.options = options;
    plan.installed = state.installed;
    plan.flag = flag;
    plan.workbook_revision = workbook_revision;
    plan.base_revision = state.installed ? state.installed->revision : workbook_revision;
    plan.planned_count = planned;
    plan.limits = state.limits;
    return plan;
}

template <CancellationToken Token>
std::expected<workbook::CalculationDelta, SessionError> collect_calculation_delta(const CalculationResult* installed,
    const CalculationResult& current, std::uint64_t limit, const Token& token)
{
    workbook::CalculationDelta delta;
    static const CalculatedCells none;
    const CalculatedCells& before = installed ? installed->materialized_cells : none;
    const CalculatedCells& after = current.materialized_cells;
    auto old_entry = before.begin();
    std::uint64_t count = 0;
    // One merge over both ordered maps: linear in their sizes.
    for (const auto& [key, cell] : after) {
        if (token.is_cancelled())
            return std::unexpected(cancelled());
        while (old_entry != before.end() && old_entry->first < key) {
            if (token.is_cancelled())
                return std::unexpected(cancelled());
            delta.removed_materialized_cells.push_back(old_entry->first);
            ++count;
            ++old_entry;
        }
        const bool same = old_entry != before.end() && old_entry->first == key && same_cell(old_entry->second, cell);
        if (old_entry != before.end() && old_entry->first == key)
            ++old_entry;
        if (!same) {
            delta.changed_cells.push_back(changed_cell(key, cell));
            ++count;
        }
    }
    for (; old_entry != before.end(); ++old_entry) {
        if (token.is_cancelled())
            return std::unexpected(cancelled());
        delta.removed_materialized_cells.push_back(old_entry->first);
        ++count;
    }
    if (count > limit)
        return std::unexpected(error(SessionErrorKind::DeltaLimitExceeded, pair_detail("cells", count, "limit", limit)));
    return delta;
}

template std::expected<workbook::CalculationDelta, SessionError> collect_calculation_delta(const CalculationResult*,
    const CalculationResult&, std::uint64_t, const SharedCancellationFlag&);
template std::expected<workbook::CalculationDelta, SessionError> collect_calculation_delta(const CalculationResult*,
    const CalculationResult&, std::uint64_t, const NeverCancelled&);

std::expected<CalculationRunResult, SessionError> run_calculation(CalculationPlan plan)
{
    const SharedCancellationFlag flag = plan.flag;
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    const std::uint64_t max_evaluations = plan.limits.max_evaluations;
    if (plan.planned_count > max_evaluations)
        return std::unexpected(error(SessionErrorKind::EvaluationLimitExceeded,
            pair_detail("planned", plan.planned_count, "limit", max_evaluations)));
    if (!plan.rebuild && plan.reason == CalculationReason::NoDirtyFormulas && plan.installed) {
        CalculationRunResult unchanged;
        unchanged.options = plan.options;
        unchanged.result = plan.installed;
        unchanged.delta.base_revision = plan.base_revision;
        unchanged.delta.result_revision = plan.workbook_revision;
        unchanged.delta.mode = static_cast<std::uint8_t>(DeltaMode::Incremental);
        unchanged.delta.reason = static_cast<std::uint8_t>(plan.reason);
        unchanged.flag = flag;
        unchanged.result_revision = plan.workbook_revision;
        return unchanged;
    }
    if (!plan.rebuild)
        return std::unexpected(error(SessionErrorKind::CalculationUninitialized));
    auto run = run_full_calculation(*plan.snapshot, plan.options, flag);
    if (!run)
        return std::unexpected(cancelled());
    const std::uint64_t evaluated = run->results.evaluated_formula_count;
    const std::uint64_t parsed = run->analysis.parsed_formulas.size() + run->analysis.parse_errors.size();
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    if (evaluated > max_evaluations)
        return std::unexpected(error(SessionErrorKind::EvaluationLimitExceeded,
            pair_detail("evaluated", evaluated, "limit", max_evaluations)));
    auto result = assemble_calculation_result(std::move(run->results), *plan.snapshot, plan.options, flag);
    if (!result)
        return std::unexpected(cancelled());
    auto delta = collect_calculation_delta(plan.installed.get(), **result, plan.limits.max_delta_cells, flag);
    if (!delta)
        return std::unexpected(delta.error());
    if (flag.is_cancelled())
        return std::unexpected(cancelled());
    delta->base_revision = plan.base_revision;
    delta->result_revision = plan.workbook_revision;
    delta->dirty_count = plan.planned_count;
    delta->evaluated_count = evaluated;
    delta->parsed_formula_count = parsed;
    delta->mode = static_cast<std::uint8_t>(plan.full_evaluation ? DeltaMode::Full : DeltaMode::Incremental);
    delta->reason = static_cast<std::uint8_t>(plan.reason);
    CalculationRunResult out;
    out.options = plan.options;
    out.result = std::move(*result);
    out.delta = std::move(*delta);
    out.flag = flag;
    out.result_revision = plan.workbook_revision;
    return out;
}

std::expected<workbook::CalculationDelta, SessionError> check_calculation_commit(const CalculationSessionState& state,
    std::uint64_t current_revision, const CalculationRunResult& run)
{
    if (run.flag.is_cancelled())
        return std::unexpected(cancelled());
    if (current_revision != run.result_revision)
        return std::unexpected(error(SessionErrorKind::StaleResult,
            pair_detail("calculated", run.result_revision, "current", current_revision)));
    if (state.next_delta_cursor == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(error(SessionErrorKind::DeltaLimitExceeded, "delta cursor exhausted"));
    auto copy = copy_delta(run.delta, run.flag);
    if (!copy || run.flag.is_cancelled())
        return std::unexpected(cancelled());
    copy->cursor = state.next_delta_cursor;
    return std::move(*copy);
}

std::expected<workbook::CalculationDelta, SessionError> commit_calculation(CalculationSessionState& state,
    std::uint64_t current_revision, CalculationRunResult run)
{
    auto numbered = check_calculation_commit(state, current_revision, run);
    if (!numbered)
        return std::unexpected(numbered.error());
    auto log_copy = copy_delta(*numbered, run.flag);
    if (!log_copy || run.flag.is_cancelled())
        return std::unexpected(cancelled());
    if (numbered->cursor == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(error(SessionErrorKind::DeltaLimitExceeded, "delta cursor exhausted"));
    // Nothing below can fail: the commit installs everything or nothing.
    state.next_delta_cursor = numbered->cursor + 1;
    state.installed = std::move(run.result);
    state.last_options = run.options;
    state.pending_dirty.clear();
    state.inputs_changed = false;
    state.topology_changed = false;
    state.delta_log.push_back(std::move(*log_copy));
    while (state.delta_log.size() > state.limits.max_retained_deltas)
        state.delta_log.pop_front();
    return std::move(*numbered);
}

std::expected<DeltaPage, SessionError> changes_since_page(const CalculationSessionState& state, std::uint64_t cursor,
    std::uint64_t page_size)
{
    const std::uint64_t limit = state.limits.max_delta_page;
    if (page_size == 0)
        page_size = limit;
    if (page_size > limit)
        return std::unexpected(error(SessionErrorKind::DeltaPageLimitExceeded,
            pair_detail("requested", page_size, "limit", limit)));
    if (cursor != 0 && !state.delta_log.empty()) {
        const std::uint64_t oldest = state.delta_log.front().cursor;
        if (cursor + 1 < oldest)
            return std::unexpected(error(SessionErrorKind::DeltaCursorExpired,
                pair_detail("cursor", cursor, "oldest", oldest)));
    }
    DeltaPage page;
    page.requested_cursor = cursor;
    // Cursors rise by one through the ring, so the first match is found by offset.
    std::size_t first = 0;
    if (!state.delta_log.empty() && cursor >= state.delta_log.front().cursor)
        first = static_cast<std::size_t>(
            std::min<std::uint64_t>(cursor - state.delta_log.front().cursor + 1, state.delta_log.size()));
    const std::size_t matching = state.delta_log.size() - first;
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(matching, page_size));
    for (std::size_t i = 0; i < taken; ++i)
        page.deltas.push_back(state.delta_log[first + i]);
    if (matching > taken)
        page.next_cursor = page.deltas.back().cursor;
    return page;
}

} // namespace brindlex::calculation
