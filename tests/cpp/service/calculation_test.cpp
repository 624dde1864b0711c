/*
 * Runs calculations of a workbook session through their three stages: prepare takes a numbered
 * request from the session, execute runs it apart from the session, and commit installs the result
 * if the request is still the active one and the workbook revision has not moved. Most tests go
 * through all stages at once with calculate_once; those about cancelling and stale results call
 * the stages one by one, so that something can happen in between. The session carries the shared
 * state: the request counters, the cancel flag, the installed calculation and its delta log.
 */
#include "brindlex/service/calculation.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace brindlex;
using namespace brindlex::service;
using service_test::make_session;
using service_test::sample_session;

// Sets only the mode, so that the other request fields keep their defaults.
CalculationRequest request_of(CalculationMode mode)
{
    CalculationRequest request;
    request.mode = mode;
    return request;
}

// Hides the helper of the same name in the test support, which takes a whole request; here a mode
// is enough, and Auto leaves the choice between full and incremental to the service.
std::expected<CalculationReport, InteropError> calculate_once(WorkbookSession& session,
                                                             CalculationMode mode = CalculationMode::Auto)
{
    return service_test::calculate_once(session, request_of(mode));
}

TEST(CalculationService, CalculatesCommitsAndReports)
{
    WorkbookSession session = sample_session();
    auto report = calculate_once(session);
    ASSERT_TRUE(report.has_value()) << report.error().code();
    // Nothing is installed yet, so Auto has to choose a full run, and the reason says why.
    EXPECT_EQ(report->mode, "full");
    EXPECT_EQ(report->reason, "initial_calculation");
    EXPECT_EQ(report->cursor, 1u);
    ASSERT_EQ(report->changed_cells.size(), 2u);
    EXPECT_EQ(report->changed_cells[1].cell.address, "B2");
    EXPECT_EQ(std::get<CellValueRecord>(report->changed_cells[1].result).number, 10.0);
    // A commit takes the cancel flag out of the session; one left behind would make the session
    // look as if a calculation were still running.
    EXPECT_FALSE(session.cancel_flag);
    auto summary = current_calculation_summary(session);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->formula_count, 2u);
    EXPECT_EQ(summary->value_count, 2u);

    // No edit came between the runs, so Auto now goes incremental and finds nothing to evaluate.
    // The cursor still moves from 1 to 2: it counts commits, also those that change no cell.
    auto again = calculate_once(session);
    EXPECT_EQ(again->mode, "incremental");
    EXPECT_EQ(again->reason, "no_dirty_formulas");
    EXPECT_TRUE(again->changed_cells.empty());
    EXPECT_EQ(again->cursor, 2u);
    EXPECT_EQ(calculate_once(session, CalculationMode::Full)->reason, "full_requested");
}

TEST(CalculationService, AnEditBelowTheModuleRecalculatesIncrementally)
{
    // Two formulas the edit does not reach, so the dirty ones are a subset.
    WorkbookSession session = make_session({{"S", {{"A1", 2.0}, {"A2", 3.0}, {"B1", std::string("=A1+A2")},
                                                  {"B2", std::string("=B1*2")}, {"C1", std::string("=A2*2")},
                                                  {"C2", std::string("=1")}}}});
    // An incremental run needs an installed calculation to start from, so the first full one comes
    // before the edit.
    ASSERT_TRUE(calculate_once(session).has_value());
    // The edit is made by hand in three steps: A1 goes from 2 to 4, the revision goes up so that
    // the installed results count as old, and the changed cell is marked so that the next run
    // knows where to start. Without the mark the run would have no dirty cell to follow to B1 and
    // B2.
    workbook::set_cell(session.document.model.sheets[0], 1, 1, workbook::CellValue::number(4), {});
    ASSERT_TRUE(bump_semantic_revision(session.document.model).has_value());
    calculation::mark_changed_cells(session.calculation, session.document.model, {{1, 1, 1}});

    auto report = calculate_once(session);
    ASSERT_TRUE(report.has_value()) << report.error().code();
    EXPECT_EQ(report->mode, "incremental");
    EXPECT_EQ(report->reason, "dirty_subset");
    EXPECT_EQ(report->base_revision, 0u);
    EXPECT_EQ(report->result_revision, 1u);
    // B1 reads A1 and B2 reads B1, so two of the four formulas are dirty; C1 reads only A2, and C2
    // reads no cell.
    EXPECT_EQ(report->dirty_count, 2u);
    EXPECT_EQ(report->evaluated_count, 2u);
    ASSERT_EQ(report->changed_cells.size(), 2u);
    EXPECT_EQ(report->changed_cells[0].cell.address, "B1");
    // B1 is 4+3 = 7 and B2 is 7*2 = 14, so B2 was evaluated after B1 and from its new value.
    EXPECT_EQ(std::get<CellValueRecord>(report->changed_cells[0].result).number, 7.0);
    EXPECT_EQ(std::get<CellValueRecord>(report->changed_cells[1].result).number, 14.0);
    // The report alone could be right while the session kept old values, so B2 is read back
    // through the query too.
    auto page = query_read_range(session, "S", "B2", "B2", 0, 0);
    EXPECT_EQ(std::get<CellValueRecord>(*page->cells[0].calculated).number, 14.0);
    EXPECT_EQ(current_calculation_summary(session)->semantic_revision, 1u);
}

TEST(CalculationService, SupersededCancelledAndStaleRequestsInstallNothing)
{
    WorkbookSession session = sample_session();
    auto first = prepare_calculation(session, {});
    // Preparing a second request cancels the first through the flag in its plan, which the first
    // run sees when it is executed.
    auto second = prepare_calculation(session, {});
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->plan->flag.is_cancelled());
    EXPECT_EQ(second->request_id, first->request_id + 1);
    auto first_run = execute_prepared_calculation(std::move(*first));
    EXPECT_EQ(first_run.error().code(), "session.cancelled");
    EXPECT_EQ(first_run.error().message(), "calculation was cancelled");
    release_calculation_token(session, 1); // the newer request keeps its flag
    EXPECT_TRUE(session.cancel_flag);

    auto second_run = execute_prepared_calculation(std::move(*second));
    ASSERT_TRUE(second_run.has_value());
    auto third = prepare_calculation(session, {}); // supersedes the finished second run
    // This run finished without being cancelled, but its request is no longer the active one, so
    // the commit refuses it. The message differs from the one for a request cancelled by the user,
    // below.
    EXPECT_INTEROP_ERROR(commit_prepared_calculation(session, std::move(*second_run)), "session.cancelled",
                         "calculation request was cancelled or superseded");

    auto third_run = execute_prepared_calculation(std::move(*third));
    EXPECT_TRUE(cancel_running_calculation(session)); // after the run, before the commit
    EXPECT_INTEROP_ERROR(commit_prepared_calculation(session, std::move(*third_run)), "session.cancelled",
                         "calculation was cancelled");
    // The refused commit still clears the flag of its own request, and after three requests
    // nothing has been installed.
    EXPECT_FALSE(session.cancel_flag);
    EXPECT_FALSE(session.calculation.installed);

    auto fourth = prepare_calculation(session, {});
    auto fourth_run = execute_prepared_calculation(std::move(*fourth));
    // The run was prepared at revision 0 and the workbook is now at 1. Its values may not fit the
    // edited cells, so the commit compares the two and refuses; the detail gives both numbers.
    ASSERT_TRUE(bump_semantic_revision(session.document.model).has_value()); // an edit during the run
    auto stale = commit_prepared_calculation(session, std::move(*fourth_run));
    EXPECT_INTEROP_ERROR(stale, "session.stale_result", "calculation completed for a stale workbook revision");
    EXPECT_EQ(stale.error().detail(), "calculated=0, current=1");
    EXPECT_TRUE(session.calculation.delta_log.empty());
}

TEST(CalculationService, PrepareFailuresLeaveTheRequestFieldsAlone)
{
    WorkbookSession session = sample_session();
    auto running = prepare_calculation(session, {});
    ASSERT_TRUE(running.has_value());
    CalculationRequest bad_serial;
    // The request is refused before it takes an identifier or supersedes the running one;
    // otherwise a bad request would cancel good work.
    bad_serial.today_serial = std::nan("");
    EXPECT_INTEROP_ERROR(prepare_calculation(session, bad_serial), "validation.non_finite_number",
                         "cell number must be finite");
    EXPECT_INTEROP_ERROR(prepare_calculation(session, request_of(CalculationMode::Incremental)),
                         "session.calculation_uninitialized",
                         "incremental calculation requires an installed complete calculation state");
    // Only the first prepare counted: it took identifier 1 and left 2 as the next, and the two
    // refused requests changed neither.
    EXPECT_FALSE(running->plan->flag.is_cancelled());
    EXPECT_EQ(session.next_request_id, 2u);
    EXPECT_EQ(session.active_request_id, 1u);

    // UINT64_MAX - 1 is the last identifier handed out. After it the counter stands at UINT64_MAX,
    // where prepare refuses rather than wrap round to identifiers already used.
    session.next_request_id = UINT64_MAX - 1;
    EXPECT_TRUE(prepare_calculation(session, {}).has_value());
    EXPECT_INTEROP_ERROR(prepare_calculation(session, {}), "interop.calculation.request_id_exhausted",
                         "calculation request identifier is exhausted");
}

TEST(CalculationService, SummaryNeedsACalculationOfTheCurrentRevision)
{
    WorkbookSession session = sample_session();
    EXPECT_INTEROP_ERROR(current_calculation_summary(session), "interop.calculation.required",
                         "calculate the current workbook revision before saving");
    ASSERT_TRUE(calculate_once(session).has_value());
    // The higher revision is enough to make the summary out of date, though no cell has changed.
    ASSERT_TRUE(bump_semantic_revision(session.document.model).has_value());
    EXPECT_FALSE(current_calculation_summary(session).has_value());
}

} // namespace
