// The monitor's series store, without a window, and recordings opened into it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "monitor/series_store.h"
#include "reader/logger_line.h"
#include "reader/recording.h"
#include "sim/logger_sim.h"

namespace {

using namespace korvex::monitor;
using korvex::reader::Reading;
using korvex::sim::LoggerSim;

constexpr std::int32_t kPressure = 0, kHumidity = 5, kTemperature = 7;
// Taken once, so that the offsets the tests add are all measured from the same instant.
const korvex::reader::ReadingTime kStart = korvex::reader::ReadingTimeNow();

Reading GoodRead(const std::string &port, korvex::reader::ReadingTime time, std::int16_t pressureRaw) {
    return {time, port, port, 0, {}, {{kPressure, pressureRaw}, {kHumidity, 4523}, {kTemperature, 921}}};
}

// The channels are listed without values, so the store can tell which lines the failure breaks.
Reading FailedRead(const std::string &port, korvex::reader::ReadingTime time) {
    return {time, port, port, -21, "no reply within 508 ms",
            {{kPressure, std::nullopt}, {kHumidity, std::nullopt}, {kTemperature, std::nullopt}}};
}

TEST(SeriesStore, GoodReadsAddPointsAndFailedReadsBreakTheLine) {
    SeriesStore store;
    using std::chrono::seconds;
    store.Add(GoodRead("/dev/ttyUSB0", kStart, 10026));
    store.Add(GoodRead("/dev/ttyUSB0", kStart + seconds(1), 10030));
    store.Add(FailedRead("/dev/ttyUSB0", kStart + seconds(2)));
    store.Add(GoodRead("/dev/ttyUSB0", kStart + seconds(3), 10040));

    // One series for each channel of the port, however many reads were added.
    EXPECT_EQ(store.AllSeries().size(), 3u);
    const auto points = store.Find({QStringLiteral("/dev/ttyUSB0"), kPressure})->Points();
    // Four reads but three points: the failed one adds none. Its only trace is the mark on the
    // next point, which keeps the line from being drawn across the gap.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[0].value, 1002.6);
    EXPECT_DOUBLE_EQ(points[2].value, 1004.0);
    // From the read at 0 s to the one at 3 s, as the failed read between them takes no index.
    EXPECT_EQ(points[2].msecs - points[0].msecs, 3000);
    EXPECT_FALSE(points[1].startsSegment);
    EXPECT_TRUE(points[2].startsSegment);
    EXPECT_EQ(store.NewestMsecs(), (kStart + seconds(3)).time_since_epoch().count());

    store.RemovePort(QStringLiteral("/dev/ttyUSB0"));
    EXPECT_TRUE(store.AllSeries().empty());
}

TEST(SeriesStore, StaysBoundedOverADayAtOneSecondAndKeepsItsShape) {
    Series series;
    constexpr std::int64_t kDay = 24 * 3600;
    // Three days at one point a second are 259,200 appends. The value steps from 1 to 2 after the
    // first day, so averaging that mixed up distant times would show in the values.
    for (std::int64_t second = 0; second < 3 * kDay; ++second)
        series.Append(second * 1000, second < kDay ? 1.0 : 2.0);
    const auto points = series.Points();
    EXPECT_LE(points.size(), Series::kFullResolutionPoints + Series::kMaxAveragedPoints + 1);
    // The newest hour at full resolution, the oldest part averaged but in place.
    EXPECT_EQ(points.back().msecs, (3 * kDay - 1) * 1000);
    // The last two points are still a second apart, so the newest ones have not been averaged
    // together.
    EXPECT_EQ(points[points.size() - 2].msecs, (3 * kDay - 2) * 1000);
    // The oldest point still lies in the first hour: old readings are thinned out by averaging,
    // not dropped.
    EXPECT_LT(points.front().msecs, 3600 * 1000);
    EXPECT_DOUBLE_EQ(points.front().value, 1.0);
    EXPECT_DOUBLE_EQ(points.back().value, 2.0);
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                               [](const SeriesPoint &a, const SeriesPoint &b) { return a.msecs < b.msecs; }));
}

// korvex watch writes one-channel reads 0.7 s apart to a csv; the monitor's
// recording reader and store take every read as a point of its own, though
// some reads fall within the same second.
TEST(Recording, AKorvexWatchCsvOfOneChannelOpensWithAPointPerRead) {
    LoggerSim logger;
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("watch.csv")).toStdString();
    constexpr int kReads = 6;
    // --count makes the program end by itself, so the call below returns once the csv is complete.
    const std::string command = std::string(KORVEX_PROGRAM) + " watch " + logger.DevicePath() +
                                " p --interval 0.7 --count " + std::to_string(kReads) + " --format csv --output " + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::vector<korvex::reader::Reading> readings = korvex::reader::ReadRecording(path);
    ASSERT_EQ(readings.size(), static_cast<std::size_t>(kReads));
    SeriesStore store;
    for (const korvex::reader::Reading &reading : readings) {
        EXPECT_EQ(reading.channels.size(), 1u);
        store.Add(reading);
    }
    const auto points = store.Find({QString::fromStdString(logger.DevicePath()), kPressure})->Points();
    // Evenly spaced, six reads at 0.7 s start within 3.5 s and so touch at most five whole
    // seconds. Keeping one point per second would lose at least one of them.
    ASSERT_EQ(points.size(), static_cast<std::size_t>(kReads));
    for (std::size_t i = 1; i < points.size(); ++i) {
        // 0.7 s start to start: orders of magnitude only, a loaded machine stretches it.
        EXPECT_GT(points[i].msecs - points[i - 1].msecs, 100) << i;
        // A raw pressure of 10026 is 1002.6 mbar, which must survive the way through the csv text.
        EXPECT_DOUBLE_EQ(points[i].value, 1002.6);
    }
}

}  // namespace
