// The formula syntax tree (22 node kinds, no positions) and the parsed formula
// that pairs it with the text, the token and white-space spans and a span tree
// of the same shape carrying each node's span and labelled source parts.
#pragma once

#include "brindlex/calculation/syntax/decimal.h"
#include "brindlex/calculation/syntax/formula_error.h"
#include "brindlex/calculation/syntax/node_arena.h"
#include "brindlex/calculation/syntax/node_decimal.h"
#include "brindlex/calculation/syntax/reference.h"
#include "brindlex/calculation/syntax/span.h"
#include "brindlex/calculation/syntax/token.h"
#include "brindlex/common/copy_assignment.h"
#include "brindlex/common/iterator_steps.h"
#include "brindlex/common/position_iterator.h"

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstddef>
#include <iterator>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace brindlex::calculation {

struct FunctionDescriptor;

struct Expression;
/// Call arguments and array rows.
using ExpressionList = ArenaList<Expression>;

/// Exclusive ownership of one child; copying copies the subtree. Nodes made
/// by the parser live in the parsed formula's arena, others on the heap; the
/// pointer's low bit says which, so a box is one word. A parse may also
/// share one record among its nodes (the sheet prefix its references repeat):
/// a box that borrows it (the pointer's second bit) never destroys it.
template<typename T>
class Box {
public:
    Box() = default;
    explicit Box(T value) { emplace(std::move(value)); }
    Box(const Box& other)
    {
        if (other)
            emplace(*other);
    }
    Box(Box&& other) noexcept
        : m_bits(std::exchange(other.m_bits, 0))
    {
    }
    Box& operator=(const Box& other) { return assign_by_copy(*this, other); }
    Box& operator=(Box&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_bits = std::exchange(other.m_bits, 0);
        }
        return *this;
    }
    ~Box() { reset(); }

    /// Owns a node built in the active arena where it stays (the parser's
    /// nodes), so that taking it as a child moves no node.
    [[nodiscard]] static Box adopt_pooled(T* node) noexcept
    {
        Box box;
        box.m_bits = reinterpret_cast<std::uintptr_t>(node) | pooled_bit;
        return box;
    }

    /// Refers to a record in the active arena that the parse owns and
    /// destroys itself, after every node that refers to it.
    [[nodiscard]] static Box borrow_pooled(T* node) noexcept
    {
        static_assert(alignof(T) >= 4, "the two low bits of the pointer mark a borrowed arena record");
        Box box;
        box.m_bits = reinterpret_cast<std::uintptr_t>(node) | pooled_bit | borrowed_bit;
        return box;
    }

    explicit operator bool() const { return m_bits != 0; }
    T& operator*() const { return *get(); }
    T* operator->() const { return get(); }
    T* get() const { return reinterpret_cast<T*>(m_bits & ~(pooled_bit | borrowed_bit)); }
    /// Arena nodes are moved to the heap (a borrowed one copied), so the
    /// result owns its memory.
    std::unique_ptr<T> release()
    {
        if (!m_bits)
            return nullptr;
        if (!pooled()) {
            std::unique_ptr<T> owned(get());
            m_bits = 0;
            return owned;
        }
        auto owned = borrowed() ? std::make_unique<T>(*get()) : std::make_unique<T>(std::move(*get()));
        reset();
        return owned;
    }

private:
    static constexpr std::uintptr_t pooled_bit = 1;
    // Only ever set with pooled_bit.
    static constexpr std::uintptr_t borrowed_bit = 2;

    [[nodiscard]] bool pooled() const
    {
        static_assert(alignof(T) >= 4, "the two low bits of the pointer mark an arena node and a borrowed one");
        return (m_bits & pooled_bit) != 0;
    }
    [[nodiscard]] bool borrowed() const { return (m_bits & borrowed_bit) != 0; }
    template<typename U>
    void emplace(U&& value)
    {
        if (detail::NodeArena* arena = detail::active_node_arena()) {
            T* node = ::new (arena->allocate(sizeof(T), alignof(T))) T(std::forward<U>(value));
            m_bits = reinterpret_cast<std::uintptr_t>(node) | pooled_bit;
        } else {
            m_bits = reinterpret_cast<std::uintptr_t>(new T(std::forward<U>(value)));
        }
    }
    void reset() noexcept
    {
        if (!m_bits)
            return;
        if (borrowed()) {
            m_bits = 0;
            return;
        }
        if (pooled())
            get()->~T();
        else
            delete get();
        m_bits = 0;
    }

    std::uintptr_t m_bits = 0;
};

/// A call's name as written: a view into the parsed formula's own copy of
/// its text, or a copy of its own for a node built by hand or copied out of
/// a parse (a copy never views, so it outlives the parse). Reads as a view.
class NodeText {
public:
    NodeText() = default;
    NodeText(std::string_view text) { own(text); } // NOLINT: converting, so hand-built nodes read as before
    NodeText(const std::string& text) { own(text); } // NOLINT: converting
    NodeText(const char* text) { own(text); } // NOLINT: converting
    /// Views `text`, which must outlive the node (the parse's own source copy).
    [[nodiscard]] static NodeText borrowed(std::string_view text)
    {
        NodeText result;
        result.m_data = text.data();
        result.m_size = text.size();
        return result;
    }
    NodeText(const NodeText& other) { own(other.view()); }
    NodeText(NodeText&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
    {
    }
    NodeText& operator=(const NodeText& other) { return assign_by_copy(*this, other); }
    NodeText& operator=(NodeText&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    ~NodeText() { reset(); }

    [[nodiscard]] std::string_view view() const { return std::string_view(m_data, m_size & ~owned_bit); }
    operator std::string_view() const { return view(); } // NOLINT: reads as a view
    [[nodiscard]] std::size_t size() const { return m_size & ~owned_bit; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] const char* data() const { return m_data; }
    friend bool operator==(const NodeText& left, const NodeText& right) { return left.view() == right.view(); }
    friend bool operator==(const NodeText& left, std::string_view right) { return left.view() == right; }
    friend bool operator==(const NodeText& left, const std::string& right) { return left.view() == right; }
    friend bool operator==(const NodeText& left, const char* right) { return left.view() == right; }

private:
    // The top bit of the size marks an owned copy.
    static constexpr std::size_t owned_bit = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

    void own(std::string_view text)
    {
        if (text.empty())
            return;
        char* copy = new char[text.size()];
        std::memcpy(copy, text.data(), text.size());
        m_data = copy;
        m_size = text.size() | owned_bit;
    }
    void reset() noexcept
    {
        if ((m_size & owned_bit) != 0)
            delete[] m_data;
        m_data = nullptr;
        m_size = 0;
    }

    const char* m_data = nullptr;
    std::size_t m_size = 0;
};

/// Node kinds in declaration order; `Expression::kind()` gives one.
enum class ExpressionKind : std::uint8_t {
    Number = 0,
    Text,
    Boolean,
    Error,
    Reference,
    StructuredReference,
    Union,
    Intersection,
    Spill,
    ExternalReference,
    QualifiedName,
    Range,
    Name,
    FunctionReference,
    FunctionCall,
    Apply,
    ImplicitIntersection,
    Unary,
    Binary,
    Parenthesized,
    Array,
    MissingArgument,
};

struct Expression {
    struct Number {
        double value = 0;
        NodeDecimal exact;
    };
    struct Text {
        std::string text;
    };
    struct Boolean {
        bool value = false;
    };
    /// `prefix` is set for a sheet-qualified error literal (Sheet1!#REF!, what
    /// the application writes for a deleted range): it evaluates as the error,
    /// and a sheet rename still rewrites its prefix.
    struct Error {
        FormulaError error = FormulaError::Value;
        Box<SheetPrefix> prefix = {};
    };
    // The larger payloads are boxed so that every node stays small.
    /// `prefix` is empty for a reference without a sheet prefix.
    struct Reference {
        Box<SheetPrefix> prefix;
        A1Reference reference;
    };
    struct StructuredReference {
        Box<calculation::StructuredReference> reference;
    };
    struct Union {
        Box<Expression> left;
        Box<Expression> right;
    };
    struct Intersection {
        Box<Expression> left;
        Box<Expression> right;
    };
    struct Spill {
        Box<Expression> operand;
    };
    struct ExternalReference {
        Box<calculation::ExternalReference> reference;
    };
    struct QualifiedName {
        Box<SheetPrefix> prefix;
        std::string name;
    };
    struct Range {
        Box<Expression> left;
        Box<Expression> right;
    };
    struct Name {
        std::string name;
    };
    /// The canonical name, a constant text of the function catalog.
    struct FunctionReference {
        std::string_view name;
    };
    /// A call by name. `function` is the catalog row of the name, resolved once
    /// when the node is made (null for a name the catalog does not have), so
    /// evaluation never looks the name up again.
    struct FunctionCall {
        FunctionCall(NodeText call_name, ExpressionList call_arguments);
        FunctionCall(NodeText call_name, ExpressionList call_arguments, const FunctionDescriptor* resolved);

        NodeText name;
        ExpressionList arguments;
        const FunctionDescriptor* function = nullptr;
    };
    struct Apply {
        Box<Expression> callee;
        ExpressionList arguments;
    };
    struct ImplicitIntersection {
        Box<Expression> operand;
    };
    struct Unary {
        UnaryOperator op = UnaryOperator::Negate;
        Box<Expression> operand;
    };
    struct Binary {
        BinaryOperator op = BinaryOperator::Add;
        Box<Expression> left;
        Box<Expression> right;
    };
    struct Parenthesized {
        Box<Expression> operand;
    };
    struct Array {
        ArenaList<ExpressionList> rows;
    };
    struct MissingArgument {};

    using Variant = std::variant<Number, Text, Boolean, Error, Reference, StructuredReference, Union, Intersection,
                                 Spill, ExternalReference, QualifiedName, Range, Name, FunctionReference,
                                 FunctionCall, Apply, ImplicitIntersection, Unary, Binary, Parenthesized, Array,
                                 MissingArgument>;

    Variant node{std::in_place_type<MissingArgument>};

    [[nodiscard]] ExpressionKind kind() const { return static_cast<ExpressionKind>(node.index()); }
    template<typename T>
    [[nodiscard]] const T* get_if() const
    {
        return std::get_if<T>(&node);
    }
    template<typename T>
    [[nodiscard]] T* get_if()
    {
        return std::get_if<T>(&node);
    }
};

// kind() is the variant's index: each kind must name the alternative at its
// own position.
template <ExpressionKind Kind, typename Alternative>
inline constexpr bool kind_names_alternative =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Kind), Expression::Variant>, Alternative>;
static_assert(std::variant_size_v<Expression::Variant> == static_cast<std::size_t>(ExpressionKind::MissingArgument) + 1);
static_assert(kind_names_alternative<ExpressionKind::Number, Expression::Number>
              && kind_names_alternative<ExpressionKind::Text, Expression::Text>
              && kind_names_alternative<ExpressionKind::Boolean, Expression::Boolean>
              && kind_names_alternative<ExpressionKind::Error, Expression::Error>
              && kind_names_alternative<ExpressionKind::Reference, Expression::Reference>
              && kind_names_alternative<ExpressionKind::StructuredReference, Expression::StructuredReference>
              && kind_names_alternative<ExpressionKind::Union, Expression::Union>
              && kind_names_alternative<ExpressionKind::Intersection, Expression::Intersection>
              && kind_names_alternative<ExpressionKind::Spill, Expression::Spill>
              && kind_names_alternative<ExpressionKind::ExternalReference, Expression::ExternalReference>
              && kind_names_alternative<ExpressionKind::QualifiedName, Expression::QualifiedName>
              && kind_names_alternative<ExpressionKind::Range, Expression::Range>
              && kind_names_alternative<ExpressionKind::Name, Expression::Name>
              && kind_names_alternative<ExpressionKind::FunctionReference, Expression::FunctionReference>
              && kind_names_alternative<ExpressionKind::FunctionCall, Expression::FunctionCall>
              && kind_names_alternative<ExpressionKind::Apply, Expression::Apply>
              && kind_names_alternative<ExpressionKind::ImplicitIntersection, Expression::ImplicitIntersection>
              && kind_names_alternative<ExpressionKind::Unary, Expression::Unary>
              && kind_names_alternative<ExpressionKind::Binary, Expression::Binary>
              && kind_names_alternative<ExpressionKind::Parenthesized, Expression::Parenthesized>
              && kind_names_alternative<ExpressionKind::Array, Expression::Array>
              && kind_names_alternative<ExpressionKind::MissingArgument, Expression::MissingArgument>,
              "ExpressionKind must follow the order of Expression::Variant");

/// The number of direct children (elements of every row for an array).
[[nodiscard]] std::size_t expression_child_count(const Expression& expression);

namespace detail {
struct ParsedFormulaStorage;
struct SourceTables;

/// Reads entry `index` of a table of offsets `width` bytes wide (2, 4 or 8).
[[nodiscard]] inline std::uint64_t load_offset(const std::byte* table, std::size_t index, std::uint8_t width)
{
    switch (width) {
    case 2: {
        std::uint16_t value;
        std::memcpy(&value, table + index * 2, 2);
        return value;
    }
    case 4: {
        std::uint32_t value;
        std::memcpy(&value, table + index * 4, 4);
        return value;
    }
    default: {
        std::uint64_t value;
        std::memcpy(&value, table + index * 8, 8);
        return value;
    }
    }
}
} // namespace detail

/// Spans kept as pairs of offsets as narrow as the formula allows, read out
/// as spans.
class SpanList {
public:
    struct ReadSpan {
        Span operator()(const SpanList& list, std::size_t index) const { return list[index]; }
    };
    using Iterator = PositionIterator<SpanList, Span, ReadSpan>;

    SpanList() = default;
    SpanList(const std::byte* table, std::size_t count, std::uint8_t width)
        : m_table(table)
        , m_count(count)
        , m_width(width)
    {
    }
    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] bool empty() const { return m_count == 0; }
    [[nodiscard]] Span operator[](std::size_t index) const
    {
        return Span{detail::load_offset(m_table, 2 * index, m_width), detail::load_offset(m_table, 2 * index + 1, m_width)};
    }
    [[nodiscard]] Iterator begin() const { return Iterator(this, 0); }
    [[nodiscard]] Iterator end() const { return Iterator(this, m_count); }

private:
    const std::byte* m_table = nullptr;
    std::size_t m_count = 0;
    std::uint8_t m_width = 2;
};

/// The token kind of a token a node owns (the lexer's TokenKind number).
struct SyntaxTokenEntry {
    Span span;
    std::uint32_t kind = 0;

    friend bool operator==(const SyntaxTokenEntry&, const SyntaxTokenEntry&) = default;
};

/// The tokens one node owns, in text order: those of its span that none of
/// its children's spans holds, worked out when asked (the formula keeps its
/// token list once, not a list per node).
class SyntaxTokenList {
public:
    class Iterator : public IteratorSteps<Iterator> {
    public:
        using value_type = SyntaxTokenEntry;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        SyntaxTokenEntry operator*() const;
        Iterator& operator++()
        {
            ++m_token;
            skip_children();
            return *this;
        }
        friend bool operator==(const Iterator& left, const Iterator& right) { return left.m_token == right.m_token; }

    private:
        friend class SyntaxTokenList;
        Iterator(const SyntaxTokenList* list, std::uint64_t token)
            : m_list(list)
            , m_token(token)
        {
        }
        // Steps over the tokens of the children the cursor has reached.
        void skip_children();

        const SyntaxTokenList* m_list = nullptr;
        std::uint64_t m_token = 0;
        std::uint64_t m_child = 0;
    };

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const { return begin() == end(); }
    [[nodiscard]] SyntaxTokenEntry operator[](std::size_t index) const;
    [[nodiscard]] Iterator begin() const;
    [[nodiscard]] Iterator end() const { return Iterator(this, m_end); }

private:
    friend class SyntaxSpanNode;
    SyntaxTokenList(const detail::SourceTables* storage, std::uint64_t node);

    const detail::SourceTables* m_storage;
    std::uint64_t m_node;
    std::uint64_t m_begin = 0;
    std::uint64_t m_end = 0;
};

/// One node of the span tree. A light handle into the storage of the
/// `ParsedFormula` it came from: valid while that formula (or a copy) lives.
class SyntaxSpanNode {
public:
    [[nodiscard]] Span span() const;
    /// Labelled pieces of the node's text in the order recorded (often none).
    [[nodiscard]] std::span<const SourcePart> parts() const;
    /// Tokens of the node's text that no child holds: a literal's or a
    /// reference's tokens, an operator, the parentheses and commas of a call,
    /// the braces and separators of an array. Every token of the formula
    /// belongs to exactly one node (a skipped leading "+" to the root); an
    /// empty argument holds none, its comma belongs to the call.
    [[nodiscard]] SyntaxTokenList tokens() const;
    [[nodiscard]] std::size_t child_count() const;
    /// Children in source order (for an apply the callee first; array elements row by row).
    [[nodiscard]] SyntaxSpanNode child(std::size_t index) const;

private:
    friend class FormulaSourceMap;
    friend class SyntaxTokenList;
    SyntaxSpanNode(const detail::SourceTables* storage, std::uint64_t index)
        : m_storage(storage)
        , m_index(index)
    {
    }
    const detail::SourceTables* m_storage;
    std::uint64_t m_index;
};

/// Token spans, white-space runs and the span tree of one parsed formula.
class FormulaSourceMap {
public:
    [[nodiscard]] SpanList token_spans() const;
    [[nodiscard]] SpanList whitespace() const;
    [[nodiscard]] SyntaxSpanNode root() const;

private:
    friend class ParsedFormula;
    explicit FormulaSourceMap(const detail::SourceTables* storage)
        : m_storage(storage)
    {
    }
    const detail::SourceTables* m_storage;
};

/// The result of parsing one formula: immutable and shared, so copying one
/// copies a reference, never the tree or the lists.
class ParsedFormula {
public:
    [[nodiscard]] const Expression& expression() const;
    /// The root's span (widened over a skipped leading "+").
    [[nodiscard]] Span span() const;
    [[nodiscard]] std::string_view source() const;
    /// Kept by a parse that asked for it; otherwise made from the source
    /// when first asked (a second parse) and kept from then on.
    [[nodiscard]] FormulaSourceMap source_map() const;
    [[nodiscard]] SpanList token_spans() const { return source_map().token_spans(); }
    [[nodiscard]] SpanList whitespace() const { return source_map().whitespace(); }
    [[nodiscard]] SyntaxSpanNode spans() const { return source_map().root(); }
    /// Whether the tree calls SUBTOTAL anywhere: a SUBTOTAL over such a cell
    /// leaves it out, as a subtotal inside the range is not counted twice.
    [[nodiscard]] bool calls_subtotal() const;

    /// Takes over the one reference a new storage is made with.
    explicit ParsedFormula(const detail::ParsedFormulaStorage* storage) noexcept
        : m_tagged(reinterpret_cast<std::uintptr_t>(storage))
    {
    }
    ParsedFormula(const ParsedFormula& other) noexcept;
    ParsedFormula(ParsedFormula&& other) noexcept
        : m_tagged(std::exchange(other.m_tagged, 0)), m_rows(other.m_rows), m_columns(other.m_columns)
    {
    }
    ParsedFormula& operator=(const ParsedFormula& other) noexcept;
    ParsedFormula& operator=(ParsedFormula&& other) noexcept;
    ~ParsedFormula();

    /// Hands the storage and its one reference to the caller, leaving this
    /// formula empty (a parse made to rebuild a source map is kept so).
    [[nodiscard]] const detail::ParsedFormulaStorage* release_storage() && noexcept
    {
        const detail::ParsedFormulaStorage* released = storage();
        m_tagged = 0;
        return released;
    }

    /// Zero for a formula's own parse. A follower of a shared formula may
    /// share its anchor's parse moved by its offset from the anchor: then the
    /// tree, source and spans are the anchor's, and whoever resolves the
    /// tree's references moves them by this offset.
    [[nodiscard]] ReferenceOffset reference_offset() const { return {m_rows, m_columns, (m_tagged & wraps_bit) != 0}; }
    /// The same parse (shared, not copied) with the offset set.
    [[nodiscard]] ParsedFormula moved_by(ReferenceOffset offset) const
    {
        ParsedFormula moved = *this;
        moved.set_offset(offset);
        return moved;
    }

private:
    /// The storage is aligned, so its pointer's lowest bit is free to hold
    /// the offset's wrap flag: a formula then takes two words.
    static constexpr std::uintptr_t wraps_bit = 1;
    [[nodiscard]] const detail::ParsedFormulaStorage* storage() const
    {
        return reinterpret_cast<const detail::ParsedFormulaStorage*>(m_tagged & ~wraps_bit);
    }
    void set_offset(ReferenceOffset offset)
    {
        m_rows = offset.rows;
        m_columns = offset.columns;
        m_tagged = (m_tagged & ~wraps_bit) | (offset.wraps ? wraps_bit : 0);
    }

    // Counted in the storage itself, so a formula keeps one word for it.
    std::uintptr_t m_tagged = 0;
    std::int32_t m_rows = 0;
    std::int32_t m_columns = 0;
};
static_assert(sizeof(ParsedFormula) == 16, "a parsed formula is a tagged pointer and an offset");

namespace detail {
/// The span tree's tables of one parse: the parts, then two offsets per
/// token and per white-space run, then for each node its span's two
/// offsets, the first and the number of its parts and of its children
/// (node_fields offsets; the root last), then each node's children as node
/// numbers, node by node, then one kind per token. Every offset is `width`
/// bytes.
struct SourceTables {
    const std::byte* tables = nullptr;
    std::uint64_t token_count = 0;
    std::uint64_t whitespace_count = 0;
    std::uint64_t node_count = 0;
    std::uint64_t part_count = 0;
    std::uint8_t width = 2;

    static constexpr std::size_t node_fields = 6;

    [[nodiscard]] const SourcePart* parts() const { return reinterpret_cast<const SourcePart*>(tables); }
    [[nodiscard]] const std::byte* token_spans() const
    {
        return tables + static_cast<std::size_t>(part_count) * sizeof(SourcePart);
    }
    [[nodiscard]] const std::byte* whitespace() const
    {
        return token_spans() + static_cast<std::size_t>(2 * token_count) * width;
    }
    [[nodiscard]] const std::byte* nodes() const
    {
        return whitespace() + static_cast<std::size_t>(2 * whitespace_count) * width;
    }
    [[nodiscard]] const std::byte* children() const
    {
        return nodes() + static_cast<std::size_t>(node_fields * node_count) * width;
    }
    [[nodiscard]] const std::uint8_t* token_kinds() const
    {
        return reinterpret_cast<const std::uint8_t*>(children()
                                                     + static_cast<std::size_t>(node_count - 1) * width);
    }
    [[nodiscard]] std::uint64_t node_field(std::uint64_t node, std::size_t field) const
    {
        return load_offset(nodes(), static_cast<std::size_t>(node) * node_fields + field, width);
    }
};

/// A record placed in an arena, destroyed (not freed) with its holder.
template<typename T>
class ArenaRecord {
public:
    ArenaRecord() = default;
    ArenaRecord(const ArenaRecord&) = delete;
    ArenaRecord& operator=(const ArenaRecord&) = delete;
    ~ArenaRecord()
    {
        if (m_record)
            m_record->~T();
    }
    /// Builds the record in `arena`, once.
    T* emplace(NodeArena& arena, T&& value)
    {
        m_record = ::new (arena.allocate(sizeof(T), alignof(T))) T(std::move(value));
        return m_record;
    }
    [[nodiscard]] T* get() const { return m_record; }
    /// Takes over the record `other` holds.
    void adopt(ArenaRecord& other) noexcept { std::swap(m_record, other.m_record); }

private:
    T* m_record = nullptr;
};

// One allocation holds this header and the first chunk of the arena, where
// the source copy and the tree's nodes are placed one after the other (and
// the span tree's tables, for a parse that asked for them). The header
// counts the formulas that share it; the last to let go destroys it and
// frees the allocation.
struct ParsedFormulaStorage {
    /// A storage with one reference, followed in its allocation by
    /// `chunk_bytes` of room for the arena's first chunk, set in `chunk`.
    [[nodiscard]] static ParsedFormulaStorage* make(std::size_t chunk_bytes, std::byte*& chunk);

    // Copies are made and dropped on worker threads: the count is atomic. A
    // new reference orders nothing; the last release must see every write
    // the other holders made before it destroys the storage.
    void retain() const noexcept { references.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept
    {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(this);
    }

    /// The span tree's tables: this parse's own, or those of a parse of the
    /// source made the first time they are asked for (most formulas are
    /// only evaluated, and never need them).
    [[nodiscard]] const SourceTables& source_tables() const;

    /// The parse's copy of its text, the first thing its arena holds, so
    /// right after the header.
    [[nodiscard]] std::string_view source() const;
    /// Tables the parse laid out in its own arena.
    void set_own_tables(const SourceTables* own) noexcept
    {
        tables.store(reinterpret_cast<std::uintptr_t>(own) | own_tables_bit, std::memory_order_relaxed);
    }

    ArenaChunks chunks; // declared first: the tree's nodes may live in them
    /// The sheet prefix the tree's references share, in the arena; declared
    /// before the root, so that it outlives the nodes that borrow it.
    ArenaRecord<SheetPrefix> shared_prefix;
    Box<Expression> root;
    /// The tables: this parse's own (in its arena, marked by the low bit), or
    /// the parse made for them once asked for, which this storage holds; or
    /// none yet.
    mutable std::atomic<std::uintptr_t> tables{0};
    std::uint64_t source_size = 0;
    // 32 bits fill the header's padding; four billion holders of one parse
    // would take far more memory than there is.
    mutable std::atomic<std::uint32_t> references{1};
    bool calls_subtotal = false;

    static constexpr std::uintptr_t own_tables_bit = 1;

private:
    ParsedFormulaStorage() = default;
    ~ParsedFormulaStorage() = default;
    static void destroy(const ParsedFormulaStorage* storage) noexcept;
};

/// Parses `source` again, this time with its span tree's tables: the parser
/// provides it, as only the parser makes parsed formulas. Null only if the
/// text no longer parses, which a text that parsed once always does.
[[nodiscard]] const ParsedFormulaStorage* parse_with_source_tables(std::string_view source);
} // namespace detail

// The wrap flag sits in the storage pointer's lowest bit.
static_assert(alignof(detail::ParsedFormulaStorage) >= 2);

inline ParsedFormula::ParsedFormula(const ParsedFormula& other) noexcept
    : m_tagged(other.m_tagged), m_rows(other.m_rows), m_columns(other.m_columns)
{
    if (storage())
        storage()->retain();
}

inline ParsedFormula& ParsedFormula::operator=(const ParsedFormula& other) noexcept
{
    // Retained before the release, so assigning a formula to itself keeps it.
    if (other.storage())
        other.storage()->retain();
    if (storage())
        storage()->release();
    m_tagged = other.m_tagged;
    m_rows = other.m_rows;
    m_columns = other.m_columns;
    return *this;
}

inline ParsedFormula& ParsedFormula::operator=(ParsedFormula&& other) noexcept
{
    if (this != &other) {
        if (storage())
            storage()->release();
        m_tagged = std::exchange(other.m_tagged, 0);
        m_rows = other.m_rows;
        m_columns = other.m_columns;
    }
    return *this;
}

inline ParsedFormula::~ParsedFormula()
{
    if (storage())
        storage()->release();
}

} // namespace brindlex::calculation
