// Where the charts' axes put their ticks: at round values and at round
// times of the local clock, as many as the labels leave room for. Plain
// C++, so that the choice is tested without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvex::monitor {

inline constexpr std::int64_t kMsecsPerSecond = 1000;
inline constexpr std::int64_t kMsecsPerMinute = 60 * kMsecsPerSecond;
inline constexpr std::int64_t kMsecsPerHour = 60 * kMsecsPerMinute;
inline constexpr std::int64_t kMsecsPerDay = 24 * kMsecsPerHour;

// The step between value ticks: 1, 2 or 5 times a power of ten, the
// smallest that divides `span` into at most `mostSteps` steps.
double NiceValueStep(double span, int mostSteps);
// The decimals a value label needs to tell ticks `step` apart: 0 for 1, 2
// for 0.05.
int StepDecimals(double step);

// The step between time ticks, the smallest that divides `spanMsecs` into
// at most `mostSteps` steps: 1, 2, 5, 10, 15 or 30 seconds or minutes, 1, 2,
// 3, 6 or 12 hours, or whole days, 1, 2 or 5 times a power of ten.
std::int64_t NiceTimeStep(std::int64_t spanMsecs, int mostSteps);

struct TimeTick {
    std::int64_t msecs;  // since the epoch
    std::string label;
};
// Milliseconds the local clock is ahead of UTC at a moment (msecs since the epoch).
using UtcOffset = std::function<std::int64_t(std::int64_t)>;
// The ticks within [fromMsecs, toMsecs] where the local clock shows a
// multiple of `stepMsecs` counted from midnight (days from 1970-01-01), so
// that they stay put while the span pans. Labelled "HH:mm:ss" for steps under
// a minute, else "HH:mm"; ticks at midnight, and all for steps of days, by
// their date, "MM-dd".
std::vector<TimeTick> TimeTicks(std::int64_t fromMsecs, std::int64_t toMsecs, std::int64_t stepMsecs,
                                const UtcOffset &offsetAt);

}  // namespace korvex::monitor
