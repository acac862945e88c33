/*
 * Checks a deadline's countdown against times computed from one fixed start, so the test needs no
 * waiting and doesn't depend on the machine's speed.
 */
#include <gtest/gtest.h>

#include "link/deadline.h"

namespace korvex {
namespace {

constexpr Nanoseconds kMicrosecond = 1000;
constexpr Nanoseconds kMillisecond = kNanosecondsPerMs;

TEST(Deadline, CountsDownInWholeMillisecondsRoundedUp) {
    const Nanoseconds start = MonotonicNow();
    const Deadline deadline(508, start);
    struct Case { Nanoseconds elapsed; int remainingMs; bool expired; };
    // After 100 microseconds 507.9 ms remain, rounded up to 508. With 1 microsecond left the
    // answer is still 1, so 0 coincides with expiry.
    for (const Case c : {Case{0, 508, false}, Case{100 * kMicrosecond, 508, false},
                         Case{507 * kMillisecond, 1, false}, Case{507999 * kMicrosecond, 1, false},
                         Case{508 * kMillisecond, 0, true}, Case{2000 * kMillisecond, 0, true}}) {
        EXPECT_EQ(deadline.RemainingMs(start + c.elapsed), c.remainingMs) << c.elapsed;
        EXPECT_EQ(deadline.Expired(start + c.elapsed), c.expired) << c.elapsed;
    }
    // The nanosecond count isn't rounded: 508 - 8 = 500 ms.
    EXPECT_EQ(deadline.RemainingNs(start + 8 * kMillisecond), 500 * kMillisecond);
}

}  // namespace
}  // namespace korvex
