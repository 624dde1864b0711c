#include "brindlex/workbook/formula_columns.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace brindlex::workbook;

FormulaCell column_formula(FormulaKind kind)
{
    return FormulaCell{SavedResultMissing{}, new_formula_text("A1").value(), std::move(kind)};
}

// Literals in A and B; a formula in D; a legacy array anchored in F over
// F:G; a dynamic array in K, which may spill over every column from K on.
Sheet sheet_of_formulas()
{
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    for (std::uint32_t row = 1; row <= 40; ++row) {
        set_cell(sheet, row, 1, CellValue::number(row), {});
        set_cell(sheet, row, 2, CellValue::number(row), {});
    }
    set_cell(sheet, 3, 4, column_formula(NormalFormula{}), {});
    set_cell(sheet, 5, 6, column_formula(ArrayFormula{CellRange{{5, 6}, {6, 7}}, false}), {});
    set_cell(sheet, 6, 7, column_formula(ArrayFormula{CellRange{{5, 6}, {6, 7}}, false}), {});
    set_cell(sheet, 9, 11, column_formula(DynamicArrayFormula{}), {});
    return sheet;
}

TEST(FormulaColumns, SpansOfTheFormulasAndOfWhatTheirArraysFill)
{
    const Sheet sheet = sheet_of_formulas();
    const auto columns = formula_columns(sheet);
    EXPECT_EQ(columns->fills, (std::vector<ColumnSpan>{{6, 7}, {11, max_column}}));
    EXPECT_EQ(columns->calculated, (std::vector<ColumnSpan>{{4, 4}, {6, 7}, {11, max_column}}));
    EXPECT_FALSE(columns->may_fill(4));
    EXPECT_TRUE(columns->may_fill(7));
    EXPECT_FALSE(columns->may_fill(8));
    EXPECT_TRUE(columns->may_fill(500));
    struct Within {
        std::uint32_t first, last;
        std::optional<ColumnSpan> expected;
    };
    const Within within[] = {
        {1, 2, std::nullopt}, {1, 4, ColumnSpan{4, 4}}, {5, 5, std::nullopt}, {2, 8, ColumnSpan{4, 7}},
        {7, 9, ColumnSpan{7, 7}}, {8, 10, std::nullopt}, {1, 30, ColumnSpan{4, 30}}, {12, 12, ColumnSpan{12, 12}},
    };
    for (const Within& test : within)
        EXPECT_EQ(columns->calculated_within(test.first, test.last), test.expected) << test.first << ":" << test.last;
}

TEST(FormulaColumns, KeptUntilAWriteChangesAFormula)
{
    Sheet sheet = sheet_of_formulas();
    const auto first = formula_columns(sheet);
    // Literal writes, and a copy of the sheet, keep what was worked out.
    set_cell(sheet, 2, 1, CellValue::number(-1), {});
    (void)remove_cell(sheet, 4, 2);
    const Sheet copy = sheet;
    EXPECT_EQ(formula_columns(sheet), first);
    EXPECT_EQ(formula_columns(copy), first);
    // A formula written beside the literals is seen at once, and only by the side written.
    set_cell(sheet, 7, 2, column_formula(NormalFormula{}), {});
    const auto second = formula_columns(sheet);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->calculated_within(1, 2), (ColumnSpan{2, 2}));
    EXPECT_EQ(formula_columns(copy)->calculated_within(1, 2), std::nullopt);
    // A formula taken out too.
    (void)remove_cell(sheet, 9, 11);
    EXPECT_FALSE(formula_columns(sheet)->may_fill(500));
    set_cell(sheet, 5, 6, CellValue::number(1), {});
    set_cell(sheet, 6, 7, CellValue::number(1), {});
    EXPECT_EQ(formula_columns(sheet)->calculated, (std::vector<ColumnSpan>{{2, 2}, {4, 4}}));
}

} // namespace
