#include "brindlex/service/calculation.h"

#include "brindlex/workbook/snapshot.h"

#include <cmath>

namespace brindlex::service {

namespace {

using calculation::SessionError;
using calculation::SessionErrorKind;

std::string counts_detail(std::string_view first, std::uint64_t actual, std::uint64_t limit)
{
    return std::string(first) + "=" + std::to_string(actual) + ", limit=" + std::to_string(limit);
}

bool same_options(const calculation::CalculationOptions& left, const calculation::CalculationOptions& right)
{
    const auto& a = left.limits;
    const auto& b = right.limits;
    bool same_limits = a.max_formula_tokens == b.max_formula_tokens
        && a.max_formula_source_bytes == b.max_formula_source_bytes && a.max_formula_ast_nodes == b.max_formula_ast_nodes
        && a.max_formula_nesting_depth == b.max_formula_nesting_depth
        && a.max_dependency_edges == b.max_dependency_edges && a.max_reference_areas == b.max_reference_areas
        && a.max_array_cells == b.max_array_cells && a.max_text_bytes == b.max_text_bytes
        && a.max_function_iterations == b.max_function_iterations && a.max_let_bindings == b.max_let_bindings
        && a.max_lambda_depth == b.max_lambda_depth && a.max_lambda_invocations == b.max_lambda_invocations;
    return same_limits && left.today_serial == right.today_serial && left.now_serial == right.now_serial
        && left.arithmetic_semantics == right.arithmetic_semantics
        && left.financial_solver_semantics == right.financial_solver_semantics;
}

std::uint64_t formula_cell_count(const workbook::WorkbookModel& model)
{
    std::uint64_t count = 0;
    for (const workbook::Sheet& sheet : model.sheets)
        count += sheet.formula_cells.size();
    return count;
}

/// Picks the run for the request. The installed options stand for the
/// incremental state: a run is incremental only when nothing changed since
/// the installed calculation, so it evaluates nothing.
std::expected<CalculationPlan, SessionError> plan_calculation(const WorkbookSession& session, CalculationMode mode,
                                                              const calculation::CalculationOptions& options,
                                                              const SharedCancellationFlag& flag)
{
    if (flag.is_cancelled())
        return std::unexpected(SessionError{SessionErrorKind::Cancelled, {}});
    const std::uint64_t current = session.semantic_revision();
    const calculation::CalculationState* installed = session.calculation_state.get();
    if (installed && installed->revision > current)
        return std::unexpected(SessionError{SessionErrorKind::StateRevisionMismatch,
                                            "calculation=" + std::to_string(installed->revision)
                                                + ", workbook=" + std::to_string(current)});
    const bool has_incremental = installed && session.installed_options;
    const bool options_changed = has_incremental && !same_options(*session.installed_options, options);
    const bool inputs_changed = !has_incremental || installed->revision != current
        || session.calculation_inputs_changed || !session.pending_dirty_cells.empty();

    CalculationPlan plan;
    plan.options = options;
    plan.limits = session.limits;
    plan.result_revision = current;
    plan.base_revision = installed ? installed->revision : current;
    std::optional<CalculationReason> incremental_reason;
    switch (mode) {
    case CalculationMode::Incremental:
        if (!has_incremental)
            return std::unexpected(SessionError{SessionErrorKind::CalculationUninitialized, {}});
        if (session.topology_changed)
            return std::unexpected(SessionError{SessionErrorKind::IncrementalUnsafe,
                                                "formula, name, sheet, or calculation topology changed"});
        if (options_changed)
            return std::unexpected(SessionError{SessionErrorKind::IncrementalUnsafe, "calculation options changed"});
        if (inputs_changed)
            return std::unexpected(SessionError{SessionErrorKind::IncrementalUnsafe, "incremental state is unavailable"});
        incremental_reason = CalculationReason::NoDirtyFormulas;
        break;
    case CalculationMode::Full:
        plan.reason = CalculationReason::FullRequested;
        break;
    case CalculationMode::Auto:
        if (!has_incremental)
            plan.reason = CalculationReason::InitialCalculation;
        else if (session.topology_changed)
            plan.reason = CalculationReason::TopologyChanged;
        else if (options_changed)
            plan.reason = CalculationReason::OptionsChanged;
        else if (inputs_changed)
            plan.reason = CalculationReason::DirtySetCoversWorkbook;
        else
            incremental_reason = CalculationReason::NoDirtyFormulas;
        break;
    }
    if (installed)
        plan.installed = *installed;
    if (incremental_reason) {
        plan.mode = DeltaMode::Incremental;
        plan.reason = *incremental_reason;
        return plan;
    }
    auto snapshot = workbook::build_snapshot_cancellable(session.document.model, flag);
    if (!snapshot)
        return std::unexpected(SessionError{SessionErrorKind::Cancelled, {}});
    plan.planned_count = formula_cell_count(*snapshot);
    plan.snapshot = std::make_shared<const workbook::WorkbookModel>(std::move(*snapshot));
    return plan;
}

workbook::ChangedCell changed_cell(const calculation::ResultCell& key, const calculation::StateCell& cell)
{
    workbook::ChangedCell changed;
    changed.cell = key;
    changed.origin = static_cast<std::uint8_t>(cell.origin);
    changed.anchor = cell.anchor;
    changed.range = cell.range;
    if (const auto* value = std::get_if<workbook::CellValue>(&cell.result))
        changed.result = *value;
    else
        changed.result = std::get<workbook::CalculationIssue>(cell.result);
    return changed;
}

/// The cells of `current` that are new or differ from `previous`, then the
/// cells `previous` had and `current` lacks, both in key order.
std::expected<void, SessionError> collect_delta(const calculation::CalculationState* previous,
                                                const calculation::CalculationState& current,
                                                std::uint64_t max_delta_cells, const SharedCancellationFlag& flag,
                                                workbook::CalculationDelta& delta)
{
    for (const auto& [key, cell] : current.cells) {
        if (flag.is_cancelled())
            return std::unexpected(SessionError{SessionErrorKind::Cancelled, {}});
        if (previous) {
            auto found = previous->cells.find(key);
            if (found != previous->cells.end() && found->second == cell)
                continue;
        }
        delta.changed_cells.push_back(changed_cell(key, cell));
    }
    if (previous) {
        for (const auto& [key, cell] : previous->cells) {
            if (flag.is_cancelled())
                return std::unexpected(SessionError{SessionErrorKind::Cancelled, {}});
            if (!current.cells.contains(key))
                delta.removed_materialized_cells.push_back(key);
        }
    }
    const std::uint64_t total = delta.changed_cells.size() + delta.removed_materialized_cells.size();
    if (total > max_delta_cells)
        return std::unexpected(SessionError{SessionErrorKind::DeltaLimitExceeded, counts_detail("cells", total, max_delta_cells)});
    return {};
}

std::string_view origin_text(std::uint8_t origin)
{
    switch (static_cast<calculation::ResultOrigin>(origin)) {
    case calculation::ResultOrigin::DirectFormula:
        return "direct_formula";
    case calculation::ResultOrigin::LegacyArray:
        return "legacy_array";
    case calculation::ResultOrigin::DynamicSpill:
        return "dynamic_spill";
    }
    return "direct_formula";
}

} // namespace

std::string_view calculation_reason_text(CalculationReason reason)
{
    switch (reason) {
    case CalculationReason::InitialCalculation:
        return "initial_calculation";
    case CalculationReason::FullRequested:
        return "full_requested";
    case CalculationReason::IncrementalRequested:
        return "incremental_requested";
    case CalculationReason::DirtySubset:
        return "dirty_subset";
    case CalculationReason::NoDirtyFormulas:
        return "no_dirty_formulas";
    case CalculationReason::TopologyChanged:
        return "topology_changed";
    case CalculationReason::OptionsChanged:
        return "options_changed";
    case CalculationReason::DynamicTopology:
        return "dynamic_topology";
    case CalculationReason::DirtySetCoversWorkbook:
        return "dirty_set_covers_workbook";
    }
    return "initial_calculation";
}

std::expected<PreparedCalculation, InteropError> prepare_calculation(WorkbookSession& session,
                                                                   const CalculationRequest& request)
{
    for (const std::optional<double>& serial : {request.today_serial, request.now_serial}) {
        if (serial && !std::isfinite(*serial))
            return std::unexpected(
                interop_error_from_validation(workbook::ValidationError(workbook::ValidationErrorKind::NonFiniteNumber)));
    }
    calculation::CalculationOptions options;
    options.today_serial = request.today_serial;
    options.now_serial = request.now_serial;
    options.arithmetic_semantics = request.arithmetic_semantics;
    options.financial_solver_semantics = request.financial_solver_semantics;
    const std::uint64_t request_id = session.next_request_id;
    if (request_id == UINT64_MAX)
        return std::unexpected(request_id_exhausted_error());
    SharedCancellationFlag flag;
    auto plan = plan_calculation(session, request.mode, options, flag);
    if (!plan)
        return std::unexpected(interop_error_from_session(std::move(plan).error()));
    if (session.cancel_flag)
        session.cancel_flag->request_cancellation(); // the earlier request is superseded
    session.next_request_id = request_id + 1;
    session.active_request_id = request_id;
    session.cancel_flag = flag;
    return PreparedCalculation{request_id, std::move(flag), std::move(*plan)};
}

std::expected<ExecutedCalculation, InteropError> execute_prepared_calculation(PreparedCalculation prepared)
{
    const CalculationPlan& plan = prepared.plan;
    const SharedCancellationFlag& flag = prepared.flag;
    auto failed = [](SessionErrorKind kind, std::optional<std::string> detail = std::nullopt) {
        return std::unexpected(interop_error_from_session(SessionError{kind, std::move(detail)}));
    };
    if (flag.is_cancelled())
        return failed(SessionErrorKind::Cancelled);
    const std::uint64_t limit = plan.limits.max_evaluated_formulas;
    if (plan.planned_count > limit)
        return failed(SessionErrorKind::EvaluationLimitExceeded, counts_detail("planned", plan.planned_count, limit));

    ExecutedCalculation executed;
    executed.request_id = prepared.request_id;
    executed.flag = flag;
    executed.options = plan.options;
    executed.result_revision = plan.result_revision;
    workbook::CalculationDelta& delta = executed.delta;
    delta.base_revision = plan.base_revision;
    delta.result_revision = plan.result_revision;
    delta.dirty_count = plan.planned_count;
    delta.mode = static_cast<std::uint8_t>(plan.mode);
    delta.reason = static_cast<std::uint8_t>(plan.reason);
    if (plan.snapshot) {
        auto run = BX_TRY(run_full_calculation(*plan.snapshot, plan.options, flag));
        if (run.evaluated_count > limit)
            return failed(SessionErrorKind::EvaluationLimitExceeded, counts_detail("evaluated", run.evaluated_count, limit));
        executed.state = std::move(run.state);
        delta.evaluated_count = run.evaluated_count;
        delta.parsed_formula_count = run.parsed_formula_count;
    } else if (plan.installed) {
        executed.state = *plan.installed;
    }
    executed.state.revision = plan.result_revision;
    const calculation::CalculationState* previous = plan.installed ? &*plan.installed : nullptr;
    if (auto collected = collect_delta(previous, executed.state, plan.limits.max_delta_cells, flag, delta); !collected)
        return std::unexpected(interop_error_from_session(std::move(collected).error()));
    return executed;
}

std::expected<CalculationReport, InteropError> commit_prepared_calculation(WorkbookSession& session,
                                                                         ExecutedCalculation executed)
{
    if (!session.cancel_flag || session.active_request_id != executed.request_id)
        return std::unexpected(calculation_superseded_error());
    session.cancel_flag.reset();
    auto refused = [](SessionErrorKind kind, std::optional<std::string> detail = std::nullopt) {
        return std::unexpected(interop_error_from_session(SessionError{kind, std::move(detail)}));
    };
    if (executed.flag.is_cancelled())
        return refused(SessionErrorKind::Cancelled);
    const std::uint64_t current = session.semantic_revision();
    if (executed.result_revision != current)
        return refused(SessionErrorKind::StaleResult, "calculated=" + std::to_string(executed.result_revision)
                                                          + ", current=" + std::to_string(current));
    if (session.next_delta_cursor == UINT64_MAX)
        return refused(SessionErrorKind::DeltaLimitExceeded, "delta cursor exhausted");
    // A cancel issued after the run finished is still honoured here.
    if (executed.flag.is_cancelled())
        return refused(SessionErrorKind::Cancelled);

    auto state = std::make_shared<const calculation::CalculationState>(std::move(executed.state));
    executed.delta.cursor = session.next_delta_cursor;
    session.delta_log.push_back(std::move(executed.delta));
    session.next_delta_cursor += 1;
    session.calculation_state = std::move(state);
    session.installed_options = executed.options;
    session.pending_dirty_cells.clear();
    session.topology_changed = false;
    session.calculation_inputs_changed = false;
    while (session.delta_log.size() > session.limits.max_retained_deltas)
        session.delta_log.pop_front();
    return calculation_report(session, session.delta_log.back());
}

void release_calculation_token(WorkbookSession& session, std::uint64_t request_id)
{
    if (session.cancel_flag && session.active_request_id == request_id)
        session.cancel_flag.reset();
}

std::expected<CalculationSummary, InteropError> current_calculation_summary(const WorkbookSession& session)
{
    const calculation::CalculationState* state = session.current_calculation();
    if (!state)
        return std::unexpected(interop_error(InteropCode::CalculationRequired));
    CalculationSummary summary;
    summary.semantic_revision = session.semantic_revision();
    for (const auto& [key, cell] : state->cells) {
        if (!cell.formula_cell)
            continue;
        ++summary.formula_count;
        if (std::holds_alternative<workbook::CellValue>(cell.result))
            ++summary.value_count;
    }
    summary.unavailable_count = summary.formula_count - summary.value_count;
    summary.materialized_cell_count = state->cells.size();
    return summary;
}

CalculationReport calculation_report(const WorkbookSession& session, const workbook::CalculationDelta& delta)
{
    const workbook::WorkbookModel& workbook = session.document.model;
    CalculationReport report;
    report.cursor = delta.cursor;
    report.base_revision = delta.base_revision;
    report.result_revision = delta.result_revision;
    report.mode = static_cast<DeltaMode>(delta.mode) == DeltaMode::Full ? "full" : "incremental";
    report.reason = calculation_reason_text(static_cast<CalculationReason>(delta.reason));
    report.dirty_count = delta.dirty_count;
    report.evaluated_count = delta.evaluated_count;
    report.parsed_formula_count = delta.parsed_formula_count;
    report.changed_cells.reserve(delta.changed_cells.size());
    for (const workbook::ChangedCell& changed : delta.changed_cells) {
        ChangedCellRecord& record = report.changed_cells.emplace_back();
        record.cell = cell_reference(workbook, changed.cell);
        record.origin = origin_text(changed.origin);
        if (static_cast<calculation::ResultOrigin>(changed.origin) != calculation::ResultOrigin::DirectFormula) {
            if (changed.anchor)
                record.anchor = cell_reference(workbook, *changed.anchor);
            if (changed.range)
                record.range = range_text(*changed.range);
        }
        if (const auto* value = std::get_if<workbook::CellValue>(&changed.result))
            record.result = calculated_value(calculation::CalculatedEntry(*value));
        else
            record.result = calculated_value(calculation::CalculatedEntry(std::get<workbook::CalculationIssue>(changed.result)));
    }
    for (const workbook::SheetCell& removed : delta.removed_materialized_cells)
        report.removed_materialized_cells.push_back(cell_reference(workbook, removed));
    return report;
}

std::expected<DeltaPage, InteropError> query_changes_since(const WorkbookSession& session, std::uint64_t cursor,
                                                         std::uint32_t limit)
{
    const std::uint64_t max_page = session.limits.max_delta_page_size;
    const std::uint64_t effective = limit == 0 ? max_page : limit;
    if (effective > max_page)
        return std::unexpected(interop_error_from_session(
            SessionError{SessionErrorKind::DeltaPageLimitExceeded, counts_detail("requested", effective, max_page)}));
    const auto& log = session.delta_log;
    if (cursor != 0 && !log.empty()) {
        const std::uint64_t oldest = log.front().cursor;
        if (cursor < oldest - 1)
            return std::unexpected(interop_error_from_session(
                SessionError{SessionErrorKind::DeltaCursorExpired,
                             "cursor=" + std::to_string(cursor) + ", oldest=" + std::to_string(oldest)}));
    }
    DeltaPage page;
    page.requested_cursor = cursor;
    for (const workbook::CalculationDelta& delta : log) {
        if (delta.cursor <= cursor)
            continue;
        if (page.deltas.size() == effective) {
            page.next_cursor = page.deltas.back().cursor;
            break;
        }
        page.deltas.push_back(calculation_report(session, delta));
    }
    return page;
}

} // namespace brindlex::service
