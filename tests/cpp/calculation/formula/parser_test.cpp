// Parser: precedence, primary expressions, references, errors, limits and the
// span tree.
#include "brindlex/calculation/formula/parser.h"

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/syntax/node_access.h"
#include "brindlex/calculation/syntax/token.h"

#include "calculation/support/expression_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindlex::calculation {
namespace {

using testing::dump_expression;

// Turns a parse into one comparable string. A failure becomes "error " plus the formatted error
// instead of a read of an absent result, so a formula that unexpectedly fails shows its error in
// the mismatch of EXPECT_EQ.
std::string parse_dump(std::string_view text, const CalculationLimits& limits = {})
{
    auto parsed = parse_formula(text, limits);
    // The check has to come before the arrow below: parsed holds either a formula or an error, and
    // only one of them may be read.
    if (!parsed)
        return "error " + format_syntax_error(parsed.error());
    return dump_expression(parsed->expression());
}

// The counterpart of parse_dump for formulas that must fail. One that parses after all yields
// "parsed " and its tree, which can match no expected error text and shows what the parser
// accepted.
std::string error_text(std::string_view text, const CalculationLimits& limits = {})
{
    auto parsed = parse_formula(text, limits);
    if (parsed)
        return "parsed " + dump_expression(parsed->expression());
    // An error caused by a limit is prefixed with that limit's key and a space, as in
    // "max_formula_tokens bytes 4..4 ...". A plain syntax error has LimitKind::None and gets no
    // prefix, so comparing the text also tells the two apart.
    std::string limit = parsed.error().limit == LimitKind::None ? "" : std::string(limit_key(parsed.error().limit)) + " ";
    return limit + format_syntax_error(parsed.error());
}

// One row of a table: a formula and the exact string expected for it. Depending on the test, the
// string is an expression dump, an error text, a span dump or a token dump.
struct DumpCase {
    const char* text;
    const char* dump;
};

TEST(Parser, PrecedenceAndOperators)
{
    // Unary minus binds tighter than ^, so -2^2 squares -2, and ^ groups to the left: 2^3^2 is 8^2
    // = 64, not 2^9 = 512. Percent also binds tighter than ^, yet it applies after a minus.
    // Written parentheses stay in the tree as [...]. One leading plus at the start of a formula
    // leaves no node, so +1 is just 1 and ++1 keeps one plus; elsewhere, as in 1*+A1, the plus is
    // kept.
    const DumpCase cases[] = {
        {"1+2*3", "(+ 1 (* 2 3))"},
        {"-2^2", "(^ (neg 2) 2)"},
        {"2^-2", "(^ 2 (neg 2))"},
        {"2^3^2", "(^ (^ 2 3) 2)"},
        {"1-2-3", "(- (- 1 2) 3)"},
        {"1=2=3", "(= (= 1 2) 3)"},
        {"2^3%", "(^ 2 (pct 3))"},
        {"-5%", "(pct (neg 5))"},
        {"1+2*3&\"x\"", "(& (+ 1 (* 2 3)) \"x\")"},
        {"1<2=TRUE", "(= (< 1 2) TRUE)"},
        {"A1:B2 C1:D4", "(isect ref[A1:B2] ref[C1:D4])"},
        {"A1:B2,C3", "(, ref[A1:B2] ref[C3])"},
        {"SUM(A1:B2,C3)", "SUM(ref[A1:B2],ref[C3])"},
        {"SUM((A1:B2,C3))", "SUM([(, ref[A1:B2] ref[C3])])"},
        {"(A1):B2", "(: [ref[A1]] ref[B2])"},
        {"Name1:Name2", "(: name[Name1] name[Name2])"},
        {"A1:B1#", "(spill ref[A1:B1])"},
        {"(A1)#", "(spill ref[A1])"},
        {"#REF!#", "(spill #REF!)"},
        {"LAMBDA(x,x+1)(2)", "apply(LAMBDA(name[x],(+ name[x] 1));2)"},
        {"(LAMBDA(x,x+1))(2)", "apply([LAMBDA(name[x],(+ name[x] 1))];2)"},
        {"LAMBDA(x,x)(1)+1", "(+ apply(LAMBDA(name[x],name[x]);1) 1)"},
        {"Sheet1!f(2)", "apply(qname[Sheet1!f];2)"},
        {"+1", "1"},
        {"++1", "(plus 1)"},
        {"SUM(A1 B1)", "SUM((isect ref[A1] ref[B1]))"},
        {"@A1:B2", "(@ ref[A1:B2])"},
        {"1*+A1", "(* 1 (plus ref[A1]))"},
    };
    for (const auto& c : cases) {
        // Adds the formula to the message of a failure inside this iteration; without it a failing
        // row could be told only by its dump.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_dump(c.text), c.dump);
    }
}

// A call node carries its catalog row from the parse on, so evaluation never
// looks the name up; copies and hand-built nodes carry it too.
TEST(Parser, CallNodesAreResolvedToTheirCatalogRow)
{
    // The rows cover a lower-case name, stacked prefixes, a call that is itself called, and two
    // names without a row. The expected row name is the bare upper-case one, whatever the formula
    // writes.
    const struct {
        const char* formula;
        const char* row; // "" for a name the catalog does not have
    } cases[] = {
        {"let(x,1,x)", "LET"},
        {"_xlfn._xlws.SORT(A1:A3)", "SORT"},
        {"_xlfn.LAMBDA(x,x)(1)", "LAMBDA"},
        {"NOSUCH(1)", ""},
        {"x(1)", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_formula(c.formula, CalculationLimits{});
        ASSERT_TRUE(parsed) << c.formula;
        // For _xlfn.LAMBDA(x,x)(1) the root is an Apply and the call to inspect is its callee, so
        // the pointer steps down one level first. It points into the tree owned by parsed and is
        // valid only within this iteration.
        const Expression* node = &parsed->expression();
        if (const auto* apply = node->get_if<Expression::Apply>())
            node = apply->callee.get();
        const auto* call = node->get_if<Expression::FunctionCall>();
        ASSERT_NE(call, nullptr) << c.formula;
        // A name without a row has a null function pointer. Mapping null to an empty view lets one
        // comparison serve both kinds of row and keeps the name from being read through null.
        EXPECT_EQ(call->function == nullptr ? std::string_view() : call->function->name, c.row) << c.formula;
        // The copy must hold the same row pointer, not merely a row with the same name. For the
        // unknown names both pointers are null, which has to survive the copy too.
        const Expression copy = *node;
        EXPECT_EQ(copy.get_if<Expression::FunctionCall>()->function, call->function) << c.formula;
    }
    // No parser is involved here: constructing the node is enough to find the row, and the
    // mixed-case spelling shows that the lookup ignores case.
    const Expression::FunctionCall built("Iferror", {});
    ASSERT_NE(built.function, nullptr);
    EXPECT_TRUE(built.function->is(CoreFunction::Iferror));
}

// The parse notes a call of SUBTOTAL however the name is written, nested or
// not; a name that merely starts like it, or is not called, is no call.
TEST(Parser, NotesCallsOfSubtotal)
{
    // The false rows are the ones a plain text search would get wrong: a longer name with the same
    // start, the name used as an operand without parentheses, and a call that stands only inside a
    // string literal.
    const struct {
        const char* formula;
        bool calls_subtotal;
    } cases[] = {
        {"SUBTOTAL(9,A1:A3)", true},
        {"subtotal(9,A1:A3)", true},
        {"_xlfn.SUBTOTAL(9,A1)", true},
        {"SUM(1,SUBTOTAL(9,A1))", true},
        {"SUM(A1:A3)", false},
        {"SUBTOTALS(9,A1)", false},
        {"SUBTOTAL+1", false},
        {"\"SUBTOTAL(9,A1)\"", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_formula(c.formula, CalculationLimits{});
        ASSERT_TRUE(parsed) << c.formula;
        EXPECT_EQ(parsed->calls_subtotal(), c.calls_subtotal) << c.formula;
    }
}

TEST(Parser, PrimaryExpressions)
{
    // The grid ends at XFD1048576, which is column 16384 and row 2^20. Anything past it, such as
    // XFE1, A1048577 or ABCD1, and also row 0, reads as a name and not as an error. F() has no
    // arguments, while F(,) has two omitted ones, shown as "_". Array rows may differ in length
    // and hold whole expressions at this stage. SINGLE becomes the @ operator only with exactly
    // the one argument; with two it stays an ordinary call.
    const DumpCase cases[] = {
        {"TRUE", "TRUE"},
        {"true", "TRUE"},
        {"False", "FALSE"},
        {"TRUE()", "TRUE()"},
        {"Sheet1!TRUE", "qname[Sheet1!TRUE]"},
        {"A1B", "name[A1B]"},
        {"R1C1", "name[R1C1]"},
        {"XFE1", "name[XFE1]"},
        {"A0", "name[A0]"},
        {"A1048577", "name[A1048577]"},
        {"ABCD1", "name[ABCD1]"},
        {"AB", "name[AB]"},
        {"XFD1048576", "ref[XFD1048576]"},
        {"_xleta.SUM", "fn[SUM]"},
        {"_xlfn._xleta.sum", "fn[SUM]"},
        {"_xleta.LEN", "name[_xleta.LEN]"},
        {"GROUPBY(A2:A9,B2:B9,(SUM))", "GROUPBY(ref[A2:A9],ref[B2:B9],[fn[SUM]])"},
        {"BYROW(A1:B2,LEN)", "BYROW(ref[A1:B2],name[LEN])"},
        {"_xlfn.SINGLE(A1)", "(@ ref[A1])"},
        {"_xlfn.single((A1))", "(@ ref[A1])"},
        {"_xlfn.SINGLE(A1,B1)", "_xlfn.SINGLE(ref[A1],ref[B1])"},
        {"_xlfn.ANCHORARRAY(A1)", "(spill ref[A1])"},
        {"FOO(1)", "FOO(1)"},
        {"F()", "F()"},
        {"F(,)", "F(_,_)"},
        {"F(1,,2)", "F(1,_,2)"},
        {"F(,1)", "F(_,1)"},
        {"IF(A1,)", "IF(ref[A1],_)"},
        {"{1,2;3,4}", "{1,2;3,4}"},
        {"{1,2;3}", "{1,2;3}"},
        {"{-1,A1,1+2}", "{(neg 1),ref[A1],(+ 1 2)}"},
        {"\"a\"\"b\"", "\"a\"b\""},
        {"#N/A", "#N/A"},
        {"Sales[[#Headers],[#Data],[Region]]", "sr[Sales;21;Region]"},
        {"[@Price]", "sr[-;4;Price]"},
        {"tblItems[[#This Row],[  ]]*2", "(* sr[tblItems;4;  ] 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_dump(c.text), c.dump);
    }
}

TEST(Parser, ReferenceSyntax)
{
    // Endpoints keep the order written: B2:A1 and 5:1 are not swapped. Spellings are normalized,
    // so a1 gives A1, A01 gives A1 and 3.0:5 gives 3:5. A colon whose sides do not form one cell,
    // column or row range becomes an operator node, as in A1:B. In the dump, q: marks a prefix
    // with quotes anywhere in it. For external references, sq means only the sheet was quoted and
    // pq the whole prefix, book included.
    const DumpCase cases[] = {
        {"A1", "ref[A1]"},
        {"a1", "ref[A1]"},
        {"$A1", "ref[$A1]"},
        {"A$1", "ref[A$1]"},
        {"$A$1", "ref[$A$1]"},
        {"A01", "ref[A1]"},
        {"B2:A1", "ref[B2:A1]"},
        {"A1:B", "(: ref[A1] name[B])"},
        {"A:C", "ref[A:C]"},
        {"$A:$C", "ref[$A:$C]"},
        {"A$:C", "ref[A:C]"},
        {"1:3", "ref[1:3]"},
        {"$1:$3", "ref[$1:$3]"},
        {"1:$3", "ref[1:$3]"},
        {"5:1", "ref[5:1]"},
        {"3.0:5", "ref[3:5]"},
        {"A:A1", "(: name[A] ref[A1])"},
        {"A1:INDEX(B:B,2)", "(: ref[A1] INDEX(ref[B:B],2))"},
        {"Sheet1!A1", "ref[Sheet1!A1]"},
        {"'My Sheet'!A1:B2", "ref[q:My Sheet!A1:B2]"},
        {"Sheet1!$C:$C", "ref[Sheet1!$C:$C]"},
        {"Sheet1!Sales", "qname[Sheet1!Sales]"},
        // What the application writes for a deleted range, and names it accepts.
        {"Sheet1!#REF!", "Sheet1!#REF!"},
        {"'My Sheet'!#REF!+1", "(+ q:My Sheet!#REF! 1)"},
        {"SUM(Sheet1:Sheet3!#REF!)", "SUM(Sheet1:Sheet3!#REF!)"},
        {"Sheet\xE3\x83\xBB" "1!A1", "ref[Sheet\xE3\x83\xBB" "1!A1]"},
        {"HSI\\10_1\\1460_1___val*2", "(* name[HSI\\10_1\\1460_1___val] 2)"},
        {"Sheet1:Sheet3!A1", "ref[Sheet1:Sheet3!A1]"},
        {"Sheet1:'Sheet 3'!A1", "ref[q:Sheet1:Sheet 3!A1]"},
        {"'Sheet 1':Sheet3!A1", "ref[q:Sheet 1:Sheet3!A1]"},
        {"'Sheet1:Sheet3'!A1", "ref[q:Sheet1:Sheet3!A1]"},
        {"'It''s'!A1", "ref[q:It's!A1]"},
        {"[1]Sheet1!A1", "ext[[1];Sheet1;A1]"},
        {"[Book1.xlsx]Sheet1!$A$1:$B$2", "ext[[Book1.xlsx];Sheet1;$A$1:$B$2]"},
        {"[1]Sheet1:Sheet3!A1", "ext[[1];Sheet1:Sheet3;A1]"},
        {"[1]'Sheet 1'!A1", "ext[[1];Sheet 1;A1;sq]"},
        {"'[Book1.xlsx]Sheet 1'!A1", "ext[[Book1.xlsx];Sheet 1;A1;pq]"},
        {"[1]!Total", "ext[[1];-;name Total]"},
        {"[1]Sheet1!Table1[Amount]", "ext[[1];Sheet1;sr[Table1;;Amount]]"},
        {"'C:\\dir\\[Book1.xlsx]Sheet1'!A1", "ext[C:\\dir\\[Book1.xlsx];Sheet1;A1;pq]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_dump(c.text), c.dump);
    }
}

TEST(Parser, SyntaxErrors)
{
    // Offsets are zero-based and exclude the end, so an error at the end of the text is an empty
    // span there, like 2..2 for "1+". A missing operand gives unexpected_end, while a missing
    // closing bracket gives unexpected_token: compare "SUM(1," with "SUM(1". A mismatched range
    // such as 1:$A is reported over its full width, but 1:A stops at the colon.
    const DumpCase cases[] = {
        {"1)", "bytes 1..2 [formula.parse.unexpected_token]: unexpected token"},
        {"", "bytes 0..0 [formula.parse.unexpected_end]: unexpected end of formula"},
        {"+", "bytes 1..1 [formula.parse.unexpected_end]: unexpected end of formula"},
        {"1+", "bytes 2..2 [formula.parse.unexpected_end]: unexpected end of formula"},
        {"SUM(1", "bytes 5..5 [formula.parse.unexpected_token]: unexpected token"},
        {"SUM(1,", "bytes 6..6 [formula.parse.unexpected_end]: unexpected end of formula"},
        {"(1", "bytes 2..2 [formula.parse.unexpected_token]: unexpected token"},
        {"()", "bytes 1..2 [formula.parse.unexpected_token]: unexpected token"},
        {"1 2", "bytes 1..2 [formula.parse.unexpected_token]: unexpected token"},
        {"A1##", "bytes 3..4 [formula.parse.unexpected_token]: unexpected token"},
        {"(A1#)#", "bytes 5..6 [formula.parse.unexpected_token]: unexpected token"},
        {"1#", "bytes 1..2 [formula.parse.unexpected_token]: unexpected token"},
        {"\"a\"#", "bytes 3..4 [formula.parse.unexpected_token]: unexpected token"},
        {"TRUE:A1", "bytes 4..5 [formula.parse.unexpected_token]: unexpected token"},
        {"1:A", "bytes 1..2 [formula.parse.unexpected_token]: unexpected token"},
        {"A:1", "bytes 1..2 [formula.parse.unexpected_token]: unexpected token"},
        {"SUM(1)(2)", "bytes 6..7 [formula.parse.unexpected_token]: unexpected token"},
        {"LAMBDA(x,x)(1)(2)", "bytes 14..15 [formula.parse.unexpected_token]: unexpected token"},
        {"{}", "bytes 1..2 [formula.parse.unexpected_token]: unexpected token"},
        {"{1,}", "bytes 3..4 [formula.parse.unexpected_token]: unexpected token"},
        {"{1;;2}", "bytes 3..4 [formula.parse.unexpected_token]: unexpected token"},
        {"{1", "bytes 2..2 [formula.parse.unexpected_token]: unexpected token"},
        {"{1 2}", "bytes 2..3 [formula.parse.unexpected_token]: unexpected token"},
        {"'Sheet 1'", "bytes 9..9 [formula.parse.unexpected_token]: unexpected token"},
        {"2024!A1", "bytes 4..5 [formula.parse.unexpected_token]: unexpected token"},
        {"_xlfn.ANCHORARRAY(1)", "bytes 0..17 [formula.parse.unexpected_token]: unexpected token"},
        {"_xlfn.ANCHORARRAY(A1#)", "bytes 0..17 [formula.parse.unexpected_token]: unexpected token"},
        {"1:$A", "bytes 0..4 [formula.parse.mismatched_range]: mismatched range endpoints"},
        {"$1:A", "bytes 0..4 [formula.parse.mismatched_range]: mismatched range endpoints"},
        {"$A:A1", "bytes 0..5 [formula.parse.mismatched_range]: mismatched range endpoints"},
        {"$A", "bytes 2..2 [formula.parse.invalid_reference]: invalid cell reference"},
        {"$1", "bytes 2..2 [formula.parse.invalid_reference]: invalid cell reference"},
        {"$A+1", "bytes 2..3 [formula.parse.invalid_reference]: invalid cell reference"},
        {"Sheet1!1", "bytes 7..8 [formula.parse.invalid_reference]: invalid cell reference"},
        {"Sheet1!Table1[Col]", "bytes 7..18 [formula.parse.invalid_reference]: invalid cell reference"},
        {"Sheet1:Sheet3!Sales", "bytes 14..19 [formula.parse.invalid_reference]: invalid cell reference"},
        {"Sheet1!", "bytes 7..7 [formula.parse.invalid_reference]: invalid cell reference"},
        {"Sales[#Dates]", "bytes 0..13 [formula.parse.invalid_structured_reference]: invalid structured reference"},
        {"[1]Sheet1![Amount]", "bytes 10..18 [formula.parse.invalid_external_reference]: invalid external workbook "
                               "reference"},
        {"[1]Sheet1!1+2", "bytes 10..11 [formula.parse.invalid_external_reference]: invalid external workbook "
                          "reference"},
        {"[1]Sheet1!Sales[#Dates]", "bytes 10..23 [formula.parse.invalid_structured_reference]: invalid structured "
                                    "reference"},
        {"'[Book]'!Sheet1!A1", "bytes 15..16 [formula.parse.invalid_external_reference]: invalid external workbook "
                               "reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares position, code and wording together, so changing any one of them in the error
        // formatter changes these rows as well.
        EXPECT_EQ(error_text(c.text), c.dump);
    }
}

TEST(Parser, FrontEndLimitsAtAndPastTheLimit)
{
    // Each block below tries one limit with the others at their defaults. Limits are inclusive:
    // three bytes pass at a limit of 3, and four fail with a span over the whole text.
    CalculationLimits source;
    source.max_formula_source_bytes = 3;
    EXPECT_EQ(parse_dump("1+2", source), "(+ 1 2)");
    EXPECT_EQ(error_text("1+23", source),
              "max_formula_source_bytes bytes 0..4 [formula.parse.unexpected_token]: unexpected token");

    // "1+2" is exactly three tokens. "1+2+3" has five, and the error is an empty span at byte 4,
    // right after the fourth token.
    CalculationLimits tokens;
    tokens.max_formula_tokens = 3;
    EXPECT_EQ(parse_dump("1+2", tokens), "(+ 1 2)");
    EXPECT_EQ(error_text("1+2+3", tokens),
              "max_formula_tokens bytes 4..4 [formula.parse.unexpected_token]: unexpected token");

    // "1+2" makes three nodes: two numbers and the sum. In "1+2+3" the first sum is already
    // counted when the second plus is read, so the last number, at bytes 4..5, is the fourth node
    // and the one refused.
    CalculationLimits nodes;
    nodes.max_formula_ast_nodes = 3;
    EXPECT_EQ(parse_dump("1+2", nodes), "(+ 1 2)");
    EXPECT_EQ(error_text("1+2+3", nodes),
              "max_formula_ast_nodes bytes 4..5 [formula.parse.unexpected_token]: unexpected token");
    // Zero means that no node is allowed, not that the limit is off: the very first number is
    // refused.
    nodes.max_formula_ast_nodes = 0;
    EXPECT_EQ(error_text("1+2", nodes),
              "max_formula_ast_nodes bytes 0..1 [formula.parse.unexpected_token]: unexpected token");

    // Parentheses and prefix operators each take a level, and so does the operand inside. "(1)" is
    // two levels and fits; "((1))" and "-(1)" are three, and both errors point at the number, the
    // place where the third level is entered.
    CalculationLimits depth;
    depth.max_formula_nesting_depth = 2;
    EXPECT_EQ(parse_dump("1+2", depth), "(+ 1 2)");
    EXPECT_EQ(parse_dump("(1)", depth), "[1]");
    EXPECT_EQ(error_text("((1))", depth),
              "max_formula_nesting_depth bytes 2..3 [formula.parse.unexpected_token]: unexpected token");
    EXPECT_EQ(error_text("-(1)", depth),
              "max_formula_nesting_depth bytes 2..3 [formula.parse.unexpected_token]: unexpected token");
    // With no depth at all even the empty formula fails on the limit, and not with the
    // unexpected_end it gives otherwise. The depth check therefore comes before the first token is
    // looked at.
    depth.max_formula_nesting_depth = 0;
    EXPECT_EQ(error_text("A1", depth),
              "max_formula_nesting_depth bytes 0..2 [formula.parse.unexpected_token]: unexpected token");
    EXPECT_EQ(error_text("", depth),
              "max_formula_nesting_depth bytes 0..0 [formula.parse.unexpected_token]: unexpected token");
}

TEST(Parser, NestingDepthIsClampedAndCoversOperatorChains)
{
    // A caller may ask for more depth than the parser will use. The setting allows 100000 levels,
    // yet 300 parentheses are still refused, which shows that a fixed ceiling overrides the value
    // given.
    CalculationLimits generous;
    generous.max_formula_nesting_depth = 100000;
    std::string nested(300, '(');
    nested += "1";
    nested += std::string(300, ')');
    auto deep = parse_formula(nested, generous);
    ASSERT_FALSE(deep);
    // The kind of limit is checked as well, because a mistake in building the text would also make
    // the parse fail, with a different error.
    EXPECT_EQ(deep.error().limit, LimitKind::FormulaNestingDepth);

    // A sum of n terms is a left-leaning chain of height n; 256 is the limit.
    auto sum_of = [](int terms) {
        // Starting at i = 1 gives n terms and n - 1 plus signs. For n = 256 that is 255 nested
        // sums over one number, a height of 256.
        std::string text = "1";
        for (int i = 1; i < terms; ++i)
            text += "+1";
        return text;
    };
    // The two lengths on either side of the limit pin it exactly. No parentheses are involved, so
    // this guards the height of the finished tree, which recursive walks over it depend on.
    EXPECT_TRUE(parse_formula(sum_of(256), {}));
    auto too_long = parse_formula(sum_of(257), {});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().limit, LimitKind::FormulaNestingDepth);
}

// Writes a node's span, then its parts as p<kind>@start..end, then its children in parentheses,
// parents before children. Part kinds appear as their integer values, so renumbering that
// enumeration would change the expected strings although the parser behaves the same.
std::string dump_spans(SyntaxSpanNode node)
{
    std::string text = std::to_string(node.span().start) + ".." + std::to_string(node.span().end);
    for (const auto& part : node.parts())
        text += " p" + std::to_string(static_cast<int>(part.kind)) + "@" + std::to_string(part.span.start) + ".."
            + std::to_string(part.span.end);
    // A node without children ends here, so a leaf has no parentheses and cannot be confused with
    // a parent.
    if (node.child_count() == 0)
        return text;
    text += "(";
    for (std::size_t i = 0; i < node.child_count(); ++i)
        text += (i ? " " : "") + dump_spans(node.child(i));
    return text + ")";
}

TEST(Parser, SpanTreeHasTheTreeShapeAndParts)
{
    // An omitted argument takes the span of the token after it: in SUM(1,,2) the middle child is
    // 6..7, the second comma. Name parts exclude the quotes around them but keep doubled ones
    // inside, so 'It''s'!A1 has its sheet at 1..6. Parentheses normally make a node of their own,
    // as in (1+2)*3, but directly before # they are absorbed and the child is the bare reference.
    const DumpCase cases[] = {
        {"1+2*3", "0..5(0..1 2..5(2..3 4..5))"},
        {"42", "0..2"},
        {"SUM(1,,2)", "0..9(4..5 6..7 7..8)"},
        {"{1,2;3}", "0..7(1..2 3..4 5..6)"},
        {"LAMBDA(x,x+1)(2)", "0..16(0..13(7..8 p7@7..8 9..12(9..10 p7@9..10 11..12)) 14..15)"},
        {"(A1)", "0..4(1..3 p11@1..3)"},
        {"(A1)#", "0..5(1..3 p11@1..3)"},
        {"(1+2)*3", "0..7(0..5(1..4(1..2 3..4)) 6..7)"},
        {"+1", "0..2"},
        {"SUM(A1, B2)", "0..11(4..6 p11@4..6 8..10 p11@8..10)"},
        {"Sheet1!A1:B2", "0..12 p5@0..6 p11@7..12"},
        {"'It''s'!A1", "0..10 p5@1..6 p11@8..10"},
        {"'S1:S3'!A1", "0..10 p5@1..3 p6@4..6 p11@8..10"},
        {"Sheet1:'S 3'!A1", "0..15 p5@0..6 p6@8..11 p11@13..15"},
        {"Sheet1!Sales", "0..12 p5@0..6 p7@7..12"},
        {"Sales[[#Data],[Amount]]", "0..23 p0@0..5 p1@7..12 p2@15..21"},
        {"1+Sales[[#Data],[Amount]]", "0..25(0..1 2..25 p0@2..7 p1@9..14 p2@17..23)"},
        {"[1]Jan:Mar!A1", "0..13 p8@0..3 p9@3..6 p10@7..10 p11@11..13"},
        {"'C:\\dir\\[Book1.xlsx]Sheet1'!A1", "0..30 p8@1..20 p9@20..26 p11@28..30"},
        {"[1]!Total", "0..9 p8@0..3 p7@4..9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_formula(c.text, {});
        // The streamed message is evaluated only when the assertion fails, so error() is read only
        // when there is an error to read.
        ASSERT_TRUE(parsed) << format_syntax_error(parsed.error());
        EXPECT_EQ(dump_spans(parsed->spans()), c.dump);
    }
}

// Each node's own tokens as their text ("_" for the white space of an
// intersection), children in parentheses; the tokens of all nodes, in any
// order, are collected into `owned`.
std::string dump_tokens(SyntaxSpanNode node, std::string_view source, std::vector<Span>& owned)
{
    std::string text = "[";
    for (SyntaxTokenEntry token : node.tokens()) {
        // Spans are collected in the order of the walk, which is not source order: for 1+2*3 the
        // root's plus comes before the 1. Callers sort the list before comparing it.
        owned.push_back(token.span);
        // The text already holds the opening bracket, so a size above 1 means that a token has
        // been written and a separator is needed.
        if (text.size() > 1)
            text += " ";
        // The token of an intersection is white space. Printed as it stands it would vanish among
        // the separators, so it gets a visible mark.
        if (token.kind == static_cast<std::uint32_t>(TokenKind::Intersection))
            text += "_";
        else
            text += source.substr(token.span.start, token.span.end - token.span.start);
    }
    text += "]";
    if (node.child_count() == 0)
        return text;
    text += "(";
    for (std::size_t i = 0; i < node.child_count(); ++i)
        text += (i ? " " : "") + dump_tokens(node.child(i), source, owned);
    return text + ")";
}

TEST(Parser, EveryTokenBelongsToTheNodeThatReadIt)
{
    // A call owns its name, its parentheses and the commas between its arguments; an omitted
    // argument owns nothing and prints as []. A leading plus has no node, so its token goes to the
    // root: the number in +1, but the sum in +1+2. Parentheses absorbed by SINGLE or # belong to
    // that operator's node. A quoted prefix and a structured reference are one token each, while
    // $A$1 is four.
    const DumpCase cases[] = {
        {"42", "[42]"},
        {"1+2*3", "[+]([1] [*]([2] [3]))"},
        {"(1+2)*3", "[*]([( )]([+]([1] [2])) [3])"},
        {"-2^2", "[^]([-]([2]) [2])"},
        {"5%", "[%]([5])"},
        {"SUM(1,,2)", "[SUM ( , , )]([1] [] [2])"},
        {"IF(A1,)", "[IF ( , )]([A1] [])"},
        {"F(,1)", "[F ( , )]([] [1])"},
        {"NOW()", "[NOW ( )]"},
        {"{1,-2;3}", "[{ , ; }]([1] [-]([2]) [3])"},
        {"LAMBDA(x,x+1)(2)", "[( )]([LAMBDA ( , )]([x] [+]([x] [1])) [2])"},
        {"(A1)#", "[( ) #]([A1])"},
        {"_xlfn.SINGLE((A1))", "[_xlfn.SINGLE ( ( ) )]([A1])"},
        {"@A1:B2", "[@]([A1 : B2])"},
        {"+1", "[+ 1]"},
        {"+1+2", "[+ +]([1] [2])"},
        {"A1:B2 C1:D4", "[_]([A1 : B2] [C1 : D4])"},
        {"A1,B1", "[,]([A1] [B1])"},
        {"(A1):B2", "[:]([( )]([A1]) [B2])"},
        {"$A$1:B$2", "[$ A $ 1 : B $ 2]"},
        {"Sheet1!A1", "[Sheet1 ! A1]"},
        {"'S 1:S 3'!A1", "['S 1:S 3' ! A1]"},
        {"[1]Jan!Total", "[[1] Jan ! Total]"},
        {"Sales[[#Data],[Amount]]*2", "[*]([Sales[[#Data],[Amount]]] [2])"},
        {"\"a\"&TRUE", "[&]([\"a\"] [TRUE])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_formula(c.text, {});
        ASSERT_TRUE(parsed) << format_syntax_error(parsed.error());
        std::vector<Span> owned;
        EXPECT_EQ(dump_tokens(parsed->spans(), parsed->source(), owned), c.dump);
        // Puts the collected tokens in source order, to match token_spans(). Tokens do not
        // overlap, so their start is enough to order them.
        std::sort(owned.begin(), owned.end(), [](Span a, Span b) { return a.start < b.start; });
        auto all = parsed->token_spans();
        // With both end iterators given, std::equal compares the lengths too. A token owned by no
        // node or by two nodes therefore fails, as does a wrong span.
        EXPECT_TRUE(std::equal(owned.begin(), owned.end(), all.begin(), all.end()));
    }

    // The entries carry the lexer's kinds.
    auto array = parse_formula("{1}", {});
    // The braces belong to the array node and the number to its child, so the root has two tokens
    // although the formula has three.
    ASSERT_TRUE(array);
    auto tokens = array->spans().tokens();
    // Has to stop the test on a mismatch, because the next lines index both entries.
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], (SyntaxTokenEntry{Span{0, 1}, static_cast<std::uint32_t>(TokenKind::LeftBrace)}));
    EXPECT_EQ(tokens[1], (SyntaxTokenEntry{Span{2, 3}, static_cast<std::uint32_t>(TokenKind::RightBrace)}));
    EXPECT_EQ(array->spans().child(0).tokens()[0].kind, static_cast<std::uint32_t>(TokenKind::Number));
}

TEST(Parser, ParsedFormulaKeepsTextTokensAndWhiteSpaceShared)
{
    // The six tokens are SUM, the parentheses, the comma and the two cells. The space after the
    // comma separates nothing that could intersect, so it is no token and is listed as white space
    // at 7..8.
    auto parsed = parse_formula("SUM(A1, B2)", {});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->source(), "SUM(A1, B2)");
    EXPECT_EQ(parsed->token_spans().size(), 6u);
    ASSERT_EQ(parsed->whitespace().size(), 1u);
    EXPECT_EQ(parsed->whitespace()[0], (Span{7, 8}));
    // Equal addresses, not just equal contents, show that copying a ParsedFormula shares one tree
    // and one source text instead of duplicating them.
    ParsedFormula copy = *parsed;
    EXPECT_EQ(&copy.expression(), &parsed->expression());
    EXPECT_EQ(copy.source().data(), parsed->source().data());
}

TEST(Parser, ArgumentListsHoldEveryArgumentWhereverItsCommasStand)
{
    // Commas inside nested parentheses, braces, texts and bracketed names do
    // not separate the outer list; a list with long names that ends in an
    // error leaves nothing behind.
    struct Case {
        const char* text;
        std::size_t arguments; // of the root call or apply; 0 when it fails
    };
    // F(,,) counts three omitted arguments, and the row with 17 checks that a longer list loses
    // none. The last rows fail at different points: at the end of the text, inside an inner
    // parenthesis, at a brace that was never opened, and after arguments that have already been
    // read.
    const Case cases[] = {
        {"F((A1,B1),C1)", 2},
        {"F({1,2;3,4},2)", 2},
        {"F(G(1,2,3),4)", 2},
        {"F(,,)", 3},
        {"F(\"a,b\",T[[#All],[a]:[b]],3)", 3},
        {"LAMBDA(x,y,x+y)(1,2)", 2},
        {"F(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)", 17},
        {"F(1,2", 0},
        {"F(1,(2,3)", 0},
        {"F(1},2)", 0},
        {"F(AVeryLongNameThatDoesNotFitInline1,AVeryLongNameThatDoesNotFitInline2,(", 0},
        {"F(AVeryLongNameThatDoesNotFitInline1,G(AVeryLongNameThatDoesNotFitInline2,1}", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_formula(c.text, {});
        // Zero stands for failure here, so a valid call without arguments cannot be a row of this
        // table.
        if (c.arguments == 0) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed) << format_syntax_error(parsed.error());
        const Expression& root = parsed->expression();
        // The outermost list is the one counted. For LAMBDA(x,y,x+y)(1,2) the root is an Apply
        // with two arguments, not the LAMBDA call with its three.
        if (const auto* call = root.get_if<Expression::FunctionCall>())
            EXPECT_EQ(call->arguments.size(), c.arguments);
        else if (const auto* apply = root.get_if<Expression::Apply>())
            EXPECT_EQ(apply->arguments.size(), c.arguments);
        else
            ADD_FAILURE() << "not a call";
    }
}

TEST(Parser, AnyBytesGiveAResultOrAnError)
{
    // Every prefix of awkward formulas and every single byte value: no crash.
    const std::string samples[] = {
        "=IF(C3>0,VLOOKUP(D3,Sheet2!$A:$C,3,FALSE),\"\")", "'[a]b:c'!A1:B2#", "[1]'x'!T[[#All],[a]:[b]]",
        "{1,2;\"a\",#N/A}", "LET(x,1,LAMBDA(y,x+y)(2))", "\xF0\x9F\x98\x80(1)\xE2\x80\xA8+\xC0\xAF",
        "+_xlfn.ANCHORARRAY((A1)) (B1:C2) ,SUM(,-1%,)", "_xleta.SUM(1)+(A1)#",
    };
    // What parses has every token in exactly one node of its span tree.
    auto check = [](std::string_view text) {
        auto parsed = parse_formula(text, {});
        // Refusing a text is a valid outcome here; what matters then is only that the parser
        // returned.
        if (!parsed)
            return;
        std::vector<Span> owned;
        (void)dump_tokens(parsed->spans(), parsed->source(), owned);
        std::sort(owned.begin(), owned.end(), [](Span a, Span b) { return a.start < b.start; });
        auto all = parsed->token_spans();
        EXPECT_TRUE(std::equal(owned.begin(), owned.end(), all.begin(), all.end())) << text;
    };
    for (const auto& sample : samples) {
        // The bound is inclusive, so both the empty prefix and the full sample are tried. The cuts
        // also fall inside quoted names, strings, brackets and multi-byte characters, leaving each
        // of them unfinished at some length.
        for (std::size_t length = 0; length <= sample.size(); ++length)
            check(std::string_view(sample).substr(0, length));
    }
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end. Byte 0 is tested as well: the text is passed with its length, so a zero byte does not
    // cut it short.
    for (int byte = 0; byte < 256; ++byte) {
        std::string text = "A1";
        text += static_cast<char>(byte);
        text += "1";
        check(text);
    }
}

// Everything a source map reads: the span tree with its parts, each node's
// tokens and the white space.
std::string dump_source_map(const ParsedFormula& parsed)
{
    // Filled by dump_tokens, whose signature requires it, but not read here; only the text
    // matters.
    std::vector<Span> owned;
    std::string text = dump_spans(parsed.spans()) + " " + dump_tokens(parsed.spans(), parsed.source(), owned);
    for (Span space : parsed.whitespace())
        text += " w" + std::to_string(space.start) + ".." + std::to_string(space.end);
    return text + " root " + std::to_string(parsed.span().start) + ".." + std::to_string(parsed.span().end);
}

// A parse keeps no span tables unless asked for them; they are made from the
// source when first read, so a formula that only just passed its limits
// still gets them, and threads asking at once all read the same ones.
TEST(Parser, SourceMapMadeWhenAskedReadsAsTheOneLaidOutByTheParse)
{
    const char* texts[] = {
        "+1+2", "SUM(1,,2)", "{1,-2;3}", "LAMBDA(x,x+1)(2)", "(A1)#", "A1:B2 C1:D4", "'S1:S3'!A1",
        "Sales[[#Data],[Amount]]*2", "'C:\\dir\\[Book1.xlsx]Sheet1'!A1", "[1]!Total",
        "IF( A1 >0 , SUM(Data!$A$2:$A$9) ,\"x\" )", "Sheet1!#REF!+Sheet1!B2",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // This variant lays the tables out during the parse, and its dump is the reference that
        // the tables made later are compared with.
        auto laid = parse_formula_with_source_map(text, {});
        ASSERT_TRUE(laid) << format_syntax_error(laid.error());
        const std::string expected = dump_source_map(*laid);
        auto later = parse_formula(text, {});
        ASSERT_TRUE(later);
        // Nothing has read the spans of this parse before, so this call is the one that makes them
        // build.
        EXPECT_EQ(dump_source_map(*later), expected);

        // At its exact limits a second parse of the text is refused; the map
        // is made all the same.
        std::uint64_t nodes = 0;
        // Counts the span nodes with an explicit stack; the order of visits does not matter for a
        // count. SUM(1,,2) gives 4: the call and three arguments, the omitted one included.
        std::vector<SyntaxSpanNode> walk{laid->spans()};
        while (!walk.empty()) {
            SyntaxSpanNode node = walk.back();
            walk.pop_back();
            ++nodes;
            for (std::size_t i = 0; i < node.child_count(); ++i)
                walk.push_back(node.child(i));
        }
        // Sets three limits to exactly what the formula uses. For SUM(1,,2) that is 4 nodes, 7
        // tokens and 9 bytes.
        CalculationLimits tight;
        tight.max_formula_ast_nodes = nodes;
        tight.max_formula_tokens = laid->token_spans().size();
        tight.max_formula_source_bytes = std::string_view(text).size();
        auto at_limits = parse_formula(text, tight);
        ASSERT_TRUE(at_limits) << format_syntax_error(at_limits.error());
        // One node less must be refused. This proves that the count above is the parser's own and
        // that at_limits really had nothing to spare; otherwise the comparison below would show
        // little.
        ASSERT_FALSE(parse_formula(text, CalculationLimits{.max_formula_ast_nodes = nodes - 1}));
        EXPECT_EQ(dump_source_map(*at_limits), expected);

        // A fresh parse whose spans have not been read yet, so that the first reading happens in
        // the threads.
        auto shared = parse_formula(text, {});
        ASSERT_TRUE(shared);
        // All eight slots exist before a thread starts. Each thread writes only its own element
        // and the vector does not grow, so the writes need no lock.
        std::vector<std::string> seen(8);
        std::vector<std::thread> threads;
        // The index is captured by value because the loop variable moves on while the thread runs.
        // Everything else is captured by reference and outlives the threads, which are joined
        // below.
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                // Copies share the state of the original, so the threads still meet at the same
                // unbuilt tables.
                ParsedFormula copy = *shared;
                seen[i] = dump_source_map(copy);
            });
        // All threads must be joined before seen is read, and also before the vector is destroyed,
        // since destroying a joinable std::thread ends the program.
        for (auto& thread : threads)
            thread.join();
        for (const auto& dump : seen)
            EXPECT_EQ(dump, expected);
    }
}

// The records of the sheet prefixes a formula writes: the first is kept
// once and shared by every reference, name and error written with it;
// others are each their own. Names longer than inline texts show, under the
// sanitizer, a record read after it was freed or freed twice.
TEST(Parser, ReferencesWrittenWithOneSheetPrefixShareItsRecord)
{
    const std::string sheet = "'A sheet name longer than any inline text'";
    // Builds eight arguments, numbered from 0 in the checks below. Five use the long prefix alone:
    // two references, a name, an error and a last reference. Numbers 2, 5 and 6 have a different
    // sheet, a sheet range, and a range that starts with the long name.
    const std::string text = "SUM(" + sheet + "!A1," + sheet + "!B2:C3,Other!D4," + sheet + "!Total," + sheet
        + "!#REF!,'S1:S3'!E5," + sheet + ":Z!F6," + sheet + "!G7)";
    // Declared outside the block so that it outlives the parse, which is destroyed when the block
    // closes.
    std::optional<Expression> copy;
    std::vector<const SheetPrefix*> prefixes;
    {
        auto parsed = parse_formula(text, {});
        ASSERT_TRUE(parsed) << format_syntax_error(parsed.error());
        // Collects the address of each argument's prefix record. The three node types keep it in
        // separate members, and an argument of another type would be skipped and caught by the
        // count below.
        for (const Expression& argument : arguments_of(parsed->expression())) {
            if (const auto* reference = argument.get_if<Expression::Reference>())
                prefixes.push_back(reference->prefix.get());
            else if (const auto* name = argument.get_if<Expression::QualifiedName>())
                prefixes.push_back(name->prefix.get());
            else if (const auto* error = argument.get_if<Expression::Error>())
                prefixes.push_back(error->prefix.get());
        }
        ASSERT_EQ(prefixes.size(), 8u);
        // Argument 7 comes after three different prefixes and must still share the first record,
        // so the parser has to compare with the first prefix, not with the latest.
        for (std::size_t shared : {1u, 3u, 4u, 7u})
            EXPECT_EQ(prefixes[shared], prefixes[0]) << shared;
        // Argument 6 begins with the same sheet name as argument 0 but spans to Z. Sharing on the
        // first name alone would lose the end of the range.
        for (std::size_t own : {2u, 5u, 6u})
            EXPECT_NE(prefixes[own], prefixes[0]) << own;
        // The copy is taken while the parse is alive. The raw pointers in prefixes must not be
        // followed after this block.
        copy = parsed->expression();
    }
    // The copy owns its records, whose values are the parse's.
    std::vector<SheetPrefix> copied;
    // Reads each record through the copy once the parse is gone, so a record that was only
    // borrowed from it would show here.
    for (const Expression& argument : arguments_of(*copy)) {
        if (const auto* reference = argument.get_if<Expression::Reference>())
            copied.push_back(*reference->prefix);
        else if (const auto* name = argument.get_if<Expression::QualifiedName>())
            copied.push_back(*name->prefix);
        else if (const auto* error = argument.get_if<Expression::Error>())
            copied.push_back(*error->prefix);
    }
    // The fields are the first sheet, the last sheet of a range if there is one, and whether
    // quotes were used. The range to Z counts as quoted although only its first name is.
    const SheetPrefix long_name{"A sheet name longer than any inline text", std::nullopt, true};
    const std::vector<SheetPrefix> expected{long_name, long_name, SheetPrefix{"Other", std::nullopt, false},
                                            long_name, long_name, SheetPrefix{"S1", "S3", true},
                                            SheetPrefix{"A sheet name longer than any inline text", "Z", true},
                                            long_name};
    EXPECT_EQ(copied, expected);

    // A parse that fails after sharing a prefix lets it go with the rest.
    EXPECT_FALSE(parse_formula(sheet + "!A1+" + sheet + "!B1+", {}));
    // Here the failure comes inside an open argument list, so the record is held by a finished
    // operand and by an argument of a call that was never completed. The case above fails between
    // operands instead.
    EXPECT_FALSE(parse_formula(sheet + "!A1+SUM(" + sheet + "!B1,", {}));
}

} // namespace
} // namespace brindlex::calculation

namespace brindlex::calculation {
namespace {

// The span tables keep offsets as narrow as the formula allows: past 65,535
// bytes they widen, and every accessor reads the same spans either way.
TEST(Parser, SpanTreeReadsTheSameAtEveryOffsetWidth)
{
    // The same checks run on a text of 22 bytes and on one of 70,021, one on each side of the
    // width change.
    for (std::size_t padding : {std::size_t{1}, std::size_t{70000}}) {
        SCOPED_TRACE(padding);
        // The text before the padding is 14 bytes long, so the white space is 14..14+pad and each
        // later offset is a small constant plus the padding. The final comma adds an omitted third
        // argument.
        std::string text = "SUM(Sheet2!A1," + std::string(padding, ' ') + "B2:C3,)";
        const std::uint64_t pad = padding;
        auto parsed = parse_formula(text, {});
        ASSERT_TRUE(parsed) << format_syntax_error(parsed.error());
        EXPECT_EQ(parsed->span(), (Span{0, text.size()}));
        ASSERT_EQ(parsed->whitespace().size(), 1u);
        EXPECT_EQ(parsed->whitespace()[0], (Span{14, 14 + pad}));
        // Eleven tokens: SUM, two parentheses, two commas, three for Sheet2!A1 and three for
        // B2:C3. The closing parenthesis is therefore entry 10.
        ASSERT_EQ(parsed->token_spans().size(), 11u);
        EXPECT_EQ(parsed->token_spans()[10], (Span{text.size() - 1, text.size()}));

        SyntaxSpanNode root = parsed->spans();
        ASSERT_EQ(root.child_count(), 3u);
        EXPECT_EQ(root.child(0).span(), (Span{4, 13}));
        // A reference with a sheet has two parts, the sheet and then the cell, so part 1 is the
        // cell at 11..13. The range without a sheet below has just one part, covering all of it.
        ASSERT_EQ(root.child(0).parts().size(), 2u);
        EXPECT_EQ(root.child(0).parts()[1].span, (Span{11, 13}));
        EXPECT_EQ(root.child(1).span(), (Span{14 + pad, 19 + pad}));
        ASSERT_EQ(root.child(1).parts().size(), 1u);
        EXPECT_EQ(root.child(1).parts()[0].span, (Span{14 + pad, 19 + pad}));
        // The empty last argument holds no token: its ")" is the call's.
        EXPECT_TRUE(root.child(2).tokens().empty());
        std::vector<Span> own;
        for (SyntaxTokenEntry token : root.tokens())
            own.push_back(token.span);
        // The call's own tokens lie on both sides of the padding, so one list mixes small offsets
        // with offsets beyond 65,535. In order they are the name, the opening parenthesis, both
        // commas and the closing parenthesis.
        EXPECT_EQ(own, (std::vector<Span>{{0, 3}, {3, 4}, {13, 14}, {19 + pad, 20 + pad}, {20 + pad, 21 + pad}}));
    }
}

// Node texts view the parse's own copy of the source, and numbers keep their
// exact reading compactly: a copy of the tree reads both after the parse is gone.
TEST(Parser, CopiedNodesKeepTheirTextsAndExactDecimals)
{
    // Has 31 significant digits, far more than a double can hold, so a value that passed through a
    // double would not compare equal.
    const std::string big = "123456789012345678901234567890.5";
    std::optional<Expression> copy;
    {
        std::string text = "Sum(" + big + ",-0.1)";
        auto parsed = parse_formula(text, {});
        ASSERT_TRUE(parsed);
        copy = parsed->expression();
        // Overwrites the caller's buffer without freeing it. A node that still viewed this text
        // would read x's and fail the comparison plainly.
        text.assign(text.size(), 'x');
    }
    const auto* call = copy->get_if<Expression::FunctionCall>();
    ASSERT_NE(call, nullptr);
    // The name keeps the case that was written, although finding its catalog row ignores case.
    EXPECT_EQ(call->name, "Sum");
    ASSERT_EQ(call->arguments.size(), 2u);
    EXPECT_EQ(call->arguments[0].get_if<Expression::Number>()->exact.get(), parse_decimal_literal(big));
    // The sign is not part of the literal: -0.1 is a Unary node over the number 0.1, whose exact
    // value is 1 times 10^-1.
    const auto& negated = *call->arguments[1].get_if<Expression::Unary>()->operand;
    EXPECT_EQ(negated.get_if<Expression::Number>()->exact.get(), (Decimal{1, -1}));
}

} // namespace
} // namespace brindlex::calculation
