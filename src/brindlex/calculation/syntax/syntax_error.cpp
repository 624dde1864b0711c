// Codes, messages and the text form of formula syntax errors.
#include "brindlex/calculation/syntax/syntax_error.h"
#include "brindlex/common/kind_texts.h"

namespace brindlex::calculation {

// Defines the code and message lookups from the same list that generates the enum, so all three
// stay in step.
BX_DEFINE_KIND_TEXTS(SyntaxErrorKind, BX_FORMULA_SYNTAX_ERRORS, syntax_error_code, syntax_error_message)

std::string format_syntax_error(const FormulaSyntaxError& error)
{
    // Bytes 3 and 4 print as "bytes 3..5", the end being exclusive; error.limit is not printed.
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
