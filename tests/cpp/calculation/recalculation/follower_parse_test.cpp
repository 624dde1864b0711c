// Followers of a shared formula sharing their anchor's parse: a workbook of
// shared-formula groups calculates exactly as its twin whose followers are
// ordinary formulas with the same texts (each parsed on its own), and only the
// followers whose moved tree is their own text's tree share it.
#include "brindlex/calculation/recalculation/follower_parse.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/session/calculation_session.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"
#include "calculation/recalculation/calc_fixture.h"
#include "support/zip_builder.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

/// One shared-formula group: its anchor, range and text; followers whose text
/// is not the shifted anchor text (`own_texts`); how many followers share.
struct GroupCase {
    const char* name;
    const char* anchor;
    const char* range;
    std::string text;
    std::size_t shared;
    std::vector<std::pair<const char*, const char*>> own_texts = {};
};

std::vector<GroupCase> group_cases()
{
    return {
        {"relative", "C2", "C2:C8", "A1*2+B2", 6},
        {"mixed $ over a block", "D2", "D2:F5", "$A$1+A$2+$B3*A2", 11},
        {"absolute", "G2", "G2:G5", "$A$1*$B$2", 3},
        {"ranges in functions", "H2", "H2:H6", "SUM($A$1:A2)+COUNT(A1:B3)/MAX(B2:B4)", 4},
        {"anchor inside its range", "I3", "I2:I5", "A2+1", 2}, // I2 comes before its anchor
        // At the last column the moved reference leaves the grid: the
        // followers there hold what an edit leaves, #REF!.
        {"at the grid's edge", "XFC1", "XFC1:XFD2", "XFD1+A1", 1, {{"XFD1", "#REF!+B1"}, {"XFD2", "#REF!+B2"}}},
        {"another sheet", "J2", "J2:J5", "Sheet2!A1*2+'Sheet2'!$A$1", 3},
        {"3-D reference", "K2", "K2:K4", "SUM(Sheet1:Sheet2!A1)", 0},
        {"whole columns", "L2", "L2:L4", "SUM(A:A)+A2", 0},
        {"defined name", "M2", "M2:M4", "A1*Rate", 0},
        {"LET", "N2", "N2:N4", "LET(x,A1,x*2)", 0},
        {"lower case reference", "O2", "O2:O4", "a1*2", 0},
        {"follower edited since", "P2", "P2:P4", "A1+1", 1, {{"P3", "A9+1"}}},
        {"cell-like texts and names", "Q2", "Q2:Q4", "\"A1\"&A1&LOG10(B1)", 2},
        {"array operations", "R2", "R2:R4", "SUM(A1:A3*B1:B3)", 2},
        {"INDIRECT and OFFSET", "S2", "S2:S4", "INDIRECT(\"A\"&ROW())+OFFSET(A1,1,0)", 2},
        {"syntax error", "T2", "T2:T4", "A1+", 0},
        {"unknown function", "U2", "U2:U4", "NOSUCH(A1)", 0},
        {"chain through the group", "V2", "V2:V6", "V1+A2", 4},
        {"unions and intersections", "W2", "W2:W4", "SUM((A1,B2))+SUM(A1:B3 B2:B4)", 2},
    };
}

class FollowerParse : public CalcTest {
protected:
    FollowerParse()
    {
        for (std::uint32_t row = 1; row <= 40; ++row) {
            const std::string r = std::to_string(row);
            number("A" + r, row);
            number("B" + r, row * 0.5 + 0.25);
            number("A" + r, row * 3.0, 1);
        }
        define("Rate", "0.1");
    }

    /// Stores the group: the anchor with its range, each other cell of the
    /// range a follower with the anchor's text shifted to it.
    void shared_group(const GroupCase& group, std::uint32_t index)
    {
        const std::string_view range = group.range;
        const FormulaKey anchor = cell(group.anchor);
        const FormulaKey first = cell(range.substr(0, range.find(':')));
        const FormulaKey last = cell(range.substr(range.find(':') + 1));
        const workbook::CellRange cells{{first.row, first.column}, {last.row, last.column}};
        store(anchor, workbook::FormulaCell{workbook::SavedResultMissing{},
                          workbook::new_formula_text(group.text).value(),
                          workbook::SharedFormula{index, std::nullopt, cells}});
        for (std::uint32_t row = first.row; row <= last.row; ++row) {
            for (std::uint32_t column = first.column; column <= last.column; ++column) {
                if (row == anchor.row && column == anchor.column)
                    continue;
                std::string text;
                const bool shifted = xlsx::shift_formula_references(group.text,
                    std::int64_t{row} - anchor.row, std::int64_t{column} - anchor.column, text);
                for (const auto& [a1, own] : group.own_texts)
                    if (cell(a1) == FormulaKey{0, row, column})
                        text = own;
                ASSERT_TRUE(shifted || !group.own_texts.empty()) << group.name;
                store(FormulaKey{0, row, column},
                    workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
                        workbook::SharedFormula{index, workbook::CellAddress{anchor.row, anchor.column}, std::nullopt}});
            }
        }
    }

    /// Stores the cells of the range as ordinary formulas, each the text of
    /// the range's first cell copied to it (the references moved), as most
    /// writers store a column or row of copies.
    void copied_block(const GroupCase& copies)
    {
        const std::string_view range = copies.range;
        const FormulaKey first = cell(range.substr(0, range.find(':')));
        const FormulaKey last = cell(range.substr(range.find(':') + 1));
        for (std::uint32_t row = first.row; row <= last.row; ++row) {
            for (std::uint32_t column = first.column; column <= last.column; ++column) {
                std::string text;
                const bool shifted = xlsx::shift_formula_references(copies.text, std::int64_t{row} - first.row,
                    std::int64_t{column} - first.column, text);
                for (const auto& [a1, own] : copies.own_texts)
                    if (cell(a1) == FormulaKey{0, row, column})
                        text = own;
                ASSERT_TRUE(shifted || !copies.own_texts.empty()) << copies.name;
                store(FormulaKey{0, row, column},
                    workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
                        workbook::NormalFormula{}});
            }
        }
    }

    /// The same workbook with every shared formula an ordinary one of the
    /// same text, each parsed on its own: a text that parses gets trailing
    /// white space unlike that of the last such cell in its column and in its
    /// row, so that no cell is the copy of one before it.
    static WorkbookSnapshot plain_twin(const WorkbookSnapshot& shared)
    {
        WorkbookSnapshot plain = shared;
        for (workbook::Sheet& sheet : plain.sheets) {
            std::vector<std::pair<FormulaKey, workbook::FormulaCell>> formulas;
            sheet.cells.for_each([&](const workbook::CellView& view) {
                if (view.is_formula())
                    formulas.emplace_back(FormulaKey{0, view.row(), view.column()}, view.formula());
            });
            std::map<std::uint32_t, std::size_t> column_spaces;
            std::map<std::uint32_t, std::size_t> row_spaces;
            for (auto& [key, formula] : formulas) {
                if (std::holds_alternative<workbook::SharedFormula>(formula.kind))
                    formula.kind = workbook::NormalFormula{};
                if (!formula.text)
                    continue;
                const std::string text(formula.text->view());
                if (!parse_formula(text, CalculationLimits{}))
                    continue;
                std::size_t spaces = 0;
                while ((column_spaces.contains(key.column) && column_spaces[key.column] == spaces)
                    || (row_spaces.contains(key.row) && row_spaces[key.row] == spaces))
                    ++spaces;
                column_spaces[key.column] = spaces;
                row_spaces[key.row] = spaces;
                formula.text = workbook::new_formula_text(text + std::string(spaces, ' ')).value();
            }
            for (auto& [key, formula] : formulas)
                workbook::set_cell(sheet, key.row, key.column, std::move(formula), workbook::NumberFormat{});
        }
        return plain;
    }

    static FormulaAnalysis calculated(const WorkbookSnapshot& workbook, const CalculationOptions& options)
    {
        auto result = run_full_calculation(workbook, options, NeverCancelled{});
        EXPECT_TRUE(result.has_value());
        return result ? std::move(result->analysis) : FormulaAnalysis{};
    }

    /// An initial run and one after an input edit, committed in turn: the
    /// deltas and the installed results.
    static std::pair<std::vector<CalculationDelta>, std::shared_ptr<const CalculationResult>> session_of(
        WorkbookSnapshot workbook, const CalculationOptions& options)
    {
        CalculationSessionState state;
        std::vector<CalculationDelta> deltas;
        auto step = [&] {
            auto plan = plan_calculation(state, workbook, CalculationMode::Auto, options, SharedCancellationFlag());
            ASSERT_TRUE(plan.has_value());
            auto run = run_calculation(std::move(*plan));
            ASSERT_TRUE(run.has_value());
            auto delta = commit_calculation(state, workbook.semantic_revision, std::move(*run));
            ASSERT_TRUE(delta.has_value());
            deltas.push_back(*delta);
        };
        step();
        workbook::set_cell(workbook.sheets[0], 2, 1, workbook::CellValue::number(9), workbook::NumberFormat{});
        workbook.semantic_revision = 1;
        mark_changed_cells(state, workbook, {{workbook.sheets[0].id, 2, 1}});
        step();
        return {std::move(deltas), state.installed};
    }

    static void expect_same_calculation(const FormulaAnalysis& shared, const FormulaAnalysis& plain)
    {
        EXPECT_EQ(shared.formula_values(), plain.formula_values());
        EXPECT_EQ(shared.formula_decimals(), plain.formula_decimals());
        EXPECT_EQ(shared.dependencies, plain.dependencies);
        EXPECT_EQ(shared.parse_errors, plain.parse_errors);
        EXPECT_EQ(shared.circular_cells, plain.circular_cells);
        EXPECT_EQ(shared.blocked_cells, plain.blocked_cells);
        EXPECT_EQ(shared.name_cycle_cells, plain.name_cycle_cells);
        EXPECT_EQ(shared.evaluated_formula_count, plain.evaluated_formula_count);
        EXPECT_EQ(shared.parsed_formulas.size(), plain.parsed_formulas.size());
    }

    /// The cells of `range` (all cells when none) that took the anchor's tree, moved.
    static std::size_t moved_parses(const FormulaAnalysis& analysis, FormulaKey anchor, std::string_view range = {})
    {
        auto own = analysis.parsed_formulas.find(anchor);
        if (own == analysis.parsed_formulas.end())
            return 0;
        const FormulaKey first = range.empty() ? FormulaKey{} : cell(range.substr(0, range.find(':')));
        const FormulaKey last = range.empty() ? FormulaKey{0, workbook::max_row, workbook::max_column}
                                              : cell(range.substr(range.find(':') + 1));
        std::size_t moved = 0;
        for (const auto& [key, parsed] : analysis.parsed_formulas)
            if (key != anchor && &parsed.expression() == &own->second.expression()
                && !parsed.reference_offset().is_zero() && key.row >= first.row && key.row <= last.row
                && key.column >= first.column && key.column <= last.column)
                ++moved;
        return moved;
    }
};

TEST_F(FollowerParse, SharedTreesCalculateAsEachFollowersOwnParse)
{
    const std::vector<GroupCase> cases = group_cases();
    for (std::uint32_t index = 0; index < cases.size(); ++index)
        shared_group(cases[index], index);
    const FormulaAnalysis shared = calculated(snapshot, options);
    const WorkbookSnapshot plain_workbook = plain_twin(snapshot);
    const FormulaAnalysis plain = calculated(plain_workbook, options);
    expect_same_calculation(shared, plain);
    for (const GroupCase& group : cases) {
        EXPECT_EQ(moved_parses(shared, cell(group.anchor), group.range), group.shared) << group.name;
        EXPECT_EQ(moved_parses(plain, cell(group.anchor)), 0u) << group.name;
    }

    // The table holds what it is meant to cover.
    EXPECT_EQ(value_at(shared, "C8"), n(7 * 2 + 8 * 0.5 + 0.25));
    EXPECT_EQ(value_at(shared, "F5"), n(1 + 3.25 + 3.25 * 10.75)); // $A$1+C$2+$B6*C5
    EXPECT_EQ(value_at(shared, "I2"), n(2));
    EXPECT_EQ(value_at(shared, "XFD1"), RuntimeValue::error(FormulaError::Ref));
    EXPECT_EQ(value_at(shared, "J5"), n(4 * 3 * 2 + 3));
    EXPECT_EQ(value_at(shared, "S4"), n(4 + 4));
    EXPECT_EQ(value_at(shared, "V6"), n(2 + 3 + 4 + 5 + 6));
    EXPECT_TRUE(shared.parse_errors.contains(cell("T4")));
}

TEST_F(FollowerParse, SharedTreesGiveTheSameResultsAndDeltasAfterAnEdit)
{
    const std::vector<GroupCase> cases = group_cases();
    for (std::uint32_t index = 0; index < cases.size(); ++index)
        shared_group(cases[index], index);
    const auto [shared_deltas, shared] = session_of(snapshot, options);
    const auto [plain_deltas, plain] = session_of(plain_twin(snapshot), options);
    ASSERT_EQ(shared_deltas.size(), 2u);
    EXPECT_EQ(shared_deltas, plain_deltas);
    ASSERT_TRUE(shared && plain);
    EXPECT_EQ(shared->formula_results, plain->formula_results);
    EXPECT_EQ(shared->materialized_cells, plain->materialized_cells);
    EXPECT_EQ(shared->decimals, plain->decimals);
    EXPECT_FALSE(shared_deltas[1].changed_cells.empty());
}

/// Blocks of ordinary formulas copied from their first cell: the copies that
/// take the first cell's tree moved, and those that parse their own text.
std::vector<GroupCase> copy_cases()
{
    return {
        {"down", "C2", "C2:C6", "A1*2+B2", 4},
        {"absolute parts", "D2", "D2:D6", "$A$1*A2+B$1", 4},
        {"areas", "E2", "E2:E6", "SUM(A1:B3)+AVERAGE($A$1:A2)*COUNT(B2:B4)", 4},
        {"another sheet", "F2", "F2:F6", "Sheet2!A1*2+'Sheet2'!$A$1", 4},
        {"across", "C20", "C20:H20", "A1+B$2*$A3", 5},
        {"moved off the grid", "XFB1", "XFB1:XFD1", "XFC1+A1", 1, {{"XFD1", "#REF!+C1"}}},
        // The copies' texts as written: the shift would write them canonical.
        {"lower case", "G2", "G2:G6", "a1*2", 0, {{"G2", "a1*2"}, {"G3", "a2*2"}, {"G4", "a3*2"}, {"G5", "a4*2"}, {"G6", "a5*2"}}},
        {"leading zero", "H2", "H2:H6", "A01*2", 0, {{"H2", "A01*2"}, {"H3", "A02*2"}, {"H4", "A03*2"}, {"H5", "A04*2"}, {"H6", "A05*2"}}},
        {"defined name", "I2", "I2:I6", "A1*Rate", 0},
        {"LET", "J2", "J2:J6", "LET(x,A1,x*2)", 0},
        {"LAMBDA", "K2", "K2:K6", "LAMBDA(x,x*2)(A1)", 0},
        // L4 differs elsewhere: it parses its own text, and L5 (not a copy
        // of L4) too; only L3 takes L2's tree.
        {"differs elsewhere", "L2", "L2:L6", "A1+1", 1, {{"L4", "A3+2"}}},
        // Quoted texts, with quotes and references inside, are copied byte
        // for byte; M4's other text keeps it, and M5 after it, on its own
        // parse, and M6 takes M5's tree.
        {"quoted texts", "M2", "M2:M6", "IF(A1>2,\"big \"\"A1\"\"\",\"B2\")&COUNTIF(A1:A5,\"k\")", 1,
            {{"M4", "IF(A3>2,\"big \"\"A1\"\"\",\"B2\")&COUNTIF(A3:A7,\"K\")"}}},
        {"quoted texts in every copy", "N2", "N2:N6", "\"x\"&A1&\"\"&\"y\"\"\"&B2", 4},
    };
}

TEST_F(FollowerParse, CopiedFormulasCalculateAsEachCellsOwnParse)
{
    for (const GroupCase& copies : copy_cases())
        copied_block(copies);
    const FormulaAnalysis copied = calculated(snapshot, options);
    const WorkbookSnapshot plain_workbook = plain_twin(snapshot);
    const FormulaAnalysis plain = calculated(plain_workbook, options);
    expect_same_calculation(copied, plain);
    for (const GroupCase& copies : copy_cases()) {
        EXPECT_EQ(moved_parses(copied, cell(copies.anchor)), copies.shared) << copies.name;
        EXPECT_EQ(moved_parses(plain, cell(copies.anchor)), 0u) << copies.name;
    }
    EXPECT_EQ(moved_parses(copied, cell("L5")), 1u);
    EXPECT_EQ(moved_parses(copied, cell("M4")), 0u);
    EXPECT_EQ(moved_parses(copied, cell("M5")), 1u);

    // The table holds what it is meant to cover.
    EXPECT_EQ(value_at(copied, "C6"), n(5 * 2 + 6 * 0.5 + 0.25));
    EXPECT_EQ(value_at(copied, "D6"), n(1 * 6 + 0.75));
    EXPECT_EQ(value_at(copied, "F6"), n(15 * 2 + 3));
    EXPECT_EQ(value_at(copied, "XFD1"), RuntimeValue::error(FormulaError::Ref));
    EXPECT_EQ(value_at(copied, "H6"), n(10));
    EXPECT_EQ(value_at(copied, "L6"), n(6));

    const auto [copied_deltas, copied_results] = session_of(snapshot, options);
    const auto [plain_deltas, plain_results] = session_of(plain_workbook, options);
    EXPECT_EQ(copied_deltas, plain_deltas);
    ASSERT_TRUE(copied_results && plain_results);
    EXPECT_EQ(copied_results->formula_results, plain_results->formula_results);
    EXPECT_FALSE(copied_deltas[1].changed_cells.empty());
}

// A cell the store holds no template for asks its column's last own parse:
// it takes that tree, moved, only where its text is that parse's with the
// references moved, whichever test (the quoted texts, the tree, its spans)
// tells the others apart.
TEST_F(FollowerParse, ACopyOfItsColumnsLastParseTakesItsTreeOnlyWhereTheTextsAgree)
{
    EvaluationContext context;
    context.snapshot = &snapshot;
    struct Case {
        const char* anchor;
        const char* cell;
        bool shares;
    };
    const Case cases[] = {
        {"\"x\"&A1&\"\"&\"y\"\"\"&B2", "\"x\"&A2&\"\"&\"y\"\"\"&B3", true},
        {"IF(A1>2,\"A1\",\"B2\")&\"\"", "IF(A2>2,\"A1\",\"B2\")&\"\"", true},
        {"A1&\"b\"", "A2&\"b\"", true},
        {"SUM($B$1:$O$1)+A1", "SUM($B$1:$O$1)+A2", true},
        {"IF(A1>2,\"A1\",\"B2\")", "IF(A2>2,\"A2\",\"B3\")", false},
        {"COUNTIF($B$1:$O$1,\"k1\")", "COUNTIF($B$1:$O$1,\"k2\")", false},
        {"COUNTIF($B$1:$O$1,\"k1\")", "COUNTIF($B$1:$O$1,\"K1\")", false},
        {"\"a\"&A1", "\"a\"&A2&\"\"", false},
        {"\"a\"&A1&\"\"", "\"a\"&A2", false},
        {"COUNTIF($G:$G,1)+A1", "COUNTIF($G:$G,1)+A2", false},
        {"COUNTIF($1:$1,\"k\")", "COUNTIF($1:$1,\"k\")", false},
        {"A1*Rate", "A2*Rate", false},
        {"a1*2", "a2*2", false},
        {"A1*2", "A2*3", false},
    };
    for (const Case& test : cases) {
        FollowerParses followers(context);
        auto anchor = parse_formula(test.anchor, options.limits);
        ASSERT_TRUE(anchor.has_value()) << test.anchor;
        followers.note_own_parse(0, 1, 3, *anchor);
        const std::optional<ParsedFormula> moved = followers.moved_copy(0, 2, 3, test.cell);
        ASSERT_EQ(moved.has_value(), test.shares) << test.anchor << " " << test.cell;
        if (moved) {
            EXPECT_EQ(&moved->expression(), &anchor->expression()) << test.cell;
            EXPECT_EQ(moved->reference_offset().rows, 1) << test.cell;
        }
    }
}

TEST_F(FollowerParse, FollowersReadFromAPackageShareTheirAnchorsTree)
{
    // Column B: B1 anchors B1:B100 with A1*2+$A$1; column C a running total.
    std::string rows;
    for (std::uint32_t row = 1; row <= 100; ++row) {
        const std::string r = std::to_string(row);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c>";
        rows += row == 1 ? "<c r=\"B1\"><f t=\"shared\" ref=\"B1:B100\" si=\"0\">A1*2+$A$1</f></c>"
                           "<c r=\"C1\"><f t=\"shared\" ref=\"C1:C100\" si=\"1\">SUM($B$1:B1)</f></c>"
                         : "<c r=\"B" + r + "\"><f t=\"shared\" si=\"0\"/></c><c r=\"C" + r
                + "\"><f t=\"shared\" si=\"1\"/></c>";
        rows += "</row>";
    }
    xlsx::testing::TestPackage package = xlsx::testing::TestPackage::minimal();
    package.set("xl/worksheets/sheet1.xml",
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows
            + "</sheetData></worksheet>");
    auto loaded = xlsx::load_package_bytes(package.zip(), xlsx::ReadLimits{});
    ASSERT_TRUE(loaded.has_value());
    const WorkbookSnapshot& workbook = loaded->workbook;
    const FormulaAnalysis shared = calculated(workbook, options);
    const FormulaAnalysis plain = calculated(plain_twin(workbook), options);
    expect_same_calculation(shared, plain);
    EXPECT_EQ(moved_parses(shared, cell("B1")), 99u);
    EXPECT_EQ(moved_parses(shared, cell("C1")), 99u);
    EXPECT_EQ(value_at(shared, "B100"), n(201));
    EXPECT_EQ(value_at(shared, "C100"), n(100 * 101 + 100));
}

} // namespace
} // namespace brindlex::calculation::testing
