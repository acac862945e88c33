// Where the charts' axes put their ticks, without a window.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "monitor/axis_ticks.h"

namespace {

using namespace korvex::monitor;
using namespace std::chrono;
using namespace std::chrono_literals;

// The expected step is the smallest 1, 2 or 5 times a power of ten that is at least span /
// mostSteps. So 10 / 5 = 2 stays, 2.7 / 6 = 0.45 rises to 0.5, and 7 / 1 = 7 rises to 10. A tick
// count of 0 counts as one step (45 gives 50), and a span of 0 gives 1, so neither leads to a
// division by zero.
TEST(AxisTicks, ValueStepsAreOneTwoOrFiveTimesAPowerOfTenWithinTheTickCount) {
    const struct {
        double span;
        int mostSteps;
        double step;
        int decimals;
    } cases[] = {
        {3.0, 6, 0.5, 1},       // 1000.4 .. 1003.4 mbar
        {2.7, 6, 0.5, 1},
        {10, 5, 2, 0},          // a round rough step stays
        {10, 4, 5, 0},
        {7, 1, 10, 0},
        {0.03, 6, 0.005, 3},
        {0.6, 6, 0.1, 1},
        {1500, 6, 500, 0},
        {45, 0, 50, 0},         // no room: one step
        {0, 6, 1, 0},           // a flat line
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.span << " in " << c.mostSteps);
        // Compared with a few units of rounding allowed, since steps such as 0.005 have no exact
        // binary form.
        EXPECT_DOUBLE_EQ(NiceValueStep(c.span, c.mostSteps), c.step);
        // Takes the table's step, not the computed one, so a wrong step does not also show up as
        // wrong decimals.
        EXPECT_EQ(StepDecimals(c.step), c.decimals);
    }
}

// Labels with the step's decimals tell every tick apart, and the steps fit.
TEST(AxisTicks, ValueLabelsOfNeighbouringTicksDiffer) {
    for (const double low : {-3.7, 0.0, 12.34, 1001.2})
        for (const double span : {0.013, 0.5, 2.9, 47.0, 1234.0})
            for (const int mostSteps : {2, 5, 9}) {
                SCOPED_TRACE(testing::Message() << low << " + " << span << " in " << mostSteps);
                const double step = NiceValueStep(span, mostSteps);
                // The small allowance is for quotients that should be whole: a span of 0.5 in 5
                // gives a step of 0.1, and 0.5 / 0.1 may not come out as exactly 5.
                EXPECT_LE(span / step, mostSteps + 1e-9);
                std::set<std::string> labels;
                // The ticks are the whole multiples of the step inside the range. For 12.34 + 2.9
                // in 5 the step is 1, so they run from 13 to 15.
                const double first = std::ceil(low / step), last = std::floor((low + span) / step);
                // Counts multiples and multiplies by the step below; adding the step up instead
                // would gather rounding errors.
                for (double multiple = first; multiple <= last; ++multiple) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.*f", StepDecimals(step), multiple * step);
                    labels.insert(text);
                }
                // The set drops repeated labels, so a full count means they all differ. With too
                // few decimals they would not: 1.5 and 2 both print as "2" without any.
                EXPECT_EQ(labels.size(), static_cast<std::size_t>(last - first + 1));
            }
}

// Here the rough step rises to the next one a clock face shows: 5 min / 4 = 75 s becomes 2 min,
// and 24 h / 10 = 2.4 h becomes 3 h. From a day on, it is whole days in steps of 1, 2 or 5 times a
// power of ten, so 200 days / 12 gives 20.
TEST(AxisTicks, TimeStepsAreClockStepsAndThenWholeDays) {
    const struct {
        milliseconds span;
        int mostSteps;
        milliseconds step;
    } cases[] = {
        {10s, 20, 1s},  // nothing finer than a second
        {5min, 10, 30s},
        {5min, 4, 2min},
        {1h, 10, 10min},
        {1h, 12, 5min},
        {1h, 3, 30min},
        {6h, 12, 30min},
        {6h, 6, 1h},
        {6h, 3, 2h},
        {24h, 10, 3h},
        {48h, 12, 6h},
        {48h, 5, 12h},
        {48h, 3, 24h},
        {30 * 24h, 12, 5 * 24h},
        {30 * 24h, 30, 24h},
        {200 * 24h, 12, 20 * 24h},
        {90min, 0, 2h},  // no room: one step
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.span.count() << " ms in " << c.mostSteps);
        EXPECT_EQ(NiceTimeStep(c.span.count(), c.mostSteps), c.step.count());
    }
}

std::int64_t Utc(year_month_day date, milliseconds time) {
    return (sys_days(date) + time).time_since_epoch().count();
}

// Central European time: an hour ahead of UTC in winter, two in summer
// (from 2026-03-29 01:00 to 2026-10-25 01:00 UTC).
std::int64_t CentralEurope(std::int64_t utc) {
    // Half-open, so the very instant of the change already has the new offset: 01:00 UTC on 29
    // March is 03:00 local.
    const bool summer = utc >= Utc(2026y / 3 / 29, 1h) && utc < Utc(2026y / 10 / 25, 1h);
    // Dividing one duration by another gives a plain number, here 7,200,000 or 3,600,000
    // milliseconds.
    return (summer ? 2h : 1h) / 1ms;
}

// Ranges are in UTC and labels in local time, so in the first case 09:17:23 UTC is 10:17:23 and
// the first tick, 11:00, lies at 10:00 UTC. Where the clock skips 02:00 there is no such tick;
// where it shows 02:00 twice there is one tick for it. Two-day steps start at even day numbers
// since 1970, so they do not move with the range.
TEST(AxisTicks, TimeTicksFallOnTheLocalClocksRoundTimes) {
    const struct {
        const char *name;
        std::int64_t from, to;
        milliseconds step;
        std::vector<std::string> labels;
        std::int64_t first;
    } cases[] = {
        {"six hours from 10:17:23", Utc(2026y / 3 / 14, 9h + 17min + 23s), Utc(2026y / 3 / 14, 15h + 17min + 23s), 1h,
         {"11:00", "12:00", "13:00", "14:00", "15:00", "16:00"}, Utc(2026y / 3 / 14, 10h)},
        {"a minute by 15 s", Utc(2026y / 3 / 14, 9h + 17min + 23s), Utc(2026y / 3 / 14, 9h + 18min + 23s), 15s,
         {"10:17:30", "10:17:45", "10:18:00", "10:18:15"}, Utc(2026y / 3 / 14, 9h + 17min + 30s)},
        {"midnight by its date", Utc(2026y / 3 / 14, 21h + 10min), Utc(2026y / 3 / 15, 1h + 10min), 1h,
         {"23:00", "03-15", "01:00", "02:00"}, Utc(2026y / 3 / 14, 22h)},
        {"ends included", Utc(2026y / 3 / 14, 9h), Utc(2026y / 3 / 14, 11h), 1h, {"10:00", "11:00", "12:00"},
         Utc(2026y / 3 / 14, 9h)},
        {"days counted from 1970", Utc(2026y / 3 / 14, 9h + 17min), Utc(2026y / 3 / 21, 9h + 17min), 48h,
         {"03-16", "03-18", "03-20"}, Utc(2026y / 3 / 15, 23h)},
        {"the hour the clock skips", Utc(2026y / 3 / 28, 23h + 30min), Utc(2026y / 3 / 29, 2h + 30min), 1h,
         {"01:00", "03:00", "04:00"}, Utc(2026y / 3 / 29, 0h)},
        {"the hour the clock shows twice", Utc(2026y / 10 / 24, 22h + 30min), Utc(2026y / 10 / 25, 3h + 30min), 1h,
         {"01:00", "02:00", "03:00", "04:00"}, Utc(2026y / 10 / 24, 23h)},
        {"midnight after the clock went forward", Utc(2026y / 3 / 29, 12h), Utc(2026y / 3 / 31, 12h), 24h,
         {"03-30", "03-31"}, Utc(2026y / 3 / 29, 22h)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The offset comes from the function passed in, so the result does not depend on the time
        // zone of the machine running the test.
        const auto ticks = TimeTicks(c.from, c.to, c.step.count(), CentralEurope);
        std::vector<std::string> labels;
        for (const TimeTick &tick : ticks) labels.push_back(tick.label);
        EXPECT_EQ(labels, c.labels);
        // Stops here when there are no ticks, as front() and back() on an empty vector are
        // undefined.
        ASSERT_FALSE(ticks.empty());
        EXPECT_EQ(ticks.front().msecs, c.first);
        // Strictly rising even over a clock change, where ticks worked out in local time could
        // repeat or go back.
        for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GT(ticks[i].msecs, ticks[i - 1].msecs);
        EXPECT_GE(ticks.front().msecs, c.from);
        EXPECT_LE(ticks.back().msecs, c.to);
    }
}

}  // namespace
