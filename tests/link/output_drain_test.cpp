// The bounded wait for a write's characters to leave the output queue.
#include <gtest/gtest.h>

#include <time.h>

#include <vector>

#include "link/output_drain.h"

namespace korvex {
namespace {

constexpr Nanoseconds kCharacterTime = 1'041'667;  // 10 bits at 9600 baud

TEST(OutputDrain, EndsOnceTheQueueIsEmptySleepingAboutItsCharacterTime) {
    // One entry for each probe. The third probe finds 0 and ends the wait without another sleep; a
    // fourth would read past the end of the vector.
    const std::vector<long> queued{8, 3, 0};
    std::size_t probes = 0;
    std::vector<Nanoseconds> sleeps;
    // The sleep is only recorded, so the test takes almost no time and stays far from its 100 ms
    // deadline.
    EXPECT_EQ(DrainWithin(Deadline(100), kCharacterTime, [&] { return queued[probes++]; },
                          [&](Nanoseconds duration) { sleeps.push_back(duration); }),
              0);
    EXPECT_EQ(sleeps, (std::vector<Nanoseconds>{8 * kCharacterTime, 3 * kCharacterTime}));
}

TEST(OutputDrain, AQueueThatNeverEmptiesEndsAtTheDeadline) {
    constexpr std::uint32_t kBudgetMs = 20;
    const Nanoseconds start = MonotonicNow();
    Nanoseconds longestSleep = 0;
    // 1000 characters would need about 1.04 s, so the sleep must be cut to what is left of the 20
    // ms.
    const long stuck = DrainWithin(Deadline(kBudgetMs, start), kCharacterTime, [] { return 1000L; },
                                   [&](Nanoseconds duration) {
                                       longestSleep = std::max(longestSleep, duration);
                                       // nanosleep rejects a nanosecond part of a full second or
                                       // more, so this relies on the sleep having been cut to the
                                       // budget.
                                       const timespec wait{0, static_cast<long>(duration)};
                                       nanosleep(&wait, nullptr);
                                   });
    const Nanoseconds elapsed = MonotonicNow() - start;
    EXPECT_EQ(stuck, 1000);
    EXPECT_LE(longestSleep, kBudgetMs * kNanosecondsPerMs) << "no sleep runs past the deadline";
    EXPECT_GE(elapsed, kBudgetMs * kNanosecondsPerMs);
    EXPECT_LT(elapsed, 10 * kBudgetMs * kNanosecondsPerMs);
}

}  // namespace
}  // namespace korvex
