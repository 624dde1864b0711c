// Codes and messages of the session errors, from their one list.
#include "brindlex/calculation/session/session_error.h"
#include "brindlex/common/kind_texts.h"

namespace brindlex::calculation {

BX_DEFINE_KIND_TEXTS(SessionErrorKind, BX_SESSION_ERRORS, session_error_code, session_error_message)

} // namespace brindlex::calculation
