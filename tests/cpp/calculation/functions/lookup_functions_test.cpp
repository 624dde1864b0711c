// The lookups that read sheet cells: VLOOKUP, HLOOKUP, XLOOKUP, the value road
// of INDIRECT and OFFSET, and the limits their scans are bounded by.
#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/functions/support/lookup_column_index.h"

namespace brindlex::calculation::testing {
namespace {

using Case = std::pair<std::string_view, RuntimeValue>;

class LookupTest : public EvalTest {
protected:
    LookupTest()
    {
        // A1:B4 1 x, 2 y, 2 z, (blank) w; D1:E3 texts; G1:H3 ascending 1..3;
        // I1:J3 an error before the last key; A10:C11 a horizontal table.
        const RuntimeValue cells[][2] = {{n(1), t("x")}, {n(2), t("y")}, {n(2), t("z")}};
        for (std::uint32_t row = 1; row <= 3; ++row) {
            set(0, row, 1, cells[row - 1][0]);
            set(0, row, 2, cells[row - 1][1]);
            set(0, row, 4, t(std::string(1, static_cast<char>('a' + row - 1))));
            set(0, row, 5, n(10.0 * row));
            set(0, row, 7, n(row));
            set(0, row, 9, row == 2 ? e(FormulaError::Div0) : n(row));
            set(0, row, 10, n(100.0 * row));
        }
        set(0, 4, 2, t("w"));
        set(0, 1, 8, t("one"));
        set(0, 2, 8, t("two"));
        set(0, 3, 8, t("three"));
        for (std::uint32_t column = 1; column <= 3; ++column) {
            set(0, 10, column, n(column));
            set(0, 11, column, t(std::string(1, static_cast<char>('p' + column - 1))));
        }
    }

    RuntimeValue at_side(std::string_view formula) { return result(formula, 0, 1, 30); }
};

TEST_F(LookupTest, TableLookups)
{
    const Case cases[] = {
        {"VLOOKUP(2,A1:B3,2,FALSE)", t("y")},
        {"VLOOKUP(2.5,G1:H3,2,TRUE)", t("two")},
        {"VLOOKUP(2.5,G1:H3,2)", t("two")},
        {"VLOOKUP(2.5,G1:H3,2,)", t("two")},
        {"VLOOKUP(9,G1:H3,2)", t("three")},
        {"VLOOKUP(1,G1:H3,2)", t("one")},
        {"VLOOKUP(0.5,G1:H3,2)", e(FormulaError::NA)},
        {"VLOOKUP(2.5,G1:H3,2,FALSE)", e(FormulaError::NA)},
        // An index below 1 is #VALUE!, one past the table's width #REF!.
        {"VLOOKUP(2,G1:H3,0)", e(FormulaError::Value)},
        {"VLOOKUP(2,G1:H3,FALSE)", e(FormulaError::Value)},
        {"VLOOKUP(2,G1:H3,-1,FALSE)", e(FormulaError::Value)},
        {"VLOOKUP(2,G1:H3,0.9)", e(FormulaError::Value)},
        {"VLOOKUP(2,G1:H3,3)", e(FormulaError::Ref)},
        {"VLOOKUP(2,G1:H3,2.9)", t("two")},
        {"VLOOKUP(\"B\",D1:E3,2)", n(20)},
        {"VLOOKUP(0,A1:B4,2,FALSE)", t("w")},
        {"VLOOKUP(3,I1:J3,2,FALSE)", e(FormulaError::Div0)},
        {"VLOOKUP(1,I1:J3,2,FALSE)", n(100)},
        {"VLOOKUP(2,G:H,2,FALSE)", t("two")},
        {"VLOOKUP(9,G:H,2,FALSE)", e(FormulaError::NA)},
        {"VLOOKUP(1,Sheet2!Z:Z,1)", e(FormulaError::NA)},
        {"VLOOKUP(1/0,G1:H3,2)", e(FormulaError::Div0)},
        {"VLOOKUP(2,G1:H3,2,\"x\")", e(FormulaError::Value)},
        {"VLOOKUP(2,{1,2},1)", n(1)},
        {"HLOOKUP(2,A10:C11,2,FALSE)", t("q")},
        {"HLOOKUP(2.5,A10:C11,2)", t("q")},
        {"HLOOKUP(0,A10:C11,2)", e(FormulaError::NA)},
        {"HLOOKUP(2,A10:C11,3)", e(FormulaError::Ref)},
        {"HLOOKUP(2,A10:C11,0)", e(FormulaError::Value)},
        {"HLOOKUP(2,A10:C11,FALSE,FALSE)", e(FormulaError::Value)},
        {"HLOOKUP(3,A10:C11,1,FALSE)", n(3)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(at_side(formula), expected) << formula;
}

// An exact VLOOKUP or HLOOKUP of a text holding "*", "?" or "~" is a pattern,
// as in the criteria functions; the approximate forms and XLOOKUP's default
// mode compare the text as written.
TEST_F(LookupTest, ExactTableLookupsMatchWildcards)
{
    const char* fruits[] = {"Apple", "Orange", "Banana", "a*b", "7"};
    for (std::uint32_t column = 3; column <= 7; ++column) {
        set(1, 1, column, t(fruits[column - 3]));
        set(1, 2, column, n(column));
        set(1, column, 1, t(fruits[column - 3]));
        set(1, column, 2, n(column * 10));
    }
    set(1, 8, 1, n(5));
    const Case cases[] = {
        {"HLOOKUP(\"*an*\",Sheet2!C1:H3,2,FALSE)", n(4)},
        {"HLOOKUP(\"b?n*\",Sheet2!C1:H3,2,FALSE)", n(5)},
        {"HLOOKUP(\"A~*B\",Sheet2!C1:H3,2,FALSE)", n(6)},
        {"HLOOKUP(\"z*\",Sheet2!C1:H3,2,FALSE)", e(FormulaError::NA)},
        {"VLOOKUP(\"*an*\",Sheet2!A3:B8,2,FALSE)", n(40)},
        {"VLOOKUP(\"ORANGE\",Sheet2!A3:B8,2,FALSE)", n(40)},
        {"VLOOKUP(\"*\",Sheet2!A8:B8,2,FALSE)", e(FormulaError::NA)}, // a number is no text
        {"VLOOKUP(\"7*\",Sheet2!A3:B8,2,FALSE)", n(70)},
        {"VLOOKUP(\"a~*b\",Sheet2!A3:B8,2,FALSE)", n(60)},
        {"VLOOKUP(\"a*\",Sheet2!A3:B8,2,0)", n(30)},
        {"VLOOKUP(\"*E\",Sheet2!A3:B8,2,FALSE)", n(30)}, // Apple before Orange
        {"XLOOKUP(\"*an*\",Sheet2!A3:A8,Sheet2!B3:B8,\"none\")", t("none")},
        {"VLOOKUP(\"*\",I1:J3,2,FALSE)", e(FormulaError::Div0)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(at_side(formula), expected) << formula;
    context.options.limits.max_function_iterations = 3;
    EXPECT_EQ(at_side("VLOOKUP(\"*n*\",Sheet2!A3:B8,2,FALSE)"), resource(LimitKind::FunctionIterations));
}

TEST_F(LookupTest, Xlookup)
{
    const Case cases[] = {
        {"XLOOKUP(2,A1:A3,B1:B3)", t("y")},
        {"XLOOKUP(2,A1:A3,B1:B3,,,-1)", t("z")},
        {"XLOOKUP(2,A1:A3,B1:B3,\"none\",0,-1)", t("z")},
        {"XLOOKUP(3,A1:A3,B1:B3)", e(FormulaError::NA)},
        {"XLOOKUP(3,A1:A3,B1:B3,\"none\")", t("none")},
        {"XLOOKUP(3,A1:A3,B1:B3,1/0)", e(FormulaError::Div0)},
        {"XLOOKUP(2,A1:A3,B1:B3,,2)", e(FormulaError::Unsupported)},
        {"XLOOKUP(2,A1:A3,B1:B3,,0,2)", e(FormulaError::Unsupported)},
        {"XLOOKUP(2,A1:A3,B1:B2)", e(FormulaError::Value)},
        {"XLOOKUP(2,A1:A3,A10:C10)", e(FormulaError::Value)},
        {"XLOOKUP(2,A1:B3,B1:B3)", e(FormulaError::Value)},
        {"XLOOKUP(3,I1:I3,J1:J3)", e(FormulaError::Div0)},
        {"XLOOKUP(1,I1:I3,J1:J3)", n(100)},
        {"XLOOKUP(3,A10:C10,A11:C11)", t("r")},
        {"XLOOKUP(3,A10:C10,A11:B11)", e(FormulaError::Value)},
        {"XLOOKUP(2,G:G,H:H)", t("two")},
        {"XLOOKUP(1,Sheet2!Z:Z,Sheet2!Y:Y,\"none\")", t("none")},
        {"XLOOKUP(\"C\",D1:D3,E1:E3)", n(30)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(at_side(formula), expected) << formula;
}

TEST_F(LookupTest, PositionsAndDynamicReferenceValues)
{
    EXPECT_EQ(result("ROW()", 0, 7, 3), n(7));
    EXPECT_EQ(result("COLUMN()", 0, 7, 3), n(3));
    EXPECT_EQ(at_side("INDIRECT(\"A2\")"), n(2));
    EXPECT_EQ(at_side("INDIRECT(\"Sheet1!B1\")"), t("x"));
    EXPECT_EQ(at_side("OFFSET(A1,1,1)"), t("y"));
    EXPECT_EQ(at_side("OFFSET(A1,1,1,1,1)"), t("y"));
}

// Every cell read counts against max_array_cells, the found cell too; a line
// longer than the limit is refused before it is read.
TEST_F(LookupTest, ScansAreBounded)
{
    context.options.limits.max_array_cells = 3;
    EXPECT_EQ(at_side("VLOOKUP(2,G1:H3,2,FALSE)"), t("two"));
    EXPECT_EQ(at_side("VLOOKUP(3,G1:H3,2,FALSE)"), resource(LimitKind::ArrayCells));
    EXPECT_EQ(at_side("XLOOKUP(2,G1:G3,H1:H3)"), t("two"));
    EXPECT_EQ(at_side("XLOOKUP(3,G1:G3,H1:H3)"), resource(LimitKind::ArrayCells));
    context.options.limits.max_array_cells = 2;
    EXPECT_EQ(at_side("VLOOKUP(1,G1:H3,2,FALSE)"), resource(LimitKind::ArrayCells));
    EXPECT_EQ(at_side("XLOOKUP(1,G1:G3,H1:H3)"), resource(LimitKind::ArrayCells));
    context.options.limits.max_array_cells = 1000;

    context.options.limits.max_function_iterations = 6;
    EXPECT_EQ(at_side("LOOKUP(2,{1,2,3})"), n(2));
    context.options.limits.max_function_iterations = 5;
    EXPECT_EQ(at_side("LOOKUP(2,{1,2,3})"), resource(LimitKind::FunctionIterations));
    context.options.limits.max_function_iterations = 1000;

    cancel = true;
    EXPECT_EQ(at_side("VLOOKUP(2,G1:H3,2)"), resource(LimitKind::FunctionIterations));
    EXPECT_EQ(at_side("XLOOKUP(2,G1:G3,H1:H3)"), resource(LimitKind::FunctionIterations));
}

// From its second use a literal column is answered from its index: every
// value, error and cell count must be the one the row-by-row scan gives.
TEST_F(LookupTest, IndexedColumnsAnswerAsTheScan)
{
    // K1:K8 5, "Apple", TRUE, (empty), 0, #N/A, "apple", FALSE; L holds the row.
    const RuntimeValue keys[] = {n(5), t("Apple"), b(true), RuntimeValue(), n(0), e(FormulaError::NA), t("apple"), b(false)};
    for (std::uint32_t row = 1; row <= 8; ++row) {
        if (!keys[row - 1].is_blank())
            set(0, row, 11, keys[row - 1]);
        set(0, row, 12, n(row));
    }
    set(0, 1, 13, t("\u00C9cole"));
    set(0, 2, 13, t("\u00C9COLE"));
    const char* formulas[] = {
        "VLOOKUP(5,K1:L8,2,FALSE)", "VLOOKUP(\"APPLE\",K1:L8,2,FALSE)", "VLOOKUP(TRUE,K1:L8,2,FALSE)",
        "VLOOKUP(0,K1:L8,2,FALSE)", "VLOOKUP(FALSE,K1:L8,2,FALSE)", "VLOOKUP(\"\",K1:L8,2,FALSE)",
        "VLOOKUP(7,K1:L8,2,FALSE)", "VLOOKUP(7,K1:L5,2,FALSE)", "VLOOKUP(0,K7:L12,2,FALSE)",
        "VLOOKUP(\"apple\",K7:L8,2,FALSE)", "VLOOKUP(-0,K5:L5,2,FALSE)", "VLOOKUP(1,K:L,2,FALSE)",
        "XLOOKUP(\"apple\",K1:K8,L1:L8,,0,-1)", "XLOOKUP(0,K1:K12,L1:L12,,0,-1)", "XLOOKUP(5,K1:K8,L1:L8,,0,-1)",
        "XLOOKUP(5,K1:K5,L1:L5,,0,-1)", "XLOOKUP(TRUE,K:K,L:L)", "XLOOKUP(\"\u00E9cole\",M1:M2,L1:L2,\"none\")",
        "VLOOKUP(FALSE,K1:L8,2,FALSE)+XLOOKUP(FALSE,K1:K8,L1:L8)", "XLOOKUP(\"x\",K1:K5,L1:L5,\"none\")",
    };
    for (const std::uint64_t limit : {std::uint64_t{1000}, std::uint64_t{10}}) {
        context.options.limits.max_array_cells = limit;
        for (const char* formula : formulas) {
            context.column_caches.indexes.reset();
            forget_kept_columns();
            const RuntimeValue scanned = at_side(formula);
            const std::uint64_t scanned_cells = counters.array_cells;
            const RuntimeValue indexed = at_side(formula);
            EXPECT_EQ(indexed, scanned) << formula << " limit " << limit;
            EXPECT_EQ(counters.array_cells, scanned_cells) << formula << " limit " << limit;
        }
    }
    ASSERT_TRUE(context.column_caches.indexes);
    EXPECT_NE(context.column_caches.indexes->column(context, 0, 11), nullptr);
    // A column holding a formula is never indexed.
    set_formula(0, 20, 11, false);
    ColumnIndexCache cache;
    EXPECT_EQ(cache.column(context, 0, 11), nullptr);
    EXPECT_EQ(cache.column(context, 0, 11), nullptr);
}

// A1:A5 1..5 and B1:B2 10, 20: the reference arguments that also take an
// array value, in an ordinary formula and in array evaluation.
class ArrayArgumentTest : public EvalTest {
protected:
    ArrayArgumentTest()
    {
        for (std::uint32_t row = 1; row <= 5; ++row)
            set(0, row, 1, n(row));
        set(0, 1, 2, n(10));
        set(0, 2, 2, n(20));
    }
};

struct ContextCase {
    std::string_view formula;
    RuntimeValue ordinary;           ///< the value of an ordinary formula in J1
    std::vector<RuntimeValue> array; ///< the array a dynamic-array formula in J1 gives
    std::uint32_t rows = 1;
};

std::vector<RuntimeValue> values_of(const ArrayResult& result)
{
    if (!result)
        return {e(result.error())};
    return result->array.values;
}

TEST_F(ArrayArgumentTest, ArrayValuesAtReferenceArguments)
{
    const RuntimeValue q = t("q");
    const ContextCase cases[] = {
        {"ROWS({1;2;3})", n(3), {n(3)}},
        {"COLUMNS({1,2,3})", n(3), {n(3)}},
        {"INDEX({1;2;3},2)", n(2), {n(2)}},
        {"VLOOKUP(2,{1,\"p\";2,\"q\"},2,FALSE)", q, {q}},
        {"HLOOKUP(2,{1,2;\"p\",\"q\"},2,FALSE)", q, {q}},
        {"XLOOKUP(2,{1,2},{\"p\",\"q\"})", q, {q}},
        {"XLOOKUP(3,A1:A5,SEQUENCE(5,1,10,10))", n(30), {n(30)}},
        {"XLOOKUP(3,SEQUENCE(5),A1:A5*10)", e(FormulaError::Value), {n(30)}},
        {"ROWS(FILTER(A1:A5,A1:A5>2))", n(3), {n(3)}},
        {"ROWS(SEQUENCE(4))", n(4), {n(4)}},
        {"INDEX(SEQUENCE(3),2)", n(2), {n(2)}},
        {"INDEX(ROW(A1:A3),3)", n(3), {n(3)}},
        {"SUMPRODUCT(ROW(A1:A3))", n(6), {n(6)}},
        {"SUMPRODUCT((MOD(ROW(A1:A6),2)=0)*1)", n(3), {n(3)}},
        {"SUMPRODUCT(ROWS(A1:A5*10))", n(5), {n(5)}},
        // Operators over a range lift only in array evaluation; in J1 an
        // ordinary formula intersects A1:A5 at A1.
        {"XLOOKUP(3,A1:A5,A1:A5*10)", e(FormulaError::Value), {n(30)}},
        {"ROWS(A1:A5*10)", n(1), {n(5)}},
        {"INDEX(A1:A5*10,2)", e(FormulaError::Ref), {n(20)}},
        {"VLOOKUP(3,A1:A5+0,1,FALSE)", e(FormulaError::NA), {n(3)}},
        {"ROW(A1:A3)", n(1), {n(1), n(2), n(3)}, 3},
        {"COLUMN(A1:B1)", n(1), {n(1), n(2)}},
        {"ROW(A3)", n(3), {n(3)}},
        // INDEX that gives a reference, and the reference-only functions.
        {"SUM(INDEX(A1:B2,0,1))", n(3), {n(3)}},
        {"SUM(A1:INDEX(A1:A5,3))", n(6), {n(6)}},
        {"ROWS(A2:INDEX(A1:A5,4))", n(3), {n(3)}},
        {"ROWS(INDEX(A1:B5,0,2))", n(5), {n(5)}},
        {"OFFSET({1;2;3},1,0)", e(FormulaError::Value), {e(FormulaError::Value)}},
        {"COUNTIF({1;2;3},2)", e(FormulaError::Value), {e(FormulaError::Value)}},
        {"SUMIF({1;2;3},\">1\")", e(FormulaError::Value), {e(FormulaError::Value)}},
        {"ROW({1;2})", e(FormulaError::Value), {e(FormulaError::Value)}},
        {"COLUMN(SEQUENCE(2))", e(FormulaError::Value), {e(FormulaError::Value)}},
        {"AREAS({1,2})", e(FormulaError::Value), {e(FormulaError::Value)}},
        {"ISREF({1,2})", b(false), {b(false)}},
        {"COUNTBLANK({1,2})", e(FormulaError::Value), {e(FormulaError::Value)}},
    };
    for (const ContextCase& entry : cases) {
        EXPECT_EQ(result(entry.formula), entry.ordinary) << entry.formula;
        const ArrayResult lifted = array(entry.formula);
        EXPECT_EQ(values_of(lifted), entry.array) << entry.formula;
        if (lifted) {
            EXPECT_EQ(lifted->array.rows, entry.rows) << entry.formula;
        }
    }
    // Below the data the ordinary intersection fails: #VALUE!, passed on.
    EXPECT_EQ(result("ROWS(A1:A5*10)", 0, 7, 10), e(FormulaError::Value));
    EXPECT_EQ(result("ROWS(A1:A5*10)", 0, 2, 10), n(1));
}

// ROW of a whole column gives as many numbers as the column's reads give
// cells: its used rows, so that it pairs with them.
TEST_F(ArrayArgumentTest, RowOfAWholeColumnPairsWithItsCells)
{
    context.column_extents[0][1] = 5;
    EXPECT_EQ(result("SUMPRODUCT((A:A>2)*ROW(A:A))"), n(12));
    EXPECT_EQ(result("ROWS(ROW(A:A))"), n(5));
    EXPECT_EQ(values_of(array("ROW(A:A)")), (std::vector<RuntimeValue>{n(1), n(2), n(3), n(4), n(5)}));
    context.options.limits.max_array_cells = 4;
    EXPECT_EQ(values_of(array("ROW(A1:A5)")), (std::vector<RuntimeValue>{resource(LimitKind::ArrayCells)}));
}

// CHOOSE gives the argument it chooses, a reference where one is taken;
// XLOOKUP the whole row of a return range several columns wide, which an
// ordinary formula meets at its own column.
TEST_F(ArrayArgumentTest, ChosenReferencesAndFoundRows)
{
    const RuntimeValue blank = RuntimeValue::blank();
    const ContextCase cases[] = {
        {"CHOOSE(2,A1:A3,B1:B3)", n(10), {n(10), n(20), blank}, 3},
        {"SUM(CHOOSE(2,A1:A5,B1:B5))", n(30), {n(30)}},
        {"ROWS(CHOOSE(2,A1:A5,B1:B2))", n(2), {n(2)}},
        {"SUM(CHOOSE(1,A1:A2):A4)", n(10), {n(10)}},
        {"COUNTIF(CHOOSE(1,A1:A5,B1:B5),\">2\")", n(3), {n(3)}},
        {"SUM(CHOOSE({1,2},A1:A3,B1:B3))", n(36), {n(36)}},
        {"LET(r,CHOOSE(2,A1,B1),ISREF(r))", b(true), {b(true)}},
        {"XLOOKUP(2,A1:A5,A1:B5)", e(FormulaError::Value), {n(2), n(20)}},
        {"SUM(XLOOKUP(1,A1:A5,A1:B5))", n(11), {n(11)}},
        {"XLOOKUP(9,A1:A5,A1:B5)", e(FormulaError::NA), {e(FormulaError::NA)}},
    };
    for (const ContextCase& entry : cases) {
        EXPECT_EQ(result(entry.formula), entry.ordinary) << entry.formula;
        const ArrayResult spilled = array(entry.formula);
        EXPECT_EQ(values_of(spilled), entry.array) << entry.formula;
        if (spilled) {
            EXPECT_EQ(spilled->array.rows, entry.rows) << entry.formula;
        }
    }
    EXPECT_EQ(result("XLOOKUP(2,A1:A5,A1:B5)", 0, 9, 2), n(20));
}

} // namespace
} // namespace brindlex::calculation::testing
