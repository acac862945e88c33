#include <gtest/gtest.h>

#include "deadline.h"

namespace korvex {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(Deadline, CountsDownInWholeMillisecondsRoundedUp) {
    const auto start = Deadline::Clock::now();
    const Deadline deadline(508, start);
    struct Case { Deadline::Clock::duration elapsed; int remainingMs; bool expired; };
    for (const Case c : {Case{milliseconds(0), 508, false}, Case{microseconds(100), 508, false},
                         Case{milliseconds(507), 1, false}, Case{microseconds(507999), 1, false},
                         Case{milliseconds(508), 0, true}, Case{milliseconds(2000), 0, true}}) {
        EXPECT_EQ(deadline.RemainingMs(start + c.elapsed), c.remainingMs);
        EXPECT_EQ(deadline.Expired(start + c.elapsed), c.expired);
    }
}

}  // namespace
}  // namespace korvex
