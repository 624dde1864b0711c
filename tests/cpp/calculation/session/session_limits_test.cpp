#include "brindlex/calculation/session/session_limits.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

// The delta ring's bound trims past it, never at it.
TEST(SessionLimits, WithinAtTheBound)
{
    SessionLimits limits;
    limits.max_retained_deltas = 2;
    EXPECT_TRUE(limits.within(SessionLimit::max_retained_deltas, 2));
    EXPECT_FALSE(limits.within(SessionLimit::max_retained_deltas, 3));
    limits.max_retained_deltas = 0;
    EXPECT_TRUE(limits.within(SessionLimit::max_retained_deltas, 0));
    EXPECT_FALSE(limits.within(SessionLimit::max_retained_deltas, 1));
}

} // namespace
} // namespace brindlex::calculation
