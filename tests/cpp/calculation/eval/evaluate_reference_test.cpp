#include "eval_fixture.h"

#include <tuple>

namespace brindlex::calculation::testing {
namespace {

// Table Sales at B2:D6 on Sheet1: header row 2 (Item, Qty, Price), data rows
// 3 to 5, totals row 6. Table Bare at F2:F4 has neither headers nor totals.
class TableEvalTest : public EvalTest {
protected:
    TableEvalTest()
    {
        auto make = [](workbook::TableId id, const char* name, workbook::CellRange range, std::uint32_t headers,
                        std::uint32_t totals, std::vector<std::string> names) {
            std::vector<workbook::TableColumn> columns;
            for (std::uint32_t i = 0; i < names.size(); ++i)
                columns.push_back(
                    workbook::TableColumn{i + 1, names[i], std::nullopt, std::nullopt, std::nullopt, std::nullopt});
            return workbook::new_table(id, workbook::new_table_name(name).value(),
                workbook::new_table_name(name).value(), range, headers, totals, std::move(columns))
                .value();
        };
        workbook::WorkbookParts parts;
        for (std::uint32_t id = 1; id <= 3; ++id)
            parts.sheets.push_back(workbook::new_sheet(id, workbook::new_sheet_name("Sheet" + std::to_string(id)).value()));
        workbook::Table sales = make(1, "Sales", workbook::CellRange{{2, 2}, {6, 4}}, 1, 1, {"Item", "Qty", "Price"});
        sales.totals_row_shown = true;
        parts.sheets[0].tables = {sales, make(2, "Bare", workbook::CellRange{{2, 6}, {4, 6}}, 0, 0, {"Only"})};
        snapshot = workbook::build_snapshot(std::move(parts)).value();
        context.snapshot = &snapshot;

        set(0, 2, 2, t("Item"));
        set(0, 2, 3, t("Qty"));
        set(0, 2, 4, t("Price"));
        for (std::uint32_t row = 3; row <= 5; ++row) {
            set(0, row, 2, t("item" + std::to_string(row)));
            set(0, row, 3, n(row * 10.0));
            set(0, row, 4, n(row + 0.5));
        }
        set(0, 6, 3, n(120));
    }

    /// The areas as "sheet:r1..r2,c1..c2", the error text, or "missing".
    std::string areas_at(std::string_view formula, std::uint64_t sheet, std::uint32_t row, std::uint32_t column)
    {
        auto root = parse(formula);
        auto result = evaluate_as_reference(context, frame_at(sheet, row, column), *root);
        if (!result)
            return std::string(formula_error_text(result.error()));
        if (!*result)
            return "missing";
        std::string text;
        for (const ReferenceArea& area : **result) {
            if (!text.empty())
                text += " ";
            text += std::to_string(area.sheet()) + ":" + std::to_string(area.first_row) + ".."
                + std::to_string(area.last_row) + "," + std::to_string(area.first_column) + ".."
                + std::to_string(area.last_column);
        }
        return text;
    }
};

TEST_F(TableEvalTest, StructuredReferencesResolveAgainstTheTables)
{
    struct Case {
        const char* formula;
        std::uint32_t row;
        std::uint32_t column;
        const char* expected;
    };
    const Case cases[] = {
        {"Sales[#All]", 1, 10, "0:2..6,2..4"},
        {"Sales[#Data]", 1, 10, "0:3..5,2..4"},
        {"Sales[#Headers]", 1, 10, "0:2..2,2..4"},
        {"Sales[#Totals]", 1, 10, "0:6..6,2..4"},
        {"Sales[[#Headers],[#Data]]", 1, 10, "0:2..5,2..4"},
        {"Sales[Qty]", 1, 10, "0:3..5,3..3"},
        {"sales[QTY]", 1, 10, "0:3..5,3..3"},
        {"Sales[[Price]:[Item]]", 1, 10, "0:3..5,2..4"},
        {"Sales[[#Totals],[Qty]:[Price]]", 1, 10, "0:6..6,3..4"},
        {"Sales[@Qty]", 4, 10, "0:4..4,3..3"},
        {"Sales[@]", 5, 10, "0:5..5,2..4"},
        // Inside the table a bare column reference means this row there.
        {"[@Price]", 3, 3, "0:3..3,4..4"},
        {"Bare[#Data]", 1, 10, "0:2..4,6..6"},
        {"(Sales[Qty],Sales[Price])", 1, 10, "0:3..5,3..3 0:3..5,4..4"},
        {"Sales[#Totals] Sales[[#All],[Qty]]", 1, 10, "0:6..6,3..3"},
        {"Sales[#Headers] Sales[Qty]", 1, 10, "#NULL!"},
        // The error cases.
        {"Sales[Nosuch]", 1, 10, "#REF!"},
        {"Nosuch[Qty]", 1, 10, "#NAME?"},
        {"Bare[#Headers]", 1, 10, "#REF!"},
        {"Sales[@Qty]", 2, 10, "#VALUE!"},
        {"Sales[@Qty]", 6, 10, "#VALUE!"},
        {"[@Qty]", 1, 10, "#VALUE!"},
        {"Bare[#Totals]", 1, 10, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        EXPECT_EQ(areas_at(c.formula, 0, c.row, c.column), c.expected);
    }
    // This row needs the formula on the table's sheet.
    EXPECT_EQ(areas_at("Sales[@Qty]", 1, 4, 10), "#VALUE!");
    // A table name reaches its sheet from any sheet.
    EXPECT_EQ(areas_at("Sales[Qty]", 2, 1, 1), "0:3..5,3..3");
}

TEST_F(TableEvalTest, StructuredReferencesGiveTheirCellValues)
{
    EXPECT_EQ(result("Sales[@Qty]*2", 0, 4, 10), n(80));
    EXPECT_EQ(result("[@Price]", 0, 5, 3), n(5.5));
    EXPECT_EQ(result("Sales[[#Totals],[Qty]]", 0, 1, 10), n(120));
    EXPECT_EQ(result("Sales[@Qty]", 0, 1, 10), e(FormulaError::Value));
    EXPECT_EQ(result("Sales[Nosuch]", 0, 1, 10), e(FormulaError::Ref));
    EXPECT_EQ(result("Nosuch[Qty]", 0, 1, 10), e(FormulaError::Name));
    // No row band selected: a reference without areas reads as #REF!.
    EXPECT_EQ(result("Bare[#Totals]", 0, 1, 10), e(FormulaError::Ref));

    auto column = array("Sales[Qty]+1");
    ASSERT_TRUE(column);
    EXPECT_EQ(column->array.rows, 3u);
    EXPECT_EQ(column->array.columns, 1u);
    EXPECT_EQ(column->array.values[2], n(51));
    auto headers = array("Sales[#Headers]");
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->array.columns, 3u);
    EXPECT_EQ(headers->array.values[1], t("Qty"));

    // The range operator and @ take a table's area like any other.
    EXPECT_EQ(evaluate_reference(context, frame_at(0, 1, 10), *parse("Sales[Item]:Sales[Price]")),
        ReferenceArea::single_sheet(0, 3, 2, 5, 4));
    EXPECT_EQ(result("@Sales[Qty]", 0, 5, 10), n(50));
    // A table band that selects no rows has no areas: the range operator
    // gives #REF! for it, but a bad left side is reported first.
    EXPECT_EQ(evaluate_reference(context, frame_at(0, 1, 10), *parse("A1:Bare[#Totals]")).error(), FormulaError::Ref);
    EXPECT_EQ(evaluate_reference(context, frame_at(0, 1, 10), *parse("Bare[#Totals]:A1")).error(), FormulaError::Ref);
    EXPECT_EQ(evaluate_reference(context, frame_at(0, 1, 10), *parse("(Sheet1:Sheet2!A1):Bare[#Totals]")).error(),
        FormulaError::Value);

    // Names and bindings keep the formula's position for this row.
    define("qty_here", 0, "Sales[@Qty]");
    EXPECT_EQ(result("qty_here+1", 0, 3, 10), n(31));
    EXPECT_EQ(result("LET(q,Sales[@Qty],q*2)", 0, 5, 10), n(100));
    EXPECT_EQ(result("LAMBDA(p,p)(Sales[@Qty])", 0, 4, 10), n(40));
    auto mapped = array("MAP(Sales[Qty],LAMBDA(v,v/10))", 0, 1, 10);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->array.values, (std::vector{n(3), n(4), n(5)}));
}

namespace brindlex::calculation::testing {
namespace {

TEST_F(EvalTest, ReferenceLiteralsAndTheRangeOperator)
{
    // A sheet name holding "[" names another workbook.
    EXPECT_EQ(result("'[Book2]Sheet1'!A1"), e(FormulaError::Unsupported));
    EXPECT_EQ(as_reference("Sheet1:'[Book2]Sheet3'!A1").error(), FormulaError::Unsupported);
    EXPECT_EQ(as_reference("Nosheet!A1").error(), FormulaError::Ref);
    auto reversed = as_reference("Sheet3:Sheet2!B2:A1");
    ASSERT_TRUE(reversed && *reversed);
    EXPECT_EQ((*reversed)->front().span.first, 1u);
    EXPECT_EQ((*reversed)->front().span.last, 2u);
    EXPECT_EQ(evaluate_reference(context, frame_at(0, 1, 1), *parse("B2:A1")),
        ReferenceArea::single_sheet(0, 1, 1, 2, 2));
}

} // namespace
} // namespace brindlex::calculation::testing

// A plain cell of the formula's sheet has a read of its own (no area list; a
// valued formula by its id); a prefix naming the same sheet takes the general
// road. Both give the same value, decimal and charge for every kind of cell,
// in the formula's own tree and moved as a shared tree moves it.
// A defined name's relative parts are stored relative to A1 and move by the
// using cell's distance from A1, wrapping round the sheet's edges; a name in a
// name moves by the using cell too, and `$` parts stay.
TEST_F(EvalTest, DefinedNameReferencesMoveWithTheUsingCell)
{
    define("R", 0, "Sheet1!$B1");
    define("LEFT", 0, "Sheet1!XFD1");
    define("ABOVE", 0, "Sheet1!A1048576");
    define("TOT", 0, "Sheet1!A$1:A$2");
    define("TWICE", 0, "R");
    define("PLAIN", 0, "B2:C3");
    auto cell = [](std::uint32_t row, std::uint32_t column) {
        return ReferenceArea::single_sheet(0, row, column, row, column);
    };
    struct Case {
        std::string_view formula;
        std::uint32_t row;
        std::uint32_t column;
        std::expected<ReferenceArea, FormulaError> expected;
    };
    const Case cases[] = {
        {"R", 1, 1, cell(1, 2)},
        {"R", 2, 3, cell(2, 2)},
        {"R", 1048576, 5, cell(1048576, 2)},
        {"LEFT", 2, 2, cell(2, 1)},
        {"LEFT", 1, 1, cell(1, 16384)},
        {"ABOVE", 2, 3, cell(1, 3)},
        {"ABOVE", 1, 1, cell(1048576, 1)},
        {"TOT", 4, 2, ReferenceArea::single_sheet(0, 1, 2, 2, 2)},
        {"TOT", 1, 16384, ReferenceArea::single_sheet(0, 1, 16384, 2, 16384)},
        {"TWICE", 3, 1, cell(3, 2)},
        {"PLAIN", 1048576, 16384, ReferenceArea::single_sheet(0, 1, 1, 2, 2)},
        {"Sheet1!R", 5, 1, cell(5, 2)},
    };
    for (const Case& test : cases) {
        auto root = parse(test.formula);
        EXPECT_EQ(evaluate_reference(context, frame_at(0, test.row, test.column), *root), test.expected)
            << test.formula << " at " << test.row << "," << test.column;
    }
    // The name's values follow: B1:B3 = 10, 20, 30.
    for (std::uint32_t row = 1; row <= 3; ++row)
        set(0, row, 2, n(10.0 * row));
    EXPECT_EQ(result("R", 0, 2, 3), n(20));
    EXPECT_EQ(result("SUM(R,TWICE)", 0, 3, 1), n(60));
}

TEST_F(EvalTest, PlainCellReadsMatchTheGeneralRoad)
{
    set(0, 1, 1, n(0.1));
    set(0, 2, 1, t("x"));
    set(0, 3, 1, b(true));
    set(0, 4, 1, e(FormulaError::Div0));
    set_formula(0, 6, 1, false); // valued, with a decimal
    set_formula(0, 7, 1, false); // not valued
    set_formula(0, 8, 1, true);  // a spill anchor over A8:A10
    const std::vector<CellKey> formulas{{0, 6, 1}, {0, 7, 1}, {0, 8, 1}};
    auto ids = std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned);
    context.calculated_values.use_ids(ids);
    context.exact_values.use_ids(ids);
    context.calculated_values.insert_or_assign(CellKey{0, 6, 1}, n(0.30000000000000004));
    context.exact_values.insert_or_assign(CellKey{0, 6, 1}, Decimal{3, -1});
    context.calculated_values.insert_or_assign(CellKey{0, 8, 1}, n(7));
    // A member the pass placed has no id; A10 is read through the region.
    context.calculated_values.insert_or_assign(CellKey{0, 9, 1}, n(2));
    context.exact_values.insert_or_assign(CellKey{0, 9, 1}, Decimal{2, 0});
    context.spill_regions.push_back(SpillRegion{CellKey{0, 8, 1}, 0, 8, 1, 10, 1, false, true});

    auto read = [&](const std::string& formula, ReferenceOffset offset) {
        EvaluationFrame frame = frame_at(0, 20, 10);
        frame.reference_offset = offset;
        EvaluatedScalar scalar = evaluate_formula_result(context, frame, *parse(formula));
        return std::tuple(scalar.value, scalar.exact, counters.array_cells);
    };
    const ReferenceOffset offsets[] = {{0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (ArithmeticSemantics semantics : {ArithmeticSemantics::ExcelNearZero, ArithmeticSemantics::Ieee754}) {
        context.options.arithmetic_semantics = semantics;
        for (std::uint32_t row = 1; row <= 11; ++row) {
            for (const std::string& cell : {"A" + std::to_string(row), "$A$" + std::to_string(row)}) {
                for (ReferenceOffset offset : offsets) {
                    SCOPED_TRACE(cell + " moved " + std::to_string(offset.rows) + "," + std::to_string(offset.columns)
                        + (semantics == ArithmeticSemantics::Ieee754 ? " ieee" : ""));
                    EXPECT_EQ(read(cell, offset), read("Sheet1!" + cell, offset));
                }
            }
        }
    }
    context.options.arithmetic_semantics = ArithmeticSemantics::ExcelNearZero;
    EXPECT_EQ(read("A6", {}), std::tuple(n(0.30000000000000004), std::optional<Decimal>(Decimal{3, -1}), 1u));
    EXPECT_EQ(read("A2", {4, 0}), read("A6", {}));
    EXPECT_EQ(std::get<0>(read("A7", {})), e(FormulaError::Unsupported));
    EXPECT_EQ(std::get<0>(read("A1", {-1, 0})), e(FormulaError::Ref));
    // The area limit still applies to a single cell.
    context.options.limits.max_reference_areas = 0;
    EXPECT_EQ(read("A1", {}), read("Sheet1!A1", {}));
    EXPECT_EQ(std::get<0>(read("A1", {})), e(resource_limit_error(LimitKind::ReferenceAreas)));
}

} // namespace
} // namespace brindlex::calculation::testing
