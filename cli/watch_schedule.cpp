/*
 * Paces a read loop: WaitForNextRead sleeps until the due time nextRead_, and ReadDone moves that
 * time on after each read. Due times advance by whole intervals, so short reads cause no drift.
 */
#include "cli/watch_schedule.h"

#include <algorithm>
#include <thread>

#include "cli/platform.h"

namespace korvex::cli {
namespace {

// How often a waiting watch looks for Ctrl-C and a reload.
constexpr std::chrono::milliseconds kStopPollInterval{100};


WatchSchedule::Clock::duration Duration(double seconds) {
    return std::chrono::duration_cast<WatchSchedule::Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

WatchSchedule::WatchSchedule(double intervalSeconds) : interval_(Duration(intervalSeconds)), nextRead_(Clock::now()) {}

// Moves the pending read as well: due at second 110 with an interval of 10, it moves to 104 when
// the interval becomes 4.
void WatchSchedule::SetInterval(double intervalSeconds) {
    const Clock::duration interval = Duration(intervalSeconds);
    nextRead_ += interval - interval_;
    interval_ = interval;
}

// The callback runs at least once, even when the read is already due. It may change nextRead_
// through SetInterval, so the loop compares afresh each round.
bool WatchSchedule::WaitForNextRead(const std::function<void()> &whileWaiting) {
    whileWaiting();
    for (auto now = Clock::now(); now < nextRead_ && !StopRequested(); now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(kStopPollInterval, nextRead_ - now));
        whileWaiting();
    }
    return !StopRequested();
}

// Returns the time taken only when a read overran its interval. The next read is then due at once
// and the missed ones are dropped, not made up in a burst. An interval of zero reads without pause
// and never counts as overrun.
std::optional<WatchSchedule::Clock::duration> WatchSchedule::ReadDone(Clock::time_point started) {
    nextRead_ += interval_;
    const Clock::duration took = Clock::now() - started;
    if (took <= interval_ || interval_.count() == 0) return std::nullopt;
    nextRead_ = Clock::now();
    return took;
}

}  // namespace korvex::cli
