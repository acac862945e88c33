// Charts of a store without a window: the resolution follows the span asked
// for, a spike of one reading is in the points at every zoom, failed reads
// are gaps, and only the newest request is answered.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "monitor/history_queries.h"
#include "store/store.h"

namespace {

using namespace korvex;
using namespace std::chrono;
using store::ChartPoints;
using store::ChartRequest;
using store::Resolution;

// Raw readings are tenths of a mbar: 1000.0 and 1234.5.
constexpr std::int16_t kBase = 10000, kSpike = 12345;
const reader::ReadingTime kStart{seconds(1'767'225'600)};  // 2026-01-01 00:00 UTC
// A multiple of 10 s after the start, so exactly one read falls on it. It is 10 s into its minute,
// so in a minute's rollup it shares the point with five ordinary reads.
const reader::ReadingTime kSpikeAt = kStart + hours(30) + seconds(70);
// The gap includes its start but not its end, which makes 60 failed reads at 10 s.
const reader::ReadingTime kGapFrom = kStart + hours(40), kGapTo = kGapFrom + minutes(10);

// Two days of two loggers at 10 s; a spike on ttyUSB1, ten minutes of
// failed reads on ttyUSB0.
void Fill(const std::filesystem::path &file) {
    store::Store store(file, store::Store::Mode::Write);
    std::vector<std::vector<reader::Reading>> reads;
    // Makes 17,280 reads, the last one 10 s before the two days are over.
    for (auto time = kStart; time < kStart + hours(48); time += seconds(10)) {
        auto &read = reads.emplace_back();
        for (int logger = 0; logger < 2; ++logger) {
            reader::Reading reading{time, "/dev/ttyUSB" + std::to_string(logger), "", 0, "", {}};
            const bool failed = logger == 0 && time >= kGapFrom && time < kGapTo;
            if (failed) reading.result = -21, reading.error = "no reply within 508 ms";
            const std::int16_t value = logger == 1 && time == kSpikeAt ? kSpike : kBase;
            // A failed read still lists its channel, but without a value, so the store learns of
            // the failure rather than of no read at all.
            reading.channels.push_back({0, failed ? std::nullopt : std::optional(value)});
            read.push_back(reading);
        }
    }
    store.Append(reads);
}

// Each test gets a freshly filled store in a directory of its own, which goes away with the
// fixture.
class HistoryCharts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory_.isValid());
        file_ = directory_.filePath(QStringLiteral("readings.db")).toStdString();
        Fill(file_);
    }

    // The answer to the last of `requests`, made one after the other at once.
    std::shared_ptr<const ChartPoints> Ask(const std::vector<ChartRequest> &requests, int *answers = nullptr) {
        monitor::HistoryQueries queries(file_);
        // The spy must be connected before the first request, or an early answer would go
        // uncounted.
        QSignalSpy answered(&queries, &monitor::HistoryQueries::Answered);
        // The requests follow each other without a return to the event loop, so the later ones
        // come while the first is still open.
        for (const ChartRequest &request : requests) queries.Request(request);
        EXPECT_TRUE(answered.wait(10000));
        // The result is ignored because running into the timeout is the expected outcome.
        answered.wait(300);  // anything more that would come
        if (answers) *answers = static_cast<int>(answered.size());
        // An EXPECT above does not end the function, so a missing answer is returned as null; the
        // tests assert on the pointer before using it.
        if (answered.empty()) return nullptr;
        // The signal carries the points first and the request second. Unpacking them from QVariant
        // needs the metatypes declared at the end.
        const auto answeredRequest = answered.last().at(1).value<ChartRequest>();
        EXPECT_EQ(answeredRequest.from, requests.back().from);
        return answered.last().at(0).value<std::shared_ptr<const ChartPoints>>();
    }

    static const store::ChartChannel &Channel(const ChartPoints &points, const std::string &port) {
        for (const auto &logger : points.loggers)
            if (logger.port == port) return logger.channels.at(0);
        // Throws because there is no channel to refer to. The reference returned above points into
        // `points`, which the caller must keep alive.
        throw std::runtime_error("no " + port);
    }

    QTemporaryDir directory_;
    std::filesystem::path file_;
};

ChartRequest Span(reader::ReadingTime from, reader::ReadingTime to) { return ChartRequest{{}, from, to, 2000}; }

TEST_F(HistoryCharts, ZoomingInChangesTheResolutionAndTheSpikeStaysInThePoints) {
    struct Case {
        const char *name;
        ChartRequest request;
        Resolution expected;
    };
    // Two days hold 17,280 reads per logger and come as minutes; the hour holds 360 and comes as
    // single reads.
    for (const Case &c : {Case{"two days", Span(kStart, kStart + hours(48)), Resolution::Minute},
                          Case{"an hour around the spike", Span(kSpikeAt - minutes(30), kSpikeAt + minutes(30)),
                               Resolution::Raw}}) {
        SCOPED_TRACE(c.name);
        const auto points = Ask({c.request});
        ASSERT_TRUE(points);
        EXPECT_EQ(points->resolution, c.expected);
        double highest = 0;
        // Looks at the maximum, since the mean hides the spike: five reads of 1000 and one of
        // 1234.5 average to about 1039. Every read of this logger succeeded, so max can be
        // dereferenced.
        for (const auto &point : Channel(*points, "/dev/ttyUSB1").points) highest = std::max(highest, *point.max);
        EXPECT_DOUBLE_EQ(highest, kSpike * 0.1);
    }
}

TEST_F(HistoryCharts, FailedReadsAreAGapNotALine) {
    const auto points = Ask({Span(kGapFrom - minutes(30), kGapTo + minutes(30))});
    ASSERT_TRUE(points);
    const auto runs = store::SplitAtGaps(Channel(*points, "/dev/ttyUSB0"));
    // One run before the failed reads and one after; a third would mean a split where reads went
    // on.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_LT(runs[0].back().time, kGapFrom);
    EXPECT_GE(runs[1].front().time, kGapTo);
    EXPECT_EQ(store::SplitAtGaps(Channel(*points, "/dev/ttyUSB1")).size(), 1u);
}

// The first request would come back as minutes, so Raw at the end shows that its points were not
// the ones delivered.
TEST_F(HistoryCharts, OnlyTheNewestRequestIsAnswered) {
    int answers = 0;
    const auto points = Ask({Span(kStart, kStart + hours(48)), Span(kStart, kStart + hours(24)),
                             Span(kStart, kStart + minutes(5))},
                            &answers);
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(points);
    EXPECT_EQ(points->resolution, Resolution::Raw);
}

}  // namespace

// Q_DECLARE_METATYPE specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(korvex::store::ChartRequest)
Q_DECLARE_METATYPE(std::shared_ptr<const korvex::store::ChartPoints>)

int main(int argc, char **argv) {
    // The spy's wait runs an event loop, which needs an application object, so it is made before
    // any test runs.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
