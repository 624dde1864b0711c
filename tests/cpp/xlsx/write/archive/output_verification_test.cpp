/*
 * Reads freshly written XLSX bytes back and checks that the verifiers accept or refuse them
 * correctly. Most cases build a workbook model, turn it into an archive in memory, and hand the
 * bytes to a verifier with either the same model or a copy changed in one respect, so a refusal
 * points to that one difference. Two later cases judge the same output with and without extra
 * knowledge of its source, and require the same verdict and message both ways. The declared
 * contract cases replace the full draft with a source workbook and a set of target cell values.
 */
#include "brindlex/xlsx/write/archive/output_verification.h"

#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/canonical/canonical_package.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace brindlex::xlsx {
namespace {

using namespace testing;
using workbook::CellValue;

// The whole display text is compared, so a change of wording in the verifier has to be repeated
// here. It names no sheet or cell, which is why the cases below vary only one thing at a time.
const std::string mismatch_text =
    "written XLSX output failed verification: reopened canonical workbook does not match the draft semantic model";

// Both size limits are UINT64_MAX, so the length of a fixture can't be what stops it from being
// built. Computed formula results are not part of the model and have to be passed in through the
// materialization.
std::string archive_of(const workbook::WorkbookModel& model, const Materialization& materialization)
{
    PresentationMap presentations;
    PartMap parts = build_canonical_parts(SaveDocument{model, presentations, 0, nullptr}, materialization).value();
    return zip_package_parts(parts, UINT64_MAX, UINT64_MAX).value();
}

// Judges the output on its own, with no source package handed over. The default limit is that of a
// default SaveLimits, so only the length case needs to pass its own.
std::expected<void, XlsxWriteError> verify(std::string_view output, const workbook::WorkbookModel& draft,
                                           const Materialization& materialization = {},
                                           std::uint64_t limit = SaveLimits{}.max_verification_read_bytes)
{
    return verify_reopened_canonical(output, draft, PresentationMap{}, materialization, PackageKind::Xlsx, limit);
}

// Three refusals that come before any comparison of models: an archive over the length limit,
// bytes that are no ZIP package, and a package with a part its reader rejects. Each has its own
// text, and none of them is the mismatch text.
TEST(OutputVerificationTest, LengthLimitAndUnreadableOutput)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    std::string archive = archive_of(model, {});
    // The limit is inclusive: an archive of exactly that many bytes passes, and lowering the limit
    // by one refuses it. The message puts the actual size before the limit.
    EXPECT_TRUE(verify(archive, model, {}, archive.size()).has_value());
    EXPECT_WRITE_ERROR(verify(archive, model, {}, archive.size() - 1), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_verification_read_bytes: " + std::to_string(archive.size()) +
                           " > " + std::to_string(archive.size() - 1));
    auto unreadable = verify("not a zip", model);
    EXPECT_WRITE_ERROR(unreadable, "xlsx.write.output_verification_failed",
                       "written XLSX output failed verification: the written package does not read back: "
                       "xlsx.invalid_zip: no end of central directory: the file is text, not a ZIP package: save it "
                       "as .xlsx from a spreadsheet application");
    // This has to be an ASSERT, because the next line dereferences the cause and a null pointer
    // would crash the run instead of failing the test.
    ASSERT_NE(unreadable.error().cause, nullptr);
    EXPECT_EQ(unreadable.error().cause->kind, WriteErrorCauseKind::Read);

    // A part that does not read back is named, with what its reader refused.
    workbook::WorkbookModel orphan = workbook::new_workbook();
    // The cell in row 2, column 1 joins shared formula group 0, whose anchor is row 1, column 1,
    // but no formula is put at that anchor. The writer still produces an archive, so the broken
    // group only comes to light when the sheet is reopened.
    put(orphan.sheets[0], 2, 1, formula("A1*2", workbook::SharedFormula{0, workbook::CellAddress{1, 1}, std::nullopt}));
    EXPECT_WRITE_ERROR(verify(archive_of(orphan, {}), orphan), "xlsx.write.output_verification_failed",
                       "written XLSX output failed verification: the written package does not read back: "
                       "xlsx.invalid_formula_metadata in xl/worksheets/sheet1.xml: unknown shared formula group");
}

// One archive stays fixed while copies of its model are altered, so each verdict depends only on
// the altered field. The copies start from the written model and not from each other, which keeps
// the differences from adding up.
TEST(OutputVerificationTest, DraftsThatTheBytesDoNotCarryFail)
{
    workbook::WorkbookModel written = workbook::new_workbook();
    // One custom format (id 164) and one built-in format (id 14) are written because their codes
    // are treated differently: a changed code is refused for the first and accepted for the
    // second.
    put(written.sheets[0], 1, 1, CellValue::number(1), workbook::new_custom_number_format(164, "0.0", workbook::NumberFormatKind::Number).value());
    put(written.sheets[0], 1, 2, CellValue::number(2), workbook::new_built_in_number_format(14, workbook::NumberFormatKind::Date).value());
    // Set to false explicitly, so that the unset draft below really differs from the written one.
    // False and unset count as equal, while true against the written false is a mismatch.
    written.calculation_settings.iterative_calculation = false;
    std::string archive = archive_of(written, {});

    workbook::WorkbookModel unset = written;
    unset.calculation_settings.iterative_calculation.reset();
    EXPECT_TRUE(verify(archive, unset).has_value());  // iterate="0" stands for an unset flag

    workbook::WorkbookModel iterating = written;
    iterating.calculation_settings.iterative_calculation = true;
    EXPECT_WRITE_ERROR(verify(archive, iterating), "xlsx.write.output_verification_failed", mismatch_text);

    workbook::WorkbookModel other_code = written;
    // The id stays 164 and the value stays 1; only the code goes from 0.0 to 0.00. Comparing ids
    // alone would let this draft through.
    put(other_code.sheets[0], 1, 1, CellValue::number(1), workbook::new_custom_number_format(164, "0.00", workbook::NumberFormatKind::Number).value());
    EXPECT_WRITE_ERROR(verify(archive, other_code), "xlsx.write.output_verification_failed", mismatch_text);

    workbook::WorkbookModel built_in_code = written;
    // The format is assembled directly because new_built_in_number_format takes no code, and this
    // case needs to supply one of its own.
    put(built_in_code.sheets[0], 1, 2, CellValue::number(2), workbook::NumberFormat{14, "d/m/y", workbook::NumberFormatKind::Date});
    EXPECT_TRUE(verify(archive, built_in_code).has_value());  // codes of built-in ids are not compared

    workbook::WorkbookModel other_value = written;
    // The date format is given again so that the value, 3 against the written 2, is the only
    // difference.
    put(other_value.sheets[0], 1, 2, CellValue::number(3), workbook::new_built_in_number_format(14, workbook::NumberFormatKind::Date).value());
    EXPECT_WRITE_ERROR(verify(archive, other_value), "xlsx.write.output_verification_failed", mismatch_text);

    workbook::WorkbookModel warned = written;
    // The cells are untouched here. A diagnostic that the reopened workbook does not have is
    // enough for a refusal, so the comparison reaches beyond cell contents.
    warned.diagnostics.push_back(workbook::Diagnostic{
        workbook::DiagnosticLocation{workbook::new_source_id("xl/workbook.xml").value(), std::nullopt, std::nullopt},
        workbook::new_diagnostic_code("xlsx.test").value(), "warning", 1});
    EXPECT_WRITE_ERROR(verify(archive, warned), "xlsx.write.output_verification_failed", mismatch_text);
}

// The model holds only the formula, spilling over rows 1 and 2 of column 1, while its results live
// in the materialization. Verification therefore needs the results the archive was written with,
// and each altered copy below changes one of the two.
TEST(OutputVerificationTest, MaterialisedResultsMustComeBackAsWritten)
{
    workbook::WorkbookModel model = workbook::new_workbook();
    put(model.sheets[0], 1, 1, formula("SEQUENCE(2)", workbook::DynamicArrayFormula{workbook::CellRange{{1, 1}, {2, 1}}, false}));
    workbook::SheetCell anchor{1, 1, 1};
    Materialization written;
    // The anchor carries 1 as its own formula's result. The cell below it carries 2 as a spill
    // member, which names the anchor it belongs to.
    written.cells = {{anchor, MaterializedCell{CellValue::number(1), CellOrigin::DirectFormula, anchor}},
                     {{1, 2, 1}, MaterializedCell{CellValue::number(2), CellOrigin::DynamicSpill, anchor}}};
    std::string archive = archive_of(model, written);
    EXPECT_TRUE(verify(archive, model, written).has_value());

    Materialization absent_member = written;
    absent_member.cells[1].second.value.reset();  // the extra cell has no result to account for it
    EXPECT_WRITE_ERROR(verify(archive, model, absent_member), "xlsx.write.output_verification_failed", mismatch_text);

    Materialization invalidated = written;
    invalidated.cells[0].second.value.reset();  // a cached value left in place of an invalidated one
    EXPECT_WRITE_ERROR(verify(archive, model, invalidated), "xlsx.write.output_verification_failed", mismatch_text);

    // A blank CellValue is not the same as the reset optional above: the member has a result, and
    // that result is blank. The archive still holds 2 in that cell, so it is refused here, while
    // an archive written from the blank result passes on the last line.
    Materialization blank_member = written;
    blank_member.cells[1].second.value = CellValue{};  // a blank member must come back without a cell
    EXPECT_WRITE_ERROR(verify(archive, model, blank_member), "xlsx.write.output_verification_failed", mismatch_text);
    EXPECT_TRUE(verify(archive_of(model, blank_member), model, blank_member).has_value());
}

// Beside the source the output was written from, the worksheets it copied are
// not read again: a draft those copies do not carry, or a copy the writer did
// change, must still be refused, exactly as without the source.
TEST(OutputVerificationTest, OutputsBesideTheirSourceAreJudgedAsAlone)
{
    workbook::WorkbookModel written = workbook::new_workbook();
    put(written.sheets[0], 1, 1, CellValue::number(1));
    put(add_sheet(written, 2, "Two"), 2, 2, CellValue::number(2));
    const std::string source_bytes = archive_of(written, {});
    auto source = load_package_bytes(source_bytes, {});
    ASSERT_TRUE(source.has_value()) << source.error().debug();

    workbook::WorkbookModel kept_sheet_edited = written;
    // The two drafts edit different sheets, so the cases can tell an edit in the first sheet from
    // one in the second, which the labels treat as the copied one.
    put(kept_sheet_edited.sheets[1], 2, 2, CellValue::number(3));
    workbook::WorkbookModel first_sheet_edited = written;
    put(first_sheet_edited.sheets[0], 1, 1, CellValue::number(5));
    struct Case {
        std::string_view label;
        std::string output;
        // Held by reference, so the drafts have to outlive the table; they are declared above it
        // for that reason.
        const workbook::WorkbookModel& draft;
        bool accepted;
    };
    // Where the output is source_bytes, every sheet equals the source and only the draft can
    // differ. In the last case the draft equals the source but the output holds 3 in the second
    // sheet where the draft has 2, so trusting that sheet as a copy would wrongly accept it.
    const std::vector<Case> cases{
        {"every entry copied", source_bytes, written, true},
        {"an edit of a copied sheet left out", source_bytes, kept_sheet_edited, false},
        {"the first sheet rewritten", archive_of(first_sheet_edited, {}), first_sheet_edited, true},
        {"the first sheet rewritten without its edit", source_bytes, first_sheet_edited, false},
        {"a sheet meant to be copied changed", archive_of(kept_sheet_edited, {}), written, false},
    };
    const std::uint64_t limit = SaveLimits{}.max_verification_read_bytes;
    for (const Case& test_case : cases) {
        auto alone = verify_reopened_canonical(test_case.output, test_case.draft, PresentationMap{}, {},
                                               PackageKind::Xlsx, limit);
        // The same call as above plus the opened source, which is the only thing that may let the
        // verifier skip worksheets.
        auto beside = verify_reopened_canonical(test_case.output, test_case.draft, PresentationMap{}, {},
                                                PackageKind::Xlsx, limit, {}, &source->source);
        EXPECT_EQ(alone.has_value(), test_case.accepted) << test_case.label;
        // The verdict without the source is held to the table, and the verdict with it to the one
        // without. It is an ASSERT because error() is read below whenever the first check failed,
        // which is valid only if this one failed too.
        ASSERT_EQ(beside.has_value(), alone.has_value()) << test_case.label;
        if (!alone) {
            EXPECT_EQ(beside.error().display(), mismatch_text) << test_case.label;
        }
    }
}

// Rows an output says it copied from its source are taken from the source's
// open, but only where they hold its bytes: every output is accepted or
// refused as when all its rows are read, with the same message.
TEST(OutputVerificationTest, CopiedRowsAreJudgedAsRowsRead)
{
    workbook::WorkbookModel written = workbook::new_workbook();
    // Enough rows that the runs hold most of the part.
    for (std::uint32_t row = 1; row <= 40; ++row)
        put(written.sheets[0], row, 1, CellValue::number(row));
    // Gives row 2 a second cell, so the number of cells in a run of rows can differ from the
    // number of rows.
    put(written.sheets[0], 2, 2, CellValue::text("two"));
    workbook::WorkbookModel edited = written;
    put(edited.sheets[0], 30, 1, CellValue::number(300));
    // Builds on the first edit, so an output written from the first draft lacks exactly one
    // change, the one in row 1.
    workbook::WorkbookModel edited_twice = edited;
    put(edited_twice.sheets[0], 1, 1, CellValue::number(10));
    const std::string source_bytes = archive_of(written, {});
    auto source = load_package_bytes(source_bytes, {});
    ASSERT_TRUE(source.has_value()) << source.error().debug();

    // Returns the text of the sheet part before it is zipped, because the runs below are byte
    // offsets into that text and not into the archive.
    auto sheet_xml = [](const workbook::WorkbookModel& model) {
        PresentationMap presentations;
        PartMap parts = build_canonical_parts(SaveDocument{model, presentations, 0, nullptr}, {}).value();
        return parts.at("xl/worksheets/sheet1.xml");
    };
    const std::string source_sheet = sheet_xml(written);
    // The runs of rows `first` to `last` as the output and the source place them.
    auto runs = [&](const std::string& output_sheet, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> rows) {
        std::vector<CopiedRows> part;
        for (auto [first, last] : rows) {
            // Finds where the run starts and how many bytes it takes. The closing quote in the
            // search text keeps row 1 from matching row 10, and the 6 is the length of the closing
            // row tag, so the run ends just after it.
            auto span = [&](const std::string& xml) {
                const std::size_t begin = xml.find("<row r=\"" + std::to_string(first) + "\"");
                const std::size_t end = xml.find("</row>", xml.find("<row r=\"" + std::to_string(last) + "\"")) + 6;
                return std::pair{begin, end - begin};
            };
            auto [output_begin, size] = span(output_sheet);
            auto [source_begin, source_size] = span(source_sheet);
            // Offsets are taken separately because a longer value in row 30 shifts the rows after
            // it. The smaller size keeps a run that spans the edited row inside both parts. The
            // cell count is one per row plus one if row 2 is included: rows 1 to 29 give 30, rows
            // 31 to 40 give 10, rows 1 to 40 give 41.
            part.push_back(CopiedRows{output_begin, source_begin, std::min(size, source_size), {first, last},
                                      last - first + 1 + (first <= 2 && last >= 2 ? 1 : 0), first});
        }
        CopiedRowsByPart copied;
        copied.emplace(PartName::from_canonical("xl/worksheets/sheet1.xml"),
                       copied_rows_of_part(source_sheet, std::move(part)));
        return copied;
    };
    const std::string edited_sheet = sheet_xml(edited);
    struct Case {
        std::string_view label;
        std::string output;
        const workbook::WorkbookModel& draft;
        CopiedRowsByPart copied;
        bool accepted;
    };
    // Two cases claim all 40 rows as copied although row 30 holds 300 in the output and 30 in the
    // source. The claim must not decide the verdict: the draft with 300 is accepted and the one
    // with 30 is refused.
    const std::vector<Case> cases{
        {"the rows around the edit copied", archive_of(edited, {}), edited, runs(edited_sheet, {{1, 29}, {31, 40}}),
         true},
        {"an edit of a copied row left out", archive_of(edited, {}), edited_twice,
         runs(edited_sheet, {{1, 29}, {31, 40}}), false},
        {"the edited row said to be copied", archive_of(edited, {}), edited, runs(edited_sheet, {{1, 40}}), true},
        {"the edited row said to be copied, its edit left out", archive_of(edited, {}), written,
         runs(edited_sheet, {{1, 40}}), false},
        {"the edit not written", source_bytes, edited, runs(source_sheet, {{1, 29}, {31, 40}}), false},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        const auto output = std::make_shared<const std::string>(test_case.output);
        // Unlike in the previous test, both calls receive the source. Only the copied runs differ,
        // so any disagreement comes from using them.
        auto alone = compare_reopened_canonical(output, test_case.draft, PresentationMap{}, {}, PackageKind::Xlsx, {},
                                                &source->source);
        auto beside = compare_reopened_canonical(output, test_case.draft, PresentationMap{}, {}, PackageKind::Xlsx, {},
                                                 &source->source, &test_case.copied);
        EXPECT_EQ(alone.has_value(), test_case.accepted);
        ASSERT_EQ(beside.has_value(), alone.has_value());
        if (!alone) {
            EXPECT_EQ(beside.error().display(), mismatch_text);
        }
    }
}

// The declared check over every sheet of the source: each source cell is
// compared with the reopened cell at its place, or held to its target, and
// cells the source lacks are only looked at where a target asks for them.
TEST(OutputVerificationTest, DeclaredContractHoldsEverySourceCellAndTarget)
{
    // The formula's cached result is what the writer materialises.
    const workbook::SheetCell b1{1, 1, 2};
    // The result is supplied and not calculated, so a case can write 5 for a formula whose inputs
    // give 2.
    auto result_of = [&](double value) {
        Materialization materialization;
        materialization.cells = {{b1, MaterializedCell{CellValue::number(value), CellOrigin::DirectFormula, b1}}};
        return materialization;
    };
    workbook::WorkbookModel written = workbook::new_workbook();
    put(written.sheets[0], 1, 1, CellValue::number(1));
    put(written.sheets[0], 1, 2, formula("A1*2"));
    put(written.sheets[0], 3, 3, CellValue::number(3));
    workbook::Sheet& second = add_sheet(written, 2, "Two");
    put(second, 2, 2, CellValue::number(2));
    put(second, 4, 4, CellValue::number(4));
    const std::string source_bytes = archive_of(written, result_of(2));
    auto source = load_package_bytes(source_bytes, {});
    ASSERT_TRUE(source.has_value()) << source.error().debug();

    // Each call starts from a fresh copy of the source model, so edits don't carry over between
    // cases. The result defaults to the source's 2, which leaves the formula cell unchanged unless
    // a case asks otherwise.
    auto edited = [&](auto change, double result = 2) {
        workbook::WorkbookModel model = written;
        change(model);
        return archive_of(model, result_of(result));
    };
    const workbook::SheetCell c3{1, 3, 3};
    struct Case {
        std::string_view label;
        std::string output;
        DeclaredTargets targets;
        bool accepted;
    };
    // With no targets, every source cell must come back unchanged. A target replaces that demand
    // for its own cell, so the old value 3 in c3 fails once 7 is declared.
    const std::vector<Case> cases{
        {"nothing declared, nothing changed", source_bytes, {}, true},
        {"an undeclared cell of the second sheet changed",
         edited([](auto& model) { put(model.sheets[1], 4, 4, CellValue::number(5)); }), {}, false},
        {"an undeclared cell dropped after a cell the source lacks", edited([](auto& model) {
             // Row 2 is empty in the source, so this extra cell comes before c3 in row order. The
             // check has to get past it and still notice that c3 is gone.
             put(model.sheets[0], 2, 1, CellValue::number(9));
             workbook::remove_cell(model.sheets[0], 3, 3);
         }),
         {}, false},
        {"a value target held past a cell the source lacks", edited([](auto& model) {
             // The extra cell is not declared, yet the output is accepted, because the source has
             // no cell there and no target asks for one.
             put(model.sheets[0], 2, 1, CellValue::number(9));
             put(model.sheets[0], 3, 3, CellValue::number(7));
         }),
         {{c3, CellValue::number(7)}}, true},
        {"a value target left as it was", source_bytes, {{c3, CellValue::number(7)}}, false},
        {"a formula's declared result written", edited([](auto&) {}, 5),
         {{b1, CellValue::number(5)}}, true},
        {"a formula's declared result left as it was", source_bytes, {{b1, CellValue::number(5)}}, false},
        {"a target of the second sheet written",
         edited([](auto& model) { put(model.sheets[1], 2, 2, CellValue::number(8)); }),
         {{workbook::SheetCell{2, 2, 2}, CellValue::number(8)}}, true},
        {"a target the source lacks written",
         edited([](auto& model) { put(model.sheets[1], 5, 5, CellValue::number(6)); }),
         {{workbook::SheetCell{2, 5, 5}, CellValue::number(6)}}, true},
        {"a target the source lacks missing", source_bytes, {{workbook::SheetCell{2, 5, 5}, CellValue::number(6)}},
         false},
    };
    const std::uint64_t limit = SaveLimits{}.max_verification_read_bytes;
    for (const Case& test_case : cases) {
        // Takes the source workbook and its opened package where the other checks take a draft.
        // What the output should contain follows from the source cells together with the targets.
        auto checked = verify_declared_contract(source->workbook, source->source, test_case.output, test_case.targets,
                                                {}, limit);
        EXPECT_EQ(checked.has_value(), test_case.accepted)
            << test_case.label << (checked ? std::string() : ": " + checked.error().display());
        if (!checked) {
            // One text serves for every kind of refusal, whether a cell was lost, changed or
            // missed its target, so the label is needed to tell the cases apart.
            EXPECT_EQ(checked.error().display(),
                      "written XLSX output failed verification: reopened workbook does not preserve the declared "
                      "semantic contract")
                << test_case.label;
        }
    }
}

// Checks one cell against one target, where either may be absent. An absent target means the cell
// must be absent too, so a leftover literal is refused just as a missing one is.
TEST(OutputVerificationTest, ValueTargets)
{
    workbook::Cell literal{CellValue::number(4), {}, 1, 1};
    workbook::Cell formula_cell{formula("2*2"), {}, 1, 1};
    // The saved result equals the target of 4, so the refusal below can only come from the cell
    // being a formula. The contract check above differs: it accepts a formula cell whose declared
    // result was written.
    std::get<workbook::FormulaCell>(formula_cell.content).saved_result = CellValue::number(4);
    const std::string text =
        "written XLSX output failed verification: reopened workbook does not preserve the declared semantic contract";
    EXPECT_TRUE(check_value_target(literal, CellValue::number(4)).has_value());
    EXPECT_TRUE(check_value_target(std::nullopt, std::nullopt).has_value());
    EXPECT_WRITE_ERROR(check_value_target(formula_cell, CellValue::number(4)), "xlsx.write.output_verification_failed", text);
    EXPECT_WRITE_ERROR(check_value_target(literal, std::nullopt), "xlsx.write.output_verification_failed", text);
    EXPECT_WRITE_ERROR(check_value_target(std::nullopt, CellValue::number(4)), "xlsx.write.output_verification_failed", text);
}

} // namespace
} // namespace brindlex::xlsx
