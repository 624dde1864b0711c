#include "brindlex/draft/batch/applier.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace brindlex;
using namespace brindlex::draft;
using workbook::CellValue;
using workbook::SheetCell;
using workbook::SheetVisibility;
using workbook::WorkbookDocument;

workbook::CellAddress at(const char* a1) { return *workbook::parse_a1_address(a1); }

EditOperation set_value(const char* a1, CellValue value, workbook::SheetId sheet = 1)
{
    return SetValue{sheet, at(a1), std::move(value)};
}
EditOperation set_number(const char* a1, double number, workbook::SheetId sheet = 1)
{
    return set_value(a1, CellValue::number(number), sheet);
}
EditOperation set_formula(const char* a1, const char* text)
{
    return SetFormula{1, at(a1), *workbook::new_formula_text(text)};
}
EditOperation set_number_format(const char* a1, std::uint32_t id)
{
    return SetNumberFormat{1, at(a1), id, std::nullopt, workbook::NumberFormatKind::Number};
}
EditOperation hide(workbook::SheetId sheet) { return SetSheetVisibility{sheet, SheetVisibility::Hidden}; }
EditOperation show(workbook::SheetId sheet) { return SetSheetVisibility{sheet, SheetVisibility::Visible}; }
EditOperation add_sheet(const char* name) { return AddSheet{*workbook::new_sheet_name(name)}; }
EditOperation defined_name(const char* name, const char* formula, workbook::DefinedNameScope scope = 0)
{
    return SetDefinedName{*workbook::new_defined_name(name, scope, *workbook::new_formula_text(formula), false)};
}

WorkbookDocument document_of(workbook::WorkbookModel model)
{
    WorkbookDocument document;
    document.model = std::move(model);
    return document;
}

/// Sheet "S" (id 1): A1 = 1, A2 = "abc", B1 = A1*2; sheet "T" (id 2): empty.
WorkbookDocument sample()
{
    return document_of(service_test::make_workbook(
        {{"S", {{"A1", 1.0}, {"A2", std::string("abc")}, {"B1", std::string("=A1*2")}}}, {"T", {}}},
        {{"Rate", 0, "S!$A$1"}}));
}

std::expected<DraftBatch, DraftEditError> apply_batch(const WorkbookDocument& document, std::vector<EditOperation> operations,
                                                const SharedCancellationFlag& flag = {})
{
    RewriteControl control{flag, {}, {0, 0, 0, 0}};
    MaterializationBudget budget{flag, 1000000, 0};
    return collect_draft_changes(document, std::move(operations), control, budget);
}

std::string validation_code(const DraftEditError& error)
{
    const auto* validation = std::get_if<workbook::ValidationError>(&error);
    return validation ? std::string(validation->code()) : std::string("not a validation error");
}

std::optional<workbook::Cell> cell(const WorkbookDocument& document, const char* a1, workbook::SheetId sheet = 1)
{
    workbook::CellAddress address = at(a1);
    return workbook::cell_at(*workbook::sheet_by_id(document.model, sheet), address.row, address.column);
}

TEST(DraftApplier, OperationsThatChangeNothingKeepTheRevision)
{
    WorkbookDocument document = sample();
    document.model.semantic_revision = 4;
    auto batch = apply_batch(document, {set_number("A1", 1), set_value("C9", CellValue()), ClearCell{1, at("D4")}, show(1),
                                  SetCalculationHints{}, SetDateSystem{workbook::DateSystem::Excel1900},
                                  RemoveDefinedName{"Missing", 0}, defined_name("Rate", "S!$A$1")});
    ASSERT_TRUE(batch.has_value());
    const DraftChangeSummary& summary = batch->summary;
    EXPECT_EQ(summary.base_revision, 4u);
    EXPECT_EQ(summary.result_revision, 4u);
    EXPECT_EQ(summary.applied_change_count, 8u);
    EXPECT_TRUE(summary.changed_cells.empty());
    EXPECT_TRUE(summary.calculation_changed_cells.empty());
    EXPECT_FALSE(summary.topology_changed);
    EXPECT_FALSE(summary.calculation_metadata_changed);
    EXPECT_EQ(batch->draft.model.semantic_revision, 4u);
    EXPECT_EQ(batch->draft.changes, document.changes);
}

TEST(DraftApplier, CellEditsRecordWhatTheyChanged)
{
    const SheetCell a1{1, 1, 1};
    const SheetCell b1{1, 1, 2};
    const SheetCell c3{1, 3, 3};
    struct Case {
        const char* name;
        std::vector<EditOperation> operations;
        std::vector<SheetCell> changed;
        std::vector<SheetCell> calculation_changed;
        bool topology_changed;
        std::map<SheetCell, std::uint8_t> journal;
    };
    std::vector<Case> cases;
    cases.push_back({"number over number", {set_number("A1", 5)}, {a1}, {a1}, false, {{a1, 0}}});
    cases.push_back({"number over formula", {set_number("B1", 5)}, {b1}, {b1}, true, {{b1, 0}}});
    cases.push_back({"blank over formula", {set_value("B1", CellValue())}, {b1}, {b1}, true, {{b1, 2}}});
    cases.push_back({"clear a formula", {ClearCell{1, at("B1")}}, {b1}, {b1}, true, {{b1, 2}}});
    cases.push_back({"formula into an empty cell", {set_formula("C3", "A1+1")}, {c3}, {c3}, true, {{c3, 0}}});
    cases.push_back({"same formula again", {set_formula("B1", "A1*2")}, {}, {}, false, {}});
    cases.push_back({"number format only", {set_number_format("A1", 2)}, {a1}, {}, false, {{a1, 1}}});
    cases.push_back(
        {"format then value keeps the format mark", {set_number_format("A1", 2), set_number("A1", 7)}, {a1}, {a1}, false, {{a1, 1}}});
    cases.push_back({"written then removed", {set_number("C3", 1), ClearCell{1, at("C3")}}, {c3}, {c3}, false, {{c3, 2}}});
    for (Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto batch = apply_batch(sample(), std::move(test.operations));
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(batch->summary.changed_cells, test.changed);
        EXPECT_EQ(batch->summary.calculation_changed_cells, test.calculation_changed);
        EXPECT_EQ(batch->summary.topology_changed, test.topology_changed);
        EXPECT_EQ(batch->summary.result_revision, test.changed.empty() ? 0u : 1u);
        EXPECT_EQ(batch->draft.changes.edited_cells, test.journal);
    }
}

TEST(DraftApplier, ValueWritesKeepTheNumberFormatAndRefreshTheUsedRange)
{
    auto formatted = apply_batch(sample(), {set_number_format("A1", 14), set_number("A1", 45000), set_number("E7", 3)});
    ASSERT_TRUE(formatted.has_value());
    auto a1 = cell(formatted->draft, "A1");
    ASSERT_TRUE(a1.has_value());
    EXPECT_EQ(a1->number_format, (workbook::NumberFormat{14, std::nullopt, workbook::NumberFormatKind::Number}));
    EXPECT_EQ(std::get<CellValue>(a1->content), CellValue::number(45000));
    EXPECT_EQ(cell(formatted->draft, "E7")->number_format, workbook::NumberFormat{});
    const workbook::UsedRange& used = workbook::sheet_by_id(formatted->draft.model, 1)->used_range;
    EXPECT_EQ(used.last_row, 7u);
    EXPECT_EQ(used.last_column, 5u);

    auto missing = apply_batch(sample(), {set_number_format("B5", 14)});
    ASSERT_FALSE(missing.has_value());
    const auto& error = std::get<workbook::ValidationError>(missing.error());
    EXPECT_EQ(error.code(), "validation.cell_not_found");
    EXPECT_EQ(error.message(), "workbook does not contain the requested cell: sheet 1, row 5, column 2");
}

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
    EXPECT_EQ(workbook::sheet_by_name(batch->draft.model, "nine")->id, 9u);

    auto taken = apply_batch(document, {add_sheet("SEVEN")});
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(validation_code(taken.error()), "validation.duplicate_sheet_name");
}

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
    cases.push_back({"hide the only other visible sheet first", {hide(2), hide(1)}, "validation.last_visible_sheet"});
    cases.push_back({"hide after another sheet was shown", {hide(2), show(2), hide(1)}, ""});
    cases.push_back({"hide an unknown sheet", {hide(9)}, "validation.unknown_sheet_id"});
    cases.push_back({"other date system", {SetDateSystem{workbook::DateSystem::Excel1904}}, "", false, true});
    cases.push_back({"hints", {SetCalculationHints{workbook::CalculationMode::Manual, 5, std::nullopt, true, std::nullopt}}, ""});
    cases.push_back({"remove a name of another case", {RemoveDefinedName{"RATE", 0}}, "", true});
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
        EXPECT_TRUE(batch->summary.changed_cells.empty());
        EXPECT_TRUE(batch->draft.changes.workbook_changed);
    }
}

TEST(DraftApplier, AnnotatedCellsAreClearedOrReplacedWhole)
{
    WorkbookDocument document = sample();
    auto annotation = std::make_shared<const workbook::PhoneticAnnotation>(
        workbook::PhoneticAnnotation{{{"ei-bi-shi", 0, 3}}, std::nullopt});
    document.presentation.sheet(1).cell_annotations[at("A2")] = workbook::CellAnnotation{annotation, true};
    document.presentation.presentation_revision = 3;
    const SheetCell a2{1, 2, 1};
    struct Case {
        const char* name;
        EditOperation operation;
        bool refused;
        bool cleared;
    };
    const Case cases[] = {
        {"other text", set_value("A2", CellValue::text("xyz")), true, false},
        {"a number", set_number("A2", 1), true, false},
        {"a formula", set_formula("A2", "1"), true, false},
        {"the same text", set_value("A2", CellValue::text("abc")), false, false},
        {"blank", set_value("A2", CellValue()), false, true},
        {"clear", ClearCell{1, at("A2")}, false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto batch = apply_batch(document, {test.operation});
        if (test.refused) {
            ASSERT_FALSE(batch.has_value());
            const auto& error = std::get<workbook::ValidationError>(batch.error());
            EXPECT_EQ(error.code(), "validation.annotated_text_replacement_required");
            EXPECT_EQ(error.message(), "annotated text must be cleared or replaced atomically: sheet 1, row 2, column 1");
            continue;
        }
        ASSERT_TRUE(batch.has_value());
        const workbook::WorkbookPresentation& presentation = batch->draft.presentation;
        EXPECT_EQ(presentation.sheets.at(1).cell_annotations.contains(at("A2")), !test.cleared);
        EXPECT_EQ(presentation.presentation_revision, test.cleared ? 4u : 3u);
        EXPECT_EQ(batch->draft.changes.phonetic_edits.contains(a2), test.cleared);
        EXPECT_EQ(cell(batch->draft, "A2").has_value(), !test.cleared);
    }
    // The given document is only read.
    EXPECT_TRUE(document.presentation.sheets.at(1).cell_annotations.contains(at("A2")));
}

TEST(DraftApplier, AFailingLastOperationLeavesTheDocumentAlone)
{
    const WorkbookDocument document = sample();
    const WorkbookDocument before = *workbook::copy_document_cancellable(document, NeverCancelled{});
    auto batch = apply_batch(document, {set_number("A1", 9), add_sheet("New"), set_formula("C1", "A1"), set_number("A1", 1, 42)});
    ASSERT_FALSE(batch.has_value());
    const auto& error = std::get<workbook::ValidationError>(batch.error());
    EXPECT_EQ(error.code(), "validation.unknown_sheet_id");
    EXPECT_EQ(error.message(), "workbook does not contain the requested sheet ID: 42");
    EXPECT_EQ(document, before);
}

TEST(DraftApplier, TheAssemblyRefusesANameThatEqualsATableName)
{
    workbook::WorkbookModel model = service_test::make_workbook({{"S", {}}});
    std::vector<workbook::TableColumn> columns = {workbook::TableColumn{1, "Id", {}, {}, {}, {}}};
    model.sheets[0].tables.push_back(*workbook::new_table(5, *workbook::new_table_name("Sales"),
                                                          *workbook::new_table_name("Sales"),
                                                          workbook::CellRange{{1, 1}, {3, 1}}, 1, 0, std::move(columns)));
    workbook::WorkbookParts parts;
    parts.sheets = std::move(model.sheets);
    auto rebuilt = workbook::build_snapshot(std::move(parts));
    ASSERT_TRUE(rebuilt.has_value());
    auto batch = apply_batch(document_of(std::move(*rebuilt)), {set_number("A9", 1), defined_name("SALES", "1")});
    ASSERT_FALSE(batch.has_value());
    const auto& error = std::get<workbook::ValidationError>(batch.error());
    EXPECT_EQ(error.code(), "validation.table_display_name_conflicts_with_defined_name");
}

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
