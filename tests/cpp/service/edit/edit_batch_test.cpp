/*
 * Checks how a batch of edits reaches a workbook session: preparing tests the batch against an
 * expected revision and builds the result, and installing writes it and moves the revision on by
 * one. Most tests build the same small workbook, send a batch through both steps, then inspect the
 * document, the revision and the pending calculation state. Others stop between the steps, to show
 * that preparing leaves the session alone and that installing can still refuse. The rest compare
 * the in-place write with a copied draft, follow errors through their mapping, and interleave an
 * edit with a calculation.
 */
#include "brindlex/service/edit/edit_batch.h"

#include "brindlex/draft/batch/table_edit/materialization_budget.h"
#include "brindlex/service/calculation.h"
#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace brindlex;
using namespace brindlex::service;
using draft::EditOperation;
using service_test::calculate_once;
using service_test::make_session;
using workbook::CellValue;

// Rows and columns count from 1, so set_number(1, 2, 4) writes B1. The default sheet id 1 is the
// sample's only sheet; another id, such as 77, gives an operation that preparation refuses.
EditOperation set_number(std::uint32_t row, std::uint32_t column, double number, workbook::SheetId sheet = 1)
{
    return draft::SetValue{sheet, workbook::CellAddress{row, column}, CellValue::number(number)};
}

/// A1, A2 inputs; B1 and B2 depend on them, C1 and C2 do not depend on A1.
WorkbookSession sample()
{
    // The formulas calculate to B1 = 2+3 = 5, B2 = 10, C1 = 6 and C2 = 1. The dirty sets,
    // evaluation counts and values expected in the tests rest on these cells and links.
    return make_session({{"S", {{"A1", 2.0}, {"A2", 3.0}, {"B1", std::string("=A1+A2")}, {"B2", std::string("=B1*2")},
                                {"C1", std::string("=A2*2")}, {"C2", std::string("=1")}}}});
}

// Runs both steps back to back, so no other edit can move the revision between them. Installing
// fails with a plain session error, which is wrapped here so that callers see one error type for
// either step.
std::expected<draft::DraftChangeSummary, EditBatchError> apply_batch(WorkbookSession& session, std::uint64_t expected,
                                                                    std::vector<EditOperation> operations)
{
    auto prepared = prepare_edit_batch(session, expected, std::move(operations));
    if (!prepared)
        return std::unexpected(std::move(prepared).error());
    auto installed = install_edit_batch(session, std::move(*prepared));
    if (!installed)
        return std::unexpected(EditBatchError(std::move(installed).error()));
    return std::move(*installed);
}

/// The session error's code and detail, or the validation error's code.
std::pair<std::string, std::string> error_of(const EditBatchError& error)
{
    // A session error without a detail gives an empty string, so a test can compare the pair
    // directly. Whatever is not a session error is taken to be a validation error; std::get throws
    // if it is not.
    if (const auto* session_error = std::get_if<calculation::SessionError>(&error))
        return {std::string(calculation::session_error_code(session_error->kind)), session_error->detail.value_or("")};
    return {std::string(std::get<workbook::ValidationError>(error).code()), ""};
}

double number_at(const WorkbookSession& session, std::uint32_t row, std::uint32_t column)
{
    // Usable only for a cell that exists on the first sheet and holds a value: the lookup result
    // is dereferenced unchecked, and std::get throws for a formula cell.
    return std::get<CellValue>(workbook::cell_at(session.document.model.sheets[0], row, column)->content).as_number();
}

TEST(EditBatch, RefusesTheRevisionBeforeCountingAndBoundsTheBatch)
{
    WorkbookSession session = sample();
    ASSERT_TRUE(apply_batch(session, 0, {set_number(1, 1, 5)}).has_value());
    ASSERT_EQ(session.semantic_revision(), 1u);

    std::vector<EditOperation> too_many(100001, set_number(1, 1, 5));
    struct Case {
        const char* name;
        std::uint64_t expected;
        std::vector<EditOperation> operations;
        std::string code;
        std::string detail;
    };
    std::vector<Case> cases;
    // Both stale cases also have a wrong size, so getting the revision mismatch proves that the
    // revision is compared before the operations are counted.
    cases.push_back({"stale revision, empty batch", 0, {}, "session.revision_mismatch", "expected=0, current=1"});
    cases.push_back({"stale revision, huge batch", 0, too_many, "session.revision_mismatch", "expected=0, current=1"});
    cases.push_back({"empty batch", 1, {}, "session.edit_batch_empty", ""});
    cases.push_back({"one operation too many", 1, too_many, "session.edit_batch_limit_exceeded",
                     "operations=100001, limit=100000"});
    for (Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The operations are moved out of the case, which is why the loop takes it by non-const
        // reference. Each case can be prepared only once.
        auto prepared = prepare_edit_batch(session, test.expected, std::move(test.operations));
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(error_of(prepared.error()), std::make_pair(test.code, test.detail));
    }

    // Exactly 100000 operations must pass. They go to column 5, outside the sample's columns A to
    // C, and each has its own row, so the changed cells number the same as the operations.
    std::vector<EditOperation> at_the_limit;
    for (std::uint32_t row = 1; row <= 100000; ++row)
        at_the_limit.push_back(set_number(row, 5, row));
    auto summary = apply_batch(session, 1, std::move(at_the_limit));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->applied_change_count, 100000u);
    EXPECT_EQ(summary->changed_cells.size(), 100000u);
    // The whole batch counts as one revision, from 1 to 2, however many operations it holds.
    EXPECT_EQ(session.semantic_revision(), 2u);
    EXPECT_EQ(number_at(session, 100000, 5), 100000.0);
}

TEST(EditBatch, ABatchFailingAtItsLastOperationChangesNothing)
{
    WorkbookSession session = sample();
    // The run comes before the batch so that the pending state checked at the end starts out
    // settled. It does not advance the revision, so the batch still expects 0.
    ASSERT_TRUE(calculate_once(session).has_value());
    const workbook::WorkbookDocument before = *workbook::copy_document_cancellable(session.document, NeverCancelled{});
    // The first two operations are valid and only the last names an unknown sheet. A value or a
    // new sheet leaking out of the refused batch would therefore show up in the comparison with
    // the copy.
    auto result = apply_batch(session, 0, {set_number(1, 1, 10), draft::AddSheet{*workbook::new_sheet_name("New")},
                                           set_number(1, 1, 1, 77)});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_of(result.error()).first, "validation.unknown_sheet_id");
    EXPECT_EQ(session.document, before);
    EXPECT_EQ(session.semantic_revision(), 0u);
    EXPECT_TRUE(session.calculation.pending_dirty.empty());
    EXPECT_FALSE(session.calculation.inputs_changed);
    EXPECT_FALSE(session.calculation.topology_changed);
}

TEST(EditBatch, ANumberEditMakesItsDependentsDirtyForAnIncrementalRun)
{
    WorkbookSession session = sample();
    ASSERT_TRUE(calculate_once(session).has_value());
    auto summary = apply_batch(session, 0, {set_number(1, 1, 4)});
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->result_revision, 1u);
    EXPECT_FALSE(summary->topology_changed);
    // Keys read sheet, row, column, so these are B1 and B2. B2 refers only to B1, which shows that
    // dirtiness passes along the chain; A1 is an input and is not listed.
    EXPECT_EQ(session.calculation.pending_dirty, (calculation::ResultKeySet{{1, 1, 2}, {1, 2, 2}}));
    EXPECT_TRUE(session.calculation.inputs_changed);
    EXPECT_FALSE(session.calculation.topology_changed);
    EXPECT_EQ(session.document.changes.edited_cells, (workbook::EditedCells{{{1, 1, 1}, workbook::CellEditState::ContentWritten}}));

    auto report = calculate_once(session);
    ASSERT_TRUE(report.has_value()) << report.error().code();
    EXPECT_EQ(report->mode, "incremental");
    EXPECT_EQ(report->reason, "dirty_subset");
    // Only B1 and B2 are evaluated again. C1 reads A2 and C2 is a constant, so neither follows A1.
    EXPECT_EQ(report->evaluated_count, 2u);
    // With A1 = 4, B1 becomes 4+3 = 7 and B2, the second changed cell, becomes 14.
    EXPECT_EQ(std::get<CellValueRecord>(report->changed_cells[1].result).number, 14.0);
}

TEST(EditBatch, FormulaAndDateSystemEditsChangeTheTopology)
{
    // The first case turns an input into a formula that reads C2, adding a link between cells. The
    // second addresses no cell at all, yet must have the same effect on the topology flag.
    const std::vector<EditOperation> cases[] = {
        {draft::SetFormula{1, {1, 1}, *workbook::new_formula_text("C2+1")}},
        {draft::SetDateSystem{workbook::DateSystem::Excel1904}},
    };
    for (const auto& operations : cases) {
        WorkbookSession session = sample();
        ASSERT_TRUE(calculate_once(session).has_value());
        auto summary = apply_batch(session, 0, operations);
        ASSERT_TRUE(summary.has_value());
        EXPECT_TRUE(session.calculation.topology_changed);
        EXPECT_TRUE(session.calculation.pending_dirty.empty());  // no impact analysis
        // The expected flag is taken from the summary, since the two cases need not agree: inputs
        // count as changed exactly when the summary lists calculation-changed cells.
        EXPECT_EQ(session.calculation.inputs_changed, !summary->calculation_changed_cells.empty());
        EXPECT_EQ(calculate_once(session)->reason, "topology_changed");
    }
}

TEST(EditBatch, InstallRefusesABatchPreparedAgainstAnOlderRevision)
{
    WorkbookSession session = sample();
    // Both batches are prepared at revision 0, so both pass the check made during preparation.
    // Installing the first moves the session to 1, and only the check inside the install can then
    // stop the second.
    auto first = prepare_edit_batch(session, 0, {set_number(1, 1, 8)});
    auto second = prepare_edit_batch(session, 0, {set_number(1, 1, 9)});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(number_at(session, 1, 1), 2.0);  // preparing changes nothing
    ASSERT_TRUE(install_edit_batch(session, std::move(*first)).has_value());
    auto refused = install_edit_batch(session, std::move(*second));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, calculation::SessionErrorKind::RevisionMismatch);
    EXPECT_EQ(refused.error().detail, "expected=0, current=1");
    // A1 keeps the 8 of the first batch; the refused 9 never lands.
    EXPECT_EQ(number_at(session, 1, 1), 8.0);
}

TEST(EditBatch, ACancelledBatchIsRefused)
{
    WorkbookSession session = sample();
    SharedCancellationFlag flag;
    flag.request_cancellation();
    // The body is called directly because it takes the cancellation flag as an argument. The flag
    // is raised beforehand, so the outcome does not depend on timing.
    auto prepared = apply_edit_batch_body(session, 0, {set_number(1, 1, 8)}, flag);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(error_of(prepared.error()), std::make_pair(std::string("session.cancelled"), std::string()));
}

TEST(EditBatch, DraftFailuresBecomeSessionOrModelErrors)
{
    using namespace brindlex::draft;
    struct Case {
        DraftEditError error;
        std::string code;
        std::string detail;
    };
    // Mind the argument order: the rewrite limit takes the actual amount first and then the limit
    // (300, 200), while the materialization limit takes the limit first and then the cell count
    // (1000000, 1000001).
    const Case cases[] = {
        {FormulaRewriteError(RewriteCancelled{}), "session.cancelled", ""},
        {FormulaRewriteError(RewriteLimitExceeded{RewriteLimitKind::SourceBytes, 300, 200}),
         "session.formula_rewrite_limit_exceeded", "kind=source_bytes, actual=300, limit=200"},
        {FormulaRewriteError(RewriteLimitExceeded{RewriteLimitKind::AstNodes, 11, 10}),
         "session.formula_rewrite_limit_exceeded", "kind=ast_nodes, actual=11, limit=10"},
        {TableMaterializationError(MaterializationLimitExceeded{1000000, 1000001}),
         "session.table_materialization_limit_exceeded", "cells=1000001, limit=1000000"},
        {TableMaterializationError(MaterializationCancelled{}), "session.cancelled", ""},
        {FormulaRewriteError(RewriteParseFailed{std::string("Sheet1!A1"), {2, 4}, calculation::SyntaxErrorKind::UnexpectedEnd}),
         "validation.formula_rewrite_parse_failed", ""},
        {workbook::ValidationError(workbook::ValidationErrorKind::LastVisibleSheet), "validation.last_visible_sheet", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.code + " " + test.detail);
        EditBatchError mapped = rewrite_formulas_for_edit(test.error);
        // This must come before the boundary conversion, which moves the mapped error away.
        EXPECT_EQ(error_of(mapped), std::make_pair(test.code, test.detail));
        InteropError boundary = interop_error_from_edit_batch(std::move(mapped));
        EXPECT_EQ(boundary.code(), test.code);
        EXPECT_EQ(boundary.source_code(), test.code);
        // The code's prefix decides the expected kind: "session." codes become State errors, and
        // the "validation." codes in the table become Validation errors.
        EXPECT_EQ(boundary.kind(), test.code.starts_with("session.") ? InteropErrorKind::State : InteropErrorKind::Validation);
    }
}

} // namespace

namespace {

/// What the copying path makes of the same batch: the draft and summary the
/// in-place write must equal.
draft::DraftBatch copied_draft(const WorkbookSession& session, std::vector<EditOperation> operations)
{
    const SharedCancellationFlag flag;
    draft::RewriteControl control{flag, {1000, 1000000, 1000000, 1000000}, {0, 0, 0, 0}};
    draft::MaterializationBudget budget{flag, 1000, 0};
    auto batch = draft::collect_draft_changes(session.document, std::move(operations), control, budget);
    // A fatal assertion cannot be used in a function that returns a value, so this only records a
    // failure. The operations passed in must be ones that collect successfully.
    EXPECT_TRUE(batch.has_value());
    return std::move(*batch);
}

TEST(EditBatch, ASingleValueWriteInPlaceEqualsTheCopiedDraft)
{
    struct Case {
        const char* name;
        EditOperation operation;
    };
    // The sample fills A1 to C2, so row 9, column 7 lies outside it. Writing 2 to A1 repeats its
    // present value, and row 1, column 2 is B1, which holds a formula.
    const Case cases[] = {
        {"a new cell widening the used range", set_number(9, 7, 1)},
        {"a new cell before the first row and column", set_number(1, 1, 5, 1)},
        {"an input overwritten", set_number(1, 1, 8)},
        {"the value already there", set_number(1, 1, 2)},
        {"a formula replaced by a value", set_number(1, 2, 4)},
        {"a text value", draft::SetValue{1, {3, 3}, CellValue::text("x")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkbookSession session = sample();
        // The journal already marks A1 with a number format, which a content write keeps.
        ASSERT_TRUE(apply_batch(session, 0,
                                {draft::SetNumberFormat{1, {1, 1}, 164, std::string("0.00"),
                                                        workbook::NumberFormatKind::Number}})
                        .has_value());
        ASSERT_TRUE(calculate_once(session).has_value());
        // The number format edit has already taken the session to revision 1, so the current
        // revision is read instead of assuming 0.
        const std::uint64_t revision = session.semantic_revision();
        // The copied draft is built from the live document, so it has to be made before the
        // install changes that document.
        draft::DraftBatch expected = copied_draft(session, {c.operation});
        auto prepared = prepare_edit_batch(session, revision, {c.operation});
        ASSERT_TRUE(prepared.has_value());
        // Without this check the test could pass with the in-place path never taken, comparing one
        // draft with another.
        EXPECT_TRUE(prepared->in_place.has_value());
        EXPECT_EQ(prepared->summary, expected.summary);
        auto installed = install_edit_batch(session, std::move(*prepared));
        ASSERT_TRUE(installed.has_value());
        EXPECT_EQ(*installed, expected.summary);
        EXPECT_EQ(session.document, expected.draft);
    }
}

TEST(EditBatch, OtherBatchesAndGuardedCellsTakeTheDraft)
{
    WorkbookSession session = sample();
    // Two operations, a blank value and an unknown sheet: none of these may be written in place.
    // Preparing installs nothing, so each batch can expect revision 0.
    const std::vector<std::vector<EditOperation>> batches = {
        {set_number(1, 1, 8), set_number(1, 2, 8)},
        {draft::SetValue{1, {1, 1}, CellValue::blank()}},
        {set_number(1, 1, 8, 7)},
    };
    for (const auto& batch : batches) {
        auto prepared = prepare_edit_batch(session, 0, batch);
        // The batch for sheet 7 fails to prepare and has no result to look at; its error is
        // checked after the loop.
        if (prepared) {
            EXPECT_FALSE(prepared->in_place.has_value());
        }
    }
    auto unknown = prepare_edit_batch(session, 0, {set_number(1, 1, 8, 7)});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(error_of(unknown.error()).first, "validation.unknown_sheet_id");
}

TEST(EditBatch, AnEditInstalledWhileACalculationRunsEndsItAsStale)
{
    struct Case {
        const char* name;
        bool cancelled_too;
        bool run_before_edit;
        std::string code;
        std::string detail;
    };
    const Case cases[] = {
        {"ended by the edit", false, false, "session.stale_result", "calculated=0, current=1"},
        {"cancelled as well: cancellation wins", true, false, "session.cancelled", ""},
        {"finished before the edit: the commit refuses it", false, true, "session.stale_result",
         "calculated=0, current=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkbookSession session = sample();
        auto prepared = prepare_calculation(session, {});
        ASSERT_TRUE(prepared.has_value());
        std::optional<std::expected<ExecutedCalculation, InteropError>> executed;
        // Running now lets the calculation finish against revision 0, so the staleness can only be
        // noticed at the commit. This also consumes the prepared calculation, which is why the
        // later run is skipped for this case.
        if (c.run_before_edit)
            executed = execute_prepared_calculation(std::move(*prepared));
        ASSERT_TRUE(apply_batch(session, 0, {set_number(1, 1, 8)}).has_value());
        if (c.cancelled_too) {
            // The request is still accepted after the edit has interrupted the calculation, and
            // the resulting error is then the cancellation, not the stale result.
            EXPECT_TRUE(cancel_running_calculation(session));
        }
        if (!c.run_before_edit) {
            // Installing the edit raises the flag of the prepared plan, so the execution that
            // follows stops with an error.
            EXPECT_TRUE(prepared->plan->flag.is_cancelled());
            executed = execute_prepared_calculation(std::move(*prepared));
        }
        const bool ran = executed->has_value();
        std::optional<InteropError> failure;
        // A finished run must be refused by the commit; an interrupted one already carries its
        // error. Either way the failure ends up in one place for the same checks.
        if (ran) {
            auto committed = commit_prepared_calculation(session, std::move(**executed));
            ASSERT_FALSE(committed.has_value());
            failure.emplace(std::move(committed).error());
        } else {
            failure.emplace(std::move(*executed).error());
        }
        EXPECT_EQ(failure->code(), c.code);
        EXPECT_EQ(failure->detail().value_or(""), c.detail);
        // An interrupted run never reaches the commit, so its token is released by hand. After a
        // refused commit the checks that follow expect the flag and interruption to be cleared
        // already.
        if (!ran)
            release_calculation_token(session, 1);
        EXPECT_FALSE(session.cancel_flag);
        EXPECT_FALSE(session.interruption);
        // No outcome may leave a calculation result installed in the session.
        EXPECT_EQ(session.calculation.installed, nullptr);
    }
}

} // namespace
