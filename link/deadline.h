// A total time budget on the monotonic clock, as the line's time-outs need:
// every wait inside one read or write draws from the same budget.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvex {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(std::uint32_t budgetMs, Clock::time_point start = Clock::now())
        : end_(start + std::chrono::milliseconds(budgetMs)) {}

    // Whole milliseconds left, rounded up so that a wait never ends early;
    // 0 once the deadline has passed.
    int RemainingMs(Clock::time_point now = Clock::now()) const {
        if (now >= end_) return 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - now);
        return static_cast<int>(left.count());
    }

    bool Expired(Clock::time_point now = Clock::now()) const { return now >= end_; }

private:
    Clock::time_point end_;
};

}  // namespace korvex
