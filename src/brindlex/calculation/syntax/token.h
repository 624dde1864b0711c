// Lexical units of formula text. Nothing depends on the order of the kinds:
// every question asked of a kind goes through token_class.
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

enum class TokenKind : std::uint8_t {
    Number,
    Text,
    Identifier,
    QuotedName,
    BracketText,
    ExternalWorkbook,
    Error,
    Dollar,
    LeftParen,
    RightParen,
    LeftBrace,
    RightBrace,
    Comma,
    Semicolon,
    Colon,
    Bang,
    At,
    Hash,
    Intersection,
    Ampersand,
    Plus,
    Minus,
    Star,
    Slash,
    Caret,
    Percent,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
};

/// The questions the lexer and the formula functions ask of a token kind.
/// An error literal stands at an operand's edge only as #REF!, which stands
/// for a reference; the kind alone cannot tell, so the callers check it.
struct TokenClass {
    bool closes_operand = false; // may be an operand's last token: 2, A1, 'S', T[C], ")", A1#
    bool opens_operand = false;  // may be a reference's first token: 2, A1, $A, [B]S!, @
    bool reference_part = false; // may stand in a reference as written: Sheet1!$A$1:B3, T[C]
};

/// One row per kind, in kind order, so that a new kind is classed in one place.
constexpr TokenClass token_class(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Number: return {.closes_operand = true, .opens_operand = true, .reference_part = true};
    case TokenKind::Text: return {};
    case TokenKind::Identifier: return {.closes_operand = true, .opens_operand = true, .reference_part = true};
    case TokenKind::QuotedName: return {.closes_operand = true, .opens_operand = true, .reference_part = true};
    case TokenKind::BracketText: return {.closes_operand = true, .opens_operand = true, .reference_part = true};
    case TokenKind::ExternalWorkbook: return {.opens_operand = true, .reference_part = true};
    case TokenKind::Error: return {.closes_operand = true, .opens_operand = true};
    case TokenKind::Dollar: return {.opens_operand = true, .reference_part = true};
    case TokenKind::LeftParen: return {};
    case TokenKind::RightParen: return {.closes_operand = true};
    case TokenKind::LeftBrace: return {};
    case TokenKind::RightBrace: return {};
    case TokenKind::Comma: return {};
    case TokenKind::Semicolon: return {};
    case TokenKind::Colon: return {.reference_part = true};
    case TokenKind::Bang: return {.reference_part = true};
    case TokenKind::At: return {.opens_operand = true};
    case TokenKind::Hash: return {.closes_operand = true};
    case TokenKind::Intersection: return {};
    case TokenKind::Ampersand: return {};
    case TokenKind::Plus: return {};
    case TokenKind::Minus: return {};
    case TokenKind::Star: return {};
    case TokenKind::Slash: return {};
    case TokenKind::Caret: return {};
    case TokenKind::Percent: return {};
    case TokenKind::Equal: return {};
    case TokenKind::NotEqual: return {};
    case TokenKind::Less: return {};
    case TokenKind::LessEqual: return {};
    case TokenKind::Greater: return {};
    case TokenKind::GreaterEqual: return {};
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
