// korvex-monitor under load: many simulated loggers (each a logger_sim
// process, so that their work is not counted) read at 1 s by the window,
// offscreen. Prints whether the interval is kept, the window's CPU use and
// its memory, then the memory a day of readings at 1 s takes in the charts'
// store.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "monitor/monitor_window.h"
#include "monitor/series_store.h"
#include "reader/port_id.h"

namespace {

using namespace korvex::monitor;

constexpr auto kInterval = std::chrono::milliseconds(1000);

// User plus system time of this process with all its threads. RUSAGE_SELF leaves child processes
// out, so the logger_sim processes do not count.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory in MiB.
double ResidentMiB() {
    // The VmRSS line gives a number in kB. stod skips the blanks before it and stops at the unit,
    // and dividing by 1024 turns kB into MiB.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

// The gaps are in milliseconds. points counts every point of the series looked at, including the
// first two, which give no gap.
struct Gaps {
    double mean = 0, worst = 0;
    std::size_t points = 0;
};

// Start-to-start gaps of every pressure series, from its third point on
// (the first read opens the port).
Gaps GapsOf(const SeriesStore &store) {
    Gaps gaps;
    double sum = 0;
    std::size_t count = 0;
    for (const auto &[key, series] : store.AllSeries()) {
        // One channel type is enough: counting a logger's other channels too would enter the same
        // read several times.
        if (key.channelType != 0) continue;
        const auto points = series.Points();
        gaps.points += points.size();
        // Points at 0, 1200, 2200 and 3210 ms give the gaps 1000 and 1010, so a mean of 1005 and a
        // worst of 1010; the 1200 after the first read is left out.
        for (std::size_t i = 2; i < points.size(); ++i) {
            const double gap = static_cast<double>(points[i].msecs - points[i - 1].msecs);
            sum += gap;
            ++count;
            gaps.worst = std::max(gaps.worst, gap);
        }
    }
    // Without a series of three points there is no gap, and the mean stays 0 instead of dividing
    // by zero.
    gaps.mean = count ? sum / static_cast<double>(count) : 0;
    return gaps;
}

void LiveRun(int loggers, int seconds) {
    std::vector<std::unique_ptr<QProcess>> simulators;
    std::vector<QString> ports;
    for (int i = 0; i < loggers; ++i) {
        auto simulator = std::make_unique<QProcess>();
        simulator->start(QStringLiteral(LOGGER_SIM_PROGRAM), {QStringLiteral("--vary"), QStringLiteral("60")});
        if (!simulator->waitForReadyRead(5000)) std::fprintf(stderr, "logger_sim %d did not start\n", i);
        // The first line a simulator prints is taken as the name of its port; trimming removes the
        // line end.
        ports.push_back(QString::fromUtf8(simulator->readLine()).trimmed());
        simulators.push_back(std::move(simulator));
    }
    // Taken once the simulators run but before the window exists, so the difference from the later
    // figure is what the window and its data take.
    const double memoryBefore = ResidentMiB();
    {
        // The inner block destroys the window before the simulators are stopped below, so it does
        // not go on reading from loggers that are going away.
        MonitorWindow window;
        window.show();
        window.SetReadInterval(kInterval);
        for (const QString &port : ports) window.AddLogger({port});
        // Read after the loggers are added, which keeps building the window out of the CPU figure.
        const double cpuBefore = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // The window works through Qt events, so a local event loop runs until the timer ends it;
        // main never calls exec on the application.
        QEventLoop run;
        QTimer::singleShot(seconds * 1000, &run, &QEventLoop::quit);
        run.exec();
        const double cpu = CpuSeconds() - cpuBefore, elapsed = static_cast<double>(wall.elapsed()) / 1000;
        const Gaps gaps = GapsOf(window.Store());
        std::printf("%d loggers at %lld ms for %.0f s: %zu reads, interval mean %.1f ms, worst %.0f ms\n", loggers,
                    static_cast<long long>(kInterval.count()), elapsed, gaps.points, gaps.mean, gaps.worst);
        // 3 s of CPU in 60 s print as 5 %. Several busy threads can take the figure above 100 %.
        std::printf("window process CPU: %.1f %% of one core; resident memory %.1f MiB (%.1f MiB before the window)\n",
                    100 * cpu / elapsed, ResidentMiB(), memoryBefore);
    }
    for (auto &simulator : simulators) {
        simulator->terminate();
        simulator->waitForFinished(5000);
    }
}

// A day at 1 s of `loggers` loggers with three channels, straight into the store.
void DayInTheStore(int loggers) {
    const double before = ResidentMiB();
    SeriesStore store;
    const korvex::reader::ReadingTime start = korvex::reader::ReadingTimeNow();
    constexpr int kSecondsPerDay = 24 * 3600;
    std::vector<korvex::reader::Reading> readings;
    for (int logger = 0; logger < loggers; ++logger) {
        const std::string port = "/dev/ttyUSB" + std::to_string(logger);
        // One reading per logger is built beforehand and then changed in place, so the long loop
        // does not build port names again.
        readings.push_back({start, port, korvex::reader::PortIdFromName(port), 0, {}, {{0, 0}, {5, 4523}, {7, 921}}});
    }
    for (int second = 0; second < kSecondsPerDay; ++second)
        for (korvex::reader::Reading &reading : readings) {
            reading.time = start + std::chrono::seconds(second);
            // Runs from 10000 to 10099 and starts over, so this channel differs from each second
            // to the next while the other two stay constant.
            reading.channels[0].raw = static_cast<std::int16_t>(10000 + second % 100);
            store.Add(reading);
        }
    std::size_t points = 0;
    for (const auto &[key, series] : store.AllSeries()) points += series.PointCount();
    // The full number is seconds x loggers x channels: 86400 x 50 x 3 = 12960000 for the default
    // 50 loggers.
    std::printf("a day at 1 s of %d loggers in the store: %zu points kept of %d, %.1f MiB more resident memory\n",
                loggers, points, kSecondsPerDay * loggers * 3, ResidentMiB() - before);
}

}  // namespace

int main(int argc, char **argv) {
    // Has to come before the QApplication, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int loggers = argc > 1 ? std::atoi(argv[1]) : 50;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    LiveRun(loggers, seconds);
    DayInTheStore(loggers);
    return 0;
}
