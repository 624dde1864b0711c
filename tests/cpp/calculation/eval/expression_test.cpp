/*
 * Evaluates syntax trees built by hand with the fixture's node helpers, so the evaluator is
 * checked without the formula parser taking part. The trees go to result and array for cell
 * values, or straight to evaluate_as_reference and evaluate_reference for areas. As cells, names,
 * limits and spill records live in the shared context and not in the tree, one tree can be
 * evaluated again after an option changes. Tests must therefore set that state before the call
 * whose outcome depends on it.
 */
#include "eval_fixture.h"

namespace brindlex::calculation::testing {
namespace {

using enum BinaryOperator;

TEST_F(EvalTest, LiteralsAndOperators)
{
    set(0, 1, 1, n(5));
    set(0, 1, 2, t("abc"));
    // Operator precedence is fixed by the nesting here: the product 2*3 is a child of the sum,
    // giving 7. With A1 = 5 and B1 = "abc", the percent case gives 0.05 and the sum of both cells
    // #VALUE!. In the concatenation the #N/A operand wins over the text.
    const std::pair<SyntaxNode, RuntimeValue> cases[] = {
        {add(num(1), mul(num(2), num(3))), n(7)},
        {binary(Concat, txt("a"), num(1)), t("a1")},
        {binary(Divide, num(1), num(0)), e(FormulaError::Div0)},
        {binary(Power, num(0), num(0)), e(FormulaError::Num)},
        {binary(Equal, txt("1"), num(1)), b(false)},
        {add(txt("1"), num(1)), n(2)},
        {add(ref("A1"), ref("B1")), e(FormulaError::Value)},
        {binary(Concat, ref("B1"), err(FormulaError::NA)), e(FormulaError::NA)},
        {unary(UnaryOperator::Percent, ref("A1")), n(0.05)},
        {err(FormulaError::Null), e(FormulaError::Null)},
        {paren(paren(boolean(true))), b(true)},
        {ref("C9"), RuntimeValue::blank()},
        {name("nowhere"), e(FormulaError::Name)},
        {call("NOSUCH", {num(1)}), e(FormulaError::Unsupported)},
        {call("_xlfn.NOSUCH", {num(1)}), e(FormulaError::Unsupported)},
        {call("IF", {num(1), num(2), num(3), num(4)}), e(FormulaError::Value)},
    };
    for (const auto& [root, expected] : cases) {
        RuntimeValue value = result(root);
        EXPECT_EQ(value, expected);
        if (value.is_error()) {
            EXPECT_EQ(formula_error_text(value.as_error()), formula_error_text(expected.as_error()));
        }
    }
}

TEST_F(EvalTest, NearZeroSnapOfCellsFollowsSemantics)
{
    set(0, 1, 1, n(0.1));
    set(0, 2, 1, n(0.2));
    set(0, 3, 1, n(0.3));
    // Both trees are built once and evaluated under two semantics, so the choice has to be made
    // during evaluation and cannot be stored in the nodes.
    SyntaxNode root = sub(add(ref("A1"), ref("A2")), ref("A3"));
    SyntaxNode literals = sub(add(num_text("0.1"), num_text("0.2")), num_text("0.3"));
    EXPECT_EQ(result(root), n(0));
    EXPECT_EQ(result(literals), n(0));
    // The remainder of about 5.55e-17, snapped to 0 by the default semantics, must now survive for
    // cells and literals alike.
    context.options.arithmetic_semantics = ArithmeticSemantics::Ieee754;
    EXPECT_NE(result(root).as_number(), 0);
    EXPECT_NE(result(literals).as_number(), 0);
}

TEST_F(EvalTest, ArrayConstantsAndBroadcasting)
{
    auto column = array_constant({{num(1)}, {num(2)}, {num(3)}});
    auto row = array_constant({{num(1), num(2), num(3)}});
    // The 1 x 3 row and the 2 x 1 column both stretch to 2 x 3, with the values listed row by row:
    // 1+10, 2+10, 3+10, then the same with 20.
    auto result_array = array(add(row, array_constant({{num(10)}, {num(20)}})));
    ASSERT_TRUE(result_array);
    EXPECT_EQ(result_array->array.rows, 2u);
    EXPECT_EQ(result_array->array.columns, 3u);
    EXPECT_EQ(result_array->array.values, (std::vector{n(11), n(12), n(13), n(21), n(22), n(23)}));
    // A scalar operand is applied to every element, and the result keeps the shape of the column.
    auto summed = array(add(column, num(10)));
    ASSERT_TRUE(summed);
    EXPECT_EQ(summed->array.values, (std::vector{n(11), n(12), n(13)}));

    // The second row is one element short, which rejects the constant as a whole with #VALUE!.
    auto ragged = array(array_constant({{num(1), num(2)}, {num(3)}}));
    ASSERT_FALSE(ragged);
    EXPECT_EQ(ragged.error(), FormulaError::Value);

    // A 1 x 1 constant stays an array as a value; the literal is a scalar.
    auto frame = frame_at(0, 1, 1);
    EXPECT_EQ(evaluate_expression_value(context, frame, array_constant({{num(7)}})).kind(), EvaluatedValueKind::Array);
    EXPECT_EQ(evaluate_expression_value(context, frame, num(7)).kind(), EvaluatedValueKind::Scalar);
    // In an ordinary cell an array result gives its top-left element.
    EXPECT_EQ(result(at(row)), n(1));
}

TEST_F(EvalTest, ImplicitIntersectionWithTheFormulaCell)
{
    for (std::uint32_t r = 1; r <= 10; ++r) {
        set(0, r, 1, n(r));
        set(1, r, 1, n(100 + r));
    }
    // This loop starts at column 1 and so replaces the 1 in A1 with 1000. The cases below do not
    // notice, because they read A1:A10 at row 5 and A1:J1 at column 3.
    for (std::uint32_t c = 1; c <= 10; ++c)
        set(0, 1, c, n(c * 1000.0));
    // Evaluated at row 5, column 3: a one-column range gives its row 5, a one-row range its column
    // 3. A range that misses row 5, or that has two rows and two columns, has no single cell to
    // give and is #VALUE!.
    const std::pair<SyntaxNode, RuntimeValue> cases[] = {
        {ref("A1:A10"), n(5)},
        {ref("A1:J1"), n(3000)},
        {ref("A6:A10"), e(FormulaError::Value)},
        {ref("A1:B2"), e(FormulaError::Value)},
        {ref("Sheet2!A1:A10"), n(105)},
        {at(ref("A1:A10")), n(5)},
        {ref("Nosheet!A1"), e(FormulaError::Ref)},
    };
    for (const auto& [root, expected] : cases)
        EXPECT_EQ(result(root, 0, 5, 3), expected);
    // Outside the column's rows the @ operator has nothing to pick.
    EXPECT_EQ(result(at(ref("A1:A10")), 0, 11, 3), e(FormulaError::Value));
}

TEST_F(EvalTest, UnionsIntersectionsAndSpills)
{
    auto frame = frame_at(0, 1, 1);
    // A union keeps its operands as separate areas, so A1:B2 and C3 count as two. Operands on
    // different sheets are refused with #VALUE!.
    auto areas = evaluate_as_reference(context, frame, paren(union_of(ref("A1:B2"), ref("C3"))));
    ASSERT_TRUE(areas && *areas);
    EXPECT_EQ((*areas)->size(), 2u);
    EXPECT_EQ(evaluate_as_reference(context, frame, union_of(ref("A1"), ref("Sheet2!B1"))).error(), FormulaError::Value);

    // The overlap of A1:B2 and B2:C3 is the single cell B2. Ranges on one sheet that do not meet
    // give #NULL!, while ranges on different sheets give #VALUE!.
    auto overlap = evaluate_as_reference(context, frame, intersection(ref("A1:B2"), ref("B2:C3")));
    ASSERT_TRUE(overlap && *overlap);
    EXPECT_EQ((*overlap)->front(), ReferenceArea::single_sheet(0, 2, 2, 2, 2));
    EXPECT_EQ(evaluate_as_reference(context, frame, intersection(ref("A1"), ref("C3"))).error(), FormulaError::Null);
    EXPECT_EQ(evaluate_as_reference(context, frame, intersection(ref("A1"), ref("Sheet2!A1"))).error(),
        FormulaError::Value);

    auto span = evaluate_as_reference(context, frame, ref("Sheet1:Sheet3!A1"));
    ASSERT_TRUE(span && *span);
    EXPECT_FALSE((*span)->front().is_single_sheet());
    // The same node succeeds as an area list just above; here one area on one sheet is required,
    // which a three-sheet span cannot supply.
    EXPECT_EQ(evaluate_reference(context, frame, ref("Sheet1:Sheet3!A1")).error(), FormulaError::Unsupported);

    // The spill operator looks the anchor up in this map, so the entry must exist before the tree
    // is evaluated.
    context.spill_ranges[CellKey{0, 1, 1}] = ReferenceArea::single_sheet(0, 1, 1, 3, 3);
    auto spilled = evaluate_as_reference(context, frame, spill(ref("A1")));
    ASSERT_TRUE(spilled && *spilled);
    EXPECT_EQ((*spilled)->front(), ReferenceArea::single_sheet(0, 1, 1, 3, 3));
    EXPECT_EQ(evaluate_as_reference(context, frame, spill(ref("B5"))).error(), FormulaError::Ref);
    // The operand must be a single cell: A1:B2 is refused although its top-left cell A1 is a
    // recorded anchor.
    EXPECT_EQ(evaluate_as_reference(context, frame, spill(ref("A1:B2"))).error(), FormulaError::Ref);

    // An anchor whose array was blocked from spilling holds #SPILL!.
    snapshot.sheets[0].cells[{7, 1}] = StoredCell{true, true, RuntimeValue()};
    // The anchor's own calculated error is passed on in place of the #REF! that a missing spill
    // would give.
    context.calculated_values[CellKey{0, 7, 1}] = e(FormulaError::Spill);
    EXPECT_EQ(evaluate_as_reference(context, frame, spill(ref("A7"))).error(), FormulaError::Spill);

    // The nested unions sit in one argument and flatten to three areas. Two separate arguments are
    // an error, and so is a span over several sheets.
    EXPECT_EQ(result(call("AREAS", {paren(union_of(union_of(ref("A1"), ref("B2")), ref("C3")))})), n(3));
    EXPECT_EQ(result(call("AREAS", {ref("A1"), ref("B1")})), e(FormulaError::Value));
    EXPECT_EQ(result(call("AREAS", {ref("Sheet1:Sheet3!A1")})), e(FormulaError::Value));
}

TEST_F(EvalTest, ReferenceAreaLimit)
{
    // Two areas are allowed, so the inner union of A1 and B1 fits and adding C1 goes over.
    context.options.limits.max_reference_areas = 2;
    auto frame = frame_at(0, 1, 1);
    SyntaxNode three = paren(union_of(union_of(ref("A1"), ref("B1")), ref("C1")));
    EXPECT_EQ(evaluate_as_reference(context, frame, three).error(), resource_limit_error(LimitKind::ReferenceAreas));
}

TEST_F(EvalTest, WholeColumnsStopAtTheUsedRowsAndSpills)
{
    set(0, 1, 1, n(1));
    set(0, 12, 1, n(12));
    // The column is cut at row 12, its last used row, so the array has 12 rows and ends with 12+1
    // = 13.
    auto plus_one = array(add(ref("A:A"), num(1)));
    ASSERT_TRUE(plus_one);
    EXPECT_EQ(plus_one->array.rows, 12u);
    EXPECT_EQ(plus_one->array.values.back(), n(13));

    // A1 spilled ten values: the column now reaches row 10 of column B.
    set(0, 1, 2, n(0));
    snapshot.sheets[0].cells[{1, 2}] = StoredCell{true, true, RuntimeValue()};
    // Column B stores nothing below row 1. The region tells the evaluator that the spill reaches
    // row 20, and the calculated values supply what those rows hold.
    context.spill_regions.push_back({CellKey{0, 1, 2}, 0, 1, 2, 20, 2, false, true});
    for (std::uint32_t r = 1; r <= 20; ++r)
        context.calculated_values[CellKey{0, r, 2}] = n(r);
    auto spilled = array(mul(ref("B:B"), num(2)));
    ASSERT_TRUE(spilled);
    EXPECT_EQ(spilled->array.rows, 20u);
    EXPECT_EQ(spilled->array.values[19], n(40));
    // The column's last row comes from the region on sheet index 0. Sheet index 1 has neither
    // cells nor a region there, so it gives 0.
    EXPECT_EQ(area_last_row(context, ReferenceArea::single_sheet(0, 1, 2, max_sheet_rows, 2, true)), 20u);
    EXPECT_EQ(area_last_row(context, ReferenceArea::single_sheet(1, 1, 2, max_sheet_rows, 2, true)), 0u);
}

TEST_F(EvalTest, DefinedNamesBySheetAndWorkbookScope)
{
    // The second argument is the scope: 0 for the workbook, 2 for the sheet that formulas reach as
    // index 1. Lookup tries the formula's own sheet first and falls back to the workbook.
    define("rate", 0, num(1));
    define("rate", 2, num(2));
    // A missing tree stands for a formula that could not be parsed. The name still exists on its
    // sheet, so lookup ends there with #NAME? and does not fall back to 3.
    define("broken", 2, std::nullopt);
    define("broken", 0, num(3));
    define("self", 0, name("self"));
    EXPECT_EQ(result(name("RATE"), 0), n(1));
    EXPECT_EQ(result(name("rate"), 1), n(2));
    // A sheet name whose formula does not parse hides the workbook name.
    EXPECT_EQ(result(name("broken"), 1), e(FormulaError::Name));
    EXPECT_EQ(result(name("broken"), 0), n(3));
    // A LET name hides the defined name, compared by key.
    EXPECT_EQ(result(call("LET", {name("_xlpm.Rate"), num(10), name("rate")}), 1), n(10));
    // A name defined through itself stops instead of recursing without end.
    EXPECT_EQ(result(name("self")), e(FormulaError::Ref));
}

TEST_F(EvalTest, ArrayCellAndTextLimits)
{
    context.options.limits.max_array_cells = 3;
    for (std::uint32_t r = 1; r <= 4; ++r)
        set(0, r, 1, n(1));
    // The four reads sit in two branches of the tree but draw on one budget. The last leaf, A4, is
    // the one refused, and the counter stays at 3.
    SyntaxNode four_reads = add(add(ref("A1"), ref("A2")), add(ref("A3"), ref("A4")));
    EXPECT_EQ(result(four_reads), resource(LimitKind::ArrayCells));
    EXPECT_EQ(counters.array_cells, 3u);
    // Elements of a constant count against the same limit: four are asked for where three are
    // allowed.
    auto square = array(array_constant({{num(1), num(2)}, {num(3), num(4)}}));
    ASSERT_FALSE(square);
    EXPECT_EQ(square.error(), resource_limit_error(LimitKind::ArrayCells));

    // The limit is inclusive and applies to the joined text: 5 bytes pass, 6 fail.
    context.options.limits.max_text_bytes = 5;
    EXPECT_EQ(result(binary(Concat, txt("ab"), txt("cde"))), t("abcde"));
    EXPECT_EQ(result(binary(Concat, txt("ab"), txt("cdef"))), resource(LimitKind::TextBytes));
}

TEST_F(EvalTest, CancellationSurfacesAsResourceLimit)
{
    set(0, 1, 1, n(1));
    // The flag is set before evaluation starts, so the first poll stops the formula. A plain sum
    // and a lambda call poll under different limit kinds, which is why the two errors differ.
    cancel = true;
    EXPECT_EQ(result(add(ref("A1"), num(1))), resource(LimitKind::FunctionIterations));
    SyntaxNode lambda_call = apply(paren(call("LAMBDA", {name("x"), name("x")})), {num(1)});
    EXPECT_EQ(result(lambda_call), resource(LimitKind::LambdaInvocations));
    EXPECT_EQ(formula_error_text(result(lambda_call).as_error()), "#RESOURCE!");
}

TEST_F(EvalTest, FormulaCellEntries)
{
    // The same lambda node serves both as a result and as something to call. Left uncalled it
    // gives #CALC!; applied to 2 it gives 2+1 = 3.
    SyntaxNode lambda = call("LAMBDA", {name("x"), add(name("x"), num(1))});
    EXPECT_EQ(result(lambda), e(FormulaError::Calc));
    // The call succeeds and carries #CALC! as its only element, while the unknown name below makes
    // the call itself fail.
    auto as_array = array(lambda);
    ASSERT_TRUE(as_array);
    EXPECT_EQ(as_array->array.values, std::vector{e(FormulaError::Calc)});
    EXPECT_EQ(result(apply(paren(lambda), {num(2)})), n(3));
    // A bare function name is a callable value like the lambda, so a cell cannot show it either.
    EXPECT_EQ(result(function_name("SUM")), e(FormulaError::Calc));

    auto unknown = array(name("nowhere"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), FormulaError::Name);
    // A name defined to whole columns is refused on the value path.
    define("whole", 0, ref("A:A"));
    auto whole = array(name("whole"));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), FormulaError::Unsupported);
}

} // namespace
} // namespace brindlex::calculation::testing
