/*
 * Applies workbook edits to in-memory sessions and pins the outcome: cell contents, revision
 * numbers, the lists in the edit result and the exact refusal texts. Batches are parsed from JSON
 * text or filled in directly, then applied in one call or, in the last test, built and committed
 * separately. Each accepted edit or batch moves the session's revision on by one, however many
 * changes it holds, while refused and no-effect edits leave it alone. The expected revisions
 * therefore depend on the order of the calls before them.
 */
#include "brindlex/service/edit/edit_service.h"

#include "brindlex/service/edit/built_edit_batch.h"
#include "brindlex/service/edit/edit_batch_reader.h"
#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace brindlex;
using namespace brindlex::service;
using Change = WorkbookChangeDto;
using Value = WritableCellValueDto;

// The model is put in place directly, not through edits, so the session still stands at revision
// 0, which the tests pass as their first base revision.
WorkbookSession session_of(const std::vector<service_test::SheetInput>& sheets)
{
    WorkbookSession session = create_session();
    session.document.model = service_test::make_workbook(sheets);
    return session;
}

// Takes the change objects as comma-separated JSON without an enclosing list. Text that fails to
// parse records a failure but does not stop the test, which then goes on with an empty batch.
EditBatchDto batch_of(const std::string& changes)
{
    auto read = read_edit_batch(service_test::batch_text(changes));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    return read ? std::move(*read) : EditBatchDto{};
}

// Joins code and detail and leaves the message out, so a refusal without detail compares as the
// bare code, such as "session.edit_batch_empty".
std::string failure_of(const InteropError& error)
{
    return error.detail() ? error.code() + ": " + *error.detail() : error.code();
}

// Gives texts such as "2:Data!B2", with the sheet id in front. The order is kept, so comparing the
// lists also checks the order in which cells are reported.
std::vector<std::string> addresses(const std::vector<CellReference>& references)
{
    std::vector<std::string> texts;
    for (const CellReference& reference : references)
        texts.push_back(std::to_string(reference.sheet_id) + ":" + reference.sheet_name + "!" + reference.address);
    return texts;
}

TEST(EditService, SingleEditsAreOneChangeBatchesAtTheCurrentRevision)
{
    WorkbookSession session = session_of({{"Sheet1", {{"A1", 1.0}}}});
    // The lower-case "sheet1" reaches Sheet1, as sheet names ignore case. This edit makes revision
    // 1 and the formula after it revision 2.
    ASSERT_TRUE(edit_set_value(session, "sheet1", "B1", {Value::Number{2}}).has_value());
    ASSERT_TRUE(edit_set_formula(session, "Sheet1", "C1", "=A1+B1", std::nullopt).has_value());
    EXPECT_EQ(session.semantic_revision(), 2u);
    const workbook::Sheet& sheet = session.document.model.sheets[0];
    // The arguments of cell_at are row, then column, so (1, 2) is B1 and (1, 3) is C1.
    EXPECT_EQ(workbook::cell_at(sheet, 1, 2)->content, workbook::CellContent(workbook::CellValue::number(2)));
    EXPECT_TRUE(workbook::cell_at(sheet, 1, 3)->is_formula());

    // Clearing a cell that holds something yields true. The second clear finds nothing there and
    // is still a success, holding false, not an error.
    EXPECT_EQ(edit_clear_cell(session, "Sheet1", "A1"), true);
    EXPECT_EQ(edit_clear_cell(session, "Sheet1", "A1"), false);
    EXPECT_EQ(session.semantic_revision(), 3u); // clearing nothing changes nothing
    EXPECT_EQ(failure_of(edit_clear_cell(session, "Nope", "A1").error()),
              "interop.sheet.not_found: sheet \"Nope\" not found; the workbook has \"Sheet1\" (1 sheet); cell Nope!A1");
    // An address that cannot be read is quoted in the detail, and the ending names only the sheet
    // where the refusal above names a cell.
    EXPECT_EQ(failure_of(edit_clear_cell(session, "Sheet1", "A").error()),
              "validation.cell_address_invalid: address: \"A\" is not a cell address in A1 notation (column letters, "
              "then a row number, such as \"B2\"); sheet Sheet1");

    EXPECT_EQ(edit_add_sheet(session, "Data"), 2u);
    EXPECT_EQ(edit_add_sheet(session, "More"), 3u);
    EXPECT_EQ(failure_of(edit_add_sheet(session, "DATA").error()),
              "interop.change.invalid: added sheet name is already present: \"DATA\" matches sheet \"Data\" "
              "(sheet names ignore case); add the sheet under a name no sheet has");
    EXPECT_EQ(failure_of(edit_set_value(session, "Sheet1", "A1", {Value::Error{"#n/a"}}).error()),
              "interop.value.excel_error_invalid: #n/a; cell Sheet1!A1");
    // Revision 3 plus the two added sheets makes 5; the refused duplicate name and the refused
    // error value add nothing.
    EXPECT_EQ(session.semantic_revision(), 5u);
}

TEST(EditService, ASingleCellRefusalNamesItsCellOnce)
{
    // A validation message that folded its detail in gives it up, so the
    // detail shows once; one that names the cell already is kept.
    InteropError folded = interop_error_with_message(InteropErrorKind::Validation, "validation.x", "rule: limit: 2 > 1",
                                                     {{}, {}, std::string("limit: 2 > 1")});
    InteropError named = single_cell_refusal(std::move(folded), "My sheet", "B2");
    // The sheet name is quoted because it contains a space, as in a formula reference.
    EXPECT_EQ(named.display(), "rule: limit: 2 > 1; cell 'My sheet'!B2");
    EXPECT_EQ(named.detail(), "limit: 2 > 1; cell 'My sheet'!B2");
    // Passing the refusal through a second time must leave both texts unchanged, so callers at two
    // levels can add the cell without repeating it.
    InteropError again = single_cell_refusal(std::move(named), "My sheet", "B2");
    EXPECT_EQ(again.display(), "rule: limit: 2 > 1; cell 'My sheet'!B2");
    // "A1:B2" is a range and not one cell, so only the sheet is named.
    EXPECT_EQ(single_cell_refusal(interop_error(InteropCode::SessionClosed), "S", "A1:B2").display(),
              "workbook session is closed: sheet S");
}

TEST(EditService, ResultsListTheChangedCellsOfTheDraft)
{
    WorkbookSession session = session_of({{"Sheet1", {{"C3", 1.0}}}});
    // The second change writes to "data", which the first one adds, so changes must be applied in
    // order, each seeing the draft left by those before it.
    auto result = edit_apply_changes(
        session, 0,
        batch_of(R"({"kind":"add_sheet","name":"Data"},)"
                 R"({"kind":"set_value","sheet":"data","address":"B2","value":{"kind":"text","value":"x"}},)"
                 R"({"kind":"set_number_format","sheet":"Sheet1","address":"C3","id":14,"format_kind":"date"},)"
                 R"({"kind":"add_sheet","name":"More"})"));
    ASSERT_TRUE(result.has_value()) << failure_of(result.error());
    EXPECT_EQ(result->schema_version, 1u);
    EXPECT_EQ(result->base_revision, 0u);
    EXPECT_EQ(result->result_revision, 1u);
    EXPECT_EQ(result->applied_change_count, 4u);
    EXPECT_EQ(addresses(result->changed_cells), (std::vector<std::string>{"1:Sheet1!C3", "2:Data!B2"}));
    // C3 is missing here because it only received a number format; B2 received a value, which
    // formulas could read.
    EXPECT_EQ(addresses(result->calculation_changed_cells), (std::vector<std::string>{"2:Data!B2"}));
    EXPECT_EQ(result->created_sheet_ids, (std::vector<workbook::SheetId>{2, 3}));
    EXPECT_TRUE(result->topology_changed);
    EXPECT_FALSE(result->calculation_metadata_changed);
    EXPECT_EQ(session.semantic_revision(), 1u);

    EditBatchV2Dto v2;
    v2.changes.emplace_back(Change{Change::SetDateSystem{"excel_1904"}});
    // The base revision is 1 because the four changes above counted as one step.
    auto second = edit_apply_changes_v2(session, 1, std::move(v2));
    ASSERT_TRUE(second.has_value()) << failure_of(second.error());
    EXPECT_EQ(second->edit.schema_version, 2u);
    EXPECT_TRUE(second->edit.calculation_metadata_changed);
    EXPECT_TRUE(second->changed_table_ids.empty());
}

TEST(EditService, RefusedBatchesLeaveTheSessionAsItWas)
{
    // The session is at revision 0, so 3 is stale. An empty batch is refused as empty at revision
    // 0 but as a mismatch at 3, which shows that the revision is checked before emptiness.
    const struct {
        std::uint64_t revision;
        const char* changes;
        const char* failure;
    } cases[] = {
        {3, R"({"kind":"clear_cell","sheet":"Sheet1","address":"A1"})", "session.revision_mismatch: expected=3, current=0"},
        {0, "", "session.edit_batch_empty"},
        {3, "", "session.revision_mismatch: expected=3, current=0"},
        // Conversion comes first: its failure wins over the stale revision.
        {3, R"({"kind":"clear_cell","sheet":"Sheet1","address":"A1"},{"kind":"clear_cell","sheet":"No","address":"A1"})",
         "interop.sheet.not_found: sheet \"No\" not found; the workbook has \"Sheet1\" (1 sheet)"},
        // The last operation fails in the draft: nothing of the first ones stays.
        {0, R"({"kind":"set_value","sheet":"Sheet1","address":"A1","value":{"kind":"number","value":9}},)"
            R"({"kind":"add_sheet","name":"Data"},)"
            R"({"kind":"set_sheet_visibility","sheet":"Sheet1","visibility":"hidden"},)"
            R"({"kind":"set_sheet_visibility","sheet":"Data","visibility":"hidden"})",
         "validation.last_visible_sheet"},
    };
    for (const auto& refused : cases) {
        WorkbookSession session = session_of({{"Sheet1", {{"A1", 1.0}}}});
        // A full copy taken before the attempt, so that both the model and the recorded changes
        // can be compared afterwards.
        workbook::WorkbookDocument before = session.document;
        auto result = edit_apply_changes(session, refused.revision, batch_of(refused.changes));
        ASSERT_FALSE(result.has_value()) << refused.changes;
        EXPECT_EQ(failure_of(result.error()), refused.failure) << refused.changes;
        EXPECT_TRUE(session.document.model == before.model) << refused.changes;
        EXPECT_TRUE(session.document.changes == before.changes) << refused.changes;
        EXPECT_TRUE(session.calculation.pending_dirty.empty());
    }
}

TEST(EditService, OperationLimit)
{
    WorkbookSession session = session_of({{"Sheet1", {}}});
    EditBatchDto batch;
    // One operation over the limit of 100000. Every row is within Excel's range, so the number of
    // operations is the only ground for refusal.
    for (std::uint32_t row = 1; row <= 100001; ++row)
        batch.changes.push_back(Change{Change::ClearCell{"Sheet1", "A" + std::to_string(row)}});
    auto result = edit_apply_changes(session, 0, std::move(batch));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(failure_of(result.error()), "session.edit_batch_limit_exceeded: operations=100001, limit=100000");
    EXPECT_EQ(result.error().kind(), InteropErrorKind::State);
}

TEST(EditService, CommitRefusesABatchBuiltAgainstAnOlderRevision)
{
    WorkbookSession session = session_of({{"Sheet1", {}}});
    auto built = build_edit_batch(session, 0, batch_of(R"({"kind":"add_sheet","name":"Data"})"));
    ASSERT_TRUE(built.has_value()) << failure_of(built.error());
    // Building left the session at revision 0, and this edit moves it to 1 before the commit. The
    // commit must compare revisions again, or the draft would overwrite this value.
    ASSERT_TRUE(edit_set_value(session, "Sheet1", "A1", {Value::Logical{true}}).has_value());
    auto committed = commit_edit_batch(session, std::move(*built));
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(failure_of(committed.error()), "session.revision_mismatch: expected=0, current=1");
    // The added sheet existed only in the draft, so the session still has its single sheet.
    EXPECT_EQ(session.document.model.sheets.size(), 1u);
}

} // namespace
