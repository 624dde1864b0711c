// Codes, messages and the text form of formula syntax errors.
#include "brindlex/calculation/syntax/syntax_error.h"

namespace brindlex::calculation {

std::string_view syntax_error_code(SyntaxErrorKind kind)
{
    switch (kind) {
#define BX_SYNTAX_ERROR_CODE(name, code, message) \
    case SyntaxErrorKind::name: return code;
        BX_FORMULA_SYNTAX_ERRORS(BX_SYNTAX_ERROR_CODE)
#undef BX_SYNTAX_ERROR_CODE
    }
    return "";
}

std::string_view syntax_error_message(SyntaxErrorKind kind)
{
    switch (kind) {
#define BX_SYNTAX_ERROR_MESSAGE(name, code, message) \
    case SyntaxErrorKind::name: return message;
        BX_FORMULA_SYNTAX_ERRORS(BX_SYNTAX_ERROR_MESSAGE)
#undef BX_SYNTAX_ERROR_MESSAGE
    }
    return "";
}

std::string format_syntax_error(const FormulaSyntaxError& error)
{
    std::string text = "bytes ";
    text += std::to_string(error.span.start);
    text += "..";
    text += std::to_string(error.span.end);
    text += " [";
    text += syntax_error_code(error.kind);
    text += "]: ";
    text += syntax_error_message(error.kind);
    return text;
}

} // namespace brindlex::calculation
