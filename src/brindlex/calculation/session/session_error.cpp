// Codes and messages of the session errors, from their one list.
#include "brindlex/calculation/session/session_error.h"

namespace brindlex::calculation {

std::string_view session_error_code(SessionErrorKind kind)
{
    switch (kind) {
#define BX_SESSION_ERROR_CODE(name, code, message)                                                                     \
    case SessionErrorKind::name: return code;
        BX_SESSION_ERRORS(BX_SESSION_ERROR_CODE)
#undef BX_SESSION_ERROR_CODE
    }
    return {};
}

std::string_view session_error_message(SessionErrorKind kind)
{
    switch (kind) {
#define BX_SESSION_ERROR_MESSAGE(name, code, message)                                                                  \
    case SessionErrorKind::name: return message;
        BX_SESSION_ERRORS(BX_SESSION_ERROR_MESSAGE)
#undef BX_SESSION_ERROR_MESSAGE
    }
    return {};
}

} // namespace brindlex::calculation
