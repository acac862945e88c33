// Waiting, within a deadline, for the characters of a write to leave the
// driver's output queue.
#pragma once

#include <algorithm>

#include "link/deadline.h"

namespace korvex {

// Polls `queued()` (characters still queued; 0 or less: empty or unknown)
// until the queue is empty or the deadline passes, sleeping in between about
// the time the queued characters take on the line, never past the deadline.
// Returns how many characters are still queued.
template <typename Queued, typename Sleep>
long DrainWithin(const Deadline &deadline, Nanoseconds characterTime, Queued queued, Sleep sleep) {
    for (;;) {
        const long left = queued();
        if (left <= 0) return 0;
        const Nanoseconds remaining = deadline.RemainingNs();
        if (remaining == 0) return left;
        sleep(std::min(left * characterTime, remaining));
    }
}

}  // namespace korvex
