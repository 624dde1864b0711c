// Formula analysis: parse split, array ranges, the name-reference check and
// cancellation of the build.
#include "brindlex/calculation/recalculation/analysis.h"

#include "brindlex/calculation/formula/parser.h"

#include "calculation/recalculation/calc_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

class AnalysisTest : public CalcTest {};

TEST_F(AnalysisTest, ParsedFormulasAndSyntaxErrorsSplitTheFormulaCells)
{
    formula("A1", "1+");
    formula("A2", "1+2");
    // A formula cell with no text has nothing to parse, so it must land in neither map, just like
    // the plain number in A4. That is why both sizes below stay at 1.
    formula_without_text("A3");
    number("A4", 7);
    FormulaAnalysis analysis = analyse();
    EXPECT_EQ(analysis.parse_errors.size(), 1u);
    EXPECT_TRUE(analysis.parse_errors.contains(cell("A1")));
    EXPECT_EQ(analysis.parsed_formulas.size(), 1u);
    EXPECT_TRUE(analysis.parsed_formulas.contains(cell("A2")));
    EXPECT_FALSE(analysis.dependency_edges_exceeded());
}

TEST_F(AnalysisTest, RepeatedTextsShareOneParseAndEvaluateWhereTheyStand)
{
    for (std::string_view a1 : {"A1", "B2", "C3"})
        formula(a1, "ROW()*10+COLUMN()+D1");
    // The same text on the second sheet must share the parse too, which means the shared
    // expression cannot hold anything tied to a cell or sheet. ROW(), COLUMN() and D1 are resolved
    // for each cell when it is evaluated.
    formula("A1", "ROW()*10+COLUMN()+D1", 1);
    formula("D1", "1");
    formula("E1", "1+");
    formula("E2", "1+");
    FormulaAnalysis analysis = calculate();
    const ParsedFormula& first = analysis.parsed_formulas.at(cell("A1"));
    // Addresses are compared, not contents: equal but separate parses would fail here.
    for (FormulaKey key : {cell("B2"), cell("C3"), cell("A1", 1)})
        EXPECT_EQ(&analysis.parsed_formulas.at(key).expression(), &first.expression());
    EXPECT_NE(&analysis.parsed_formulas.at(cell("D1")).expression(), &first.expression());
    // With D1 = 1, A1 gives 1*10+1+1 = 12, B2 gives 2*10+2+1 = 23 and C3 gives 3*10+3+1 = 34.
    EXPECT_EQ(value_at(analysis, "A1"), n(12));
    EXPECT_EQ(value_at(analysis, "B2"), n(23));
    EXPECT_EQ(value_at(analysis, "C3"), n(34));
    EXPECT_EQ(value_at(analysis, "A1", 1), n(11)); // D1 of the second sheet is empty
    // A failed parse is still recorded for each cell that holds the text, with equal errors for
    // equal texts.
    EXPECT_EQ(analysis.parse_errors.size(), 2u);
    EXPECT_EQ(analysis.parse_errors.at(cell("E1")), analysis.parse_errors.at(cell("E2")));
}

TEST_F(AnalysisTest, OnlyMultiCellRangesStartingAtTheirAnchorAreRecorded)
{
    // A range of one cell is left out, and so is F1 below, which records no range at all. That
    // leaves B1:C2 and E1:E3.
    array_formula("A1:A1", "1");
    array_formula("B1:C2", "1");
    dynamic_formula("E1", "1", "E1:E3");
    dynamic_formula("F1", "1");
    FormulaAnalysis analysis = analyse();
    ASSERT_EQ(analysis.array_ranges.size(), 2u);
    EXPECT_EQ(analysis.array_ranges[0].anchor, cell("B1"));
    // Sheet position 0, rows 1 to 2 and columns 2 to 3, which is B1:C2.
    EXPECT_EQ(analysis.array_ranges[0].area, ReferenceArea::single_sheet(0, 1, 2, 2, 3));
    EXPECT_EQ(analysis.array_ranges[1].anchor, cell("E1"));
    // The range was read from the snapshot as saved, not placed by a calculation pass.
    EXPECT_FALSE(analysis.array_ranges[1].placed_by_pass);
}

TEST_F(AnalysisTest, NameChecksSetApartCyclesAndOverlongChains)
{
    define("N", "N+1");
    // F calls itself inside its LAMBDA body. Such recursion can end at run time, so A3 must appear
    // in neither set below, unlike N, which needs its own value.
    define("F", "LAMBDA(x, IF(x>0, F(x-1), 0))");
    define("Twice", "N+N");
    // A chain of names: Step1 -> Step2 -> ... -> Step257 -> 1.
    const int chain = 257;
    // Step257 is the constant 1 and every earlier step names the next one, so StepK starts a chain
    // of 258 - K names. Step2 gives 256 and is accepted, Step1 gives 257 and is one too many.
    for (int i = 1; i <= chain; ++i)
        define("Step" + std::to_string(i), i == chain ? "1" : "Step" + std::to_string(i + 1));
    formula("A1", "N");
    formula("A2", "1");
    formula("A3", "F(3)");
    formula("A4", "Step2");      // 256 names deep
    formula("A5", "Step1");      // 257 names deep
    formula("A6", "Twice+Twice");
    FormulaAnalysis analysis = analyse();
    // A6 never names N itself; it gets there through Twice, so the check must carry a cycle up to
    // every formula that reaches it. Naming Twice two times still gives one entry.
    EXPECT_EQ(analysis.name_cycle_cells, (std::set<FormulaKey>{cell("A1"), cell("A6")}));
    EXPECT_EQ(analysis.name_depth_cells, (std::set<FormulaKey>{cell("A5")}));
}

TEST_F(AnalysisTest, SheetScopedNamesWinOnTheirSheet)
{
    // The scope is a sheet id while formula() takes a sheet position, so scope 1 belongs to
    // position 0. There V finds itself, while the formula on position 1 falls back to the
    // workbook-wide V, which is 1.
    define("V", "V", 1); // circular only on Sheet1
    define("V", "1");
    formula("A1", "V", 0);
    formula("A1", "V", 1);
    FormulaAnalysis analysis = analyse();
    EXPECT_EQ(analysis.name_cycle_cells, (std::set<FormulaKey>{cell("A1", 0)}));
}

TEST_F(AnalysisTest, NameWalkFollowsBindingsAndArities)
{
    for (const char* name : {"x", "Total", "Rate", "Values", "Factor"})
        define(name, "1");
    define("MyLambda", "LAMBDA(a, a)");
    define("MAX", "LAMBDA(r, r)");
    // Local is a plain number visible on one sheet, which lets the last two cases ask for the same
    // call with and without the name in scope.
    define("Local", "2", 1); // Sheet1 only
    FormulaAnalysis analysis = analyse();
    struct Case {
        const char* formula;
        std::vector<std::string> names;
        std::uint64_t sheet = 0;
    };
    // The names are compared as a list, so order and repeats count. In LET(x, x, x) the value is
    // read before x is bound, so one outer x is reported and the body's x is not. A call whose
    // argument count does not fit reports no arguments: ABS(Rate, 2) gives nothing and
    // MyLambda(Rate, Total) gives just MyLambda.
    const Case cases[] = {
        {"LET(x, 1, x + Total)", {"Total"}},
        {"LET(x, x, x)", {"x"}},
        {"LAMBDA(a, a + Rate)(1)", {"Rate"}},
        {"LAMBDA(a, a(Rate))(Total)", {"Rate", "Total"}},
        {"MAP(Values, LAMBDA(v, v * Factor))", {"Values", "Factor"}},
        {"MAP(Values, LAMBDA(v, v(Rate)))", {"Values"}},
        {"MAP(Values, MyLambda)", {}},
        {"ABS(Rate, 2)", {}},
        {"Unknown + Rate + Rate", {"Unknown", "Rate", "Rate"}},
        {"MyLambda(Rate)", {"MyLambda", "Rate"}},
        {"MyLambda(Rate, Total)", {"MyLambda"}},
        {"Rate(Total)", {"Rate"}},
        {"LET(f, LAMBDA(y, y), f(Total))", {"Total"}},
        {"LET(f, LAMBDA(y, y), f(Total, Rate))", {}},
        {"LET(n, 5, n(Total))", {}},
        // Function names as values: reported only where a defined name shadows them.
        {"BYROW(Values, MAX)", {"Values", "MAX"}},
        {"BYROW(Values, MIN)", {"Values"}},
        {"_xleta.MAX(Rate)", {"MAX", "Rate"}},
        {"_xleta.MAX(Rate, Total)", {"MAX"}},
        {"_xleta.SUM(Rate)", {}},
        {"Local(Total)", {"Local"}},
        {"Local(Total)", {"Total"}, 7}, // a sheet position past the list sees workbook names only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        auto parsed = parse_formula(c.formula, options.limits);
        ASSERT_TRUE(parsed);
        // The expression is parsed on its own and is not in the snapshot; the analysis supplies
        // the defined names, and the sheet position decides which scoped ones are seen.
        auto names = collect_name_graph_nodes(analysis, c.sheet, NameResolution::FormulaSheet, 0, parsed->expression(),
            NeverCancelled{});
        ASSERT_TRUE(names);
        EXPECT_EQ(*names, c.names);
    }
}

TEST_F(AnalysisTest, CancellingAtEveryPollReturnsNothing)
{
    define("N", "1");
    formula("A1", "N+1");
    formula("B2", "SUM(A1:A3)");
    array_formula("C1:C2", "1");
    FormulaAnalysis reference = analyse();
    // Each round allows one more poll than the last, so the build is stopped at each of its polls
    // in turn. The loop ends with the first build that completes, which must then match the
    // uncancelled reference.
    for (std::uint64_t polls = 0;; ++polls) {
        CountdownCancellation token(polls);
        auto analysis = build_formula_analysis(snapshot, options, token);
        if (!analysis) {
            // An empty result is accepted only if the token really fired, so a build that fails
            // for another reason is caught.
            EXPECT_TRUE(token.shared().is_cancelled()) << polls;
            continue;
        }
        EXPECT_EQ(analysis->parsed_formulas.size(), reference.parsed_formulas.size());
        EXPECT_EQ(analysis->array_ranges, reference.array_ranges);
        // Guards the test itself: a build that hardly polled would finish at once and leave little
        // cancellation to check.
        EXPECT_GT(polls, 5u);
        break;
    }
}

TEST_F(AnalysisTest, RangesDerivedFromTheKeptSnapshotEqualAFreshWalkAfterEachEdit)
{
    // Columns A and B over several blocks, so that edits meet shared blocks,
    // copied ones and splits.
    for (std::uint32_t row = 1; row <= 1500; ++row) {
        workbook::set_cell(snapshot.sheets[0], row, 1, workbook::CellValue::number(row), {});
        workbook::set_cell(snapshot.sheets[0], row * 2, 2, workbook::CellValue::number(row), {});
    }
    number("C5", 1, 1);
    array_formula("E1:F3", "1");
    dynamic_formula("H1", "SEQUENCE(4)", "H1:H4");
    auto walked = collect_snapshot_array_ranges(snapshot, NeverCancelled{});
    ASSERT_TRUE(walked);
    // The snapshot is copied here, so later edits to the fixture's snapshot leave the kept one as
    // the state before the edit, which the derivation compares against.
    KeptArrayRanges kept{std::make_shared<const WorkbookSnapshot>(snapshot),
        std::make_shared<const SnapshotArrayRanges>(std::move(*walked))};
    auto literal = [&](std::uint64_t sheet, std::uint32_t row, std::uint32_t column, double value) {
        workbook::set_cell(snapshot.sheets[sheet], row, column, workbook::CellValue::number(value), {});
    };
    // The edits run in order on one snapshot and build on each other: row 5000 is removed only
    // after an earlier step wrote it, and the spill at M1 stays unrecorded through the next step
    // until it is given M1:M2. Moving or dropping a step can change what the later ones test.
    const struct {
        const char* edit;
        std::function<void()> apply;
        // Whether the first sheet then holds a spill that records no range.
        bool unrecorded = false;
    } edits[] = {
        {"a value changed in place", [&] { literal(0, 700, 1, -1); }},
        {"cells added inside full blocks", [&] { for (std::uint32_t row = 1; row <= 600; ++row) literal(0, row * 2 + 1, 2, 1); }},
        {"the last row of a column raised", [&] { literal(0, 5000, 1, 1); }},
        {"a column beyond the used range", [&] { literal(0, 9, 40, 1); }},
        {"a cell below the last row removed", [&] { workbook::remove_cell(snapshot.sheets[0], 800, 1); }},
        {"the last row of a column removed", [&] { workbook::remove_cell(snapshot.sheets[0], 5000, 1); }},
        {"a column's only cell removed", [&] { workbook::remove_cell(snapshot.sheets[0], 9, 40); }},
        {"a value on another sheet", [&] { literal(1, 2, 7, 3); }},
        {"a plain formula written", [&] { formula("J9", "1+1"); }},
        {"a legacy array added", [&] { array_formula("K2:L9", "2"); }},
        {"a recorded spill changed", [&] { dynamic_formula("H1", "SEQUENCE(6)", "H1:H6"); }},
        {"a spill member cleared", [&] { workbook::remove_cell(snapshot.sheets[0], 3, 5); }},
        {"an array anchor cleared", [&] { workbook::remove_cell(snapshot.sheets[0], 1, 5); }},
        {"a formula turned into a value", [&] { literal(0, 1, 8, 4); }},
        {"nothing changed", [] {}},
        {"a spill recording no range written", [&] { dynamic_formula("M1", "SEQUENCE(2)"); }, true},
        {"a value beside that spill", [&] { literal(0, 1, 14, 2); }, true},
        {"that spill given its range", [&] { dynamic_formula("M1", "SEQUENCE(2)", "M1:M2"); }},
        {"a sheet removed", [&] { snapshot.sheets.erase(snapshot.sheets.begin() + 1); }},
    };
    for (const auto& step : edits) {
        step.apply();
        auto derived = derive_snapshot_array_ranges(snapshot, kept, NeverCancelled{});
        auto fresh = collect_snapshot_array_ranges(snapshot, NeverCancelled{});
        // Stops the test at once, since the checks below read both results and the next step needs
        // this one as its base.
        ASSERT_TRUE(derived && fresh) << step.edit;
        EXPECT_EQ(derived->array_ranges, fresh->array_ranges) << step.edit;
        EXPECT_EQ(derived->column_extents, fresh->column_extents) << step.edit;
        EXPECT_EQ(derived->unrecorded_spills, fresh->unrecorded_spills) << step.edit;
        EXPECT_EQ(fresh->unrecorded_spills.at(0), step.unrecorded) << step.edit;
        // Moves the base forward, so that each derivation covers exactly one edit. Without this
        // the differences would pile up against the first snapshot.
        kept = {std::make_shared<const WorkbookSnapshot>(snapshot),
            std::make_shared<const SnapshotArrayRanges>(std::move(*derived))};
    }
    // Cancelled at any poll, the derivation returns nothing.
    literal(0, 6000, 1, 1);
    for (std::uint64_t polls = 0;; ++polls) {
        CountdownCancellation token(polls);
        auto derived = derive_snapshot_array_ranges(snapshot, kept, token);
        if (!derived) {
            EXPECT_TRUE(token.shared().is_cancelled()) << polls;
            continue;
        }
        EXPECT_EQ(derived->column_extents, collect_snapshot_array_ranges(snapshot, NeverCancelled{})->column_extents);
        break;
    }
}

} // namespace
} // namespace brindlex::calculation::testing
