// A token for fault sweeps: it answers yes from a chosen query on, so a
// test can stop a pass at every poll in turn.
#pragma once

#include "brindlex/common/cancellation.h"

#include <cstdint>

namespace brindlex {

/// Answers yes from its (polls_before_cancel + 1)th query on and sets its
/// shared flag then, so that evaluation frames polling the flag see it too.
class CountdownCancellation {
public:
    explicit CountdownCancellation(std::uint64_t polls_before_cancel) : m_remaining(polls_before_cancel) {}

    [[nodiscard]] bool is_cancelled() const noexcept
    {
        if (!m_flag.is_cancelled()) {
            if (m_remaining == 0)
                m_flag.request_cancellation();
            else
                --m_remaining;
        }
        return m_flag.is_cancelled();
    }
    [[nodiscard]] const SharedCancellationFlag& shared() const noexcept { return m_flag; }

private:
    SharedCancellationFlag m_flag;
    mutable std::uint64_t m_remaining;
};

static_assert(CancellationToken<CountdownCancellation>);

/// Calls X(Token) for each token a pass is instantiated for: the one that never
/// cancels, a request's flag, and the countdown of the fault sweeps.
#define BX_FOR_EACH_PASS_TOKEN(X) X(NeverCancelled) X(SharedCancellationFlag) X(CountdownCancellation)

} // namespace brindlex
