// Token streams with spans, lexical errors and the token limit.
#include "brindlex/calculation/formula/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::calculation {
namespace {

// Turns a token kind into the label used in the expected dumps. Operators and brackets are shown
// as their own sign.
std::string kind_name(TokenKind kind)
{
    // The position in this list is the numeric value of the kind. A kind added or moved in the
    // enum needs the same change here, or every label after it shifts.
    constexpr const char* names[] = {
        "Number", "Text",  "Identifier", "QuotedName", "BracketText", "ExternalWorkbook", "Error", "Dollar",
        "(",      ")",     "{",          "}",          ",",           ";",                ":",     "!",
        "@",      "#",     "Intersection", "&",        "+",           "-",                "*",     "/",
        "^",      "%",     "=",          "<>",         "<",           "<=",               ">",     ">=",
    };
    return names[static_cast<int>(kind)];
}

// "Kind[payload]@start..end" per token, space separated.
std::string dump(const LexedFormula& lexed)
{
    // Writes the whole stream as one string, so a single comparison covers kinds, payloads, order
    // and spans.
    std::string out;
    for (const auto& token : lexed.tokens) {
        if (!out.empty())
            out += ' ';
        out += kind_name(token.kind);
        switch (token.kind) {
        case TokenKind::Number: {
            char buffer[32];
            // "%g" keeps six significant digits, enough for the numbers in the table. The exact
            // decimal has its own test.
            std::snprintf(buffer, sizeof buffer, "%g", token.number);
            out += std::string("[") + buffer + "]";
            break;
        }
        case TokenKind::Text:
        case TokenKind::Identifier:
        case TokenKind::QuotedName:
        case TokenKind::BracketText:
        // The text of bracket tokens includes their own brackets, which is why the dump shows
        // double ones, as in BracketText[[1]].
        case TokenKind::ExternalWorkbook: out += "[" + std::string(token.text) + "]"; break;
        // Prints the standard spelling of the error, so "#ref!" in the source appears as #REF!.
        case TokenKind::Error: out += "[" + std::string(formula_error_text(token.error)) + "]"; break;
        default: break;
        }
        // Spans are byte offsets with an exclusive end, and they measure the source and not the
        // payload: the string "a""b" takes 6 bytes for a payload of 3 characters.
        out += "@" + std::to_string(token.span.start) + ".." + std::to_string(token.span.end);
    }
    return out;
}

TEST(Lexer, TokenStreamsWithSpans)
{
    // White space becomes an Intersection token only between two operands. "A1 (B1)" has one, but
    // "SUM (A1)" reads as a call and "A1 -B1" as a subtraction. Before "(" a plain name counts as
    // an operand only if it looks like a cell or ends a range, as B does in "A:B (C1)". Numbers
    // take the longest valid prefix, so "1e" is a number and a name. Too large a number becomes
    // #NUM!, too small a one becomes 0. "[1]" is a workbook only if a sheet name follows.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"1+2", "Number[1]@0..1 +@1..2 Number[2]@2..3"},
        {"1.", "Number[1]@0..2"},
        {".5", "Number[0.5]@0..2"},
        {"1.5.2", "Number[1.5]@0..3 Number[0.2]@3..5"},
        {"1E-3", "Number[0.001]@0..4"},
        {"1e", "Number[1]@0..1 Identifier[e]@1..2"},
        {"1e+", "Number[1]@0..1 Identifier[e]@1..2 +@2..3"},
        {"1e400", "Error[#NUM!]@0..5"},
        {"1e-400", "Number[0]@0..6"},
        {"\"a\"\"b\"", "Text[a\"b]@0..6"},
        {"'it''s'", "QuotedName[it's]@0..7"},
        {"#ref!", "Error[#REF!]@0..5"},
        {"#N/A1", "Error[#N/A]@0..4 Number[1]@4..5"},
        {"A1#", "Identifier[A1]@0..2 #@2..3"},
        {"#", "#@0..1"},
        {"Sales[[#Totals],[Amount]]", "BracketText[Sales[[#Totals],[Amount]]]@0..25"},
        {"Sales [Amount]", "Identifier[Sales]@0..5 Intersection@5..6 BracketText[[Amount]]@6..14"},
        {"[1]Sheet1!A1", "ExternalWorkbook[[1]]@0..3 Identifier[Sheet1]@3..9 !@9..10 Identifier[A1]@10..12"},
        {"[Book1.xlsx]Jan:Mar!A1",
         "ExternalWorkbook[[Book1.xlsx]]@0..12 Identifier[Jan]@12..15 :@15..16 Identifier[Mar]@16..19 !@19..20 "
         "Identifier[A1]@20..22"},
        {"[1]'S 1'!A1", "ExternalWorkbook[[1]]@0..3 QuotedName[S 1]@3..8 !@8..9 Identifier[A1]@9..11"},
        {"[1]", "BracketText[[1]]@0..3"},
        {"[Col]+1", "BracketText[[Col]]@0..5 +@5..6 Number[1]@6..7"},
        {"[@Col]", "BracketText[[@Col]]@0..6"},
        {"A1 B1", "Identifier[A1]@0..2 Intersection@2..3 Identifier[B1]@3..5"},
        {"A1 (B1)", "Identifier[A1]@0..2 Intersection@2..3 (@3..4 Identifier[B1]@4..6 )@6..7"},
        {"SUM (A1)", "Identifier[SUM]@0..3 (@4..5 Identifier[A1]@5..7 )@7..8"},
        {"A1 -B1", "Identifier[A1]@0..2 -@3..4 Identifier[B1]@4..6"},
        {"1 + 2", "Number[1]@0..1 +@2..3 Number[2]@4..5"},
        {"A:B (C1)", "Identifier[A]@0..1 :@1..2 Identifier[B]@2..3 Intersection@3..4 (@4..5 Identifier[C1]@5..7 )@7..8"},
        {"A:$B (C1)",
         "Identifier[A]@0..1 :@1..2 Dollar@2..3 Identifier[B]@3..4 Intersection@4..5 (@5..6 Identifier[C1]@6..8 )@8..9"},
        {"1:3 (B1)", "Number[1]@0..1 :@1..2 Number[3]@2..3 Intersection@3..4 (@4..5 Identifier[B1]@5..7 )@7..8"},
        {"(A1) (B1)", "(@0..1 Identifier[A1]@1..3 )@3..4 Intersection@4..5 (@5..6 Identifier[B1]@6..8 )@8..9"},
        {"A1 @B1", "Identifier[A1]@0..2 Intersection@2..3 @@3..4 Identifier[B1]@4..6"},
        // Which kinds close and open an operand across white space; an error
        // literal does only as #REF!, and before "(" neither it nor a quoted name.
        {"#REF! A1", "Error[#REF!]@0..5 Intersection@5..6 Identifier[A1]@6..8"},
        {"A1 #REF!", "Identifier[A1]@0..2 Intersection@2..3 Error[#REF!]@3..8"},
        {"#N/A A1", "Error[#N/A]@0..4 Identifier[A1]@5..7"},
        {"#REF! (A1)", "Error[#REF!]@0..5 (@6..7 Identifier[A1]@7..9 )@9..10"},
        {"'S' (A1)", "QuotedName[S]@0..3 (@4..5 Identifier[A1]@5..7 )@7..8"},
        {"A1# (B1)", "Identifier[A1]@0..2 #@2..3 Intersection@3..4 (@4..5 Identifier[B1]@5..7 )@7..8"},
        {"T[C] (B1)", "BracketText[T[C]]@0..4 Intersection@4..5 (@5..6 Identifier[B1]@6..8 )@8..9"},
        {"A1 $B$1", "Identifier[A1]@0..2 Intersection@2..3 Dollar@3..4 Identifier[B]@4..5 Dollar@5..6 Number[1]@6..7"},
        {"A1 [1]S!B1",
         "Identifier[A1]@0..2 Intersection@2..3 ExternalWorkbook[[1]]@3..6 Identifier[S]@6..7 !@7..8 Identifier[B1]@8..10"},
        {"\"a\" B1", "Text[a]@0..3 Identifier[B1]@4..6"},
        {"A1 \"b\"", "Identifier[A1]@0..2 Text[b]@3..6"},
        {"a\\b", "Identifier[a\\b]@0..3"},
        {"HSI\\10_1\\1460_1___val", "Identifier[HSI\\10_1\\1460_1___val]@0..21"},
        {"\\x+1", "Identifier[\\x]@0..2 +@2..3 Number[1]@3..4"},
        // An unquoted sheet name runs over any character above ASCII but
        // white space up to its "!"; without the "!" a name ends as before.
        {"Sheet\xE3\x83\xBB" "1!A1", "Identifier[Sheet\xE3\x83\xBB" "1]@0..9 !@9..10 Identifier[A1]@10..12"},
        {"S\xE2\x80\x93" "x!A1+1", "Identifier[S\xE2\x80\x93" "x]@0..5 !@5..6 Identifier[A1]@6..8 +@8..9 Number[1]@9..10"},
        {"Sheet1!#REF!", "Identifier[Sheet1]@0..6 !@6..7 Error[#REF!]@7..12"},
        {"\xC3\x84" "rger", "Identifier[\xC3\x84" "rger]@0..6"},
        {"'\xC3\x9C'!A1", "QuotedName[\xC3\x9C]@0..4 !@4..5 Identifier[A1]@5..7"},
        {"a<=b<>c>=d", "Identifier[a]@0..1 <=@1..3 Identifier[b]@3..4 <>@4..6 Identifier[c]@6..7 >=@7..9 "
                       "Identifier[d]@9..10"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // The limit is far above the length of these texts, so it plays no part here.
        auto lexed = tokenize_formula(text, 8192);
        ASSERT_TRUE(lexed) << format_syntax_error(lexed.error());
        EXPECT_EQ(dump(*lexed), expected);
    }
}

TEST(Lexer, WhiteSpaceRunsAreListed)
{
    // The no-break space takes two bytes and joins the ordinary space before it in one run. "A1"
    // covers bytes 3 and 4, so the second run goes from 5 to 8.
    auto lexed = tokenize_formula(" \t A1 \xC2\xA0" "B1", 8192);
    ASSERT_TRUE(lexed);
    ASSERT_EQ(lexed->whitespace.size(), 2u);
    EXPECT_EQ(lexed->whitespace[0], (Span{0, 3}));
    EXPECT_EQ(lexed->whitespace[1], (Span{5, 8}));
    // Blank input is no error: it has no tokens, but its white space is still recorded.
    auto blank = tokenize_formula("   ", 8192);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->tokens.empty());
    EXPECT_EQ(blank->whitespace.size(), 1u);
}

TEST(Lexer, ErrorsAndTheirSpans)
{
    struct Case {
        const char* text;
        const char* formatted;
    };
    // The span shows how far each error reaches. A valid but unexpected character is covered
    // whole, so the three-byte one spans 1..4, while a malformed byte is covered alone.
    // Unterminated text runs from its opening quote or bracket to the end, so "Sales[Amount"
    // starts at 5. In the second string case the doubled quote is an escape and leaves the string
    // open.
    const Case cases[] = {
        {".", "bytes 0..1 [formula.lex.unexpected_character]: unexpected character in formula"},
        {".x", "bytes 0..1 [formula.lex.unexpected_character]: unexpected character in formula"},
        {"1]", "bytes 1..2 [formula.lex.unexpected_character]: unexpected character in formula"},
        {"1\xE2\x8B\x85" "2", "bytes 1..4 [formula.lex.unexpected_character]: unexpected character in formula"},
        {"1+\xFF", "bytes 2..3 [formula.lex.unexpected_character]: unexpected character in formula"},
        {"1+\xC3", "bytes 2..3 [formula.lex.unexpected_character]: unexpected character in formula"},
        {"\"abc", "bytes 0..4 [formula.lex.unterminated_string]: unterminated string literal"},
        {"1&\"ab\"\"", "bytes 2..7 [formula.lex.unterminated_string]: unterminated string literal"},
        {"'Sheet", "bytes 0..6 [formula.lex.unterminated_sheet_name]: unterminated quoted sheet name"},
        {"#GETTING_DATA", "bytes 0..1 [formula.lex.unknown_error_literal]: unknown error literal"},
        {"Sales[Amount", "bytes 5..12 [formula.lex.unterminated_structured_reference]: unterminated structured "
                         "reference brackets"},
        {"[a", "bytes 0..2 [formula.lex.unterminated_structured_reference]: unterminated structured reference "
               "brackets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto lexed = tokenize_formula(c.text, 8192);
        ASSERT_FALSE(lexed);
        EXPECT_EQ(format_syntax_error(lexed.error()), c.formatted);
        // The absence of a limit kind sets a true lexical error apart from a refusal for too many
        // tokens.
        EXPECT_EQ(lexed.error().limit, LimitKind::None);
    }
}

TEST(Lexer, TokenLimit)
{
    // The limit is inclusive: three tokens fit into a limit of three.
    EXPECT_TRUE(tokenize_formula("1+2", 3));
    auto over = tokenize_formula("1+2+3", 3);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().limit, LimitKind::FormulaTokens);
    // The span is empty and lies at the end of the first token beyond the limit. Here that is the
    // second "+", which covers 3..4.
    EXPECT_EQ(over.error().span, (Span{4, 4}));
    // The message is the ordinary one for an unexpected token, so code that must recognise the
    // limit has to look at the limit field.
    EXPECT_EQ(format_syntax_error(over.error()), "bytes 4..4 [formula.parse.unexpected_token]: unexpected token");
    // An Intersection counts as a token, so "A1 B1" has three and exceeds a limit of two.
    auto intersections = tokenize_formula("A1 B1", 2);
    ASSERT_FALSE(intersections);
    EXPECT_EQ(intersections.error().limit, LimitKind::FormulaTokens);
    EXPECT_EQ(intersections.error().span, (Span{5, 5}));
}

TEST(Lexer, NumberTokensCarryTheExactDecimal)
{
    auto lexed = tokenize_formula("0.10", 10);
    ASSERT_TRUE(lexed);
    ASSERT_TRUE(lexed->tokens[0].exact);
    // The pair is a mantissa and a power of ten. Trailing zeros are dropped, so 0.10 is stored as
    // 1 times 10 to the -1, and 1200 below as 12 times 10 to the 2.
    EXPECT_EQ(lexed->tokens[0].exact.get(), (Decimal{1, -1}));
    // The short integer path, and a mantissa past 64 bits whose high half
    // must survive the token's two-halves form.
    struct Case {
        const char* text;
        Decimal exact;
    };
    // The long mantissa is put together from two parts because no integer literal can hold it: the
    // first 18 digits are shifted by nine places and the last nine added.
    const Case cases[] = {
        {"1200", Decimal{12, 2}},
        {"0", Decimal{0, 0}},
        {"123456789012345678901234567", Decimal{static_cast<Int128>(123456789012345678ULL) * 1000000000 + 901234567, 0}},
    };
    for (const Case& c : cases) {
        auto one = tokenize_formula(c.text, 10);
        ASSERT_TRUE(one) << c.text;
        EXPECT_EQ(one->tokens[0].exact.get(), c.exact) << c.text;
    }
    // A literal this large is still a Number token but carries no exact decimal, so exact has to
    // be tested before its value is read.
    auto huge = tokenize_formula("1000000000000000000000000000000000000000", 10);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->tokens[0].kind, TokenKind::Number);
    EXPECT_FALSE(huge->tokens[0].exact);
}

TEST(Lexer, HelpersForColumnsAndErrorLiterals)
{
    EXPECT_EQ(parse_column_letters("A"), 1u);
    EXPECT_EQ(parse_column_letters("z"), 26u);
    EXPECT_EQ(parse_column_letters("AA"), 27u);
    // Letters count as digits from 1 to 26: X, F and D give 24 * 676 + 6 * 26 + 4 = 16384. This is
    // the last column, so XFE is refused although it also has three letters.
    EXPECT_EQ(parse_column_letters("XFD"), 16384u);
    EXPECT_FALSE(parse_column_letters("XFE"));
    EXPECT_FALSE(parse_column_letters("ABCD"));
    EXPECT_FALSE(parse_column_letters(""));
    // The whole text must be letters; a cell address is not cut down to its column.
    EXPECT_FALSE(parse_column_letters("A1"));
    EXPECT_EQ(parse_error_literal("#div/0!"), FormulaError::Div0);
    EXPECT_FALSE(parse_error_literal("#GETTING_DATA"));
    // Some error texts are refused on input, so a formula cannot spell this one as a literal.
    EXPECT_FALSE(parse_error_literal("#RESOURCE!"));
    EXPECT_TRUE(is_identifier_start(U'\\'));
    EXPECT_TRUE(is_identifier_start(U'\u00C4'));
    // The superscript two lies above ASCII like the letter before it, so being above ASCII is not
    // enough to start a name.
    EXPECT_FALSE(is_identifier_start(U'\u00B2'));
    EXPECT_FALSE(is_identifier_start(U'1'));
}

// Token texts view into the formula, or into the lexed formula's buffer where
// doubled quotes were undone: a move keeps the buffer, so the views stay good.
TEST(Lexer, TokenTextsSurviveAMoveOfTheLexedFormula)
{
    // Declared outside the block below because the views without undone quotes point into it and
    // must stay valid until the texts are copied.
    const std::string text = "'Bob''s'!A1&\"say \"\"hi\"\"\"&'Q1'!B2&\"\"\"\"&Table1[[#Data],[Amount]]";
    LexedFormula kept;
    {
        auto lexed = tokenize_formula(text, 100);
        ASSERT_TRUE(lexed);
        // The source of the move is destroyed at the end of this block, so a view into a buffer
        // left behind there would dangle when read below.
        kept = std::move(*lexed);
    }
    std::vector<std::string> texts;
    for (const Token& token : kept.tokens) {
        // Operators carry no text and are skipped, which leaves only names, strings and bracket
        // text to compare.
        if (!token.text.empty())
            texts.emplace_back(token.text);
    }
    // Three of these had doubled quotes undone: Bob's, say "hi" and the single quote sign. The
    // others, such as Q1, view straight into the formula, so both kinds of storage are covered.
    const std::vector<std::string> expected = {"Bob's", "A1", "say \"hi\"", "Q1", "B2", "\"", "Table1[[#Data],[Amount]]"};
    EXPECT_EQ(texts, expected);
}

} // namespace
} // namespace brindlex::calculation
