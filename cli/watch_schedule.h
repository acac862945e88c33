// When watch reads: start to start on a fixed schedule; a read that takes
// longer than the interval is told, and the next one starts at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace korvex::cli {

class WatchSchedule {
public:
    using Clock = std::chrono::steady_clock;

    explicit WatchSchedule(double intervalSeconds);

    Clock::duration Interval() const { return interval_; }

    // From the next read on, `intervalSeconds` after the start of the last one.
    void SetInterval(double intervalSeconds);

    // Waits until the next read is due, calling `whileWaiting` at least once
    // and every 100 ms; false when a stop was asked for meanwhile.
    bool WaitForNextRead(const std::function<void()> &whileWaiting = [] {});
    // The read that started at `started` is done: how long it took, when that
    // was longer than the interval.
    std::optional<Clock::duration> ReadDone(Clock::time_point started);

private:
    Clock::duration interval_;
    Clock::time_point nextRead_;
};

}  // namespace korvex::cli
