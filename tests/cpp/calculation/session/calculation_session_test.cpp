// Planning, running and committing calculations at the session level, every
// session error with its detail, and the delta ring with its cursors.
#include "brindlex/calculation/session/calculation_session.h"
#include "calculation/recalculation/calc_fixture.h"

#include "brindlex/calculation/recalculation/detail/kept_lists.h"
#include "brindlex/calculation/recalculation/recalculation_driver.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <tuple>

namespace brindlex::calculation::testing {
namespace {

// One session for each test. The inherited snapshot plays the document, and state holds what the
// session keeps between calculations. Writing a cell changes only the snapshot: the session learns
// of it when the test marks the change, and a result carries the semantic revision it was planned
// at. A test that edits and recalculates therefore writes, marks and then calculates.
class SessionTest : public CalcTest {
protected:
    // Plans and runs without committing, so nothing is installed and no delta is logged. Errors of
    // both stages come back through the same expected, which lets a test check a refusal without
    // caring which stage made it.
    std::expected<CalculationRunResult, SessionError> run(CalculationMode mode = CalculationMode::Auto)
    {
        auto plan = plan_calculation(state, snapshot, mode, options, SharedCancellationFlag());
        if (!plan)
            return std::unexpected(plan.error());
        return run_calculation(std::move(*plan));
    }
    // Commits at the revision the snapshot has now, which is also the one just planned, so the
    // commit cannot be refused as stale. The returned delta lists its cells, even where the log's
    // own record only refers to the installed result.
    CalculationDelta calculate_and_commit(CalculationMode mode = CalculationMode::Auto)
    {
        auto done = run(mode);
        EXPECT_TRUE(done.has_value());
        auto delta = commit_calculation(state, snapshot.semantic_revision, std::move(*done));
        EXPECT_TRUE(delta.has_value());
        return *delta;
    }
    /// A committed-looking run with an empty result, for the ring tests.
    CalculationRunResult empty_run()
    {
        CalculationRunResult result;
        result.result = std::make_shared<CalculationResult>();
        // The revision must match the one passed to the commit, or the run would be refused as
        // stale before it reached the ring.
        result.result_revision = snapshot.semantic_revision;
        return result;
    }
    CalculationSessionState state;
};

// A missing detail is compared too: an error that carries an unexpected text does not equal one
// built without it.
SessionError failure(SessionErrorKind kind, std::optional<std::string> detail = std::nullopt)
{
    return SessionError{kind, std::move(detail)};
}

TEST_F(SessionTest, FirstCalculationInstallsResultAndNumbersDeltas)
{
    number("A1", 2);
    formula("B1", "A1*3");
    dynamic_formula("C1", "MAKEARRAY(2,1,LAMBDA(i,j,i))");
    CalculationDelta first = calculate_and_commit();
    EXPECT_EQ(first.cursor, 1u);
    EXPECT_EQ(first.mode, DeltaMode::Full);
    EXPECT_EQ(calculation_reason_text(first.reason), "initial_calculation");
    EXPECT_EQ(first.dirty_count, 2u);
    // The unrecorded spill makes the driver run a second pass.
    EXPECT_EQ(first.evaluated_count, 4u);
    // Each formula is parsed once, although both passes evaluate it.
    EXPECT_EQ(first.parsed_formula_count, 2u);
    // The cells are B1, C1 and the spilled C2, ordered by row and then column, so C2 comes last
    // and names C1 as its anchor.
    ASSERT_EQ(first.changed_cells.size(), 3u);
    EXPECT_EQ(first.changed_cells[2].origin, CellOrigin::DynamicSpill);
    EXPECT_EQ(first.changed_cells[2].anchor, (workbook::SheetCell{1, 1, 3}));
    ASSERT_TRUE(state.installed);
    // Only B1 and C1 have formula results. The spilled C2 has no formula and appears among the
    // materialized cells alone.
    EXPECT_EQ(state.installed->formula_results.size(), 2u);
    EXPECT_EQ(state.installed->provider.name, "brindlex.calculator");
    EXPECT_FALSE(state.topology_changed);

    // Unchanged: the next delta changes nothing. Then the spill shrinks and
    // B1 changes: one changed cell and one removed member.
    CalculationDelta second = calculate_and_commit(CalculationMode::Full);
    EXPECT_EQ(second.cursor, 2u);
    EXPECT_TRUE(second.changed_cells.empty());
    EXPECT_TRUE(second.removed_materialized_cells.empty());
    EXPECT_EQ(second.reason, CalculationReason::FullRequested);
    number("A1", 5);
    formula("C1", "7");
    // Replacing a formula alters what depends on what, so the whole topology is marked and not
    // just the edited cells.
    mark_topology_changed(state);
    snapshot.semantic_revision = 1;
    CalculationDelta third = calculate_and_commit();
    EXPECT_EQ(third.cursor, 3u);
    EXPECT_EQ(third.base_revision, 0u);
    EXPECT_EQ(third.result_revision, 1u);
    // B1 goes from 6 to 15 and C1 from 1 to 7, so two cells change. C2 no longer belongs to a
    // spill and is listed as removed.
    ASSERT_EQ(third.changed_cells.size(), 2u);
    EXPECT_EQ(third.changed_cells[0].result, (CellCalculationResult(
                                                 workbook::CellValue::number(15))));
    EXPECT_EQ(third.removed_materialized_cells, (std::vector<workbook::SheetCell>{{1, 2, 3}}));
}

TEST_F(SessionTest, AFullRunPlansEveryFormulaWithATextOnSheetsOfFormulasAndOfLiterals)
{
    // The first sheet is nearly all formulas, the second nearly all
    // literals: each way of finding the formula cells counts the same ones.
    for (std::uint32_t row = 1; row <= 20; ++row) {
        formula("A" + std::to_string(row), "ROW()");
        number("A" + std::to_string(row), row, 1);
        number("B" + std::to_string(row), row, 1);
    }
    formula_without_text("B1");
    formula("C3", "A3*2", 1);
    formula("C9", "A9*2", 1);
    CalculationDelta first = calculate_and_commit();
    EXPECT_EQ(first.mode, DeltaMode::Full);
    // The 20 formulas in column A of the first sheet and C3 and C9 on the second make 22. B1 has a
    // formula without text and is not counted.
    EXPECT_EQ(first.dirty_count, 22u);
    // One below the planned count, so the run is refused by its size.
    state.limits.max_evaluations = 21;
    EXPECT_EQ(run(CalculationMode::Full).error(),
        failure(SessionErrorKind::EvaluationLimitExceeded, "planned=22, limit=21"));
}

TEST_F(SessionTest, AnEditsFormulasBehindACleanFailedOneAreBlockedAsAFullRunFindsThem)
{
    // C1 and D1 read A1, which fails screening and is not dirty: an edit of
    // B1 screens what they read only for the choice that waits on it, and
    // gives them, their neighbours and their order what a full run gives.
    formula("A1", "BESSELJ(1,1)");
    number("B1", 2);
    formula("C1", "A1+B1");
    formula("D1", "B1*2");
    formula("E1", "BESSELJ(B1,1)");
    formula("F1", "IF(B1>0,A1,1)");
    calculate_and_commit();
    // With 5 the IF in F1 takes the branch that reads the failed A1, and with -1 it takes the
    // constant. Both the blocked and the unblocked outcome of a choice are therefore compared with
    // a full run.
    for (const double value : {5.0, -1.0}) {
        number("B1", value);
        ++snapshot.semantic_revision;
        mark_changed_cells(state, snapshot, {{1, 1, 2}});
        const CalculationDelta edited = calculate_and_commit();
        EXPECT_EQ(edited.mode, DeltaMode::Incremental);
        // Copied before the full run, because that run's commit replaces the installed result.
        const auto edited_results = state.installed->formula_results;
        const CalculationDelta full = calculate_and_commit(CalculationMode::Full);
        EXPECT_EQ(edited_results, state.installed->formula_results) << value;
        // C1 reads the failed A1 and is blocked. D1 reads only B1 and still calculates, giving 10
        // and then -2.
        EXPECT_EQ(edited_results.at({1, 1, 3}),
            CellCalculationResult(CalculationIssue{CalculationIssueKind::BlockedByUpstream, std::nullopt}));
        EXPECT_EQ(edited_results.at({1, 1, 4}), CellCalculationResult(workbook::CellValue::number(value * 2)));
    }
}

TEST_F(SessionTest, AFirstRunsDeltaPagesFromItsOwnResultAfterLaterRuns)
{
    // A delta keeps no records: the first reads every cell of the result it
    // installed, a later one the keys it changed while its result is the
    // installed one, and lists them once it is not. Pages must show what each
    // run calculated, spill members and issues included, whatever came after.
    number("A1", 2);
    formula("B1", "A1*3");
    dynamic_formula("C1", "MAKEARRAY(2,1,LAMBDA(i,j,i*A1))");
    formula_without_text("D1");
    const CalculationDelta first = calculate_and_commit();
    ASSERT_EQ(first.changed_cells.size(), 4u);
    // The delta handed to the caller lists its own cells, so it holds no reference to a result.
    // The record in the log is the other way round: it refers to the installed result and lists
    // nothing.
    EXPECT_FALSE(first.read_from);
    ASSERT_EQ(state.delta_log.size(), 1u);
    EXPECT_EQ(state.delta_log.back()->read_from, state.installed);
    EXPECT_TRUE(state.delta_log.back()->changed_cells.empty());

    number("A1", 5);
    snapshot.semantic_revision = 1;
    mark_changed_cells(state, snapshot, {{1, 1, 1}});
    const CalculationDelta second = calculate_and_commit();
    EXPECT_EQ(state.delta_log.back()->read_from, state.installed);
    // B1, C1 and C2 follow A1 from 2 to 5. D1 keeps the same issue and is not among the changed
    // keys.
    EXPECT_EQ(state.delta_log.back()->changed_keys.size(), 3u);
    formula("C1", "7");
    mark_topology_changed(state);
    snapshot.semantic_revision = 2;
    const CalculationDelta third = calculate_and_commit();
    ASSERT_EQ(third.removed_materialized_cells, (std::vector<workbook::SheetCell>{{1, 2, 3}}));
    // The second run's result is no longer the installed one, so its record must have been turned
    // into a list when the third was committed.
    EXPECT_FALSE(state.delta_log[1]->read_from);

    // Reading from cursor 0 after all three runs shows the stored records turned back into lists.
    // Each must equal what its commit returned at the time, even though A1 and C1 have since
    // changed.
    auto page = changes_since_page(state, 0, 0);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->deltas.size(), 3u);
    EXPECT_EQ(listed_delta(*page->deltas[0]), first);
    EXPECT_EQ(listed_delta(*page->deltas[1]), second);
    EXPECT_EQ(listed_delta(*page->deltas[2]), third);
    EXPECT_EQ(first.changed_cells[0].result, (CellCalculationResult(workbook::CellValue::number(6))));
    // The order is B1, C1, D1, then C2 in the second row. D1 has no formula text, so it holds an
    // issue, and C2 spills 2 * 2 = 4.
    EXPECT_TRUE(std::holds_alternative<CalculationIssue>(first.changed_cells[2].result));
    EXPECT_EQ(first.changed_cells[3].origin, CellOrigin::DynamicSpill);
    EXPECT_EQ(first.changed_cells[3].anchor, (workbook::SheetCell{1, 1, 3}));
    EXPECT_EQ(first.changed_cells[3].result, (CellCalculationResult(workbook::CellValue::number(4))));
    // The trim counts its four cells as if listed: with the later 3 + 2 (and
    // an empty fourth) a floor of six drops it and keeps the rest.
    ASSERT_EQ(second.changed_cells.size(), 3u);
    state.limits.min_retained_delta_cells = 6;
    snapshot.semantic_revision = 3;
    calculate_and_commit(CalculationMode::Full);
    // The counts are 4 + 3 + 2 + 0 = 9. Dropping the first leaves 5, which fits in 6, so the trim
    // stops there.
    EXPECT_EQ(state.delta_log.front()->cursor, 2u);
}

TEST_F(SessionTest, EverySessionErrorWithItsDetail)
{
    formula("A1", "1");
    formula("A2", "2");
    SharedCancellationFlag set;
    set.request_cancellation();
    EXPECT_EQ(plan_calculation(state, snapshot, CalculationMode::Auto, options, set).error(),
        failure(SessionErrorKind::Cancelled));
    // An incremental run needs an installed result to build on, and this session has none yet.
    EXPECT_EQ(run(CalculationMode::Incremental).error(), failure(SessionErrorKind::CalculationUninitialized));

    state.limits.max_evaluations = 1;
    EXPECT_EQ(run().error(), failure(SessionErrorKind::EvaluationLimitExceeded, "planned=2, limit=1"));
    state.limits.max_evaluations = 2;
    // The evaluations now fit, so the run goes on to its second limit: two new cells against a
    // delta of one.
    state.limits.max_delta_cells = 1;
    EXPECT_EQ(run().error(), failure(SessionErrorKind::DeltaLimitExceeded, "cells=2, limit=1"));
    state.limits.max_delta_cells = 2;

    auto done = run();
    ASSERT_TRUE(done.has_value());
    // The run is passed as a copy, so the same run can be offered again below. It was calculated
    // at revision 0, and the document is said to be at 4.
    EXPECT_EQ(commit_calculation(state, 4, *done).error(),
        failure(SessionErrorKind::StaleResult, "calculated=0, current=4"));
    // The run still carries the flag it was planned with. A cancellation that arrives after the
    // calculation has finished is therefore still noticed by the commit.
    done->flag.request_cancellation();
    EXPECT_EQ(commit_calculation(state, 0, *done).error(), failure(SessionErrorKind::Cancelled));
    // Refused commits install nothing and consume no cursor.
    EXPECT_FALSE(state.installed);
    EXPECT_EQ(state.next_delta_cursor, 1u);
    EXPECT_TRUE(state.delta_log.empty());

    calculate_and_commit();
    snapshot.semantic_revision = 0;
    // The installed result is replaced by an altered copy, which puts it ahead of the workbook.
    // Planning must refuse to build on a result from a later revision than the snapshot's.
    auto ahead = std::make_shared<CalculationResult>(*state.installed);
    ahead->revision = 3;
    state.installed = ahead;
    EXPECT_EQ(run().error(), failure(SessionErrorKind::StateRevisionMismatch, "calculation=3, workbook=0"));

    // The cursor after this one would wrap to zero and break the order that readers rely on, so
    // the commit is refused.
    state.next_delta_cursor = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(commit_calculation(state, 0, empty_run()).error(),
        failure(SessionErrorKind::DeltaLimitExceeded, "delta cursor exhausted"));
    // A page above the maximum is refused and not cut down to 100.
    EXPECT_EQ(changes_since_page(state, 0, 101).error(),
        failure(SessionErrorKind::DeltaPageLimitExceeded, "requested=101, limit=100"));
}

TEST_F(SessionTest, RingEvictsTheOldestAndPagesFollowCursors)
{
    // The cursors run from 1 to 257 while the ring holds 256 deltas, so the first one is evicted.
    for (int i = 0; i < 257; ++i)
        ASSERT_TRUE(commit_calculation(state, 0, empty_run()).has_value());
    ASSERT_EQ(state.delta_log.size(), 256u);
    EXPECT_EQ(state.delta_log.front()->cursor, 2u);
    EXPECT_EQ(state.delta_log.back()->cursor, 257u);

    struct Case {
        std::uint64_t cursor;
        std::uint64_t page;
        std::size_t count;
        std::optional<std::uint64_t> next;
        std::uint64_t first_cursor;
    };
    // A cursor names the last delta a reader has seen, and the page starts after it. A page size
    // of 0 means 100. From 157 the page holds 158 to 257 and nothing is left, so there is no next
    // cursor. From 156 it ends at 256 and one remains. Cursor 0 starts at the oldest delta kept,
    // and a cursor at or past the newest gives an empty page without an error.
    const Case cases[] = {
        {0, 0, 100, 101, 2},
        {1, 0, 100, 101, 2},
        {101, 0, 100, 201, 102},
        {201, 0, 56, std::nullopt, 202},
        {157, 100, 100, std::nullopt, 158},
        {156, 100, 100, 256, 157},
        {257, 0, 0, std::nullopt, 0},
        {900, 5, 0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        auto page = changes_since_page(state, c.cursor, c.page);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->requested_cursor, c.cursor);
        EXPECT_EQ(page->deltas.size(), c.count);
        EXPECT_EQ(page->next_cursor, c.next);
        // An empty page has no front element to read.
        if (c.count > 0) {
            EXPECT_EQ(page->deltas.front()->cursor, c.first_cursor);
        }
    }
    // This commit evicts delta 2. A reader at 1 would miss it without knowing, so its cursor has
    // expired. A reader at 2 continues with 3 and loses nothing.
    ASSERT_TRUE(commit_calculation(state, 0, empty_run()).has_value());
    EXPECT_EQ(changes_since_page(state, 1, 0).error(),
        failure(SessionErrorKind::DeltaCursorExpired, "cursor=1, oldest=3"));
    EXPECT_EQ(changes_since_page(state, 2, 0)->deltas.size(), 100u);
}

TEST_F(SessionTest, TheRingOfLargeDeltasStaysBoundedByTheWorkbook)
{
    // A column of formulas replaced again and again: each delta changes every
    // cell of it, and the ring keeps only as many cells as the limits allow.
    state.limits.min_retained_delta_cells = 100;
    constexpr std::uint32_t rows = 40;
    for (std::uint32_t row = 1; row <= rows; ++row)
        number("A" + std::to_string(row), row);
    for (std::uint32_t cycle = 0; cycle < 30; ++cycle) {
        // The factor runs through 2 to 6, so it differs from the cycle before, and every cell of
        // the column gets a new value in each cycle.
        for (std::uint32_t row = 1; row <= rows; ++row)
            formula("B" + std::to_string(row), "A" + std::to_string(row) + "*" + std::to_string(cycle % 5 + 2));
        snapshot.semantic_revision = cycle;
        state.topology_changed = true;
        CalculationDelta delta = calculate_and_commit();
        ASSERT_EQ(delta.changed_cells.size(), rows) << cycle;
    }
    std::uint64_t retained = 0;
    for (const auto& delta : state.delta_log)
        retained += changed_cell_count(*delta) + delta->removed_materialized_cells.size();
    // The calculation holds 40 cells; the floor of 100 keeps two deltas.
    EXPECT_EQ(state.delta_log.size(), 2u);
    EXPECT_EQ(retained, 2u * rows);
    EXPECT_EQ(state.delta_log.back()->cursor, 30u);
    // With the calculation's own 40 cells as the bound, the newest delta is kept alone.
    state.limits.min_retained_delta_cells = 1;
    // Only B1 changes, from 1 * 6 to 1 * 100, so the new delta has one cell. Together with the 40
    // of the delta before it that makes 41, one more than the calculation's own 40, and the older
    // delta is dropped.
    formula("B1", "A1*100");
    snapshot.semantic_revision = 31;
    state.topology_changed = true;
    calculate_and_commit(CalculationMode::Full);
    EXPECT_EQ(state.delta_log.size(), 1u);
}

TEST_F(SessionTest, CancelledFromAnotherThreadEndsPromptlyAndChangesNothing)
{
    // A long chain: each formula reads the one above it.
    number("A1", 1);
    for (std::uint32_t row = 2; row <= 20000; ++row)
        formula("A" + std::to_string(row), "A" + std::to_string(row - 1) + "+1");
    SharedCancellationFlag flag;
    auto plan = plan_calculation(state, snapshot, CalculationMode::Auto, options, flag);
    ASSERT_TRUE(plan.has_value());
    // The worker writes this variable and the main thread reads it only after the join. That order
    // is what allows both threads to use it without a lock.
    std::expected<CalculationRunResult, SessionError> outcome = std::unexpected(failure(SessionErrorKind::Cancelled));
    std::thread worker([&] { outcome = run_calculation(std::move(*plan)); });
    // The pause is meant to let the run get under way. How far it gets depends on the machine, so
    // the test accepts both a run that was stopped and one that had already finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto cancelled_at = std::chrono::steady_clock::now();
    flag.request_cancellation();
    worker.join();
    const auto waited = std::chrono::steady_clock::now() - cancelled_at;
    // The bound is generous, so that a slow machine does not fail it.
    EXPECT_LT(waited, std::chrono::seconds(2));
    // A run that finished before the request still carries the cancelled flag, and it is then the
    // commit that must refuse it. Either way nothing is installed and no cursor is used.
    if (outcome) {
        EXPECT_EQ(commit_calculation(state, 0, std::move(*outcome)).error(), failure(SessionErrorKind::Cancelled));
    } else {
        EXPECT_EQ(outcome.error(), failure(SessionErrorKind::Cancelled));
    }
    EXPECT_FALSE(state.installed);
    EXPECT_EQ(state.next_delta_cursor, 1u);
}

TEST_F(SessionTest, EditHooksFeedThePendingSetAndTheCommitClearsIt)
{
    formula("A1", "1");
    calculate_and_commit();
    // The three hooks fill three separate parts of the state: the pending set, the input flag and
    // the topology flag. A single commit has to clear all of them, or the next plan would repeat
    // work already done.
    mark_dirty_formulas(state, {workbook::SheetCell{1, 1, 1}});
    mark_inputs_changed(state);
    mark_topology_changed(state);
    EXPECT_EQ(state.pending_dirty.size(), 1u);
    calculate_and_commit();
    EXPECT_TRUE(state.pending_dirty.empty());
    EXPECT_FALSE(state.inputs_changed);
    EXPECT_FALSE(state.topology_changed);
}

TEST_F(SessionTest, PlanningFollowsTheDecisionTables)
{
    number("A1", 1);
    formula("B1", "A1*2");
    formula("C1", "B1+1");
    formula("D1", "5");
    auto plan_of = [&](CalculationMode mode, const CalculationOptions& request) {
        return plan_calculation(state, snapshot, mode, request, SharedCancellationFlag());
    };
    // The table below needs an installed result and the kept incremental state. Without them every
    // request would be planned as an initial calculation or refused.
    calculate_and_commit();
    ASSERT_TRUE(state.incremental);

    // Both requests differ from the options of the installed result, but not alike. Another serial
    // changes values only, so the kept analysis still serves. Another limit forces it to be
    // rebuilt.
    CalculationOptions other_serial = options;
    other_serial.today_serial = 45000;
    CalculationOptions other_limits = options;
    other_limits.limits.max_array_cells = 7;
    struct Case {
        const char* name;
        CalculationMode mode;
        const CalculationOptions* request;
        ResultKeySet dirty;
        bool topology;
        CalculationReason reason;
        bool full;
        bool rebuild;
    };
    // The workbook has three formulas, B1, C1 and D1, and a key reads as sheet id, row, column.
    // Two dirty formulas are still a subset, while three cover the workbook and turn the run into
    // a full one. A full run does not imply a rebuild: that is asked for only when the topology or
    // the limits change.
    const Case cases[] = {
        {"nothing changed", CalculationMode::Auto, &options, {}, false, CalculationReason::NoDirtyFormulas, false,
            false},
        {"a dirty subset", CalculationMode::Auto, &options, {{1, 1, 2}}, false, CalculationReason::DirtySubset, false,
            false},
        {"one less than all", CalculationMode::Auto, &options, {{1, 1, 2}, {1, 1, 3}}, false,
            CalculationReason::DirtySubset, false, false},
        {"all formulas dirty", CalculationMode::Auto, &options, {{1, 1, 2}, {1, 1, 3}, {1, 1, 4}}, false,
            CalculationReason::DirtySetCoversWorkbook, true, false},
        {"other serials", CalculationMode::Auto, &other_serial, {}, false, CalculationReason::OptionsChanged, true,
            false},
        {"other limits", CalculationMode::Auto, &other_limits, {}, false, CalculationReason::OptionsChanged, true,
            true},
        {"topology changed", CalculationMode::Auto, &options, {{1, 1, 2}}, true, CalculationReason::TopologyChanged,
            true, true},
        {"full requested", CalculationMode::Full, &options, {}, false, CalculationReason::FullRequested, true, false},
        {"incremental requested", CalculationMode::Incremental, &options, {{1, 1, 2}}, false,
            CalculationReason::IncrementalRequested, false, false},
        {"incremental with nothing dirty", CalculationMode::Incremental, &options, {}, false,
            CalculationReason::NoDirtyFormulas, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pending state is written directly for each row. Planning does not consume it and
        // nothing is committed in the loop, so one row cannot affect the next.
        state.pending_dirty = c.dirty;
        state.topology_changed = c.topology;
        auto plan = plan_of(c.mode, *c.request);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->reason, c.reason);
        EXPECT_EQ(plan->full_evaluation, c.full);
        EXPECT_EQ(plan->rebuild, c.rebuild);
        EXPECT_EQ(plan->incremental, state.incremental);
        // Only an incremental plan is held to evaluate exactly the pending formulas.
        if (!c.full) {
            EXPECT_EQ(plan->planned, c.dirty);
        }
    }
    state.pending_dirty.clear();
    state.topology_changed = true;
    // What makes an automatic request fall back to a full run makes an explicit incremental one
    // fail. The caller asked for a cheap run and is told why it cannot have one.
    EXPECT_EQ(plan_of(CalculationMode::Incremental, options).error(),
        failure(SessionErrorKind::IncrementalUnsafe, "formula, name, sheet, or calculation topology changed"));
    state.topology_changed = false;
    EXPECT_EQ(plan_of(CalculationMode::Incremental, other_serial).error(),
        failure(SessionErrorKind::IncrementalUnsafe, "calculation options changed"));
    EXPECT_EQ(plan_of(CalculationMode::Incremental, other_limits).error(),
        failure(SessionErrorKind::IncrementalUnsafe, "calculation options changed"));

    // A formula reaching INDIRECT makes input edits fall back to a full run.
    formula("E1", "INDIRECT(\"A1\")");
    mark_topology_changed(state);
    calculate_and_commit();
    // INDIRECT finds its target from a text at run time, so the dependencies known beforehand may
    // not be complete, and the topology is not static.
    ASSERT_FALSE(state.incremental->static_topology);
    mark_changed_cells(state, snapshot, {{1, 1, 1}});
    auto dynamic = plan_of(CalculationMode::Auto, options);
    ASSERT_TRUE(dynamic.has_value());
    EXPECT_EQ(dynamic->reason, CalculationReason::DynamicTopology);
    EXPECT_TRUE(dynamic->full_evaluation);
    // The parsed formulas are still valid. Only the choice of what to evaluate cannot be trusted,
    // so everything is evaluated without rebuilding the analysis.
    EXPECT_FALSE(dynamic->rebuild);
    EXPECT_EQ(plan_of(CalculationMode::Incremental, options).error(),
        failure(SessionErrorKind::IncrementalUnsafe,
            "dynamic dependency or spill topology requires full recalculation"));
}

// Edits marked one at a time, each reaching keys before, among and after the
// ones already pending, leave the pending set one analysis of them all gives.
TEST_F(SessionTest, EditsMarkedOneByOneLeaveThePendingSetOfTheirJointImpact)
{
    for (std::uint32_t row = 1; row <= 4; ++row) {
        const std::string r = std::to_string(row);
        number("A" + r, row);
        formula("B" + r, "A" + r + "*2");
    }
    formula("C1", "B1+B3");
    formula("C2", "SUM(B2:B4)");
    calculate_and_commit();
    // X9 is read by no formula. Marking it must leave the pending set as it was, and on its own it
    // must give an empty one.
    const ResultKey a1{1, 1, 1}, a2{1, 2, 1}, a3{1, 3, 1}, a4{1, 4, 1}, x9{1, 9, 24};
    // In the first order A3 makes B3, C1 and C2 pending. A1 then adds B1 ahead of them, the
    // repeated A3 adds nothing, and A4 adds B4 at the end.
    const std::vector<std::vector<ResultKey>> orders = {{a3, a1, a3, a4}, {a4, a2, a1}, {a1, x9, a2}, {x9}};
    for (const std::vector<ResultKey>& order : orders) {
        SCOPED_TRACE(::testing::Message() << "first edit row " << order.front().row << ", " << order.size() << " edits");
        // A fresh state shares the installed result and the kept analysis but starts with nothing
        // pending, so each order is judged on its own.
        CalculationSessionState marked;
        marked.installed = state.installed;
        marked.incremental = state.incremental;
        std::vector<ResultKey> so_far;
        for (const ResultKey& edit : order) {
            so_far.push_back(edit);
            mark_changed_cells(marked, snapshot, {edit});
            // The comparison runs after every edit and not just after the last, so a set that goes
            // wrong and later happens to recover is still caught.
            EXPECT_EQ(marked.pending_dirty, analyze_change_impact(snapshot, *state.incremental,
                &state.installed->materialized_cells, so_far, &state.installed->formula_results));
        }
    }
}

TEST_F(SessionTest, ALiteralEditRecalculatesOnlyItsClosure)
{
    number("A1", 1);
    formula("B1", "A1*2");
    formula("C1", "B1+1");
    for (std::uint32_t row = 1; row <= 30; ++row)
        formula("D" + std::to_string(row), std::to_string(row));
    CalculationDelta first = calculate_and_commit();
    EXPECT_EQ(first.parsed_formula_count, 32u);

    number("A1", 4);
    snapshot.semantic_revision = 1;
    mark_changed_cells(state, snapshot, {{1, 1, 1}});
    // The closure is followed at marking time: B1 reads A1, and C1 reads B1. The thirty formulas
    // in column D read neither and stay out.
    EXPECT_EQ(state.pending_dirty, (ResultKeySet{{1, 1, 2}, {1, 1, 3}}));
    CalculationDelta second = calculate_and_commit();
    EXPECT_EQ(second.mode, DeltaMode::Incremental);
    EXPECT_EQ(second.reason, CalculationReason::DirtySubset);
    EXPECT_EQ(second.dirty_count, 2u);
    EXPECT_EQ(second.evaluated_count, 2u);
    // The incremental run uses the formulas parsed the first time.
    EXPECT_EQ(second.parsed_formula_count, 0u);
    ASSERT_EQ(second.changed_cells.size(), 2u);
    // With A1 at 4, B1 is 8 and C1 is 9.
    EXPECT_EQ(second.changed_cells[1].result,
        (CellCalculationResult(workbook::CellValue::number(9))));
    EXPECT_TRUE(second.removed_materialized_cells.empty());
    // The results that were not recalculated are carried over, so the installed result is complete
    // and not just the two new cells.
    EXPECT_EQ(state.installed->formula_results.size(), 32u);
    EXPECT_TRUE(state.pending_dirty.empty());
}

TEST_F(SessionTest, ARunningColumnPickedByPositionRecalculatesIncrementallyAsAFullRunDoes)
{
    // Each A cell picks the B cell above from B1:B4, which holds the cells
    // that read it: the pick stays put while values change, so an edit keeps
    // the incremental road and reaches the rows below. C1 reads nothing edited.
    number("A1", 1);
    formula("B1", "A1*10");
    for (std::uint32_t row = 2; row <= 4; ++row) {
        formula("A" + std::to_string(row), "INDEX($B$1:$B$4,ROW()-1)+1");
        formula("B" + std::to_string(row), "A" + std::to_string(row) + "*10");
    }
    formula("C1", "5");
    calculate_and_commit();
    // The values climb row by row: B1 is 10, A2 is 11, B2 is 110, A3 is 111, B3 is 1110, A4 is
    // 1111 and B4 is 11110. If INDEX depended on the whole of B1:B4, these cells would form a
    // circle instead.
    EXPECT_EQ(state.installed->formula_results.at({1, 4, 2}),
        CellCalculationResult(workbook::CellValue::number(11110)));

    number("A1", 2);
    snapshot.semantic_revision = 1;
    mark_changed_cells(state, snapshot, {{1, 1, 1}});
    CalculationDelta edited = calculate_and_commit();
    EXPECT_EQ(edited.mode, DeltaMode::Incremental);
    EXPECT_EQ(edited.reason, CalculationReason::DirtySubset);
    // B1 and the A and B cells of rows 2 to 4 make seven. C1 is left alone.
    EXPECT_EQ(edited.evaluated_count, 7u);
    // A second session with no history runs the same snapshot in full and serves as the reference
    // for the incremental result.
    CalculationSessionState full_state;
    auto plan = plan_calculation(full_state, snapshot, CalculationMode::Full, options, SharedCancellationFlag());
    ASSERT_TRUE(plan.has_value());
    auto done = run_calculation(std::move(*plan));
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(commit_calculation(full_state, snapshot.semantic_revision, std::move(*done)).has_value());
    EXPECT_EQ(state.installed->formula_results, full_state.installed->formula_results);
    EXPECT_EQ(state.installed->formula_results.at({1, 4, 2}),
        CellCalculationResult(workbook::CellValue::number(21110)));
}

TEST_F(SessionTest, KeptDecimalsReadBackExactlyInALaterRun)
{
    // Each B cell reads its A cell's kept decimal in the incremental run: a
    // positive, a negative and a mantissa past 64 bits. The float alone would
    // leave the first two off zero, and the third's decimal off the full run's.
    number("C1", 1);
    formula("A1", "0.1+0.2");
    formula("A2", "-0.1-0.2");
    formula("A3", "12345678901234567890.1+0.2");
    formula("B1", "A1-0.3+C1");
    formula("B2", "A2+0.3+C1");
    formula("B3", "A3-12345678901234567890.3+C1");
    calculate_and_commit();

    number("C1", 0);
    snapshot.semantic_revision = 1;
    mark_changed_cells(state, snapshot, {{1, 1, 3}});
    CalculationDelta edited = calculate_and_commit();
    EXPECT_EQ(edited.mode, DeltaMode::Incremental);
    // Only B1, B2 and B3 run again. Had the A cells been evaluated too, the test would not show
    // that their decimals were read back.
    EXPECT_EQ(edited.evaluated_count, 3u);
    CalculationSessionState full_state;
    auto plan = plan_calculation(full_state, snapshot, CalculationMode::Full, options, SharedCancellationFlag());
    ASSERT_TRUE(plan.has_value());
    auto done = run_calculation(std::move(*plan));
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(commit_calculation(full_state, snapshot.semantic_revision, std::move(*done)).has_value());
    // The first two rows have a known answer, zero. The third is held to the full run alone,
    // through the results and the decimals.
    for (std::uint32_t row = 1; row <= 2; ++row)
        EXPECT_EQ(state.installed->formula_results.at({1, row, 2}),
            CellCalculationResult(workbook::CellValue::number(0)));
    EXPECT_EQ(state.installed->formula_results, full_state.installed->formula_results);
    EXPECT_EQ(state.installed->decimals, full_state.installed->decimals);
    // Three decimals for the A cells and three for the B cells.
    EXPECT_EQ(state.installed->decimals.size(), 6u);
}

TEST_F(SessionTest, AResizedTableFallsBackToAFullRebuild)
{
    workbook::WorkbookParts parts;
    parts.sheets.push_back(workbook::new_sheet(1, workbook::new_sheet_name("Sheet1").value()));
    std::vector<workbook::TableColumn> columns = {
        workbook::TableColumn{1, "Amount", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    parts.sheets[0].tables.push_back(workbook::new_table(3, workbook::new_table_name("T").value(),
        workbook::new_table_name("T").value(), workbook::CellRange{{1, 1}, {3, 1}}, 1, 0, std::move(columns))
                                         .value());
    // The test brings its own workbook, because the table has to be there before the formula that
    // names it is planned.
    snapshot = workbook::build_snapshot(std::move(parts)).value();
    number("A2", 1);
    number("A3", 2);
    formula("C1", "SUM(T[Amount])");
    calculate_and_commit();
    ASSERT_EQ(state.incremental->table_digests.size(), 1u);

    // The range is altered without telling the session, so no flag is set. Planning has to find
    // the change itself by comparing the table with the digest kept from the last run.
    snapshot.sheets[0].tables[0].range.end.row = 4;
    auto plan = plan_calculation(state, snapshot, CalculationMode::Auto, options, SharedCancellationFlag());
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->reason, CalculationReason::TopologyChanged);
    // SUM(T[Amount]) was resolved to the old rows, so the kept analysis cannot be used again.
    EXPECT_TRUE(plan->rebuild);
    EXPECT_EQ(run(CalculationMode::Incremental).error(),
        failure(SessionErrorKind::IncrementalUnsafe, "formula, name, sheet, or calculation topology changed"));
}

// The plan's copy shares the document's cell blocks: edits made after
// planning, into a block the copy shares or a new one, never reach the run, which calculates the planned revision; the document keeps them.
TEST_F(SessionTest, EditsAfterPlanningDoNotReachThePlannedRun)
{
    number("A1", 2);
    // Enough rows to reach well past the first ones, so that a later edit at row 1400 lies far
    // from the one at A1.
    for (std::uint32_t row = 2; row <= 1500; ++row)
        number("A" + std::to_string(row), 1);
    formula("B1", "A1*10");
    formula("B2", "SUM(A1:A1500)");
    // D1 reads nothing that is edited. Without it every formula would be dirty, and the plan would
    // be a full run instead of the incremental one tested here.
    formula("D1", "7");
    calculate_and_commit();
    number("A1", 3);
    snapshot.semantic_revision = 1;
    mark_changed_cells(state, snapshot, {{1, 1, 1}});
    auto plan = plan_calculation(state, snapshot, CalculationMode::Auto, options, SharedCancellationFlag());
    ASSERT_TRUE(plan.has_value());
    ASSERT_FALSE(plan->full_evaluation);
    // The edits come between planning and running: one to a cell the plan's own edit touched, one
    // further down the summed range and one in a place that was empty.
    number("A1", 5);
    number("A1400", 100);
    number("C3000", 7);
    auto done = run_calculation(std::move(*plan));
    ASSERT_TRUE(done.has_value());
    const CellResults& results = done->result->formula_results;
    EXPECT_EQ(results.find(ResultKey{1, 1, 2})->second,
        (std::variant<workbook::CellValue, CalculationIssue>(workbook::CellValue::number(30))));
    // The planned revision has A1 at 3 and 1499 ones, which make 1502. If the later edits leaked
    // in, B1 would be 50 and B2 would be 1603.
    EXPECT_EQ(results.find(ResultKey{1, 2, 2})->second,
        (std::variant<workbook::CellValue, CalculationIssue>(workbook::CellValue::number(1502))));
    EXPECT_EQ(snapshot.sheets[0].cells.find(1, 1)->value(), workbook::CellValue::number(5));
    EXPECT_EQ(snapshot.sheets[0].cells.find(1400, 1)->value(), workbook::CellValue::number(100));
}

TEST_F(SessionTest, ACancelledIncrementalRunLeavesTheSessionAsItWas)
{
    number("A1", 1);
    formula("B1", "A1*2");
    formula("C1", "B1+A1");
    formula("D1", "7");
    calculate_and_commit();
    number("A1", 3);
    mark_changed_cells(state, snapshot, {{1, 1, 1}});
    // The pointers are kept to check below that the very same objects are still installed, not
    // merely equal ones. The pending set is copied by value, since it could be altered in place.
    const auto installed = state.installed;
    const auto incremental = state.incremental;
    const auto dirty = state.pending_dirty;
    auto plan = plan_calculation(state, snapshot, CalculationMode::Auto, options, SharedCancellationFlag());
    ASSERT_TRUE(plan.has_value());
    ASSERT_FALSE(plan->full_evaluation);
    // Cancelled after planning has succeeded, so it is the run that has to notice. The edit stays
    // pending, and a later calculation can still pick it up.
    plan->flag.request_cancellation();
    EXPECT_EQ(run_calculation(std::move(*plan)).error(), failure(SessionErrorKind::Cancelled));
    EXPECT_EQ(state.installed, installed);
    EXPECT_EQ(state.incremental, incremental);
    EXPECT_EQ(state.pending_dirty, dirty);
    EXPECT_EQ(state.delta_log.size(), 1u);
}

/// The change impact as a walk of every formula's targets, the workbook's
/// recorded spill ranges and the dependents rebuilt from the precedents: what
/// the reverse index must answer.
ResultKeySet impact_by_walking(const WorkbookSnapshot& workbook, const IncrementalState& state,
    const CalculatedCells& earlier, const std::vector<ResultKey>& changed)
{
    // Edits arrive with sheet ids, while the dependency targets use sheet positions. The cells are
    // translated once here so that the tests below can compare them directly.
    std::set<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>> edited;
    std::set<FormulaKey> dirty;
    for (const ResultKey& cell : changed) {
        edited.insert({workbook.sheet_ids.at(cell.sheet_id), cell.row, cell.column});
        auto found = earlier.find(cell);
        // An edit to a cell that a spill had filled also concerns the formula that spilled there,
        // so its anchor becomes dirty.
        if (found != earlier.end() && found->second.origin == CellOrigin::DynamicSpill)
            dirty.insert({workbook.sheet_ids.at(found->second.anchor.sheet_id), found->second.anchor.row,
                found->second.anchor.column});
    }
    // Tells whether an edited cell lies in the box. All bounds are inclusive.
    auto holds = [&](std::uint64_t first_sheet, std::uint64_t last_sheet, std::uint32_t first_row,
                     std::uint32_t first_column, std::uint32_t last_row, std::uint32_t last_column) {
        return std::ranges::any_of(edited, [&](const auto& cell) {
            const auto& [sheet, row, column] = cell;
            return sheet >= first_sheet && sheet <= last_sheet && row >= first_row && row <= last_row
                && column >= first_column && column <= last_column;
        });
    };
    for (std::uint64_t position = 0; position < workbook.sheets.size(); ++position) {
        const workbook::Sheet& sheet = workbook.sheets[position];
        sheet.formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
            const workbook::FormulaCell formula = sheet.cells.find(row, column)->formula();
            // A recorded range counts even when the formula did not fill it last time. Clearing a
            // cell that was in the way of a spill must make the formula run again, although no
            // spilled cell points back to it.
            if (const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&formula.kind); dynamic && dynamic->range)
                if (holds(position, position, dynamic->range->start.row, dynamic->range->start.column,
                        dynamic->range->end.row, dynamic->range->end.column))
                    dirty.insert({position, row, column});
        });
    }
    for (const auto& [key, targets] : state.dependency_targets) {
        for (const DependencyTarget& target : targets) {
            // Other kinds of target leave this false, so they do not make a formula dirty here.
            bool touched = false;
            if (const auto* area = std::get_if<AreaDependency>(&target)) {
                const ReferenceArea& a = area->area;
                touched = holds(a.span.first, a.span.last, a.first_row, a.first_column, a.last_row, a.last_column);
            } else if (const auto* one = std::get_if<CellDependency>(&target)) {
                touched = edited.contains({one->cell.sheet, one->cell.row, one->cell.column});
            } else if (const auto* anchor = std::get_if<SpillAnchorDependency>(&target)) {
                touched = edited.contains({anchor->cell.sheet, anchor->cell.row, anchor->cell.column});
            } else if (const auto* text = std::get_if<FormulaTextDependency>(&target)) {
                touched = edited.contains({text->cell.sheet, text->cell.row, text->cell.column});
            }
            if (touched)
                dirty.insert(key);
        }
    }
    const DependencyMap lists = *detail::kept_lists(state, nullptr, NeverCancelled{});
    // Repeats until a whole pass adds nothing, so the order of the map does not matter. A pass
    // that adds a formula early cannot have the flag cleared again, because a key is inserted only
    // when it was not there and the insertion then reports true. Keys are never taken out, which
    // is why the loop ends.
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& [key, precedents] : lists)
            if (!dirty.contains(key) && std::ranges::any_of(precedents, [&](const FormulaKey& p) { return dirty.contains(p); }))
                grown = dirty.insert(key).second;
    }
    std::vector<ResultKey> result;
    // Positions are turned back into sheet ids, the form in which the impact analysis reports its
    // keys.
    for (const FormulaKey& key : dirty)
        result.push_back({workbook.sheets[key.sheet].id, key.row, key.column});
    return ResultKeySet(std::move(result));
}

TEST_F(SessionTest, RandomEditsRecalculatedIncrementallyMatchAFullRecalculation)
{
    // The sheet mixes the kinds of dependency an edit can travel along: plain cells, areas, a
    // whole column, spills and their anchors, an array formula, a defined name, a second sheet, a
    // cycle and a cell behind it. The IF in column B gives both of its outcomes as the A cells
    // pass 6.
    for (std::uint32_t row = 1; row <= 12; ++row) {
        const std::string r = std::to_string(row);
        number("A" + r, row);
        formula("B" + r, "A" + r + "*2+IF(A" + r + ">6,1,0)");
    }
    formula("C1", "SUM(A1:A6)");
    formula("C2", "SUM(B:B)");
    formula("C3", "AVERAGE(A1:B12)+Sheet2!A1");
    formula("C4", "ISFORMULA(A3)");
    dynamic_formula("D1", "A1:A3*10", "D1:D3");
    formula("C5", "SUM(D1#)");
    dynamic_formula("F1", "A4:A6+0.5", "F1:F3");
    formula("C6", "F2+1");
    formula("E1", "E2+A7");      // circular with E2
    formula("E2", "E1+1");
    formula("E3", "E1*2");       // blocked behind the cycle
    formula("E4", "A8/A9");
    formula("E5", "\"n\"&A10");
    array_formula("G1:G2", "A1:A2*3");
    define("Rate", "Sheet1!$A$12");
    formula("C7", "SUM(G1:G2)+Rate");
    formula("A1", "Sheet1!C1", 1);
    number("A2", 5, 1);
    formula("A3", "A2*A11", 1);

    // Both sessions read the same snapshot and see the same edits. One calculates incrementally
    // and the other in full, and their results must never part.
    CalculationSessionState full_state;
    auto commit_into = [&](CalculationSessionState& target, CalculationMode mode) {
        auto plan = plan_calculation(target, snapshot, mode, options, SharedCancellationFlag());
        EXPECT_TRUE(plan.has_value());
        auto done = run_calculation(std::move(*plan));
        EXPECT_TRUE(done.has_value());
        auto delta = commit_calculation(target, snapshot.semantic_revision, std::move(*done));
        EXPECT_TRUE(delta.has_value());
        return *delta;
    };
    commit_into(state, CalculationMode::Auto);
    commit_into(full_state, CalculationMode::Full);

    // Literal cells only: a formula written is a topology change, recalculated in full anyway.
    const std::vector<std::pair<std::string, std::uint64_t>> editable = {{"A1", 0}, {"A2", 0}, {"A3", 0}, {"A4", 0},
        {"A5", 0}, {"A6", 0}, {"A7", 0}, {"A8", 0}, {"A9", 0}, {"A10", 0}, {"A11", 0}, {"A12", 0}, {"D2", 0},
        {"F3", 0}, {"X5", 0}, {"A2", 1}, {"B9", 1}};
    // A fixed seed with plain remainders gives the same edits on every platform. The standard
    // fixes the generator's numbers, but not those of its distributions.
    std::mt19937 random(20261215);
    for (int step = 0; step < 80; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<ResultKey> changed;
        // One to three edits, and the same cell may be drawn twice in a step.
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int edit = 0; edit < edits; ++edit) {
            const auto& [a1, sheet] = editable[random() % editable.size()];
            const FormulaKey key = cell(a1, sheet);
            switch (random() % 5) {
            case 0:
                workbook::remove_cell(snapshot.sheets[sheet], key.row, key.column);
                workbook::used_range(snapshot.sheets[sheet]);
                break;
            case 1: store(key, workbook::CellValue::text("t" + std::to_string(random() % 3))); break;
            case 2: store(key, workbook::CellValue::logical(random() % 2 == 0)); break;
            // Two of the five draws land here. The numbers run from -3 to 9, so zero turns up as a
            // divisor in E4, and column A falls on both sides of the 6 that column B tests.
            default: store(key, workbook::CellValue::number(static_cast<double>(random() % 13) - 3)); break;
            }
            changed.push_back({snapshot.sheets[sheet].id, key.row, key.column});
        }
        ++snapshot.semantic_revision;
        // Compared before the commit, because both sides need the result the edits were made
        // against, including where the spills were at that time.
        EXPECT_EQ(analyze_change_impact(snapshot, *state.incremental, &state.installed->materialized_cells, changed),
            impact_by_walking(snapshot, *state.incremental, state.installed->materialized_cells, changed));
        mark_changed_cells(state, snapshot, changed);
        mark_changed_cells(full_state, snapshot, changed);
        // The pass over every formula with every earlier result seeded evaluates what the run must.
        const CalculationResult& installed = *state.installed;
        // This has to run before the commit, which clears the pending set and replaces the
        // installed result that it reads. It serves as the reference for the number of
        // evaluations.
        auto seeded_everything = evaluate_incremental(snapshot, options, *state.incremental,
            EarlierResults{installed.formula_results, installed.materialized_cells, installed.decimals},
            &state.pending_dirty, NeverCancelled{});
        ASSERT_TRUE(seeded_everything.has_value());

        const CalculationDelta incremental = commit_into(state, CalculationMode::Auto);
        EXPECT_EQ(incremental.evaluated_count, seeded_everything->evaluated_formula_count);
        // The run derived its array ranges and column extents from the kept ones: a fresh walk's.
        ASSERT_TRUE(state.array_ranges);
        auto walked = collect_snapshot_array_ranges(snapshot, NeverCancelled{});
        // The ranges and extents kept by the session are carried from run to run, so a mistake in
        // one step would stay in all later ones. Comparing them with a fresh walk in every step
        // shows where it began.
        EXPECT_EQ(state.array_ranges->ranges->array_ranges, walked->array_ranges);
        EXPECT_EQ(state.array_ranges->ranges->column_extents, walked->column_extents);
        const CalculationDelta full = commit_into(full_state, CalculationMode::Full);
        EXPECT_EQ(incremental.mode, DeltaMode::Incremental);
        const CalculationReason reason = incremental.reason;
        // Both reasons can occur, since a step may edit only cells that no formula reads.
        EXPECT_TRUE(reason == CalculationReason::DirtySubset || reason == CalculationReason::NoDirtyFormulas)
            << calculation_reason_text(reason);
        EXPECT_EQ(state.installed->formula_results, full_state.installed->formula_results);
        EXPECT_EQ(state.installed->materialized_cells, full_state.installed->materialized_cells);
        EXPECT_EQ(state.installed->decimals, full_state.installed->decimals);
        // The full run evaluates every formula but still reports only what differs from its
        // previous result, so the two deltas must agree cell by cell.
        EXPECT_EQ(incremental.changed_cells, full.changed_cells);
        EXPECT_EQ(incremental.removed_materialized_cells, full.removed_materialized_cells);
        EXPECT_EQ(incremental.result_revision, full.result_revision);
    }
    // The workbook kept its cycle, its blocked cell and its spills throughout.
    EXPECT_EQ(full_state.installed->formula_results.at({1, 1, 5}),
        CellCalculationResult(CalculationIssue{CalculationIssueKind::CircularReference, std::nullopt}));
    // E3 reads E1 without being part of the cycle, so it is blocked and not circular.
    EXPECT_EQ(full_state.installed->formula_results.at({1, 3, 5}),
        CellCalculationResult(CalculationIssue{CalculationIssueKind::BlockedByUpstream, std::nullopt}));
}

} // namespace
} // namespace brindlex::calculation::testing
