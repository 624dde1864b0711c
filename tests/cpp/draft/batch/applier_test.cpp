/*
 * Exercises batched editing of a workbook draft: a list of edit operations and a document go into
 * collect_draft_changes, and either a batch or a typed error comes back. The batch pairs an edited
 * draft with a summary of what changed. Small builders turn A1 strings and plain values into
 * operations, apply_batch supplies the control and budget arguments, and reader helpers pull cells
 * and error codes out of the result. The tests compare the summary, the draft's model, its journal
 * of edits and its presentation data with expected values. Some also check that the document
 * passed in is unchanged, since a batch works on its own draft.
 */
#include "brindlex/draft/draft.h"

#include "brindlex/draft/batch/table_edit/materialization_budget.h"
#include "brindlex/workbook/edit_limits.h"
#include "service/service_test_support.h"
#include "support/rich_workbook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace brindlex;
using namespace brindlex::draft;
using workbook::CellEditState;
using workbook::CellValue;
using workbook::SheetCell;
using workbook::SheetVisibility;
using workbook::WorkbookDocument;

// The parse result is dereferenced unchecked, so only valid A1 references may be passed. "C5"
// yields row 5, column 3.
workbook::CellAddress at(const char* a1) { return *workbook::parse_a1_address(a1); }

// Sheet 1 is the default target, which is sheet "S" in the documents built by sample() and
// large_document().
EditOperation set_value(const char* a1, CellValue value, workbook::SheetId sheet = 1)
{
    return SetValue{sheet, at(a1), std::move(value)};
}
EditOperation set_number(const char* a1, double number, workbook::SheetId sheet = 1)
{
    return set_value(a1, CellValue::number(number), sheet);
}
// Takes the formula without a leading equals sign, unlike the cell strings given to make_workbook:
// "A1*2" here matches the sample's "=A1*2". It can only target sheet 1, and the text must be one
// that new_formula_text accepts because the result is dereferenced unchecked.
EditOperation set_formula(const char* a1, const char* text)
{
    return SetFormula{1, at(a1), *workbook::new_formula_text(text)};
}
// The kind is Number whatever the id, so a test that reads the format back has to expect that kind
// too, as the check for id 14 does.
EditOperation set_number_format(const char* a1, std::uint32_t id)
{
    return SetNumberFormat{1, at(a1), id, std::nullopt, workbook::NumberFormatKind::Number};
}
EditOperation hide(workbook::SheetId sheet) { return SetSheetVisibility{sheet, SheetVisibility::Hidden}; }
EditOperation show(workbook::SheetId sheet) { return SetSheetVisibility{sheet, SheetVisibility::Visible}; }
EditOperation add_sheet(const char* name) { return AddSheet{*workbook::new_sheet_name(name)}; }
// Scope 0 means the whole workbook and any other value is a sheet id, so the same name may exist
// once per scope. The name and formula results are dereferenced unchecked. A name on a sheet that
// does not exist still builds here and is refused only when the batch is applied.
EditOperation defined_name(const char* name, const char* formula, workbook::DefinedNameScope scope = 0)
{
    return SetDefinedName{*workbook::new_defined_name(name, scope, *workbook::new_formula_text(formula), false)};
}

// Everything but the model stays at its default, so the document starts with an empty edit journal
// and no annotations.
WorkbookDocument document_of(workbook::WorkbookModel model)
{
    WorkbookDocument document;
    document.model = std::move(model);
    return document;
}

/// Sheet "S" (id 1): A1 = 1, A2 = "abc", B1 = A1*2; sheet "T" (id 2): empty.
WorkbookDocument sample()
{
    // Rate has workbook scope and points at A1 of "S"; the name tests remove, respell or shadow
    // it. The model's revision starts at 0, which is why a batch that changes something is
    // expected to end at revision 1.
    return document_of(service_test::make_workbook(
        {{"S", {{"A1", 1.0}, {"A2", std::string("abc")}, {"B1", std::string("=A1*2")}}}, {"T", {}}},
        {{"Rate", 0, "S!$A$1"}}));
}

// The operations are taken by value and moved on, so a test that needs a list twice must copy it
// first. The same flag goes into both the control and the budget, so one cancellation request is
// visible through either. With the default argument nobody holds the flag, and the batch cannot be
// cancelled.
std::expected<DraftBatch, DraftEditError> apply_batch(const WorkbookDocument& document, std::vector<EditOperation> operations,
                                                const SharedCancellationFlag& flag = {})
{
    RewriteControl control{flag, {}, {0, 0, 0, 0}};
    MaterializationBudget budget{flag, 1000000, 0};
    return collect_draft_changes(document, std::move(operations), control, budget);
}

// Returns a placeholder text for an error of another type, so that a mismatch shows up as a failed
// string comparison; std::get would throw instead.
std::string validation_code(const DraftEditError& error)
{
    const auto* validation = std::get_if<workbook::ValidationError>(&error);
    return validation ? std::string(validation->code()) : std::string("not a validation error");
}

// Returns a copy, or nullopt where the sheet has no such cell. The sheet itself must exist,
// because the lookup result is dereferenced unchecked.
std::optional<workbook::Cell> cell(const WorkbookDocument& document, const char* a1, workbook::SheetId sheet = 1)
{
    workbook::CellAddress address = at(a1);
    return workbook::cell_at(*workbook::sheet_by_id(document.model, sheet), address.row, address.column);
}

// Each operation asks for a state that sample() already has: A1 is 1, C9 and D4 are empty, sheet 1
// is visible, the hints and date system are the ones in force, "Missing" is not defined and Rate
// already has this text.
TEST(DraftApplier, OperationsThatChangeNothingKeepTheRevision)
{
    WorkbookDocument document = sample();
    // A revision other than 0 lets the checks below tell a kept revision from one that was reset.
    document.model.semantic_revision = 4;
    auto batch = apply_batch(document, {set_number("A1", 1), set_value("C9", CellValue()), ClearCell{1, at("D4")}, show(1),
                                  SetCalculationHints{}, SetDateSystem{workbook::DateSystem::Excel1900},
                                  RemoveDefinedName{"Missing", 0}, defined_name("Rate", "S!$A$1")});
    ASSERT_TRUE(batch.has_value());
    const DraftChangeSummary& summary = batch->summary;
    EXPECT_EQ(summary.base_revision, 4u);
    EXPECT_EQ(summary.result_revision, 4u);
    // Counts the operations that were accepted and not the ones that made a difference: eight
    // operations without effect still give 8.
    EXPECT_EQ(summary.applied_change_count, 8u);
    EXPECT_TRUE(summary.changed_cells.empty());
    EXPECT_TRUE(summary.calculation_changed_cells.empty());
    EXPECT_FALSE(summary.topology_changed);
    EXPECT_FALSE(summary.calculation_metadata_changed);
    EXPECT_EQ(batch->draft.model.semantic_revision, 4u);
    // The journal must stay as it was too, since an operation without effect may not mark a cell
    // as edited.
    EXPECT_EQ(batch->draft.changes, document.changes);
}

// Runs each list on a fresh sample and checks four separate views of the same edit: the changed
// cells, the subset that matters to calculation, the topology flag and the journal mark. They are
// separate because they differ: a number format changes a cell but not its calculation, and a
// number over a number changes calculation but not topology.
TEST(DraftApplier, CellEditsRecordWhatTheyChanged)
{
    using enum CellEditState;
    // The fields run sheet, row, column, so B1 is {1, 1, 2}.
    const SheetCell a1{1, 1, 1};
    const SheetCell b1{1, 1, 2};
    const SheetCell c3{1, 3, 3};
    struct Case {
        const char* name;
        std::vector<EditOperation> operations;
        std::vector<SheetCell> changed;
        std::vector<SheetCell> calculation_changed;
        // Among these cell edits it is true when a formula appears or disappears. B1 holds a
        // formula, so overwriting or clearing it sets the flag, while a new number in A1 does not.
        bool topology_changed;
        workbook::EditedCells journal;
    };
    std::vector<Case> cases;
    cases.push_back({"number over number", {set_number("A1", 5)}, {a1}, {a1}, false, {{a1, ContentWritten}}});
    cases.push_back({"number over formula", {set_number("B1", 5)}, {b1}, {b1}, true, {{b1, ContentWritten}}});
    // Writing a blank value counts as a removal, so the journal mark is Removed, the same as for
    // ClearCell in the next case.
    cases.push_back({"blank over formula", {set_value("B1", CellValue())}, {b1}, {b1}, true, {{b1, Removed}}});
    cases.push_back({"clear a formula", {ClearCell{1, at("B1")}}, {b1}, {b1}, true, {{b1, Removed}}});
    cases.push_back({"formula into an empty cell", {set_formula("C3", "A1+1")}, {c3}, {c3}, true, {{c3, ContentWritten}}});
    // Rewriting the formula B1 already has is no change at all: nothing is listed, nothing is
    // journalled and the revision stays at 0.
    cases.push_back({"same formula again", {set_formula("B1", "A1*2")}, {}, {}, false, {}});
    cases.push_back({"number format only", {set_number_format("A1", 2)}, {a1}, {}, false, {{a1, NumberFormatWritten}}});
    cases.push_back(
        {"format then value keeps the format mark", {set_number_format("A1", 2), set_number("A1", 7)}, {a1}, {a1}, false, {{a1, NumberFormatWritten}}});
    // C3 ends as empty as it began, yet it is still reported and marked Removed. The summary
    // follows what the batch touched and does not compare start with end, so the revision rises to
    // 1 here as well.
    cases.push_back({"written then removed", {set_number("C3", 1), ClearCell{1, at("C3")}}, {c3}, {c3}, false, {{c3, Removed}}});
    // The reference is not const because the operations are moved out of each case.
    for (Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto batch = apply_batch(sample(), std::move(test.operations));
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(batch->summary.changed_cells, test.changed);
        EXPECT_EQ(batch->summary.calculation_changed_cells, test.calculation_changed);
        EXPECT_EQ(batch->summary.topology_changed, test.topology_changed);
        // The sample starts at revision 0, and a batch raises it once however many operations it
        // holds: the format and value pair above ends at 1, not 2.
        EXPECT_EQ(batch->summary.result_revision, test.changed.empty() ? 0u : 1u);
        EXPECT_EQ(batch->draft.changes.edited_cells, test.journal);
    }
}

// Checks how a new mark combines with one already there, whether it came from an earlier batch or
// from an earlier operation of the same batch. A removal replaces the mark before it. New content
// replaces Removed, but leaves NumberFormatWritten in place, so the information that the format
// was also written is not lost.
TEST(DraftApplier, JournalMarksFollowTheBatchOrder)
{
    using enum CellEditState;
    struct Case {
        const char* name;
        std::optional<CellEditState> earlier_mark;  // from an earlier batch
        std::vector<EditOperation> operations;
        CellEditState mark;
    };
    std::vector<Case> cases;
    cases.push_back({"content after an earlier format", NumberFormatWritten, {set_number("B1", 3)}, NumberFormatWritten});
    cases.push_back({"content after an earlier removal", Removed, {set_number("B1", 3)}, ContentWritten});
    cases.push_back({"a formula after a removal", std::nullopt, {ClearCell{1, at("B1")}, set_formula("B1", "A1+5")}, ContentWritten});
    cases.push_back({"a formula after a format", std::nullopt, {set_number_format("B1", 2), set_formula("B1", "A1+5")}, NumberFormatWritten});
    cases.push_back({"a removal after a formula", std::nullopt, {set_formula("B1", "A1+5"), ClearCell{1, at("B1")}}, Removed});
    const SheetCell b1{1, 1, 2};
    for (Case& test : cases) {
        SCOPED_TRACE(test.name);
        WorkbookDocument document = sample();
        if (test.earlier_mark)
            document.changes.edited_cells[b1] = *test.earlier_mark;
        // An unrelated mark at I9 that the batch does not touch. It has to survive in the draft's
        // journal, which shows that the journal is added to and not started afresh.
        document.changes.edited_cells[SheetCell{1, 9, 9}] = ContentWritten;
        auto batch = apply_batch(document, std::move(test.operations));
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(batch->draft.changes.edited_cells, (workbook::EditedCells{{b1, test.mark}, {{1, 9, 9}, ContentWritten}}));
        // The summary covers this batch alone, so I9, marked earlier, is missing here although the
        // journal still lists it.
        EXPECT_EQ(batch->summary.changed_cells, (std::vector<SheetCell>{b1}));
    }
}

// Covers the format a value write leaves on a cell and the growth of the used range, then the
// refusal to format a cell that does not exist.
TEST(DraftApplier, ValueWritesKeepTheNumberFormatAndRefreshTheUsedRange)
{
    // The order matters: the format is set first, so the later value write could lose it. E7 lies
    // outside the sample's cells, which end at row 2 and column 2, and so moves the used range to
    // row 7 and column 5.
    auto formatted = apply_batch(sample(), {set_number_format("A1", 14), set_number("A1", 45000), set_number("E7", 3)});
    ASSERT_TRUE(formatted.has_value());
    auto a1 = cell(formatted->draft, "A1");
    ASSERT_TRUE(a1.has_value());
    EXPECT_EQ(a1->number_format, (workbook::NumberFormat{14, std::nullopt, workbook::NumberFormatKind::Number}));
    EXPECT_EQ(std::get<CellValue>(a1->content), CellValue::number(45000));
    // A cell the batch creates gets the default format and does not pick up the one set on A1.
    EXPECT_EQ(cell(formatted->draft, "E7")->number_format, workbook::NumberFormat{});
    const workbook::UsedRange& used = workbook::sheet_by_id(formatted->draft.model, 1)->used_range;
    EXPECT_EQ(used.last_row, 7u);
    EXPECT_EQ(used.last_column, 5u);

    // B5 is empty and a number format alone does not create a cell, so the batch fails. The
    // message gives the position as numbers: B5 is row 5, column 2.
    auto missing = apply_batch(sample(), {set_number_format("B5", 14)});
    ASSERT_FALSE(missing.has_value());
    const auto& error = std::get<workbook::ValidationError>(missing.error());
    EXPECT_EQ(error.code(), "validation.cell_not_found");
    EXPECT_EQ(error.message(), "workbook does not contain the requested cell: sheet 1, row 5, column 2");
}

// The formula cell holds the declared range C3:C5, and only C3 is reported as changed; C4 and C5
// are not listed.
TEST(DraftApplier, ADynamicArrayFormulaCarriesItsDeclaredRange)
{
    const workbook::CellRange range{at("C3"), at("C5")};
    auto batch = apply_batch(sample(), {SetDynamicArrayFormula{1, at("C3"), *workbook::new_formula_text("SEQUENCE(3)"), {1, range}}});
    ASSERT_TRUE(batch.has_value());
    EXPECT_TRUE(batch->summary.topology_changed);
    EXPECT_EQ(batch->summary.changed_cells, (std::vector<SheetCell>{{1, 3, 3}}));
    const auto c3 = cell(batch->draft, "C3");
    ASSERT_TRUE(c3.has_value());
    const auto& formula = std::get<workbook::FormulaCell>(c3->content);
    EXPECT_EQ(formula.text->view(), "SEQUENCE(3)");
    EXPECT_EQ(std::get<workbook::DynamicArrayFormula>(formula.kind).range, range);
    // The batch stores a formula without computing it, so there is no saved result yet.
    EXPECT_TRUE(std::holds_alternative<workbook::SavedResultMissing>(formula.saved_result));
}

// A real change needs the next revision number, and none is left at the maximum of the 64-bit
// counter. Writing the value A1 already has needs no new number and still succeeds.
TEST(DraftApplier, ExhaustedRevisionsRefuseOnlyARealChange)
{
    WorkbookDocument document = sample();
    document.model.semantic_revision = std::numeric_limits<std::uint64_t>::max();
    EXPECT_TRUE(apply_batch(document, {set_number("A1", 1)}).has_value());
    auto changed = apply_batch(document, {set_number("A1", 2)});
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(validation_code(changed.error()), "validation.semantic_revision_exhausted");

    // The presentation has a revision counter of its own. The model's counter is at 0 here, so the
    // refusal can only come from the annotation that goes away when A2 is cleared.
    WorkbookDocument annotated = sample();
    annotated.presentation.sheet(1).cell_annotations[at("A2")] = workbook::CellAnnotation{nullptr, true};
    annotated.presentation.presentation_revision = std::numeric_limits<std::uint64_t>::max();
    auto cleared = apply_batch(annotated, {ClearCell{1, at("A2")}});
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(validation_code(cleared.error()), "validation.presentation_revision_exhausted");
}

// New ids count on from the highest one in use. With sheets 3 and 7 the additions get 8 and 9, and
// the gaps from 4 to 6 stay unused.
TEST(DraftApplier, AddedSheetsTakeTheNextIdsInOrder)
{
    workbook::WorkbookParts parts;
    parts.sheets.push_back(workbook::new_sheet(3, *workbook::new_sheet_name("Three")));
    parts.sheets.push_back(workbook::new_sheet(7, *workbook::new_sheet_name("Seven")));
    WorkbookDocument document = document_of(*workbook::build_snapshot(std::move(parts)));
    auto batch = apply_batch(document, {add_sheet("Eight"), add_sheet("Nine")});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->summary.created_sheet_ids, (std::vector<workbook::SheetId>{8, 9}));
    EXPECT_TRUE(batch->summary.topology_changed);
    EXPECT_EQ(batch->summary.result_revision, 1u);
    EXPECT_EQ(batch->draft.changes.added_sheets, (std::set<workbook::SheetId>{8, 9}));
    EXPECT_TRUE(batch->draft.changes.workbook_changed);
    // The sheet was added as "Nine" and is found as "nine", so the lookup ignores case. The
    // duplicate check below does the same when "SEVEN" collides with "Seven".
    EXPECT_EQ(workbook::sheet_by_name(batch->draft.model, "nine")->id, 9u);

    auto taken = apply_batch(document, {add_sheet("SEVEN")});
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(validation_code(taken.error()), "validation.duplicate_sheet_name");
}

// Covers operations that touch no cell. A case either names the validation code that stops it or
// says which summary flags it raises.
TEST(DraftApplier, WorkbookSettingsAndNames)
{
    struct Case {
        const char* name;
        std::vector<EditOperation> operations;
        std::string failure;  // empty: the batch succeeds
        bool topology_changed = false;
        bool calculation_metadata_changed = false;
    };
    std::vector<Case> cases;
    // Visibility is judged operation by operation against the state the batch has reached. Once
    // sheet 2 is hidden, sheet 1 is the last visible one and hiding it fails; the next case shows
    // sheet 2 again in between and passes.
    cases.push_back({"hide the only other visible sheet first", {hide(2), hide(1)}, "validation.last_visible_sheet"});
    cases.push_back({"hide after another sheet was shown", {hide(2), show(2), hide(1)}, ""});
    cases.push_back({"hide an unknown sheet", {hide(9)}, "validation.unknown_sheet_id"});
    // The date system sets the calculation metadata flag, whereas the calculation hints in the
    // next case change the workbook without setting it.
    cases.push_back({"other date system", {SetDateSystem{workbook::DateSystem::Excel1904}}, "", false, true});
    cases.push_back({"hints", {SetCalculationHints{workbook::CalculationMode::Manual, 5, std::nullopt, true, std::nullopt}}, ""});
    cases.push_back({"remove a name of another case", {RemoveDefinedName{"RATE", 0}}, "", true});
    // Scope and formula are the same as for the existing Rate and only the spelling differs. That
    // still counts as a change, while repeating the exact spelling does not.
    cases.push_back({"a name respelled", {defined_name("RATE", "S!$A$1")}, "", true});
    cases.push_back({"a new sheet-scoped name", {defined_name("Rate", "1", 2)}, "", true});
    cases.push_back({"a name on a missing sheet", {defined_name("Rate", "1", 9)}, "validation.defined_name_unknown_sheet"});
    for (Case& test : cases) {
        SCOPED_TRACE(test.name);
        WorkbookDocument document = sample();
        auto batch = apply_batch(document, std::move(test.operations));
        if (!test.failure.empty()) {
            ASSERT_FALSE(batch.has_value());
            EXPECT_EQ(validation_code(batch.error()), test.failure);
            continue;
        }
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(batch->summary.result_revision, 1u);
        EXPECT_EQ(batch->summary.topology_changed, test.topology_changed);
        EXPECT_EQ(batch->summary.calculation_metadata_changed, test.calculation_metadata_changed);
        // Even a new date system, which raises the calculation metadata flag, lists no cell as
        // changed.
        EXPECT_TRUE(batch->summary.changed_cells.empty());
        EXPECT_TRUE(batch->draft.changes.workbook_changed);
    }
}

// Text with phonetic runs is cleared or replaced whole; text with reading
// properties alone, or a cell with only the phonetic flag, is plain text and
// takes new content, its annotation going with the old text.
TEST(DraftApplier, AnnotatedCellsAreClearedOrReplacedWhole)
{
    // Refused means the batch fails; Kept leaves the cell and its annotation as they were; Cleared
    // removes both; Replaced puts new content in the cell and drops the annotation.
    enum class Outcome { Refused, Kept, Cleared, Replaced };
    // One run spanning 0 to 3, the length of the "abc" that A2 holds.
    const auto with_runs = std::make_shared<const workbook::PhoneticAnnotation>(
        workbook::PhoneticAnnotation{{{"ei-bi-shi", 0, 3}}, std::nullopt});
    const auto properties_only = std::make_shared<const workbook::PhoneticAnnotation>(
        workbook::PhoneticAnnotation{{}, workbook::PhoneticProperties{1, 1, std::nullopt, std::nullopt}});
    // The order matters: the entry at index 0 is the one with runs, and the loop below picks the
    // expected outcome by that index. The last entry has no annotation object, only the flag.
    const workbook::CellAnnotation annotations[] = {{with_runs, true}, {properties_only, std::nullopt}, {nullptr, true}};
    const char* annotation_names[] = {"runs", "properties only", "flag only"};
    struct Case {
        const char* name;
        EditOperation operation;
        Outcome with_runs;
        Outcome without_runs;
    };
    // Writing the same text is Kept even where there are runs, because an operation without effect
    // never reaches the point of replacing text. A blank value and ClearCell are Cleared for every
    // kind of annotation.
    const Case cases[] = {
        {"other text", set_value("A2", CellValue::text("xyz")), Outcome::Refused, Outcome::Replaced},
        {"a number", set_number("A2", 1), Outcome::Refused, Outcome::Replaced},
        {"a formula", set_formula("A2", "1"), Outcome::Refused, Outcome::Replaced},
        {"the same text", set_value("A2", CellValue::text("abc")), Outcome::Kept, Outcome::Kept},
        {"blank", set_value("A2", CellValue()), Outcome::Cleared, Outcome::Cleared},
        {"clear", ClearCell{1, at("A2")}, Outcome::Cleared, Outcome::Cleared},
    };
    const SheetCell a2{1, 2, 1};
    for (std::size_t kind = 0; kind < std::size(annotations); ++kind) {
        WorkbookDocument document = sample();
        document.presentation.sheet(1).cell_annotations[at("A2")] = annotations[kind];
        document.presentation.presentation_revision = 3;
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(annotation_names[kind]) + ": " + test.name);
            const Outcome expected = kind == 0 ? test.with_runs : test.without_runs;
            // The operation is copied because each case runs once for each of the three
            // annotations.
            auto batch = apply_batch(document, {test.operation});
            if (expected == Outcome::Refused) {
                ASSERT_FALSE(batch.has_value());
                const auto& error = std::get<workbook::ValidationError>(batch.error());
                EXPECT_EQ(error.code(), "validation.annotated_text_replacement_required");
                EXPECT_EQ(error.message(), "annotated text must be cleared or replaced atomically: sheet 1, row 2, column 1");
                continue;
            }
            ASSERT_TRUE(batch.has_value());
            const bool annotation_gone = expected != Outcome::Kept;
            const workbook::WorkbookPresentation& presentation = batch->draft.presentation;
            EXPECT_EQ(presentation.sheets.at(1).cell_annotations.contains(at("A2")), !annotation_gone);
            // Losing the annotation moves the presentation revision from 3 to 4; a write that
            // changes nothing leaves it at 3.
            EXPECT_EQ(presentation.presentation_revision, annotation_gone ? 4u : 3u);
            // The loss of an annotation is journalled separately from the cell edit.
            EXPECT_EQ(batch->draft.changes.phonetic_edits.contains(a2), annotation_gone);
            EXPECT_EQ(cell(batch->draft, "A2").has_value(), expected != Outcome::Cleared);
            if (expected == Outcome::Replaced) {
                EXPECT_FALSE(cell(batch->draft, "A2")->content == cell(document, "A2")->content);
                EXPECT_EQ(batch->summary.changed_cells, (std::vector<SheetCell>{a2}));
            }
        }
        // The given document is only read.
        EXPECT_TRUE(document.presentation.sheets.at(1).cell_annotations.contains(at("A2")));
    }
}

// A workbook the reopen of a save would refuse is never made: the sheet
// count stops at the limit, and the sheets added before it cost a search
// each (a batch of thousands stays linear).
TEST(DraftApplier, AddedSheetsStopAtTheSheetLimit)
{
    const std::uint64_t limit = workbook::edit_limits.max_sheets;
    std::vector<EditOperation> up_to_limit;
    // Starts at 2 because a new workbook already has one sheet. The list holds one addition fewer
    // than the limit and fills the workbook exactly.
    for (std::uint64_t index = 2; index <= limit; ++index)
        up_to_limit.push_back(add_sheet(("Added" + std::to_string(index)).c_str()));
    WorkbookDocument document = document_of(workbook::new_workbook());
    // The copy must be taken before the next line moves the list away.
    std::vector<EditOperation> one_more = up_to_limit;
    auto batch = apply_batch(document, std::move(up_to_limit));
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->draft.model.sheets.size(), limit);
    // The ids run on from sheet 1 without gaps, so the last id equals the sheet count.
    EXPECT_EQ(batch->summary.created_sheet_ids.back(), limit);

    one_more.push_back(add_sheet("OneMore"));
    auto refused = apply_batch(document, std::move(one_more));
    ASSERT_FALSE(refused.has_value());
    const auto& error = std::get<workbook::ValidationError>(refused.error());
    EXPECT_EQ(error.code(), "validation.too_many_sheets");
    // The numbers are written out here, so this text has to follow when the limit changes.
    EXPECT_EQ(error.message(), "workbook would hold more sheets than a saved package may: max_sheets: 1025 > 1024");

    // A rename between additions is seen by the next one.
    auto renamed = apply_batch(document, {add_sheet("Two"), RenameSheet{1, *workbook::new_sheet_name("Three")},
                                          add_sheet("Sheet1"), add_sheet("THREE")});
    // The refusal names "THREE", so the addition of "Sheet1" before it went through, and the clash
    // is with the name the rename gave sheet 1.
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(std::get<workbook::ValidationError>(renamed.error()).message(),
              "workbook contains a duplicate case-insensitive sheet name: THREE");
}

// The names of both scopes count together, as the reader of the save counts
// them; replacing a name adds none, and a removal frees a place.
TEST(DraftApplier, DefinedNamesStopAtTheNameLimit)
{
    const std::uint64_t limit = workbook::edit_limits.max_defined_names;
    workbook::WorkbookModel model = service_test::make_workbook({{"S", {}}});
    model.defined_names.reserve(limit);
    // Stops one short, so the document has limit - 1 names and room for exactly one more. Even
    // indexes get workbook scope and odd ones scope 1, which the cases rely on: Name0 is in scope
    // 0 and Name1 in scope 1.
    for (std::uint64_t index = 0; index + 1 < limit; ++index)
        model.defined_names.push_back(*workbook::new_defined_name("Name" + std::to_string(index), index % 2 == 0 ? 0 : 1,
                                                                  *workbook::new_formula_text("1"), false));
    const WorkbookDocument document = document_of(std::move(model));
    const std::string refusal = "workbook would hold more defined names than a saved package may: max_defined_names: "
                                + std::to_string(limit + 1) + " > " + std::to_string(limit);
    struct Case {
        const char* label;
        std::vector<EditOperation> operations;
        std::uint64_t names; // after the batch; 0: refused
    };
    // All cases start from limit - 1 names. Removing NAME0 leaves limit - 2, so two additions land
    // exactly on the limit. There is no Name0 in scope 1, so that removal does nothing and the
    // same two additions end at limit + 1. Names match regardless of case, as "name1" and "NAME0"
    // show.
    const Case cases[] = {
        {"one new name reaches the limit", {defined_name("Last", "1")}, limit},
        {"replacing names adds none", {defined_name("Name0", "2"), defined_name("name1", "2", 1), defined_name("Last", "1")}, limit},
        {"a second new name is one over", {defined_name("Last", "1"), defined_name("OneMore", "1")}, 0},
        {"the same name in another scope is another name", {defined_name("Last", "1"), defined_name("Last", "1", 1)}, 0},
        {"a removal frees a place", {RemoveDefinedName{"NAME0", 0}, defined_name("Last", "1"), defined_name("OneMore", "1")}, limit},
        {"removing a name of the other scope frees none",
         {RemoveDefinedName{"Name0", 1}, defined_name("Last", "1"), defined_name("OneMore", "1")}, 0},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.label);
        // The cases are const, so the operations are copied and the same document serves each
        // case.
        auto batch = apply_batch(document, entry.operations);
        if (entry.names != 0) {
            ASSERT_TRUE(batch.has_value());
            EXPECT_EQ(batch->draft.model.defined_names.size(), entry.names);
            continue;
        }
        ASSERT_FALSE(batch.has_value());
        const auto& error = std::get<workbook::ValidationError>(batch.error());
        EXPECT_EQ(error.code(), "validation.too_many_defined_names");
        EXPECT_EQ(error.message(), refusal);
    }
    EXPECT_EQ(document.model.defined_names.size(), limit - 1);
}

/// `count` numbers in key order, twenty to a row from A1 on.
workbook::CellStore numbers(std::uint64_t count)
{
    constexpr std::uint32_t columns = 20;
    workbook::CellStore store;
    const workbook::NumberFormat general;
    // Index 0 lands in A1, index 19 in T1 and index 20 in A2, so the keys rise by row and then by
    // column.
    for (std::uint64_t index = 0; index < count; ++index)
        store.insert(static_cast<std::uint32_t>(index / columns + 1), static_cast<std::uint32_t>(index % columns + 1),
                     workbook::CellContent(CellValue::number(1)), general);
    return store;
}

// A sheet the batch writes to and the workbook stop at the cell counts the
// reopen of a save reads; overwriting adds none and a clear frees a place.
TEST(DraftApplier, CellsStopAtTheCountsAReopenReads)
{
    const std::uint64_t per_sheet = workbook::edit_limits.max_cells_per_sheet;
    const std::uint64_t all = workbook::edit_limits.max_cells;
    workbook::WorkbookModel model = service_test::make_workbook({{"S", {}}, {"T", {}}, {"U", {}}});
    // Sheets "S" and "T" are each one cell short of the limit for a sheet.
    model.sheets[0].cells = numbers(per_sheet - 1);
    model.sheets[1].cells = model.sheets[0].cells;
    // Brings the workbook to two cells below its own limit: the first two sheets hold 2 *
    // (per_sheet - 1), and this one gets the rest less 2. That works out as all - 2 * per_sheet
    // cells. The arithmetic is unsigned, so the workbook limit must be at least twice the sheet
    // limit or the count wraps around.
    model.sheets[2].cells = numbers(all - 2 * (per_sheet - 1) - 2);
    const WorkbookDocument document = document_of(std::move(model));
    // Builds the expected message for a count exactly one over the limit, which is how far each
    // refused case below goes.
    auto over = [](const char* owner, const char* limit_name, std::uint64_t limit) {
        return std::string(owner) + " would hold more cells than a saved package may: " + limit_name + ": " +
               std::to_string(limit + 1) + " > " + std::to_string(limit);
    };
    const std::string sheet_over = over("sheet", "max_cells_per_sheet", per_sheet);
    const std::string book_over = over("workbook", "max_cells", all);
    // Rows past 100,000 are free in every sheet.
    struct Case {
        const char* label;
        std::vector<EditOperation> operations;
        std::string refusal; // empty: applied
    };
    // The counts that matter are those at the end of the batch. In the case that passes the limit
    // on its way, "S" goes from limit - 1 to limit + 1 and back to the limit, and is accepted. The
    // cases on sheet 3 stay clear of the sheet limit to reach the workbook's: two new cells fill
    // it, a third is one over. An added sheet gets id 4, and its cells count towards the same
    // total.
    const Case cases[] = {
        {"one new cell reaches the sheet's limit", {set_number("A200001", 1)}, ""},
        {"a second is one over", {set_number("A200001", 1), set_number("A200002", 1)}, sheet_over},
        {"overwriting adds none", {set_number("A1", 2), set_number("A200001", 1), set_formula("B1", "1+1")}, ""},
        {"a clear frees a place", {ClearCell{1, at("A1")}, set_number("A200001", 1), set_number("A200002", 1)}, ""},
        {"a batch may pass the limit on its way", {set_number("A200001", 1), set_number("A200002", 1), ClearCell{1, at("A200002")}}, ""},
        {"two new cells reach the workbook's limit", {set_number("A200001", 1, 3), set_number("A200002", 1, 3)}, ""},
        {"a third is one over", {set_number("A200001", 1, 3), set_number("A200002", 1, 3), set_number("A200003", 1, 3)}, book_over},
        {"the sheets count together", {set_number("A200001", 1, 2), set_number("A200001", 1, 3), set_number("A200002", 1, 3)}, book_over},
        {"an added sheet counts", {add_sheet("V"), set_number("A1", 1, 4), set_number("A2", 1, 4), set_number("A3", 1, 4)}, book_over},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.label);
        auto batch = apply_batch(document, entry.operations);
        if (entry.refusal.empty()) {
            EXPECT_TRUE(batch.has_value());
            continue;
        }
        ASSERT_FALSE(batch.has_value());
        const auto& error = std::get<workbook::ValidationError>(batch.error());
        // The code is picked by comparing the expected message, so both refusals can share one
        // table.
        EXPECT_EQ(error.code(), entry.refusal == sheet_over ? "validation.too_many_cells_in_sheet" : "validation.too_many_cells");
        EXPECT_EQ(error.message(), entry.refusal);
    }
    EXPECT_EQ(document.model.sheets[0].cells.size(), per_sheet - 1);

    // A workbook opened with more cells than the limit (under raised read
    // limits) takes edits that add none.
    workbook::WorkbookModel crowded = service_test::make_workbook({{"S", {}}});
    // Starts with per_sheet - 1 cells, and the two rows added below bring the sheet to one over
    // the limit.
    crowded.sheets[0].cells = document.model.sheets[0].cells;
    for (std::uint32_t row : {300001U, 300002U})
        crowded.sheets[0].cells.insert(row, 1, workbook::CellContent(CellValue::number(1)), workbook::NumberFormat{});
    const WorkbookDocument opened = document_of(std::move(crowded));
    // Overwriting A1 adds nothing and clearing B1 takes one away, so the sheet goes from limit + 1
    // down to the limit.
    EXPECT_TRUE(apply_batch(opened, {set_number("A1", 5), ClearCell{1, at("B1")}}).has_value());
    // A new cell would take the sheet from limit + 1 to limit + 2, so being over already gives no
    // leave to grow.
    auto added = apply_batch(opened, {set_number("A200001", 1)});
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(validation_code(added.error()), "validation.too_many_cells_in_sheet");
}

// The first three operations are valid and touch a value, the sheet list and a formula, so work
// leaking into the source would show in the comparison. Only the last one fails, as there is no
// sheet 42.
TEST(DraftApplier, AFailingLastOperationLeavesTheDocumentAlone)
{
    const WorkbookDocument document = sample();
    // Taken before the batch runs, to have something independent to compare the document with
    // afterwards.
    const WorkbookDocument before = *workbook::copy_document_cancellable(document, NeverCancelled{});
    auto batch = apply_batch(document, {set_number("A1", 9), add_sheet("New"), set_formula("C1", "A1"), set_number("A1", 1, 42)});
    ASSERT_FALSE(batch.has_value());
    const auto& error = std::get<workbook::ValidationError>(batch.error());
    EXPECT_EQ(error.code(), "validation.unknown_sheet_id");
    EXPECT_EQ(error.message(), "workbook does not contain the requested sheet ID: 42");
    EXPECT_EQ(document, before);
}

// The name and the table differ only in case, "SALES" against "Sales", and still conflict. The
// defined name is well formed in itself; the clash exists only in combination with a table
// elsewhere in the workbook.
TEST(DraftApplier, TheAssemblyRefusesANameThatEqualsATableName)
{
    workbook::WorkbookModel model = service_test::make_workbook({{"S", {}}});
    std::vector<workbook::TableColumn> columns = {workbook::TableColumn{1, "Id", {}, {}, {}, {}}};
    model.sheets[0].tables.push_back(*workbook::new_table(5, *workbook::new_table_name("Sales"),
                                                          *workbook::new_table_name("Sales"),
                                                          workbook::CellRange{{1, 1}, {3, 1}}, 1, 0, std::move(columns)));
    // The sheets go through build_snapshot again after the table was pushed in by hand. That shows
    // the starting workbook is accepted with its table, so the later refusal is due to the batch.
    workbook::WorkbookParts parts;
    parts.sheets = std::move(model.sheets);
    auto rebuilt = workbook::build_snapshot(std::move(parts));
    ASSERT_TRUE(rebuilt.has_value());
    auto batch = apply_batch(document_of(std::move(*rebuilt)), {set_number("A9", 1), defined_name("SALES", "1")});
    ASSERT_FALSE(batch.has_value());
    const auto& error = std::get<workbook::ValidationError>(batch.error());
    EXPECT_EQ(error.code(), "validation.table_display_name_conflicts_with_defined_name");
}

/// Sheet "S" (id 1) with 5 x 8,000 numbers, A1:E8000: about eighty blocks
/// of cells, so an edit copies one and shares the rest; sheet "T" empty.
WorkbookDocument large_document()
{
    workbook::WorkbookModel model = service_test::make_workbook({{"S", {}}, {"T", {}}});
    workbook::Sheet& sheet = model.sheets[0];
    // Each value encodes its own position as row * 10 + column, so D4000 holds 40004 and C2500
    // holds 25003. A test can therefore tell an original value from a stray write.
    for (std::uint32_t row = 1; row <= 8000; ++row)
        for (std::uint32_t column = 1; column <= 5; ++column)
            workbook::set_cell(sheet, row, column, CellValue::number(row * 10 + column), {});
    // Called for its effect on the sheet, once the last cell is in place.
    workbook::used_range(sheet);
    return document_of(std::move(model));
}

// Gives -1 where there is no cell and -2 where the cell holds something other than a number, such
// as a formula. The numbers of large_document() are all positive, so neither can pass for one of
// them.
double number_at(const WorkbookDocument& document, const char* a1)
{
    auto found = cell(document, a1);
    if (!found)
        return -1;
    const auto* value = std::get_if<CellValue>(&found->content);
    return value && value->kind() == workbook::CellValueKind::Number ? value->as_number() : -2;
}

// A draft may share blocks of cells with its source, so a write to either side must copy a shared
// block before changing it. The test writes to the draft first and then to the document, and after
// each round checks that the other side still reads its own values.
TEST(DraftApplier, TheDraftAndTheDocumentNeverSeeEachOthersLaterWrites)
{
    WorkbookDocument document = large_document();
    // Built separately instead of copied from the document, so that writes to the document cannot
    // reach the reference through shared blocks.
    const WorkbookDocument pristine = large_document();
    auto batch = apply_batch(document, {set_formula("C4000", "A1*2"), set_number("F8001", 5)});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(document, pristine);
    WorkbookDocument& draft = batch->draft;
    // The same batch on the separate document gives a second draft to compare with, which also
    // shows that equal inputs produce equal drafts.
    const WorkbookDocument expected_draft = std::move(apply_batch(pristine, {set_formula("C4000", "A1*2"),
                                                                             set_number("F8001", 5)})->draft);
    ASSERT_EQ(draft, expected_draft);

    // Later writes on the draft: beside the cell the batch wrote (the block it
    // copied), in blocks it still shares, and a removal in one of them.
    workbook::Sheet& draft_sheet = draft.model.sheets[0];
    // D4000 is next to C4000, which the batch wrote. A1 and B7999 are far from it.
    workbook::set_cell(draft_sheet, 4000, 4, CellValue::number(-7), {});
    workbook::set_cell(draft_sheet, 1, 1, CellValue::number(-8), {});
    workbook::set_cell(draft_sheet, 7999, 2, CellValue::number(-9), {});
    workbook::remove_cell(draft_sheet, 2500, 3);
    EXPECT_EQ(document, pristine);
    EXPECT_EQ(number_at(document, "D4000"), 40004);
    EXPECT_EQ(number_at(document, "A1"), 11);

    // Later writes on the document, including the block the draft copied and
    // a formula where the draft has none.
    workbook::Sheet& document_sheet = document.model.sheets[0];
    // C4000 holds a formula in the draft and a plain number in the document. Overwriting it here
    // must leave the draft's formula in place.
    workbook::set_cell(document_sheet, 4000, 3, CellValue::number(-1), {});
    workbook::set_cell(document_sheet, 3, 3, CellValue::number(-2), {});
    workbook::set_cell(document_sheet, 6000, 5,
                       workbook::FormulaCell{workbook::SavedResultMissing{}, *workbook::new_formula_text("A1"),
                                             workbook::NormalFormula{}},
                       {});
    workbook::remove_cell(document_sheet, 7999, 2);
    // The record of formula cells is checked apart from the cells, since it too must not be shared
    // for writing: C4000 is a formula only in the draft, and E6000 only in the document.
    EXPECT_TRUE(draft_sheet.formula_cells.contains(4000, 3));
    EXPECT_FALSE(draft_sheet.formula_cells.contains(6000, 5));
    EXPECT_EQ(number_at(draft, "C3"), 33);
    EXPECT_EQ(number_at(draft, "E6000"), 60005);
    EXPECT_EQ(number_at(draft, "B7999"), -9);
    EXPECT_EQ(number_at(draft, "A1"), -8);
    EXPECT_FALSE(cell(draft, "C2500").has_value());
    EXPECT_EQ(number_at(document, "C2500"), 25003);
    EXPECT_FALSE(document_sheet.formula_cells.contains(4000, 3));
    // The batch added F8001 and the later removal took C2500, so the count is back at 40,000. The
    // document lost only B7999, as its other writes replaced existing cells, and is one lower.
    EXPECT_EQ(draft_sheet.cells.size(), pristine.model.sheets[0].cells.size());
    EXPECT_EQ(document_sheet.cells.size(), pristine.model.sheets[0].cells.size() - 1);
}

// Compares the used range stored on each sheet with one worked out from scratch. Removals are the
// harder half: a range can only shrink once the last cell on its edge is gone.
TEST(DraftApplier, TheUsedRangeAfterAnEditEqualsAWalkOverEveryCell)
{
    const WorkbookDocument document = large_document();
    struct Case {
        const char* name;
        std::vector<EditOperation> operations;
    };
    auto clear = [](const char* a1) -> EditOperation { return ClearCell{1, at(a1)}; };
    std::vector<Case> cases;
    cases.push_back({"inside", {set_formula("B2", "A1"), clear("C3")}});
    cases.push_back({"widened past the end", {set_number("H9000", 1)}});
    cases.push_back({"widened above the start", {clear("A1"), set_number("B1", 1)}});
    cases.push_back({"first row's cell removed", {clear("C1")}});
    // Column 5 loses two of its 8,000 cells, so despite the case's name it still reaches the edge
    // and the range must not shrink.
    cases.push_back({"last column emptied", {clear("E5"), clear("E6")}});
    std::vector<EditOperation> whole_last_row;
    for (const char* a1 : {"A8000", "B8000", "C8000", "D8000", "E8000"})
        whole_last_row.push_back(clear(a1));
    cases.push_back({"last row emptied", std::move(whole_last_row)});
    std::vector<EditOperation> whole_first_column;
    // Clears all 8,000 cells of column A, after which the range has to start at column 2.
    for (std::uint32_t row = 1; row <= 8000; ++row)
        whole_first_column.push_back(ClearCell{1, {row, 1}});
    cases.push_back({"first column emptied", std::move(whole_first_column)});
    // Z1 widens the range to column 26 for a moment. With the cell cleared again, the range must
    // end at column 5.
    cases.push_back({"written then cleared", {set_number("Z1", 1), clear("Z1")}});
    // Writes to sheet 2, which has no cells: C3 and B7 give rows 3 to 7 and columns 2 to 3. The
    // first row and the first column come from different cells.
    cases.push_back({"empty sheet", {set_number("C3", 1, 2), set_number("B7", 1, 2)}});
    for (Case& test : cases) {
        auto batch = apply_batch(document, std::move(test.operations));
        ASSERT_TRUE(batch.has_value()) << test.name;
        for (const workbook::Sheet& sheet : batch->draft.model.sheets) {
            // Starts out empty, and each value_or falls back to the current cell, so the first
            // cell visited sets all four bounds. A sheet without cells leaves it empty, which is
            // what the untouched sheet "T" must equal.
            workbook::UsedRange walked;
            sheet.cells.for_each([&](const workbook::CellView& cell) {
                walked.first_row = std::min(walked.first_row.value_or(cell.row()), cell.row());
                walked.first_column = std::min(walked.first_column.value_or(cell.column()), cell.column());
                walked.last_row = std::max(walked.last_row.value_or(cell.row()), cell.row());
                walked.last_column = std::max(walked.last_column.value_or(cell.column()), cell.column());
            });
            EXPECT_EQ(sheet.used_range, walked) << test.name << ", sheet " << sheet.id;
        }
    }
}

// The batch's copy of a sheet it does not edit keeps every field of it.
TEST(DraftApplier, ASheetTheBatchDoesNotEditKeepsEveryField)
{
    workbook::WorkbookParts parts = brindlex::testing::rich_parts();
    workbook::Sheet& data = parts.sheets[0];
    data.id = 3;
    data.visibility = SheetVisibility::Hidden;
    // With the first sheet hidden, another one has to be visible.
    parts.sheets[1].visibility = SheetVisibility::Visible;
    workbook::hide_row(data, 4);
    workbook::hide_row_by_hand(data, 6);
    data.filter_range = workbook::CellRange{at("E5"), at("F9")};
    const WorkbookDocument document = document_of(workbook::build_snapshot(std::move(parts)).value());
    const workbook::Sheet& source = document.model.sheets[0];
    // No field of the source has its default, so the comparison below sees each.
    const workbook::Sheet defaults;
    // Goes through the fields that record_fields lists for a sheet and fails by name for one still
    // at its default. A field added to that list must therefore get a value in this setup, or the
    // equality check below could not notice it being dropped.
    auto differs = [&](const auto& field) { EXPECT_TRUE(source.*field.member != defaults.*field.member) << field.name; };
    std::apply([&](const auto&... field) { (differs(field), ...); }, record_fields(std::type_identity<workbook::Sheet>{}));

    auto batch = apply_batch(document, {set_number("A1", 5, 2)});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->draft.model.sheets[0], source);
    // Confirms that the batch did write to the other sheet, so the equality above is not just the
    // result of an idle batch.
    EXPECT_NE(batch->draft.model.sheets[1], document.model.sheets[1]);
}

// The flag is raised before the batch starts. Cancellation comes back as a rewrite error holding
// RewriteCancelled and not as a validation error, hence the two steps to unwrap it.
TEST(DraftApplier, ACancelledBatchBuildsNothing)
{
    SharedCancellationFlag flag;
    flag.request_cancellation();
    auto batch = apply_batch(sample(), {set_number("A1", 2)}, flag);
    ASSERT_FALSE(batch.has_value());
    const auto* rewrite = std::get_if<FormulaRewriteError>(&batch.error());
    ASSERT_NE(rewrite, nullptr);
    EXPECT_TRUE(std::holds_alternative<RewriteCancelled>(*rewrite));
}

} // namespace
