// The cell store's formula records: the compact form for the common shapes and
// the full box for the rest give back exactly what was stored, and share texts;
// its number formats keep the positions of their first use.
#include "brindlex/workbook/sheet.h"

#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/provider.h"
#include "support/counting_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace brindlex::workbook;

// The result is unwrapped at once, so the text passed in must be one that new_formula_text
// accepts.
FormulaText text_of(std::string_view text) { return new_formula_text(text).value(); }

// Both corners belong to the range, rows before columns: range_of(2, 3, 9, 3) is rows 2 to 9 of
// column 3.
CellRange range_of(std::uint32_t first_row, std::uint32_t first_column, std::uint32_t last_row, std::uint32_t last_column)
{
    return CellRange{CellAddress{first_row, first_column}, CellAddress{last_row, last_column}};
}

// compact is the answer expected from has_compact_formula() and is never passed to the store; name
// appears in failure messages.
struct FormulaShape {
    std::string name;
    FormulaCell formula;
    bool compact;
};

// The tests place these shapes by index, so the order matters. Compact shapes come first and boxed
// ones after them, and the replacement loop in EveryFormulaShapeRoundTrips relies on meeting both
// changes of form while stepping to the next shape.
std::vector<FormulaShape> formula_shapes()
{
    SavedResult number = CellValue::number(4.5);
    // Normal formulas and followers are expected in the compact form whatever plain result they
    // carry, even with no text or no anchor. A shared formula with a range of its own, an invalid
    // saved result, an array, a dynamic array or a data table is expected in the full box.
    return {
        {"normal, missing result", {SavedResultMissing{}, text_of("A2*2+1"), NormalFormula{}, false}, true},
        {"normal, number, always", {number, text_of("NOW()"), NormalFormula{}, true}, true},
        {"normal, negative zero", {CellValue::number(-0.0), text_of("-0"), NormalFormula{}, false}, true},
        {"normal, text", {CellValue::text("big"), text_of("IF(A2>1,\"big\",\"small\")"), NormalFormula{}, false}, true},
        {"normal, empty text", {CellValue::text(""), text_of("\"\""), NormalFormula{}, false}, true},
        {"normal, blank", {CellValue::blank(), text_of("A9"), NormalFormula{}, false}, true},
        {"normal, logical", {CellValue::logical(true), text_of("A2>0"), NormalFormula{}, false}, true},
        {"normal, error", {CellValue::error(ErrorValue::Div0), text_of("1/0"), NormalFormula{}, false}, true},
        {"normal, no text", {number, std::nullopt, NormalFormula{}, false}, true},
        {"follower with anchor", {number, text_of("A3*2"), SharedFormula{7, CellAddress{2, 3}, std::nullopt}, true},
         true},
        {"follower without anchor", {CellValue::logical(false), text_of("A4"), SharedFormula{0, std::nullopt, std::nullopt},
                                     false},
         true},
        {"shared anchor", {number, text_of("A2*2"), SharedFormula{7, std::nullopt, range_of(2, 3, 9, 3)}, false}, false},
        {"invalid result", {SavedResultInvalid{new_diagnostic_code("xlsx.saved_result_invalid").value(), "x"}, text_of("A1"),
                            NormalFormula{}, false},
         false},
        {"invalid follower", {SavedResultInvalid{new_diagnostic_code("xlsx.saved_result_invalid").value(), std::nullopt},
                              text_of("A5"), SharedFormula{1, CellAddress{1, 1}, std::nullopt}, false},
         false},
        {"array", {number, text_of("A1:A3*2"), ArrayFormula{range_of(1, 1, 3, 1), true}, false}, false},
        {"dynamic array", {number, text_of("SEQUENCE(3)"), DynamicArrayFormula{range_of(4, 4, 6, 4), false}, false},
         false},
        {"dynamic array unplaced", {SavedResultMissing{}, text_of("SEQUENCE(2)"), DynamicArrayFormula{}, false}, false},
        {"data table", {number, std::nullopt,
                        DataTableFormula{range_of(2, 2, 4, 4), CellAddress{1, 1}, std::nullopt, false, true, false, false},
                        false},
         false},
    };
}

// Used next to the default NumberFormat{} so that a cell's format is checked along with its
// formula.
NumberFormat percent() { return new_built_in_number_format(9, NumberFormatKind::Number).value(); }

// The kind answers without building the record must agree with the record.
void expect_kind_answers(const CellView& cell, const FormulaCell& formula, const std::string& name)
{
    // A variant holds one alternative at a time, so for a given formula one of these five checks
    // expects true and the other four expect false. A kind query that answers true too readily
    // fails here as well as one that misses its kind.
    EXPECT_EQ(cell.formula_kind_is<NormalFormula>(), std::holds_alternative<NormalFormula>(formula.kind)) << name;
    EXPECT_EQ(cell.formula_kind_is<SharedFormula>(), std::holds_alternative<SharedFormula>(formula.kind)) << name;
    EXPECT_EQ(cell.formula_kind_is<ArrayFormula>(), std::holds_alternative<ArrayFormula>(formula.kind)) << name;
    EXPECT_EQ(cell.formula_kind_is<DynamicArrayFormula>(), std::holds_alternative<DynamicArrayFormula>(formula.kind))
        << name;
    EXPECT_EQ(cell.formula_kind_is<DataTableFormula>(), std::holds_alternative<DataTableFormula>(formula.kind)) << name;
    // Stays empty for a formula without a text, so formula_text must then report no text at all;
    // an empty string would not compare equal.
    std::optional<std::string_view> text;
    if (formula.text)
        text = formula.text->view();
    // Buffer that formula_text may write into. It is a named variable so that whatever is written
    // there still exists while the result is compared.
    std::string written;
    EXPECT_EQ(cell.formula_text(written), text) << name;
}

// Stores shape number index at row index + 1 of column 2, then reads it back through every
// accessor from the sheet and from two kinds of copy. After that the original is changed cell by
// cell, while the copy must keep the first contents.
TEST(CellStore, EveryFormulaShapeRoundTrips)
{
    const std::vector<FormulaShape> shapes = formula_shapes();
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    for (std::uint32_t index = 0; index < shapes.size(); ++index) {
        // Neighbouring rows get different formats, so a format read from the wrong row shows up.
        // The same odd and even rule is repeated in the checks below and has to change together
        // with this line.
        NumberFormat format = index % 2 ? percent() : NumberFormat{};
        ASSERT_TRUE(insert_cell(sheet, index + 1, 2, shapes[index].formula, format).has_value());
    }
    // Each formula cell is listed in formula_cells whatever its kind or form, so the list is as
    // long as the table of shapes.
    ASSERT_EQ(sheet.formula_cells.size(), shapes.size());

    // Both copies are taken before the sheet is changed; the last loop of this test needs the
    // first one in its original state.
    Sheet copy = sheet;
    // copy_cancellable gives back an empty result when its token stops it. With a token that never
    // cancels, a result is required.
    auto cancellable = sheet.cells.copy_cancellable(brindlex::NeverCancelled{});
    ASSERT_TRUE(cancellable);
    for (std::uint32_t index = 0; index < shapes.size(); ++index) {
        const FormulaShape& shape = shapes[index];
        NumberFormat format = index % 2 ? percent() : NumberFormat{};
        // The same checks run on the original, the plain copy and the cancellable copy, so a
        // record that loses something while being copied fails under the name of its shape.
        for (const CellStore* store : {&sheet.cells, &copy.cells, &*cancellable}) {
            auto cell = store->find(index + 1, 2);
            ASSERT_TRUE(cell && cell->is_formula()) << shape.name;
            EXPECT_EQ(cell->has_compact_formula(), shape.compact) << shape.name;
            EXPECT_EQ(cell->formula(), shape.formula) << shape.name;
            EXPECT_EQ(cell->content(), CellContent(shape.formula)) << shape.name;
            EXPECT_EQ(cell->to_cell(), (Cell{shape.formula, format, index + 1, 2})) << shape.name;
            EXPECT_EQ(cell->number_format(), format) << shape.name;
            expect_kind_answers(*cell, shape.formula, shape.name);
        }
        EXPECT_EQ(cell_at(sheet, index + 1, 2), (Cell{shape.formula, format, index + 1, 2})) << shape.name;
    }
    EXPECT_EQ(copy, sheet);
    EXPECT_EQ(*cancellable, sheet.cells);

    // Any one field changed makes the stores differ, whichever form holds the cell.
    for (std::uint32_t index = 0; index < shapes.size(); ++index) {
        FormulaCell changed = shapes[index].formula;
        // Every formula has this flag whatever its kind, so flipping it changes one field of any
        // shape without turning it into another shape.
        changed.calculate_always = !changed.calculate_always;
        Sheet other = sheet;
        // The format has to be the one the cell already had. With another format the stores would
        // differ for that reason, and the check would say nothing about the flag.
        set_cell(other, index + 1, 2, changed, index % 2 ? percent() : NumberFormat{});
        EXPECT_FALSE(other.cells == sheet.cells) << shapes[index].name;
        EXPECT_EQ(cell_at(other, index + 1, 2)->content, CellContent(changed)) << shapes[index].name;
        // The cell is still a formula at the same address, so the list of formula cells must not
        // change.
        EXPECT_EQ(other.formula_cells, sheet.formula_cells);
    }

    // Replacing every cell by the next shape, then by a literal, then removing it.
    for (std::uint32_t index = 0; index < shapes.size(); ++index) {
        // The remainder wraps the last shape round to the first. Stepping through the table turns
        // the compact follower without anchor into the boxed shared anchor, and the boxed data
        // table into the compact normal formula, so a cell changes form in both directions.
        const FormulaShape& next = shapes[(index + 1) % shapes.size()];
        set_cell(sheet, index + 1, 2, next.formula, NumberFormat{});
        auto cell = sheet.cells.find(index + 1, 2);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->has_compact_formula(), next.compact) << next.name;
        EXPECT_EQ(cell->formula(), next.formula) << next.name;
    }
    // Even indexes lose their formula by being overwritten with a number and odd ones by removal.
    // Both ways must take the address out of formula_cells, which is expected to end up empty.
    for (std::uint32_t index = 0; index < shapes.size(); index += 2)
        set_cell(sheet, index + 1, 2, CellValue::number(index), NumberFormat{});
    for (std::uint32_t index = 1; index < shapes.size(); index += 2)
        EXPECT_TRUE(remove_cell(sheet, index + 1, 2));
    EXPECT_TRUE(sheet.formula_cells.empty());
    // Only the even indexes still have a cell. The 18 shapes leave (18 + 1) / 2 = 9 numbers;
    // adding one before halving keeps the count right if the table gets an odd length.
    EXPECT_EQ(sheet.cells.size(), (shapes.size() + 1) / 2);
    // The copies still hold what was stored.
    for (std::uint32_t index = 0; index < shapes.size(); ++index)
        EXPECT_EQ(copy.cells.find(index + 1, 2)->formula(), shapes[index].formula) << shapes[index].name;
}

// The store holds one reference to each text however often the cell is copied
// or read, and the last holder gives it back.
TEST(CellStore, FormulaTextsAreSharedNotCopied)
{
    // One row for each way of keeping a text: two compact records and one full box. The expected
    // counts are the same for all three.
    struct Case {
        std::string name;
        FormulaKind kind;
        bool compact;
    };
    const Case cases[] = {
        {"normal", NormalFormula{}, true},
        {"follower", SharedFormula{3, CellAddress{1, 1}, std::nullopt}, true},
        {"array", ArrayFormula{range_of(1, 1, 2, 1), false}, false},
    };
    for (const Case& c : cases) {
        // The test keeps its own reference to this text and to saved below, so both counts include
        // one holder outside the store.
        FormulaText text = text_of("IF(A1>1,\"big\",\"small\")");
        SharedText saved("big");
        // Held in an optional so that the whole sheet can be destroyed partway through, while its
        // copy lives on.
        std::optional<Sheet> sheet = new_sheet(1, new_sheet_name("S").value());
        set_cell(*sheet, 1, 1, FormulaCell{CellValue::text(saved), text, c.kind, false}, NumberFormat{});
        ASSERT_EQ(sheet->cells.find(1, 1)->has_compact_formula(), c.compact) << c.name;
        // Two holders: the local variable and the store. The FormulaCell passed to set_cell was a
        // temporary and gave up its references at the end of that statement.
        EXPECT_EQ(text.shared().use_count(), 2u) << c.name;
        EXPECT_EQ(saved.use_count(), 2u) << c.name;
        {
            // This read adds a third holder to both texts. The braces end its life before the next
            // counts, which expect two again.
            FormulaCell read = sheet->cells.find(1, 1)->formula();
            EXPECT_TRUE(read.text->shared().shares_storage_with(text.shared())) << c.name;
            EXPECT_TRUE(std::get<CellValue>(read.saved_result).as_text().shares_storage_with(saved)) << c.name;
            EXPECT_EQ(text.shared().use_count(), 3u) << c.name;
            EXPECT_EQ(saved.use_count(), 3u) << c.name;
        }
        std::optional<Sheet> copy = *sheet;
        auto cancellable = sheet->cells.copy_cancellable(brindlex::NeverCancelled{});
        // Neither copy of the store adds a holder: the copies share the record, and the record has
        // the one reference to the text.
        EXPECT_EQ(text.shared().use_count(), 2u) << c.name;
        EXPECT_EQ(saved.use_count(), 2u) << c.name;
        EXPECT_TRUE(remove_cell(*sheet, 1, 1));
        sheet.reset();
        cancellable.reset();
        // The original cell, its sheet and the cancellable copy are gone, but the remaining copy
        // still has the record, so the count stays at two.
        EXPECT_EQ(text.shared().use_count(), 2u) << c.name;
        // Overwriting the cell in the last copy gives up the record together with its texts, which
        // leaves just the two local variables as holders.
        set_cell(*copy, 1, 1, CellValue::number(1), NumberFormat{});
        EXPECT_EQ(text.shared().use_count(), 1u) << c.name;
        EXPECT_EQ(saved.use_count(), 1u) << c.name;
    }
}

// A compact formula read from one cell and stored unchanged in others keeps
// one block for all of them; a changed result or shape gets a block of its own.
TEST(CellStore, CopiedCompactFormulasShareOneBlock)
{
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    set_cell(sheet, 1, 1, FormulaCell{CellValue::text("big"), text_of("A1&\"\""), NormalFormula{}, false}, NumberFormat{});
    // Read back from the store instead of being built here, because it is the formula as the store
    // returns it that can be stored again without a new block.
    const FormulaCell first = sheet.cells.find(1, 1)->formula();
    for (std::uint32_t row = 2; row <= 4; ++row)
        set_cell(sheet, row, 1, first, NumberFormat{});
    // Five holders: first itself and the cells in rows 1 to 4. The FormulaCell that filled row 1
    // was a temporary and no longer counts.
    EXPECT_EQ(first.text->shared().use_count(), 5u);

    struct Case {
        std::string name;
        FormulaCell formula;
    };
    // Each variant starts as a copy of first and so shares its text. It differs in one respect:
    // the saved text, the flag, the kind, or having no saved result.
    FormulaCell other_result = first;
    other_result.saved_result = CellValue::text("small");
    FormulaCell always = first;
    always.calculate_always = true;
    FormulaCell follower = first;
    follower.kind = SharedFormula{2, CellAddress{1, 1}, std::nullopt};
    FormulaCell missing = first;
    missing.saved_result = SavedResultMissing{};
    const Case cases[] = {
        {"other saved text", other_result}, {"calculate always", always}, {"follower", follower}, {"missing", missing}};
    // Has to be counted after the variants and the cases array are built, because they hold the
    // text of first as well and would otherwise look like references added by the store.
    const std::uint32_t holders = first.text->shared().use_count();
    for (const Case& c : cases) {
        // Row 5 is overwritten on every pass, so the record of the previous case is given up
        // before the counts are compared.
        set_cell(sheet, 5, 1, c.formula, NumberFormat{});
        FormulaCell read = sheet.cells.find(5, 1)->formula();
        EXPECT_EQ(read, c.formula) << c.name;
        EXPECT_FALSE(read.text->shared().shares_storage_with(first.text->shared())) << c.name;
        // The variant got a block with its own text, so storing it must not add a holder to the
        // text of first.
        EXPECT_EQ(first.text->shared().use_count(), holders) << c.name;
    }
    // Storing the variants must not have written into the block that rows 1 to 4 share.
    for (std::uint32_t row = 1; row <= 4; ++row)
        EXPECT_EQ(sheet.cells.find(row, 1)->formula(), first) << row;
}

// Copies stopped anywhere across several blocks give back every record they
// took: the texts end with the holders they had, in both forms.
TEST(CellStore, CancelledCopiesOfFormulaCellsReleaseTheirRecords)
{
    // All rows share this single text, so its count shows how many records are alive.
    FormulaText text = text_of("A1*2");
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    for (std::uint32_t row = 1; row <= 1100; ++row) {
        FormulaKind kind = NormalFormula{};
        // Every third row goes into the full box and the others stay compact: 366 boxed rows and
        // 734 compact ones out of 1100.
        if (row % 3 == 0)
            kind = ArrayFormula{range_of(row, 1, row, 1), false};
        set_cell(sheet, row, 1, FormulaCell{CellValue::number(row), text, kind, false}, NumberFormat{});
    }
    const std::uint32_t references = text.shared().use_count();
    // One reference for each of the 1100 rows and one for the local variable.
    EXPECT_EQ(references, 1101u);
    // These counts stop the copy at its start, on both sides of 512, past 1024 and at 1100. The
    // last one still cancels, while 1101 below lets the same copy finish.
    for (std::uint64_t k : {1ull, 2ull, 511ull, 512ull, 513ull, 1025ull, 1100ull}) {
        brindlex::testing::CountingToken token{k};
        EXPECT_FALSE(sheet.cells.copy_cancellable(token)) << k;
        // A stopped copy must have dropped whatever it had already taken; a record left behind
        // would keep this count above 1101.
        EXPECT_EQ(text.shared().use_count(), references) << k;
    }
    brindlex::testing::CountingToken late{1101};
    auto copy = sheet.cells.copy_cancellable(late);
    ASSERT_TRUE(copy);
    // The finished copy shares the records of the sheet, so the text gains no holders.
    EXPECT_EQ(text.shared().use_count(), references);
    EXPECT_EQ(*copy, sheet.cells);
    // Replacing the sheet drops its share of the records. The copy alone now keeps all of them
    // alive, so the count does not fall until the copy goes too.
    sheet = new_sheet(1, new_sheet_name("S").value());
    EXPECT_EQ(text.shared().use_count(), references);
    copy.reset();
    EXPECT_EQ(text.shared().use_count(), 1u);
}

// A formula whose texts nobody else holds keeps them inside its one block; the
// reader's form, which gives the text as characters, builds the same record.
TEST(CellStore, FormulaTextsOfTheirOwnAndBufferedTextsBuildTheSameRecords)
{
    // Rebuilds the formula text and a saved text from their characters, so the result shares
    // nothing with the table of shapes. Without this the shapes would count as holders, and the
    // expected count of two further down could not be reached.
    auto own_copy = [](const FormulaCell& formula) {
        FormulaCell copy = formula;
        if (formula.text)
            copy.text = text_of(std::string(formula.text->view()));
        if (const auto* value = std::get_if<CellValue>(&formula.saved_result);
            value && value->kind() == CellValueKind::Text)
            copy.saved_result = CellValue::text(SharedText(std::string(value->as_text().view())));
        return copy;
    };
    const std::vector<FormulaShape> shapes = formula_shapes();
    Sheet own = new_sheet(1, new_sheet_name("Own").value());
    Sheet buffered = new_sheet(2, new_sheet_name("Buffered").value());
    std::uint32_t row = 0;
    for (const FormulaShape& shape : shapes) {
        // The buffered form is handed a text as characters, so shapes without one are left out.
        // The row advances after this check, which keeps the rows free of gaps.
        if (!shape.formula.text)
            continue;
        ++row;
        ASSERT_TRUE(insert_cell(own, row, 1, own_copy(shape.formula), percent()).has_value()) << shape.name;
        FormulaCell without_text = own_copy(shape.formula);
        // The characters are copied out before the text is reset in the next statement, since the
        // view points into that text.
        std::string characters(without_text.text->view());
        without_text.text.reset();
        ASSERT_TRUE(insert_formula_cell(buffered, row, 1, std::move(without_text), characters, percent()).has_value())
            << shape.name;
        // Overwrites the caller's buffer before anything is read back. A store that had kept a
        // view of it instead of its own characters would now return '#' signs.
        characters.assign(characters.size(), '#');
        // A second insert at an occupied address must be refused as a duplicate. It must also
        // leave the first record alone, which the reads below confirm.
        EXPECT_EQ(insert_formula_cell(buffered, row, 1, FormulaCell{SavedResultMissing{}, std::nullopt, NormalFormula{}, false},
                                      "A1", NumberFormat{})
                      .error()
                      .kind(),
                  ValidationErrorKind::DuplicateCell);

        for (const Sheet* sheet : {&own, &buffered}) {
            auto cell = sheet->cells.find(row, 1);
            ASSERT_TRUE(cell) << shape.name;
            EXPECT_EQ(cell->has_compact_formula(), shape.compact) << shape.name;
            // Kept in a variable so that it counts as a holder while the counts are checked.
            FormulaCell read = cell->formula();
            EXPECT_EQ(read, shape.formula) << shape.name;
            expect_kind_answers(*cell, shape.formula, shape.name);
            // The store and this read are the only holders of each text.
            EXPECT_EQ(read.text->shared().use_count(), 2u) << shape.name;
            // Empty saved texts are skipped because an empty SharedText reports zero holders, so a
            // count of two would not apply to them.
            if (const auto* value = std::get_if<CellValue>(&read.saved_result);
                value && value->kind() == CellValueKind::Text && !value->as_text().empty()) {
                EXPECT_EQ(value->as_text().use_count(), 2u) << shape.name;
            }
        }
    }
    // The parts are compared one by one because the two sheets were made with different numbers
    // and names and could not be expected to be equal as a whole.
    EXPECT_EQ(own.cells, buffered.cells);
    EXPECT_EQ(own.formula_cells, buffered.formula_cells);
    EXPECT_EQ(own.used_range, buffered.used_range);
}

// A saved text kept inside the formula's block stays readable after its cell
// is gone, and the block is given back by whichever holder lets go last.
TEST(CellStore, SavedTextsInsideTheBlockOutliveTheirCell)
{
    // Names the text that is released last, so that each of the two gets a turn as the only
    // holder.
    enum class Last { Text, SavedText };
    for (Last last : {Last::Text, Last::SavedText}) {
        Sheet sheet = new_sheet(1, new_sheet_name("S").value());
        // Both texts are temporaries that nobody else holds, which is the condition for keeping
        // them inside the formula's block.
        set_cell(sheet, 1, 1, FormulaCell{CellValue::text(SharedText("small")), text_of("IF(A1>1,\"big\",\"small\")"),
                                          SharedFormula{4, CellAddress{1, 2}, std::nullopt}, false},
                 NumberFormat{});
        // An optional, so that the read can be dropped before the cell is removed. After that,
        // saved and text are the only holders left.
        std::optional<FormulaCell> read = sheet.cells.find(1, 1)->formula();
        std::optional<SharedText> saved = std::get<CellValue>(read->saved_result).as_text();
        std::optional<FormulaText> text = read->text;
        read.reset();
        EXPECT_TRUE(remove_cell(sheet, 1, 1));
        EXPECT_EQ(saved->view(), "small");
        EXPECT_EQ(text->view(), "IF(A1>1,\"big\",\"small\")");
        // One of the two is released first and the other must stay readable. The survivor goes at
        // the end of the pass and gives back the block.
        if (last == Last::Text) {
            saved.reset();
            EXPECT_EQ(text->view(), "IF(A1>1,\"big\",\"small\")");
        } else {
            text.reset();
            EXPECT_EQ(saved->view(), "small");
        }
    }
}

// Formula texts on both sides of the size the block's own text can have:
// the longer ones are kept beside it, in both forms of storing.
TEST(CellStore, FormulaTextsAroundTheBlockSizeLimit)
{
    const std::size_t limit = SharedText::long_text_bytes;
    for (std::size_t size : {limit - 1, limit, limit + 1}) {
        // The fixed part takes five characters, four before the filler and the closing quote after
        // it. The filler is therefore size - 5 long, which requires size to be at least 5, or the
        // unsigned subtraction wraps.
        std::string characters = "A1&\"" + std::string(size - 5, 'x') + "\"";
        ASSERT_EQ(characters.size(), size);
        Sheet sheet = new_sheet(1, new_sheet_name("S").value());
        // Row 1 gets a ready text, with a saved result of the same length, so both texts cross the
        // limit together. Row 2 gets the characters through insert_formula_cell.
        set_cell(sheet, 1, 1, FormulaCell{CellValue::text(SharedText(characters)), text_of(characters), NormalFormula{}, false},
                 NumberFormat{});
        ASSERT_TRUE(insert_formula_cell(sheet, 2, 1, FormulaCell{CellValue::number(1), std::nullopt, NormalFormula{}, true},
                                        characters, NumberFormat{})
                        .has_value());
        for (std::uint32_t row : {1u, 2u}) {
            auto cell = sheet.cells.find(row, 1);
            // Length does not decide the form: a normal formula stays compact even when its text
            // is kept beside the block.
            EXPECT_TRUE(cell->has_compact_formula()) << size;
            std::string written;
            EXPECT_EQ(cell->formula_text(written), characters) << size;
            EXPECT_EQ(cell->formula().text->view(), characters) << size;
        }
        EXPECT_EQ(std::get<CellValue>(sheet.cells.find(1, 1)->formula().saved_result).as_text().view(), characters);
    }
}

// A store keeps each distinct number format once, at the position of its first
// use (the default at 0), whatever the order cells are given their formats in:
// runs, alternation, more formats than the short scan covers, formats equal
// but for their code or kind; and so do its copy, the store a move left empty,
// and cells appended from another store.
TEST(CellStore, NumberFormatsKeepThePositionsOfTheirFirstUse)
{
    const NumberFormat general{};
    std::vector<NumberFormat> many;
    // Twenty distinct formats: serial 0 gives number 164 with code "0.0", serial 1 gives 165 with
    // "0.00", and so on.
    for (std::uint32_t serial = 0; serial < 20; ++serial)
        many.push_back(new_custom_number_format(164 + serial, "0." + std::string(serial + 1, '0'),
                                                NumberFormatKind::Number)
                           .value());
    const NumberFormat percent_format = percent();
    // Shares number 164 and the kind with many[0] and differs in its code alone. other_kind below
    // shares the number and the code "0.0" and differs in its kind alone. A lookup that compared
    // less than the whole format would merge them.
    const NumberFormat other_code = new_custom_number_format(164, "#,##0", NumberFormatKind::Number).value();
    const NumberFormat other_kind = new_custom_number_format(164, "0.0", NumberFormatKind::Date).value();
    // Uses the twenty formats forwards, then backwards, then a few out of order. That makes 46
    // uses but just 21 list entries with the default, so the later uses have to find formats at
    // every depth of the list.
    std::vector<NumberFormat> past_the_scan = many;
    past_the_scan.insert(past_the_scan.end(), many.rbegin(), many.rend());
    past_the_scan.insert(past_the_scan.end(), {many[17], many[17], general, many[3], many[19], many[0]});
    struct Order {
        const char* label;
        std::vector<NumberFormat> formats;
    };
    const std::vector<Order> orders{
        {"runs", {percent_format, percent_format, percent_format, many[0], many[0], percent_format, general, general,
                  many[0]}},
        {"interleaved", {many[1], percent_format, many[1], percent_format, general, many[1], many[2], percent_format}},
        {"more than the scan covers", past_the_scan},
        {"equal but for the code or kind", {many[0], other_code, many[0], other_kind, other_code, other_kind, many[0]}},
    };
    // The position a format takes in a store whose formats were first used in `order`.
    auto add_first_uses = [](std::vector<NumberFormat>& order, const std::vector<NumberFormat>& formats) {
        // Appends the formats not yet listed, in order of use. Passing an order that already has
        // entries continues it, which is how copies and appended cells are modelled.
        for (const NumberFormat& format : formats)
            if (std::find(order.begin(), order.end(), format) == order.end())
                order.push_back(format);
    };
    auto position_in = [](const std::vector<NumberFormat>& order, const NumberFormat& format) {
        // A format missing from the order yields order.size(), one past the last position, so it
        // cannot be mistaken for a listed one.
        return static_cast<std::size_t>(std::find(order.begin(), order.end(), format) - order.begin());
    };
    // A cell's format is a reference into the store's list, so its distance
    // from the default format (row 1's) is its position there.
    auto expect_positions = [&](const CellStore& store, const std::vector<NumberFormat>& formats, std::uint32_t first_row,
                                const std::vector<NumberFormat>& order, const std::string& label) {
        // Relies on row 1 having been stored with the default format, because its reference serves
        // as the start of the list.
        const NumberFormat& default_format = store.find(1, 1)->number_format();
        ASSERT_EQ(default_format, general) << label;
        for (std::size_t index = 0; index < formats.size(); ++index) {
            auto cell = store.find(first_row + static_cast<std::uint32_t>(index), 1);
            ASSERT_TRUE(cell) << label;
            EXPECT_EQ(cell->number_format(), formats[index]) << label << " #" << index;
            // Subtracting the addresses works because both references point into the list of the
            // same store. In the "runs" order the list is general, percent, many[0], so a cell
            // with many[0] is at distance 2.
            EXPECT_EQ(static_cast<std::size_t>(&cell->number_format() - &default_format), position_in(order, formats[index]))
                << label << " #" << index;
        }
        // Nothing beyond the expected formats may be in the list, not even ones that no checked
        // cell uses.
        EXPECT_EQ(store.number_format_count(), order.size()) << label;
    };
    auto fill = [](CellStore& store, const std::vector<NumberFormat>& formats, std::uint32_t first_row) {
        // Format number index goes to row first_row + index of column 1. expect_positions counts
        // rows the same way, so both need the same first_row.
        for (std::size_t index = 0; index < formats.size(); ++index)
            store.set(first_row + static_cast<std::uint32_t>(index), 1, CellValue::number(static_cast<double>(index)),
                      formats[index]);
    };
    for (const Order& order : orders) {
        const std::string label = order.label;
        CellStore store;
        // Puts the default format in row 1 for expect_positions; the formats under test therefore
        // start at row 2.
        store.set(1, 1, CellValue::number(0), general);
        fill(store, order.formats, 2);
        std::vector<NumberFormat> expected{general};
        add_first_uses(expected, order.formats);
        expect_positions(store, order.formats, 2, expected, label);

        // Rewriting every cell in reverse adds no format and moves none.
        std::vector<NumberFormat> reversed(order.formats.rbegin(), order.formats.rend());
        fill(store, reversed, 2);
        // expected is deliberately not worked out again: positions follow the first use over the
        // life of the store, not the order in which the rows now show the formats.
        expect_positions(store, reversed, 2, expected, label + ", rewritten");

        // A copy goes on from the same list; the original is left as it was.
        const std::vector<NumberFormat> more{other_kind, percent_format, many[19], other_kind};
        // The first free row after the cells of the order. The nine formats of "runs" fill rows 2
        // to 10, so this is 11.
        const std::uint32_t more_row = 2 + static_cast<std::uint32_t>(order.formats.size());
        CellStore copy = store;
        fill(copy, more, more_row);
        // Starts from the list the copy inherits. For "runs" that is three entries, then
        // other_kind takes position 3 and many[19] position 4, while percent keeps position 1.
        std::vector<NumberFormat> copy_order = expected;
        add_first_uses(copy_order, more);
        expect_positions(copy, more, more_row, copy_order, label + ", copy");
        EXPECT_EQ(store.number_format_count(), expected.size()) << label;

        // Cells appended from another store bring the formats new here in
        // the order that store first used them.
        std::vector<NumberFormat> appended = more;
        appended.insert(appended.end(), reversed.begin(), reversed.end());
        CellStore later;
        // Starts ten rows past the first free row, so every appended cell comes after the cells
        // already in store.
        fill(later, appended, more_row + 10);
        CellStore joined = store;
        joined.append_cells(std::move(later));
        // Has to be saved before expected is extended in the next statement: the copies of rows
        // below start from the list of store, not from that of joined.
        std::vector<NumberFormat> before_append = expected;
        add_first_uses(expected, appended);
        expect_positions(joined, appended, more_row + 10, expected, label + ", appended");

        // Rows copied from another store bring the formats of those rows
        // alone, in the order they first use them, and leave the rest.
        const std::uint32_t first_copied = more_row + 11;
        // The copied rows leave out the first and last appended cell, matching slice. For "runs"
        // the 13 appended cells are in rows 21 to 33, and rows 22 to 32 are copied.
        const std::uint32_t last_copied = more_row + 10 + static_cast<std::uint32_t>(appended.size()) - 2;
        const std::vector<NumberFormat> slice(appended.begin() + 1, appended.end() - 1);
        CellStore rows_copied = store;
        std::vector<std::uint32_t> positions;
        // The end address uses max_column so that the whole of the last row falls inside the run.
        auto bounds = rows_copied.append_run_of(joined, CellAddress{first_copied, 1},
                                                CellAddress{last_copied, max_column}, positions);
        ASSERT_TRUE(bounds.has_value()) << label;
        EXPECT_EQ(bounds->first_row, first_copied) << label;
        EXPECT_EQ(bounds->last_row, last_copied) << label;
        EXPECT_EQ(rows_copied.size(), store.size() + slice.size()) << label;
        // Leaving out the first appended row changes the order. For "runs" many[19] now comes
        // before other_kind and takes position 3, while in joined other_kind had position 3.
        add_first_uses(before_append, slice);
        expect_positions(rows_copied, slice, first_copied, before_append, label + ", rows copied");
        EXPECT_EQ(rows_copied.last_key(), cell_key(last_copied, 1)) << label;
        // The last cell of joined is in row last_copied + 1, so this run from last_copied + 5
        // onwards is empty and must report no bounds.
        EXPECT_FALSE(rows_copied
                         .append_run_of(joined, CellAddress{last_copied + 5, 1}, CellAddress{last_copied + 9, 1},
                                        positions)
                         .has_value())
            << label;
        // Copied in two runs that keep the positions between them: the
        // formats come out as from one run.
        if (slice.size() >= 2) {
            CellStore in_two_runs = store;
            // The same vector goes to both calls unchanged, so the second run can go on with the
            // positions found by the first.
            std::vector<std::uint32_t> kept;
            // Splits the rows in two without overlap. For "runs" the 11 rows from 22 give 22 + 5 -
            // 1 = 26, so the runs are rows 22 to 26 and 27 to 32; two rows would give one each.
            const std::uint32_t middle = first_copied + static_cast<std::uint32_t>(slice.size()) / 2 - 1;
            ASSERT_TRUE(in_two_runs.append_run_of(joined, CellAddress{first_copied, 1},
                                                  CellAddress{middle, max_column}, kept))
                << label;
            ASSERT_TRUE(in_two_runs.append_run_of(joined, CellAddress{middle + 1, 1},
                                                  CellAddress{last_copied, max_column}, kept))
                << label;
            expect_positions(in_two_runs, slice, first_copied, before_append, label + ", rows copied in two runs");
        }

        // The store a move emptied starts again from the default format alone.
        CellStore moved = std::move(copy);
        expect_positions(moved, more, more_row, copy_order, label + ", moved");
        // The emptied store has no cells left, so row 1 needs the default format again before
        // expect_positions can measure from it.
        copy.set(1, 1, CellValue::number(0), general);
        fill(copy, order.formats, 2);
        std::vector<NumberFormat> fresh{general};
        add_first_uses(fresh, order.formats);
        expect_positions(copy, order.formats, 2, fresh, label + ", refilled after the move");
    }
}

// A cell belongs to a legacy array when it lies in the array's range and is not its anchor. The
// lookup must return that whole range, or nothing.
TEST(Sheet, LegacyArrayHoldingACellIsFoundFromItsAnchor)
{
    Sheet sheet = new_sheet(1, *new_sheet_name("S"));
    auto array = [&](std::uint32_t row, std::uint32_t column, CellRange range) {
        set_cell(sheet, row, column, FormulaCell{SavedResultMissing{}, *new_formula_text("B1:B3*2"), ArrayFormula{range, false}, false}, {});
    };
    // Covers rows 2 to 4 of columns 2 and 3, six cells, of which the sheet so far stores just the
    // anchor.
    array(2, 2, CellRange{{2, 2}, {4, 3}});
    array(1, 6, CellRange{{1, 6}, {1, 6}});
    // A member with a stored value of its own must still be found as part of the array.
    set_cell(sheet, 3, 2, CellValue::number(4), {});
    // A dynamic array over rows 5 to 7 of column 5. Its range must not be reported, although cell
    // (6, 5) lies inside it.
    set_cell(sheet, 5, 5, FormulaCell{SavedResultMissing{}, *new_formula_text("1"), DynamicArrayFormula{CellRange{{5, 5}, {7, 5}}, false}, false}, {});
    struct Case {
        std::uint32_t row, column;
        std::optional<CellRange> holding;
    };
    const Case cases[] = {
        {2, 2, std::nullopt},                    // the anchor itself
        {3, 2, CellRange{{2, 2}, {4, 3}}},       // a member holding its cached value
        {4, 3, CellRange{{2, 2}, {4, 3}}},       // the last member
        {2, 3, CellRange{{2, 2}, {4, 3}}},       // beside the anchor, in its row
        {5, 2, std::nullopt},                    // below the range
        {2, 4, std::nullopt},                    // right of it
        {1, 6, std::nullopt},                    // a one-cell array has no members
        {6, 5, std::nullopt},                    // a spill's member is not an array's
    };
    // Some of the members asked about, such as (4, 3) and (2, 3), have no cell in the sheet, so
    // the answer has to come from the range of the anchor and not from a stored member.
    for (const Case& test : cases)
        EXPECT_EQ(legacy_array_holding(sheet, test.row, test.column), test.holding) << test.row << "," << test.column;
}

} // namespace
