// Accessors of the syntax tree.
#include "brindlex/calculation/syntax/node_access.h"

#include <cassert>

namespace brindlex::calculation {

namespace {

// Reads operands, names and arguments out of syntax nodes by trying get_if on each node type that
// has them and taking the first match. For a node of the wrong kind the operand accessors assert
// and, where asserts are compiled out, return this static node, since a returned reference needs
// an object that outlives the call. The text, argument and name accessors give an empty result
// instead.
const Expression unreachable_node{};

// One side of a node with two operands, `side` picking it from the node.
template <typename Side>
const Expression& side_of(const Expression& node, Side side)
{
    if (auto* binary = node.get_if<Expression::Binary>())
        return side(*binary);
    if (auto* range = node.get_if<Expression::Range>())
        return side(*range);
    if (auto* united = node.get_if<Expression::Union>())
        return side(*united);
    if (auto* intersection = node.get_if<Expression::Intersection>())
        return side(*intersection);
    assert(false && "left_of and right_of need a node with two operands");
    return unreachable_node;
}

} // namespace

std::string_view text_of(const Expression& node)
{
    if (auto* text = node.get_if<Expression::Text>())
        return text->text;
    if (auto* name = node.get_if<Expression::Name>())
        return name->name;
    if (auto* function = node.get_if<Expression::FunctionReference>())
        return function->name;
    if (auto* call = node.get_if<Expression::FunctionCall>())
        return call->name;
    if (auto* qualified = node.get_if<Expression::QualifiedName>())
        return qualified->name;
    // An empty text literal gives the same result as a kind without text, so test node_kind where
    // the difference matters.
    return {};
}


const Expression& operand_of(const Expression& node)
{
    // Removes one layer only: ((A1)) gives (A1), while strip_parentheses goes on to A1.
    if (auto* paren = node.get_if<Expression::Parenthesized>())
        return *paren->operand;
    if (auto* spill = node.get_if<Expression::Spill>())
        return *spill->operand;
    if (auto* at = node.get_if<Expression::ImplicitIntersection>())
        return *at->operand;
    if (auto* unary = node.get_if<Expression::Unary>())
        return *unary->operand;
    assert(false && "operand_of needs a node with one operand");
    return unreachable_node;
}

const Expression& left_of(const Expression& node)
{
    // The explicit return type matters: with plain auto the lambda would return a copy, and
    // side_of would pass on a reference to a dead temporary.
    return side_of(node, [](const auto& pair) -> const Expression& { return *pair.left; });
}

const Expression& right_of(const Expression& node)
{
    return side_of(node, [](const auto& pair) -> const Expression& { return *pair.right; });
}

ArgumentList arguments_of(const Expression& node)
{
    if (auto* call = node.get_if<Expression::FunctionCall>())
        return call->arguments;
    if (auto* apply = node.get_if<Expression::Apply>())
        return apply->arguments;
    // A call written without arguments gives an empty list too.
    return {};
}

std::optional<std::string_view> name_of_parenthesized(const Expression& node, ParenthesizedName accepted)
{
    const Expression& inner = strip_parentheses(node);
    if (const auto* function = inner.get_if<Expression::FunctionReference>())
        return function->name;
    // In the default mode a plain Name falls through to nullopt, however many parentheses were
    // stripped.
    if (const auto* name = inner.get_if<Expression::Name>(); name && accepted == ParenthesizedName::NameOrFunctionReference)
        return std::string_view(name->name);
    return std::nullopt;
}

} // namespace brindlex::calculation
