// The syntax tree as the evaluator reads it: 22 node kinds with their payloads.
// FIXME: a stand-in with the parser's node kinds and payloads, so the evaluator
// can be built and tested on hand-built trees; the formula front end's tree
// replaces it, and only the accessors below change.
#pragma once

#include "brindlex/calculation/decimal.h"
#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/calculation/runtime/formula_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

enum class NodeKind : std::uint8_t {
    NumberLiteral = 0,
    TextLiteral = 1,
    BooleanLiteral = 2,
    ErrorLiteral = 3,
    Reference = 4,
    StructuredReference = 5,
    Union = 6,
    Intersection = 7,
    SpillReference = 8,
    ExternalReference = 9,
    ExternalName = 10,
    Range = 11,
    Name = 12,
    FunctionName = 13,
    Call = 14,
    CallResult = 15,
    ImplicitIntersection = 16,
    Unary = 17,
    Binary = 18,
    Parenthesized = 19,
    ArrayConstant = 20,
    EmptyArgument = 21,
};

/// An A1 reference as written: optional sheet prefix (a range of sheets when
/// last_sheet is given) and the rectangle; whole columns run over every row,
/// whole rows over every column.
struct ReferenceSyntax {
    std::optional<std::string> first_sheet;
    std::optional<std::string> last_sheet;
    std::uint32_t first_row = 1;
    std::uint32_t first_column = 1;
    std::uint32_t last_row = 1;
    std::uint32_t last_column = 1;
    bool whole_columns = false;
    bool whole_rows = false;
};

struct SyntaxNode {
    NodeKind kind = NodeKind::EmptyArgument;
    double number = 0;
    std::optional<Decimal> exact;
    std::string text; ///< text literal, name, function name
    bool boolean = false;
    FormulaError error = FormulaError::NoError;
    UnaryOperator unary = UnaryOperator::Negate;
    BinaryOperator binary = BinaryOperator::Add;
    ReferenceSyntax reference;
    /// Operands (one or two), or the callee of a CallResult first.
    std::vector<SyntaxNode> children;
    /// Call and CallResult arguments.
    std::vector<SyntaxNode> arguments;
    /// ArrayConstant rows.
    std::vector<std::vector<SyntaxNode>> rows;
};

using ArgumentList = std::span<const SyntaxNode>;

// Accessors: the evaluator reads the tree only through these.
[[nodiscard]] inline NodeKind node_kind(const SyntaxNode& node) { return node.kind; }
[[nodiscard]] inline double number_of(const SyntaxNode& node) { return node.number; }
[[nodiscard]] inline const std::optional<Decimal>& exact_of(const SyntaxNode& node) { return node.exact; }
[[nodiscard]] inline std::string_view text_of(const SyntaxNode& node) { return node.text; }
[[nodiscard]] inline bool boolean_of(const SyntaxNode& node) { return node.boolean; }
[[nodiscard]] inline FormulaError error_of(const SyntaxNode& node) { return node.error; }
[[nodiscard]] inline UnaryOperator unary_of(const SyntaxNode& node) { return node.unary; }
[[nodiscard]] inline BinaryOperator binary_of(const SyntaxNode& node) { return node.binary; }
[[nodiscard]] inline const ReferenceSyntax& reference_of(const SyntaxNode& node) { return node.reference; }
[[nodiscard]] inline const SyntaxNode& operand_of(const SyntaxNode& node) { return node.children[0]; }
[[nodiscard]] inline const SyntaxNode& left_of(const SyntaxNode& node) { return node.children[0]; }
[[nodiscard]] inline const SyntaxNode& right_of(const SyntaxNode& node) { return node.children[1]; }
[[nodiscard]] inline const SyntaxNode& callee_of(const SyntaxNode& node) { return node.children[0]; }
[[nodiscard]] inline ArgumentList arguments_of(const SyntaxNode& node) { return node.arguments; }
[[nodiscard]] inline std::size_t row_count_of(const SyntaxNode& node) { return node.rows.size(); }
[[nodiscard]] inline std::span<const SyntaxNode> row_of(const SyntaxNode& node, std::size_t row)
{
    return node.rows[row];
}

/// A deep copy, shared read-only (LAMBDA closures keep their body this way).
[[nodiscard]] inline std::shared_ptr<const SyntaxNode> share_copy(const SyntaxNode& node)
{
    return std::make_shared<const SyntaxNode>(node);
}

/// Literal nodes built by argument binding and element-wise lifting.
[[nodiscard]] SyntaxNode number_node(double value, std::optional<Decimal> exact);
[[nodiscard]] SyntaxNode text_node(std::string_view text);
[[nodiscard]] SyntaxNode boolean_node(bool value);
[[nodiscard]] SyntaxNode error_node(FormulaError error);
[[nodiscard]] SyntaxNode empty_argument_node();

/// The node inside any parentheses.
[[nodiscard]] inline const SyntaxNode& strip_parentheses(const SyntaxNode& node)
{
    const SyntaxNode* current = &node;
    while (node_kind(*current) == NodeKind::Parenthesized)
        current = &operand_of(*current);
    return *current;
}

[[nodiscard]] constexpr bool is_reference_kind(NodeKind kind)
{
    return kind == NodeKind::Reference || kind == NodeKind::StructuredReference || kind == NodeKind::Union
        || kind == NodeKind::Intersection || kind == NodeKind::SpillReference || kind == NodeKind::Range;
}

} // namespace brindlex::calculation
