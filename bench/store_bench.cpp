// The store at the scale of a month of 50 loggers at 1 s.
//
//   store_bench fill FILE [DAYS [LOGGERS]]   generates the month into FILE (once; it takes a while)
//   store_bench measure FILE [KORVEX]        the figures, on a filled FILE
//
// Values drift slowly; about one read in 5000 fails; each logger has one
// one-reading spike a day, which the month's chart points must show.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "store/chart_points.h"
#include "store/store.h"

namespace {

using namespace korvex::store;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t kMonthStart = 1767225600;  // 2026-01-01 00:00:00 UTC, in s
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDefaultDays = 31;
constexpr int kDefaultLoggers = 50;
// Each read covers one second, so a full batch holds ten minutes.
constexpr std::int64_t kReadsPerTransaction = 600;
// Far above the swing of 80 and the noise of 3 that Drifting gives the first channel, so a spike
// cannot be mistaken for drift.
constexpr std::int16_t kSpikeHeight = 3000;
constexpr std::int64_t kColumns = 2000;
constexpr int kLiveLoggers = 200;
constexpr int kLiveReads = 300;
// The position in this list is the channel number used by Generated and by the tables in Drifting,
// so the three must keep the same order and length.
constexpr std::int32_t kTypes[] = {0, 5, 7};

// A fixed mixing of bits with no state: the same input gives the same output in every run. That
// lets measure work out again which reads failed and where the spikes lie, without a record from
// fill.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The logger number sits above bit 40 and the seconds used here stay far below 2^40, so two
// different pairs never give the same input to Mix.
std::uint64_t Hash(int logger, std::int64_t second) { return Mix(static_cast<std::uint64_t>(logger) << 40 ^ second); }
bool Failed(int logger, std::int64_t second) { return Hash(logger, second) % 5000 == 0; }
// Gives one second within the given day, counted from kMonthStart. The remainder is at most 86399,
// so it cannot run over into the next day.
std::int64_t SpikeSecond(int logger, std::int64_t day) {
    return kMonthStart + day * kSecondsPerDay + static_cast<std::int64_t>(Mix(Hash(logger, day)) % kSecondsPerDay);
}

// A slow sine around a base value, with noise from -3 to 3. The first channel stays within 10047
// to 10213, and even with a spike of 3000 added it fits into 16 bits.
std::int16_t Drifting(int logger, std::int64_t second, int channel) {
    static constexpr double kBase[] = {10130, 4500, 880};
    static constexpr double kSwing[] = {80, 1500, 60};
    // From 5 to 13 hours, depending on logger and channel. It divides the time inside the sine, so
    // a full swing takes 2 pi times as long, about 31 to 82 hours.
    const double period = 3600.0 * (5 + logger % 7 + channel);
    const double noise = static_cast<double>(Hash(logger * 3 + channel, second) % 7) - 3;
    return static_cast<std::int16_t>(kBase[channel] + kSwing[channel] * std::sin(second / period + logger) + noise);
}

// day must be the number of the day that holds second, counted from kMonthStart, or the spike of
// that day is missed.
Reading Generated(int logger, std::int64_t second, std::int64_t day) {
    Reading reading;
    reading.time = ReadingTime(seconds(second));
    reading.port = "/dev/ttyUSB" + std::to_string(logger);
    reading.portId = "usb-FTDI_bench_" + std::to_string(logger) + "-if00-port0";
    if (Failed(logger, second)) {
        reading.result = -5;
        reading.error = "the logger did not answer in time";
    }
    // A failed read still lists its three channels, but with no value in them.
    for (int channel = 0; channel < 3; ++channel) {
        std::optional<std::int16_t> raw;
        if (reading.Succeeded()) raw = Drifting(logger, second, channel);
        if (raw && channel == 0 && second == SpikeSecond(logger, day)) *raw += kSpikeHeight;
        reading.channels.push_back({kTypes[channel], raw});
    }
    return reading;
}

// The monotonic clock does not jump when the system time is set, so differences between two calls
// are true durations.
double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double CpuNow() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Linux gives ru_maxrss in kB. It is the peak since the process began and never falls, so where it
// is read decides what it covers.
long PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int Fill(const char *file, std::int64_t days, int loggers) {
    const double started = Now();
    Store store(file, Store::Mode::Write);
    std::vector<std::vector<Reading>> reads;
    const std::int64_t end = kMonthStart + days * kSecondsPerDay;
    for (std::int64_t second = kMonthStart; second < end; ++second) {
        const std::int64_t day = (second - kMonthStart) / kSecondsPerDay;
        auto &read = reads.emplace_back();
        for (int logger = 0; logger < loggers; ++logger) read.push_back(Generated(logger, second, day));
        // Goes on collecting until the batch is full; the second condition lets the last second
        // through, so a final short batch is stored too.
        if (static_cast<std::int64_t>(reads.size()) < kReadsPerTransaction && second + 1 < end) continue;
        store.Append(reads);
        reads.clear();
        // A day is 86400 / 600 = 144 full batches, so each day's end falls on a stored batch and
        // this test sees it. A batch size that does not divide the day would lose most of these
        // messages.
        if ((second - kMonthStart + 1) % kSecondsPerDay == 0)
            std::fprintf(stderr, "day %lld done after %.0f s\n", static_cast<long long>(day + 1), Now() - started);
    }
    std::printf("filled %s: %lld days of %d loggers in %.0f s\n", file, static_cast<long long>(days), loggers,
                Now() - started);
    return 0;
}

struct SpanCase {
    const char *name;
    std::int64_t from;  // s
    std::int64_t length;
};

std::size_t PointCount(const ChartPoints &points) {
    std::size_t count = 0;
    for (const auto &logger : points.loggers)
        for (const auto &channel : logger.channels) count += channel.points.size();
    return count;
}

// The switch names each value and has no default, so a compiler can warn when a new resolution is
// not handled here.
const char *ResolutionName(Resolution resolution) {
    switch (resolution) {
    case Resolution::Raw: return "raw";
    case Resolution::Minute: return "1m";
    case Resolution::Hour: return "1h";
    case Resolution::Auto: break;
    }
    return "auto";
}

// Every spike of the month is the maximum of the month's point that holds it.
int CountHiddenSpikes(const ChartPoints &month, std::int64_t days, int loggers) {
    int hidden = 0;
    for (const ChartLogger &logger : month.loggers) {
        // Undoes the naming in Generated: /dev/ttyUSB12 gives 12, the number needed to work out
        // this logger's spikes again.
        const int index = std::stoi(logger.port.substr(std::string("/dev/ttyUSB").size()));
        // MeasureLive writes loggers up to number 199 into the same file; those beyond the month's
        // own have no spikes to look for.
        if (index >= loggers) continue;
        const auto &points = logger.channels.at(0).points;
        for (std::int64_t day = 0; day < days; ++day) {
            const std::int64_t second = SpikeSecond(index, day);
            // A read that failed stored no value, so the spike due in that second does not exist
            // and cannot be hidden.
            if (Failed(index, second)) continue;
            const ReadingTime time{seconds(second)};
            // Finds the first point later than the spike, so the one before it holds the spike:
            // with points at 0, 60 and 120 s, a spike at 75 s belongs to the one at 60. The points
            // must be in order of time.
            auto after = std::upper_bound(points.begin(), points.end(), time,
                                          [](ReadingTime t, const ChartPoint &p) { return t < p.time; });
            // Chart values are a tenth of the raw ones, so the spike is scaled before comparing.
            // The margin of 0.05 below is half a raw step, room enough for rounding in floating
            // point.
            const double spike = (Drifting(index, second, 0) + kSpikeHeight) * 0.1;
            if (after == points.begin() || !std::prev(after)->max || *std::prev(after)->max < spike - 0.05) ++hidden;
        }
    }
    return hidden;
}

// days and loggers must be those the file was filled with, since the spike check and the bytes per
// reading are worked out from them and not read from the file.
int Measure(const char *file, const char *korvex, std::int64_t days, int loggers) {
    const double opened = Now();
    Store store(file, Store::Mode::Read);
    std::printf("| what | figure |\n|---|---|\n");
    std::printf("| open the store | %.1f ms |\n", (Now() - opened) * 1e3);
    // Noon of the middle day: 31 / 2 is cut to 15, so 15 whole days and 12 hours after the start.
    // Going back half a day from there makes the day span run from midnight to midnight.
    const std::int64_t middle = kMonthStart + days / 2 * kSecondsPerDay + 12 * 3600;
    const SpanCase spans[] = {{"month", kMonthStart, days * kSecondsPerDay},
                              {"day", middle - kSecondsPerDay / 2, kSecondsPerDay},
                              {"hour", middle, 3600},
                              {"minute", middle, 60}};
    int hidden = -1;
    for (const SpanCase &span : spans) {
        const double started = Now(), cpuStarted = CpuNow();
        const ChartRequest request{{}, ReadingTime(seconds(span.from)), ReadingTime(seconds(span.from + span.length)),
                                   kColumns};
        const ChartPoints points = FindChartPoints(store, request);
        std::printf("| points of a %s, %d loggers x 3 channels, %lld columns | %.0f ms (CPU %.0f ms; %s, %zu points) |\n",
                    span.name, loggers, static_cast<long long>(kColumns), (Now() - started) * 1e3,
                    (CpuNow() - cpuStarted) * 1e3, ResolutionName(points.resolution), PointCount(points));
        // Only the month's points are checked for spikes, as the shorter spans do not cover every
        // day.
        if (span.length == days * kSecondsPerDay) hidden = CountHiddenSpikes(points, days, loggers);
    }
    std::printf("| peak RSS of opening and all four spans | %ld MB |\n", PeakRssMb());
    std::printf("| one-reading spikes hidden in the month's points | %d of %lld |\n", hidden,
                static_cast<long long>(days * loggers));
    const StoreSummary summary = store.Summarize();
    // For 31 days of 50 loggers this is 133920000 readings, failed ones included.
    const double readings = static_cast<double>(days * kSecondsPerDay * loggers);
    std::printf("| store size | %.2f GB, %.1f bytes per reading (one read of one logger, 3 channels) |\n",
                summary.bytes / 1e9, summary.bytes / readings);

    // The command runs as a process of its own, so its start-up is part of the time, while its
    // memory is not in the peak printed above.
    if (korvex) {
        const std::string command = std::string(korvex) + " history " + file + " --resolution auto > /dev/null";
        const double started = Now();
        const int status = std::system(command.c_str());
        std::printf("| `korvex history --resolution auto` of the month | %.0f ms (exit %d) |\n", (Now() - started) * 1e3,
                    status);
    }
    return 0;
}

// A live read of 200 loggers into the month's store, after its end.
int MeasureLive(const char *file) {
    Store store(file, Store::Mode::Write);
    // The reads are stamped one second apart from now on, but stored one after another without
    // waiting.
    const std::int64_t start = std::time(nullptr);
    double total = 0, worst = 0;
    for (int read = 0; read < kLiveReads; ++read) {
        std::vector<Reading> readings;
        for (int logger = 0; logger < kLiveLoggers; ++logger) readings.push_back(Generated(logger, start + read, 0));
        // The readings are made before the clock is read, so only Append is measured. CPU time
        // leaves out the wait for the disk.
        const double before = CpuNow();
        store.Append(readings);
        const double cpu = CpuNow() - before;
        total += cpu;
        worst = std::max(worst, cpu);
    }
    std::printf("| live read of %d loggers stored, CPU per read | %.2f ms mean, %.2f ms worst of %d |\n", kLiveLoggers,
                total / kLiveReads * 1e3, worst * 1e3, kLiveReads);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: store_bench fill FILE [DAYS [LOGGERS]] | measure FILE [KORVEX]\n");
        return 2;
    }
    const std::string command = argv[1];
    try {
        if (command == "fill")
            return Fill(argv[2], argc > 3 ? std::atoll(argv[3]) : kDefaultDays, argc > 4 ? std::atoi(argv[4]) : kDefaultLoggers);
        if (command == "measure") {
            const int status = Measure(argv[2], argc > 3 ? argv[3] : nullptr, kDefaultDays, kDefaultLoggers);
            // Must follow Measure, because it adds 300 x 200 = 60000 readings to the file, which
            // would otherwise change the store size just reported.
            return status != 0 ? status : MeasureLive(argv[2]);
        }
    } catch (const StoreError &error) {
        // Errors from the store end the run with 1, while a wrong command line gives 2.
        std::fprintf(stderr, "store_bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "store_bench: no command %s\n", command.c_str());
    return 2;
}
