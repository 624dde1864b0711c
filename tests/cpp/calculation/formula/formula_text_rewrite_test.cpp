// One formula rewritten for a sheet, table or column rename: exact output
// texts, quoting and escapes, untouched external references, formulas that
// do not parse, and the four shared limits.
#include "brindlex/calculation/formula/formula_text_rewrite.h"

#include "brindlex/calculation/formula/parser.h"

#include <gtest/gtest.h>

#include <limits>

namespace brindlex::calculation {
namespace {

// "=" marks an unchanged result, "parse_failed", "cancelled" or
// "limit <kind> <actual> <limit>" a failure; anything else is the new text.
std::string text_rewrite_outcome(std::string_view text, const FormulaRewriteRequest& request, RewriteControl& control)
{
    // A success holds an optional text, and an empty optional means that nothing had to change.
    // Hence the double dereference below: one for the result, one for the optional.
    auto result = rewrite_formula_text(text, request, control);
    if (result)
        return *result ? **result : std::string("=");
    const FormulaRewriteError& error = result.error();
    if (std::holds_alternative<RewriteParseFailed>(error))
        return "parse_failed";
    if (std::holds_alternative<RewriteCancelled>(error))
        return "cancelled";
    // The actual count comes before the limit, so "limit ast_nodes 6 5" means that six nodes were
    // needed and five allowed.
    if (const auto* limit = std::get_if<RewriteLimitExceeded>(&error))
        return "limit " + std::string(rewrite_limit_kind_text(limit->kind)) + " " + std::to_string(limit->actual) + " " +
               std::to_string(limit->limit);
    // No table row expects this text, so an error of the remaining kind shows up as a plain
    // mismatch.
    return "source_edit_failed";
}

// Uses a fresh control for each call, so counters start anew and no formula is charged for an
// earlier one. Tests about limits, batches or cancellation pass their own control to the other
// overload.
std::string text_rewrite_outcome(std::string_view text, const FormulaRewriteRequest& request)
{
    RewriteControl control;
    return text_rewrite_outcome(text, request, control);
}

// A sheet rename needs no table, so the table name stays empty and the formula counts as outside
// any table.
FormulaRewriteRequest sheet_rename(std::string_view old_name, std::string_view new_name)
{
    return FormulaRewriteRequest{RewriteMode::SheetRename, old_name, new_name, {}, InsideTable::No};
}

// The expected string uses the notation of text_rewrite_outcome, so "=" stands for an unchanged
// formula and not for a formula text.
struct RewriteCase {
    const char* old_name;
    const char* new_name;
    const char* text;
    const char* expected;
};

TEST(FormulaTextRewrite, SheetRenames)
{
    // Matching ignores case, and only the sheet prefix is replaced: spacing, letter case and "$"
    // elsewhere survive. Quotes already present are kept even when the new name needs none, as in
    // 'Ann'!A1+1. A bare prefix gains quotes when the new name demands them: "Q4" reads as a cell
    // and is quoted, while "XFE1" lies one column past XFD and stays bare. A span whose two ends
    // are quoted separately keeps them separate.
    const RewriteCase cases[] = {
        {"Sheet1", "My Sheet", "Sheet1!A1", "'My Sheet'!A1"},
        {"Sheet1", "My Sheet", "'Sheet1'!A1", "'My Sheet'!A1"},
        {"Sheet1", "My Sheet", "sheet1!A1", "'My Sheet'!A1"},
        {"Sheet1", "My Sheet", "sum( Sheet1!a1:b$2 , 2 )", "sum( 'My Sheet'!a1:b$2 , 2 )"},
        {"Sheet1", "My Sheet", "Sheet1!Total*Sheet1!$C:$D", "'My Sheet'!Total*'My Sheet'!$C:$D"},
        {"Sheet1", "Bob's", "Sheet1!A1", "'Bob''s'!A1"},
        {"Sheet1", "Bob's", "'Sheet1'!A1", "'Bob''s'!A1"},
        {"Bob's", "Ann", "'Bob''s'!A1+1", "'Ann'!A1+1"},
        {"Sheet1", "2024", "Sheet1!A1", "'2024'!A1"},
        {"Sheet1", "Data_1.x", "Sheet1!A1", "Data_1.x!A1"},
        {"Sheet1", "Ann\xC3\xA9" "e", "Sheet1!A1", "Ann\xC3\xA9" "e!A1"},
        // Names a reader takes for a cell or a logical value are quoted too.
        {"Sheet1", "A1", "Sheet1!B2", "'A1'!B2"},
        {"Sheet1", "xfd1048576", "Sheet1!B2", "'xfd1048576'!B2"},
        {"Sheet1", "XFE1", "Sheet1!B2", "XFE1!B2"},
        {"Sheet1", "R1C1", "Sheet1!B2", "'R1C1'!B2"},
        {"Sheet1", "rc", "Sheet1!B2", "'rc'!B2"},
        {"Sheet1", "R", "Sheet1!B2", "'R'!B2"},
        {"Sheet1", "C12", "Sheet1!B2", "'C12'!B2"},
        {"Sheet1", "True", "Sheet1!B2", "'True'!B2"},
        {"Sheet1", "FALSE", "Sheet1!B2", "'FALSE'!B2"},
        {"Sheet1", "TRUE1", "Sheet1!B2", "TRUE1!B2"},
        // 3-D prefixes: each end by itself; a bare end that needs quotes
        // quotes the whole span.
        {"Sheet3", "Fourth", "Sheet1:Sheet3!A1", "Sheet1:Fourth!A1"},
        {"Sheet3", "Q4", "Sheet1:Sheet3!A1", "'Sheet1:Q4'!A1"},
        {"Sheet3", "My Sheet", "Sheet1:Sheet3!A1", "'Sheet1:My Sheet'!A1"},
        {"Sheet1", "My Sheet", "SUM(Sheet1:Sheet3!A1)", "SUM('My Sheet:Sheet3'!A1)"},
        {"Sheet1", "My Sheet", "Sheet1:Sheet1!A1", "'My Sheet:My Sheet'!A1"},
        {"Sheet 3", "Bob's", "'Sheet 1:Sheet 3'!A1", "'Sheet 1:Bob''s'!A1"},
        {"Sheet3", "My Sheet", "'Sheet 1':Sheet3!A1", "'Sheet 1:My Sheet'!A1"},
        {"Sheet 1", "Jan", "'Sheet 1':'Sheet 3'!A1", "'Jan':'Sheet 3'!A1"},
        // The prefix of a deleted range, and bare names above ASCII.
        {"Sheet1", "My Sheet", "Sheet1!#REF!", "'My Sheet'!#REF!"},
        {"My Sheet", "Data", "SUM('My Sheet'!#REF!,1)", "SUM('Data'!#REF!,1)"},
        {"Sheet3", "Fourth", "Sheet1:Sheet3!#REF!", "Sheet1:Fourth!#REF!"},
        {"Sheet\xE3\x83\xBB" "1", "Data", "Sheet\xE3\x83\xBB" "1!A1+1", "Data!A1+1"},
        {"Sheet1", "Data", "Sheet\xE3\x83\xBB" "1!A1+Sheet1!A1", "Sheet\xE3\x83\xBB" "1!A1+Data!A1"},
        // Text, other workbooks and other sheets stay as they are.
        {"Sheet1", "My Sheet", "INDIRECT(\"Sheet1!A1\")", "="},
        {"Sheet1", "My Sheet", "[Book.xlsx]Sheet1!A1", "="},
        {"Sheet1", "My Sheet", "'[Book.xlsx]Sheet1'!A1", "="},
        {"Sheet1", "My Sheet", "Sheet1!A1+[Book.xlsx]Sheet1!A1", "'My Sheet'!A1+[Book.xlsx]Sheet1!A1"},
        {"Sheet1", "My Sheet", "Sheet10!A1+Sheet!A1+A1", "="},
        // A case-only rename leaves a prefix already spelled that way alone.
        {"Sheet1", "SHEET1", "SHEET1!A1", "="},
        {"Sheet1", "SHEET1", "Sheet1!A1", "SHEET1!A1"},
        // Formulas that do not parse fail only when they mention the name.
        {"Sheet1", "My Sheet", "SUM(Sheet1!A1", "parse_failed"},
        {"Sheet1", "My Sheet", "SUM(sheet1:Other!A1", "parse_failed"},
        {"Sheet1", "My Sheet", "SUM('Sheet1'!A1,", "parse_failed"},
        {"Sheet1", "My Sheet", "SUM(Other!A1", "="},
        {"Sheet1", "My Sheet", "SUM([Book.xlsx]Sheet1!A1", "="},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Many rows share the text "Sheet1!B2", so the new name is traced too, to tell which row
        // failed.
        SCOPED_TRACE(c.new_name);
        EXPECT_EQ(text_rewrite_outcome(c.text, sheet_rename(c.old_name, c.new_name)), c.expected);
    }
}

TEST(FormulaTextRewrite, ParseFailureCarriesTheFormulasOwnSyntaxError)
{
    // The closing parenthesis is missing and the text mentions the renamed sheet. Both are needed,
    // because a broken formula without the name is reported as unchanged.
    const std::string_view text = "SUM(Sheet1!A1";
    // The expected span and kind come from the parser itself, so this test checks that the error
    // is passed on intact without fixing its position here.
    auto expected = calculation::parse_formula(text, calculation::CalculationLimits{});
    ASSERT_FALSE(expected);
    RewriteControl control;
    auto result = rewrite_formula_text(text, sheet_rename("Sheet1", "X"), control);
    ASSERT_FALSE(result);
    const auto& failure = std::get<RewriteParseFailed>(result.error());
    EXPECT_EQ(failure.span, expected.error().span);
    EXPECT_EQ(failure.syntax_error_kind, expected.error().kind);
    // This call is given only a formula text, and the owner in the failure stays empty.
    EXPECT_FALSE(failure.owner);
}

TEST(FormulaTextRewrite, TableAndColumnRenames)
{
    // The inside field decides whether a reference without a table name, such as [@Amount],
    // belongs to the table being edited.
    struct StructuredCase {
        RewriteMode mode;
        const char* old_name;
        const char* new_name;
        InsideTable inside;
        const char* text;
        const char* expected;
    };
    constexpr auto table = RewriteMode::TableRename;
    constexpr auto column = RewriteMode::ColumnRename;
    constexpr auto in = InsideTable::Yes;
    constexpr auto out = InsideTable::No;
    // A table rename touches the name only where brackets follow it, so a bare Table1 stays. In a
    // column rename the new name decides the brackets: "Net Amount" fits in a single pair, but
    // "A-B" needs its own, giving Table1[[A-B]]. Names in the request are plain while the formula
    // holds them escaped, so old name "Q#1" matches Q'#1. Broken formulas fail only if they
    // mention the renamed table or column, and a reference without a table name counts as a
    // mention only inside the table.
    const StructuredCase cases[] = {
        {table, "Table1", "Sales", out, "SUM(Table1[Amount])", "SUM(Sales[Amount])"},
        {table, "Table1", "Sales", out, "TABLE1[[#Headers],[Amount]]", "Sales[[#Headers],[Amount]]"},
        {table, "Table1", "Sales", out, "Table1[]+Table1[#Totals]", "Sales[]+Sales[#Totals]"},
        {table, "Table1", "Sales", in, "Table1+[@Amount]+Other[Amount]", "="},
        {table, "Table1", "Sales", out, "[Book.xlsx]Sheet1!Table1[Amount]", "="},
        {table, "Table1", "Sales", out, "SUM([Book.xlsx]Sheet1!Table1[Amount]", "="},
        {table, "Table1", "Sales", out, "SUM(Table1[Amount]", "parse_failed"},
        {table, "Table1", "Sales", out, "SUM(Other[Amount]", "="},
        {column, "Amount", "Net Amount", out, "Table1[Amount]", "Table1[Net Amount]"},
        {column, "Amount", "A-B", out, "Table1[Amount]", "Table1[[A-B]]"},
        {column, "Amount", "A-B", in, "[@Amount]*[@[Amount]]", "[@[A-B]]*[@[A-B]]"},
        {column, "Amount", "A-B", out, "table1[[#Data],[amount]]", "table1[[#Data],[A-B]]"},
        {column, "Amount", "Q#1", out, "Table1[Amount]", "Table1[[Q'#1]]"},
        {column, "Amount", "Q#1", out, "Table1[[Amount]:[Tax]]", "Table1[[Q'#1]:[Tax]]"},
        {column, "Amount", "Q#1", out, "Table1[[Tax]:[Amount]]", "Table1[[Tax]:[Q'#1]]"},
        {column, "Amount", "Bob's [x]", out, "Table1[Amount]", "Table1[[Bob''s '[x']]]"},
        {column, "Q#1", "Amount", out, "Table1[[Q'#1]]+Table1[Q'#1]", "Table1[[Amount]]+Table1[Amount]"},
        {column, "Purchase\nprice", "Price", out, "SUBTOTAL(109,Table1[Purchase\nprice])", "SUBTOTAL(109,Table1[Price])"},
        {column, "a_b?", "Net", in, "[@a_b?]+Table1[[a_b?]]", "[@Net]+Table1[[Net]]"},
        // A reference without a table name means this table only inside it.
        {column, "Amount", "Net", out, "[@Amount]+Other[Amount]+Table1[#Totals]", "="},
        {column, "Amount", "Net", in, "[@Amount]+Other[Amount]", "[@Net]+Other[Amount]"},
        {column, "Amount", "Net", out, "SUM(Table1[Amount]", "parse_failed"},
        {column, "Amount", "Net", in, "SUM([@Amount]", "parse_failed"},
        {column, "Amount", "Net", out, "SUM([@Amount]", "="},
        {column, "Amount", "Net", out, "SUM(Table1[Tax]", "="},
    };
    for (const StructuredCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Table1 is passed in both modes. For a column rename it restricts the change to that
        // table, which is why Other[Amount] stays as it is.
        FormulaRewriteRequest request{c.mode, c.old_name, c.new_name, "Table1", c.inside};
        EXPECT_EQ(text_rewrite_outcome(c.text, request), c.expected);
    }
}

// A column renamed to any name is written so that the formula parses again
// and still names that column: renaming it back finds it, and renaming the
// result again writes the same text.
TEST(FormulaTextRewrite, RenamedColumnsParseBack)
{
    // These cover the places a column can stand: a single or double pair of brackets, after "@",
    // with and without a table name, after an item such as #Data, and as the start of a range.
    const std::string_view texts[] = {"Table1[Amount]", "Table1[[Amount]]", "Table1[@Amount]", "[@Amount]",
                                      "Table1[[#Data],[Amount]]", "Table1[[Amount]:[Tax]]"};
    // Most of these hold a character that could be mistaken for syntax inside the brackets, such
    // as a separator, a bracket, "#", "@" or the escape quote. In "a'#b" two escapes meet, and it
    // is written a'''#b.
    const std::string_view names[] = {"Unit\nprice", "What?", "a_b", "Jan:Mar", "a,b", "#Data", "@x", "x@y",
                                      "It's", "[x]", "Q#1", "a'#b", "Tab\there", "Preis (€)"};
    for (std::string_view text : texts) {
        for (std::string_view name : names) {
            SCOPED_TRACE(std::string(text) + " to " + std::string(name));
            // InsideTable::Yes is needed for the text [@Amount], which would otherwise be left
            // alone and yield "=".
            FormulaRewriteRequest there{RewriteMode::ColumnRename, "Amount", name, "Table1", InsideTable::Yes};
            std::string renamed = text_rewrite_outcome(text, there);
            // A failed ASSERT ends the whole test, so later combinations are not tried. The text
            // is printed because the trace shows only the input and the name.
            ASSERT_TRUE(parse_formula(renamed, CalculationLimits{})) << renamed;
            FormulaRewriteRequest back{RewriteMode::ColumnRename, name, "Amount", "Table1", InsideTable::Yes};
            std::string restored = text_rewrite_outcome(renamed, back);
            // "=" would mean the written name no longer names the column.
            ASSERT_NE(restored, "=");
            ASSERT_TRUE(parse_formula(restored, CalculationLimits{})) << restored;
            FormulaRewriteRequest again{RewriteMode::ColumnRename, "Amount", name, "Table1", InsideTable::Yes};
            // The comparison is with the first renamed text, not with the restored and the
            // original one, because added brackets can remain. For "Q#1", Table1[Amount] becomes
            // Table1[[Q'#1]], then Table1[[Amount]], and then Table1[[Q'#1]] again.
            EXPECT_EQ(text_rewrite_outcome(restored, again), renamed);
        }
    }
}

TEST(FormulaTextRewrite, EscapesColumnNames)
{
    // Each of "#", "[", "]", "'" and "@" gets a quote in front, and spaces do not. The function
    // only escapes; the enclosing brackets are not part of its result.
    EXPECT_EQ(escape_column_name("Q#1 [a]'s @x"), "Q'#1 '[a']''s '@x");
    EXPECT_EQ(escape_column_name("Plain"), "Plain");
}

TEST(FormulaTextRewrite, EachLimitAtAndOnePast)
{
    // Sheet1!A1+1: three nodes before and three after, one source edit.
    const std::string_view changed = "Sheet1!A1+1";
    // An unchanged formula is parsed but not checked a second time, so it costs three nodes where
    // the changed one costs six.
    const std::string_view unchanged = "Other!A1+1";
    struct LimitCase {
        RewriteLimits limits;
        std::string_view text;
        const char* expected;
    };
    constexpr std::uint64_t big = 1000000;
    // The four numbers are the limits for formulas, source bytes, nodes and edits, in that order.
    // Each pair of rows sets one limit to the exact cost and then to one less, with the others far
    // out of reach. The changed text is 11 bytes long, so a limit of 11 passes and 10 fails.
    const LimitCase cases[] = {
        {{1, big, big, big}, changed, "'A B'!A1+1"},
        {{0, big, big, big}, unchanged, "limit formulas 1 0"},
        {{big, 11, big, big}, changed, "'A B'!A1+1"},
        {{big, 10, big, big}, changed, "limit source_bytes 11 10"},
        {{big, big, 3, big}, unchanged, "="},
        {{big, big, 2, big}, unchanged, "limit ast_nodes 3 2"},
        {{big, big, 6, big}, changed, "'A B'!A1+1"},
        {{big, big, 5, big}, changed, "limit ast_nodes 6 5"},
        {{big, big, big, 1}, changed, "'A B'!A1+1"},
        {{big, big, big, 0}, changed, "limit source_edits 1 0"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.expected);
        RewriteControl control;
        // Only the limits are replaced. The counters of the new control start at zero, so the
        // actual value in each message is the cost of this one formula.
        control.limits = c.limits;
        EXPECT_EQ(text_rewrite_outcome(c.text, sheet_rename("Sheet1", "A B"), control), c.expected);
    }
}

TEST(FormulaTextRewrite, LimitsBoundTheWholeBatch)
{
    // One control serves all three calls, so their costs add up.
    RewriteControl control;
    control.limits.formulas = 2;
    auto request = sheet_rename("Sheet1", "Data");
    EXPECT_EQ(text_rewrite_outcome("Other!A1", request, control), "=");
    EXPECT_EQ(text_rewrite_outcome("Sheet1!A1", request, control), "Data!A1");
    // Even a formula that needs no change counts; the counter keeps its value.
    EXPECT_EQ(text_rewrite_outcome("1+1", request, control), "limit formulas 3 2");
    EXPECT_EQ(control.counters.formulas, 2u);
    // 8 bytes for "Other!A1" and 9 for "Sheet1!A1". The refused "1+1" adds nothing, or this would
    // read 20.
    EXPECT_EQ(control.counters.source_bytes, 17u);
    // One node for "Other!A1", then one before and one after the edit of "Sheet1!A1".
    EXPECT_EQ(control.counters.ast_nodes, 3u);
    EXPECT_EQ(control.counters.source_edits, 1u);

    RewriteControl saturated;
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    saturated.limits.source_bytes = most;
    // Only one byte is left below the maximum, yet the formula has 8. The counter has to stop at
    // the maximum: a wrapped sum would be 6. Because the limit equals the maximum, the call still
    // succeeds.
    saturated.counters.source_bytes = most - 1;
    EXPECT_EQ(text_rewrite_outcome("Other!A1", request, saturated), "=");
    EXPECT_EQ(saturated.counters.source_bytes, most);
}

TEST(FormulaTextRewrite, CancelledBeforeCounting)
{
    RewriteControl control;
    // Cancellation is requested before the call, so the formula must be given up before it is
    // counted. The text contains the old name and would otherwise be rewritten.
    control.cancel.request_cancellation();
    EXPECT_EQ(text_rewrite_outcome("Sheet1!A1", sheet_rename("Sheet1", "X"), control), "cancelled");
    EXPECT_EQ(control.counters.formulas, 0u);
}

} // namespace
} // namespace brindlex::calculation
