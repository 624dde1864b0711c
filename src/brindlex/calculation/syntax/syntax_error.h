// The one failure record of the formula lexer and parser, and its text form.
#pragma once

#include "brindlex/calculation/limits.h"
#include "brindlex/calculation/syntax/span.h"
#include "brindlex/calculation/syntax/syntax_error_list.h"
#include "brindlex/common/kind_texts.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlex::calculation {

enum class SyntaxErrorKind : std::uint8_t { BX_FORMULA_SYNTAX_ERRORS(BX_KIND_ENUMERATOR) };

/// A span, the front-end limit exceeded (None for a plain syntax error) and the
/// kind. A limit error keeps the kind UnexpectedToken: test `limit` first.
struct FormulaSyntaxError {
    Span span;
    LimitKind limit = LimitKind::None;
    SyntaxErrorKind kind = SyntaxErrorKind::UnexpectedToken;

    friend constexpr bool operator==(const FormulaSyntaxError&, const FormulaSyntaxError&) = default;
};

[[nodiscard]] std::string_view syntax_error_code(SyntaxErrorKind kind);
[[nodiscard]] std::string_view syntax_error_message(SyntaxErrorKind kind);

/// "bytes <start>..<end> [<code>]: <message>".
[[nodiscard]] std::string format_syntax_error(const FormulaSyntaxError& error);

[[nodiscard]] constexpr FormulaSyntaxError syntax_error(SyntaxErrorKind kind, Span span)
{
    return FormulaSyntaxError{span, LimitKind::None, kind};
}

[[nodiscard]] constexpr FormulaSyntaxError limit_error(LimitKind limit, Span span)
{
    return FormulaSyntaxError{span, limit, SyntaxErrorKind::UnexpectedToken};
}

} // namespace brindlex::calculation
