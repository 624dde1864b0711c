// A cancellation token for the fault sweeps: answers yes from its k-th poll on
// (never when k is 0) and counts every poll.
#pragma once

#include <cstdint>

namespace brindlex::testing {

struct CountingToken {
    std::uint64_t cancel_at = 0;
    mutable std::uint64_t polls = 0;
    [[nodiscard]] bool is_cancelled() const
    {
        ++polls;
        return cancel_at != 0 && polls >= cancel_at;
    }
};

} // namespace brindlex::testing
