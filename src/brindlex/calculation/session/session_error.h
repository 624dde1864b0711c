// The error type of the calculation sessions: one of the fifteen kinds of
// session_error_list.h and an optional detail with the particulars.
#pragma once

#include "brindlex/calculation/session/session_error_list.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::calculation {

enum class SessionErrorKind : std::uint8_t {
#define BX_SESSION_ERROR_ENUM(variant, code, message) variant,
    BX_SESSION_ERRORS(BX_SESSION_ERROR_ENUM)
#undef BX_SESSION_ERROR_ENUM
};

inline constexpr std::size_t session_error_kind_count = 0
#define BX_SESSION_ERROR_COUNT(variant, code, message) +1
    BX_SESSION_ERRORS(BX_SESSION_ERROR_COUNT)
#undef BX_SESSION_ERROR_COUNT
    ;

struct SessionError {
    SessionErrorKind kind = SessionErrorKind::Cancelled;
    std::optional<std::string> detail;
    friend bool operator==(const SessionError&, const SessionError&) = default;
};

/// "session.revision_mismatch" ... "session.table_materialization_limit_exceeded".
[[nodiscard]] std::string_view session_error_code(SessionErrorKind kind);
/// The fixed English message of a kind.
[[nodiscard]] std::string_view session_error_message(SessionErrorKind kind);

[[nodiscard]] inline SessionError session_error(SessionErrorKind kind, std::optional<std::string> detail = std::nullopt)
{
    return SessionError{kind, std::move(detail)};
}

} // namespace brindlex::calculation
