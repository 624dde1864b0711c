// The formula syntax tree (22 node kinds, no positions) and the parsed formula
// that pairs it with the text, the token and white-space spans and a span tree
// of the same shape carrying each node's span and labelled source parts.
#pragma once

#include "brindlex/calculation/decimal.h"
#include "brindlex/calculation/formula_error.h"
#include "brindlex/calculation/syntax/node_arena.h"
#include "brindlex/calculation/syntax/reference.h"
#include "brindlex/calculation/syntax/span.h"

#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace brindlex::calculation {

struct FunctionDescriptor;

struct Expression;
/// Call arguments and array rows.
using ExpressionList = ArenaList<Expression>;

/// Exclusive ownership of one child; copying copies the subtree. Nodes made
/// by the parser live in the parsed formula's arena, others on the heap.
template<typename T>
class Box {
public:
    Box() = default;
    explicit Box(T value) { emplace(std::move(value)); }
    Box(const Box& other)
    {
        if (other.m_value)
            emplace(*other.m_value);
    }
    Box(Box&& other) noexcept
        : m_value(other.m_value)
        , m_pooled(other.m_pooled)
    {
        other.m_value = nullptr;
    }
    Box& operator=(const Box& other)
    {
        if (this != &other) {
            Box copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Box& operator=(Box&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_value = other.m_value;
            m_pooled = other.m_pooled;
            other.m_value = nullptr;
        }
        return *this;
    }
    ~Box() { reset(); }

    /// Owns a node built in the active arena where it stays (the parser's
    /// nodes), so that taking it as a child moves no node.
    [[nodiscard]] static Box adopt_pooled(T* node) noexcept
    {
        Box box;
        box.m_value = node;
        box.m_pooled = true;
        return box;
    }

    explicit operator bool() const { return m_value != nullptr; }
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }
    T* get() const { return m_value; }
    /// Arena nodes are moved to the heap, so the result owns its memory.
    std::unique_ptr<T> release()
    {
        if (!m_value)
            return nullptr;
        if (!m_pooled) {
            std::unique_ptr<T> owned(m_value);
            m_value = nullptr;
            return owned;
        }
        auto owned = std::make_unique<T>(std::move(*m_value));
        reset();
        return owned;
    }

private:
    template<typename U>
    void emplace(U&& value)
    {
        if (detail::NodeArena* arena = detail::active_node_arena()) {
            m_value = ::new (arena->allocate(sizeof(T), alignof(T))) T(std::forward<U>(value));
            m_pooled = true;
        } else {
            m_value = new T(std::forward<U>(value));
            m_pooled = false;
        }
    }
    void reset() noexcept
    {
        if (!m_value)
            return;
        if (m_pooled)
            m_value->~T();
        else
            delete m_value;
        m_value = nullptr;
    }

    T* m_value = nullptr;
    bool m_pooled = false;
};

enum class BinaryOperator : std::uint8_t {
    Add = 0,
    Subtract = 1,
    Multiply = 2,
    Divide = 3,
    Power = 4,
    Concat = 5,
    Equal = 6,
    NotEqual = 7,
    Less = 8,
    LessEqual = 9,
    Greater = 10,
    GreaterEqual = 11,
};

enum class UnaryOperator : std::uint8_t { Negate = 0, Plus = 1, Percent = 2 };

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
        std::optional<Decimal> exact;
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
        FunctionCall(std::string call_name, ExpressionList call_arguments);
        FunctionCall(std::string call_name, ExpressionList call_arguments, const FunctionDescriptor* resolved);

        std::string name;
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
struct SpanTreeEntry {
    Span span;
    std::uint32_t parts_begin = 0;
    std::uint32_t parts_count = 0;
    std::uint32_t children_begin = 0;
    std::uint32_t children_count = 0;
    std::uint32_t tokens_begin = 0;
    std::uint32_t tokens_count = 0;
};
struct ParsedFormulaStorage;
} // namespace detail

/// The token kind of a token a node owns (the lexer's TokenKind number).
struct SyntaxTokenEntry {
    Span span;
    std::uint32_t kind = 0;

    friend bool operator==(const SyntaxTokenEntry&, const SyntaxTokenEntry&) = default;
};

/// The tokens one node owns, in text order, read out of the formula's token
/// list (kept once per formula, not once per node).
class SyntaxTokenList {
public:
    class Iterator {
    public:
        using value_type = SyntaxTokenEntry;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        SyntaxTokenEntry operator*() const;
        Iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator copy = *this;
            ++m_index;
            return copy;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

    private:
        friend class SyntaxTokenList;
        Iterator(const detail::ParsedFormulaStorage* storage, std::uint32_t index)
            : m_storage(storage)
            , m_index(index)
        {
        }
        const detail::ParsedFormulaStorage* m_storage = nullptr;
        std::uint32_t m_index = 0;
    };

    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] bool empty() const { return m_count == 0; }
    [[nodiscard]] SyntaxTokenEntry operator[](std::size_t index) const
    {
        return *Iterator(m_storage, m_begin + static_cast<std::uint32_t>(index));
    }
    [[nodiscard]] Iterator begin() const { return Iterator(m_storage, m_begin); }
    [[nodiscard]] Iterator end() const { return Iterator(m_storage, m_begin + m_count); }

private:
    friend class SyntaxSpanNode;
    SyntaxTokenList(const detail::ParsedFormulaStorage* storage, std::uint32_t begin, std::uint32_t count)
        : m_storage(storage)
        , m_begin(begin)
        , m_count(count)
    {
    }
    const detail::ParsedFormulaStorage* m_storage;
    std::uint32_t m_begin;
    std::uint32_t m_count;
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
    SyntaxSpanNode(const detail::ParsedFormulaStorage* storage, std::uint32_t index)
        : m_storage(storage)
        , m_index(index)
    {
    }
    const detail::ParsedFormulaStorage* m_storage;
    std::uint32_t m_index;
};

/// Token spans, white-space runs and the span tree of one parsed formula.
class FormulaSourceMap {
public:
    [[nodiscard]] std::span<const Span> token_spans() const;
    [[nodiscard]] std::span<const Span> whitespace() const;
    [[nodiscard]] SyntaxSpanNode root() const;

private:
    friend class ParsedFormula;
    explicit FormulaSourceMap(const detail::ParsedFormulaStorage* storage)
        : m_storage(storage)
    {
    }
    const detail::ParsedFormulaStorage* m_storage;
};

/// The result of parsing one formula: immutable and shared, so copying one
/// copies a reference, never the tree or the lists.
class ParsedFormula {
public:
    [[nodiscard]] const Expression& expression() const;
    /// The root's span (widened over a skipped leading "+").
    [[nodiscard]] Span span() const;
    [[nodiscard]] std::string_view source() const;
    [[nodiscard]] FormulaSourceMap source_map() const { return FormulaSourceMap(m_storage.get()); }
    [[nodiscard]] std::span<const Span> token_spans() const { return source_map().token_spans(); }
    [[nodiscard]] std::span<const Span> whitespace() const { return source_map().whitespace(); }
    [[nodiscard]] SyntaxSpanNode spans() const { return source_map().root(); }

    explicit ParsedFormula(std::shared_ptr<const detail::ParsedFormulaStorage> storage)
        : m_storage(std::move(storage))
    {
    }

    /// Zero for a formula's own parse. A follower of a shared formula may
    /// share its anchor's parse moved by its offset from the anchor: then the
    /// tree, source and spans are the anchor's, and whoever resolves the
    /// tree's references moves them by this offset.
    [[nodiscard]] ReferenceOffset reference_offset() const { return m_offset; }
    /// The same parse (shared, not copied) with the offset set.
    [[nodiscard]] ParsedFormula moved_by(ReferenceOffset offset) const
    {
        ParsedFormula moved = *this;
        moved.m_offset = offset;
        return moved;
    }

private:
    std::shared_ptr<const detail::ParsedFormulaStorage> m_storage;
    ReferenceOffset m_offset;
};

namespace detail {
// The lists and the source text live in one block allocated together with
// this header, so a parse result costs one allocation besides its tree.
struct ParsedFormulaStorage {
    NodeArena arena; // declared first: the tree's nodes live in it
    Expression expression;
    Span span;
    std::string_view source;
    std::span<const Span> token_spans;
    std::span<const Span> whitespace;
    std::span<const SpanTreeEntry> nodes; // the root last
    std::span<const std::uint32_t> children;
    std::span<const SourcePart> parts;
    std::span<const std::uint32_t> node_tokens; // token indices, node by node
    std::span<const std::uint8_t> token_kinds;  // one per token, in token order
};
} // namespace detail

} // namespace brindlex::calculation
