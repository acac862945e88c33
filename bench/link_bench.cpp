// link_bench: how close TxRx comes to the wire's own floor on a pty, what one
// TxRx costs in heap allocations, system calls and CPU time, with the reply
// coming at once and at the pace of a 9600-baud line, and when a silent logger
// gives up. Prints a Markdown table.
//
// The floor and TxRx run in short interleaved blocks (the order swapped from
// block to block), each against its own simulated logger, so that both see
// the same machine load; a pair of blocks gives one ratio of their medians.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/allocation_counter.h"
#include "korvex_1.h"
#include "sim/logger_sim.h"

namespace {

using bench::allocations;
using bench::counting;

// Counted like the allocations: on the measuring thread while switched on.
thread_local long systemCalls = 0;

// Each wrapper below calls this before it passes the call on, so a call that fails counts as well.
void CountSystemCall() { if (counting) ++systemCalls; }

// RTLD_NEXT looks past this program's own definition to the next one in search order, which is
// libc's. A plain call by name would come back to the wrapper and recurse without end.
template <typename Fn>
Fn Next(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" {
// Every libc entry point that a serial backend may use on the request path;
// each is one system call.
int poll(struct pollfd *fds, nfds_t count, int timeout) {
    CountSystemCall();
    // The lookup runs on the first call only; later calls reuse the stored pointer, which keeps
    // the wrapper's own cost in the timings small.
    static auto next = Next<int (*)(struct pollfd *, nfds_t, int)>("poll");
    return next(fds, count, timeout);
}
int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout, const sigset_t *mask) {
    CountSystemCall();
    static auto next = Next<int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *)>("ppoll");
    return next(fds, count, timeout, mask);
}
ssize_t read(int fd, void *buffer, size_t length) {
    CountSystemCall();
    static auto next = Next<ssize_t (*)(int, void *, size_t)>("read");
    return next(fd, buffer, length);
}
ssize_t write(int fd, const void *buffer, size_t length) {
    CountSystemCall();
    static auto next = Next<ssize_t (*)(int, const void *, size_t)>("write");
    return next(fd, buffer, length);
}
int tcflush(int fd, int queues) {
    CountSystemCall();
    static auto next = Next<int (*)(int, int)>("tcflush");
    return next(fd, queues);
}
int tcdrain(int fd) {
    CountSystemCall();
    static auto next = Next<int (*)(int)>("tcdrain");
    return next(fd);
}
int ioctl(int fd, unsigned long request, ...) {
    CountSystemCall();
    va_list arguments;
    va_start(arguments, request);
    // C++ cannot hand variable arguments on as they came, so the third one is taken as a pointer
    // and passed to libc's ioctl as an ordinary parameter.
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    static auto next = Next<int (*)(int, unsigned long, void *)>("ioctl");
    return next(fd, request, argument);
}
int nanosleep(const struct timespec *request, struct timespec *left) {
    CountSystemCall();
    static auto next = Next<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
    return next(request, left);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request, struct timespec *left) {
    CountSystemCall();
    static auto next = Next<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>("clock_nanosleep");
    return next(clock, flags, request, left);
}
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSilentRounds = 5;
// At this pace an 8-byte reply takes 8 / 960 s, about 8.3 ms, which swamps the microseconds of the
// software on either side.
constexpr unsigned kWireBytesPerSecond = 960;  // 9600 baud, 10 bits a character
const std::uint8_t kPreparatory[8] = {0x86, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x79};

// One column of the table. A bytesPerSecond of 0 means the reply is not paced, and
// systemCallTarget is the highest mean number of calls per TxRx for which main still returns 0.
struct Scenario {
    const char *name;
    unsigned bytesPerSecond;  // how the simulated logger paces its reply
    int blocks;
    int exchangesPerBlock;
    double systemCallTarget;
};
// The first row gives 50 x 40 = 2000 exchanges of each kind, the paced one 20 x 10 = 200, since
// each of those waits for the line. main pairs results with these rows by index, so the order must
// stay the same in both.
const Scenario kScenarios[] = {
    {"reply at once", 0, 50, 40, 6},
    {"reply at 9600 baud", kWireBytesPerSecond, 20, 10, 7},
};

double Microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// The clock covers the calling thread alone, so time spent waiting for a reply, or work done on
// other threads, adds nothing. For example, 2 s and 500 ns become 2000000.5.
double ThreadCpuMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The sample below which `fraction` of the samples lie.
double Quantile(std::vector<double> samples, double fraction) {
    // The samples came by value, so sorting leaves the caller's vector in the order of
    // measurement.
    std::sort(samples.begin(), samples.end());
    // Adding 0.5 before the cut rounds to the nearest index: of 2000 samples the 0.99 quantile is
    // index 1979 (1979.51 cut), and of 40 samples the median is index 20, the upper of the middle
    // two. At least one sample is needed, as size() - 1 wraps round for an empty vector.
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5)];
}
double Median(const std::vector<double> &samples) { return Quantile(samples, 0.5); }

// Wall-clock and CPU time of a run of exchanges.
struct Samples {
    std::vector<double> wallUs;
    double cpuUs = 0;
    // Both kinds of exchange end here, so the cost of reading the clocks weighs on both alike. The
    // wall clock is read first, which keeps the closing CPU clock read and any growth of the
    // vector out of the wall time.
    void Add(Clock::time_point start, double cpuStart) {
        wallUs.push_back(Microseconds(Clock::now() - start));
        cpuUs += ThreadCpuMicroseconds() - cpuStart;
    }
};

// Raw mode stops the terminal layer from echoing, translating or holding back bytes until a
// newline, any of which would spoil a binary exchange. A failed open comes back as a negative
// descriptor, which Measure tests.
int OpenRawDevice(const char *device) {
    const int fd = open(device, O_RDWR | O_NOCTTY);
    termios settings;
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

// The floor: the same 8-byte write and 8-byte read done directly on a device.
void RawRoundTrips(int fd, int count, Samples &samples) {
    // The write, poll and read in this loop go through the wrappers above too, but counting is off
    // here, so they do not add to the figures of TxRx.
    for (int round = 0; round < count; ++round) {
        std::uint8_t reply[8];
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMicroseconds();
        (void)!write(fd, kPreparatory, sizeof kPreparatory);
        // A paced reply may arrive in several pieces, so the loop gathers them until all 8 bytes
        // are in.
        for (std::size_t got = 0; got < sizeof reply;) {
            pollfd entry{fd, POLLIN, 0};
            ::poll(&entry, 1, 1000);
            // Asking only for what is still missing keeps the read inside the buffer: after 3
            // bytes it asks for 5, stored from index 3 on.
            const ssize_t received = read(fd, reply + got, sizeof reply - got);
            if (received > 0) got += static_cast<std::size_t>(received);
        }
        samples.Add(start, cpuStart);
    }
}

// Talks to slot 0, which must have been opened before. The seven output bytes are dropped, since
// the callers need only the time taken and the result code.
std::int32_t SendPreparatory() {
    std::uint8_t r[7];
    return TxRx(0, 6, 3, 0, 255, 255, 0, 0, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6]);
}

// Totals over all blocks of a scenario; the table divides the first two by the number of
// exchanges.
struct TxRxCounts {
    long allocations = 0;
    long systemCalls = 0;
    int failures = 0;
};

void TxRxRoundTrips(int count, Samples &samples, TxRxCounts &counts) {
    for (int round = 0; round < count; ++round) {
        // The counters start from zero for each exchange and are added to the totals after it, so
        // nothing counted elsewhere gets in.
        allocations = systemCalls = 0;
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMicroseconds();
        counting = true;
        const std::int32_t result = SendPreparatory();
        // Counting must stop before samples.Add, whose push_back may allocate and would then be
        // charged to TxRx.
        counting = false;
        samples.Add(start, cpuStart);
        counts.allocations += allocations;
        counts.systemCalls += systemCalls;
        if (result != KORVEX_OK) ++counts.failures;
    }
}

// raw and txrx pool the samples of all blocks for the medians and the p99, while blockRatios keeps
// one value per block. exchanges is the number for each kind, not for both together.
struct ScenarioFigures {
    Samples raw, txrx;
    std::vector<double> blockRatios;
    TxRxCounts counts;
    int exchanges = 0;
};

ScenarioFigures Measure(const Scenario &scenario) {
    const korvex::sim::Behaviour paced{korvex::sim::Fault::None, scenario.bytesPerSecond};
    korvex::sim::LoggerSim rawLogger(paced), libraryLogger(paced);
    ScenarioFigures figures;
    const int raw = OpenRawDevice(rawLogger.DevicePath().c_str());
    if (raw < 0 || OpenComport(0, libraryLogger.DevicePath().c_str()) != KORVEX_OK) {
        std::fprintf(stderr, "link_bench: cannot open the simulated loggers\n");
        std::exit(1);
    }
    for (int block = 0; block < scenario.blocks; ++block) {
        // Fresh samples per block let the ratio below compare only exchanges that ran next to each
        // other.
        Samples rawBlock, txrxBlock;
        // Even blocks start with the raw kind and odd ones with TxRx, so a steady drift in machine
        // load does not always favour the same side.
        const bool rawFirst = block % 2 == 0;
        if (rawFirst) RawRoundTrips(raw, scenario.exchangesPerBlock, rawBlock);
        TxRxRoundTrips(scenario.exchangesPerBlock, txrxBlock, figures.counts);
        if (!rawFirst) RawRoundTrips(raw, scenario.exchangesPerBlock, rawBlock);
        // With block medians of 30 us for TxRx and 20 us for raw, for instance, the ratio kept is
        // 1.5.
        figures.blockRatios.push_back(Median(txrxBlock.wallUs) / Median(rawBlock.wallUs));
        for (auto [from, to] : {std::pair{&rawBlock, &figures.raw}, std::pair{&txrxBlock, &figures.txrx}}) {
            to->wallUs.insert(to->wallUs.end(), from->wallUs.begin(), from->wallUs.end());
            to->cpuUs += from->cpuUs;
        }
    }
    figures.exchanges = scenario.blocks * scenario.exchangesPerBlock;
    // Slot 0 has to be free again, because the next scenario and SilentTimeouts open it for
    // loggers of their own.
    CloseComport(0);
    close(raw);
    return figures;
}

// Gives the time of each unanswered exchange in milliseconds. An empty result means that the port
// did not open, which main reports as an error.
std::vector<double> SilentTimeouts() {
    korvex::sim::LoggerSim logger({korvex::sim::Fault::Silent});
    std::vector<double> samples;
    if (OpenComport(0, logger.DevicePath().c_str()) != KORVEX_OK) return samples;
    for (int round = 0; round < kSilentRounds; ++round) {
        const auto start = Clock::now();
        SendPreparatory();
        samples.push_back(Microseconds(Clock::now() - start) / 1000);
    }
    CloseComport(0);
    return samples;
}

// The counters must see what surely happens, or a 0 means nothing.
bool CountersWork() {
    allocations = systemCalls = 0;
    counting = true;
    // This asks for the vector object and for its buffer, but the language lets a compiler leave
    // out such allocations, hence the test for at least one instead of exactly two.
    delete new std::vector<int>(1);
    (void)!write(-1, nullptr, 0);
    counting = false;
    // The write to descriptor -1 fails in the kernel but has passed the wrapper once, so exactly
    // one call must show.
    return allocations >= 1 && systemCalls == 1;
}

// Prints one line of the table, with a cell for each scenario in the order of the header. A plain
// function pointer is enough for format because the lambdas passed in capture nothing; a cell
// longer than 95 characters is cut.
void PrintRow(const char *measure, const ScenarioFigures (&all)[2], const char *target,
              int (*format)(char *, std::size_t, const ScenarioFigures &)) {
    std::printf("| %s |", measure);
    for (const ScenarioFigures &figures : all) {
        char cell[96];
        format(cell, sizeof cell, figures);
        std::printf(" %s |", cell);
    }
    std::printf(" %s |\n", target);
}

}  // namespace

int main() {
    if (!CountersWork()) {
        std::fprintf(stderr, "link_bench: the counters do not see allocations or system calls\n");
        return 1;
    }
    // The elements of a braced list are evaluated from left to right, so the two scenarios run one
    // after the other, as they must, sharing slot 0.
    const ScenarioFigures all[2] = {Measure(kScenarios[0]), Measure(kScenarios[1])};
    const std::vector<double> silent = SilentTimeouts();
    if (silent.empty()) {
        std::fprintf(stderr, "link_bench: cannot open the silent logger\n");
        return 1;
    }

    std::printf("| measure | %s | %s | target |\n|---|---|---|---|\n", kScenarios[0].name, kScenarios[1].name);
    PrintRow("exchanges of each kind (blocks x exchanges, interleaved)", all, "", [](char *c, std::size_t n, const ScenarioFigures &f) {
        // The second number is worked out from the pooled samples: 2000 samples in 50 blocks give
        // 40.
        return std::snprintf(c, n, "%zu x %zu", f.blockRatios.size(), f.raw.wallUs.size() / f.blockRatios.size());
    });
    PrintRow("raw write+read of 8 bytes, median / p99", all, "", [](char *c, std::size_t n, const ScenarioFigures &f) {
        return std::snprintf(c, n, "%.1f / %.1f us", Median(f.raw.wallUs), Quantile(f.raw.wallUs, 0.99));
    });
    PrintRow("`TxRx` 6/3, median / p99", all, "", [](char *c, std::size_t n, const ScenarioFigures &f) {
        return std::snprintf(c, n, "%.1f / %.1f us", Median(f.txrx.wallUs), Quantile(f.txrx.wallUs, 0.99));
    });
    PrintRow("`TxRx` / raw, median of pairwise block ratios", all, "<= 1.5", [](char *c, std::size_t n, const ScenarioFigures &f) {
        return std::snprintf(c, n, "%.2f", Median(f.blockRatios));
    });
    PrintRow("CPU time per exchange, raw / `TxRx`", all, "", [](char *c, std::size_t n, const ScenarioFigures &f) {
        return std::snprintf(c, n, "%.1f / %.1f us", f.raw.cpuUs / f.exchanges, f.txrx.cpuUs / f.exchanges);
    });
    PrintRow("system calls per `TxRx`", all, "<= 6 at once, <= 7 at 9600 baud", [](char *c, std::size_t n, const ScenarioFigures &f) {
        return std::snprintf(c, n, "%.2f", static_cast<double>(f.counts.systemCalls) / f.exchanges);
    });
    PrintRow("heap allocations per `TxRx`", all, "0", [](char *c, std::size_t n, const ScenarioFigures &f) {
        return std::snprintf(c, n, "%.2f", static_cast<double>(f.counts.allocations) / f.exchanges);
    });
    PrintRow("failed `TxRx`", all, "0", [](char *c, std::size_t n, const ScenarioFigures &f) {
        return std::snprintf(c, n, "%d", f.counts.failures);
    });
    // The silent logger belongs to neither scenario, so its figures fill the first column and the
    // second stays blank.
    std::printf("| silent logger to -21 (min / median / max of %d) | %.1f / %.1f / %.1f ms | | 508-520 ms |\n",
                kSilentRounds, *std::min_element(silent.begin(), silent.end()), Median(silent),
                *std::max_element(silent.begin(), silent.end()));

    // The exit status rests on failed exchanges and system calls; the other rows are for reading.
    // In the paced scenario 1400 calls in 200 exchanges make 7.00, which still passes.
    bool withinTargets = true;
    for (std::size_t i = 0; i < std::size(all); ++i)
        withinTargets = withinTargets && all[i].counts.failures == 0 &&
                        static_cast<double>(all[i].counts.systemCalls) / all[i].exchanges <= kScenarios[i].systemCallTarget;
    return withinTargets ? 0 : 1;
}
