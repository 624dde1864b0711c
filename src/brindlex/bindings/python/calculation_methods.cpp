// calculate, recalculate, cancel_calculation, calculation_active and
// changes_since: prepare under the session lock, run with both locks
// released (a Ctrl-C on the main thread cancels the run), commit under the
// lock again.
#include "brindlex/bindings/python/arguments.h"
#include "brindlex/bindings/python/interrupt.h"
#include "brindlex/bindings/python/result_building.h"
#include "brindlex/bindings/python/results.h"
#include "brindlex/bindings/python/workbook_type.h"
#include "brindlex/service/calculation.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/session.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace brindlex::python {

namespace {

using Session = service::WorkbookSession;

using Keys = InternedKeys;

// None is a real answer, meaning there is no reference; a null return is kept for Python errors.
PyObject* optional_ref(const std::optional<service::CellReference>& reference)
{
    if (!reference)
        Py_RETURN_NONE;
    return cell_ref_to_py(*reference);
}

/// The text last made, handed out again while the same characters come.
class RepeatedText {
public:
    /// A new reference (null: a Python error is set).
    PyObject* get(std::string_view value)
    {
        // The null test matters on the first call: an empty text equals the initial `m_value`, yet
        // no object exists. After a failure the object is null again, so the next call makes a new
        // attempt.
        if (!m_object || value != m_value) {
            m_object = PyRef(text(value));
            if (!m_object)
                return nullptr;
            // Keeps its own copy, since the characters behind the view may be gone by the next
            // call. It is stored only once the object exists, so the two stay in step.
            m_value.assign(value);
        }
        // The class keeps one reference for the next call and hands the caller another.
        return Py_NewRef(m_object.get());
    }

private:
    std::string m_value;
    PyRef m_object;
};

PyObject* report_to_py(const service::CalculationReport& report)
{
    const InternedKeys* keys = interned_keys();
    if (!keys)
        return nullptr;
    // Changed cells in key order mostly share their sheet and their origin:
    // each of those texts is made once for a run of cells.
    RepeatedText sheet_name;
    RepeatedText origin;
    // A thousand changed cells on one sheet build its name once; cells that alternate between two
    // sheets would build it each time. The order of the cells therefore affects the speed, not the
    // result.
    auto changed_cell_to_py = [&](const service::ChangedCellRecord& cell) {
        Dict dict(keys);
        dict.set(&Keys::cell, named_cell_ref_to_py(cell.cell, sheet_name.get(cell.cell.sheet_name)))
            .set(&Keys::origin, origin.get(cell.origin))
            .set(&Keys::anchor, optional_ref(cell.anchor))
            .set(&Keys::range, optional_text(cell.range))
            .set(&Keys::result, calculated_value_to_py(cell.result));
        return dict.release();
    };
    // Both lists are built before the dictionary, so a failure can return at once. The first list
    // is freed by its PyRef if the second fails; release() later hands each one over.
    PyRef changed(list_of(report.changed_cells, changed_cell_to_py));
    if (!changed)
        return nullptr;
    PyRef removed(list_of(report.removed_materialized_cells, cell_ref_to_py));
    if (!removed)
        return nullptr;
    Dict dict(keys);
    dict.set(&Keys::schema_version, integer(report.schema_version))
        .set(&Keys::cursor, integer(report.cursor))
        .set(&Keys::base_revision, integer(report.base_revision))
        .set(&Keys::result_revision, integer(report.result_revision))
        .set(&Keys::mode, text(report.mode))
        .set(&Keys::reason, text(report.reason))
        .set(&Keys::dirty_count, integer(report.dirty_count))
        .set(&Keys::evaluated_count, integer(report.evaluated_count))
        .set(&Keys::parsed_formula_count, integer(report.parsed_formula_count))
        .set(&Keys::changed_cells, changed.release())
        .set(&Keys::removed_materialized_cells, removed.release());
    return dict.release();
}

PyObject* calculation_summary_to_py(const service::CalculationSummary& summary)
{
    Dict dict(interned_keys());
    dict.set(&Keys::schema_version, integer(summary.schema_version))
        .set(&Keys::semantic_revision, integer(summary.semantic_revision))
        .set(&Keys::formula_count, integer(summary.formula_count))
        .set(&Keys::value_count, integer(summary.value_count))
        .set(&Keys::unavailable_count, integer(summary.unavailable_count))
        .set(&Keys::materialized_cell_count, integer(summary.materialized_cell_count));
    return dict.release();
}

PyObject* page_to_py(const service::DeltaPage& page)
{
    const InternedKeys* keys = interned_keys();
    if (!keys)
        return nullptr;
    // Each delta takes the same form as the answer of recalculate, since report_to_py builds both.
    PyRef deltas(list_of(page.deltas, report_to_py));
    if (!deltas)
        return nullptr;
    Dict dict(keys);
    dict.set(&Keys::schema_version, integer(page.schema_version))
        .set(&Keys::requested_cursor, integer(page.requested_cursor))
        .set(&Keys::next_cursor, optional_integer(page.next_cursor))
        .set(&Keys::deltas, deltas.release());
    return dict.release();
}

bool text_is(const std::string& value, const char* expected) { return value == expected; }

/// The keywords shared by calculate and recalculate, converted in order.
bool convert_request(PyObject* self, PyObject* today, PyObject* now, PyObject* arithmetic, PyObject* solver,
                     service::CalculationRequest& request)
{
    // These defaults hold only when the argument is absent. An explicit None is passed to
    // extract_text and raises TypeError.
    std::string arithmetic_text = "excel_near_zero";
    std::string solver_text = "excel_iteration_budget";
    // Text parameters are taken by the argument extraction, before any check.
    if ((arithmetic && !extract_text(arithmetic, "arithmetic_semantics", arithmetic_text))
        || (solver && !extract_text(solver, "financial_solver_semantics", solver_text)))
        return false;
    // A scratch value: the request receives it only after a successful conversion, so with null or
    // None its field stays untouched.
    double serial = 0;
    if (today && today != Py_None) {
        // extract_number has already set an error here. refuse_date replaces it if the object is a
        // date and keeps it otherwise, and answers false either way. The workbook's date system is
        // looked up only on this path.
        if (!extract_number(today, serial))
            return refuse_date(today, "today_serial", session_date_system(guard_of(self)));
        request.today_serial = serial;
    }
    if (now && now != Py_None) {
        if (!extract_number(now, serial))
            return refuse_date(now, "now_serial", session_date_system(guard_of(self)));
        request.now_serial = serial;
    }
    // The names are matched exactly and only after both serials, so a bad serial is reported
    // before an unknown name. In the refusals below, the comma operator drops the null from
    // raise_interop_error and returns false.
    if (text_is(arithmetic_text, "excel_near_zero"))
        request.arithmetic_semantics = calculation::ArithmeticSemantics::ExcelNearZero;
    else if (text_is(arithmetic_text, "ieee_754"))
        request.arithmetic_semantics = calculation::ArithmeticSemantics::Ieee754;
    else
        return raise_interop_error(service::arithmetic_semantics_invalid_error()), false;
    if (text_is(solver_text, "excel_iteration_budget"))
        request.financial_solver_semantics = calculation::FinancialSolverSemantics::ExcelIterationBudget;
    else if (text_is(solver_text, "extended_search"))
        request.financial_solver_semantics = calculation::FinancialSolverSemantics::ExtendedSearch;
    else
        return raise_interop_error(service::financial_solver_semantics_invalid_error()), false;
    return true;
}

// calculate asks for the summary, recalculate for the report.
enum class CommitResult : bool { Report = false, Summary = true };

/// Prepare, run and commit; the outcome holds the report, and the summary
/// read under the commit's lock when asked for.
PyObject* run_calculation(PyObject* self, const service::CalculationRequest& request, CommitResult wanted)
{
    // The session is locked three times at most: to prepare, to give up the run's token on an
    // interrupt or failure, or else to commit. Between preparing and committing, other threads can
    // use the workbook.
    SessionGuard& guard = guard_of(self);
    // In place before the run becomes active, so a Ctrl-C from then on is seen;
    // one already pending is raised before anything starts.
    InterruptCancelsRun interrupt;
    if (interrupt.installed() && PyErr_CheckSignals() < 0)
        return nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    auto prepared = with_session(guard, [&](Session& session) {
        auto result = service::prepare_calculation(session, request);
        // The flag is fetched under the same lock as the preparation, so it belongs to this run
        // and not to one that another thread started in between.
        if (result)
            cancel_flag = service::running_calculation_flag(session);
        return result;
    });
    if (!prepared)
        return raise_failure(std::move(prepared).error());
    // Copied now because `prepared` is moved into the execution, while both clean-up paths still
    // need the id.
    const std::uint64_t request_id = prepared->request_id;
    // Ties the interrupt handling to this run's flag before the long part starts.
    interrupt.arm(std::move(cancel_flag));
    ServiceOutcome<service::ExecutedCalculation> executed = [&] {
        // Lasts only as long as the lambda, so the interpreter is held again when the outcome is
        // examined. No Python object may be touched while it is released.
        InterpreterLockRelease released;
        return call_service([&] { return service::execute_prepared_calculation(std::move(*prepared)); });
    }();
    // Asked before the outcome is looked at, so an interrupt wins even when the run has finished
    // successfully.
    if (interrupt.finish()) {
        // Ctrl-C: whatever the run's outcome, nothing is committed, exactly as
        // after cancel_calculation; KeyboardInterrupt is what the caller sees.
        {
            // Waiting for the session lock while holding the interpreter could deadlock with a
            // thread that holds the session and waits for the interpreter. The handle is declared
            // second and so destroyed first: the session is unlocked before the interpreter is
            // taken back.
            InterpreterLockRelease released;
            if (auto handle = lock_open_session(guard))
                service::release_calculation_token(handle->session(), request_id);
        }
        // Runs Python's pending signal handler, which normally raises KeyboardInterrupt. If a
        // handler installed by the program raises nothing, the call still has to fail, and it does
        // so with the superseded error below.
        if (PyErr_CheckSignals() < 0)
            return nullptr;
        return raise_interop_error(service::calculation_superseded_error());
    }
    if (!executed) {
        // The failure is kept in C++ form until the interpreter is held again, because raising it
        // needs Python.
        ServiceFailure failure = std::move(executed).error();
        std::optional<service::InteropError> cleanup_error;
        {
            InterpreterLockRelease released;
            auto handle = lock_open_session(guard);
            if (handle)
                service::release_calculation_token(handle->session(), request_id);
            else
                cleanup_error = std::move(handle).error();
        }
        // A session that can no longer be opened is reported in place of the run's own failure.
        if (cleanup_error)
            return raise_interop_error(std::move(*cleanup_error));
        return raise_failure(std::move(failure));
    }
    // The outcome of the commit waits in these variables, since no Python object can be made while
    // the interpreter is released. The branches below fill exactly one of the three.
    std::optional<service::CalculationReport> report;
    std::optional<service::CalculationSummary> summary;
    std::optional<ServiceFailure> failure;
    {
        InterpreterLockRelease released;
        // The session is opened anew, since it may have been closed during the run; the calculated
        // result is then dropped and the error returned.
        auto handle = lock_open_session(guard);
        if (!handle) {
            failure.emplace(std::move(handle).error());
        } else if (wanted == CommitResult::Summary) {
            // The summary alone is answered, so no report is built.
            auto committed = call_service([&] {
                return service::commit_prepared_calculation_summary(handle->session(), std::move(*executed));
            });
            if (committed)
                summary = std::move(*committed);
            else
                failure.emplace(std::move(committed).error());
        } else {
            auto committed = call_service([&] {
                return service::commit_prepared_calculation(handle->session(), std::move(*executed));
            });
            if (committed)
                report = std::move(*committed);
            else
                failure.emplace(std::move(committed).error());
        }
    }
    if (failure)
        return raise_failure(std::move(*failure));
    if (summary)
        return calculation_summary_to_py(*summary);
    // With neither a failure nor a summary, the report branch has run and filled `report`.
    return report_to_py(*report);
}

} // namespace

PyObject* workbook_calculate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    // The slots follow the order of the names below. With no positional names, all four arguments
    // must be given by keyword.
    std::array<PyObject*, 4> values{};
    if (!bind_arguments({"calculate",
                         {},
                         0,
                         {"today_serial", "now_serial", "arithmetic_semantics", "financial_solver_semantics"}},
                        args, nargs, kwnames, values))
        return nullptr;
    service::CalculationRequest request;
    if (!convert_request(self, values[0], values[1], values[2], values[3], request))
        return nullptr;
    return run_calculation(self, request, CommitResult::Summary);
}

PyObject* workbook_recalculate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    // "mode" takes slot 0, so the keywords shared with calculate sit one slot further on than
    // there.
    std::array<PyObject*, 5> values{};
    if (!bind_arguments({"recalculate",
                         {},
                         0,
                         {"mode", "today_serial", "now_serial", "arithmetic_semantics", "financial_solver_semantics"}},
                        args, nargs, kwnames, values))
        return nullptr;
    std::string mode = "auto";
    if (values[0] && !extract_text(values[0], "mode", mode))
        return nullptr;
    service::CalculationRequest request;
    // The mode's text is extracted with the other texts, and its value tested first.
    std::string ignored;
    // Only the types matter here, and convert_request extracts the values again. With mode="x" and
    // arithmetic_semantics=1, the caller gets the TypeError for the second rather than the error
    // for the mode.
    if ((values[3] && !extract_text(values[3], "arithmetic_semantics", ignored))
        || (values[4] && !extract_text(values[4], "financial_solver_semantics", ignored)))
        return nullptr;
    if (mode == "auto")
        request.mode = service::CalculationMode::Auto;
    else if (mode == "incremental")
        request.mode = service::CalculationMode::Incremental;
    else if (mode == "full")
        request.mode = service::CalculationMode::Full;
    else
        return raise_interop_error(service::calculation_mode_invalid_error());
    if (!convert_request(self, values[1], values[2], values[3], values[4], request))
        return nullptr;
    return run_calculation(self, request, CommitResult::Report);
}

PyObject* workbook_cancel_calculation(PyObject* self, PyObject*)
{
    // A running calculation does not hold the session lock while it executes, so another thread
    // can get in here to cancel it.
    auto outcome = with_session(guard_of(self), [](Session& session) { return service::cancel_running_calculation(session); });
    return result_or_raise(std::move(outcome), boolean);
}

PyObject* workbook_calculation_active(PyObject* self, PyObject*)
{
    auto outcome = with_session(guard_of(self), [](Session& session) { return service::calculation_running(session); });
    return result_or_raise(std::move(outcome), boolean);
}

PyObject* workbook_changes_since(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    std::array<PyObject*, 2> values{};
    if (!bind_arguments({"changes_since", {"cursor"}, 0, {"limit"}}, args, nargs, kwnames, values))
        return nullptr;
    std::uint64_t cursor = 0;
    std::uint32_t limit = 0;
    // None has to be caught here, because the cursor's conversion refuses it. Like a missing
    // argument, it leaves the cursor at 0.
    if (values[0] && values[0] != Py_None && !extract_revision_or_cursor(values[0], cursor))
        return nullptr;
    // May be given the null of a missing argument, which it turns into 0.
    if (!extract_page_limit(values[1], limit))
        return nullptr;
    auto outcome = with_session(guard_of(self), [&](Session& session) {
        return service::query_changes_since(session, cursor, limit);
    });
    return result_or_raise(std::move(outcome), page_to_py);
}

} // namespace brindlex::python
