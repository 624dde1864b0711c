#include "calculation/eval/typed_column_fixture.h"

#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

using ColumnViewTest = TypedColumnTest;

// Every cell stands outside the cycles: the reads are the ordinary ones, but
// a column of formulas is read cell by cell while a cycle is evaluated as read.
class NoCycles final : public OnDemandReads {
public:
    [[nodiscard]] OnDemandRead read(CellKey) const override { return OnDemandRead::Outside; }
    void read_unvalued() const override {}
};

// Columns of formulas read through their typed blocks and the run's values
// give every area reader exactly what the cell-by-cell reads give: values,
// the run's exact decimals, the first error by position and the cells
// charged, also when a limit ends the read, with or without formula ids; the
// criteria walks the indexes do not answer read them too; a SUBTOTAL still
// leaves out the formulas that call it.
TEST_F(ColumnViewTest, ColumnsOfFormulasReadAsTheCellByCellRoad)
{
    // A: formulas of every kind of value among literals and empty rows;
    // B: numbers; C: formulas of numbers whose decimals floats sum inexactly.
    std::vector<CellKey> formulas;
    for (std::uint32_t row = 1; row <= 60; ++row) {
        set(0, row, 2, n(row % 7 + 0.5));
        if (row % 9 == 0)
            set(0, row, 1, row % 2 == 0 ? t("lit") : n(row * 0.1));
        else if (row != 31 && row != 32) {
            set_formula(0, row, 1, false);
            formulas.push_back(CellKey{0, row, 1});
        }
        set_formula(0, row, 3, false);
        formulas.push_back(CellKey{0, row, 3});
        if (row <= 40) {
            set_formula(0, row, 4, false);
            formulas.push_back(CellKey{0, row, 4});
        }
    }
    struct Value {
        RuntimeValue value;
        std::optional<Decimal> exact;
    };
    auto value_of = [](const CellKey& key) -> Value {
        // D: pairs whose floats leave a remainder where the decimals cancel.
        if (key.column == 4)
            return key.row % 2 == 1 ? Value{n(0.1 + 0.2), Decimal{3, -1}} : Value{n(-0.3), Decimal{-3, -1}};
        if (key.column == 3)
            return {n(key.row * 0.1 + 0.2), Decimal{std::int64_t{key.row} + 2, -1}};
        const RuntimeValue kinds[] = {n(key.row * 0.1), t("Calc"), b(key.row % 2 == 0), n(0), n(-key.row * 1.5)};
        if (key.row == 47)
            return {e(FormulaError::Div0), std::nullopt};
        const RuntimeValue& kind = kinds[key.row % std::size(kinds)];
        return {kind, kind.is_number() ? std::optional(exact_decimal_of_float(kind.as_number())) : std::nullopt};
    };
    auto give_values = [&](bool with_ids) {
        context.calculated_values.clear();
        context.exact_values.clear();
        if (with_ids) {
            auto ids = std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned);
            context.calculated_values.use_ids(ids);
            context.exact_values.use_ids(ids);
        }
        for (const CellKey& key : formulas) {
            const Value given = value_of(key);
            context.calculated_values.insert_or_assign(key, given.value);
            if (given.exact)
                context.exact_values.insert_or_assign(key, *given.exact);
        }
    };
    const std::string_view readers[] = {"SUM(C1:C60)", "SUM(C:C)", "AVERAGE(C:C)", "MIN(A:A)", "MAX(A1:A46)",
        "COUNT(A:A)", "COUNTA(A:A)", "SUM(A1:A46)", "SUM(A:A)", "PRODUCT(C1:C20)", "SUM(A1:C60)", "SUM(B1:C60,C1:C30)",
        "SUMPRODUCT(C1:C60,B1:B60)", "SUMPRODUCT(C1:C60*2)", "SUMPRODUCT(A1:A46,C1:C46)", "SUM(C1:C60*B1:B60)",
        "STDEV(C1:C60)", "SUBTOTAL(9,C1:C60)", "SUBTOTAL(109,C:C)", "AVERAGE(A1:A46)", "INDEX(C1:C60,7)",
        "COUNTIF(C:C,\">3\")", "SUM(D1:D40)", "AVERAGE(D:D)", "SUM(C1:D40)", "COUNTIF(A:A,\"C*\")",
        "SUMIF(A1:A60,\"<>lit\",B1:B60)", "SUMIFS(B1:B60,C1:C60,\">2\",A1:A60,\"?alc\")", "AVERAGEIF(C:C,\"<>3\")",
        "SUMIF(B1:B60,\"<>2.5\",D1:D60)"};
    const NoCycles no_cycles;
    struct Case {
        ArithmeticSemantics semantics;
        std::uint64_t max_cells;
        bool with_ids;
        bool subtotal;
    };
    const Case cases[] = {{ArithmeticSemantics::ExcelNearZero, 1000000, true, false},
        {ArithmeticSemantics::Ieee754, 1000000, true, false}, {ArithmeticSemantics::ExcelNearZero, 1000000, false, false},
        {ArithmeticSemantics::ExcelNearZero, 60, true, false}, {ArithmeticSemantics::ExcelNearZero, 119, true, false},
        {ArithmeticSemantics::ExcelNearZero, 1000000, true, true}};
    for (const Case& c : cases) {
        give_values(c.with_ids);
        context.subtotal_cells.clear();
        if (c.subtotal)
            context.subtotal_cells.insert(CellKey{0, 5, 3});
        context.options.arithmetic_semantics = c.semantics;
        context.options.limits.max_array_cells = c.max_cells;
        for (std::string_view reader : readers) {
            SCOPED_TRACE(std::string(reader) + " limit " + std::to_string(c.max_cells) + (c.with_ids ? "" : " no ids")
                + (c.subtotal ? " subtotal" : "") + (c.semantics == ArithmeticSemantics::Ieee754 ? " ieee" : ""));
            context.column_caches = ColumnCaches{};
            context.on_demand = &no_cycles;
            type_columns(4);
            EXPECT_EQ(column_view(context, 0, 3, 0).block, nullptr);
            const Outcome cells = outcome(reader);
            context.on_demand = nullptr;
            ASSERT_TRUE(column_view(context, 0, 3, 0).calculated);
            ASSERT_TRUE(column_view(context, 0, 1, 0).calculated);
            for (int again = 0; again < 2; ++again) {
                const Outcome viewed = outcome(reader);
                EXPECT_EQ(viewed.result.value, cells.result.value);
                EXPECT_EQ(viewed.result.exact, cells.result.exact);
                EXPECT_EQ(viewed.cells, cells.cells);
                EXPECT_EQ(viewed.iterations, cells.iterations);
            }
        }
    }
    context.options = CalculationOptions{};
    context.subtotal_cells.clear();
    give_values(true);
    EXPECT_EQ(outcome("SUM(A:A)").result.value, e(FormulaError::Div0));
    EXPECT_EQ(outcome("SUM(D1:D40)").result.value, n(0));

    // A value given again reaches the next read; a formula without a value
    // reads as it does cell by cell, until it has one.
    context.calculated_values.insert_or_assign(CellKey{0, 10, 3}, n(1000));
    context.exact_values.insert_or_assign(CellKey{0, 10, 3}, Decimal{1000, 0});
    EXPECT_EQ(outcome("MAX(C1:C60)").result.value, n(1000));
    set_formula(0, 31, 1, false);
    type_columns(3);
    ASSERT_TRUE(column_view(context, 0, 1, 0).calculated);
    EXPECT_EQ(outcome("SUM(A1:A40)").result.value, e(FormulaError::Unsupported));
    context.calculated_values.insert_or_assign(CellKey{0, 31, 1}, n(5));
    EXPECT_EQ(outcome("COUNT(A1:A40)").result.value, outcome("COUNT(A1:A30)+COUNT(A31:A40)").result.value);

    // A cycle in the run, or an array formula that can fill the column, keeps it from being viewed.
    context.blocked_cells.insert(CellKey{0, 90, 9});
    EXPECT_EQ(column_view(context, 0, 1, 0).block, nullptr);
    context.blocked_cells.clear();
    workbook::FormulaCell legacy{workbook::SavedResultMissing{}, workbook::new_formula_text("1").value(),
        workbook::ArrayFormula{workbook::CellRange{{70, 3}, {71, 3}}, false}};
    store(0, 70, 3, legacy);
    context.column_caches = ColumnCaches{};
    type_columns(3);
    EXPECT_EQ(column_view(context, 0, 3, 0).block, nullptr);
    EXPECT_TRUE(column_view(context, 0, 1, 0).calculated);
}

} // namespace
} // namespace brindlex::calculation::testing
