/*
 * Exercises saving a workbook session as a package, in memory and to a path. A save needs a
 * calculation of the session's current revision, so the tests follow one path: build or open a
 * session, perhaps edit it, calculate, serialize, and open the resulting bytes again to see what a
 * reader finds. Along the way they check the save report, which parts of an opened package are
 * rewritten, what happens to cells without a value under both policies, and which error a refused
 * save gives. The tests that write files work in a temporary directory of their own.
 */
#include "brindlex/service/save.h"

#include "brindlex/service/calculation.h"
#include "brindlex/service/edit/edit_service.h"
#include "service/service_test_support.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

using namespace brindlex;
using namespace brindlex::service;
using service_test::sample_session;

// Runs the three steps of a calculation, where execute and commit take over the result of the step
// before: prepare works from the session, execute is given just the prepared value, and commit
// puts the outcome into the session. An ASSERT that fails here leaves this helper and not the
// calling test, which goes on.
void calculate(WorkbookSession& session)
{
    auto prepared = prepare_calculation(session, CalculationRequest{});
    ASSERT_TRUE(prepared.has_value()) << prepared.error().code();
    auto executed = execute_prepared_calculation(std::move(*prepared));
    ASSERT_TRUE(executed.has_value()) << executed.error().code();
    ASSERT_TRUE(commit_prepared_calculation(session, std::move(*executed)).has_value());
}

WorkbookSession calculated_session(WorkbookSession session)
{
    calculate(session);
    return session;
}


/// The saved package of the sample, opened again: a document-backed session.
WorkbookSession opened_sample()
{
    auto bytes = serialize_to_bytes(calculated_session(sample_session()), InvalidateUnavailable::No, ReplaceExisting::No);
    EXPECT_TRUE(bytes.has_value());
    auto opened = open_workbook_bytes(bytes->bytes);
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
}

/// The cached values of B1 and B2 in the package, as the reader sees them.
std::vector<double> cached_results(std::string_view bytes)
{
    auto reopened = open_workbook_bytes(bytes);
    EXPECT_TRUE(reopened.has_value());
    auto page = query_read_range(*reopened, "S", "B1", "B2", 0, 0);
    EXPECT_TRUE(page.has_value());
    std::vector<double> values;
    for (const CellRecord& cell : page->cells) {
        // Saved marks a value read from the file. The reopened session has not been calculated, so
        // the numbers are those the save wrote and not fresh results.
        EXPECT_EQ(cell.source_value_state, SourceValueState::Saved) << cell.address;
        values.push_back(cell.source_value.as_number());
    }
    return values;
}

std::string file_text(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are, and stream buffer iterators do not skip white
    // space, so the text can be opened as a package. A file that cannot be opened yields an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SaveService, OptionsAreTheDefaultLimitsWithTheCallersFlags)
{
    xlsx::SaveOptions options = save_options(InvalidateUnavailable::Yes, ReplaceExisting::No);
    EXPECT_EQ(options.limits, xlsx::SaveLimits{});
    // Comparing with SaveLimits{} alone would still pass after a default is changed; these literal
    // byte counts, 512 MiB and 256 MiB, would not.
    EXPECT_EQ(options.limits.max_output_archive_bytes, 536870912u);
    EXPECT_EQ(options.limits.max_total_phonetic_text_bytes, 268435456u);
    EXPECT_EQ(options.invalidate_unavailable, InvalidateUnavailable::Yes);
    EXPECT_EQ(options.replace_existing, ReplaceExisting::No);
}

TEST(SaveService, RequiresACalculationOfTheCurrentRevision)
{
    constexpr std::string_view message = "calculate the current workbook revision before saving";
    WorkbookSession session = sample_session();
    auto before = serialize_to_bytes(session, InvalidateUnavailable::No, ReplaceExisting::No);
    EXPECT_INTEROP_ERROR(before, "interop.calculation.required", message);
    // This refusal has the State kind and no source code, unlike the writer's refusals further
    // down, which have the Write kind and repeat their code as the source code.
    EXPECT_EQ(before.error().kind(), InteropErrorKind::State);
    EXPECT_FALSE(before.error().source_code().has_value());

    calculate(session);
    ASSERT_TRUE(serialize_to_bytes(session, InvalidateUnavailable::No, ReplaceExisting::No).has_value());
    // Twice without an edit needs no new calculation.
    ASSERT_TRUE(serialize_to_bytes(session, InvalidateUnavailable::No, ReplaceExisting::No).has_value());

    // Raising the revision is enough to put the installed calculation out of date, with no edit
    // through the edit service. The two serialize functions share this condition: one is refused
    // before the first calculation, the other here.
    ASSERT_TRUE(workbook::bump_semantic_revision(session.document.model).has_value());
    EXPECT_INTEROP_ERROR(serialize_workbook(session, InvalidateUnavailable::No, ReplaceExisting::No),
                         "interop.calculation.required", message);
}

TEST(SaveService, ReportsOfCreatedAndOpenedWorkbooks)
{
    WorkbookSession created = calculated_session(sample_session());
    auto fresh = serialize_to_bytes(created, InvalidateUnavailable::No, ReplaceExisting::No);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
    EXPECT_EQ(fresh->report.schema_version, 1u);
    EXPECT_TRUE(fresh->report.complete);
    EXPECT_EQ(fresh->report.policy, "require_complete");
    EXPECT_EQ(fresh->report.materialized_count, 2u);
    EXPECT_TRUE(fresh->report.invalidated_cells.empty());
    // A workbook without a source package lists the parts written from scratch as changed. The
    // vectors are compared element by element, so the sorted order of the names counts too.
    EXPECT_EQ(fresh->report.changed_parts,
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                                        "xl/styles.xml", "xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    EXPECT_TRUE(fresh->report.removed_parts.empty());
    EXPECT_EQ(fresh->report.diagnostic_count, 0u);
    EXPECT_EQ(cached_results(fresh->bytes), (std::vector<double>{5, 10}));

    // An opened package is rewritten: only the parts that hold results change.
    WorkbookSession opened = calculated_session(opened_sample());
    auto rewritten = serialize_workbook(opened, InvalidateUnavailable::No, ReplaceExisting::No);
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().message();
    EXPECT_EQ(rewritten->package.package_kind, xlsx::PackageKind::Xlsx);
    EXPECT_EQ(rewritten->report.changed_parts,
              (std::vector<std::string>{"xl/workbook.xml", "xl/worksheets/sheet1.xml"}));
    EXPECT_EQ(rewritten->report.materialized_count, 2u);
    EXPECT_EQ(cached_results(rewritten->package.bytes), (std::vector<double>{5, 10}));
}

// The digest of the source archive is compared only through the document's
// own copy, so neither save of an opened workbook takes it.
TEST(SaveService, SavesOfAnOpenedWorkbookTakeNoDigestOfItsSource)
{
    WorkbookSession session = calculated_session(opened_sample());
    // A digest can be present without having been computed, so has_value and computed answer
    // different questions. The reference stays on the document's own digest, so work done by
    // either save would show in the checks that follow it.
    const workbook::SourceDigest& digest = session.document.source_package->source_digest;
    ASSERT_TRUE(digest.has_value());
    auto recalculated = serialize_to_bytes(session, InvalidateUnavailable::No, ReplaceExisting::No);
    ASSERT_TRUE(recalculated.has_value()) << recalculated.error().message();
    EXPECT_FALSE(digest.computed());

    // Setting A1 to 7 moves the results from 5 and 10 to 10 and 20, so the second save carries new
    // values. The calculation after the edit is needed for the written results to match the new
    // A1.
    EditBatchDto batch;
    batch.changes.push_back(
        WorkbookChangeDto{WorkbookChangeDto::SetValue{"S", "A1", WritableCellValueDto{WritableCellValueDto::Number{7}}}});
    ASSERT_TRUE(edit_apply_changes(session, session.semantic_revision(), std::move(batch)).has_value());
    calculate(session);
    auto edited = serialize_to_bytes(session, InvalidateUnavailable::No, ReplaceExisting::No);
    ASSERT_TRUE(edited.has_value()) << edited.error().message();
    EXPECT_FALSE(digest.computed());
    EXPECT_EQ(cached_results(edited->bytes), (std::vector<double>{10, 20}));
}

TEST(SaveService, UnavailableResultsUnderBothPolicies)
{
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened" : "created");
        // With true the sample gains a third formula, C1, which needs a value for TODAY() that the
        // calculation is not given.
        WorkbookSession session = sample_session(true);
        if (opened) {
            // The first save of the opened variant has to allow missing values, since the stricter
            // policy would refuse it because of C1.
            auto bytes = serialize_to_bytes(calculated_session(sample_session(true)), InvalidateUnavailable::Yes, ReplaceExisting::No);
            ASSERT_TRUE(bytes.has_value());
            session = std::move(*open_workbook_bytes(bytes->bytes));
        }
        calculate(session);
        // These copies are taken after calculate, which changes the session itself, so the
        // comparisons below show just what the saves do.
        workbook::WorkbookDocument document_before = session.document;
        auto installed_before = session.calculation.installed;
        std::size_t deltas_before = session.calculation.delta_log.size();

        auto refused = serialize_to_bytes(session, InvalidateUnavailable::No, ReplaceExisting::No);
        // The detail names the first cell without a value, why, how many, and the way out.
        const std::string detail = "S!C1 has no current value: calculation.volatile_input_missing (formula requires a "
                                   "deterministic volatile input: TODAY() reads no clock: pass today_serial, which "
                                   "every calculate() and recalculate() takes for that call alone); 1 formula cell has none; "
                                   "invalidate_unavailable=True saves without their values";
        EXPECT_INTEROP_ERROR(refused, "xlsx.write.incomplete_calculation",
                             "calculation is incomplete under the selected write policy: " + detail);
        EXPECT_EQ(refused.error().kind(), InteropErrorKind::Write);
        EXPECT_EQ(refused.error().source_code(), "xlsx.write.incomplete_calculation");
        EXPECT_EQ(refused.error().detail(), detail);
        // A refused save leaves the session as it was.
        EXPECT_EQ(session.document, document_before);
        EXPECT_EQ(session.calculation.installed, installed_before);
        EXPECT_EQ(session.calculation.delta_log.size(), deltas_before);

        // The refused session is saved again with no new calculation; the policy is the one thing
        // that changes.
        auto invalidated = serialize_workbook(session, InvalidateUnavailable::Yes, ReplaceExisting::No);
        ASSERT_TRUE(invalidated.has_value()) << invalidated.error().message();
        const SaveReport& report = invalidated->report;
        EXPECT_FALSE(report.complete);
        EXPECT_EQ(report.policy, "invalidate_unavailable");
        EXPECT_EQ(report.materialized_count, 2u); // the invalidated cell has no value to count
        ASSERT_EQ(report.invalidated_cells.size(), 1u);
        EXPECT_EQ(report.invalidated_cells[0].sheet_id, 1u);
        EXPECT_EQ(report.invalidated_cells[0].sheet_name, "S");
        EXPECT_EQ(report.invalidated_cells[0].address, "C1");
        // The two origins differ here: the opened package, itself written without a value for C1,
        // has one diagnostic, while the session built in memory has none.
        EXPECT_EQ(report.diagnostic_count, opened ? 1u : 0u);
        EXPECT_EQ(session.document, document_before);
    }
}

TEST(SaveService, EditsTheRewriteCannotCarryAreRefusedAsWriteErrors)
{
    WorkbookSession session = opened_sample();
    // A new dynamic-array formula: its array metadata cannot be merged into the source's.
    workbook::Sheet& sheet = session.document.model.sheets.at(0);
    // Puts SEQUENCE(2) in A5, as an array over A5:A6, straight into the model instead of through
    // an edit batch.
    workbook::set_cell(sheet, 5, 1,
                       workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text("SEQUENCE(2)").value(),
                                             workbook::DynamicArrayFormula{workbook::CellRange{{5, 1}, {6, 1}}, false}, false},
                       {});
    // set_cell is given the sheet alone, while the record of changes belongs to the document, so
    // the test fills it in: A5 as a written cell and the workbook as changed.
    session.document.changes.edited_cells[workbook::SheetCell{sheet.id, 5, 1}] = workbook::CellEditState::ContentWritten;
    session.document.changes.workbook_changed = true;
    // Calculating after the change keeps the save from stopping at the missing calculation, so it
    // gets as far as the writer's own refusal.
    calculate(session);
    auto refused = serialize_to_bytes(session, InvalidateUnavailable::No, ReplaceExisting::No);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "xlsx.write.unsupported_preservation");
    EXPECT_EQ(refused.error().kind(), InteropErrorKind::Write);
    EXPECT_EQ(refused.error().source_code(), "xlsx.write.unsupported_preservation");
}

// D10:D12 is a legacy array whose member D11 carries an empty formula
// element, as some writers leave one; C11 and B11 read it, in a cycle, so
// the members are written without values. Whatever the save (calculated
// values only, or with an edit elsewhere), it is written and reopens with
// the same formulas, and that package saves again.
TEST(SaveService, ALegacyArrayMemberWithAnEmptyFormulaElementSaves)
{
    // Edits F1, a cell that no formula in this sheet reads, so the package is saved with an edit
    // while the inputs of the array stay the same.
    auto set_f1 = [](WorkbookSession& session, double value) {
        EditBatchDto batch;
        batch.changes.push_back(WorkbookChangeDto{
            WorkbookChangeDto::SetValue{"Sheet1", "F1", WritableCellValueDto{WritableCellValueDto::Number{value}}}});
        ASSERT_TRUE(edit_apply_changes(session, session.semantic_revision(), std::move(batch)).has_value());
    };
    // The cycle closes through the array: B11 reads C11, C11 reads D11, and D11 belongs to the
    // array over D10:D12, whose formula reads B10:B12 and so B11 again.
    xlsx::testing::TestPackage package = xlsx::testing::TestPackage::minimal();
    package.set("xl/worksheets/sheet1.xml",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                "<row r=\"10\"><c r=\"A10\"><v>1</v></c><c r=\"B10\"><v>5</v></c>"
                "<c r=\"D10\"><f t=\"array\" ref=\"D10:D12\">IF(A10:A12,B10:B12,1)</f><v>5</v></c></row>"
                "<row r=\"11\"><c r=\"A11\"><v>0</v></c><c r=\"B11\"><f>IF(A11,C11,1)</f><v>1</v></c>"
                "<c r=\"C11\"><f>D11</f><v>0</v></c><c r=\"D11\"><f/><v>0</v></c></row>"
                "<row r=\"12\"><c r=\"A12\"><v>1</v></c><c r=\"B12\"><v>7</v></c>"
                "<c r=\"D12\"><v>7</v></c></row></sheetData></worksheet>");
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "with an edit" : "calculated values only");
        // The package is opened anew in each round, so the edited round does not build on the save
        // before it.
        auto session = open_workbook_bytes(package.zip());
        ASSERT_TRUE(session.has_value()) << session.error().message();
        if (edited)
            set_f1(*session, 4);
        calculate(*session);
        auto saved = serialize_to_bytes(*session, InvalidateUnavailable::Yes, ReplaceExisting::No);
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
        auto reopened = open_workbook_bytes(saved->bytes);
        ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
        auto page = query_read_range(*reopened, "Sheet1", "B11", "D11", 0, 0);
        ASSERT_TRUE(page.has_value());
        // The session that was saved supplies the expected formulas. Values are not compared,
        // because the members in the cycle are written without them.
        auto shown = query_read_range(*session, "Sheet1", "B11", "D11", 0, 0);
        ASSERT_TRUE(shown.has_value());
        for (std::size_t at = 0; at < page->cells.size(); ++at) {
            SCOPED_TRACE(page->cells[at].address);
            EXPECT_EQ(page->cells[at].formula, shown->cells[at].formula);
        }
        // The reopened package takes an edit and saves again.
        set_f1(*reopened, 5);
        // The earlier calculation belongs to the other session, so the reopened one needs its own
        // before it can be saved.
        calculate(*reopened);
        EXPECT_TRUE(serialize_to_bytes(*reopened, InvalidateUnavailable::Yes, ReplaceExisting::No).has_value());
    }
}

// Gives each test a fresh directory and removes it afterwards. The process id is part of the name,
// so test processes running side by side do not empty each other's directory.
class SaveToPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = std::filesystem::temp_directory_path() / ("bx-save-service-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left; a directory that does
        // not exist is no error.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::expected<SaveReport, InteropError> save(const WorkbookSession& session, const std::filesystem::path& path,
                                                 ReplaceExisting replace_existing)
    {
        // The replace choice is given at serialization and travels with the serialized save, as
        // save_to_path takes no flag of its own. A failure of either step reaches the caller as
        // the same error type.
        auto serialized = serialize_workbook(session, InvalidateUnavailable::No, replace_existing);
        if (!serialized)
            return std::unexpected(std::move(serialized).error());
        return save_to_path(std::move(*serialized), path.string());
    }

    std::filesystem::path directory;
};

TEST_F(SaveToPath, WritesRefusesAndReplaces)
{
    WorkbookSession session = calculated_session(sample_session());
    // The upper-case extension is accepted for an xlsx package, so it is matched without regard to
    // case.
    const std::filesystem::path target = directory / "Book.XLSX";
    auto written = save(session, target, ReplaceExisting::No);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(written->materialized_count, 2u);
    EXPECT_EQ(cached_results(file_text(target)), (std::vector<double>{5, 10}));

    // The temporary stream closes at the end of this statement, so the word is in the file before
    // the next save looks at it. It is plainly no package, which makes an overwrite easy to see.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "kept";
    auto refused = save(session, target, ReplaceExisting::No);
    EXPECT_INTEROP_ERROR(refused, "xlsx.write.destination_exists",
                         "destination already exists: " + target.string() + " exists; replace_existing=True replaces it");
    EXPECT_EQ(refused.error().kind(), InteropErrorKind::Write);
    EXPECT_EQ(file_text(target), "kept");
    // A single entry in the directory means that the refused save left no temporary file beside
    // the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()), 1);

    ASSERT_TRUE(save(session, target, ReplaceExisting::Yes).has_value());
    EXPECT_EQ(cached_results(file_text(target)), (std::vector<double>{5, 10}));

    // No file of this name exists, so the refusal is due to the extension and not to the replace
    // choice.
    auto mismatch = save(session, directory / "book.xlsm", ReplaceExisting::No);
    EXPECT_INTEROP_ERROR(mismatch, "xlsx.write.output_kind_mismatch",
                         "output extension or package kind is incompatible with preserved content: destination "
                         "extension does not match the document package kind: " +
                             (directory / "book.xlsm").string() + ": this workbook needs the extension .xlsx");
    EXPECT_FALSE(std::filesystem::exists(directory / "book.xlsm"));
}

// Rows and cells out of order open (the reader tests no order); an edit of
// such a sheet is accepted, so the save writes the rows in order and every
// cell reads back, the edited one and the moved ones.
TEST(SaveService, RowsAndCellsOutOfOrderSaveAfterAnEdit)
{
    struct Case {
        const char* name;
        const char* rows;
    };
    // In each case A1 is 1, A2 is 2 and B1 adds them, so the expected values do not depend on the
    // order in the file. The second case splits row 1 into two elements, the later one holding A1
    // and a row height.
    const Case cases[] = {
        {"row 2 before row 1", "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row><row r=\"1\"><c r=\"A1\"><v>1</v></c>"
                               "<c r=\"B1\"><f>A1+A2</f><v>3</v></c></row>"},
        {"a repeated row number", "<row r=\"1\"><c r=\"B1\"><f>A1+A2</f><v>3</v></c></row><row r=\"2\"><c r=\"A2\">"
                                  "<v>2</v></c></row><row r=\"1\" ht=\"20\"><c r=\"A1\"><v>1</v></c></row>"},
        {"B1 before A1", "<row r=\"1\"><c r=\"B1\"><f>A1+A2</f><v>3</v></c><c r=\"A1\"><v>1</v></c></row>"
                         "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        xlsx::testing::TestPackage package = xlsx::testing::TestPackage::minimal();
        package.set("xl/worksheets/sheet1.xml",
                    std::string("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>") +
                        test.rows + "</sheetData></worksheet>");
        auto session = open_workbook_bytes(package.zip());
        ASSERT_TRUE(session.has_value()) << session.error().message();
        // Both rounds use the same session: it is saved once as opened, then edited and saved
        // again, so the second save also shows that the session is still usable after the first.
        for (bool edited : {false, true}) {
            if (edited) {
                EditBatchDto batch;
                batch.changes.push_back(WorkbookChangeDto{WorkbookChangeDto::SetValue{
                    "Sheet1", "A2", WritableCellValueDto{WritableCellValueDto::Number{7}}}});
                ASSERT_TRUE(edit_apply_changes(*session, session->semantic_revision(), std::move(batch)).has_value());
            }
            calculate(*session);
            auto saved = serialize_to_bytes(*session, InvalidateUnavailable::Yes, ReplaceExisting::No);
            ASSERT_TRUE(saved.has_value()) << saved.error().code() << " " << saved.error().message();
            auto reopened = open_workbook_bytes(saved->bytes);
            ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
            auto page = query_read_range(*reopened, "Sheet1", "A1", "B2", 0, 0);
            ASSERT_TRUE(page.has_value() && page->cells.size() == 4);
            EXPECT_EQ(page->cells[0].source_value, workbook::CellValue::number(1));
            // The page runs A1, B1, A2, B2, so index 1 is the formula and index 2 the edited cell.
            // B1 is 1 + 2 = 3 before the edit and 1 + 7 = 8 after it.
            EXPECT_EQ(page->cells[1].source_value, workbook::CellValue::number(edited ? 8 : 3));
            EXPECT_TRUE(page->cells[1].formula.has_value());
            EXPECT_EQ(page->cells[2].source_value, workbook::CellValue::number(edited ? 7 : 2));
        }
    }
}

} // namespace
