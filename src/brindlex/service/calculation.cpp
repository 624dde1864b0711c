// A session's calculation in three steps: prepared under the session lock (the
// request's flag installed), executed without it, committed only while the
// request is still current; and the summary and change-log records.
#include "brindlex/service/calculation.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/service/detail/record_builders.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/workbook/document.h"

#include <cmath>
#include <memory>
#include <vector>

namespace brindlex::service {

namespace {

InteropError session_failure(calculation::SessionError error)
{
    return interop_error_from_session(std::move(error));
}

ChangedCellRecord changed_cell_record(const WorkbookSession& session, const calculation::ChangedCell& changed)
{
    const workbook::WorkbookModel& workbook = session.document.model;
    ChangedCellRecord record;
    record.cell = cell_reference(workbook, changed.cell);
    record.origin = calculation::cell_origin_text(changed.origin);
    // An anchor and a range are passed on only for a cell that did not get its result from its own
    // formula, and each only when present. A direct formula leaves both empty in the record, even
    // if the change carries them.
    if (changed.origin != calculation::CellOrigin::DirectFormula) {
        if (changed.anchor)
            record.anchor = cell_reference(workbook, *changed.anchor);
        if (changed.range)
            record.range = range_text(*changed.range);
    }
    record.result = calculated_value(changed.result);
    return record;
}

} // namespace

// The header only forward-declares the plan, and deleting an incomplete type with a non-trivial
// destructor is undefined, so the delete has to stay where the full definition is included.
void CalculationStepDeleter::operator()(calculation::CalculationPlan* plan) const noexcept
{
    delete plan;
}

void CalculationStepDeleter::operator()(calculation::CalculationRunResult* run) const noexcept
{
    delete run;
}

std::expected<PreparedCalculation, InteropError> prepare_calculation(WorkbookSession& session,
                                                                   const CalculationRequest& request)
{
    // Both serials are checked before anything is planned or taken from the session. An absent
    // serial passes; a NaN or an infinity refuses the request.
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
    if (session.document.source_package && session.document.source_package->macro_enabled)
        options.unknown_function_calls = calculation::UnknownFunctionCalls::MacroFunctions;
    // The identifier is only read here and advanced further down, so a failed plan uses none up.
    // The largest value is refused because adding one would wrap to zero: with UINT64_MAX - 1
    // next, this request gets that number and the one after it is refused.
    const std::uint64_t request_id = session.next_request_id;
    if (request_id == UINT64_MAX)
        return std::unexpected(request_id_exhausted_error());
    SharedCancellationFlag flag;
    auto planned = calculation::plan_calculation(session.calculation, session.document.model, request.mode, options, flag);
    if (!planned)
        return std::unexpected(session_failure(std::move(planned).error()));
    // Held before the session changes: an allocation failure here leaves no
    // flag installed that no request would release.
    PreparedCalculation prepared{request_id, {new calculation::CalculationPlan(std::move(*planned)), {}}};
    // The raw pointer stays good through the return: moving the prepared calculation hands over
    // ownership of the plan without moving the plan itself.
    calculation::CalculationPlan* plan = prepared.plan.get();
    calculation::plan_written_literals(*plan, session.document);
    if (session.document.source_package)
        plan->source_workbook = session.document.source_package->source_workbook;
    // A flag still installed means an earlier request has neither committed nor been released. The
    // interruption record it shares with its plan is marked before the flag is raised, so the
    // reason is already there when the run is told to stop.
    if (session.cancel_flag) {
        // The earlier request is superseded: that is a cancellation, whatever edits came.
        if (session.interruption)
            session.interruption->cancelled = true;
        session.cancel_flag->request_cancellation();
    }
    // The plan and the session hold the same record, which is how a later request can mark this
    // one as cancelled while it runs without the session.
    plan->interruption = std::make_shared<calculation::CalculationInterruption>();
    // These fields change together: a commit needs the flag to be present and the identifier to
    // match, and both are tested against what is stored here.
    session.next_request_id = request_id + 1;
    session.active_request_id = request_id;
    session.cancel_flag = std::move(flag);
    session.interruption = plan->interruption;
    return prepared;
}

std::expected<ExecutedCalculation, InteropError> execute_prepared_calculation(PreparedCalculation prepared)
{
    // The run consumes the plan. On failure the session still holds this request's flag, since
    // nothing here can reach the session; the caller drops it through release_calculation_token.
    auto run = calculation::run_calculation(std::move(*prepared.plan));
    if (!run)
        return std::unexpected(session_failure(std::move(run).error()));
    return ExecutedCalculation{prepared.request_id, {new calculation::CalculationRunResult(std::move(*run)), {}}};
}

namespace {

/// Refuses a request no longer current, drops the session's flag, installs.
std::expected<std::shared_ptr<const calculation::CalculationDelta>, InteropError> install_prepared_calculation(
    WorkbookSession& session, ExecutedCalculation executed)
{
    // The identifier alone does not prove a request is current, because ending a request drops the
    // flag but leaves active_request_id as it was. If 5 is prepared and then 6, a commit of 5
    // fails on the identifier; once 6 has committed, a second commit of 6 fails on the missing
    // flag.
    if (!session.cancel_flag || session.active_request_id != executed.request_id)
        return std::unexpected(calculation_superseded_error());
    // Dropped before the install, so the request is over even when the install fails. The revision
    // handed over next is the session's at commit time, not the one seen while planning.
    session.cancel_flag.reset();
    session.interruption.reset();
    auto delta = calculation::install_calculation(session.calculation, session.semantic_revision(),
                                                  std::move(*executed.run));
    if (!delta)
        return std::unexpected(session_failure(std::move(delta).error()));
    return std::move(*delta);
}

} // namespace

std::expected<CalculationReport, InteropError> commit_prepared_calculation(WorkbookSession& session,
                                                                         ExecutedCalculation executed)
{
    auto delta = install_prepared_calculation(session, std::move(executed));
    if (!delta)
        return std::unexpected(std::move(delta).error());
    return calculation_report(session, **delta);
}

std::expected<CalculationSummary, InteropError> commit_prepared_calculation_summary(WorkbookSession& session,
                                                                                  ExecutedCalculation executed)
{
    auto delta = install_prepared_calculation(session, std::move(executed));
    if (!delta)
        return std::unexpected(std::move(delta).error());
    // Read back from the session rather than from the delta, so this can still answer
    // CalculationRequired if the session has no current calculation after the install.
    return current_calculation_summary(session);
}

void release_calculation_token(WorkbookSession& session, std::uint64_t request_id)
{
    // The identifier check keeps a late failure from ending a newer request: if 5 fails after 6
    // was prepared, 6 keeps its flag. Releasing a request that has already ended does nothing.
    if (session.cancel_flag && session.active_request_id == request_id) {
        session.cancel_flag.reset();
        session.interruption.reset();
    }
}

std::expected<CalculationSummary, InteropError> current_calculation_summary(const WorkbookSession& session)
{
    const calculation::CalculationResult* installed = session.current_calculation();
    if (!installed)
        return std::unexpected(interop_error(InteropCode::CalculationRequired));
    return calculation_summary(session, *installed);
}

CalculationSummary calculation_summary(const WorkbookSession& session, const calculation::CalculationResult& state)
{
    CalculationSummary summary;
    summary.semantic_revision = session.semantic_revision();
    summary.formula_count = state.formula_results.size();
    for (const auto& [key, result] : state.formula_results) {
        if (std::holds_alternative<workbook::CellValue>(result))
            ++summary.value_count;
    }
    // Cannot go below zero, since the values counted are a subset of the formula results: 10
    // results of which 7 hold a cell value leave 3 unavailable.
    summary.unavailable_count = summary.formula_count - summary.value_count;
    summary.materialized_cell_count = calculation::calculated_cell_count(state.formula_results, state.materialized_cells);
    return summary;
}

CalculationReport calculation_report(const WorkbookSession& session, const calculation::CalculationDelta& delta)
{
    CalculationReport report;
    report.cursor = delta.cursor;
    report.base_revision = delta.base_revision;
    report.result_revision = delta.result_revision;
    report.mode = calculation::delta_mode_text(delta.mode);
    report.reason = calculation::calculation_reason_text(delta.reason);
    report.dirty_count = delta.dirty_count;
    report.evaluated_count = delta.evaluated_count;
    report.parsed_formula_count = delta.parsed_formula_count;
    // A delta that keeps no records has them built here from its result.
    report.changed_cells.reserve(calculation::changed_cell_count(delta));
    calculation::for_each_changed_cell(delta, [&](const calculation::ChangedCell& changed) {
        report.changed_cells.push_back(changed_cell_record(session, changed));
    });
    report.removed_materialized_cells.reserve(delta.removed_materialized_cells.size());
    for (const workbook::SheetCell& removed : delta.removed_materialized_cells)
        report.removed_materialized_cells.push_back(cell_reference(session.document.model, removed));
    return report;
}

std::expected<DeltaPage, InteropError> query_changes_since(const WorkbookSession& session, std::uint64_t cursor,
                                                         std::uint32_t limit)
{
    auto page = calculation::changes_since_page(session.calculation, cursor, limit);
    if (!page)
        return std::unexpected(session_failure(std::move(page).error()));
    DeltaPage result;
    result.requested_cursor = page->requested_cursor;
    result.next_cursor = page->next_cursor;
    result.deltas.reserve(page->deltas.size());
    // Each delta is expanded against the session's present model, so a page read after a sheet was
    // renamed shows the new name even for changes logged before the rename.
    for (const std::shared_ptr<const calculation::CalculationDelta>& delta : page->deltas)
        result.deltas.push_back(calculation_report(session, *delta));
    return result;
}

} // namespace brindlex::service
