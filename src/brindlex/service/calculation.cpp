#include "brindlex/service/calculation.h"

#include "brindlex/calculation/recalculation/incremental_state.h"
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

/// Whether the edited cell still holds a literal an edit wrote: a cell whose
/// number format alone was written still holds what the file stored (a
/// spill's old member stays one).
bool holds_written_literal(const workbook::WorkbookModel* source, const workbook::Sheet* sheet,
    const workbook::SheetCell& key, workbook::CellEditState mark)
{
    if (workbook::is_removed(mark))
        return false;
    auto cell = sheet ? sheet->cells.find(key.row, key.column) : std::nullopt;
    if (!cell || cell->is_formula())
        return false;
    if (workbook::number_format_written(mark) && source) {
        const workbook::Sheet* source_sheet = workbook::sheet_by_id(*source, key.sheet_id);
        auto stored = source_sheet ? source_sheet->cells.find(key.row, key.column) : std::nullopt;
        if (stored && !stored->is_formula() && stored->value() == cell->value())
            return false;
    }
    return true;
}

/// The literal cells whose content an edit wrote since the open; null when
/// there are none. A run asks about them only inside the recorded range of a
/// dynamic-array formula, so with a kept state whose formulas are still
/// those of the workbook (`state`, null otherwise) only the cells edited
/// inside those ranges are listed: the same answers at the cost of the
/// ranges, not of every cell edited since the open.
std::shared_ptr<const calculation::ResultKeySet> written_literal_cells(const workbook::WorkbookDocument& document,
    const calculation::IncrementalState* state)
{
    const workbook::WorkbookModel* source =
        document.source_package ? document.source_package->source_workbook.get() : nullptr;
    const workbook::EditedCells& edited = document.changes.edited_cells;
    // Sorted and deduplicated once at the end: recorded ranges may overlap.
    std::vector<workbook::SheetCell> written;
    if (state != nullptr) {
        for (const calculation::FormulaKey& anchor : state->reverse.dynamic_formulas) {
            if (anchor.sheet >= document.model.sheets.size())
                continue;
            const workbook::Sheet& sheet = document.model.sheets[static_cast<std::size_t>(anchor.sheet)];
            auto view = sheet.cells.find(anchor.row, anchor.column);
            if (!view || !view->is_formula() || !view->formula_kind_is<workbook::DynamicArrayFormula>())
                continue;
            const workbook::FormulaCell formula = view->formula();
            const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&formula.kind);
            if (dynamic == nullptr || !dynamic->range)
                continue;
            const workbook::CellRange& range = *dynamic->range;
            for (auto entry = edited.lower_bound(workbook::SheetCell{sheet.id, range.start.row, range.start.column});
                 entry != edited.end() && entry->first.sheet_id == sheet.id && entry->first.row <= range.end.row;) {
                const workbook::SheetCell& key = entry->first;
                if (key.column < range.start.column) {
                    entry = edited.lower_bound(workbook::SheetCell{sheet.id, key.row, range.start.column});
                    continue;
                }
                if (key.column > range.end.column) {
                    if (key.row == range.end.row)
                        break;
                    entry = edited.lower_bound(workbook::SheetCell{sheet.id, key.row + 1, range.start.column});
                    continue;
                }
                if (holds_written_literal(source, &sheet, key, entry->second))
                    written.push_back(key);
                ++entry;
            }
        }
    } else {
        const workbook::Sheet* sheet = nullptr;
        for (const auto& [key, mark] : edited) {
            if (!sheet || sheet->id != key.sheet_id)
                sheet = workbook::sheet_by_id(document.model, key.sheet_id);
            if (holds_written_literal(source, sheet, key, mark))
                written.push_back(key);
        }
    }
    if (written.empty())
        return nullptr;
    return std::make_shared<const calculation::ResultKeySet>(calculation::ResultKeySet(std::move(written)));
}

ChangedCellRecord changed_cell_record(const WorkbookSession& session, const calculation::ChangedCell& changed)
{
    const workbook::WorkbookModel& workbook = session.document.model;
    ChangedCellRecord record;
    record.cell = cell_reference(workbook, changed.cell);
    record.origin = calculation::cell_origin_text(changed.origin);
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
    if (session.document.source_package && session.document.source_package->macro_enabled)
        options.unknown_function_calls = calculation::UnknownFunctionCalls::MacroFunctions;
    const std::uint64_t request_id = session.next_request_id;
    if (request_id == UINT64_MAX)
        return std::unexpected(request_id_exhausted_error());
    SharedCancellationFlag flag;
    auto plan = calculation::plan_calculation(session.calculation, session.document.model, request.mode, options, flag);
    if (!plan)
        return std::unexpected(session_failure(std::move(plan).error()));
    plan->written_literals = written_literal_cells(session.document, plan->rebuild ? nullptr : plan->incremental.get());
    if (session.document.source_package)
        plan->source_workbook = session.document.source_package->source_workbook;
    if (session.cancel_flag) {
        // The earlier request is superseded: that is a cancellation, whatever edits came.
        if (session.interruption)
            session.interruption->cancelled = true;
        session.cancel_flag->request_cancellation();
    }
    plan->interruption = std::make_shared<calculation::CalculationInterruption>();
    session.next_request_id = request_id + 1;
    session.active_request_id = request_id;
    session.cancel_flag = std::move(flag);
    session.interruption = plan->interruption;
    return PreparedCalculation{request_id, std::move(*plan)};
}

std::expected<ExecutedCalculation, InteropError> execute_prepared_calculation(PreparedCalculation prepared)
{
    auto run = calculation::run_calculation(std::move(prepared.plan));
    if (!run)
        return std::unexpected(session_failure(std::move(run).error()));
    return ExecutedCalculation{prepared.request_id, std::move(*run)};
}

namespace {

/// Refuses a request no longer current, drops the session's flag, installs.
std::expected<std::shared_ptr<const calculation::CalculationDelta>, InteropError> install_prepared_calculation(
    WorkbookSession& session, ExecutedCalculation executed)
{
    if (!session.cancel_flag || session.active_request_id != executed.request_id)
        return std::unexpected(calculation_superseded_error());
    session.cancel_flag.reset();
    session.interruption.reset();
    auto delta = calculation::install_calculation(session.calculation, session.semantic_revision(),
                                                  std::move(executed.run));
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
    return current_calculation_summary(session);
}

void release_calculation_token(WorkbookSession& session, std::uint64_t request_id)
{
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
    for (const std::shared_ptr<const calculation::CalculationDelta>& delta : page->deltas)
        result.deltas.push_back(calculation_report(session, *delta));
    return result;
}

} // namespace brindlex::service
