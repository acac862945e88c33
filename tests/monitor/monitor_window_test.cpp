// The monitor's window, offscreen, reading simulated loggers on ptys.
#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChartView>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QLineSeries>
#include <QTimer>
#include <QValueAxis>
#include <QWheelEvent>

#include <cmath>
#include <set>

#include "sim/logger_sim.h"
#include "monitor/monitor_window.h"
#include "reader/port_id.h"
#include "reader/record_format.h"
#include "reader/recording.h"
#include "store/store.h"
#include "tests/support/gui_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace korvex::monitor;
using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;

// A read takes the logger's 500 ms preparation time, so this is about the shortest interval.
constexpr auto kInterval = 600ms;
const korvex::reader::Channels kChannels{0, 5, 7};  // p, RH, T
// An upper limit only: qWaitFor returns as soon as its condition holds, so a generous value costs
// time only when a test fails.
constexpr int kTimeoutMs = 15000;

korvex::sim::Readings ReadingsWithPressure(std::int16_t raw) {
    auto readings = korvex::sim::PlausibleReadings();
    // Index 0 is the pressure channel, in tenths of a mbar: 10026 is read as 1002.6.
    readings[0] = raw;
    return readings;
}

std::size_t PointCount(const MonitorWindow &window, const std::string &port, std::int32_t channel = 0) {
    const Series *series = window.Store().Find({QString::fromStdString(port), channel});
    // A series that does not exist yet counts as empty, so tests can poll from the moment a logger
    // is added.
    return series ? series->PointCount() : 0;
}

// A logger_sim process reachable under a fixed path, which outlives it.
class SimProcess {
public:
    explicit SimProcess(const QString &link) {
        process_.start(QStringLiteral(LOGGER_SIM_PROGRAM), {QStringLiteral("--link"), link});
        // The first output of the process is taken as the sign that it is up, so that a test does
        // not open the link too early.
        EXPECT_TRUE(process_.waitForReadyRead(5000));
    }
    ~SimProcess() { Stop(); }
    void Stop() {
        // Makes a second call harmless: the destructor calls this again after a test has stopped
        // the process itself.
        if (process_.state() == QProcess::NotRunning) return;
        // Asks the process to end rather than killing it, then waits, so the port is gone when
        // this returns.
        process_.terminate();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

TEST(MonitorWindow, EachSeriesHoldsAPointPerReadWithTheSimulatorsValues) {
    LoggerSim first, second;
    first.SetReadings(ReadingsWithPressure(10026));
    second.SetReadings(ReadingsWithPressure(9871));
    MonitorWindow window;
    window.SetReadInterval(kInterval);
    ASSERT_TRUE(window.AddLogger({QString::fromStdString(first.DevicePath()), kChannels}));
    ASSERT_TRUE(window.AddLogger({QString::fromStdString(second.DevicePath()), kChannels}));
    // A port can be read by one entry only, so adding it again is refused and the first entry
    // stays as it is.
    EXPECT_FALSE(window.AddLogger({QString::fromStdString(first.DevicePath()), kChannels}));  // read already

    constexpr std::size_t kReads = 4;
    // Waiting spins the event loop, in which the window takes in the reads; a plain sleep would
    // bring no points.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return PointCount(window, first.DevicePath()) >= kReads && PointCount(window, second.DevicePath()) >= kReads;
    }, kTimeoutMs));
    // Holds references, so the simulators stay where they are and are not copied into the table.
    const struct {
        const LoggerSim &logger;
        double pressure;
    } expected[] = {{first, 1002.6}, {second, 987.1}};
    for (const auto &[logger, pressure] : expected) {
        const QString port = QString::fromStdString(logger.DevicePath());
        const auto points = window.Store().Find({port, 0})->Points();
        for (std::size_t i = 0; i < kReads; ++i) EXPECT_DOUBLE_EQ(points[i].value, pressure);
        EXPECT_DOUBLE_EQ(window.Store().Find({port, 5})->Points()[0].value, 45.23);
        // The expected temperature is given to two decimals, so half a unit of the last one is
        // allowed.
        EXPECT_NEAR(window.Store().Find({port, 7})->Points()[0].value, 21.49, 0.005);
        // The interval is kept start to start from the second read on (the first opens the port).
        for (std::size_t i = 2; i < kReads; ++i) {
            const auto gap = points[i].msecs - points[i - 1].msecs;
            // The reads are 600 ms apart; 50 ms less is allowed for jitter in when each one is
            // stamped.
            EXPECT_GE(gap, 550);
            EXPECT_LE(gap, 1200);  // an order of magnitude only: the machine may be busy
        }
        EXPECT_EQ(window.LoggerState(port), QStringLiteral("reading"));
    }
    window.RefreshCharts();
    korvex::gui_test::SaveScreenshotIfAsked(window, QStringLiteral("monitor_two_loggers.png"));
}

TEST(MonitorWindow, AKilledLoggerShowsNotAnsweringAndResumesWhenRestarted) {
    QTemporaryDir dir;
    // The window knows the logger by this link alone. The second process puts its own pty behind
    // the same path, which lets the window find it again.
    const QString link = dir.filePath(QStringLiteral("logger1"));
    auto logger = std::make_unique<SimProcess>(link);
    MonitorWindow window;
    window.SetReadInterval(kInterval);
    ASSERT_TRUE(window.AddLogger({link, kChannels}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return PointCount(window, link.toStdString()) >= 2; }, kTimeoutMs));

    logger->Stop();
    // Only the beginning is compared, since the reason and the reconnecting note follow it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.LoggerState(link).startsWith(QStringLiteral("not answering")); },
                                kTimeoutMs));
    // Counted once the state has turned, so a read that was under way at the stop is already
    // included.
    const std::size_t pointsWhenStopped = PointCount(window, link.toStdString());
    // Three intervals, 1.8 s, in which a live logger would have added points.
    QTest::qWait(3 * kInterval.count());
    EXPECT_EQ(PointCount(window, link.toStdString()), pointsWhenStopped);
    EXPECT_TRUE(window.LoggerState(link).contains(QStringLiteral("reconnecting"))) << window.LoggerState(link).toStdString();

    // The new process is started before the old SimProcess is destroyed. That is fine only because
    // the old one was stopped above, so its destructor has nothing left to end.
    logger = std::make_unique<SimProcess>(link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return PointCount(window, link.toStdString()) >= pointsWhenStopped + 2; },
                                kTimeoutMs));
    EXPECT_EQ(window.LoggerState(link), QStringLiteral("reading"));
    const auto points = window.Store().Find({link, 0})->Points();
    // The points before the stop have the indexes 0 to pointsWhenStopped - 1, so this is the first
    // one after the restart.
    EXPECT_TRUE(points[pointsWhenStopped].startsSegment);  // no line across the gap
}

TEST(MonitorWindow, TheWindowStaysResponsiveWhileALoggerTimesOut) {
    LoggerSim silent(Behaviour{Fault::Silent}), answering;
    MonitorWindow window;
    window.SetReadInterval(kInterval);
    const QString silentPort = QString::fromStdString(silent.DevicePath());
    ASSERT_TRUE(window.AddLogger({silentPort, kChannels}));
    ASSERT_TRUE(window.AddLogger({QString::fromStdString(answering.DevicePath()), kChannels}));

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    // The timer fires in the same event loop that serves the window. Whatever blocks that loop
    // delays the next tick, and the longest delay is kept.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    // Must run before the first tick, since restart() needs a timer that has been started.
    sinceTick.start();
    ticker.start(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.LoggerState(silentPort).startsWith(QStringLiteral("not answering")); },
                                kTimeoutMs));
    // Goes on for a few more failed reads, as the first one could be a special case.
    QTest::qWait(2000);
    ticker.stop();
    // A read waiting for its reply in the window's thread would hold the loop for about 500 ms.
    // The limit lies well below that but leaves time for drawing.
    EXPECT_LT(longestGap, 100);
    EXPECT_EQ(window.LoggerState(silentPort), QStringLiteral("not answering: no reply within 508 ms (-21)"));
    EXPECT_GE(PointCount(window, answering.DevicePath()), 3u);  // the other logger is read on time meanwhile
}

// The store's points drawn last, once they have come.
const korvex::store::ChartPoints &WaitForHistory(const MonitorWindow &window) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.HistoryPoints() != nullptr; }, kTimeoutMs));
    // The EXPECT above lets the function go on after a timeout, so this keeps a null pointer from
    // being dereferenced.
    if (!window.HistoryPoints()) throw std::runtime_error("no points of the store came");
    // The window shares ownership of these points and replaces them when newer ones come. The
    // reference lasts only as long as the window, or a caller, holds them.
    return *window.HistoryPoints();
}

const korvex::store::ChartLogger *LoggerIn(const korvex::store::ChartPoints &points, const std::string &port) {
    for (const auto &logger : points.loggers)
        if (logger.port == port) return &logger;
    // Null when the port is not among the loggers; callers assert on it. Otherwise the pointer
    // leads into `points` and lives no longer than they do.
    return nullptr;
}

// A run recorded to a csv file or a store, opened again: its charts draw the
// recorded points from a store either way.
TEST(MonitorWindow, ARecordingOpenedAgainShowsTheSamePoints) {
    for (const char *name : {"run.csv", "run.db"}) {
        SCOPED_TRACE(name);
        // The silent logger puts failed reads into the recording, which must come back as failures
        // and not as missing rows.
        LoggerSim first, second, silent(Behaviour{Fault::Silent});
        first.SetReadings(ReadingsWithPressure(10026));
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(name));
        const bool csv = path.endsWith(QStringLiteral(".csv"));
        const std::vector<std::string> ports{first.DevicePath(), second.DevicePath(), silent.DevicePath()};

        // Copies of the points, as the window that recorded them is gone before the comparison.
        std::map<SeriesKey, std::vector<SeriesPoint>> recorded;
        {
            MonitorWindow window;
            window.SetReadInterval(kInterval);
            // Started before any logger is added, so the file holds every read that the window's
            // own store sees.
            ASSERT_NO_THROW(window.StartRecording(path));
            for (const auto &port : ports) ASSERT_TRUE(window.AddLogger({QString::fromStdString(port), kChannels}));
            ASSERT_TRUE(QTest::qWaitFor([&] { return PointCount(window, second.DevicePath()) >= 3; }, kTimeoutMs));
            if (!csv) {
                EXPECT_TRUE(LoggerIn(WaitForHistory(window), second.DevicePath()));  // drawn from the store meanwhile
            }
            ASSERT_NO_THROW(window.StopRecording());
            // Taken right after the stop without running the event loop, so no read can slip into
            // the store that the file lacks.
            for (const auto &[key, series] : window.Store().AllSeries()) recorded[key] = series.Points();
            QTest::qWait(2 * kInterval.count());  // reads after the stop stay out of the file
        }

        MonitorWindow window;
        ASSERT_NO_THROW(window.OpenRecording(path));
        const korvex::store::ChartPoints &shown = WaitForHistory(window);
        // The run lasts a few seconds, so the charts draw single reads, which can be compared one
        // to one.
        EXPECT_EQ(shown.resolution, korvex::store::Resolution::Raw);
        ASSERT_EQ(shown.loggers.size(), ports.size());
        for (const auto &[key, points] : recorded) {
            SCOPED_TRACE(key.port.toStdString());
            const auto *logger = LoggerIn(shown, key.port.toStdString());
            ASSERT_TRUE(logger);
            // Chart channels have no lookup by type here, so the position in kChannels is used:
            // type 5 is at index 1. This relies on the file keeping the order in which the
            // channels were read.
            const auto channel = std::ranges::find(kChannels, key.channelType) - kChannels.begin();
            std::vector<korvex::store::ChartPoint> drawn;
            // A failed read is a chart point without a mean, while the series store has no point
            // for it, so these are left out before counting.
            for (const auto &point : logger->channels.at(static_cast<std::size_t>(channel)).points)
                if (point.mean) drawn.push_back(point);
            ASSERT_EQ(drawn.size(), points.size());
            for (std::size_t i = 0; i < points.size(); ++i) {
                EXPECT_EQ(drawn[i].time.time_since_epoch().count(), points[i].msecs);  // milliseconds kept
                // The two values come by different arithmetic, so the last binary digits may
                // differ.
                EXPECT_NEAR(*drawn[i].mean, points[i].value, 1e-9);
            }
        }
        // The silent logger still has a series, but an empty one; at() would throw if the failed
        // reads had not created it.
        EXPECT_TRUE(recorded.at({QString::fromStdString(silent.DevicePath()), 0}).empty());
        if (!csv) continue;
        // With no logger connected, the state comes from the recorded reads, error text and code
        // included.
        EXPECT_EQ(window.LoggerState(QString::fromStdString(silent.DevicePath())),
                  QStringLiteral("not answering: no reply within 508 ms (-21)"));
        EXPECT_EQ(window.LoggerState(QString::fromStdString(first.DevicePath())), QStringLiteral("reading"));

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        EXPECT_TRUE(contents.startsWith(korvex::reader::kCsvHeader.data()));
        // The field between the channel and its unit is empty because a failed read has no value;
        // the code and the error text end the row.
        EXPECT_TRUE(contents.contains(",p,,mbar,,-21,no reply within 508 ms\n"));
        EXPECT_THROW(window.OpenRecording(dir.filePath(QStringLiteral("missing.csv"))), std::runtime_error);
    }
}

// Two days of two loggers at 10 s in a store, drifting well below the
// spike: a one-reading spike on ttyUSB1, ten minutes of failed reads on
// ttyUSB0.
class StoreCharts : public ::testing::Test {
protected:
    // The drift is at most 15 mbar either way, so ordinary readings stay between 985 and 1015 mbar
    // and the spike at 1234.5 is clearly the highest.
    static constexpr std::int16_t kBase = 10000, kDrift = 150, kSpike = 12345;
    static constexpr double kSpikeValue = kSpike * 0.1;  // mbar
    const korvex::reader::ReadingTime kStart{std::chrono::seconds(1'767'225'600)};  // 2026-01-01 00:00 UTC
    const korvex::reader::ReadingTime kSpikeAt = kStart + 30h + 70s;
    const korvex::reader::ReadingTime kGapFrom = kStart + 40h, kGapTo = kGapFrom + 10min;
    const std::string kGapPort = "/dev/ttyUSB0", kSpikePort = "/dev/ttyUSB1";

    void SetUp() override {
        ASSERT_TRUE(directory_.isValid());
        file_ = directory_.filePath(QStringLiteral("readings.db"));
        // Closed at the end of SetUp, so the data is written and the file free before a test opens
        // it.
        korvex::store::Store store(file_.toStdString(), korvex::store::Store::Mode::Write);
        std::vector<std::vector<korvex::reader::Reading>> reads;
        for (auto time = kStart; time < kStart + 48h; time += 10s) {
            auto &read = reads.emplace_back();
            for (const std::string &port : {kGapPort, kSpikePort}) {
                korvex::reader::Reading reading{time, port, "", 0, "", {}};
                const bool failed = port == kGapPort && time >= kGapFrom && time < kGapTo;
                if (failed) reading.result = -21, reading.error = "no reply within 508 ms";
                const double hours = std::chrono::duration<double, std::ratio<3600>>(time - kStart).count();
                // The divisors 3 and 5 give waves of about 19 and 31 hours, so the two loggers
                // draw different curves.
                const auto drift = static_cast<std::int16_t>(kDrift * std::sin(hours / (port == kGapPort ? 3 : 5)));
                // The spike replaces a single reading, and its neighbours follow the drift as
                // usual.
                const std::int16_t value = port == kSpikePort && time == kSpikeAt ? kSpike : kBase + drift;
                reading.channels.push_back({0, failed ? std::nullopt : std::optional(value)});
                read.push_back(reading);
            }
        }
        store.Append(reads);
    }

    // The points drawn after the window shows [from, to).
    const korvex::store::ChartPoints &ShowRange(korvex::reader::ReadingTime from, korvex::reader::ReadingTime to) {
        // Keeps the old points alive while waiting. If they were freed, the new ones could land at
        // the same address and the comparison below would see no change.
        const auto before = window_.HistoryPoints();
        window_.ShowTimeRange(from.time_since_epoch().count(), to.time_since_epoch().count());
        EXPECT_TRUE(QTest::qWaitFor([&] { return window_.HistoryPoints() != before; }, kTimeoutMs));
        return WaitForHistory(window_);
    }

    // The series drawn in the charts: min/max bands and lines through the means.
    std::vector<QAbstractSeries *> Drawn() const {
        std::vector<QAbstractSeries *> series;
        // Searches all child widgets, so the charts are found wherever the layout puts them.
        for (const QChartView *view : window_.findChildren<QChartView *>())
            for (QAbstractSeries *one : view->chart()->series()) series.push_back(one);
        return series;
    }

    QTemporaryDir directory_;
    QString file_;
    // Declared last and so destroyed first: the window lets go of the store before the temporary
    // directory is removed.
    MonitorWindow window_;
};

TEST_F(StoreCharts, ZoomingChangesTheResolutionAndASpikeStaysInTheDrawnBand) {
    window_.resize(1280, 900);
    window_.show();
    ASSERT_NO_THROW(window_.OpenRecording(file_));
    EXPECT_NE(WaitForHistory(window_).resolution, korvex::store::Resolution::Raw);  // two days: rollups
    korvex::gui_test::SaveScreenshotIfAsked(window_, QStringLiteral("korvex_monitor_store.png"));

    const struct {
        const char *name;
        korvex::reader::ReadingTime from, to;
        korvex::store::Resolution expected;
    } cases[] = {{"two days", kStart, kStart + 48h, korvex::store::Resolution::Minute},
                 {"an hour about the spike", kSpikeAt - 30min, kSpikeAt + 30min, korvex::store::Resolution::Raw}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShowRange(c.from, c.to).resolution, c.expected);
        // The spike is looked for in the upper edge of the bands, which carries the maxima. In the
        // two-day view its minute has a mean of only about 1036 mbar, so the lines would not show
        // it.
        double highest = 0;
        for (QAbstractSeries *series : Drawn())
            if (auto *band = qobject_cast<QAreaSeries *>(series))
                for (const QPointF &point : band->upperSeries()->points()) highest = std::max(highest, point.y());
        EXPECT_DOUBLE_EQ(highest, kSpikeValue);
    }
}

// The wheel zooms about the cursor to a finer resolution; dragging right
// shows earlier readings.
TEST_F(StoreCharts, TheWheelZoomsAndDraggingPans) {
    window_.resize(1280, 900);
    window_.show();
    ASSERT_NO_THROW(window_.OpenRecording(file_));
    // Uses at() throughout, so missing loggers, channels or points throw instead of reading past
    // the end.
    const auto firstTime = [](const korvex::store::ChartPoints &points) {
        return points.loggers.at(0).channels.at(0).points.at(0).time;
    };
    WaitForHistory(window_);
    // Holds on to the points drawn before the zoom, so that new ones can be told apart by their
    // address.
    const auto before = window_.HistoryPoints();
    EXPECT_EQ(before->resolution, korvex::store::Resolution::Minute);
    QChartView *view = window_.findChild<QChartView *>();
    ASSERT_TRUE(view);
    // Before the layout is done the plot has no useful size, and its centre would send the wheel
    // event to the wrong place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->chart()->plotArea().width() > 100; }, kTimeoutMs));  // laid out
    const QPointF middle = view->chart()->plotArea().center();
    const auto await = [&](const std::shared_ptr<const korvex::store::ChartPoints> &previous) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return window_.HistoryPoints() != previous; }, kTimeoutMs));
        return window_.HistoryPoints();
    };

    // Qt counts 120 for one notch of a usual wheel, so this is 15 notches in a single event.
    QWheelEvent wheel(middle, view->mapToGlobal(middle.toPoint()), {}, {0, 15 * 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Sent to the viewport, because a graphics view takes its mouse and wheel input there and not
    // on its frame.
    QApplication::sendEvent(view->viewport(), &wheel);
    const auto zoomed = await(before);
    EXPECT_EQ(zoomed->resolution, korvex::store::Resolution::Raw);
    // The cursor is at the middle, 24 h after the start. Zooming about the left edge instead would
    // leave the first point near the start.
    EXPECT_GT(firstTime(*zoomed), kStart + 20h);  // about the middle of the two days

    // The event type's own button is passed as left throughout; `buttons` is what is held down
    // after the event, hence none on release.
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    };
    // A quarter of the plot's width, far enough to count as a drag and to move the range visibly.
    const QPointF right = middle + QPointF(view->chart()->plotArea().width() / 4, 0);
    send(QEvent::MouseButtonPress, middle, Qt::LeftButton);
    send(QEvent::MouseMove, right, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, right, Qt::NoButton);
    const auto panned = await(zoomed);
    // The picture follows the cursor, so moving it right brings earlier times in from the left.
    EXPECT_LT(firstTime(*panned), firstTime(*zoomed));
}

// Each time tick sits where the local clock shows its label, at a round
// time; values are ticked at multiples of a round step; both as wide apart as
// their labels need, at every zoom.
TEST_F(StoreCharts, AxesTickAtRoundTimesAndValues) {
    window_.resize(1280, 900);
    window_.show();
    ASSERT_NO_THROW(window_.OpenRecording(file_));
    WaitForHistory(window_);
    QChartView *view = window_.findChild<QChartView *>();
    ASSERT_TRUE(view);
    // The time ticks are categories of this axis: each label is a category's name, and the tick
    // sits at that category's end.
    auto *time = qobject_cast<QCategoryAxis *>(view->chart()->axes(Qt::Horizontal).value(0));
    const auto *values = qobject_cast<QValueAxis *>(view->chart()->axes(Qt::Vertical).value(0));
    ASSERT_TRUE(time && values);
    // From two days down to ten minutes, so that dates as well as times of day come up as labels.
    for (const std::chrono::minutes span : std::initializer_list<std::chrono::minutes>{48h, 6h, 10min}) {
        SCOPED_TRACE(span.count());
        ShowRange(kStart + 20h, kStart + 20h + span);
        QApplication::processEvents();  // the charts laid out for the new span
        const QStringList labels = time->categoriesLabels();
        ASSERT_GE(labels.size(), 4) << labels.join(' ').toStdString();
        EXPECT_LE(labels.size(), 20);  // about 80 pixels each
        for (const QString &label : labels) {
            // Looks the tick up by its label with the invisible character still in it, because
            // categories are told apart by their text alone.
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(time->endValue(label)));
            const QString shown = QString(label).remove(QChar(0x200B));  // added to tell repeated labels apart
            // Midnight shows its date. Otherwise the length tells the format: "10:17" has 5
            // characters and "10:17:30" has 8.
            const QString format = at.time() == QTime(0, 0) ? QStringLiteral("MM-dd")
                                   : shown.size() > 5      ? QStringLiteral("HH:mm:ss")
                                                           : QStringLiteral("HH:mm");
            // The position, turned into local time, must read as the label says; a tick off by the
            // zone's offset would fail here.
            EXPECT_EQ(shown, at.toString(format));
            EXPECT_EQ(at.time().msec(), 0);
            EXPECT_EQ(at.time().second() % 10, 0);
        }
        const double step = values->tickInterval();
        // Takes the power of ten out of the step: for 0.5 the logarithm is about -0.3, its floor
        // -1, and 0.5 / 0.1 = 5. The comparisons below allow for rounding in pow and the division.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9)
            << step;
        // Ticks are counted from the anchor, so only an anchor of 0 puts them on multiples of the
        // step.
        EXPECT_DOUBLE_EQ(values->tickAnchor(), 0);
        EXPECT_LE((values->max() - values->min()) / step, 20);
    }
}

TEST_F(StoreCharts, FailedReadsAreAGapAndALoggerCanBeHidden) {
    ASSERT_NO_THROW(window_.OpenRecording(file_));
    WaitForHistory(window_);
    // Hides the logger without failed reads, whose unbroken line would otherwise be counted below.
    window_.SetLoggerShown(QString::fromStdString(kSpikePort), false);
    ShowRange(kGapFrom - 30min, kGapTo + 30min);
    std::vector<QLineSeries *> lines;
    for (QAbstractSeries *series : Drawn())
        if (auto *line = qobject_cast<QLineSeries *>(series)) lines.push_back(line);
    // The edges of a min/max band are line series too, but they belong to the area series and are
    // not in the chart's own list.
    ASSERT_EQ(lines.size(), 2u);  // of ttyUSB0 only: before and after its gap
    // Half-open like the gap itself: the read at kGapTo succeeded and belongs to the second line.
    const auto inGap = [&](const QPointF &point) {
        return point.x() >= static_cast<double>(kGapFrom.time_since_epoch().count()) &&
               point.x() < static_cast<double>(kGapTo.time_since_epoch().count());
    };
    for (const QLineSeries *line : lines) EXPECT_TRUE(std::ranges::none_of(line->points(), inGap));
}

// Two loggers whose readings drift, one with a channel of its own: their
// charts and table rows. With KORVEX_SCREENSHOT_DIR set it takes the README's
// picture, over KORVEX_SCREENSHOT_MINUTES minutes.
TEST(MonitorWindow, ShowsEachLoggersChannelsInTheTableAndCharts) {
    auto readings = korvex::sim::PlausibleReadings();
    // The periods differ, so the two loggers' curves do not run in step.
    LoggerSim first(Behaviour{.varyPeriod = 150s}), second(Behaviour{.varyPeriod = 100s});
    readings[0] = 10012;
    readings[6] = 2480;
    second.SetReadings(readings);
    MonitorWindow window;
    window.resize(1280, 900);
    window.show();
    window.SetReadInterval(kInterval);
    ASSERT_TRUE(window.AddLogger({QString::fromStdString(first.DevicePath()), {0, 5, 7}}));
    // Its name from a site file, as text: the newline escaped, the markup
    // shown; its pressure calibrated upside down, so that it shows negative.
    const QString name = QStringLiteral("Fr\"eezer, 2\n<b>x</b>");
    // The calibration turns a pressure of 1001.2 into -1001.2, which the table must show with its
    // sign.
    ASSERT_TRUE(window.AddLogger({QString::fromStdString(second.DevicePath()), {0, 5, 6}, name,
                                  {{0, korvex::reader::Calibration{0, -1}}}}));
    // Waits for channel 6 of the second logger, the one the first logger does not have.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return PointCount(window, first.DevicePath()) >= 3 && PointCount(window, second.DevicePath(), 6) >= 3;
    }, kTimeoutMs));
    // An unset variable reads as 0, so an ordinary run does not wait here.
    QTest::qWait(qEnvironmentVariableIntValue("KORVEX_SCREENSHOT_MINUTES") * 60000);
    window.RefreshCharts();

    const LoggerTable &table = window.Table();
    ASSERT_EQ(table.rowCount(), 2);
    const auto cell = [&](int row, int column) { return table.data(table.index(row, column)).toString(); };
    const struct {
        int row;
        QString port, channel1, channel3;
    } rows[] = {{0, QString::fromStdString(first.DevicePath()), QStringLiteral("p = 10"), QStringLiteral("T = ")},
                {1, QStringLiteral("Fr\"eezer, 2\\x0A<b>x</b> (%1)").arg(QString::fromStdString(second.DevicePath())),
                 QStringLiteral("p = -10"), QStringLiteral("T,RH = ")}};
    // Columns 2 to 4 hold the three channels in the order they were asked for. Only the start of a
    // cell is compared, since the readings drift and the later digits are not known.
    for (const auto &row : rows) {
        EXPECT_EQ(cell(row.row, 0), row.port);
        EXPECT_EQ(cell(row.row, 1), QStringLiteral("reading"));
        EXPECT_TRUE(cell(row.row, 2).startsWith(row.channel1)) << cell(row.row, 2).toStdString();
        EXPECT_TRUE(cell(row.row, 4).startsWith(row.channel3)) << cell(row.row, 4).toStdString();
        EXPECT_FALSE(cell(row.row, 5).isEmpty());
    }
    EXPECT_EQ(window.Store().AllSeries().size(), 6u);  // p, RH and T of one, p, RH and T,RH of the other
    korvex::gui_test::SaveScreenshotIfAsked(window, QStringLiteral("korvex_monitor.png"));
}

// Share of the picture's pixels that differ from its corner's colour.
double InkShare(const QImage &image) {
    // The corner is taken as background. The picture must not be null, as it has no such pixel and
    // its size would make the division 0 / 0; the caller checks this first.
    const QRgb background = image.pixel(0, 0);
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) != background;
    // Multiplies as double, so the pixel count of a large picture cannot overflow an int.
    return static_cast<double>(ink) / (static_cast<double>(image.width()) * image.height());
}

// A site file with a mistake opens no window: every mistake is told as
// korvex check-site tells it, with exit status 2.
TEST(MonitorProgram, ASiteFileWithMistakesIsRefused) {
    QTemporaryDir dir;
    const QString site = dir.filePath(QStringLiteral("site.toml"));
    QFile file(site);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The unknown key begins the third line, which is where the 3:1 in the expected message comes
    // from.
    file.write("[[logger]]\nport = \"/dev/ttyUSB0\"\ncolour = \"red\"\n");
    // Closed so that the buffered text is in the file before the other program reads it.
    file.close();
    QProcess program;
    program.start(QStringLiteral(MONITOR_PROGRAM), {QStringLiteral("--site"), site});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 2);
    const std::string err = program.readAllStandardError().toStdString();  // Qt may say something of its own
    // Searches for the sentence instead of comparing the whole output.
    EXPECT_NE(err.find(site.toStdString() + ":3:1: unknown key \"colour\" in [[logger]]; expected name, port, "
                                            "location, channels, calibration or alarm\n"),
              std::string::npos)
        << err;
}

TEST(MonitorProgram, RendersARecordingWithoutAWindow) {
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("run.csv"));
    {
        korvex::reader::CsvRecording recorder(recording.toStdString());
        const auto start = korvex::reader::ReadingTimeNow() - 600s;
        // Sixty reads per logger, 10 s apart. In the pressure, port[11] is the digit that ends the
        // name; its character code, 48 or 49, sets the two loggers one raw unit apart, so they
        // start at 10048 and 10049.
        for (int second = 0; second < 600; second += 10)
            for (const std::string port : {"/dev/ttyUSB0", "/dev/ttyUSB1"})
                recorder.Write({start + std::chrono::seconds(second), port, korvex::reader::PortIdFromName(port), 0, {},
                                {{0, static_cast<std::int16_t>(10000 + second / 10 + port[11])},
                                 {5, static_cast<std::int16_t>(4500 + second)},
                                 {7, static_cast<std::int16_t>(900 - second / 5)}}});
        // Closed before the program under test opens the file, so that all rows are in it.
        recorder.Close();
    }
    // The output's ending chooses between picture and drawing. The last path lies in a directory
    // that does not exist, so the program must report failure and not end with 0.
    const struct {
        const char *output;
        bool succeeds;
    } cases[] = {{"chart.png", true}, {"chart.svg", true}, {"no/such/dir/chart.png", false}};
    for (const auto &c : cases) {
        QProcess program;
        program.start(QStringLiteral(MONITOR_PROGRAM),
                      {QStringLiteral("--render"), recording, QStringLiteral("--output"), dir.filePath(QString::fromLatin1(c.output))});
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode() == 0, c.succeeds) << c.output << program.readAllStandardError().toStdString();
    }
    const QImage picture(dir.filePath(QStringLiteral("chart.png")));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), 800);
    // An empty picture in one colour would give 0; axes, labels and lines together have to cover
    // more than a hundredth.
    EXPECT_GT(InkShare(picture), 0.01);
    QFile svg(dir.filePath(QStringLiteral("chart.svg")));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("<svg"));
    // Kept for a look by eye only when the variable is set; the test's own directory is removed at
    // the end.
    if (!qEnvironmentVariableIsEmpty("KORVEX_SCREENSHOT_DIR"))
        QFile::copy(dir.filePath(QStringLiteral("chart.png")), qEnvironmentVariable("KORVEX_SCREENSHOT_DIR") + "/monitor_render.png");

    QProcess missing;
    missing.start(QStringLiteral(MONITOR_PROGRAM), {QStringLiteral("--render"), dir.filePath(QStringLiteral("none.csv")),
                                                    QStringLiteral("--output"), dir.filePath(QStringLiteral("x.png"))});
    ASSERT_TRUE(missing.waitForFinished(30000));
    // A recording that cannot be read gives 1, apart from the 2 for a site file with mistakes, so
    // scripts can tell them apart.
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_TRUE(missing.readAllStandardError().contains("korvex-monitor: "));
}

}  // namespace
