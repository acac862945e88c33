// The calibration each reading was taken with, as the store keeps it and
// history shows it.
#include <numeric>

#include "reader/record_format.h"
#include "store/history_records.h"
#include "store_fixture.h"

namespace korvex::store::testing {
namespace {

// A calibration changed mid-minute: each raw reading comes back with the
// calibration it was taken with, the minute holds a rollup per calibration
// whose values are those of its readings, and the summary lists both with
// the hours they span; the logger keeps its latest name.
TEST_F(StoreFile, KeepsTheCalibrationOfEachReading) {
    const reader::Calibration before{1.0, 2.0}, after{-0.5, -1.0};
    std::vector<Reading> written;
    {
        Store store(file_, Store::Mode::Write);
        for (milliseconds time{0}; time < hours(1) + seconds(30); time += seconds(1)) {
            if (time == minutes(1)) time = hours(1) - seconds(30);  // the hour's rest unread
            std::vector<Reading> read = MakeRead(time, 1, Drift);
            read[0].channels[2].calibration = time < seconds(30) ? before : after;
            read[0].name = time < seconds(30) ? "Fridge" : "Fridge 2";
            store.Append(read);
            written.push_back(read[0]);
        }
    }
    Store store(file_, Store::Mode::Read);
    Query raw;
    raw.resolution = Resolution::Raw;
    const std::vector<Reading> readings = store.Find(raw).readings;
    ASSERT_EQ(readings.size(), written.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(readings[i].channels[2].calibration, written[i].channels[2].calibration) << i;
        EXPECT_FALSE(readings[i].channels[0].calibration) << "an uncalibrated channel stays so, " << i;
        EXPECT_EQ(readings[i].name, "Fridge 2") << "the latest name";
    }

    Query minutes;
    minutes.resolution = Resolution::Minute;
    minutes.to = ReadingTime(seconds(60));
    const std::vector<Rollup> rollups = store.Find(minutes).rollups;
    ASSERT_EQ(rollups.size(), 2u) << "one per calibration";
    for (const Rollup &rollup : rollups) {
        const auto calibration = rollup.channels[2].calibration;
        ASSERT_TRUE(calibration);
        std::vector<long double> values;
        for (const Reading &reading : written)
            if (reading.time < ReadingTime(seconds(60)) && reading.channels[2].calibration == calibration)
                values.push_back(reader::CalibratedValue(reading.channels[2]).value);
        ASSERT_EQ(rollup.reads, static_cast<std::int64_t>(values.size()));
        const reader::Json json = reader::Json::parse(reader::WriteJson(RollupJson(rollup)))["channels"][2];
        const long double mean = std::accumulate(values.begin(), values.end(), 0.0L) / values.size();
        EXPECT_NEAR(json["min"].get<double>(), *std::ranges::min_element(values), 0.01) << calibration->gain;
        EXPECT_NEAR(json["max"].get<double>(), *std::ranges::max_element(values), 0.01) << calibration->gain;
        EXPECT_NEAR(json["mean"].get<double>(), mean, 0.001) << calibration->gain;
        EXPECT_EQ(json["calibration"]["gain"].get<double>(), calibration->gain);
    }

    const std::vector<CalibrationSummary> listed = store.Summarize().loggers.at(0).calibrations;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].calibration, before);
    EXPECT_EQ(listed[0].span.last, ReadingTime(hours(0)));
    EXPECT_EQ(listed[1].calibration, after);
    EXPECT_EQ(listed[1].span.last, ReadingTime(hours(1)));
}

}  // namespace
}  // namespace korvex::store::testing
