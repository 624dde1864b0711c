/*
 * Checks that the cancellable copy of a workbook document is complete, shares its immutable
 * payloads and leaves nothing behind when it is cancelled. A sample document with filled
 * collections feeds the tests. One compares the copy as a whole, one changes single fields and
 * looks for them in the copy, and one cancels the copy at each poll in turn while watching
 * reference counts.
 */
#include "brindlex/workbook/document.h"

#include "support/counting_token.h"
#include "support/field_perturbation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace brindlex::workbook;

using brindlex::testing::CountingToken;

WorkbookDocument sample_document()
{
    WorkbookDocument document;
    document.model = new_workbook();
    set_cell(document.model.sheets[0], 1, 1, CellValue::text("base"), NumberFormat{});
    // Both annotated cells below point at this one object, so a copy that duplicated the payload,
    // or a cancelled copy that kept a reference, shows up in pointer comparisons and use counts.
    auto annotation = std::make_shared<const PhoneticAnnotation>(
        PhoneticAnnotation{{{"be-su", 0, 4}}, PhoneticProperties{0, 0, PhoneticType::Hiragana, std::nullopt}});
    SheetPresentation sheet;
    sheet.column_phonetics = {{1, 2, true}, {4, 5, false}};
    sheet.row_phonetics = {{7, true}};
    sheet.cell_annotations = {{CellAddress{1, 1}, CellAnnotation{annotation, true}},
                              {CellAddress{2, 1}, CellAnnotation{annotation, std::nullopt}}};
    sheet.frozen_pane = FrozenPane{2, 1};
    sheet.right_to_left = true;
    document.presentation.sheets.emplace(1, std::move(sheet));
    document.presentation.presentation_revision = 3;
    document.presentation.warnings.push_back(
        new_diagnostic(DiagnosticLocation{new_source_id("/xl/worksheets/sheet1.xml").value(), 1, CellAddress{1, 1}},
                       new_diagnostic_code("xlsx.phonetic.overlap").value(), warning_level, "overlapping runs")
            .value());
    PartName workbook_part = PartName::from_canonical("xl/workbook.xml");
    document.source_package = std::make_shared<const SourcePackage>(SourcePackage{
        PackagePartIndex{{PartName::from_canonical("xl/worksheets/sheet1.xml")}, workbook_part, {}, {}, {}, 0, 2, 0, 0},
        std::make_shared<const std::string>("PK"), 2, {}, false, workbook_part, ReadLimits{},
        {{1, PartName::from_canonical("xl/worksheets/sheet1.xml")}}, {}, nullptr, {}, nullptr});
    document.changes.edited_cells = {{SheetCell{1, 1, 1}, CellEditState::Removed}};
    document.changes.phonetic_edits = {SheetCell{1, 2, 2}};
    document.changes.added_sheets = {4, 5};
    document.changes.edited_tables = {7};
    document.changes.workbook_changed = true;
    return document;
}

TEST(Document, CopyIsCompleteAndEqual)
{
    WorkbookDocument document = sample_document();
    auto copy = copy_document_cancellable(document, brindlex::NeverCancelled{});
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, document);
    EXPECT_EQ(copy->source_package, document.source_package);  // shared, not duplicated
    EXPECT_EQ(copy->presentation.sheets.at(1).cell_annotations.at({1, 1}).annotation,
              document.presentation.sheets.at(1).cell_annotations.at({1, 1}).annotation);
}

// Each field of the document's records changed alone reaches the copy.
TEST(Document, TheCopyCarriesEveryField)
{
    using brindlex::testing::for_each_perturbed_field;
    const WorkbookDocument document = sample_document();
    // Builds the callback for one record; the record's name serves just to label failures. The
    // inner lambda keeps a reference to the document, so the document must outlive the calls.
    auto check = [&document](const char* record) {
        return [&document, record](std::string_view field, auto, const WorkbookDocument& changed) {
            SCOPED_TRACE(std::string(record) + "." + std::string(field));
            // The changed field must first make the documents unequal. If equality ignored the
            // field, the next check would pass even for a copy that dropped it.
            EXPECT_NE(changed, document);
            EXPECT_EQ(copy_document_cancellable(changed, CountingToken{}), changed);
        };
    };
    for_each_perturbed_field<WorkbookDocument>(document, [](WorkbookDocument& d) -> WorkbookDocument& { return d; },
                                               check("document"));
    for_each_perturbed_field<DraftChanges>(document, [](WorkbookDocument& d) -> DraftChanges& { return d.changes; },
                                           check("changes"));
    for_each_perturbed_field<WorkbookPresentation>(
        document, [](WorkbookDocument& d) -> WorkbookPresentation& { return d.presentation; }, check("presentation"));
    // The selector reads the presentation of sheet 1 with at(), so the sample document must hold
    // an entry for that sheet.
    for_each_perturbed_field<SheetPresentation>(
        document, [](WorkbookDocument& d) -> SheetPresentation& { return d.presentation.sheets.at(1); }, check("sheet"));
}

TEST(Document, CancellationSweepReleasesSharedPayloads)
{
    WorkbookDocument document = sample_document();
    WorkbookDocument before = document;
    // Bound by reference, so that the test itself adds nothing to the use count. The copy in
    // "before" was made earlier, so its references are already part of both baselines.
    const auto& annotation = document.presentation.sheets.at(1).cell_annotations.at({1, 1}).annotation;
    long package_references = document.source_package.use_count();
    long annotation_references = annotation.use_count();
    // A first run without cancellation counts how often the copy polls its token, which sets the
    // range of the sweep below.
    CountingToken counter;
    ASSERT_TRUE(copy_document_cancellable(document, counter));
    // Cancels at the k-th poll, so each point where the copy can stop is tried once. With 5 polls,
    // k runs from 1 to 5 and each run must fail, with both use counts back at their baselines: a
    // partial copy has to release what it had already taken.
    for (std::uint64_t k = 1; k <= counter.polls; ++k) {
        CountingToken token{k};
        EXPECT_FALSE(copy_document_cancellable(document, token)) << k;
        EXPECT_EQ(document.source_package.use_count(), package_references) << k;
        EXPECT_EQ(annotation.use_count(), annotation_references) << k;
    }
    EXPECT_EQ(document, before);
    // One poll past the last is never reached, so the copy must succeed.
    CountingToken late{counter.polls + 1};
    EXPECT_TRUE(copy_document_cancellable(document, late));

    // A flag raised before the call must stop the copy as well.
    brindlex::SharedCancellationFlag flag;
    flag.request_cancellation();
    EXPECT_FALSE(copy_document_cancellable(document, flag));
}

} // namespace
