// The one error type of calculation sessions: a code and an optional detail
// giving the numbers involved; the message is fixed per code.
#pragma once

#include "brindlex/calculation/session/session_error_list.h"
#include "brindlex/common/kind_texts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::calculation {

enum class SessionErrorKind : std::uint8_t { BX_SESSION_ERRORS(BX_KIND_ENUMERATOR) };

struct SessionError {
    SessionErrorKind kind = SessionErrorKind::Cancelled;
    std::optional<std::string> detail;

    friend bool operator==(const SessionError&, const SessionError&) = default;
};

[[nodiscard]] std::string_view session_error_code(SessionErrorKind kind);
[[nodiscard]] std::string_view session_error_message(SessionErrorKind kind);

} // namespace brindlex::calculation
