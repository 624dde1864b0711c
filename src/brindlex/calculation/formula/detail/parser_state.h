// The state of one parse, shared by the parser's grammar files.
#pragma once

#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/calculation/syntax/syntax_error.h"
#include "brindlex/calculation/syntax/token.h"

#include <expected>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace brindlex::calculation::detail {

struct NodeRecord {
    Span span;
    std::uint32_t parts_begin = 0;
    std::uint32_t parts_count = 0;
    std::uint64_t height = 1;
    std::uint64_t subtree_size = 1;
};

struct Parser {
    std::string_view source;
    /// The parse's own copy of the source, in its arena: what node texts view.
    std::string_view source_copy;
    /// The lexed tokens; their count is kept apart, as a token is wide and
    /// the list's size would be worked out again at every look.
    const Token* tokens = nullptr;
    std::size_t token_count = 0;
    std::size_t position = 0;
    std::vector<NodeRecord>* records = nullptr;
    std::vector<SourcePart>* parts = nullptr;
    NodeArena* arena = nullptr; // where every node is built, once
    /// For each "(" token the room its argument list is given.
    const std::vector<std::uint32_t>* list_items = nullptr;
    std::vector<Box<Expression>>* argument_stack = nullptr; // pending call arguments and array elements
    std::vector<ExpressionList>* row_stack = nullptr;  // finished rows of pending arrays
    /// The labelled parts of the reference being read; a reference never
    /// contains another, so one list serves every reference of the parse.
    std::vector<SourcePart>* reference_parts = nullptr;
    /// The sheet prefix the parse's references share: the first one read,
    /// which those written the same way borrow.
    ArenaRecord<SheetPrefix>* shared_prefix = nullptr;
    std::uint64_t depth = 0;
    std::uint64_t depth_limit = 0; // set from the limits before a parse
    /// Set once a call of SUBTOTAL is read, at any depth.
    bool calls_subtotal = false;
    std::uint64_t node_budget = 0; // set from the limits before a parse

    [[nodiscard]] const Token* peek(std::size_t ahead = 0) const
    {
        std::size_t index = position + ahead;
        return index < token_count ? tokens + index : nullptr;
    }
    [[nodiscard]] bool next_is(TokenKind kind, std::size_t ahead = 0) const
    {
        const Token* token = peek(ahead);
        return token && token->kind == kind;
    }
    /// The bytes of `span` in the parse's own copy of the source.
    [[nodiscard]] std::string_view owned_text(Span span) const
    {
        return source_copy.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end - span.start));
    }
    [[nodiscard]] Span end_span() const { return Span{source.size(), source.size()}; }
    /// The token's span, or the empty span at the end of the text.
    [[nodiscard]] Span span_at(std::size_t ahead = 0) const
    {
        const Token* token = peek(ahead);
        return token ? token->span : end_span();
    }
};

/// A node built in the parse's arena, owned until a parent or a list takes
/// it, with its span: what every parsing step returns.
struct BuiltNode {
    Box<Expression> node;
    Span span;
};
using ParseResult = std::expected<BuiltNode, FormulaSyntaxError>;

/// Builds a node in the arena, where it stays: its children are boxes of
/// nodes built there before it, taken without moving a node.
template<typename Node, typename... Args>
[[nodiscard]] Box<Expression> place_node(Parser& parser, Args&&... args)
{
    void* memory = parser.arena->allocate(sizeof(Expression), alignof(Expression));
    return Box<Expression>::adopt_pooled(
        ::new (memory) Expression{Expression::Variant(std::in_place_type<Node>, std::forward<Args>(args)...)});
}

struct CallArguments {
    ExpressionList arguments;
    Span close;
};

/// What a comma means where an expression is parsed: inside a call's or an
/// array's list it separates items; elsewhere it is the union operator.
enum class Comma : bool { Separates, Unites };

ParseResult parse_expression(Parser& parser, std::uint8_t min_binding_power, Comma comma);
std::expected<CallArguments, FormulaSyntaxError> parse_call_arguments(Parser& parser);

/// Items gathered on one of the parse's shared stacks (nested lists stack
/// theirs above), moved into a list of exact size in the arena once the list
/// is closed (for boxed nodes: each root node moved into its slot).
template<typename T>
class StackFrame {
public:
    explicit StackFrame(std::vector<T>& stack)
        : m_stack(stack)
        , m_base(stack.size())
    {
    }
    StackFrame(const StackFrame&) = delete;
    StackFrame& operator=(const StackFrame&) = delete;
    ~StackFrame() { m_stack.resize(m_base); }

    void push(T&& item) { m_stack.push_back(std::move(item)); }
    [[nodiscard]] std::size_t size() const { return m_stack.size() - m_base; }
    /// The items pushed since the frame began, moved out; the frame is then empty.
    [[nodiscard]] ArenaList<T> take()
    {
        auto list = ArenaList<T>::moved_from(std::span<T>(m_stack).subspan(m_base));
        m_stack.resize(m_base);
        return list;
    }
    [[nodiscard]] ExpressionList take_nodes()
    {
        auto list = ExpressionList::moved_from_pointees(std::span<T>(m_stack).subspan(m_base));
        m_stack.resize(m_base);
        return list;
    }

private:
    std::vector<T>& m_stack;
    std::size_t m_base;
};
/// The span by reference: with it the arguments fit in registers, where a
/// list passed in memory stalled every node on its own freshly written copy.
ParseResult finish_node(Parser& parser, Box<Expression>&& node, const Span& span,
                        std::span<const SourcePart> parts = {});

ParseResult parse_prefix(Parser& parser, Comma comma);
/// The node inside any parentheses; their records are dropped.
Box<Expression> strip_parentheses(Parser& parser, Box<Expression> node);
Expression strip_parentheses(Parser& parser, Expression expression);
std::expected<Span, FormulaSyntaxError> expect_right_paren(Parser& parser);

struct ParsedA1 {
    A1Reference reference;
    Span span;
};
std::expected<ParsedA1, FormulaSyntaxError> parse_a1_reference(Parser& parser);

struct SheetSpanMatch {
    std::string last_sheet;
    bool quoted = false;
    Span span;
};
std::optional<SheetSpanMatch> match_sheet_span_prefix(const Parser& parser);

/// The identifier or quoted-name sheet prefix forms, positioned at the token.
ParseResult parse_sheet_prefixed(Parser& parser);
/// The prefix's parts are already in `reference_parts`.
ParseResult parse_sheet_qualified_reference(Parser& parser, SheetPrefix prefix, Span prefix_span);
/// Appends the sheet parts of a (quoted) sheet prefix.
void read_sheet_prefix(std::string_view text, Span quoted_span, std::vector<SourcePart>& parts);
/// How the workbook prefix was written: `[Book]Sheet!` as tokens, or the whole
/// `'[Book]Sheet'!` as one quoted name.
enum class PrefixQuoting : bool { Unquoted, Quoted };
ParseResult parse_external_reference(Parser& parser, std::string book, std::optional<std::string> sheet,
                                     std::optional<std::string> last_sheet, PrefixQuoting quoting, Span prefix_span);

/// Appends structured-reference segments moved by the token's start offset.
void append_shifted_segments(std::vector<SourcePart>& parts, std::span<const SourcePart> segments,
                             std::uint64_t offset);

} // namespace brindlex::calculation::detail
