// The outcomes of the defined-name analysis: the ten kinds with their
// fields, the pre-scan's invalid outcomes, the failures and the limits.
#include "brindlex/calculation/defined_name_analysis/analyzer.h"

#include "analysis_fixture.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

using testing::NameRow;
using testing::workbook_with_names;
using Outcome = DefinedNameOutcome;
using workbook::CellRange;

// Runs the defined-name analysis on small workbooks built in memory and compares whole outcomes
// with expected ones. Table rows pass through expect_cases to analyze, which defines the row's
// formula as the name Target beside the helper names and analyses it with default options. Tests
// of limits and cancellation call analyze_defined_name themselves, because they need their own
// options or poll. The tests at the end go below that entry point: one drives the analyzer state
// through pre-scan and then classification, the other checks how a reference finds its sheet.
std::expected<Outcome, DefinedNameAnalysisError> analyze(const std::string& formula,
                                                         std::optional<workbook::SheetId> sheet = std::nullopt,
                                                         std::vector<NameRow> extra = {})
{
    // Target joins the helper names in one workbook, so a formula can use a helper and a helper
    // can name Target, which is how the circular case is made. The list is a copy, so the caller's
    // names stay unchanged for the next row.
    extra.push_back({"Target", formula});
    auto model = workbook_with_names(extra);
    return analyze_defined_name_with_defaults(model, "Target", sheet);
}

// Leaving out the detail expects an outcome without one, because rows are compared with the whole
// outcome.
Outcome invalid(InvalidReason reason, std::optional<std::string> detail = std::nullopt)
{
    return Outcome{Outcome::Invalid{reason, std::move(detail)}};
}
Outcome unsupported(UnsupportedReason reason, std::optional<std::string> detail = std::nullopt)
{
    return Outcome{Outcome::Unsupported{reason, std::move(detail)}};
}
// The formula is the full text of the definition, not just the dynamic call inside it.
Outcome dynamic(DynamicKind kind, std::string formula) { return Outcome{Outcome::DynamicFormula{kind, formula}}; }
Outcome rectangular(workbook::SheetId sheet, CellRange range) { return Outcome{Outcome::Rectangular{sheet, range}}; }
// Rows come before columns and both count from 1, so cells(1, 2, 1048576, 3) is the whole of
// columns B:C.
CellRange cells(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2)
{
    return CellRange{{r1, c1}, {r2, c2}};
}

struct Case {
    const char* formula;
    Outcome expected;
    // The id of the current sheet, counted from 1; nullopt analyses the name with no current
    // sheet.
    std::optional<workbook::SheetId> sheet = std::nullopt;
};

void expect_cases(std::span<const Case> cases, const std::vector<NameRow>& extra = {})
{
    // A row whose analysis fails ends the whole table, since ASSERT_TRUE returns from this
    // function; a mere mismatch lets the later rows run.
    for (const Case& entry : cases) {
        auto outcome = analyze(entry.formula, entry.sheet, extra);
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on an outcome that holds a value.
        ASSERT_TRUE(outcome.has_value()) << entry.formula << " fails: " << (outcome.error().detail.value_or(""));
        EXPECT_EQ(*outcome, entry.expected) << entry.formula << " (outcome " << outcome->value.index() << ")";
    }
}

TEST(DefinedNameAnalysis, ReferenceOutcomes)
{
    // A sheet prefix wins over the current sheet: Sheet1!A1 stays on sheet 1 even when seen from
    // sheet 2, where a bare A1 lands on sheet 2. A1:B2 and B2:C3 meet in B2 alone, while A1 and C3
    // share no cell and give EmptyReference. Table1[Amount] starts at row 2 because row 1 is the
    // header.
    const Case cases[] = {
        {"Sheet1!$A$1:$B$2", rectangular(1, cells(1, 1, 2, 2))},
        {"Sheet1!A1", rectangular(1, cells(1, 1, 1, 1))},
        {"Sheet1!A1", rectangular(1, cells(1, 1, 1, 1)), 2},
        {"A1", rectangular(2, cells(1, 1, 1, 1)), 2},
        {"Sheet2!B:C", rectangular(2, cells(1, 2, 1048576, 3))},
        {"Sheet1:Sheet3!A1", Outcome{Outcome::ThreeDimensional{1, 3, cells(1, 1, 1, 1)}}},
        {"(Sheet1!A1,Sheet1!C3)",
         Outcome{Outcome::NonRectangular{{OutcomeArea{std::nullopt, 1, cells(1, 1, 1, 1)},
                                          OutcomeArea{std::nullopt, 1, cells(3, 3, 3, 3)}}}}},
        {"Sheet1!A1:B2 Sheet1!B2:C3", rectangular(1, cells(2, 2, 2, 2))},
        {"Sheet1!A1 Sheet1!C3", Outcome{Outcome::EmptyReference{}}},
        {"Sheet1!A1:Other", rectangular(1, cells(1, 1, 3, 3))},
        {"Table1[Amount]", rectangular(1, cells(2, 2, 5, 2))},
        {"(Twice,Twice)", Outcome{Outcome::NonRectangular{{OutcomeArea{std::nullopt, 1, cells(3, 3, 3, 3)},
                                                           OutcomeArea{std::nullopt, 1, cells(3, 3, 3, 3)}}}}},
        {"Sheet2!Local", rectangular(2, cells(5, 5, 5, 5))},
    };
    // Other turns Sheet1!A1:Other into A1:C3. Twice shows that a union keeps duplicates, giving
    // two equal areas. Local belongs to sheet 2 and is reached through its prefix with no current
    // sheet.
    expect_cases(cases, {{"Other", "Sheet1!C3"}, {"Twice", "Sheet1!C3"}, {"Local", "Sheet2!E5", 2}});
}

TEST(DefinedNameAnalysis, ValueAndDynamicOutcomes)
{
    // Shared by two rows: Inc reports the LAMBDA text it leads to, not its own name, so both
    // expect the same detail.
    const std::string lambda = "LAMBDA(x,x+1)";
    // One dynamic part makes a whole union dynamic, and two different kinds make it Mixed, as
    // OFFSET beside INDIRECT does. A bare A1 is ContextDependent here because there is no current
    // sheet to place it on.
    const Case cases[] = {
        {"OFFSET(Sheet1!A1,1,1)", dynamic(DynamicKind::Offset, "OFFSET(Sheet1!A1,1,1)")},
        {"INDIRECT(\"A1\")", dynamic(DynamicKind::Indirect, "INDIRECT(\"A1\")")},
        {"Sheet1!A1#", dynamic(DynamicKind::Spill, "Sheet1!A1#")},
        {"(OFFSET(Sheet1!A1,0,0),INDIRECT(Sheet1!B1))",
         dynamic(DynamicKind::Mixed, "(OFFSET(Sheet1!A1,0,0),INDIRECT(Sheet1!B1))")},
        {"(Sheet1!A1,OFFSET(Sheet1!B1,0,0))", dynamic(DynamicKind::Offset, "(Sheet1!A1,OFFSET(Sheet1!B1,0,0))")},
        {"1+2", Outcome{Outcome::Constant{"1+2"}}},
        {"-5%", Outcome{Outcome::Constant{"-5%"}}},
        {"{1,2;3,4}", Outcome{Outcome::Constant{"{1,2;3,4}"}}},
        {"\"a\"&\"b\"", Outcome{Outcome::Constant{"\"a\"&\"b\""}}},
        {"#N/A", Outcome{Outcome::Constant{"#N/A"}}},
        {"Sheet1!A1+1", unsupported(UnsupportedReason::NonReferenceExpression, "Sheet1!A1+1")},
        {"SUM(Sheet1!A1)", unsupported(UnsupportedReason::NonReferenceExpression, "SUM(Sheet1!A1)")},
        {"INDEX(Sheet1!A1:B2,1,1)", unsupported(UnsupportedReason::ContextDependent, "INDEX(Sheet1!A1:B2,1,1)")},
        {"LET(x,Sheet1!A1,x)", unsupported(UnsupportedReason::ContextDependent, "LET(x,Sheet1!A1,x)")},
        {"A1", unsupported(UnsupportedReason::ContextDependent)},
        {"Table1[[#This Row],[Amount]]", unsupported(UnsupportedReason::ContextDependent)},
        {"[Amount]", unsupported(UnsupportedReason::ContextDependent)},
        // Unquoted, Sheet1:Sheet3!Total and (Sheet1!A1,1) do not parse; these are the reachable forms.
        {"'Sheet1:Sheet3'!Total", unsupported(UnsupportedReason::UnsupportedExpression, "Sheet1:Sheet3")},
        {"LAMBDA(x,x+1)", unsupported(UnsupportedReason::NonReferenceExpression, lambda)},
        {"Inc", unsupported(UnsupportedReason::NonReferenceExpression, lambda)},
        {"Inc(1)", unsupported(UnsupportedReason::NonReferenceExpression, "Inc(1)")},
        {"(Sheet1!A1,One)", invalid(InvalidReason::InvalidReference, "#VALUE!")},
        {"(Sheet1!A1,Sheet1!B1) Sheet2!A1", invalid(InvalidReason::InvalidReference, "#VALUE!")},
    };
    // One is the constant 1, so a union that includes it is no reference and gives #VALUE!.
    expect_cases(cases, {{"Inc", lambda}, {"Total", "Sheet1!A1", 1}, {"One", "1"}});
}

TEST(DefinedNameAnalysis, ExternalReferenceOutcomes)
{
    // A workbook given by number keeps that number as text and has no locator; with no sheet, as
    // in [1]!Total, the target counts as a defined name.
    auto first = analyze("[1]Sheet1!$A$1");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (Outcome{Outcome::ExternalReference{"1", std::nullopt, "Sheet1", std::nullopt,
                                                          ExternalTargetKind::Reference, "$A$1"}}));
    auto second = analyze("[1]!Total");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, (Outcome{Outcome::ExternalReference{"1", std::nullopt, std::nullopt, std::nullopt,
                                                           ExternalTargetKind::DefinedName, "Total"}}));
    auto third = analyze("'C:\\Data\\[Book1.xlsx]Sheet1'!A1:B2");
    ASSERT_TRUE(third.has_value());
    // The path form is checked by field: the folder, with its closing backslash, becomes the
    // locator, and the file name loses its brackets.
    const auto* external = std::get_if<Outcome::ExternalReference>(&third->value);
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(external->workbook, "Book1.xlsx");
    EXPECT_EQ(external->locator, "C:\\Data\\");
    EXPECT_EQ(external->target_text, "A1:B2");
}

TEST(DefinedNameAnalysis, PrescanFindsInvalidDefinitions)
{
    // The pre-scan looks inside formulas that could not yield a reference anyway, so Missing
    // within SUM makes the name invalid. The x bound by LET or LAMBDA is not looked up as a
    // defined name. A missing sheet is reported before the name behind it, so Nosheet!Name gives
    // Nosheet.
    const Case cases[] = {
        {"Other+1", invalid(InvalidReason::CircularReference, "Target")},
        {"SUM(Sheet1!A1,Missing)", invalid(InvalidReason::UnresolvedName, "Missing")},
        {"LET(x,1,x+Sheet1!A1)", unsupported(UnsupportedReason::ContextDependent, "LET(x,1,x+Sheet1!A1)")},
        {"Nosheet!A1", invalid(InvalidReason::InvalidReference, "Nosheet")},
        {"1+#REF!", invalid(InvalidReason::InvalidReference, "#REF!")},
        {"Table1[Nope]", invalid(InvalidReason::InvalidReference, "#REF!")},
        {"Nosuchtable[Col]", invalid(InvalidReason::InvalidReference, "#NAME?")},
        {"ABS(1,2,Missing)", unsupported(UnsupportedReason::NonReferenceExpression, "ABS(1,2,Missing)")},
        {"Sheet1!Missing", invalid(InvalidReason::UnresolvedName, "Missing")},
        {"Nosheet!Name", invalid(InvalidReason::InvalidReference, "Nosheet")},
        {"Broken", invalid(InvalidReason::ParseError, "bytes 2..2 [formula.parse.unexpected_end]: unexpected end of formula")},
        {"LAMBDA(x,x+Missing)", invalid(InvalidReason::UnresolvedName, "Missing")},
        {"Fact", unsupported(UnsupportedReason::NonReferenceExpression, "LAMBDA(n,IF(n<2,1,n*Fact(n-1)))")},
    };
    // Other leads back to Target and closes a cycle, whereas Fact may call itself because the call
    // sits inside its LAMBDA. Broken is two bytes long, so its parse error lies at 2..2, the end
    // of the text, and passes on to Target.
    expect_cases(cases, {{"Other", "Target"}, {"Broken", "1+"}, {"Fact", "LAMBDA(n,IF(n<2,1,n*Fact(n-1)))"}});
}

TEST(DefinedNameAnalysis, LookupAndCurrentSheet)
{
    // Sales is visible from sheet 2 alone, although its cell is on Sheet1. Both exists twice: from
    // sheet 2 the sheet's own definition hides the workbook-wide one.
    auto model = workbook_with_names({{"Sales", "Sheet1!A1", 2}, {"Both", "Sheet2!B2", 2}, {"Both", "Sheet1!C3"}});
    EXPECT_EQ(analyze_defined_name_with_defaults(model, "Sales", std::nullopt).value(), Outcome{Outcome::NotFound{}});
    EXPECT_EQ(analyze_defined_name_with_defaults(model, "Sales", 1).value(), Outcome{Outcome::NotFound{}});
    EXPECT_EQ(analyze_defined_name_with_defaults(model, "sales", 2).value(), rectangular(1, cells(1, 1, 1, 1)));
    EXPECT_EQ(analyze_defined_name_with_defaults(model, "Both", 2).value(), rectangular(2, cells(2, 2, 2, 2)));
    EXPECT_EQ(analyze_defined_name_with_defaults(model, "Both", std::nullopt).value(),
              rectangular(1, cells(3, 3, 3, 3)));
    // A current sheet that does not exist is an error, not NotFound, even though the workbook-wide
    // Both could have been found.
    auto unknown = analyze_defined_name_with_defaults(model, "Both", 7);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(),
              (DefinedNameAnalysisError{DefinedNameAnalysisErrorKind::UnknownCurrentSheet, std::nullopt, "7"}));
    EXPECT_EQ(defined_name_error_code(unknown.error().kind), "defined_name.unknown_current_sheet");
    EXPECT_EQ(defined_name_error_message(unknown.error().kind), "current sheet does not exist in the workbook");
}

TEST(DefinedNameAnalysis, LimitsAndCancellation)
{
    // Analyses the first name of the list and expects the given limit to stop it, with the limit's
    // name as the detail.
    auto fail = [](std::vector<NameRow> names, DefinedNameAnalysisOptions options, AnalysisLimitKind kind) {
        auto model = workbook_with_names(names);
        auto outcome = analyze_defined_name(model, names.front().name, std::nullopt, options,
                                            CancellationPoll(NeverCancelled{}));
        ASSERT_FALSE(outcome.has_value()) << analysis_limit_name(kind);
        EXPECT_EQ(outcome.error(), analysis_limit_error(kind));
        EXPECT_EQ(outcome.error().detail, std::string(analysis_limit_name(kind)));
    };
    DefinedNameAnalysisOptions small;
    // Sheet1!A1 is nine bytes long, over the four allowed.
    small.calculation.limits.max_formula_source_bytes = 4;
    fail({{"Long", "Sheet1!A1"}}, small, AnalysisLimitKind::FormulaSourceBytes);

    std::vector<NameRow> chain;
    // Makes 258 definitions, Chain0 to Chain257, which is more than the default depth of 256.
    for (int i = 0; i <= 257; ++i)
        chain.push_back({"Chain" + std::to_string(i), "Chain" + std::to_string(i + 1)});
    // Ends the chain in a real reference, so that depth is the one thing that can fail.
    chain.back().formula = "Sheet1!A1";
    fail(chain, {}, AnalysisLimitKind::NameChainDepth);

    DefinedNameAnalysisOptions budget;
    budget.limits.max_scan_nodes = 3;
    fail({{"Sum", "1+2+3"}}, budget, AnalysisLimitKind::ScanNodes);

    DefinedNameAnalysisOptions areas;
    areas.calculation.limits.max_reference_areas = 2;
    fail({{"Many", "(Sheet1!A1,Sheet1!A2,Sheet1!A3)"}}, areas, AnalysisLimitKind::ReferenceAreas);

    DefinedNameAnalysisOptions work;
    // Two areas against two areas make four pairs to intersect, one more than the limit.
    work.calculation.limits.max_function_iterations = 3;
    fail({{"Meet", "(Sheet1!A1,Sheet1!A2) (Sheet1!A1,Sheet1!A2)"}}, work, AnalysisLimitKind::FunctionIterations);

    DefinedNameAnalysisOptions tokens;
    tokens.calculation.limits.max_formula_tokens = 2;
    fail({{"Tokens", "1+2+3"}}, tokens, AnalysisLimitKind::FormulaTokens);

    SharedCancellationFlag flag;
    // Raised before the analysis starts, so it is already set at the first poll.
    flag.request_cancellation();
    auto model = workbook_with_names({{"Any", "Sheet1!A1"}});
    auto cancelled = analyze_defined_name(model, "Any", std::nullopt, {}, CancellationPoll(flag));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), analysis_cancelled());
    EXPECT_EQ(defined_name_error_code(cancelled.error().kind), "defined_name.cancelled");
    EXPECT_EQ(defined_name_error_message(cancelled.error().kind), "defined-name analysis was cancelled");
}

// Cancelled at each poll in turn, the analysis reports "defined_name.cancelled"
// until it has polls enough to finish, and then gives the uncancelled outcome.
TEST(DefinedNameAnalysis, CancelledAtEveryPoll)
{
    // Target reaches a constant, a union and a dynamic formula, so cancellation can strike while
    // different definitions are being worked on.
    auto model = workbook_with_names({{"Target", "IF(Flag,Left,Right)"},
                                      {"Flag", "TRUE"},
                                      {"Left", "(Sheet1!A1,Sheet1!B2:C3)"},
                                      {"Right", "OFFSET(Sheet1!A1,1,1)"}});
    auto expected = analyze_defined_name(model, "Target", std::nullopt, {}, CancellationPoll(NeverCancelled{}));
    ASSERT_TRUE(expected.has_value());
    std::uint64_t polls = 0;
    // Each round starts a new analysis that is allowed one more poll than the last; the first to
    // finish must match the uncancelled outcome.
    for (;; ++polls) {
        // Stops the test if cancellation keeps being reported, since the loop has no other bound.
        ASSERT_LT(polls, 10'000u) << "the analysis never finished";
        CountdownCancellation countdown(polls);
        auto outcome = analyze_defined_name(model, "Target", std::nullopt, {}, CancellationPoll(countdown));
        if (outcome.has_value()) {
            EXPECT_EQ(*outcome, *expected);
            break;
        }
        EXPECT_EQ(outcome.error(), analysis_cancelled()) << "at poll " << polls;
    }
    // The break skips the increment, so polls equals the number of cancelled runs, here at least
    // three.
    EXPECT_GT(polls, 2u) << "the analysis should poll in each of its phases";
}

TEST(DefinedNameAnalysis, ValueNames)
{
    // One value from each of four enums is checked, so a change to another value's name would not
    // show here.
    EXPECT_EQ(dynamic_kind_name(DynamicKind::Mixed), "mixed");
    EXPECT_EQ(external_target_kind_name(ExternalTargetKind::StructuredReference), "structured_reference");
    EXPECT_EQ(invalid_reason_name(InvalidReason::CircularReference), "circular_reference");
    EXPECT_EQ(unsupported_reason_name(UnsupportedReason::ContextDependent), "context_dependent");
}

} // namespace
} // namespace brindlex::calculation

namespace brindlex::calculation {
namespace {

// Both phases share one parse per definition, and a name met twice is
// classified once per current sheet.
TEST(DefinedNameAnalyzerState, DefinitionsAreParsedAndClassifiedOnce)
{
    // Definitions are addressed by position below: 0 is Target and 1 is Twice.
    auto model = testing::workbook_with_names({{"Target", "(Twice,Twice)"}, {"Twice", "Sheet1!C3"}});
    DefinedNameAnalyzer analyzer(model, {}, CancellationPoll(NeverCancelled{}));
    // The pre-scan must come first, as it fills the parse cache that classification then reuses;
    // nullopt means it found nothing invalid.
    ASSERT_EQ(prescan_definition(analyzer, std::nullopt, 0, 1).value(), std::nullopt);
    EXPECT_EQ(analyzer.parse_cache.size(), 2u);
    // The budget counts down, so its value between the phases lets the later subtraction give the
    // cost of classification alone.
    const std::uint64_t after_prescan = analyzer.scan_budget;
    auto classification = classify_definition(analyzer, std::nullopt, 0, 1).value();
    // Still two entries, so classification added no parse of its own.
    EXPECT_EQ(analyzer.parse_cache.size(), 2u);
    EXPECT_TRUE(analyzer.memo.contains(DefinitionKey{1, std::nullopt}));
    // Target's union and parentheses, its two names, Twice's reference once.
    EXPECT_EQ(after_prescan - analyzer.scan_budget, 5u);
    const auto* references = std::get_if<Classification::References>(&classification.value);
    ASSERT_NE(references, nullptr);
    // Remembering Twice saves work but does not merge its uses: each still adds its area.
    EXPECT_EQ(references->areas->size(), 2u);
}

TEST(ReferenceSheet, PrefixThenTheSheetTheDefinitionIsSeenFrom)
{
    const workbook::WorkbookModel model = workbook_with_names({});
    struct Case {
        // Sheets are positions from 0 here, not the ids from 1 used above, so Sheet2 is 1.
        std::optional<std::string> prefix;
        std::optional<std::uint64_t> current_sheet;
        std::expected<std::uint64_t, ReferenceSheetMiss> sheet;
    };
    // A prefix wins over the current sheet, and an unknown prefix does not fall back to it:
    // Missing seen from sheet 0 is UnknownSheet.
    const Case cases[] = {
        {"Sheet2", std::nullopt, 1},
        {"Sheet3", 0, 2},
        {std::nullopt, 1, 1},
        {"Missing", 0, std::unexpected(ReferenceSheetMiss::UnknownSheet)},
        {std::nullopt, std::nullopt, std::unexpected(ReferenceSheetMiss::NoCurrentSheet)},
    };
    for (const Case& entry : cases) {
        ReferenceSyntax reference;
        reference.first_sheet = entry.prefix;
        EXPECT_EQ(reference_sheet(model, reference, entry.current_sheet), entry.sheet)
            << entry.prefix.value_or("(none)");
    }
}

} // namespace
} // namespace brindlex::calculation
