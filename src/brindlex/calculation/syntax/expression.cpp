// Child counts of syntax nodes, call nodes resolved to their catalog row and
// the accessors of the shared parsed formula.
#include "brindlex/calculation/syntax/expression.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/calculation/syntax/token.h"

#include <algorithm>

namespace brindlex::calculation {

// Looks the function up by the member name, because call_name has already been moved from by the
// delegated constructor.
Expression::FunctionCall::FunctionCall(NodeText call_name, ExpressionList call_arguments)
    : FunctionCall(std::move(call_name), std::move(call_arguments), nullptr)
{
    function = lookup_function(name);
}

Expression::FunctionCall::FunctionCall(NodeText call_name, ExpressionList call_arguments,
                                       const FunctionDescriptor* resolved)
    : name(std::move(call_name))
    , arguments(std::move(call_arguments))
    , function(resolved)
{
}

namespace detail {

struct NodeArena::Chunk {
    // Fits the 16-byte header in front of each payload.

    Chunk* next;
    std::size_t size;
};

namespace {
// The arena of the innermost NodeArenaScope on this thread, null outside such scopes.
thread_local NodeArena* t_active_arena = nullptr;
constexpr std::size_t chunk_header = 16; // keeps the payload as aligned as the allocation
} // namespace

NodeArena::NodeArena(NodeArena&& other) noexcept
    : m_chunks(other.m_chunks)
    , m_cursor(other.m_cursor)
    , m_limit(other.m_limit)
    , m_next_chunk(other.m_next_chunk)
{
    other.m_chunks = nullptr;
    other.m_cursor = nullptr;
    other.m_limit = nullptr;
}

NodeArena& NodeArena::operator=(NodeArena&& other) noexcept
{
    if (this != &other) {
        release_chunks();
        m_chunks = other.m_chunks;
        m_cursor = other.m_cursor;
        m_limit = other.m_limit;
        m_next_chunk = other.m_next_chunk;
        other.m_chunks = nullptr;
        other.m_cursor = nullptr;
        other.m_limit = nullptr;
    }
    return *this;
}

NodeArena::~NodeArena()
{
    release_chunks();
}

// Frees a chain held as a bare first pointer, without its arena. Memory alone is given back: no
// destructor of an object placed in a chunk runs. Clearing m_first makes a second call do nothing.
void ArenaChunks::release() noexcept
{
    auto* chunk = static_cast<NodeArena::Chunk*>(m_first);
    while (chunk) {
        NodeArena::Chunk* next = chunk->next;
        ::operator delete(static_cast<void*>(chunk));
        chunk = next;
    }
    m_first = nullptr;
}

void NodeArena::release_chunks() noexcept
{
    while (m_chunks) {
        Chunk* next = m_chunks->next;
        ::operator delete(static_cast<void*>(m_chunks));
        m_chunks = next;
    }
    m_cursor = nullptr;
    m_limit = nullptr;
}

// Starts a chunk and places the request at its front, giving up what was left of the previous one.
// The added alignment leaves room for the padding: with m_next_chunk = 64, a request of 100 bytes
// aligned to 16 gets a payload of 116, and the next chunk starts from 232.
void* NodeArena::allocate_in_new_chunk(std::size_t bytes, std::size_t alignment)
{
    std::size_t payload = m_next_chunk > bytes + alignment ? m_next_chunk : bytes + alignment;
    auto* memory = static_cast<std::byte*>(::operator new(chunk_header + payload));
    auto* chunk = ::new (memory) Chunk{m_chunks, payload};
    m_chunks = chunk;
    m_cursor = memory + chunk_header;
    m_limit = m_cursor + payload;
    // Later chunks grow, so a large formula needs few of them.
    m_next_chunk = payload * 2;
    auto address = reinterpret_cast<std::uintptr_t>(m_cursor);
    std::size_t padding = (alignment - address % alignment) % alignment;
    std::byte* result = m_cursor + padding;
    m_cursor = result + bytes;
    return result;
}

NodeArena* active_node_arena() noexcept
{
    return t_active_arena;
}

// Remembers the arena that was active so scopes can nest. The scope keeps the arena's address, so
// the arena must stay in place until the scope ends, and scopes must end in reverse order.
NodeArenaScope::NodeArenaScope(NodeArena& arena) noexcept
    : m_previous(t_active_arena)
{
    t_active_arena = &arena;
}

NodeArenaScope::~NodeArenaScope()
{
    t_active_arena = m_previous;
}

} // namespace detail

std::size_t expression_child_count(const Expression& expression)
{
    std::size_t count = 0;
    for_each_child(expression, [&](const Expression&) {
        ++count;
        return false;
    });
    return count;
}

namespace {

using detail::SourceTables;

// Positions inside a node's record in the tables, so their order has to match the order in which
// the record is written. Parts and children are given as a start and a count into shared tables.
enum NodeField : std::size_t { SpanStart, SpanEnd, PartsBegin, PartsCount, ChildrenBegin, ChildrenCount };

Span node_span(const SourceTables& storage, std::uint64_t node)
{
    return Span{storage.node_field(node, SpanStart), storage.node_field(node, SpanEnd)};
}

// A node's children take consecutive entries from ChildrenBegin on, and each entry is the number
// of the child node. The index must be below ChildrenCount; it is not tested.
std::uint64_t child_node(const SourceTables& storage, std::uint64_t node, std::uint64_t index)
{
    return detail::load_offset(storage.children(),
                               static_cast<std::size_t>(storage.node_field(node, ChildrenBegin) + index), storage.width);
}

SpanList token_list(const SourceTables& storage)
{
    return SpanList(storage.token_spans(), static_cast<std::size_t>(storage.token_count), storage.width);
}

// The first token starting at or after `offset`.
std::uint64_t token_at(const SpanList& tokens, std::uint64_t offset)
{
    auto found = std::lower_bound(tokens.begin(), tokens.end(), offset,
                                  [](const Span& token, std::uint64_t value) { return token.start < value; });
    return static_cast<std::uint64_t>(found - tokens.begin());
}

struct TokenRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The tokens inside a node's span (tokens are ordered and never overlap).
// An empty argument holds none: its span borrows the call's "," or ")", the
// one token of a leaf no other node is made of.
TokenRange node_tokens(const SourceTables& storage, std::uint64_t node)
{
    SpanList tokens = token_list(storage);
    Span span = node_span(storage, node);
    // In 1+23 the tokens start at 0, 1 and 2. The node 23 spans 2 to 4, so begin is 2, and as no
    // token starts at 4 or later, end is 3, the token count.
    std::uint64_t begin = token_at(tokens, span.start);
    std::uint64_t end = std::max(begin, token_at(tokens, span.end));
    if (end == begin + 1 && storage.node_field(node, ChildrenCount) == 0) {
        auto kind = static_cast<TokenKind>(storage.token_kinds()[begin]);
        // The empty range stays at the borrowed token, so skip_children passes this child without
        // moving, and the comma or parenthesis is still listed as the call's own.
        if (kind == TokenKind::Comma || kind == TokenKind::RightParen)
            return TokenRange{begin, begin};
    }
    return TokenRange{begin, end};
}

} // namespace

Span SyntaxSpanNode::span() const
{
    return node_span(*m_storage, m_index);
}

std::span<const SourcePart> SyntaxSpanNode::parts() const
{
    auto begin = static_cast<std::size_t>(m_storage->node_field(m_index, PartsBegin));
    auto count = static_cast<std::size_t>(m_storage->node_field(m_index, PartsCount));
    return std::span<const SourcePart>(m_storage->parts() + begin, count);
}

SyntaxTokenList::SyntaxTokenList(const detail::SourceTables* storage, std::uint64_t node)
    : m_storage(storage)
    , m_node(node)
{
    TokenRange range = node_tokens(*storage, node);
    m_begin = range.begin;
    m_end = range.end;
}

SyntaxTokenList::Iterator SyntaxTokenList::begin() const
{
    Iterator it(this, m_begin);
    it.skip_children();
    return it;
}

// Counted by walking, since m_end - m_begin would include the tokens of the children.
std::size_t SyntaxTokenList::size() const
{
    std::size_t count = 0;
    for (Iterator it = begin(); it != end(); ++it)
        ++count;
    return count;
}

// Walks from the start on each call, so a loop over all tokens is cheaper with the iterator. The
// index must be below size(); it is not tested.
SyntaxTokenEntry SyntaxTokenList::operator[](std::size_t index) const
{
    Iterator it = begin();
    for (std::size_t i = 0; i < index; ++i)
        ++it;
    return *it;
}

// Moves past children that begin at the current token until a token of the node itself or the end
// is reached; m_child is the first child not yet passed. In 1+2*3 the sum's children hold tokens
// [0, 1) and [2, 5): from 0 it moves to 1 and stops at the plus, and from 2 it moves to 5, the
// end.
void SyntaxTokenList::Iterator::skip_children()
{
    const SourceTables& storage = *m_list->m_storage;
    std::uint64_t child_count = storage.node_field(m_list->m_node, ChildrenCount);
    while (m_token < m_list->m_end && m_child < child_count) {
        TokenRange child = node_tokens(storage, child_node(storage, m_list->m_node, m_child));
        if (m_token < child.begin)
            return;
        m_token = std::max(m_token, child.end);
        ++m_child;
    }
    m_token = std::min(m_token, m_list->m_end);
}

SyntaxTokenEntry SyntaxTokenList::Iterator::operator*() const
{
    const SourceTables& storage = *m_list->m_storage;
    return SyntaxTokenEntry{token_list(storage)[static_cast<std::size_t>(m_token)],
                            storage.token_kinds()[m_token]};
}

SyntaxTokenList SyntaxSpanNode::tokens() const
{
    return SyntaxTokenList(m_storage, m_index);
}

std::size_t SyntaxSpanNode::child_count() const
{
    return static_cast<std::size_t>(m_storage->node_field(m_index, ChildrenCount));
}

SyntaxSpanNode SyntaxSpanNode::child(std::size_t index) const
{
    return SyntaxSpanNode(m_storage, child_node(*m_storage, m_index, index));
}

SpanList FormulaSourceMap::token_spans() const
{
    return token_list(*m_storage);
}

SpanList FormulaSourceMap::whitespace() const
{
    return SpanList(m_storage->whitespace(), static_cast<std::size_t>(m_storage->whitespace_count), m_storage->width);
}

// The root is the last node of the tables, which therefore must hold at least one.
SyntaxSpanNode FormulaSourceMap::root() const
{
    return SyntaxSpanNode(m_storage, m_storage->node_count - 1);
}

namespace detail {
namespace {
// The first chunk starts where operator new's alignment holds again, so the
// arena places the first node without padding.
constexpr std::size_t storage_header_bytes = (sizeof(ParsedFormulaStorage) + __STDCPP_DEFAULT_NEW_ALIGNMENT__ - 1)
    / __STDCPP_DEFAULT_NEW_ALIGNMENT__ * __STDCPP_DEFAULT_NEW_ALIGNMENT__;
// Plain operator new promises no more than this alignment, and both the storage and the nodes
// behind it rely on it.
static_assert(alignof(ParsedFormulaStorage) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
static_assert(alignof(Expression) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
} // namespace

// One allocation holds the storage and, behind it, chunk_bytes of raw memory returned through
// chunk. source() reads the formula text from the start of that memory, so the text has to be
// placed there and source_size set before it is called.
ParsedFormulaStorage* ParsedFormulaStorage::make(std::size_t chunk_bytes, std::byte*& chunk)
{
    auto* memory = static_cast<std::byte*>(::operator new(storage_header_bytes + chunk_bytes));
    chunk = memory + storage_header_bytes;
    return ::new (static_cast<void*>(memory)) ParsedFormulaStorage();
}

// Two words fewer than a view of the source and a pointer to each kind of
// tables: a header stays three 16-byte steps.
static_assert(storage_header_bytes <= 48);

std::string_view ParsedFormulaStorage::source() const
{
    return std::string_view(reinterpret_cast<const char*>(this) + storage_header_bytes,
                            static_cast<std::size_t>(source_size));
}

void ParsedFormulaStorage::destroy(const ParsedFormulaStorage* storage) noexcept
{
    // The word has three states: 0 while no tables were made, a pointer tagged with own_tables_bit
    // for tables of this storage, or an untagged pointer to a second storage parsed with tables,
    // whose reference is given back here.
    const std::uintptr_t word = storage->tables.load(std::memory_order_acquire);
    if (word != 0 && (word & own_tables_bit) == 0)
        reinterpret_cast<const ParsedFormulaStorage*>(word)->release();
    storage->~ParsedFormulaStorage();
    ::operator delete(const_cast<void*>(static_cast<const void*>(storage)));
}
namespace {
// What a source map reads should a text that parsed once fail to parse
// again: a root with an empty span, no parts, no children and no tokens.
constexpr std::byte no_tables[SourceTables::node_fields * 2]{};
constexpr SourceTables no_source_tables{no_tables, 0, 0, 1, 0, 2};
} // namespace

// A storage without tables of its own makes them on first demand by parsing the source again. The
// result is a second storage that this one keeps until destroy, so the returned tables live as
// long as this storage.
const SourceTables& ParsedFormulaStorage::source_tables() const
{
    std::uintptr_t word = tables.load(std::memory_order_acquire);
    if ((word & own_tables_bit) != 0)
        return *reinterpret_cast<const SourceTables*>(word & ~own_tables_bit);
    if (word == 0) {
        // Threads asking at once may each parse; the first to store its
        // parse wins and the others drop theirs.
        const ParsedFormulaStorage* made = parse_with_source_tables(source());
        // The word stays 0 after a failed parse, so the next call tries again.
        if (!made)
            return no_source_tables;
        // On success the reference to made passes to this storage. On failure the exchange has
        // loaded the winner's pointer into word, and the code below goes on with that.
        if (tables.compare_exchange_strong(word, reinterpret_cast<std::uintptr_t>(made), std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            word = reinterpret_cast<std::uintptr_t>(made);
        else
            made->release();
    }
    // The second storage has its tables tagged in its own word. Reading that word directly, not
    // through source_tables, avoids starting yet another parse.
    const std::uintptr_t made_word =
        reinterpret_cast<const ParsedFormulaStorage*>(word)->tables.load(std::memory_order_acquire);
    if ((made_word & own_tables_bit) == 0)
        return no_source_tables;
    return *reinterpret_cast<const SourceTables*>(made_word & ~own_tables_bit);
}

} // namespace detail

// May parse the formula on first use. The map points into tables owned by the storage, so it must
// not outlive that storage.
FormulaSourceMap ParsedFormula::source_map() const
{
    return FormulaSourceMap(&storage()->source_tables());
}

const Expression& ParsedFormula::expression() const
{
    return *storage()->root;
}

Span ParsedFormula::span() const
{
    const SourceTables& tables = storage()->source_tables();
    return node_span(tables, tables.node_count - 1);
}

bool ParsedFormula::calls_subtotal() const { return storage()->calls_subtotal; }

std::string_view ParsedFormula::source() const
{
    return storage()->source();
}

} // namespace brindlex::calculation
