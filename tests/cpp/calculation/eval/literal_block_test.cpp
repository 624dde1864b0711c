#include "calculation/eval/typed_column_fixture.h"

#include <cmath>

namespace brindlex::calculation::testing {
namespace {

using LiteralBlockTest = TypedColumnTest;

void expect_same(const Outcome& block, const Outcome& cells, std::string_view what)
{
    EXPECT_EQ(block.result.value, cells.result.value) << what;
    EXPECT_EQ(block.result.exact, cells.result.exact) << what;
    EXPECT_EQ(block.cells, cells.cells) << what;
    EXPECT_EQ(block.iterations, cells.iterations) << what;
}

// Every road that reads an area (the collection, arrays, the criteria walks,
// MATCH, the remembered aggregates) gives from typed columns exactly what the
// cell-by-cell reads give: values, exact decimals, the first error by
// position, and the cells charged, also when a limit ends the read.
TEST_F(LiteralBlockTest, TypedColumnsReadAsTheCellByCellRoad)
{
    for (std::uint32_t row = 1; row <= 40; ++row) {
        set(0, row, 1, n(row * 0.1 - 1.5)); // exact decimals that floats sum inexactly
        if (row % 6 != 0) {
            const RuntimeValue mixed[] = {n(row), t("x"), t("5"), b(true), b(false)};
            set(0, row, 2, row == 29 ? e(FormulaError::NA) : mixed[row % 5]);
        }
        set(0, row, 3, n(row % 9));
        set(0, row, 4, row % 4 == 0 ? t("x" + std::to_string(row)) : t(std::to_string(row % 7)));
        set(0, row, 5, row == 17 ? e(FormulaError::Div0) : row == 25 ? e(FormulaError::Value) : n(row * 1.25));
    }
    const std::string_view formulas[] = {
        "SUM(A1:A40)", "SUM(A:A)", "AVERAGE(A:A)", "MIN(B:B)", "MAX(C1:C40)", "COUNT(B:B)", "COUNTA(B:B)",
        "PRODUCT(C1:C8)", "SUM(E:E)", "MAX(E2:E20)", "SUM(B1:B28)", "AVERAGE(D:D)", "SUM(A1:C40)", "SUM((A1:A40))",
        "STDEV(A1:A40)", "COUNTBLANK(B:B)", "SUMPRODUCT(A1:A40,C1:C40)", "SUMPRODUCT(A1:A40)",
        "SUMPRODUCT(A1:A40,B1:B40)", "SUMPRODUCT(C1:C40,E1:E40)", "SUMPRODUCT(A2:A40,C1:C39)", "SUM(A1:A40*2)",
        "SUMIFS(A:A,C:C,\">5\")", "COUNTIFS(D:D,\"5\",C:C,\"<9\")", "AVERAGEIFS(A:A,B:B,\">0\")",
        "SUMIF(D:D,\"x*\",A:A)", "SUMIF(C:C,3,E:E)", "COUNTIF(B:B,TRUE)", "MATCH(7,C:C,0)", "MATCH(\"x8\",D:D,0)",
        "INDEX(A1:A40,5)",
    };
    struct Case {
        ArithmeticSemantics semantics;
        std::uint64_t max_cells;
    };
    const Case cases[] = {{ArithmeticSemantics::ExcelNearZero, 1000000}, {ArithmeticSemantics::Ieee754, 1000000},
        {ArithmeticSemantics::ExcelNearZero, 40}, {ArithmeticSemantics::ExcelNearZero, 79}};
    for (const Case& c : cases) {
        context.options.arithmetic_semantics = c.semantics;
        context.options.limits.max_array_cells = c.max_cells;
        for (std::string_view formula : formulas) {
            context.column_caches = ColumnCaches{};
            const Outcome cells = outcome(formula);
            type_columns(5);
            // Remembered without the limit, then charged under it.
            context.options.limits.max_array_cells = 1000000;
            (void)outcome(formula);
            context.options.limits.max_array_cells = c.max_cells;
            for (int again = 0; again < 2; ++again)
                expect_same(outcome(formula), cells, formula);
        }
    }
    type_columns(5);
    context.options = CalculationOptions{};
    for (std::uint32_t column = 1; column <= 5; ++column)
        EXPECT_NE(literal_block(context, 0, column, 0), nullptr) << column;
    EXPECT_EQ(outcome("SUM(C1:C40)").result.value, n(154));
    EXPECT_EQ(outcome("SUM(E:E)").result.value, e(FormulaError::Div0));
    EXPECT_EQ(outcome("COUNTA(B:B)").result.value, n(34));
}

// A column that a formula cell, a legacy array's range or a spill can fill is
// never read from its typed copy nor indexed: the run's values there are what
// reads see, not the cached results stored for the array's members.
TEST_F(LiteralBlockTest, ColumnsTheRunCanFillAreReadCellByCell)
{
    for (std::uint32_t row = 1; row <= 40; ++row)
        for (std::uint32_t column = 1; column <= 8; ++column)
            set(0, row, column, n(1));
    // A: a formula cell among the literals.
    set_formula(0, 20, 1, false);
    context.calculated_values[CellKey{0, 20, 1}] = n(100);
    // B3:C4: a legacy array anchored in B; its members in C are stored as cached values.
    workbook::FormulaCell legacy{workbook::SavedResultMissing{}, workbook::new_formula_text("1").value(),
        workbook::ArrayFormula{workbook::CellRange{{3, 2}, {4, 3}}, false}};
    store(0, 3, 2, legacy);
    for (std::uint32_t row = 3; row <= 4; ++row)
        for (std::uint32_t column = 2; column <= 3; ++column)
            context.calculated_values[CellKey{0, row, column}] = n(10);
    // D: a spill region of the run.
    context.spill_regions.push_back(SpillRegion{CellKey{0, 41, 4}, 0, 41, 4, 42, 4, false, false});
    context.calculated_values[CellKey{0, 41, 4}] = n(5);
    // G1: a dynamic array whose spill the pass placed in H41, below the stored cells.
    set_formula(0, 1, 7, true);
    context.calculated_values[CellKey{0, 1, 7}] = n(1);
    context.calculated_values[CellKey{0, 41, 8}] = n(1000);
    context.column_extents[0][8] = 41; // as the pass raises them for its spills
    type_columns(8);
    for (std::uint32_t column : {1u, 2u, 3u, 4u, 7u, 8u})
        EXPECT_EQ(literal_block(context, 0, column, 0), nullptr) << column;
    for (std::uint32_t column : {5u, 6u})
        EXPECT_NE(literal_block(context, 0, column, 0), nullptr) << column;
    const std::pair<std::string_view, double> expected[] = {{"SUM(A1:A40)", 139}, {"SUM(C1:C40)", 58},
        {"SUM(D1:D41)", 45}, {"SUM(E1:E41)", 40}, {"SUM(H1:H41)", 1040}, {"SUMPRODUCT(H1:H41,H1:H41)", 1000040},
        {"COUNTIF(C1:C40,10)", 2}, {"SUMIF(E1:E41,1,H1:H41)", 40}, {"MAX(H:H)", 1000}, {"COUNTIF(H:H,1000)", 1},
        {"MATCH(1000,H:H,0)", 41}, {"VLOOKUP(10,C1:C40,1,FALSE)", 10}};
    // Each read three times: the criteria and lookup indexes take a column from its second use.
    for (const auto& [formula, value] : expected)
        for (int again = 0; again < 3; ++again)
            EXPECT_EQ(outcome(formula).result.value, n(value)) << formula << " read " << again;
}


// A block keeps each row in a tag and an 8-byte slot: every kind of stored
// cell reads back from it as from the store, a formatted blank as a literal
// blank, and the block holds one reference to each text's characters, which
// it gives back when it goes.
TEST_F(LiteralBlockTest, EveryKindOfStoredCellReadsBackFromItsSlot)
{
    const RuntimeValue kinds[] = {n(-0.0), n(2.5e300), t("Alpha"), t(""), t("12"), b(true), b(false),
        e(FormulaError::Div0), e(FormulaError::NA), RuntimeValue::blank()};
    constexpr std::uint32_t rows = 60;
    for (std::uint32_t row = 2; row <= rows; row += 2) {
        const RuntimeValue& value = kinds[(row / 2) % std::size(kinds)];
        if (value.is_blank())
            workbook::set_cell(snapshot.sheets[0], row, 1, workbook::CellValue::blank(),
                workbook::NumberFormat{2, std::nullopt, workbook::NumberFormatKind::Number});
        else
            set(0, row, 1, value);
    }
    workbook::used_range(snapshot.sheets[0]);
    const RuntimeValue stored_text = cell_runtime_value(context, CellKey{0, 4, 1});
    ASSERT_EQ(stored_text, t("Alpha"));
    std::vector<RuntimeValue> from_store;
    for (std::uint32_t row = 1; row <= rows + 1; ++row)
        from_store.push_back(cell_runtime_value(context, CellKey{0, row, 1}));
    const std::string_view formulas[] = {"COUNTA(A:A)", "COUNTBLANK(A1:A61)", "COUNTIF(A:A,\"\")", "SUM(A:A)"};
    std::vector<RuntimeValue> counted;
    for (std::string_view formula : formulas)
        counted.push_back(outcome(formula).result.value);
    // The kinds' texts are shared by the cells that hold them: "Alpha" by three rows.
    const std::uint32_t holders = stored_text.shared_text().use_count();
    type_columns(1);
    const LiteralBlock* block = literal_block(context, 0, 1, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(stored_text.shared_text().use_count(), holders + 3);
    auto same = [](const RuntimeValue& left, const RuntimeValue& right) {
        return left == right && (!left.is_number() || std::signbit(left.as_number()) == std::signbit(right.as_number()));
    };
    for (std::uint32_t row = 1; row <= rows + 1; ++row) {
        const RuntimeValue& expected = from_store[row - 1];
        EXPECT_TRUE(same(cell_runtime_value(context, CellKey{0, row, 1}), expected)) << row;
        EXPECT_TRUE(same(literal_block_value(*block, row), expected)) << row;
    }
    EXPECT_TRUE(literal_block_value(*block, 4).shared_text().shares_storage_with(stored_text.shared_text()));
    for (std::size_t at = 0; at < std::size(formulas); ++at)
        EXPECT_EQ(outcome(formulas[at]).result.value, counted[at]) << formulas[at];
    context.column_caches = ColumnCaches{};
    forget_kept_columns();
    EXPECT_EQ(stored_text.shared_text().use_count(), holders);
}

} // namespace
} // namespace brindlex::calculation::testing
