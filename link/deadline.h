// A total time budget on the monotonic clock, as the line's time-outs need:
// every wait inside one read or write draws from the same budget.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include <cstdint>

namespace korvex {

// Monotonic time in nanoseconds.
using Nanoseconds = std::int64_t;
inline constexpr Nanoseconds kNanosecondsPerMs = 1'000'000;

#if defined(_WIN32)
inline Nanoseconds MonotonicNow() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const Nanoseconds perSecond = frequency.QuadPart;
    return now.QuadPart / perSecond * 1'000'000'000 + now.QuadPart % perSecond * 1'000'000'000 / perSecond;
}
#else
inline Nanoseconds MonotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Nanoseconds>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
#endif

class Deadline {
public:
    explicit Deadline(std::uint32_t budgetMs, Nanoseconds start = MonotonicNow())
        : end_(start + budgetMs * kNanosecondsPerMs) {}

    Nanoseconds RemainingNs(Nanoseconds now = MonotonicNow()) const { return now < end_ ? end_ - now : 0; }

    // Whole milliseconds left, rounded up so that a wait never ends early;
    // 0 once the deadline has passed.
    int RemainingMs(Nanoseconds now = MonotonicNow()) const {
        return static_cast<int>((RemainingNs(now) + kNanosecondsPerMs - 1) / kNanosecondsPerMs);
    }

    bool Expired(Nanoseconds now = MonotonicNow()) const { return now >= end_; }

private:
    Nanoseconds end_;
};

}  // namespace korvex
