// The refusal every session limit is checked with.
#include "brindlex/calculation/session/session_limits.h"

#include <cassert>
#include <string>

namespace brindlex::calculation {

SessionError session_limit_error(SessionLimit limit, std::string_view measure, std::uint64_t actual,
                                 std::uint64_t bound)
{
    const std::optional<SessionErrorKind> refusal = session_limit_refusal(limit);
    assert(refusal && "a bound of the delta ring trims the ring and refuses nothing");
    // Only a bug reaches the fallback: the ring's bounds are never checked.
    return SessionError{refusal.value_or(SessionErrorKind::DeltaLimitExceeded),
                        std::string(measure) + "=" + std::to_string(actual) + ", limit=" + std::to_string(bound)};
}

} // namespace brindlex::calculation
