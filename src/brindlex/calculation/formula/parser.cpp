// The operator layer of the parser: binding powers, postfix "%" and "#", the
// reference operators, calls of an expression's value, argument lists, node
// registration under the node budget and height limit, and the span tree.
#include "brindlex/calculation/formula/parser.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/formula/detail/parser_state.h"
#include "brindlex/calculation/formula/lexer.h"
#include "brindlex/calculation/syntax/node_access.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

namespace brindlex::calculation {

using detail::NodeRecord;
using detail::Comma;
using detail::Parser;
using detail::ParseResult;

namespace {

constexpr std::uint64_t max_parser_depth = 256; // recursion bound whatever the limits say

struct BinaryOperatorEntry {
    BinaryOperator op;
    std::uint8_t power;
};

// LAMBDA(x,x+1)(2): the callee may be called at once; so may names that can
// hold a LAMBDA value.
struct CallableQuestion : SyntaxNodeQuestion<CallableQuestion, bool> {
    bool on_external_reference(const Expression& node)
    {
        return std::holds_alternative<ExternalNameTarget>(node.get_if<Expression::ExternalReference>()->reference->target);
    }
    bool on_qualified_name(const Expression&) { return true; }
    bool on_function_reference(const Expression&) { return true; }
    bool on_call(const Expression& node)
    {
        const FunctionDescriptor* function = node.get_if<Expression::FunctionCall>()->function;
        return function != nullptr && function->is_lambda();
    }
};

bool is_callable(const Expression& expression)
{
    return CallableQuestion().dispatch(strip_parentheses(expression));
}

// What a parse will place in its arena, so that the one allocation of the
// result holds it all: the source copy, a node for each operand and operator
// (boxed or in a list), the records of sheet prefixes and structured
// references, then the span tree's tables. The tokens of a reference
// ("$A$2:$B$9", "Sheet1!") make one node and one labelled part, a call's "("
// and "," no node. A rare shape it misjudges only costs another chunk.
// The same pass counts, for each "(", the items its list would hold were
// every comma at its level a separator: the room a call's arguments are
// given before they are read (only a hint: a list that outgrows it moves once).
struct ArenaEstimate {
    std::size_t node_bytes = 0;
    std::size_t nodes = 0;
    std::size_t parts = 0;
};

ArenaEstimate estimate_arena(const std::vector<Token>& tokens, std::vector<std::uint32_t>& items,
                             std::vector<std::uint32_t>& open)
{
    constexpr std::ptrdiff_t node = sizeof(Expression);
    std::ptrdiff_t bytes = 0;
    std::ptrdiff_t nodes = 0;
    std::ptrdiff_t parts = 0;
    auto add_node = [&](std::ptrdiff_t count) {
        bytes += count * node;
        nodes += count;
    };
    const std::size_t count = tokens.size();
    // References that repeat the first sheet prefix share it (told here by
    // the token before the "!", which is enough for a hint).
    const Token* first_prefix = nullptr;
    items.assign(count, 0);
    open.clear();
    auto open_list = [&](std::size_t i) {
        items[i] = 1;
        open.push_back(static_cast<std::uint32_t>(i));
    };
    auto close_list = [&] {
        if (!open.empty())
            open.pop_back();
    };
    for (std::size_t i = 0; i < count; ++i) {
        TokenKind previous = i > 0 ? tokens[i - 1].kind : TokenKind::Comma;
        TokenKind next = i + 1 < count ? tokens[i + 1].kind : TokenKind::RightParen;
        switch (tokens[i].kind) {
        case TokenKind::Number: add_node(previous == TokenKind::Dollar ? 0 : 1); break;
        case TokenKind::Identifier:
            if (next != TokenKind::Bang) {
                add_node(1);
                parts += next == TokenKind::LeftParen ? 0 : 1;
            }
            break;
        // Only an empty argument is a node of its own.
        case TokenKind::Comma:
            add_node(next == TokenKind::Comma || next == TokenKind::RightParen ? 1 : 0);
            if (!open.empty())
                ++items[open.back()];
            break;
        case TokenKind::LeftParen:
            add_node(previous == TokenKind::Identifier ? 0 : 1);
            open_list(i);
            break;
        case TokenKind::LeftBrace: open_list(i); break;
        case TokenKind::RightParen:
        case TokenKind::RightBrace: close_list(); break;
        case TokenKind::Colon:
            add_node(-1);
            parts -= previous == TokenKind::Number && next == TokenKind::Number ? 0 : 1;
            break;
        case TokenKind::Bang:
            if (i == 0 || !first_prefix || first_prefix->kind != tokens[i - 1].kind
                || first_prefix->text != tokens[i - 1].text)
                bytes += sizeof(SheetPrefix);
            if (i > 0 && !first_prefix)
                first_prefix = &tokens[i - 1];
            ++parts;
            break;
        case TokenKind::BracketText:
            add_node(1);
            bytes += sizeof(StructuredReference) + 4 * sizeof(SourcePart) + alignof(SourcePart);
            parts += 4;
            break;
        case TokenKind::ExternalWorkbook:
            bytes += sizeof(ExternalReference);
            parts += 2;
            break;
        case TokenKind::Text:
        case TokenKind::Error:
        case TokenKind::Hash:
        case TokenKind::At:
        case TokenKind::Intersection:
        case TokenKind::Ampersand:
        case TokenKind::Plus:
        case TokenKind::Minus:
        case TokenKind::Star:
        case TokenKind::Slash:
        case TokenKind::Caret:
        case TokenKind::Percent:
        case TokenKind::Equal:
        case TokenKind::NotEqual:
        case TokenKind::Less:
        case TokenKind::LessEqual:
        case TokenKind::Greater:
        case TokenKind::GreaterEqual: add_node(1); break;
        case TokenKind::QuotedName:
        case TokenKind::Dollar:
        case TokenKind::Semicolon: break;
        }
    }
    auto at_least_zero = [](std::ptrdiff_t value) { return static_cast<std::size_t>(value > 0 ? value : 0); };
    return ArenaEstimate{at_least_zero(bytes), at_least_zero(nodes), at_least_zero(parts)};
}

struct ScratchBuffers {
    LexedFormula lexed;
    std::vector<NodeRecord> records;
    std::vector<SourcePart> parts;
    std::vector<Box<Expression>> arguments;
    std::vector<ExpressionList> rows;
    std::vector<SourcePart> reference_parts;
    std::vector<std::uint32_t> list_items;
    std::vector<std::uint32_t> open_lists;
};

constexpr std::size_t align_up(std::size_t bytes, std::size_t alignment)
{
    return (bytes + alignment - 1) / alignment * alignment;
}

// The narrowest offset that holds every offset and count of the formula.
std::uint8_t offset_width(std::uint64_t largest)
{
    if (largest <= std::numeric_limits<std::uint16_t>::max())
        return 2;
    return largest <= std::numeric_limits<std::uint32_t>::max() ? 4 : 8;
}

struct TableSizes {
    std::uint64_t token_count = 0;
    std::uint64_t whitespace_count = 0;
    std::uint64_t node_count = 0;
    std::uint64_t part_count = 0;
    std::uint8_t width = 2;

    [[nodiscard]] std::size_t offsets() const
    {
        return static_cast<std::size_t>(2 * token_count + 2 * whitespace_count
                                        + detail::SourceTables::node_fields * node_count
                                        + (node_count > 0 ? node_count - 1 : 0));
    }
    // The parts first, as they are the most aligned, then the offsets and
    // the token kinds.
    [[nodiscard]] std::size_t bytes() const
    {
        return static_cast<std::size_t>(part_count) * sizeof(SourcePart) + offsets() * width
            + static_cast<std::size_t>(token_count);
    }
};

void store_offset(std::byte* table, std::size_t index, std::uint64_t value, std::uint8_t width)
{
    switch (width) {
    case 2: {
        auto narrow = static_cast<std::uint16_t>(value);
        std::memcpy(table + index * 2, &narrow, 2);
        return;
    }
    case 4: {
        auto narrow = static_cast<std::uint32_t>(value);
        std::memcpy(table + index * 4, &narrow, 4);
        return;
    }
    default: std::memcpy(table + index * 8, &value, 8); return;
    }
}

// Lays the span tree's tables out in the arena, after the tree. The records
// are in post order and each carries its subtree's size, so a node's
// children are the consecutive subtrees just before it: the tables are made
// straight from them, without a walk of the syntax tree. A record is the
// child of at most one node, so the room is enough; the loops are bounded
// by it all the same, so that a fault here cannot write past the tables.
void lay_out_tables(detail::ParsedFormulaStorage& storage, detail::NodeArena& arena, const ScratchBuffers& scratch)
{
    auto* laid_out = ::new (arena.allocate(sizeof(detail::SourceTables), alignof(detail::SourceTables)))
        detail::SourceTables();
    const std::vector<Token>& tokens = scratch.lexed.tokens;
    const std::vector<Span>& whitespace = scratch.lexed.whitespace;
    const std::vector<NodeRecord>& records = scratch.records;
    TableSizes sizes;
    sizes.token_count = tokens.size();
    sizes.whitespace_count = whitespace.size();
    sizes.node_count = records.size();
    sizes.part_count = scratch.parts.size();
    sizes.width = offset_width(std::max({storage.source_size, sizes.token_count,
                                         sizes.node_count, sizes.part_count}));
    const std::uint8_t width = sizes.width;
    // A second chunk, if the estimate fell short, is made to measure.
    arena.size_hint(sizes.bytes() + alignof(SourcePart));
    auto* block = static_cast<std::byte*>(arena.allocate(sizes.bytes(), alignof(SourcePart)));
    auto* parts = reinterpret_cast<SourcePart*>(block);
    if (!scratch.parts.empty())
        std::memcpy(static_cast<void*>(parts), scratch.parts.data(), scratch.parts.size() * sizeof(SourcePart));
    std::byte* token_spans = block + sizes.part_count * sizeof(SourcePart);
    std::byte* whitespace_spans = token_spans + 2 * sizes.token_count * width;
    std::byte* nodes = whitespace_spans + 2 * sizes.whitespace_count * width;
    std::byte* children = nodes + detail::SourceTables::node_fields * sizes.node_count * width;
    const std::size_t child_room = records.empty() ? 0 : records.size() - 1;
    auto* kinds = reinterpret_cast<std::uint8_t*>(children + child_room * width);

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        store_offset(token_spans, 2 * i, tokens[i].span.start, width);
        store_offset(token_spans, 2 * i + 1, tokens[i].span.end, width);
        kinds[i] = static_cast<std::uint8_t>(tokens[i].kind);
    }
    for (std::size_t i = 0; i < whitespace.size(); ++i) {
        store_offset(whitespace_spans, 2 * i, whitespace[i].start, width);
        store_offset(whitespace_spans, 2 * i + 1, whitespace[i].end, width);
    }
    std::size_t child_count = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const NodeRecord& record = records[i];
        const std::size_t first = i + 1 - static_cast<std::size_t>(record.subtree_size);
        // Counted right to left, then written in source order.
        std::size_t own = 0;
        for (std::size_t walk = i; walk > first; walk -= static_cast<std::size_t>(records[walk - 1].subtree_size))
            ++own;
        assert(child_count + own <= child_room && "a record is the child of one node");
        own = std::min(own, child_room - child_count);
        std::size_t slot = child_count + own;
        for (std::size_t walk = i; walk > first && slot > child_count;
             walk -= static_cast<std::size_t>(records[walk - 1].subtree_size))
            store_offset(children, --slot, walk - 1, width);
        std::size_t field = i * detail::SourceTables::node_fields;
        store_offset(nodes, field, record.span.start, width);
        store_offset(nodes, field + 1, record.span.end, width);
        store_offset(nodes, field + 2, record.parts_begin, width);
        store_offset(nodes, field + 3, record.parts_count, width);
        store_offset(nodes, field + 4, child_count, width);
        store_offset(nodes, field + 5, own, width);
        child_count += own;
    }
    laid_out->tables = block;
    laid_out->token_count = sizes.token_count;
    laid_out->whitespace_count = sizes.whitespace_count;
    laid_out->node_count = sizes.node_count;
    laid_out->part_count = sizes.part_count;
    laid_out->width = width;
    storage.set_own_tables(laid_out);
}

} // namespace

namespace detail {

namespace {

// Registers a node under the node budget and height limit; the caller keeps
// the expression, so the operator steps can build theirs in place.
std::expected<void, FormulaSyntaxError> record_node(Parser& parser, const Expression& expression, const Span& span,
                                                    std::span<const SourcePart> parts = {})
{
    auto& records = *parser.records;
    if (records.size() >= parser.node_budget)
        return std::unexpected(limit_error(LimitKind::FormulaAstNodes, span));
    std::size_t children = expression_child_count(expression);
    std::uint64_t height = 0;
    std::uint64_t size = 0;
    std::size_t walk = records.size();
    for (std::size_t i = 0; i < children; ++i) {
        if (walk == 0)
            return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, span));
        const NodeRecord& child = records[walk - 1];
        height = child.height > height ? child.height : height;
        size = saturating_add(size, child.subtree_size);
        if (child.subtree_size > walk)
            return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, span));
        walk -= child.subtree_size;
    }
    height = saturating_add(height, 1);
    if (height > parser.depth_limit)
        return std::unexpected(limit_error(LimitKind::FormulaNestingDepth, span));
    NodeRecord record;
    record.span = span;
    record.parts_begin = static_cast<std::uint32_t>(parser.parts->size());
    record.parts_count = static_cast<std::uint32_t>(parts.size());
    record.height = height;
    record.subtree_size = saturating_add(size, 1);
    parser.parts->insert(parser.parts->end(), parts.begin(), parts.end());
    records.push_back(record);
    return {};
}

} // namespace

ParseResult finish_node(Parser& parser, Box<Expression>&& node, const Span& span, std::span<const SourcePart> parts)
{
    BX_TRY(record_node(parser, *node, span, parts));
    return ParseResult(std::in_place, std::move(node), span);
}

namespace {

} // namespace

namespace {

// A call's arguments, given their room in the arena before they are read:
// each argument's root, built on top of the arena, moves into its slot and
// gives its place back, so the list is made without a copy of the list and
// without leaving a node behind.
class ArgumentSlots {
public:
    ArgumentSlots(Parser& parser, std::size_t capacity)
        : m_arena(*parser.arena)
        , m_capacity(capacity)
    {
        m_data = static_cast<Expression*>(m_arena.allocate(capacity * sizeof(Expression), alignof(Expression)));
    }
    ArgumentSlots(const ArgumentSlots&) = delete;
    ArgumentSlots& operator=(const ArgumentSlots&) = delete;
    ~ArgumentSlots() { std::destroy_n(m_data, m_size); }

    void push(Box<Expression>&& node)
    {
        if (m_size == m_capacity)
            grow();
        ::new (static_cast<void*>(m_data + m_size)) Expression(std::move(*node));
        ++m_size;
        Expression* place = node.get();
        node = Box<Expression>();
        m_arena.give_back(place, sizeof(Expression));
    }
    [[nodiscard]] ExpressionList take()
    {
        auto list = ExpressionList::adopt_pooled(m_data, m_size);
        m_data = nullptr;
        m_size = 0;
        return list;
    }

private:
    void grow()
    {
        std::size_t capacity = m_capacity * 2 + 1;
        auto* data = static_cast<Expression*>(m_arena.allocate(capacity * sizeof(Expression), alignof(Expression)));
        for (std::size_t i = 0; i < m_size; ++i)
            ::new (static_cast<void*>(data + i)) Expression(std::move(m_data[i]));
        std::destroy_n(m_data, m_size);
        m_data = data;
        m_capacity = capacity;
    }

    NodeArena& m_arena;
    Expression* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace

std::expected<CallArguments, FormulaSyntaxError> parse_call_arguments(Parser& parser)
{
    CallArguments result;
    if (parser.next_is(TokenKind::RightParen)) {
        result.close = parser.peek()->span;
        ++parser.position;
        return result;
    }
    // The "(" is the token before.
    ArgumentSlots frame(parser, (*parser.list_items)[parser.position - 1]);
    while (true) {
        bool at_end_after_comma = false;
        while (parser.next_is(TokenKind::Comma)) {
            Span comma = parser.peek()->span;
            ++parser.position;
            auto missing = BX_TRY(finish_node(parser, place_node<Expression::MissingArgument>(parser), comma));
            frame.push(std::move(missing.node));
            if (!parser.peek()) {
                at_end_after_comma = true;
                break;
            }
        }
        if (!at_end_after_comma && parser.next_is(TokenKind::RightParen)) {
            Span close = parser.peek()->span;
            ++parser.position;
            auto missing = BX_TRY(finish_node(parser, place_node<Expression::MissingArgument>(parser), close));
            frame.push(std::move(missing.node));
            result.close = close;
            result.arguments = frame.take();
            return result;
        }
        auto argument = BX_TRY(parse_expression(parser, 0, Comma::Separates));
        frame.push(std::move(argument.node));
        const Token* next = parser.peek();
        if (!next)
            return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, parser.end_span()));
        if (next->kind == TokenKind::Comma) {
            ++parser.position;
            continue;
        }
        if (next->kind == TokenKind::RightParen) {
            result.close = next->span;
            ++parser.position;
            result.arguments = frame.take();
            return result;
        }
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, next->span));
    }
}

// Each operator step is its own function, kept out of line, so that the
// recursion through parse_expression holds one small frame per level.
namespace {

enum class Step : std::uint8_t { Continue, Done };
using StepResult = std::expected<Step, FormulaSyntaxError>;

[[gnu::noinline]] StepResult spill_step(Parser& parser, BuiltNode& left, Span op)
{
    ++parser.position;
    if (!is_reference_like(*left.node))
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, op));
    Span span = span_union(left.span, op);
    Box<Expression> operand = strip_parentheses(parser, std::move(left.node));
    if (operand->kind() == ExpressionKind::Spill)
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, op));
    left.node = place_node<Expression::Spill>(parser, std::move(operand));
    BX_TRY(record_node(parser, *left.node, span));
    left.span = span;
    return Step::Continue;
}

[[gnu::noinline]] StepResult percent_step(Parser& parser, BuiltNode& left, Span op)
{
    ++parser.position;
    Span span = span_union(left.span, op);
    left.node = place_node<Expression::Unary>(parser, UnaryOperator::Percent, std::move(left.node));
    BX_TRY(record_node(parser, *left.node, span));
    left.span = span;
    return Step::Continue;
}

[[gnu::noinline]] StepResult apply_step(Parser& parser, BuiltNode& left)
{
    ++parser.position;
    auto call = BX_TRY(parse_call_arguments(parser));
    Span span = span_union(left.span, call.close);
    left.node = place_node<Expression::Apply>(parser, std::move(left.node), std::move(call.arguments));
    BX_TRY(record_node(parser, *left.node, span));
    left.span = span;
    return Step::Continue;
}

template<typename Node>
[[gnu::noinline]] StepResult reference_operator_step(Parser& parser, BuiltNode& left, Span op,
                                                     std::uint8_t right_power, Comma comma)
{
    ++parser.position;
    auto right = BX_TRY(parse_expression(parser, right_power, comma));
    if (!is_reference_like(*left.node) || !is_reference_like(*right.node))
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, op));
    Span span = span_union(left.span, right.span);
    left.node = place_node<Node>(parser, std::move(left.node), std::move(right.node));
    BX_TRY(record_node(parser, *left.node, span));
    left.span = span;
    return Step::Continue;
}

[[gnu::noinline]] StepResult binary_step(Parser& parser, BuiltNode& left, BinaryOperatorEntry binary,
                                         Comma comma)
{
    ++parser.position;
    auto right = BX_TRY(parse_expression(parser, static_cast<std::uint8_t>(binary.power + 1), comma));
    Span span = span_union(left.span, right.span);
    left.node = place_node<Expression::Binary>(parser, binary.op, std::move(left.node), std::move(right.node));
    BX_TRY(record_node(parser, *left.node, span));
    left.span = span;
    return Step::Continue;
}

struct DepthGuard {
    explicit DepthGuard(Parser& parser)
        : m_parser(parser)
    {
        ++m_parser.depth;
    }
    ~DepthGuard() { --m_parser.depth; }
    Parser& m_parser;
};

StepResult operator_step(Parser& parser, BuiltNode& left, std::uint8_t min_binding_power, Comma comma)
{
    const Token* token = parser.peek();
    if (!token)
        return Step::Done;
    Span op = token->span;
    const TokenClass row = token_class(token->kind);
    // Equal powers group from the left: the right side binds one tighter.
    const auto right_power = static_cast<std::uint8_t>(row.binding_power + 1);
    switch (row.after_operand) {
    // What cannot follow an operand ends the expression; its caller judges it.
    case AfterOperand::Ends: break;
    case AfterOperand::Spill: return spill_step(parser, left, op);
    case AfterOperand::Percent:
        if (row.binding_power < min_binding_power)
            return Step::Done;
        return percent_step(parser, left, op);
    case AfterOperand::Apply:
        // An apply is not callable itself, so a second "(" ends the expression.
        if (!is_callable(*left.node))
            return Step::Done;
        return apply_step(parser, left);
    case AfterOperand::Range:
        if (row.binding_power < min_binding_power)
            return Step::Done;
        return reference_operator_step<Expression::Range>(parser, left, op, right_power, comma);
    case AfterOperand::Intersection:
        if (row.binding_power < min_binding_power)
            return Step::Done;
        return reference_operator_step<Expression::Intersection>(parser, left, op, right_power, comma);
    case AfterOperand::Union:
        if (comma != Comma::Unites || row.binding_power < min_binding_power)
            return Step::Done;
        return reference_operator_step<Expression::Union>(parser, left, op, right_power, Comma::Unites);
    case AfterOperand::Binary:
        if (row.binding_power < min_binding_power)
            return Step::Done;
        return binary_step(parser, left, BinaryOperatorEntry{row.binary, row.binding_power}, comma);
    }
    return Step::Done;
}

} // namespace

ParseResult parse_expression(Parser& parser, std::uint8_t min_binding_power, Comma comma)
{
    if (parser.depth >= parser.depth_limit)
        return std::unexpected(limit_error(LimitKind::FormulaNestingDepth, parser.span_at()));
    DepthGuard guard(parser);
    auto left = BX_TRY(parse_prefix(parser, comma));
    while (true) {
        Step step = BX_TRY(operator_step(parser, left, min_binding_power, comma));
        if (step == Step::Done)
            return left;
    }
}

} // namespace detail

namespace {

enum class SourceMap : bool { OnRequest, Laid };

std::expected<ParsedFormula, FormulaSyntaxError> parse(std::string_view text, const CalculationLimits& limits,
                                                       SourceMap source_map)
{
    if (!limits.within(LimitKind::FormulaSourceBytes, text.size()))
        return std::unexpected(limit_error(LimitKind::FormulaSourceBytes, Span{0, text.size()}));
    // The lexer's and the parser's working lists are kept per thread and
    // reused, so a parse allocates only what the result keeps.
    thread_local ScratchBuffers scratch;
    BX_TRY(tokenize_formula_into(text, limits.max_formula_tokens, scratch.lexed));
    scratch.records.clear();
    scratch.parts.clear();

    // One allocation for the result: the header, then the arena's first
    // chunk sized from the tokens. Owned before any node is made, so that
    // every node is gone before its memory.
    ArenaEstimate estimate = estimate_arena(scratch.lexed.tokens, scratch.list_items, scratch.open_lists);
    TableSizes table_estimate;
    table_estimate.token_count = scratch.lexed.tokens.size();
    table_estimate.whitespace_count = scratch.lexed.whitespace.size();
    table_estimate.node_count = estimate.nodes;
    table_estimate.part_count = estimate.parts;
    table_estimate.width = offset_width(std::max<std::uint64_t>(text.size(), table_estimate.token_count));
    const std::size_t table_bytes = source_map == SourceMap::Laid
        ? sizeof(detail::SourceTables) + align_up(table_estimate.bytes(), alignof(Expression))
        : 0;
    const std::size_t chunk_bytes = align_up(text.size(), alignof(Expression)) + estimate.node_bytes + table_bytes;
    std::byte* chunk = nullptr;
    detail::ParsedFormulaStorage* storage = detail::ParsedFormulaStorage::make(chunk_bytes, chunk);
    // Owns the storage from here, so a failed parse frees it (after its nodes).
    ParsedFormula parsed(storage);
    detail::NodeArena arena;
    arena.use_first_chunk(chunk, chunk_bytes);
    detail::NodeArenaScope arena_scope(arena);
    // Destroyed before the arena's chunks if the parse fails; the storage
    // takes it over once it succeeds.
    detail::ArenaRecord<SheetPrefix> shared_prefix;

    Parser parser;
    parser.source = text;
    if (!text.empty()) {
        // The nodes' texts view this copy, which lives as long as they do.
        auto* copy = static_cast<char*>(arena.allocate(text.size(), 1));
        std::memcpy(copy, text.data(), text.size());
        parser.source_copy = std::string_view(copy, text.size());
    }
    parser.tokens = scratch.lexed.tokens.data();
    parser.token_count = scratch.lexed.tokens.size();
    parser.arena = &arena;
    parser.list_items = &scratch.list_items;
    parser.records = &scratch.records;
    parser.parts = &scratch.parts;
    parser.argument_stack = &scratch.arguments;
    parser.row_stack = &scratch.rows;
    parser.reference_parts = &scratch.reference_parts;
    parser.depth_limit = std::min(limits.max_formula_nesting_depth, max_parser_depth);
    parser.node_budget = limits.max_formula_ast_nodes;
    parser.shared_prefix = &shared_prefix;

    std::optional<Span> skipped_plus;
    if (parser.next_is(TokenKind::Plus)) {
        skipped_plus = parser.peek()->span;
        parser.position = 1;
    }
    auto root = BX_TRY(detail::parse_expression(parser, 0, Comma::Unites));
    if (skipped_plus) {
        root.span = span_union(root.span, *skipped_plus);
        scratch.records.back().span = root.span;
    }
    if (const Token* left_over = parser.peek())
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, left_over->span));
    // The root's record carries the tree's size and height (the span tree
    // is laid out from the records once they are known to cover it), so the configured limits
    // are checked without another walk.
    const NodeRecord& root_record = scratch.records.back();
    if (!limits.within(LimitKind::FormulaAstNodes, root_record.subtree_size))
        return std::unexpected(limit_error(LimitKind::FormulaAstNodes, root.span));
    if (!limits.within(LimitKind::FormulaNestingDepth, root_record.height))
        return std::unexpected(limit_error(LimitKind::FormulaNestingDepth, root.span));

    // Every record must belong to the root's subtree.
    if (root_record.subtree_size != scratch.records.size())
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, root.span));
    storage->source_size = text.size();
    assert((text.empty() || storage->source().data() == parser.source_copy.data())
           && "the source copy is the first thing in the arena");
    storage->calls_subtotal = parser.calls_subtotal;
    if (source_map == SourceMap::Laid)
        lay_out_tables(*storage, arena, scratch);
    // The root stays where it was built; the header owns it.
    storage->chunks = arena.take_chunks();
    storage->shared_prefix.adopt(shared_prefix);
    storage->root = std::move(root.node);
    return parsed;
}

} // namespace

// Formulas are kept by the thousand to be evaluated, and their span trees
// are read rarely (rewrites, the check of a copied formula's template): a
// parse leaves them out, to be made again from the source if asked for.
std::expected<ParsedFormula, FormulaSyntaxError> parse_formula(std::string_view text, const CalculationLimits& limits)
{
    return parse(text, limits, SourceMap::OnRequest);
}

std::expected<ParsedFormula, FormulaSyntaxError> parse_formula_with_source_map(std::string_view text,
                                                                               const CalculationLimits& limits)
{
    return parse(text, limits, SourceMap::Laid);
}

namespace detail {

const ParsedFormulaStorage* parse_with_source_tables(std::string_view source)
{
    // The text parsed once under some limits; the limits only refuse, so
    // without them it parses to the same tree and the same spans.
    CalculationLimits unlimited;
    unlimited.max_formula_tokens = std::numeric_limits<std::uint64_t>::max();
    unlimited.max_formula_source_bytes = std::numeric_limits<std::uint64_t>::max();
    unlimited.max_formula_ast_nodes = std::numeric_limits<std::uint64_t>::max();
    unlimited.max_formula_nesting_depth = std::numeric_limits<std::uint64_t>::max();
    auto parsed = parse(source, unlimited, SourceMap::Laid);
    if (!parsed)
        return nullptr;
    return std::move(*parsed).release_storage();
}

} // namespace detail

} // namespace brindlex::calculation
