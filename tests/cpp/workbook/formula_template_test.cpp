// Runs of formulas that differ only by their offset share one stored
// template: each cell still reads back exactly the text it was stored with,
// whether it was read from a package, set by an edit, copied or outlived its
// anchor, and a cell that is no moved copy keeps its own record.
#include "brindlex/workbook/sheet.h"

#include "brindlex/workbook/address.h"

#include "brindlex/common/cancellation.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace brindlex::workbook;

// The text goes in already validated; value() throws on a text the formula rules refuse, so
// callers pass valid stored text without a leading equals sign. The last field stays false here
// and is the one the "calculated always" shape sets to true.
FormulaCell template_formula(std::string_view text, SavedResult saved = SavedResultMissing{}, FormulaKind kind = NormalFormula{})
{
    return FormulaCell{std::move(saved), new_formula_text(text).value(), std::move(kind), false};
}

/// The text a template gives the cell at (`row`, `column`): its references
/// moved by the cell's offset from the anchor, as a cell is written back.
std::string moved_template_text(const FormulaTemplateView& shared, std::uint32_t row, std::uint32_t column)
{
    // Copies the text between references unchanged and writes the references anew. With the
    // template "A1+1" anchored at B1, the cell at row 3, column 2 gets column 1 + 2 - 2 = 1 and
    // row 1 + 3 - 1 = 3, so "A3", and then the rest, "+1". This needs the references in text order
    // and without overlap, because "from" moves to the end of the one just written.
    std::string moved;
    std::uint32_t from = 0;
    for (const TemplateReference& reference : shared.references) {
        moved.append(shared.text.substr(from, reference.start - from));
        if (reference.column_absolute)
            moved += '$';
        append_column_letters(moved, reference.column_absolute ? reference.column
                                                               : reference.column + column - shared.anchor_column);
        if (reference.row_absolute)
            moved += '$';
        moved += std::to_string(reference.row_absolute ? reference.row : reference.row + row - shared.anchor_row);
        from = reference.end;
    }
    return moved.append(shared.text.substr(from));
}

// Reads one cell's formula text by several routes and requires them to agree: formula_text, the
// full record from formula(), and, where the cell shares a template, the template moved by hand.
// The cell must exist and hold a formula, since the results of find and formula_text are used
// unchecked.
std::string text_at(const Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    const auto cell = sheet.cells.find(row, column);
    std::string written;
    const std::string text(cell->formula_text(written).value());
    EXPECT_EQ(cell->formula().text->view(), text) << row << "," << column;
    EXPECT_TRUE(cell->has_formula_text());
    // What a reader of the template learns gives the cell its text too.
    if (const auto shared = cell->formula_template()) {
        EXPECT_EQ(moved_template_text(*shared, row, column), text) << row << "," << column;
    }
    return text;
}

// The two lists run in parallel: entry 0 of each belongs to row 1, so they need the same length.
struct ColumnCase {
    std::string name;
    std::vector<std::string> texts;  // rows 1, 2, ... of column B
    std::vector<bool> shared;        // whether each row shares a template
};

// Writes each column downwards and then compares both the texts and which rows share a template.
// The first cell of a run counts as not sharing, because it keeps its own record and the copies
// after it join the template.
TEST(FormulaTemplates, ColumnsOfMovedCopiesShareOneTemplateAndReadBackTheirTexts)
{
    // A row joins when its text is exactly the text above moved down by one. In "a break starts a
    // new run", "A2+2" is not "A1+1" moved, so it starts afresh; "A3+2" continues it; "A4+1" would
    // have to be "A4+2" and stands alone. Text inside quotes must stay as it is, so "A3" in quotes
    // does not continue "A1" in quotes.
    const std::vector<ColumnCase> cases = {
        {"relative copies", {"A1+1", "A2+1", "A3+1", "A4+1"}, {false, true, true, true}},
        {"absolute parts stay", {"$A$1*A1+A$1", "$A$1*A2+A$1", "$A$1*A3+A$1"}, {false, true, true}},
        {"areas, sheets and functions", {"SUM(Data!A1:C1)+LOG10(B1)", "SUM(Data!A2:C2)+LOG10(B2)"}, {false, true}},
        {"quoted sheet", {"'My Sheet'!A1*2", "'My Sheet'!A2*2"}, {false, true}},
        {"a reference inside a string stays", {"\"A1\"&A1", "\"A1\"&A2", "\"A3\"&A3"}, {false, true, false}},
        {"whole columns do not move", {"SUM(A:A)", "SUM(A:A)", "SUM(A:A)"}, {false, true, true}},
        {"lower case is not the moved form", {"a1+1", "a2+1"}, {false, false}},
        {"leading zeros are not the moved form", {"A01+1", "A02+1"}, {false, false}},
        {"a break starts a new run", {"A1+1", "A2+2", "A3+2", "A4+1"}, {false, false, true, false}},
        {"a row off the grid", {"A1048576", "A1048577"}, {false, false}},
    };
    for (const ColumnCase& c : cases) {
        for (const bool edited : {false, true}) {
            Sheet sheet = new_sheet(1, new_sheet_name("S").value());
            for (std::uint32_t row = 1; row <= c.texts.size(); ++row) {
                const std::string& text = c.texts[row - 1];
                // The edit path hands over a record that already holds its text. The read path
                // leaves the record's text empty and passes the text beside it. Both must come to
                // the same sharing.
                if (edited) {
                    set_cell(sheet, row, 2, template_formula(text), NumberFormat{});
                } else {
                    ASSERT_TRUE(insert_formula_cell(sheet, row, 2, FormulaCell{SavedResultMissing{}, std::nullopt,
                                                                               NormalFormula{}, false},
                                                    text, NumberFormat{}));
                }
            }
            // Checked after the whole column is written, so that a later row which disturbed an
            // earlier one would be noticed.
            for (std::uint32_t row = 1; row <= c.texts.size(); ++row) {
                EXPECT_EQ(text_at(sheet, row, 2), c.texts[row - 1]) << c.name << " row " << row;
                EXPECT_EQ(sheet.cells.find(row, 2)->shares_formula_template(), c.shared[row - 1])
                    << c.name << " row " << row << (edited ? " edited" : " read");
            }
        }
    }
}

std::string letters(std::uint32_t column)
{
    std::string out;
    append_column_letters(out, column);
    return out;
}

// Describes a rectangle of formulas that starts at row 1, the order its cells are written in, and
// how many templates and separate records must result.
struct BlockCase {
    std::string name;
    std::uint32_t last_row;
    std::uint32_t first_column;
    std::uint32_t last_column;
    bool column_by_column;
    /// Stored as one shared-formula group anchored at the first cell.
    bool group;
    // Gives both the text to store and the text expected back, so it must depend on nothing but
    // the position.
    std::function<std::string(std::uint32_t, std::uint32_t)> text;  // at (row, column)
    // Cells that start a run are not counted as sharing; they fall under "own". A block of one
    // shape therefore has one template and one own record.
    std::size_t templates;  // distinct templates the cells share
    std::size_t own;        // cells on a record of their own
};

// Stores each block twice over: in one sheet where the cells may share templates, and in a second
// where sharing is prevented. The two must compare equal, and the texts must survive the removal
// of the first cell.
TEST(FormulaTemplates, RowsAndBlocksOfMovedCopiesShareOneTemplate)
{
    const auto r = [](std::uint32_t row) { return std::to_string(row); };
    const std::vector<BlockCase> cases = {
        {"a row of copies", 1, 2, 9, false, false,
         [&](std::uint32_t row, std::uint32_t column) { return letters(column - 1) + r(row) + "*2+$A$1"; }, 1, 1},
        {"a block row by row", 5, 2, 6, false, false,
         [&](std::uint32_t row, std::uint32_t column) {
             // Mixes the three ways a reference can move: both parts, the column alone, and the
             // row alone. The cell at row 1, column 2 holds "A1+B$1+$A1" and the one at row 3,
             // column 4 holds "C3+D$1+$A3".
             return letters(column - 1) + r(row) + "+" + letters(column) + "$1+$A" + r(row);
         },
         1, 1},
        {"a block column by column", 5, 2, 6, true, false,
         [&](std::uint32_t row, std::uint32_t column) {
             return letters(column - 1) + r(row) + "+" + letters(column) + "$1+$A" + r(row);
         },
         1, 1},
        {"a shared-formula group over a block", 5, 2, 6, false, true,
         [&](std::uint32_t row, std::uint32_t column) { return "SUM($A" + r(row) + ":" + letters(column - 1) + r(row) + ")"; }, 1, 1},
        {"a group's cells column by column", 5, 2, 6, true, true,
         [&](std::uint32_t row, std::uint32_t column) { return "SUM($A" + r(row) + ":" + letters(column - 1) + r(row) + ")"; }, 1, 1},
        {"column letters growing along the row", 2, 24, 30, false, false,
         [&](std::uint32_t row, std::uint32_t column) { return letters(column) + r(row + 100) + "&\"Z1\""; }, 1, 1},
        {"two shapes side by side", 3, 2, 5, false, false,
         [&](std::uint32_t row, std::uint32_t column) {
             // Columns 2 and 3 take one shape, columns 4 and 5 the other. Each shape has one
             // starting cell and shares one template, even though the rows are written across both
             // shapes in turn.
             return letters(column - 1) + r(row) + (column < 4 ? "*2" : "+1");
         },
         2, 2},
        {"a cell that is no copy breaks the row", 1, 2, 6, false, false,
         [&](std::uint32_t row, std::uint32_t column) {
             // Column 2 starts a run that column 3 joins. Column 4 holds "99" on its own record,
             // and column 5 then starts a second run for column 6: two templates and three own
             // records.
             return column == 4 ? std::string("99") : letters(column - 1) + r(row) + "*2";
         },
         2, 3},
        {"a function name written like a cell moves as one", 1, 2, 4, false, false,
         [&](std::uint32_t row, std::uint32_t column) { return "LOG10(" + letters(column - 1) + r(row) + ")"; }, 1, 1},
    };
    for (const BlockCase& c : cases) {
        for (const bool edited : {false, true}) {
            const std::string label = c.name + (edited ? " (edited)" : " (read)");
            Sheet sheet = new_sheet(1, new_sheet_name("S").value());
            // The same cells, each kept on its own record by a formula of
            // another shape written after it.
            Sheet plain = new_sheet(1, new_sheet_name("S").value());
            // The positions in writing order. Over rows 1 to 5 and columns 2 to 6, column by
            // column gives (1,2), (2,2), (3,2) and so on, while row by row gives (1,2), (1,3),
            // (1,4).
            std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
            for (std::uint32_t outer = 0; outer < (c.column_by_column ? c.last_column - c.first_column + 1 : c.last_row);
                 ++outer)
                for (std::uint32_t inner = 0;
                     inner < (c.column_by_column ? c.last_row : c.last_column - c.first_column + 1); ++inner)
                    order.emplace_back(c.column_by_column ? inner + 1 : outer + 1,
                                       c.first_column + (c.column_by_column ? outer : inner));
            // In a group, the first cell carries the range and no anchor address, and the others
            // carry the anchor address and no range. All use the same group number, 7.
            const auto kind_at = [&](std::uint32_t row, std::uint32_t column) -> FormulaKind {
                if (!c.group)
                    return NormalFormula{};
                if (row == 1 && column == c.first_column)
                    return SharedFormula{7, std::nullopt, CellRange{{1, c.first_column}, {c.last_row, c.last_column}}};
                return SharedFormula{7, CellAddress{1, c.first_column}, std::nullopt};
            };
            for (const auto& [row, column] : order) {
                const std::string text = c.text(row, column);
                if (edited)
                    set_cell(sheet, row, column, template_formula(text, SavedResultMissing{}, kind_at(row, column)),
                             NumberFormat{});
                else
                    ASSERT_TRUE(insert_formula_cell(sheet, row, column,
                                                    FormulaCell{SavedResultMissing{}, std::nullopt,
                                                                kind_at(row, column), false},
                                                    text, NumberFormat{}));
            }
            // Backwards, so that a group's followers come before its anchor.
            for (auto at = order.rbegin(); at != order.rend(); ++at) {
                set_cell(plain, at->first, at->second,
                         template_formula(c.text(at->first, at->second), SavedResultMissing{}, kind_at(at->first, at->second)),
                         NumberFormat{});
                // Row 1000 lies below the tested blocks. Its plain number comes between two block
                // cells in writing order, so the next block cell does not follow a formula it
                // could be a moved copy of.
                set_cell(plain, 1000, at->second, template_formula(std::to_string(at->second)), NumberFormat{});
            }
            // The separating cells must go before the stores are compared, or the second sheet
            // would hold cells the first one lacks.
            for (std::uint32_t column = c.first_column; column <= c.last_column; ++column)
                remove_cell(plain, 1000, column);
            // Cells of one template report the same identity, so the size of this set is the
            // number of distinct templates in use.
            std::set<const void*> identities;
            std::size_t own = 0;
            for (const auto& [row, column] : order) {
                EXPECT_EQ(text_at(sheet, row, column), c.text(row, column)) << label;
                // Makes sure the second sheet really is unshared; otherwise the comparison of the
                // stores below would prove nothing about sharing.
                EXPECT_FALSE(plain.cells.find(row, column)->shares_formula_template()) << label;
                if (const auto shared = sheet.cells.find(row, column)->formula_template())
                    identities.insert(shared->identity);
                else
                    ++own;
            }
            EXPECT_EQ(identities.size(), c.templates) << label;
            EXPECT_EQ(own, c.own) << label;
            // Equality goes by what the cells hold, not by how they are stored or in which order
            // they were written.
            EXPECT_EQ(sheet.cells, plain.cells) << label;
            // The first cell (a group's anchor) goes: the others keep their texts.
            remove_cell(sheet, 1, c.first_column);
            // The removed cell is skipped, since text_at needs a cell to read.
            for (const auto& [row, column] : order) {
                if (row != 1 || column != c.first_column) {
                    EXPECT_EQ(text_at(sheet, row, column), c.text(row, column)) << label;
                }
            }
        }
    }
}

// The second text is the first one moved down by a row in all these shapes, so the texts alone
// would let the cells join. Whether they do depends on the saved result, the formula kind and the
// last flag.
TEST(FormulaTemplates, OnlyRunsOfOneKindAndSavedResultJoin)
{
    struct Shape {
        std::string name;
        FormulaCell first;
        FormulaCell second;
        bool shared;
    };
    const SharedFormula follower{3, CellAddress{1, 2}, std::nullopt};
    // Equal saved results are not enough in general: of the saved numbers tried here, just a pair
    // of positive zeros joins. Negative zero compares equal to zero as a double but must keep its
    // own record, or its sign would be lost on reading back.
    const std::vector<Shape> shapes = {
        {"saved numbers", template_formula("A1+1", CellValue::number(2)), template_formula("A2+1", CellValue::number(3)), false},
        {"saved zeros, as a package written without calculating has", template_formula("A1+1", CellValue::number(0)),
         template_formula("A2+1", CellValue::number(0)), true},
        {"a saved zero after none", template_formula("A1+1"), template_formula("A2+1", CellValue::number(0)), false},
        {"saved negative zeros", template_formula("A1+1", CellValue::number(-0.0)), template_formula("A2+1", CellValue::number(-0.0)),
         false},
        {"calculated always", template_formula("A1+1"), FormulaCell{SavedResultMissing{}, new_formula_text("A2+1").value(),
                                                              NormalFormula{}, true},
         false},
        {"followers of one group", template_formula("A1+1", SavedResultMissing{}, follower),
         template_formula("A2+1", SavedResultMissing{}, follower), true},
        {"a follower after a normal formula", template_formula("A1+1"), template_formula("A2+1", SavedResultMissing{}, follower),
         false},
        {"followers of two groups", template_formula("A1+1", SavedResultMissing{}, follower),
         template_formula("A2+1", SavedResultMissing{}, SharedFormula{4, CellAddress{2, 2}, std::nullopt}), false},
    };
    for (const Shape& shape : shapes) {
        Sheet sheet = new_sheet(1, new_sheet_name("S").value());
        set_cell(sheet, 1, 2, shape.first, NumberFormat{});
        set_cell(sheet, 2, 2, shape.second, NumberFormat{});
        EXPECT_EQ(sheet.cells.find(2, 2)->shares_formula_template(), shape.shared) << shape.name;
        // Whether or not the cells share, formula() must give back the complete record that was
        // stored, including its saved result and kind.
        EXPECT_EQ(sheet.cells.find(1, 2)->formula(), shape.first) << shape.name;
        EXPECT_EQ(sheet.cells.find(2, 2)->formula(), shape.second) << shape.name;
        EXPECT_EQ(sheet.cells.find(2, 2)->formula_kind_is<SharedFormula>(),
                  std::holds_alternative<SharedFormula>(shape.second.kind))
            << shape.name;
    }
}

// Checks who keeps a template alive: after the first cell, a copied cell and the original sheet
// are gone, the remaining copies must still produce their texts.
TEST(FormulaTemplates, TemplatesOutliveTheirAnchorAndEveryCopyOfTheStore)
{
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    Sheet plain = new_sheet(1, new_sheet_name("S").value());
    for (std::uint32_t row = 1; row <= 50; ++row) {
        const std::string text = "B" + std::to_string(row) + "*2+$C$1";
        set_cell(sheet, row, 1, template_formula(text), NumberFormat{});
        // A formula of another shape between them keeps each on its own record.
        set_cell(plain, row, 1, template_formula(text), NumberFormat{});
        // Written again after each row, so that each formula in column 1 follows one of another
        // shape.
        set_cell(plain, 1000, 1, template_formula("0"), NumberFormat{});
    }
    remove_cell(plain, 1000, 1);
    ASSERT_TRUE(sheet.cells.find(50, 1)->shares_formula_template());
    ASSERT_FALSE(plain.cells.find(50, 1)->shares_formula_template());
    EXPECT_EQ(sheet.cells, plain.cells);

    // Two kinds of copy are taken before anything is removed: the store alone, through the
    // cancellable call, and the whole sheet.
    std::optional<CellStore> copy = sheet.cells.copy_cancellable(brindlex::NeverCancelled{});
    ASSERT_TRUE(copy);
    Sheet copied = sheet;
    // The anchor goes, then a copy's cell is overwritten: the others still
    // read their texts, in every store.
    remove_cell(sheet, 1, 1);
    // Breaks into the middle of the run. Row 2 gets its own text, while rows 1 and 50 must be
    // unaffected.
    set_cell(copied, 2, 1, template_formula("B2*3"), NumberFormat{});
    // Drops the original store, so what the copies read from here on must be kept alive by the
    // copies themselves.
    sheet = Sheet{};
    EXPECT_EQ(text_at(copied, 1, 1), "B1*2+$C$1");
    EXPECT_EQ(text_at(copied, 2, 1), "B2*3");
    EXPECT_EQ(text_at(copied, 50, 1), "B50*2+$C$1");
    EXPECT_EQ(copy->find(37, 1)->formula().text->view(), "B37*2+$C$1");
    // A copied store's cells stored again take their own records or a new run.
    Sheet again = new_sheet(1, new_sheet_name("S").value());
    // The cells move from column 1 to column 2, yet their texts stay the same, because content()
    // carries the finished text and not an offset from an anchor. Row 49 still reads "B49*2+$C$1"
    // and shares a template formed in the new sheet.
    copy->for_each([&](const CellView& cell) { set_cell(again, cell.row(), 2, cell.content(), NumberFormat{}); });
    EXPECT_EQ(text_at(again, 49, 2), "B49*2+$C$1");
    EXPECT_TRUE(again.cells.find(49, 2)->shares_formula_template());
}

} // namespace
