// Lexical units of formula text, and the operators they spell. Nothing depends
// on the order of the kinds: every question asked of a kind goes through token_class.
#pragma once

#include "brindlex/calculation/syntax/decimal.h"
#include "brindlex/calculation/syntax/formula_error.h"
#include "brindlex/calculation/syntax/node_decimal.h"
#include "brindlex/calculation/syntax/span.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

// The operators the tokens spell, which the syntax tree holds.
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

/// What a token does when it follows an operand: it ends the expression
/// (its caller judges it), or it joins the operand as the operator named.
enum class AfterOperand : std::uint8_t { Ends, Binary, Percent, Spill, Apply, Range, Intersection, Union };

/// What a token begins where an operand is expected: nothing (the parser
/// refuses it there), a prefix operator ("-1", "+1", "@A1"), or the operand
/// its kind opens.
enum class OperandStart : std::uint8_t {
    None,
    PrefixOperator,
    Number,
    Text,
    Identifier,
    QuotedName,
    StructuredReference,
    ExternalWorkbook,
    ErrorLiteral,
    AbsoluteReference,
    Parenthesized,
    Array,
};

/// The questions the lexer, the parser and the formula functions ask of a
/// token kind. An error literal stands at an operand's edge only as #REF!,
/// which stands for a reference; the kind alone cannot tell, so the callers
/// check it.
struct TokenClass {
    bool closes_operand = false;      // may be an operand's last token: 2, A1, 'S', T[C], ")", A1#
    bool opens_operand = false;       // may be a reference's first token: 2, A1, $A, [B]S!, @
    bool reference_part = false;      // may stand in a reference as written: Sheet1!$A$1:B3, T[C]
    bool needs_operand_after = false; // a formula may not end after it: "=1+", "=SUM("
    AfterOperand after_operand = AfterOperand::Ends;
    BinaryOperator binary = BinaryOperator::Add; // the operator of a Binary row
    // How tightly an operator after an operand binds (higher first); the
    // right side is parsed one above it, so equal powers group from the left.
    std::uint8_t binding_power = 0;
    OperandStart operand_start = OperandStart::None;
};

// One row per kind, so that a new kind is classed in one place: the kind,
// then the fields of its TokenClass that differ from the defaults.
#define BX_TOKEN_KINDS(X)                                                                                              \
    X(Number, .closes_operand = true, .opens_operand = true, .reference_part = true,                                   \
      .operand_start = OperandStart::Number)                                                                           \
    X(Text, .operand_start = OperandStart::Text)                                                                       \
    X(Identifier, .closes_operand = true, .opens_operand = true, .reference_part = true,                               \
      .operand_start = OperandStart::Identifier)                                                                       \
    X(QuotedName, .closes_operand = true, .opens_operand = true, .reference_part = true,                               \
      .operand_start = OperandStart::QuotedName)                                                                       \
    X(BracketText, .closes_operand = true, .opens_operand = true, .reference_part = true,                              \
      .operand_start = OperandStart::StructuredReference)                                                              \
    X(ExternalWorkbook, .opens_operand = true, .reference_part = true,                                                 \
      .operand_start = OperandStart::ExternalWorkbook)                                                                 \
    X(Error, .closes_operand = true, .opens_operand = true, .operand_start = OperandStart::ErrorLiteral)               \
    X(Dollar, .opens_operand = true, .reference_part = true, .operand_start = OperandStart::AbsoluteReference)         \
    X(LeftParen, .needs_operand_after = true, .after_operand = AfterOperand::Apply,                                    \
      .operand_start = OperandStart::Parenthesized)                                                                    \
    X(RightParen, .closes_operand = true)                                                                              \
    X(LeftBrace, .needs_operand_after = true, .operand_start = OperandStart::Array)                                    \
    X(RightBrace)                                                                                                      \
    X(Comma, .needs_operand_after = true, .after_operand = AfterOperand::Union, .binding_power = 65)                   \
    X(Semicolon, .needs_operand_after = true)                                                                          \
    X(Colon, .reference_part = true, .needs_operand_after = true, .after_operand = AfterOperand::Range,                \
      .binding_power = 80)                                                                                             \
    X(Bang, .reference_part = true, .needs_operand_after = true)                                                       \
    X(At, .opens_operand = true, .needs_operand_after = true, .operand_start = OperandStart::PrefixOperator)           \
    X(Hash, .closes_operand = true, .after_operand = AfterOperand::Spill)                                              \
    X(Intersection, .needs_operand_after = true, .after_operand = AfterOperand::Intersection, .binding_power = 75)     \
    X(Ampersand, BX_BINARY_TOKEN(Concat, 20))                                                                          \
    X(Plus, BX_BINARY_TOKEN(Add, 30), .operand_start = OperandStart::PrefixOperator)                                   \
    X(Minus, BX_BINARY_TOKEN(Subtract, 30), .operand_start = OperandStart::PrefixOperator)                             \
    X(Star, BX_BINARY_TOKEN(Multiply, 40))                                                                             \
    X(Slash, BX_BINARY_TOKEN(Divide, 40))                                                                              \
    X(Caret, BX_BINARY_TOKEN(Power, 50))                                                                               \
    X(Percent, .after_operand = AfterOperand::Percent, .binding_power = 60)                                            \
    X(Equal, BX_BINARY_TOKEN(Equal, 10))                                                                               \
    X(NotEqual, BX_BINARY_TOKEN(NotEqual, 10))                                                                         \
    X(Less, BX_BINARY_TOKEN(Less, 10))                                                                                 \
    X(LessEqual, BX_BINARY_TOKEN(LessEqual, 10))                                                                       \
    X(Greater, BX_BINARY_TOKEN(Greater, 10))                                                                           \
    X(GreaterEqual, BX_BINARY_TOKEN(GreaterEqual, 10))

// A binary operator's row: an operand must follow it.
#define BX_BINARY_TOKEN(op, power)                                                                                     \
    .needs_operand_after = true, .after_operand = AfterOperand::Binary, .binary = BinaryOperator::op,                  \
    .binding_power = power

enum class TokenKind : std::uint8_t {
#define BX_TOKEN_KIND(kind, ...) kind,
    BX_TOKEN_KINDS(BX_TOKEN_KIND)
#undef BX_TOKEN_KIND
};

constexpr TokenClass token_class(TokenKind kind)
{
    switch (kind) {
#define BX_TOKEN_CLASS(kind, ...)                                                                                      \
    case TokenKind::kind: return TokenClass{__VA_ARGS__};
        BX_TOKEN_KINDS(BX_TOKEN_CLASS)
#undef BX_TOKEN_CLASS
    }
    return {};
}

/// A kind with its payload: `number`/`exact` for Number; `text` for Text and
/// QuotedName (unescaped) and for Identifier, BracketText, ExternalWorkbook
/// (as written); `error` for Error. `text` views into the formula text, or
/// into the lexed formula's own buffer where doubled quotes were undone.
struct Token {
    TokenKind kind = TokenKind::Number;
    FormulaError error = FormulaError::NoError;
    Span span;
    double number = 0;
    NodeDecimal exact;
    std::string_view text;
};

/// Valid while the formula text it was lexed from lives. Not copyable: the
/// token texts may view into `decoded_text`, which a copy would not share.
struct LexedFormula {
    std::vector<Token> tokens;
    std::vector<Span> whitespace;
    /// Texts with doubled quotes undone; sized before lexing so that it never
    /// moves while the tokens are made.
    std::vector<char> decoded_text;

    LexedFormula() = default;
    LexedFormula(const LexedFormula&) = delete;
    LexedFormula& operator=(const LexedFormula&) = delete;
    LexedFormula(LexedFormula&&) noexcept = default;
    LexedFormula& operator=(LexedFormula&&) noexcept = default;
};

} // namespace brindlex::calculation
