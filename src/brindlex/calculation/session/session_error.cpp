#include "brindlex/calculation/session/session_error.h"

#include <array>

namespace brindlex::calculation {

namespace {

struct SessionErrorRow {
    std::string_view code;
    std::string_view message;
};

constexpr std::array<SessionErrorRow, session_error_kind_count> session_error_rows{{
#define BX_SESSION_ERROR_ROW(variant, code, message) {code, message},
    BX_SESSION_ERRORS(BX_SESSION_ERROR_ROW)
#undef BX_SESSION_ERROR_ROW
}};

} // namespace

std::string_view session_error_code(SessionErrorKind kind)
{
    return session_error_rows[static_cast<std::size_t>(kind)].code;
}

std::string_view session_error_message(SessionErrorKind kind)
{
    return session_error_rows[static_cast<std::size_t>(kind)].message;
}

} // namespace brindlex::calculation
