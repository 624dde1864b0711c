// Operands of the parser: literals, names, calls, prefix operators,
// parentheses, array constants and structured references.
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/formula/detail/parser_state.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/formula/structured_reference.h"
#include "brindlex/calculation/syntax/node_access.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/common/common.h"

namespace brindlex::calculation {

using detail::Comma;
using detail::Parser;
using detail::ParseResult;

namespace {

// Expects the parser on the name with "(" right after it, which parse_identifier has checked. The
// arguments are parsed first; the name then decides between an intersection node, a spill node and
// an ordinary call. The span runs from the name to the closing parenthesis.
[[gnu::noinline]] ParseResult parse_call(Parser& parser, const Token& name_token)
{
    std::string_view name = name_token.text;
    parser.position += 2; // the name and "("
    auto call = BX_TRY(detail::parse_call_arguments(parser));
    Span span = span_union(name_token.span, call.close);
    std::size_t count = call.arguments.size();
    // The two calls that stand for an operator: their one argument is moved
    // out of the list into a node of its own.
    if (count == 1 && equals_ignoring_ascii_case(name, "_xlfn.SINGLE")) {
        // _xlfn.SINGLE(A1) becomes the same kind of node as "@A1". Stripping pops entries off the
        // end of parser.records, which fits here because the single argument is the last thing
        // parsed. With no argument or with two, the name falls through to an ordinary call.
        Expression operand = detail::strip_parentheses(parser, std::move(call.arguments[0]));
        return detail::finish_node(
            parser, detail::place_node<Expression::ImplicitIntersection>(parser, Box<Expression>(std::move(operand))), span);
    }
    if (count == 1 && equals_ignoring_ascii_case(name, "_xlfn.ANCHORARRAY")) {
        Expression operand = detail::strip_parentheses(parser, std::move(call.arguments[0]));
        // A spill needs an operand that can be a reference, so _xlfn.ANCHORARRAY(5) fails here, as
        // does a spill of a spill. The parentheses are already gone, so kind() sees the operand
        // itself. The error is placed on the function name, not on the argument.
        if (operand.kind() == ExpressionKind::Spill || !is_reference_like(operand))
            return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, name_token.span));
        return detail::finish_node(parser, detail::place_node<Expression::Spill>(parser, Box<Expression>(std::move(operand))), span);
    }
    // Null for a name the lookup does not know. That is no syntax error: the loop below is skipped
    // and the call node is built with a null descriptor.
    const FunctionDescriptor* function = lookup_function(name);
    // The flag sits on the parser, so one such call, however deeply nested, marks the whole parse.
    if (function != nullptr && function->is(AggregateFunction::Subtotal))
        parser.calls_subtotal = true;
    for (std::size_t position = 0; function != nullptr && position < count; ++position) {
        if (!argument_takes_lambda(*function, position, count))
            continue;
        // This overload takes no parser: the argument is edited where it stands, and
        // parser.records keeps its entries.
        Expression* inner = &strip_parentheses(call.arguments[position]);
        // The arguments were parsed without regard to the function called, so a function name
        // without "(" came out as a plain Name node. Only here is it known that the position takes
        // a lambda. A name that does not resolve to a function stays a Name.
        if (const auto* bare = inner->get_if<Expression::Name>()) {
            if (auto function = function_descriptor_field(bare->name))
                inner->node = Expression::FunctionReference{function->text};
        }
    }
    // The node borrows the name from parser.owned_text, so that text must live as long as the
    // node.
    return detail::finish_node(
        parser,
        detail::place_node<Expression::FunctionCall>(parser, NodeText::borrowed(parser.owned_text(name_token.span)),
                                                     std::move(call.arguments), function),
        span);
}

// Tries the readings of an identifier in a fixed order: sheet prefix, eta function name, call, A1
// reference, TRUE or FALSE, and last a plain name. The call test must come before the A1 test,
// since LOG10 in LOG10(5) also spells column LOG, row 10. TRUE() is likewise a call and not a
// literal.
[[gnu::noinline]] ParseResult parse_identifier(Parser& parser, Comma comma)
{
    (void)comma;
    const Token& token = *parser.peek();
    if (parser.next_is(TokenKind::Bang, 1) || detail::match_sheet_span_prefix(parser))
        return detail::parse_sheet_prefixed(parser);
    // An eta name carries the "_xleta." prefix, so a name without a dot is
    // not looked up as one.
    if (auto function = token.text.find('.') == std::string_view::npos ? std::nullopt
                                                                        : resolve_eta_lambda_name(token.text)) {
        ++parser.position;
        return detail::finish_node(parser, detail::place_node<Expression::FunctionReference>(parser, function->text),
                                   token.span);
    }
    if (parser.next_is(TokenKind::LeftParen, 1))
        return parse_call(parser, token);
    std::size_t start = parser.position;
    // A failure here is not reported, because the same letters may still be a literal or a name.
    if (auto reference = detail::parse_a1_reference(parser)) {
        SourcePart part{reference->span, SourcePartKind::A1Ref};
        return detail::finish_node(
            parser, detail::place_node<Expression::Reference>(parser, Box<SheetPrefix>(), std::move(reference->reference)),
            reference->span, std::span<const SourcePart>(&part, 1));
    }
    // The failed attempt may have moved the parser: for a name like "Tax" the letters can be taken
    // as a column before the missing row or ":" ends the attempt. Going back to just after the
    // identifier leaves exactly one token consumed.
    parser.position = start + 1;
    if (token.text.size() == 4 && equals_ignoring_ascii_case(token.text, "TRUE"))
        return detail::finish_node(parser, detail::place_node<Expression::Boolean>(parser, true), token.span);
    if (token.text.size() == 5 && equals_ignoring_ascii_case(token.text, "FALSE"))
        return detail::finish_node(parser, detail::place_node<Expression::Boolean>(parser, false), token.span);
    SourcePart part{token.span, SourcePartKind::NameRef};
    return detail::finish_node(parser, detail::place_node<Expression::Name>(parser, std::string(token.text)),
                               token.span, std::span<const SourcePart>(&part, 1));
}

// Reads "{...}" row by row. For {1,2;3,4} the elements 1 and 2 are pushed, ";" moves them to the
// row stack as one list, and "}" does the same for 3 and 4 before the array is built. Row lengths
// are not compared here.
[[gnu::noinline]] ParseResult parse_array(Parser& parser)
{
    Span open = parser.peek()->span;
    ++parser.position;
    // Elements gather on the argument stack, finished rows on the row stack.
    detail::StackFrame<Box<Expression>> row(*parser.argument_stack);
    detail::StackFrame<ExpressionList> rows(*parser.row_stack);
    while (true) {
        // Comma::Separates makes a comma end the element; inside parentheses the same token would
        // unite two references.
        auto element = BX_TRY(detail::parse_expression(parser, 0, Comma::Separates));
        row.push(std::move(element.node));
        // The token after an element must be one of three, and it is consumed before it is tested.
        // Input that ends without "}" is reported at the end of the source.
        const Token* next = parser.peek();
        if (!next)
            return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, parser.end_span()));
        ++parser.position;
        if (next->kind == TokenKind::Comma)
            continue;
        if (next->kind == TokenKind::Semicolon) {
            rows.push(row.take_nodes());
            continue;
        }
        if (next->kind == TokenKind::RightBrace) {
            rows.push(row.take_nodes());
            return detail::finish_node(parser, detail::place_node<Expression::Array>(parser, rows.take()),
                                       span_union(open, next->span));
        }
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, next->span));
    }
}

// Used where the first tokens already rule out a name, as in $A$1 or 1:3. A failed reference is
// therefore the final error, while parse_identifier goes on to other readings.
[[gnu::noinline]] ParseResult parse_reference_from_here(Parser& parser)
{
    auto reference = BX_TRY(detail::parse_a1_reference(parser));
    SourcePart part{reference.span, SourcePartKind::A1Ref};
    return detail::finish_node(
        parser, detail::place_node<Expression::Reference>(parser, Box<SheetPrefix>(), std::move(reference.reference)),
        reference.span, std::span<const SourcePart>(&part, 1));
}

// The caller's comma mode is passed on to the operand, so in {-1,2} the comma after -1 still
// separates elements.
[[gnu::noinline]] ParseResult parse_prefix_operator(Parser& parser, Comma comma)
{
    const Token* token = parser.peek();
    Span op = token->span;
    TokenKind kind = token->kind;
    ++parser.position;
    auto operand = BX_TRY(detail::parse_expression(parser, 61, comma));
    Span span = span_union(op, operand.span);
    if (kind == TokenKind::At)
        return detail::finish_node(
            parser, detail::place_node<Expression::ImplicitIntersection>(parser, std::move(operand.node)), span);
    // Whatever is neither "@" nor "+" becomes a negation, so a new prefix operator token needs a
    // case of its own before this line.
    UnaryOperator unary = kind == TokenKind::Plus ? UnaryOperator::Plus : UnaryOperator::Negate;
    return detail::finish_node(parser, detail::place_node<Expression::Unary>(parser, unary, std::move(operand.node)),
                               span);
}

// A comma inside the parentheses unites, so (A1,B2) is one operand even within an argument list.
// The parentheses stay in the tree as a node; the callers that need the bare operand strip them.
[[gnu::noinline]] ParseResult parse_parenthesized(Parser& parser)
{
    Span open = parser.peek()->span;
    ++parser.position;
    auto inner = BX_TRY(detail::parse_expression(parser, 0, Comma::Unites));
    Span close = BX_TRY(detail::expect_right_paren(parser));
    return detail::finish_node(parser, detail::place_node<Expression::Parenthesized>(parser, std::move(inner.node)),
                               span_union(open, close));
}

} // namespace

namespace {

/// References, reference operators, names and calls (which may give a
/// reference) and a written #REF!.
struct ReferenceLikeQuestion : SyntaxNodeQuestion<ReferenceLikeQuestion, bool> {
    bool on_reference(const Expression&) { return true; }
    bool on_structured_reference(const Expression&) { return true; }
    bool on_union(const Expression&) { return true; }
    bool on_intersection(const Expression&) { return true; }
    bool on_spill(const Expression&) { return true; }
    bool on_external_reference(const Expression&) { return true; }
    bool on_qualified_name(const Expression&) { return true; }
    bool on_range(const Expression&) { return true; }
    bool on_name(const Expression&) { return true; }
    bool on_call(const Expression&) { return true; }
    bool on_apply(const Expression&) { return true; }
    // Only the #REF! error counts, since it stands where a reference was; #N/A written as a
    // literal gives false.
    bool on_error(const Expression& node) { return node.get_if<Expression::Error>()->error == FormulaError::Ref; }
};

} // namespace

bool is_reference_like(const Expression& expression)
{
    // Parentheses and intersections are removed before the question is put, which is why the
    // struct above has no handlers for them.
    return ReferenceLikeQuestion().dispatch(strip_parentheses_and_intersections(expression));
}

namespace detail {

// Turns spans counted from the start of a token into spans counted from the start of the source.
// With offset 10 a segment at 3 to 7 is appended as 13 to 17. The segments are copied, so the
// input list keeps its own offsets.
void append_shifted_segments(std::vector<SourcePart>& parts, std::span<const SourcePart> segments,
                             std::uint64_t offset)
{
    for (SourcePart segment : segments) {
        segment.span.start += offset;
        segment.span.end += offset;
        parts.push_back(segment);
    }
}

// Removes the outer parentheses and one entry of parser.records for each pair, so ((A1)) pops two.
// The node must be the one finished last; otherwise the entries popped would belong to other
// nodes.
Box<Expression> strip_parentheses(Parser& parser, Box<Expression> node)
{
    while (auto* parenthesized = node->get_if<Expression::Parenthesized>()) {
        // The operand's box is taken before the parentheses node goes.
        Box<Expression> operand = std::move(parenthesized->operand);
        node = std::move(operand);
        parser.records->pop_back();
    }
    return node;
}

Expression strip_parentheses(Parser& parser, Expression expression)
{
    while (auto* parenthesized = expression.get_if<Expression::Parenthesized>()) {
        // The operand is owned by the expression about to be overwritten, so it is moved to a
        // local first.
        Expression unwrapped = std::move(*parenthesized->operand);
        expression = std::move(unwrapped);
        parser.records->pop_back();
    }
    return expression;
}

// The parser moves on only when the parenthesis is there; on failure the position is unchanged and
// the error points at the token found instead.
std::expected<Span, FormulaSyntaxError> expect_right_paren(Parser& parser)
{
    if (parser.next_is(TokenKind::RightParen)) {
        Span span = parser.peek()->span;
        ++parser.position;
        return span;
    }
    return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, parser.span_at()));
}

// Picks the operand form from the class of the current token. The helpers called here start on
// that same token and step over it themselves, except parse_external_reference, which expects the
// bracket token to be consumed.
ParseResult parse_prefix(Parser& parser, Comma comma)
{
    const Token* token = parser.peek();
    if (!token)
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedEnd, parser.end_span()));
    switch (token_class(token->kind).operand_start) {
    case OperandStart::PrefixOperator: return parse_prefix_operator(parser, comma);
    case OperandStart::Number:
        // A number starts a row range only if ":" and then a number or "$" follow, as in 1:3 or
        // 1:$3. Any other number is a literal.
        if (parser.next_is(TokenKind::Colon, 1)
            && (parser.next_is(TokenKind::Number, 2) || parser.next_is(TokenKind::Dollar, 2)))
            return parse_reference_from_here(parser);
        ++parser.position;
        return finish_node(parser, place_node<Expression::Number>(parser, token->number, token->exact), token->span);
    case OperandStart::Text:
        ++parser.position;
        return finish_node(parser, place_node<Expression::Text>(parser, std::string(token->text)), token->span);
    case OperandStart::Identifier: return parse_identifier(parser, comma);
    // Quoted text is an operand only as a sheet prefix, as in 'Sheet 1'!A1 or 'Jan':Mar!A1. The
    // error therefore points at the token after it, where "!" was expected.
    case OperandStart::QuotedName: {
        if (parser.next_is(TokenKind::Bang, 1) || match_sheet_span_prefix(parser))
            return parse_sheet_prefixed(parser);
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, parser.span_at(1)));
    }
    case OperandStart::StructuredReference: {
        ++parser.position;
        auto reference = parse_structured_reference(token->text);
        if (!reference)
            return std::unexpected(syntax_error(SyntaxErrorKind::InvalidStructuredReference, token->span));
        // This buffer is shared by the reference forms of the parse. It is cleared before use, and
        // no other reference may be parsed between filling it and finish_node.
        std::vector<SourcePart>& parts = *parser.reference_parts;
        parts.clear();
        append_shifted_segments(parts, reference->segments, token->span.start);
        return finish_node(
            parser, place_node<Expression::StructuredReference>(parser, Box<StructuredReference>(std::move(*reference))),
            token->span, parts);
    }
    case OperandStart::ExternalWorkbook:
        ++parser.position;
        return parse_external_reference(parser, std::string(token->text), std::nullopt, std::nullopt, PrefixQuoting::Unquoted,
                                        token->span);
    case OperandStart::ErrorLiteral:
        ++parser.position;
        // The empty prefix box marks an error written without a sheet; Sheet1!#REF! is built in
        // sheet_qualified_error with its prefix.
        return finish_node(parser, place_node<Expression::Error>(parser, token->error, Box<SheetPrefix>()), token->span);
    case OperandStart::AbsoluteReference: return parse_reference_from_here(parser);
    case OperandStart::Parenthesized: return parse_parenthesized(parser);
    case OperandStart::Array: return parse_array(parser);
    case OperandStart::None: break;
    }
    return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, token->span));
}

} // namespace detail

} // namespace brindlex::calculation
