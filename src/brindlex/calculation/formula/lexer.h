// Formula text to tokens with byte spans, plus the white-space runs between them.
#pragma once

#include "brindlex/calculation/syntax/formula_error.h"
#include "brindlex/calculation/syntax/syntax_error.h"
#include "brindlex/calculation/syntax/token.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

/// Tokens in source order (inserted Intersection tokens included) and every
/// white-space run. Fails on the first lexical error; more than `max_tokens`
/// tokens fail with the FormulaTokens limit at an empty span. Any byte
/// sequence is accepted as input: invalid UTF-8 is an unexpected character
/// where a token would start and is kept as it is inside quoted text.
[[nodiscard]] std::expected<LexedFormula, FormulaSyntaxError> tokenize_formula(std::string_view text,
                                                                               std::uint64_t max_tokens);

/// The same into `out`, whose vectors are cleared and reused.
[[nodiscard]] std::expected<void, FormulaSyntaxError> tokenize_formula_into(std::string_view text,
                                                                            std::uint64_t max_tokens,
                                                                            LexedFormula& out);

/// ASCII letter, "_", backslash, or an Alphabetic character at or above U+00AA.
[[nodiscard]] bool is_identifier_start(char32_t c);

/// 1 to 3 ASCII letters read base 26 (A = 1); none above 16384 (XFD) or for other text.
[[nodiscard]] std::optional<std::uint32_t> parse_column_letters(std::string_view text);

/// One of the ten literal error texts, ASCII case-insensitively; none otherwise.
[[nodiscard]] std::optional<FormulaError> parse_error_literal(std::string_view text);

} // namespace brindlex::calculation
