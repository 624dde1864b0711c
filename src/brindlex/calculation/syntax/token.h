// Lexical units of formula text. The kind order is the operator table's order.
#pragma once

#include "brindlex/calculation/formula/decimal.h"
#include "brindlex/calculation/formula/formula_error.h"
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

    /// Kind and payload equality; spans take no part.
    [[nodiscard]] bool same_kind(const Token& other) const;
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
