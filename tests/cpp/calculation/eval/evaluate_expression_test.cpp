/*
 * Runs formula strings through the evaluator and checks the value, array, reference or error that
 * comes back. A test first fills the fixture's shared context with cells, names, spill records or
 * limits, because result, array and as_reference read that state when they evaluate. Sheets are
 * counted from 0 but rows and columns from 1, so CellKey{0, 1, 1} is Sheet1!A1. GoogleTest builds
 * a new fixture for each test, so a changed option, a set cancel flag or a planted spill does not
 * reach the next one. Later tests also read the counters or store calculated values by hand, doing
 * what a calculation run would do.
 */
#include "eval_fixture.h"

namespace brindlex::calculation::testing {
namespace {

using Case = std::pair<std::string_view, RuntimeValue>;

TEST_F(EvalTest, LiteralsAndOperators)
{
    set(0, 1, 1, n(5));
    set(0, 1, 2, t("abc"));
    // The expected values rest on A1 = 5 and B1 = "abc": A1% gives 5/100 = 0.05, and A1+B1 fails
    // because "abc" is no number. Arithmetic turns the text "1" into a number, so "1"+1 is 2,
    // while the comparison "1"=1 keeps the types apart and is FALSE. C9 was never set, so it reads
    // as blank rather than 0.
    const Case cases[] = {
        {"1+2*3", n(7)},
        {"\"a\"&1", t("a1")},
        {"1/0", e(FormulaError::Div0)},
        {"0^0", e(FormulaError::Num)},
        {"\"1\"=1", b(false)},
        {"\"1\"+1", n(2)},
        {"TRUE+TRUE", n(2)},
        {"A1+B1", e(FormulaError::Value)},
        {"B1&#N/A", e(FormulaError::NA)},
        {"A1%", n(0.05)},
        {"-A1", n(-5)},
        {"#NULL!", e(FormulaError::Null)},
        {"((TRUE))", b(true)},
        {"C9", RuntimeValue::blank()},
        {"nowhere", e(FormulaError::Name)},
        // A name that is no function is #NAME?; a function of the application
        // outside the catalog has a value unknown here.
        {"NOSUCH(1)", e(FormulaError::Name)},
        {"_xlfn.NOSUCH(1)", e(FormulaError::Name)},
        {"ROW(NOSUCH(1))", e(FormulaError::Name)},
        {"AGGREGATE(9,6,A1)", e(FormulaError::Unsupported)},
        {"_xlfn.NORM.INV(0.5,0,1)", e(FormulaError::Unsupported)},
        {"IFERROR(RAND(),1)", e(FormulaError::Unsupported)},
        {"IF(1,2,3,4)", e(FormulaError::Value)},
        {"{1,2;3,4}", e(FormulaError::Unsupported)},
    };
    for (const auto& [formula, expected] : cases) {
        RuntimeValue value = result(formula);
        EXPECT_EQ(value, expected) << formula;
        // EXPECT_EQ does not stop the loop, so both sides are checked before as_error is read; a
        // number where an error was expected is then reported by the first check alone.
        if (value.is_error() && expected.is_error()) {
            EXPECT_EQ(formula_error_text(value.as_error()), formula_error_text(expected.as_error())) << formula;
        }
    }
}

TEST_F(EvalTest, NearZeroSnapOfCellsFollowsSemantics)
{
    set(0, 1, 1, n(0.1));
    set(0, 2, 1, n(0.2));
    set(0, 3, 1, n(0.3));
    // In doubles 0.1+0.2-0.3 leaves about 5.55e-17. The default semantics snap such a remainder to
    // exactly 0, for cell operands as well as for literals.
    EXPECT_EQ(result("A1+A2-A3"), n(0));
    EXPECT_EQ(result("0.1+0.2-0.3"), n(0));
    EXPECT_EQ(result("1-0.9-0.1"), n(0));
    // The same formulas now keep their binary remainder, which shows that the zeros above come
    // from the semantics option and not from the operands.
    context.options.arithmetic_semantics = ArithmeticSemantics::Ieee754;
    EXPECT_NE(result("A1+A2-A3").as_number(), 0);
    EXPECT_EQ(result("1-0.9-0.1"), n(-2.7755575615628914e-17));
    EXPECT_NE(result("3*0.1-0.3").as_number(), 0);
}

TEST_F(EvalTest, ArrayConstantsAndBroadcasting)
{
    // A 1 x 3 row meets a 2 x 1 column, so both stretch to 2 x 3. Values are stored row by row: 10
    // is added to 1, 2, 3 first, then 20.
    auto grid = array("{1,2,3}+{10;20}");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->array.rows, 2u);
    EXPECT_EQ(grid->array.columns, 3u);
    EXPECT_EQ(grid->array.values, (std::vector{n(11), n(12), n(13), n(21), n(22), n(23)}));
    // Only a dimension of size one stretches. Two columns against three leave the third without a
    // partner, so that element alone becomes #N/A and the array still succeeds.
    auto partial = array("{1,2,3}+{10,20}");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->array.values, (std::vector{n(11), n(22), e(FormulaError::NA)}));
    // Errors stay in their own element: "a" cannot be negated and gives #VALUE!, while TRUE counts
    // as 1 and gives -1.
    auto negated = array("-{1,\"a\",TRUE}");
    ASSERT_TRUE(negated);
    EXPECT_EQ(negated->array.values, (std::vector{n(-1), e(FormulaError::Value), n(-1)}));
    // The near-zero snap also works element by element inside arrays: 0.1+0.2-0.3 and 0.2+0.1-0.3
    // both end at 0.
    auto exact = array("{0.1,0.2}+{0.2,0.1}-0.3");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->array.values, (std::vector{n(0), n(0)}));

    // Rows of unequal length fail the whole constant; the short row is not padded with #N/A as in
    // the broadcast above.
    auto ragged = array("{1,2;3}");
    ASSERT_FALSE(ragged);
    EXPECT_EQ(ragged.error(), FormulaError::Value);

    // A 1 x 1 constant stays an array as a value; the literal is a scalar.
    auto frame = frame_at(0, 1, 1);
    EXPECT_EQ(evaluate_expression_value(context, frame, *parse("{7}")).kind(), EvaluatedValueKind::Array);
    EXPECT_EQ(evaluate_expression_value(context, frame, *parse("7")).kind(), EvaluatedValueKind::Scalar);
    // With no cell position to intersect, @ on an array takes its first element, also when the
    // array arrives through a LET name.
    EXPECT_EQ(result("@{1,2,3}"), n(1));
    EXPECT_EQ(result("LET(x,{7,8},@x)"), n(7));
}

TEST_F(EvalTest, ImplicitIntersectionWithTheFormulaCell)
{
    // Cell values encode their position: column A holds its row number, Sheet2 adds 100, and row 1
    // from column B on holds the column times 1000. A wrong pick therefore shows which cell was
    // read.
    for (std::uint32_t r = 1; r <= 10; ++r) {
        set(0, r, 1, n(r));
        set(1, r, 1, n(100 + r));
    }
    for (std::uint32_t c = 2; c <= 10; ++c)
        set(0, 1, c, n(c * 1000.0));
    // The formula stands in row 5, column 3. A single column is read at row 5 (5, or 105 on
    // Sheet2) and a single row at column 3 (3000). A6:A10 does not cover row 5, and A1:B2 is
    // neither one row nor one column, so both give #VALUE!.
    const Case cases[] = {
        {"A1:A10", n(5)},
        {"A1:J1", n(3000)},
        {"A6:A10", e(FormulaError::Value)},
        {"A1:B2", e(FormulaError::Value)},
        {"Sheet2!A1:A10", n(105)},
        {"@A1:A10", n(5)},
        {"Nosheet!A1", e(FormulaError::Ref)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula, 0, 5, 3), expected) << formula;
    EXPECT_EQ(result("@A1:A10", 0, 11, 3), e(FormulaError::Value));
}

TEST_F(EvalTest, UnionsIntersectionsAndSpills)
{
    // The result has two layers: the outer one holds an error, the inner one may be empty when
    // there is no reference. Both must be checked before the area list is read.
    auto areas = as_reference("(A1:B2,C3)");
    ASSERT_TRUE(areas && *areas);
    EXPECT_EQ((*areas)->size(), 2u);
    // A union may not mix sheets, and neither may an intersection, as the Sheet2 case further down
    // shows.
    EXPECT_EQ(as_reference("(A1,Sheet2!B1)").error(), FormulaError::Value);

    // The space is the intersection operator. A1:B2 and B2:C3 share only B2, while A1 and C3 share
    // nothing, which is #NULL! and not an empty list.
    auto overlap = as_reference("A1:B2 B2:C3");
    ASSERT_TRUE(overlap && *overlap);
    EXPECT_EQ((*overlap)->front(), ReferenceArea::single_sheet(0, 2, 2, 2, 2));
    EXPECT_EQ(as_reference("A1 C3").error(), FormulaError::Null);
    EXPECT_EQ(as_reference("A1 Sheet2!A1").error(), FormulaError::Value);

    // A span over several sheets is a valid area for callers that take area lists, but
    // evaluate_reference returns one single-sheet area and must refuse it.
    auto span = as_reference("Sheet1:Sheet3!A1");
    ASSERT_TRUE(span && *span);
    EXPECT_FALSE((*span)->front().is_single_sheet());
    EXPECT_EQ(evaluate_reference(context, frame_at(0, 1, 1), *parse("Sheet1:Sheet3!A1")).error(),
        FormulaError::Unsupported);

    // The # operator finds a spill by its anchor in spill_ranges. B5 has no entry, and A6 holds
    // only a constant, so both give #REF!.
    context.spill_ranges[CellKey{0, 1, 1}] = ReferenceArea::single_sheet(0, 1, 1, 3, 3);
    auto spilled = as_reference("A1#");
    ASSERT_TRUE(spilled && *spilled);
    EXPECT_EQ((*spilled)->front(), ReferenceArea::single_sheet(0, 1, 1, 3, 3));
    EXPECT_EQ(as_reference("B5#").error(), FormulaError::Ref);
    set(0, 6, 1, n(4));
    EXPECT_EQ(as_reference("A6#").error(), FormulaError::Ref);

    // An anchor whose array was blocked from spilling holds #SPILL!.
    set_formula(0, 7, 1, true);
    // The stored #SPILL! must come through as it is; the plain #REF! of a cell without a spill
    // would hide why the range is absent.
    context.calculated_values[CellKey{0, 7, 1}] = e(FormulaError::Spill);
    EXPECT_EQ(as_reference("A7#").error(), FormulaError::Spill);

    // The inner parentheses make one union argument with three areas. Without them AREAS receives
    // two arguments, which is one too many.
    EXPECT_EQ(result("AREAS((A1,B2,C3))"), n(3));
    EXPECT_EQ(result("AREAS(A1,B1)"), e(FormulaError::Value));
    EXPECT_EQ(result("AREAS(Sheet1:Sheet3!A1)"), e(FormulaError::Value));
}

TEST_F(EvalTest, ReferenceAreaLimit)
{
    // The limit is inclusive: two areas pass and the third fails.
    context.options.limits.max_reference_areas = 2;
    EXPECT_EQ(as_reference("(A1,B1,C1)").error(), resource_limit_error(LimitKind::ReferenceAreas));
    EXPECT_TRUE(as_reference("(A1,B1)").has_value());
}

TEST_F(EvalTest, WholeColumnsStopAtTheUsedRowsAndSpills)
{
    set(0, 1, 1, n(1));
    set(0, 12, 1, n(12));
    // A12 is the last used cell, so A:A is read as 12 rows instead of the full sheet height, and
    // the last element is 12+1 = 13.
    auto plus_one = array("A:A+1");
    ASSERT_TRUE(plus_one);
    EXPECT_EQ(plus_one->array.rows, 12u);
    EXPECT_EQ(plus_one->array.values.back(), n(13));

    // B1 spilled twenty values below the last stored row: B:B reaches row 20.
    set_formula(0, 1, 2, true);
    // The stored extent of column B ends at row 1, so only the spill region added next can carry
    // B:B down to row 20.
    context.column_extents[0][2] = 1;
    context.spill_regions.push_back({CellKey{0, 1, 2}, 0, 1, 2, 20, 2, false, true});
    for (std::uint32_t r = 1; r <= 20; ++r)
        context.calculated_values[CellKey{0, r, 2}] = n(r);
    auto spilled = array("B:B*2");
    ASSERT_TRUE(spilled);
    EXPECT_EQ(spilled->array.rows, 20u);
    EXPECT_EQ(spilled->array.values[19], n(40));
    // The open-ended area is cut at the spill's last row. The same columns on Sheet2 have no
    // content, so their last row is 0 and the spill does not leak across sheets.
    EXPECT_EQ(area_last_row(context, ReferenceArea::single_sheet(0, 1, 2, max_sheet_rows, 2, true)), 20u);
    EXPECT_EQ(area_last_row(context, ReferenceArea::single_sheet(1, 1, 2, max_sheet_rows, 2, true)), 0u);
}

TEST_F(EvalTest, CellSources)
{
    set(0, 1, 1, n(5));
    set_formula(0, 2, 1, false);
    // A3 is both calculated and marked circular, whereas A4 has only the mark; the pair fixes
    // which source is asked first.
    context.calculated_values[CellKey{0, 3, 1}] = n(9);
    context.circular_cells.insert(CellKey{0, 3, 1});
    context.circular_cells.insert(CellKey{0, 4, 1});
    EXPECT_EQ(result("A2"), e(FormulaError::Unsupported)); // a formula not valued in this run
    EXPECT_EQ(result("A3"), n(9));                         // calculated wins over the circular mark
    EXPECT_EQ(result("A4"), e(FormulaError::Ref));
    EXPECT_EQ(cell_runtime_value(context, CellKey{7, 1, 1}), e(FormulaError::Ref));
    // Once the edge limit is exceeded even the stored constant in A1 is withheld, but a value
    // already calculated, such as A3, is still returned.
    context.dependency_edges_exceeded = true;
    EXPECT_EQ(result("A1"), resource(LimitKind::DependencyEdges));
    EXPECT_EQ(result("A3"), n(9));
}

TEST_F(EvalTest, DefinedNamesBySheetAndWorkbookScope)
{
    // Scope 0 is the workbook and scope 2 the second sheet, which formulas address as sheet index
    // 1. That sheet's rate hides the workbook's, and lookup ignores case.
    define("rate", 0, "1");
    define("rate", 2, "2");
    define("broken", 2, "");
    define("broken", 0, "3");
    define("self", 0, "self");
    EXPECT_EQ(result("RATE", 0), n(1));
    EXPECT_EQ(result("rate", 1), n(2));
    // A sheet name whose formula does not parse hides the workbook name.
    EXPECT_EQ(result("broken", 1), e(FormulaError::Name));
    EXPECT_EQ(result("broken", 0), n(3));
    // The _xlpm. prefix and the case are dropped when LET names are compared, so the binding
    // answers rate with 10, ahead of the sheet's own 2.
    EXPECT_EQ(result("LET(_xlpm.Rate,10,rate)", 1), n(10));
    // A name defined through itself stops instead of recursing without end.
    EXPECT_EQ(result("self+1"), e(FormulaError::Ref));
}

TEST_F(EvalTest, ArrayCellAndTextLimits)
{
    // Each cell read is charged. The fourth read would pass the limit, so it fails and the counter
    // stays at 3. The four elements of the constant below are charged in the same way.
    context.options.limits.max_array_cells = 3;
    for (std::uint32_t r = 1; r <= 4; ++r)
        set(0, r, 1, n(1));
    EXPECT_EQ(result("A1+A2+A3+A4"), resource(LimitKind::ArrayCells));
    EXPECT_EQ(counters.array_cells, 3u);
    auto square = array("{1,2;3,4}");
    ASSERT_FALSE(square);
    EXPECT_EQ(square.error(), resource_limit_error(LimitKind::ArrayCells));

    // Two plus three bytes fit a limit of 5 exactly; one more byte fails.
    context.options.limits.max_text_bytes = 5;
    EXPECT_EQ(result("\"ab\"&\"cde\""), t("abcde"));
    EXPECT_EQ(result("\"ab\"&\"cdef\""), resource(LimitKind::TextBytes));
}

TEST_F(EvalTest, CancellationSurfacesAsResourceLimit)
{
    set(0, 1, 1, n(1));
    // The reported limit depends on which poll sees the flag first: ordinary evaluation reports
    // function iterations, a lambda call reports invocations.
    cancel = true;
    EXPECT_EQ(result("A1+1"), resource(LimitKind::FunctionIterations));
    EXPECT_EQ(result("LAMBDA(x,x)(1)"), resource(LimitKind::LambdaInvocations));
    EXPECT_EQ(formula_error_text(result("LAMBDA(x,x)(1)").as_error()), "#RESOURCE!");
}

// A name used several times in names used several times is evaluated once per
// formula and shape; a name met again while it is computed is a cycle.
TEST_F(EvalTest, DefinedNamesFanningOutEvaluateOnce)
{
    set(0, 1, 1, n(1));
    define("twice", 0, "twice+twice");
    define("loop", 0, "loop");
    define("counts_itself", 0, "AREAS(counts_itself)+1");
    // Each of the 12 levels uses the next name three times, so nm_1 is 3^12 = 531441 times A1, and
    // adding 1 gives 531442. Without reuse of a name's result, A1 would be read 531441 times.
    for (int level = 1; level < 13; ++level) {
        std::string next = "nm_" + std::to_string(level + 1);
        define("nm_" + std::to_string(level), 0, next + "+" + next + "+" + next);
    }
    define("nm_13", 0, "$A$1");
    EXPECT_EQ(result("1+twice"), e(FormulaError::Ref));
    EXPECT_EQ(result("1+nm_1"), n(531442));
    EXPECT_EQ(counters.array_cells, 1u); // A1 read once
    // An array formula asks for names in another shape, and the reused result must fit there too:
    // 1 and 2 are added to 531441.
    auto spilled = array("{1,2}+nm_1");
    ASSERT_TRUE(spilled);
    EXPECT_EQ(spilled->array.values, (std::vector{n(531442), n(531443)}));
    EXPECT_EQ(result("LET(x,nm_1,x+nm_1)"), n(2 * 531441));
    ASSERT_FALSE(as_reference("loop"));
    EXPECT_EQ(as_reference("loop").error(), FormulaError::Ref);
    // AREAS reads its argument as a reference, so the cycle has to be caught on that path as well
    // as on the value path.
    EXPECT_EQ(result("AREAS(loop)"), e(FormulaError::Ref));
    EXPECT_EQ(result("counts_itself"), e(FormulaError::Ref));
}

// Every name evaluation polls cancellation, in each shape a name is read in.
TEST_F(EvalTest, CancellationStopsDefinedNames)
{
    // The name two is a bare constant that reads no cell, so the poll that stops it must belong to
    // name evaluation itself.
    define("two", 0, "2");
    define("cells", 0, "A1:B2");
    cancel = true;
    auto stopped = resource(LimitKind::FunctionIterations);
    EXPECT_EQ(result("1+two"), stopped);
    EXPECT_EQ(result("two"), stopped);
    auto spilled = array("{1,2}+two");
    ASSERT_FALSE(spilled);
    EXPECT_EQ(spilled.error(), resource_limit_error(LimitKind::FunctionIterations));
    ASSERT_FALSE(as_reference("cells"));
    EXPECT_EQ(as_reference("cells").error(), resource_limit_error(LimitKind::FunctionIterations));
}

TEST_F(EvalTest, FormulaCellEntries)
{
    // A lambda that is never called cannot be shown in a cell and becomes #CALC!. The array entry
    // succeeds with that error as its one element, unlike the unknown name below, which fails the
    // whole call.
    EXPECT_EQ(result("LAMBDA(x,x+1)"), e(FormulaError::Calc));
    auto as_array = array("LAMBDA(x,x+1)");
    ASSERT_TRUE(as_array);
    EXPECT_EQ(as_array->array.values, std::vector{e(FormulaError::Calc)});
    EXPECT_EQ(result("LAMBDA(x,x+1)(2)"), n(3));

    auto unknown = array("nowhere");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), FormulaError::Name);
    // A name defined to whole columns is refused on the value path.
    define("whole", 0, "A:A");
    auto whole = array("whole");
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), FormulaError::Unsupported);
    // An array formula keeps its whole result; an ordinary cell its top-left.
    auto grid = array("{1,2,3;4,5,6}");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->array.values.size(), 6u);
    EXPECT_EQ(result("{1,2,3;4,5,6}"), e(FormulaError::Unsupported));
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

// Odd shapes must give a value or an error, never a fault.
TEST_F(EvalTest, UnusualFormulasGiveValues)
{
    set(0, 1, 1, n(1));
    define("loop_a", 0, "loop_b");
    define("loop_b", 0, "loop_a(1)");
    const std::string_view formulas[] = {
        "@@A1", "(A1:B2 C3)#", "LET(x,1,x,2)", "LAMBDA(x)", "LAMBDA(x,x)()", "ISOMITTED()", "1:1+1", "A:A B:B",
        "XFD1048576", "Sheet1:Sheet3!A1+1", "AREAS(Sheet1:Sheet9!A1)", "A1:B2:C3", "(A1,B2):C3", "loop_a",
        "loop_b(2)", "LET(f,LAMBDA(f,f(f)),f(f))", "SUM(LET(x,A1,x))", "INDEX(A1:B2,1,1)", "OFFSET(A1,1,1)",
        "MAP(A1:A3,LAMBDA(v,v))", "_xleta.SUM", "A1#+1", "-A:A", "{1,2}&{\"a\";\"b\"}", "REDUCE(,{1,2},SUM)",
    };
    // The values are thrown away; reaching the end is the check. Strings the parser refuses are
    // skipped, and the others go through both the scalar and the cell entry.
    for (std::string_view formula : formulas) {
        auto parsed = parse_formula(formula, CalculationLimits{});
        if (!parsed)
            continue;
        (void)evaluate_formula_result(context, frame_at(0, 2, 2), parsed->expression());
        (void)evaluate_formula_cell(context, frame_at(0, 2, 2), parsed->expression());
    }
    // f(f) calls itself without end, so the depth limit has to stop it before the native stack
    // runs out.
    EXPECT_EQ(result("LET(f,LAMBDA(f,f(f)),f(f))"), resource(LimitKind::LambdaDepth));
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

// The run's part, done by hand: A1 holds a dynamic-array formula whose
// result spills below every stored cell of column A.
TEST_F(EvalTest, WholeColumnReadsAHelperSpill)
{
    set(0, 3, 1, n(99)); // the last stored row of column A, inside the spill
    set_formula(0, 1, 1, true);
    // With one column j stays 1, so i*j gives 1 to 10 in A1:A10.
    auto spill = array("MAKEARRAY(10,1,LAMBDA(i,j,i*j))", 0, 1, 1);
    ASSERT_TRUE(spill) << formula_error_debug_name(spill.error());
    ASSERT_EQ(spill->array.rows, 10u);
    CellKey anchor{0, 1, 1};
    auto area = anchored_area(anchor, spill->array.rows, spill->array.columns);
    ASSERT_TRUE(area);
    // The spill is recorded twice because two readers need it: A1# looks in spill_ranges, while
    // the extent of a whole column comes from spill_regions.
    context.spill_ranges[anchor] = *area;
    context.spill_regions.push_back(
        {anchor, 0, area->first_row, area->first_column, area->last_row, area->last_column, false, true});
    // These values go ahead of stored ones, so A3 now reads 3 and not 99. That is why A:A*2 has 6,
    // not 198, as its third element.
    for (std::uint32_t r = 0; r < spill->array.rows; ++r)
        context.calculated_values[CellKey{0, area->first_row + r, 1}] = spill->array.values[r];

    auto column = array("A:A*2", 0, 1, 2);
    ASSERT_TRUE(column);
    EXPECT_EQ(column->array.rows, 10u);
    EXPECT_EQ(column->array.values[2], n(6));
    EXPECT_EQ(column->array.values[9], n(20));
    EXPECT_EQ(area_last_row(context, ReferenceArea::single_sheet(0, 1, 1, max_sheet_rows, 2, true)), 10u);
    // Row 10 lies below the last stored cell of column A, so @ finds it only through the spill.
    EXPECT_EQ(result("@A:A", 0, 10, 2), n(10));
    auto whole = as_reference("A1#");
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->front(), ReferenceArea::single_sheet(0, 1, 1, 10, 1));

    // MAP's spill reaches the same way into a second column.
    set_formula(0, 1, 3, true);
    // The argument A1# resolves through the records made above, so this step must follow them. It
    // gives 101 to 110, and the last row of A:A+C:C is then 10+110 = 120.
    auto mapped = array("MAP(A1#,LAMBDA(v,v+100))", 0, 1, 3);
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->array.rows, 10u);
    context.spill_regions.push_back({CellKey{0, 1, 3}, 0, 1, 3, 10, 3, false, true});
    for (std::uint32_t r = 0; r < 10; ++r)
        context.calculated_values[CellKey{0, 1 + r, 3}] = mapped->array.values[r];
    auto both = array("A:A+C:C", 0, 1, 5);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->array.rows, 10u);
    EXPECT_EQ(both->array.values[9], n(120));
}

} // namespace
} // namespace brindlex::calculation::testing
