// Child counts of syntax nodes, call nodes resolved to their catalog row and
// the accessors of the shared parsed formula.
#include "brindlex/calculation/syntax/expression.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/syntax/syntax_walker.h"

namespace brindlex::calculation {

Expression::FunctionCall::FunctionCall(std::string call_name, ExpressionList call_arguments)
    : FunctionCall(std::move(call_name), std::move(call_arguments), nullptr)
{
    function = lookup_function(name);
}

Expression::FunctionCall::FunctionCall(std::string call_name, ExpressionList call_arguments,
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

Span SyntaxSpanNode::span() const
{
    return m_storage->nodes[m_index].span;
}

std::span<const SourcePart> SyntaxSpanNode::parts() const
{
    const auto& entry = m_storage->nodes[m_index];
    return m_storage->parts.subspan(entry.parts_begin, entry.parts_count);
}

SyntaxTokenEntry SyntaxTokenList::Iterator::operator*() const
{
    std::uint32_t token = m_storage->node_tokens[m_index];
    return SyntaxTokenEntry{m_storage->token_spans[token], m_storage->token_kinds[token]};
}

SyntaxTokenList SyntaxSpanNode::tokens() const
{
    const auto& entry = m_storage->nodes[m_index];
    return SyntaxTokenList(m_storage, entry.tokens_begin, entry.tokens_count);
}

std::size_t SyntaxSpanNode::child_count() const
{
    return m_storage->nodes[m_index].children_count;
}

SyntaxSpanNode SyntaxSpanNode::child(std::size_t index) const
{
    const auto& entry = m_storage->nodes[m_index];
    return SyntaxSpanNode(m_storage, m_storage->children[entry.children_begin + index]);
}

std::span<const Span> FormulaSourceMap::token_spans() const
{
    return m_storage->token_spans;
}

std::span<const Span> FormulaSourceMap::whitespace() const
{
    return m_storage->whitespace;
}

SyntaxSpanNode FormulaSourceMap::root() const
{
    return SyntaxSpanNode(m_storage, static_cast<std::uint32_t>(m_storage->nodes.size() - 1));
}

const Expression& ParsedFormula::expression() const
{
    return m_storage->expression;
}

Span ParsedFormula::span() const
{
    return m_storage->span;
}

std::string_view ParsedFormula::source() const
{
    return m_storage->source;
}

} // namespace brindlex::calculation
