#include "monitor/axis_ticks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace korvex::monitor {
namespace {

// Steps that divide the next larger unit evenly, so that ticks fall on the
// same clock times whatever the span starts with.
constexpr std::array<std::int64_t, 17> kClockSteps{
    kMsecsPerSecond,      2 * kMsecsPerSecond,  5 * kMsecsPerSecond,  10 * kMsecsPerSecond, 15 * kMsecsPerSecond,
    30 * kMsecsPerSecond, kMsecsPerMinute,      2 * kMsecsPerMinute,  5 * kMsecsPerMinute,  10 * kMsecsPerMinute,
    15 * kMsecsPerMinute, 30 * kMsecsPerMinute, kMsecsPerHour,        2 * kMsecsPerHour,    3 * kMsecsPerHour,
    6 * kMsecsPerHour,    12 * kMsecsPerHour};

// Rounding down, also before 1970.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// The moment the local clock shows `wall`; the offset is looked up twice, so
// that a wall time just past a change of the offset takes the new one.
std::int64_t ToUtc(std::int64_t wall, const UtcOffset &offsetAt) {
    return wall - offsetAt(wall - offsetAt(wall));
}

std::string Label(std::int64_t wall, std::int64_t step) {
    const std::int64_t day = FloorDiv(wall, kMsecsPerDay);
    const std::int64_t ofDay = wall - day * kMsecsPerDay;
    char text[16];
    if (ofDay == 0 || step >= kMsecsPerDay) {
        const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(day))};
        std::snprintf(text, sizeof text, "%02u-%02u", static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()));
    } else {
        const auto hours = static_cast<int>(ofDay / kMsecsPerHour);
        const auto minutes = static_cast<int>(ofDay % kMsecsPerHour / kMsecsPerMinute);
        const auto seconds = static_cast<int>(ofDay % kMsecsPerMinute / kMsecsPerSecond);
        if (step < kMsecsPerMinute) std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
        else std::snprintf(text, sizeof text, "%02d:%02d", hours, minutes);
    }
    return text;
}

}  // namespace

double NiceValueStep(double span, int mostSteps) {
    if (!(span > 0)) return 1;
    const double rough = span / std::max(mostSteps, 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    constexpr double kTolerance = 1e-9;  // a rough step that is round already stays
    for (const double multiple : {1.0, 2.0, 5.0})
        if (multiple * power >= rough * (1 - kTolerance)) return multiple * power;
    return 10 * power;
}

int StepDecimals(double step) {
    constexpr double kTolerance = 1e-9;  // log10(0.1) may come out a hair above -1
    return std::max(0, static_cast<int>(-std::floor(std::log10(step) + kTolerance)));
}

std::int64_t NiceTimeStep(std::int64_t spanMsecs, int mostSteps) {
    const std::int64_t steps = std::max(mostSteps, 1);
    for (const std::int64_t step : kClockSteps)
        if (spanMsecs <= step * steps) return step;
    const double days = static_cast<double>(spanMsecs) / static_cast<double>(kMsecsPerDay);
    return std::max<std::int64_t>(1, std::llround(NiceValueStep(days, mostSteps))) * kMsecsPerDay;
}

std::vector<TimeTick> TimeTicks(std::int64_t fromMsecs, std::int64_t toMsecs, std::int64_t stepMsecs,
                                const UtcOffset &offsetAt) {
    std::vector<TimeTick> ticks;
    if (stepMsecs <= 0) return ticks;
    const std::int64_t localFrom = fromMsecs + offsetAt(fromMsecs);
    for (std::int64_t wall = FloorDiv(localFrom, stepMsecs) * stepMsecs;; wall += stepMsecs) {
        const std::int64_t at = ToUtc(wall, offsetAt);
        if (at > toMsecs) break;
        // A wall time the clock skips gives no tick, one it shows twice one.
        const bool shown = at + offsetAt(at) == wall && (ticks.empty() || at > ticks.back().msecs);
        if (at >= fromMsecs && shown) ticks.push_back({at, Label(wall, stepMsecs)});
    }
    return ticks;
}

}  // namespace korvex::monitor
