// Syntax errors explained from the formula's own tokens: the spans say where,
// the token kinds around them say what was expected.
#include "brindlex/calculation/formula/syntax_error_text.h"

#include "brindlex/calculation/formula/lexer.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/common/unicode.h"

#include <algorithm>
#include <vector>

namespace brindlex::calculation {
namespace {

/// The character a byte offset starts, in the formula with its "=" (character 1).
std::uint64_t character_number(std::string_view text, std::uint64_t offset)
{
    std::uint64_t before = 0;
    // Steps by whole UTF-8 characters, so a two-byte letter counts once; an offset inside a
    // character counts that character as passed.
    for (std::size_t position = 0; position < text.size() && position < offset;) {
        position += decode_utf8(text, position).length;
        ++before;
    }
    // One is added because characters count from 1, and one for the "=" that `text` lacks. In
    // "SUM(1;2)" the ";" is at offset 5, so 5 characters precede it and it is character 7.
    return before + 2;
}

std::string at_character(std::string_view text, std::uint64_t offset)
{
    if (offset >= text.size())
        return "at the end";
    return "at character " + std::to_string(character_number(text, offset));
}

/// The text of the span, quoted; the one character at its start for an empty one.
std::string quoted_span(std::string_view text, Span span)
{
    if (span.start >= text.size())
        return "\"\"";
    // The end is held to the text. For an empty span the decoded length takes in a whole
    // character, so a multi-byte one is not cut.
    std::uint64_t end = span.end > span.start ? std::min<std::uint64_t>(span.end, text.size())
                                              : span.start + decode_utf8(text, span.start).length;
    return detail_quote(text.substr(span.start, end - span.start));
}

/// The closers the open parentheses and braces before `offset` still need,
/// innermost first.
std::string missing_closers(const LexedFormula& lexed, std::uint64_t offset)
{
    // A stack of the closers still owed: "({1" leaves ")}", which read from the back is "})". A
    // closer with nothing open is passed over, as pop_back needs an element.
    std::vector<char> open;
    for (const Token& token : lexed.tokens) {
        // The break relies on the tokens standing in text order. The token at `offset` itself is
        // left out, so a ")" asked about does not count as its own closer.
        if (token.span.start >= offset)
            break;
        if (token.kind == TokenKind::LeftParen)
            open.push_back(')');
        else if (token.kind == TokenKind::LeftBrace)
            open.push_back('}');
        else if ((token.kind == TokenKind::RightParen || token.kind == TokenKind::RightBrace) && !open.empty())
            open.pop_back();
    }
    return std::string(open.rbegin(), open.rend());
}

// Names a missing operand, missing closers or both: "(1+" lacks a value and a ")", "(1" only the
// ")". When neither is found, the plain wording on the last line is used.
std::string unexpected_end(std::string_view text, const LexedFormula& lexed)
{
    const std::string closers = missing_closers(lexed, text.size());
    // The empty test has to come first, because back() needs a token.
    const bool operand_missing = lexed.tokens.empty() || token_class(lexed.tokens.back().kind).needs_operand_after;
    std::string explained;
    if (operand_missing)
        explained = "the formula ends where a value or reference is expected";
    if (!closers.empty()) {
        if (operand_missing)
            explained += ", and ";
        explained += closers.size() == 1 ? "a \"" + closers + "\" is missing" : "\"" + closers + "\" are missing";
        explained += " at the end";
    }
    return explained.empty() ? "the formula ends too early" : explained;
}

std::string unexpected_token(std::string_view text, const LexedFormula& lexed, Span span)
{
    const std::string where = at_character(text, span.start);
    // substr throws when the start is past the end, so such a span gives an empty token, which
    // falls through to unexpected_end. The space test below asks for a non-empty token because
    // find_first_not_of returns npos for an empty one too.
    const std::string_view token = span.start < text.size() ? text.substr(span.start, span.end - span.start) : "";
    if (token == ";")
        return "\";\" " + where + " is not expected here: arguments are separated by \",\"";
    // A space between two operands is read as the intersection operator.
    if (!token.empty() && token.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return "the space " + where + " is not expected here: between two references it intersects them";
    // While a "(" is still open, the ")" has its partner and something else is wrong, so "(1+)"
    // gets the general wording: ")" at character 5 is not expected here.
    if (token == ")" && missing_closers(lexed, span.start).find(')') == std::string::npos)
        return "the \")\" " + where + " has no \"(\" before it";
    if (span.start >= text.size())
        return unexpected_end(text, lexed);
    return quoted_span(text, span) + " " + where + " is not expected here";
}

} // namespace

std::string explain_syntax_error(std::string_view text, const FormulaSyntaxError& error)
{
    const Span span = error.span;
    const std::string where = at_character(text, span.start);
    switch (error.kind) {
    case SyntaxErrorKind::UnexpectedCharacter:
        return quoted_span(text, span) + " " + where + " is not part of the formula language";
    case SyntaxErrorKind::UnterminatedString: return "the text that starts " + where + " has no closing '\"'";
    case SyntaxErrorKind::UnterminatedSheetName:
        return "the quoted sheet name that starts " + where + " has no closing \"'\"";
    case SyntaxErrorKind::UnknownErrorLiteral:
        return "the \"#\" " + where + " starts no error value (such as #N/A or #REF!)";
    case SyntaxErrorKind::UnterminatedStructuredReference: return "the \"[\" " + where + " has no closing \"]\"";
    case SyntaxErrorKind::InvalidReference:
        return quoted_span(text, span) + " " + where + " is not a valid cell reference";
    case SyntaxErrorKind::MismatchedRange:
        return "the range " + quoted_span(text, span) + " " + where + " joins ends of different kinds";
    case SyntaxErrorKind::InvalidStructuredReference:
        return quoted_span(text, span) + " " + where + " is not a valid table reference";
    case SyntaxErrorKind::InvalidExternalReference:
        return quoted_span(text, span) + " " + where + " is not a valid reference to another workbook";
    case SyntaxErrorKind::UnexpectedToken:
    case SyntaxErrorKind::UnexpectedEnd: {
        // The parser failed, so the lexer took the text; its tokens tell
        // what is still open.
        auto lexed = tokenize_formula(text, CalculationLimits{}.max_formula_tokens);
        // The tokens are counted against the default limits, not against limits handed in, so the
        // lexer can refuse the text here. The wording then comes from the span alone.
        if (!lexed)
            return error.kind == SyntaxErrorKind::UnexpectedEnd ? "the formula ends too early"
                                                                : quoted_span(text, span) + " " + where
                                                                      + " is not expected here";
        return error.kind == SyntaxErrorKind::UnexpectedEnd ? unexpected_end(text, *lexed)
                                                            : unexpected_token(text, *lexed, span);
    }
    }
    // Every case above returns, so only a kind the switch does not name gets here and takes its
    // general message.
    return std::string(syntax_error_message(error.kind));
}

} // namespace brindlex::calculation
