// The operator layer of the parser: binding powers, postfix "%" and "#", the
// reference operators, calls of an expression's value, argument lists, node
// registration under the node budget and height limit, and the span tree.
#include "brindlex/calculation/parser.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/detail/parser_state.h"
#include "brindlex/calculation/lexer.h"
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
// Room for the records and lists a parse may place besides its nodes.
constexpr std::size_t arena_slack_bytes = 64;

struct BinaryOperatorEntry {
    BinaryOperator op;
    std::uint8_t power;
};

std::optional<BinaryOperatorEntry> binary_operator(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Caret: return BinaryOperatorEntry{BinaryOperator::Power, 50};
    case TokenKind::Star: return BinaryOperatorEntry{BinaryOperator::Multiply, 40};
    case TokenKind::Slash: return BinaryOperatorEntry{BinaryOperator::Divide, 40};
    case TokenKind::Plus: return BinaryOperatorEntry{BinaryOperator::Add, 30};
    case TokenKind::Minus: return BinaryOperatorEntry{BinaryOperator::Subtract, 30};
    case TokenKind::Ampersand: return BinaryOperatorEntry{BinaryOperator::Concat, 20};
    case TokenKind::Equal: return BinaryOperatorEntry{BinaryOperator::Equal, 10};
    case TokenKind::NotEqual: return BinaryOperatorEntry{BinaryOperator::NotEqual, 10};
    case TokenKind::Less: return BinaryOperatorEntry{BinaryOperator::Less, 10};
    case TokenKind::LessEqual: return BinaryOperatorEntry{BinaryOperator::LessEqual, 10};
    case TokenKind::Greater: return BinaryOperatorEntry{BinaryOperator::Greater, 10};
    case TokenKind::GreaterEqual: return BinaryOperatorEntry{BinaryOperator::GreaterEqual, 10};
    case TokenKind::Number:
    case TokenKind::Text:
    case TokenKind::Identifier:
    case TokenKind::QuotedName:
    case TokenKind::BracketText:
    case TokenKind::ExternalWorkbook:
    case TokenKind::Error:
    case TokenKind::Dollar:
    case TokenKind::LeftParen:
    case TokenKind::RightParen:
    case TokenKind::LeftBrace:
    case TokenKind::RightBrace:
    case TokenKind::Comma:
    case TokenKind::Semicolon:
    case TokenKind::Colon:
    case TokenKind::Bang:
    case TokenKind::At:
    case TokenKind::Hash:
    case TokenKind::Intersection:
    case TokenKind::Percent: break;
    }
    return std::nullopt;
}

const Expression& through_parentheses(const Expression& expression)
{
    const Expression* current = &expression;
    while (const auto* inner = current->get_if<Expression::Parenthesized>())
        current = inner->operand.get();
    return *current;
}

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
    return CallableQuestion().dispatch(through_parentheses(expression));
}

// What the tokens will place in the arena, so that one chunk holds the
// tree: a node for each operand and operator (boxed or in a list) and the
// records of sheet prefixes and structured references. The tokens of a
// reference ("$A$2:$B$9", "Sheet1!") make one node, a call's "(" and ","
// none. A rare shape it misjudges only costs another chunk.
std::size_t arena_bytes_for(const std::vector<Token>& tokens)
{
    constexpr std::ptrdiff_t node = sizeof(Expression);
    std::ptrdiff_t bytes = 0;
    const std::size_t count = tokens.size();
    for (std::size_t i = 0; i < count; ++i) {
        TokenKind previous = i > 0 ? tokens[i - 1].kind : TokenKind::Comma;
        TokenKind next = i + 1 < count ? tokens[i + 1].kind : TokenKind::RightParen;
        switch (tokens[i].kind) {
        case TokenKind::Number: bytes += previous == TokenKind::Dollar ? 0 : node; break;
        case TokenKind::Identifier: bytes += next == TokenKind::Bang ? 0 : node; break;
        // Only an empty argument is a node of its own.
        case TokenKind::Comma:
            bytes += next == TokenKind::Comma || next == TokenKind::RightParen ? node : 0;
            break;
        case TokenKind::LeftParen: bytes += previous == TokenKind::Identifier ? 0 : node; break;
        case TokenKind::Colon: bytes -= node; break;
        case TokenKind::Bang: bytes += sizeof(SheetPrefix); break;
        case TokenKind::BracketText:
            bytes += node + sizeof(StructuredReference) + 4 * sizeof(SourcePart) + alignof(SourcePart);
            break;
        case TokenKind::ExternalWorkbook: bytes += sizeof(ExternalReference); break;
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
        case TokenKind::GreaterEqual: bytes += node; break;
        case TokenKind::QuotedName:
        case TokenKind::Dollar:
        case TokenKind::RightParen:
        case TokenKind::LeftBrace:
        case TokenKind::RightBrace:
        case TokenKind::Semicolon: break;
        }
    }
    return arena_slack_bytes + static_cast<std::size_t>(bytes > 0 ? bytes : 0);
}

// For each "(" the number of items its list would hold were every comma
// at its level a separator: the room a call's arguments are given before
// they are read. Only a hint: a list that outgrows it moves once.
void count_list_items(const std::vector<Token>& tokens, std::vector<std::uint32_t>& items,
                      std::vector<std::uint32_t>& open)
{
    const std::size_t count = tokens.size();
    items.assign(count, 0);
    open.clear();
    for (std::size_t i = 0; i < count; ++i) {
        switch (tokens[i].kind) {
        case TokenKind::LeftParen:
        case TokenKind::LeftBrace:
            items[i] = 1;
            open.push_back(static_cast<std::uint32_t>(i));
            break;
        case TokenKind::Comma:
            if (!open.empty())
                ++items[open.back()];
            break;
        case TokenKind::RightParen:
        case TokenKind::RightBrace:
            if (!open.empty())
                open.pop_back();
            break;
        case TokenKind::Number:
        case TokenKind::Text:
        case TokenKind::Identifier:
        case TokenKind::QuotedName:
        case TokenKind::BracketText:
        case TokenKind::ExternalWorkbook:
        case TokenKind::Error:
        case TokenKind::Dollar:
        case TokenKind::Semicolon:
        case TokenKind::Colon:
        case TokenKind::Bang:
        case TokenKind::At:
        case TokenKind::Hash:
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
        case TokenKind::GreaterEqual: break;
        }
    }
}

struct TokenRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

struct ScratchBuffers {
    LexedFormula lexed;
    std::vector<NodeRecord> records;
    std::vector<SourcePart> parts;
    std::vector<Box<Expression>> arguments;
    std::vector<ExpressionList> rows;
    std::vector<SourcePart> reference_parts;
    std::vector<std::uint32_t> list_items;
    std::vector<std::uint32_t> open_lists;
    // The token range of each record while the span tree is laid out.
    std::vector<TokenRange> token_ranges;
};

// Hands the shared control block, the storage header and every list of the
// result out of one allocation: the header is followed by a trailing block of
// `extra` bytes that the allocator reports through `trailing`.
template<typename T>
struct TrailingAllocator {
    using value_type = T;
    std::size_t extra = 0;
    std::byte** trailing = nullptr;

    TrailingAllocator(std::size_t extra_bytes, std::byte** trailing_out)
        : extra(extra_bytes)
        , trailing(trailing_out)
    {
    }
    template<typename U>
    TrailingAllocator(const TrailingAllocator<U>& other) // NOLINT: rebinding must be implicit
        : extra(other.extra)
        , trailing(other.trailing)
    {
    }
    static constexpr std::size_t head_bytes(std::size_t n) { return (n * sizeof(T) + 15) / 16 * 16; }
    T* allocate(std::size_t n)
    {
        auto* memory = static_cast<std::byte*>(::operator new(head_bytes(n) + extra));
        *trailing = memory + head_bytes(n);
        return reinterpret_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) noexcept { ::operator delete(static_cast<void*>(memory)); }
    template<typename U>
    bool operator==(const TrailingAllocator<U>& other) const
    {
        return extra == other.extra;
    }
};

constexpr std::size_t align_up(std::size_t bytes, std::size_t alignment)
{
    return (bytes + alignment - 1) / alignment * alignment;
}

template<typename T>
std::span<const T> place_list(std::byte* block, std::size_t& offset, const T* data, std::size_t count)
{
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 16);
    offset = align_up(offset, alignof(T));
    T* target = reinterpret_cast<T*>(block + offset);
    if (count != 0)
        std::memcpy(static_cast<void*>(target), data, count * sizeof(T));
    offset += count * sizeof(T);
    return std::span<const T>(target, count);
}

// The tokens lying inside a span: tokens are ordered and never overlap, so
// they are the ones starting from the span's start up to its end. Searched
// in the result's compact list of token spans, not in the tokens.
TokenRange tokens_inside(std::span<const Span> token_spans, Span span)
{
    auto starting_before = [token_spans](std::uint64_t offset) {
        auto found = std::lower_bound(token_spans.begin(), token_spans.end(), offset,
                                      [](const Span& token, std::uint64_t value) { return token.start < value; });
        return static_cast<std::uint32_t>(found - token_spans.begin());
    };
    std::uint32_t begin = starting_before(span.start);
    return TokenRange{begin, std::max(begin, starting_before(span.end))};
}

// Where the span tree is written: straight into the result's block.
struct SpanTreeTarget {
    detail::SpanTreeEntry* nodes = nullptr;   // one per record
    std::uint32_t* children = nullptr;        // room for one per record
    std::uint32_t* node_tokens = nullptr;     // room for one per token
    std::size_t children_count = 0;
    std::size_t node_tokens_count = 0;
};

// The records are in post order and each carries its subtree's size, so a
// node's children are the consecutive subtrees just before it: the span tree
// is laid out straight from them, without a walk of the syntax tree. A
// node's own tokens are those of its span that none of its children covers.
// A record is the child of at most one node and a token belongs to at most
// one node, so the room the target has is enough; the loops are bounded by
// it all the same, so that a fault here cannot write past the block.
void lay_out_span_tree(std::span<const Span> token_spans, const std::vector<NodeRecord>& records,
                       ScratchBuffers& scratch, SpanTreeTarget& target)
{
    const std::size_t record_count = records.size();
    scratch.token_ranges.resize(record_count);
    std::uint32_t* children = target.children;
    std::size_t child_count = 0;
    std::size_t token_count = 0;
    for (std::size_t i = 0; i < record_count; ++i) {
        const NodeRecord& record = records[i];
        detail::SpanTreeEntry& node = target.nodes[i];
        node.span = record.span;
        node.parts_begin = record.parts_begin;
        node.parts_count = record.parts_count;
        node.children_begin = static_cast<std::uint32_t>(child_count);
        // Children right to left, then turned into source order.
        std::size_t first = i + 1 - static_cast<std::size_t>(record.subtree_size);
        std::size_t walk = i;
        while (walk > first) {
            assert(child_count < record_count && "a record is the child of one node");
            if (child_count == record_count)
                break;
            children[child_count++] = static_cast<std::uint32_t>(walk - 1);
            walk -= static_cast<std::size_t>(records[walk - 1].subtree_size);
        }
        node.children_count = static_cast<std::uint32_t>(child_count - node.children_begin);
        std::reverse(children + node.children_begin, children + child_count);

        TokenRange range = tokens_inside(token_spans, record.span);
        if (!record.holds_tokens)
            range.end = range.begin;
        node.tokens_begin = static_cast<std::uint32_t>(token_count);
        std::uint32_t cursor = range.begin;
        auto take_until = [&](std::uint32_t stop) {
            for (; cursor < stop; ++cursor) {
                assert(token_count < token_spans.size() && "a token belongs to one node");
                if (token_count == token_spans.size())
                    break;
                target.node_tokens[token_count++] = cursor;
            }
        };
        for (std::uint32_t c = 0; c < node.children_count; ++c) {
            const TokenRange& child = scratch.token_ranges[children[node.children_begin + c]];
            take_until(std::min(child.begin, range.end));
            cursor = std::max(cursor, child.end);
        }
        take_until(range.end);
        node.tokens_count = static_cast<std::uint32_t>(token_count - node.tokens_begin);
        scratch.token_ranges[i] = range;
    }
    target.children_count = child_count;
    target.node_tokens_count = token_count;
}

// The text, the token and white-space lists and the span tree in one block.
std::shared_ptr<detail::ParsedFormulaStorage> make_storage(std::string_view text, ScratchBuffers& scratch)
{
    const LexedFormula& lexed = scratch.lexed;
    const std::size_t token_count = lexed.tokens.size();
    const std::size_t record_count = scratch.records.size();
    std::size_t bytes = 0;
    auto reserve = [&bytes](std::size_t alignment, std::size_t size) {
        bytes = align_up(bytes, alignment) + size;
    };
    reserve(alignof(Span), token_count * sizeof(Span));
    reserve(alignof(Span), lexed.whitespace.size() * sizeof(Span));
    reserve(alignof(detail::SpanTreeEntry), record_count * sizeof(detail::SpanTreeEntry));
    reserve(alignof(SourcePart), scratch.parts.size() * sizeof(SourcePart));
    reserve(alignof(std::uint32_t), record_count * sizeof(std::uint32_t));
    reserve(alignof(std::uint32_t), token_count * sizeof(std::uint32_t));
    reserve(1, token_count);
    reserve(1, text.size());

    std::byte* block = nullptr;
    auto storage = std::allocate_shared<detail::ParsedFormulaStorage>(
        TrailingAllocator<detail::ParsedFormulaStorage>(bytes, &block));
    std::size_t offset = 0;
    offset = align_up(offset, alignof(Span));
    auto* token_spans = reinterpret_cast<Span*>(block + offset);
    storage->token_spans = std::span<const Span>(token_spans, token_count);
    offset += token_count * sizeof(Span);
    storage->whitespace = place_list(block, offset, lexed.whitespace.data(), lexed.whitespace.size());

    static_assert(std::is_trivially_copyable_v<detail::SpanTreeEntry>);
    SpanTreeTarget target;
    offset = align_up(offset, alignof(detail::SpanTreeEntry));
    target.nodes = reinterpret_cast<detail::SpanTreeEntry*>(block + offset);
    offset += record_count * sizeof(detail::SpanTreeEntry);
    storage->parts = place_list(block, offset, scratch.parts.data(), scratch.parts.size());
    offset = align_up(offset, alignof(std::uint32_t));
    target.children = reinterpret_cast<std::uint32_t*>(block + offset);
    offset += record_count * sizeof(std::uint32_t);
    target.node_tokens = reinterpret_cast<std::uint32_t*>(block + offset);
    offset += token_count * sizeof(std::uint32_t);
    auto* kinds = reinterpret_cast<std::uint8_t*>(block + offset);
    offset += token_count;
    // One pass over the tokens, whose payloads make them wide.
    for (std::size_t i = 0; i < token_count; ++i) {
        token_spans[i] = lexed.tokens[i].span;
        kinds[i] = static_cast<std::uint8_t>(lexed.tokens[i].kind);
    }
    storage->token_kinds = std::span<const std::uint8_t>(kinds, token_count);
    lay_out_span_tree(storage->token_spans, scratch.records, scratch, target);
    storage->nodes = std::span<const detail::SpanTreeEntry>(target.nodes, record_count);
    storage->children = std::span<const std::uint32_t>(target.children, target.children_count);
    storage->node_tokens = std::span<const std::uint32_t>(target.node_tokens, target.node_tokens_count);

    auto source = place_list(block, offset, reinterpret_cast<const std::byte*>(text.data()), text.size());
    storage->source = std::string_view(reinterpret_cast<const char*>(source.data()), source.size());
    return storage;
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
    record.holds_tokens = expression.kind() != ExpressionKind::MissingArgument;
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
    switch (token->kind) {
    case TokenKind::Hash: return spill_step(parser, left, op);
    case TokenKind::Percent:
        if (min_binding_power > 60)
            return Step::Done;
        return percent_step(parser, left, op);
    case TokenKind::LeftParen:
        // An apply is not callable itself, so a second "(" ends the expression.
        if (!is_callable(*left.node))
            return Step::Done;
        return apply_step(parser, left);
    case TokenKind::Colon:
        if (min_binding_power > 80)
            return Step::Done;
        return reference_operator_step<Expression::Range>(parser, left, op, 81, comma);
    case TokenKind::Intersection:
        if (min_binding_power > 75)
            return Step::Done;
        return reference_operator_step<Expression::Intersection>(parser, left, op, 76, comma);
    case TokenKind::Comma:
        if (comma != Comma::Unites || min_binding_power > 65)
            return Step::Done;
        return reference_operator_step<Expression::Union>(parser, left, op, 66, Comma::Unites);
    case TokenKind::Number:
    case TokenKind::Text:
    case TokenKind::Identifier:
    case TokenKind::QuotedName:
    case TokenKind::BracketText:
    case TokenKind::ExternalWorkbook:
    case TokenKind::Error:
    case TokenKind::Dollar:
    case TokenKind::RightParen:
    case TokenKind::LeftBrace:
    case TokenKind::RightBrace:
    case TokenKind::Semicolon:
    case TokenKind::Bang:
    case TokenKind::At:
    case TokenKind::Ampersand:
    case TokenKind::Plus:
    case TokenKind::Minus:
    case TokenKind::Star:
    case TokenKind::Slash:
    case TokenKind::Caret:
    case TokenKind::Equal:
    case TokenKind::NotEqual:
    case TokenKind::Less:
    case TokenKind::LessEqual:
    case TokenKind::Greater:
    case TokenKind::GreaterEqual: break;
    }
    auto binary = binary_operator(token->kind);
    if (!binary || binary->power < min_binding_power)
        return Step::Done;
    return binary_step(parser, left, *binary, comma);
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

std::expected<ParsedFormula, FormulaSyntaxError> parse_formula(std::string_view text, const CalculationLimits& limits)
{
    if (text.size() > limits.max_formula_source_bytes)
        return std::unexpected(limit_error(LimitKind::FormulaSourceBytes, Span{0, text.size()}));
    // The lexer's and the parser's working lists are kept per thread and
    // reused, so a parse allocates only what the result keeps.
    thread_local ScratchBuffers scratch;
    BX_TRY(tokenize_formula_into(text, limits.max_formula_tokens, scratch.lexed));
    // Declared before any node, so that every node is gone before its memory.
    detail::NodeArena arena;
    arena.size_hint(arena_bytes_for(scratch.lexed.tokens));
    count_list_items(scratch.lexed.tokens, scratch.list_items, scratch.open_lists);
    detail::NodeArenaScope arena_scope(arena);
    scratch.records.clear();
    scratch.parts.clear();

    Parser parser;
    parser.source = text;
    parser.tokens = scratch.lexed.tokens.data();
    parser.token_count = scratch.lexed.tokens.size();
    parser.arena = &arena;
    parser.list_items = &scratch.list_items;
    parser.records = &scratch.records;
    parser.parts = &scratch.parts;
    parser.argument_stack = &scratch.arguments;
    parser.row_stack = &scratch.rows;
    parser.reference_parts = &scratch.reference_parts;
    parser.depth_limit = limits.max_formula_nesting_depth < max_parser_depth ? limits.max_formula_nesting_depth
                                                                              : max_parser_depth;
    parser.node_budget = limits.max_formula_ast_nodes;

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
    if (root_record.subtree_size > limits.max_formula_ast_nodes)
        return std::unexpected(limit_error(LimitKind::FormulaAstNodes, root.span));
    if (root_record.height > limits.max_formula_nesting_depth)
        return std::unexpected(limit_error(LimitKind::FormulaNestingDepth, root.span));

    // Every record must belong to the root's subtree.
    if (root_record.subtree_size != scratch.records.size())
        return std::unexpected(syntax_error(SyntaxErrorKind::UnexpectedToken, root.span));
    auto storage = make_storage(text, scratch);
    storage->arena = std::move(arena);
    // The root is the one node moved: the storage header holds it.
    storage->expression = std::move(*root.node);
    storage->span = root.span;
    return ParsedFormula(std::move(storage));
}

} // namespace brindlex::calculation
