// Readings that drift over time, so that a chart of a simulated logger moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "korvex_1.h"

#include "sim/logger_sim.h"

namespace {

using namespace std::chrono_literals;
using korvex::sim::PlausibleReadings;
using korvex::sim::VariedReadings;

// Positions in the array that PlausibleReadings returns; VariedReadings keeps the same layout, so
// one index serves both.
constexpr std::size_t kPressure = 0, kAccX = 2, kHumidity = 5, kTemperature = 7, kMarker = 8;

TEST(VariedReadings, FollowASineOfThePeriod) {
    const auto base = PlausibleReadings();
    struct Case {
        std::chrono::duration<double> elapsed;
        std::chrono::seconds period;
        // Shifts in the reading's own whole units, added to the base: with a 60 s period, 15 s is
        // sin(90°) = 1 and 45 s is sin(270°) = -1, so pressure moves by +20 and -20.
        int pressureShift, humidityShift, temperatureShift;
    } const cases[] = {
        {0s, 60s, 0, 0, 0},         {15s, 60s, 20, 500, 88},  // a quarter period: the top
        {45s, 60s, -20, -500, -88}, {75s, 60s, 20, 500, 88},  // periodic
        {15s, 0s, 0, 0, 0},                                    // no period: fixed
    };
    for (const Case &c : cases) {
        const auto varied = VariedReadings(base, c.elapsed, c.period);
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(varied[kPressure], base[kPressure] + c.pressureShift);
        EXPECT_EQ(varied[kHumidity], base[kHumidity] + c.humidityShift);
        EXPECT_EQ(varied[kTemperature], base[kTemperature] + c.temperatureShift);
        // The table has no shift for these two: they must equal the base at every elapsed time.
        EXPECT_EQ(varied[kAccX], base[kAccX]);
        EXPECT_EQ(varied[kMarker], base[kMarker]);
    }
}

TEST(VariedReadings, ReachTheHostOverTheLine) {
    korvex::sim::Behaviour behaviour;
    behaviour.varyPeriod = 4s;
    korvex::sim::LoggerSim logger(behaviour);
    ASSERT_EQ(OpenComport(0, logger.DevicePath().c_str()), 0);
    std::set<int> pressures;
    for (int read = 0; read < 3; ++read) {
        // An eighth of the 4 s period; without the pause the reads could land on almost the same
        // point of the sine.
        if (read > 0) std::this_thread::sleep_for(500ms);
        std::uint8_t r[7] = {};
        ASSERT_EQ(TxRx(0, 2, 2, 0, 5, 7, 0, 0, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6]), 0);
        // Low byte first; the cast restores the sign, so r[2] = 0xFF with r[1] = 0xF6 gives -10
        // and not 65526.
        const int pressure = static_cast<std::int16_t>(r[2] << 8 | r[1]);
        // 20 is the peak pressure shift of the test above, whatever phase the read falls on.
        EXPECT_LE(std::abs(pressure - PlausibleReadings()[kPressure]), 20);
        pressures.insert(pressure);
    }
    EXPECT_GT(pressures.size(), 1u);  // three points of a 4 s sine are never all alike
    EXPECT_EQ(CloseComport(0), 0);
}

}  // namespace
