#include "cli/watch_schedule.h"

#include <algorithm>
#include <thread>

#include "cli/platform.h"

namespace korvex::cli {
namespace {

// How often a waiting watch looks for Ctrl-C.
constexpr std::chrono::milliseconds kStopPollInterval{100};

}  // namespace

WatchSchedule::WatchSchedule(double intervalSeconds)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalSeconds))),
      nextRead_(Clock::now()) {}

bool WatchSchedule::WaitForNextRead() {
    for (auto now = Clock::now(); now < nextRead_ && !StopRequested(); now = Clock::now())
        std::this_thread::sleep_for(std::min<Clock::duration>(kStopPollInterval, nextRead_ - now));
    return !StopRequested();
}

std::optional<WatchSchedule::Clock::duration> WatchSchedule::ReadDone(Clock::time_point started) {
    nextRead_ += interval_;
    const Clock::duration took = Clock::now() - started;
    if (took <= interval_ || interval_.count() == 0) return std::nullopt;
    nextRead_ = Clock::now();
    return took;
}

}  // namespace korvex::cli
