/*
 * Checks the byte stream behind a workbook's semantic fingerprint, and which workbook contents
 * take part in it. A stream written out by hand fixes the encoding of a new workbook and ties the
 * digest to its SHA-256. Other tests change a workbook in one respect and compare its digest with
 * that of the unchanged one, while recorded digests hold the encoding of larger workbooks still.
 * The last test covers cancelled runs and the comparison of a stored identity with a workbook.
 */
#include "brindlex/calculation/identity/semantic_fingerprint.h"

#include "brindlex/calculation/identity/detail/field_writer.h"
#include "brindlex/calculation/identity/detail/semantic_stream.h"
#include "brindlex/workbook/snapshot.h"

#include "support/counting_token.h"
#include "support/digest_stream.h"
#include "support/field_perturbation.h"
#include "support/hex_digest.h"
#include "support/rich_workbook.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace brindlex::workbook;
using brindlex::calculation::encode_semantic_content;
using brindlex::calculation::SemanticFingerprint;

// Stands in for the hashing sink and keeps the bytes, joined in the order they arrive, so that a
// difference in the stream can be seen directly and not only as a different digest.
struct ByteSink {
    std::vector<std::uint8_t> bytes;
    void append(const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); }
};

using brindlex::testing::CountingToken;
using brindlex::testing::hex_digest;
using brindlex::testing::push_u64;

TEST(SemanticFingerprint, NewWorkbookStreamAndDigest)
{
    std::vector<std::uint8_t> expected = {3, 0, 0, 0, 0, 0, 0};
    push_u64(expected, 1);
    expected.insert(expected.end(), {1, 0, 0, 0});
    // The sheet name is preceded by its length, 6 for "Sheet1", so the end of the name needs no
    // marker and cannot blur into the next field.
    push_u64(expected, 6);
    for (char letter : std::string("Sheet1"))
        expected.push_back(static_cast<std::uint8_t>(letter));
    expected.push_back(0);
    push_u64(expected, 0);
    push_u64(expected, 0);
    push_u64(expected, 0);
    push_u64(expected, 0);

    WorkbookModel workbook = new_workbook();
    ByteSink sink;
    brindlex::NeverCancelled never;
    brindlex::calculation::detail::FieldWriter<ByteSink, brindlex::NeverCancelled> out(sink, never);
    ASSERT_TRUE(brindlex::calculation::detail::write_semantic_content(workbook, out));
    EXPECT_EQ(sink.bytes, expected);

    SemanticFingerprint digest{};
    // Hashing the handwritten bytes in one call shows that the fingerprint is the plain SHA-256 of
    // the stream, with nothing added before or after it.
    SHA256(expected.data(), expected.size(), digest.data());
    EXPECT_EQ(encode_semantic_content(workbook), digest);
}

// Calls with the same group give equal cells. The edits below rely on this: they rebuild the base
// cell, change one member and put it back.
FormulaCell formula(std::uint32_t group)
{
    return FormulaCell{CellValue::number(1), new_formula_text("A1+1").value(), SharedFormula{group, std::nullopt, std::nullopt}, false};
}

// Supplies the parts that the edits below work on: a zero in A1 whose sign can be flipped, a
// shared formula in B1, a table with one column and a defined name. KnownDigests hashes this
// workbook too, so a change here also moves the digest recorded under "base".
WorkbookModel base_workbook()
{
    WorkbookModel workbook = new_workbook();
    Sheet& sheet = workbook.sheets[0];
    set_cell(sheet, 1, 1, CellValue::number(0.0), NumberFormat{});
    set_cell(sheet, 1, 2, formula(0), NumberFormat{});
    set_cell(sheet, 1, 3, CellValue::error(ErrorValue::Div0), NumberFormat{});
    std::vector<TableColumn> columns = {TableColumn{1, "Amount", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    sheet.tables.push_back(new_table(1, new_table_name("T").value(), new_table_name("T").value(), CellRange{{5, 1}, {9, 1}}, 1,
                                     0, std::move(columns))
                               .value());
    workbook.defined_names.push_back(new_defined_name("Rate", workbook_scope, new_formula_text("0.1").value(), false).value());
    return workbook;
}

TEST(SemanticFingerprint, WhatChangesIt)
{
    const SemanticFingerprint base = encode_semantic_content(base_workbook());
    struct Edit {
        const char* label;
        std::function<void(WorkbookModel&)> apply;
        bool changes;
    };
    // The edits marked false touch data that must stay out of the fingerprint, such as a formula's
    // cached result. Names count exactly as written, so a change of case alone must show. Negative
    // zero must show too, although it compares equal to the 0.0 it replaces.
    const Edit edits[] = {
        {"cached result", [](WorkbookModel& w) {
             // Starts from the same cell as base_workbook, so the cached result, 99 in place of 1,
             // is the only difference.
             FormulaCell cell = formula(0);
             cell.saved_result = CellValue::number(99);
             set_cell(w.sheets[0], 1, 2, cell, NumberFormat{});
         }, false},
        {"revision, provider, diagnostics", [](WorkbookModel& w) {
             w.semantic_revision = 7;
             w.provider = brindlex::workbook::calculator_provider();
             w.source_input_hash = Sha256Digest{};
         }, false},
        {"used range", [](WorkbookModel& w) { used_range(w.sheets[0]); }, false},
        {"number format id", [](WorkbookModel& w) { set_cell(w.sheets[0], 1, 1, CellValue::number(0.0), NumberFormat{2, std::nullopt, NumberFormatKind::Number}); }, true},
        {"negative zero", [](WorkbookModel& w) { set_cell(w.sheets[0], 1, 1, CellValue::number(-0.0), NumberFormat{}); }, true},
        {"calculate always", [](WorkbookModel& w) {
             FormulaCell cell = formula(0);
             cell.calculate_always = true;
             set_cell(w.sheets[0], 1, 2, cell, NumberFormat{});
         }, true},
        {"shared group", [](WorkbookModel& w) { set_cell(w.sheets[0], 1, 2, formula(1), NumberFormat{}); }, true},
        {"sheet name case", [](WorkbookModel& w) { w.sheets[0].name = new_sheet_name("SHEET1").value(); }, true},
        {"column name case", [](WorkbookModel& w) { w.sheets[0].tables[0].columns[0].name = "AMOUNT"; }, true},
        {"defined name case", [](WorkbookModel& w) { w.defined_names[0].name = "RATE"; }, true},
        {"totals function", [](WorkbookModel& w) { w.sheets[0].tables[0].columns[0].totals_row_function = TotalsRowFunction::Sum; }, true},
        {"calculation id", [](WorkbookModel& w) { w.calculation_settings.calculation_id = 191029; }, true},
        {"hidden row", [](WorkbookModel& w) { w.sheets[0].hidden_rows = {{3, 3}}; }, true},
        {"sheet filter", [](WorkbookModel& w) { w.sheets[0].filter_range = CellRange{{1, 1}, {4, 2}}; }, true},
    };
    for (const Edit& edit : edits) {
        // Each edit gets a newly built workbook, so none of them can carry over into the next
        // comparison.
        WorkbookModel workbook = base_workbook();
        edit.apply(workbook);
        // The inequality is itself the outcome compared with the expected flag, so an edit fails
        // both when it changes the digest unexpectedly and when it wrongly leaves it alone.
        EXPECT_EQ(encode_semantic_content(workbook) != base, edit.changes) << edit.label;
    }
    // Hidden rows are told apart by the sheet that holds them and by their spans.
    auto with_hidden = [](std::size_t sheet, std::vector<RowSpan> spans) {
        WorkbookModel workbook = base_workbook();
        workbook.sheets.push_back(new_sheet(2, new_sheet_name("Sheet2").value()));
        workbook.sheets[sheet].hidden_rows = std::move(spans);
        return encode_semantic_content(workbook);
    };
    // The same span is hidden on one sheet and then on the other, in workbooks that are otherwise
    // equal.
    EXPECT_NE(with_hidden(0, {{3, 3}}), with_hidden(1, {{3, 3}}));
    // Both lists hide two rows starting at row 3, so neither the number of hidden rows nor the
    // first of them would tell the two apart.
    EXPECT_NE(with_hidden(0, {{3, 4}}), with_hidden(0, {{3, 3}, {5, 5}}));
}

// Each field of each record the fingerprint reads, changed alone: it changes
// the fingerprint exactly when the record's field list says it is written
// (the fields of the indexes, which list no fingerprint, never are).
TEST(SemanticFingerprint, EachFieldAsItsListSays)
{
    WorkbookModel source = build_snapshot(brindlex::testing::rich_parts()).value();
    const SemanticFingerprint digest = encode_semantic_content(source);
    // Works in two stages: called with a record's name, it returns the function that checks that
    // record's fields. The inner function copies the name's view, since the outer parameter is
    // gone by the time it runs.
    auto check = [&](std::string_view record) {
        return [&, record](std::string_view field, std::optional<FieldFingerprint> fingerprint, const WorkbookModel& changed) {
            SCOPED_TRACE(std::string(record) + "." + std::string(field));
            // Makes sure the field really was altered. Without this, a field that is not written
            // would pass even if its change had done nothing.
            EXPECT_NE(changed, source);
            // A field without a fingerprint entry holds an empty optional, which never equals
            // Written, so its change is expected to leave the digest as it was.
            EXPECT_EQ(encode_semantic_content(changed) != digest, fingerprint == FieldFingerprint::Written);
        };
    };
    brindlex::testing::for_each_perturbed_model_field(source, check);
}

// Three sheets of every cell kind, formula shape and a few number formats,
// with texts long enough to cross any buffer the digest is fed through, names,
// hidden rows and a sheet filter.
WorkbookModel mixed_workbook()
{
    WorkbookModel workbook = new_workbook();
    workbook.sheets.push_back(new_sheet(2, new_sheet_name("Second").value(), SheetVisibility::Hidden));
    workbook.sheets.push_back(new_sheet(5, new_sheet_name("Third").value(), SheetVisibility::VeryHidden));
    const NumberFormat formats[] = {
        NumberFormat{},
        NumberFormat{14, std::nullopt, NumberFormatKind::Date},
        new_custom_number_format(164, "0.000", NumberFormatKind::Number).value(),
        new_custom_number_format(165, std::string(300, '#') + "0", NumberFormatKind::Number).value(),
    };
    for (std::size_t index = 0; index < workbook.sheets.size(); ++index) {
        Sheet& sheet = workbook.sheets[index];
        for (std::uint32_t row = 1; row <= 400; ++row) {
            for (std::uint32_t column = 1; column <= 9; ++column) {
                // Numbers the cells of a sheet without gaps: row 1 runs from 10 to 18, row 2 from
                // 19 to 27. The sheet index shifts the sequence by 7, so the same address holds
                // different content on different sheets.
                const std::uint32_t step = row * 9 + column + static_cast<std::uint32_t>(index) * 7;
                // The format changes every five steps and the kind of content at every step, so
                // the pairing of the two repeats only after 40 steps. Step 10, for example, takes
                // formats[2] and a logical.
                const NumberFormat& format = formats[(step / 5) % 4];
                // Remainders 6 and 7 reach the default branch and keep this number: step 14 gives
                // 14 * 0.37 - 50 = -44.82.
                CellContent content = CellValue::number(step * 0.37 - 50);
                switch (step % 8) {
                // Multiples of three give negative zero, the others very large numbers, so both
                // the sign of a zero and extreme exponents enter the stream.
                case 0: content = CellValue::number(step % 3 == 0 ? -0.0 : 1e300 / step); break;
                // Lengths run from 0 to 96. Step 97 gives an empty text, which is thereby part of
                // the digest too.
                case 1: content = CellValue::text(std::string(step % 97, static_cast<char>('a' + step % 26))); break;
                case 2: content = CellValue::logical(step % 2 == 0); break;
                // The remainder keeps the cast below the number of error values.
                case 3: content = CellValue::error(static_cast<ErrorValue>(step % error_value_count)); break;
                case 4:
                    content = FormulaCell{CellValue::number(step), new_formula_text("A1+" + std::to_string(step)).value(),
                                          NormalFormula{}, step % 3 == 0};
                    break;
                case 5:
                    // The only formula shape in this workbook with neither a saved result nor a
                    // formula text.
                    content = FormulaCell{SavedResultMissing{}, std::nullopt,
                                          SharedFormula{step % 4, CellAddress{1, 1}, std::nullopt}, false};
                    break;
                default: break;
                }
                set_cell(sheet, row, column, std::move(content), format);
            }
        }
        // Rows from 401 on lie below the 400-row grid, so the special cells here overwrite none of
        // it.
        set_cell(sheet, 401, 1, CellValue::text(std::string(20000, 'x')), formats[3]);
        // Row 402 adds the shapes that the grid lacks: a shared formula with a range, an array
        // formula, a dynamic array and a data table. Group 9 stays clear of the grid's groups,
        // which are remainders of 4.
        set_cell(sheet, 402, 1,
                 FormulaCell{CellValue::number(1), new_formula_text("SUM(A1:A2)").value(),
                             SharedFormula{9, std::nullopt, CellRange{{402, 1}, {410, 1}}}, false},
                 formats[0]);
        set_cell(sheet, 402, 2,
                 FormulaCell{CellValue::number(2), new_formula_text("A1:A3*2").value(),
                             ArrayFormula{CellRange{{402, 2}, {404, 2}}, true}, false},
                 formats[1]);
        set_cell(sheet, 402, 3,
                 FormulaCell{CellValue::number(3), new_formula_text("SEQUENCE(3)").value(),
                             DynamicArrayFormula{CellRange{{402, 3}, {404, 3}}, false}, true},
                 formats[2]);
        set_cell(sheet, 402, 4,
                 FormulaCell{CellValue::number(4), new_formula_text("TABLE(A1,B1)").value(),
                             DataTableFormula{CellRange{{402, 4}, {405, 5}}, CellAddress{1, 1}, std::nullopt, true,
                                              false, false, true},
                             false},
                 formats[0]);
        sheet.merged_ranges.push_back(CellRange{{420, 1}, {421, 2}});
    }
    // Hidden rows are set on the second sheet only and the filter on the third only, so the first
    // sheet has neither.
    workbook.sheets[1].hidden_rows = {{3, 4}, {9, 9}};
    workbook.sheets[2].filter_range = CellRange{{1, 1}, {400, 9}};
    workbook.defined_names.push_back(new_defined_name("Rate", workbook_scope, new_formula_text("0.1").value(), false).value());
    workbook.defined_names.push_back(new_defined_name("Local", 2, new_formula_text("Second!A1").value(), true).value());
    return workbook;
}

// The digests stored identities carry: a change to how the stream is fed
// must leave every one of them as it is.
TEST(SemanticFingerprint, KnownDigests)
{
    struct Known {
        const char* label;
        WorkbookModel workbook;
        const char* digest;
    };
    WorkbookModel base = base_workbook();
    base.sheets[0].tables[0].columns[0].totals_row_function = TotalsRowFunction::Sum;
    // The digests depend on the builders as well as on the encoding: an edit to base_workbook,
    // mixed_workbook or rich_parts can move them while the stream format is unchanged.
    const Known known[] = {
        {"new workbook", new_workbook(), "23ee93d873ae9909623d930b35cb623e765ad43005aa5b3f75393ea4118a9f33"},
        {"base", std::move(base), "b6dd1e1a274fc9be97d740fb9c8e4a89f4e680049b8adde6cdff36b58bdb9ad5"},
        {"rich", build_snapshot(brindlex::testing::rich_parts()).value(), "8d1e7a420777014efe2ea875497d08561b96183e4ffcb6b2a8a1aec2aef9c7ca"},
        {"mixed", mixed_workbook(), "15efc1c8f027f8e497893780e9f199ef0e93095c1a961fc9ca8fc704239f9728"},
    };
    for (const Known& workbook : known)
        EXPECT_EQ(hex_digest(encode_semantic_content(workbook.workbook)), workbook.digest) << workbook.label;
}

TEST(SemanticFingerprint, CancellationAndIdentity)
{
    WorkbookModel workbook = base_workbook();
    // Adds a filter with a column and a value list, so the encoding checked for cancellation also
    // passes through these nested records.
    workbook.sheets[0].tables[0].auto_filter =
        AutoFilter{CellRange{{5, 1}, {9, 1}}, true,
                   {FilterColumn{0, false, true, ValueListFilter{false, CalendarType::None, {std::optional<SharedText>(SharedText("x"))}}}},
                   std::nullopt};
    SemanticFingerprint expected = encode_semantic_content(workbook);
    CountingToken counter;
    ASSERT_EQ(brindlex::calculation::semantic_fingerprint_cancellable(workbook, counter), expected);
    // The complete run above counts how often the token is polled. Each k up to that count then
    // gets a run of its own, which must return no fingerprint, so a stop at the very last poll is
    // reported as well.
    for (std::uint64_t k = 1; k <= counter.polls; ++k) {
        CountingToken token{k};
        EXPECT_FALSE(brindlex::calculation::semantic_fingerprint_cancellable(workbook, token)) << k;
    }
    brindlex::SharedCancellationFlag flag;
    EXPECT_EQ(brindlex::calculation::semantic_fingerprint_cancellable(workbook, flag), expected);
    // The same flag let the run above finish; once cancellation is requested, the unchanged
    // workbook gives no result.
    flag.request_cancellation();
    EXPECT_FALSE(brindlex::calculation::semantic_fingerprint_cancellable(workbook, flag));

    // The identity matches at first because its revision and fingerprint are taken from this
    // workbook. The checks after it leave the fingerprint correct and show that this alone is not
    // enough: a different revision or source hash is refused.
    brindlex::calculation::CalculationResultIdentity identity{workbook.semantic_revision, expected, std::nullopt};
    EXPECT_TRUE(brindlex::calculation::semantic_fingerprint(identity, workbook));
    identity.semantic_revision = 1;
    EXPECT_FALSE(brindlex::calculation::semantic_fingerprint(identity, workbook));
    // The revision is set back before the source hash is added, so the last check does not fail
    // merely because of the 1 from the check before.
    identity.semantic_revision = 0;
    identity.source_input_hash = Sha256Digest{};
    EXPECT_FALSE(brindlex::calculation::semantic_fingerprint(identity, workbook));
}

} // namespace
