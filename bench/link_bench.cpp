// link_bench: how close TxRx comes to the wire's own floor on a pty, what one
// TxRx costs in heap allocations and system calls, and when a silent logger
// gives up. Prints a Markdown table.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "korvex_1.h"
#include "logger_sim.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

namespace {

// Counting happens only on the measuring thread, only while it is switched on;
// the simulator's own thread allocates freely.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long systemCalls = 0;

void CountAllocation() { if (counting) ++allocations; }
void CountSystemCall() { if (counting) ++systemCalls; }

template <typename Fn>
Fn Next(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" {
void *malloc(size_t size) { CountAllocation(); return __libc_malloc(size); }
void *calloc(size_t count, size_t size) { CountAllocation(); return __libc_calloc(count, size); }
void *realloc(void *block, size_t size) { CountAllocation(); return __libc_realloc(block, size); }

// The libc entry points the library's POSIX backend uses on the request path.
int poll(struct pollfd *fds, nfds_t count, int timeout) {
    CountSystemCall();
    static auto next = Next<int (*)(struct pollfd *, nfds_t, int)>("poll");
    return next(fds, count, timeout);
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
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    static auto next = Next<int (*)(int, unsigned long, void *)>("ioctl");
    return next(fd, request, argument);
}
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 2000;
constexpr int kSilentRounds = 5;
const std::uint8_t kPreparatory[8] = {0x86, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x79};

double Microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The floor: the same 8-byte write and 8-byte read done directly on the device.
std::vector<double> RawRoundTrips(const char *device) {
    const int fd = open(device, O_RDWR | O_NOCTTY);
    termios settings;
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    std::vector<double> samples;
    for (int round = 0; round < kRounds; ++round) {
        std::uint8_t reply[8];
        const auto start = Clock::now();
        (void)!write(fd, kPreparatory, sizeof kPreparatory);
        for (std::size_t got = 0; got < sizeof reply;) {
            pollfd entry{fd, POLLIN, 0};
            ::poll(&entry, 1, 1000);
            const ssize_t count = read(fd, reply + got, sizeof reply - got);
            if (count > 0) got += static_cast<std::size_t>(count);
        }
        samples.push_back(Microseconds(Clock::now() - start));
    }
    close(fd);
    return samples;
}

struct TxRxFigures {
    std::vector<double> microseconds;
    double allocationsPerCall;
    double systemCallsPerCall;
    int failures;
};

// The counters must see an allocation that surely happens, or a 0 means nothing.
bool CountersWork() {
    allocations = 0;
    counting = true;
    delete new std::vector<int>(1);
    counting = false;
    return allocations >= 1;
}

TxRxFigures TxRxRoundTrips() {
    TxRxFigures figures{{}, 0, 0, 0};
    std::uint8_t r[7];
    allocations = systemCalls = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        counting = true;
        const int result = TxRx(0, 6, 3, 0, 255, 255, 0, 0, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6]);
        counting = false;
        figures.microseconds.push_back(Microseconds(Clock::now() - start));
        if (result != KORVEX_OK) ++figures.failures;
    }
    figures.allocationsPerCall = static_cast<double>(allocations) / kRounds;
    figures.systemCallsPerCall = static_cast<double>(systemCalls) / kRounds;
    return figures;
}

std::vector<double> SilentTimeouts() {
    std::vector<double> samples;
    std::uint8_t r[7];
    for (int round = 0; round < kSilentRounds; ++round) {
        const auto start = Clock::now();
        TxRx(0, 6, 3, 0, 255, 255, 0, 0, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6]);
        samples.push_back(Microseconds(Clock::now() - start) / 1000);
    }
    return samples;
}

}  // namespace

int main() {
    if (!CountersWork()) {
        std::fprintf(stderr, "link_bench: the allocation counter does not see allocations\n");
        return 1;
    }
    korvex::sim::LoggerSim logger;
    const char *device = logger.DevicePath().c_str();
    const double rawMedian = Median(RawRoundTrips(device));

    if (OpenComport(0, device) != KORVEX_OK) {
        std::fprintf(stderr, "link_bench: cannot open %s\n", device);
        return 1;
    }
    const TxRxFigures txrx = TxRxRoundTrips();
    const double txrxMedian = Median(txrx.microseconds);
    logger.SetBehaviour({korvex::sim::Fault::Silent});
    const std::vector<double> silent = SilentTimeouts();
    CloseComport(0);

    std::printf("| measure (%d round trips, simulated logger on a pty) | value | target |\n", kRounds);
    std::printf("|---|---|---|\n");
    std::printf("| raw write+read of 8 bytes, median | %.1f us | |\n", rawMedian);
    std::printf("| TxRx 6/3, median | %.1f us | |\n", txrxMedian);
    std::printf("| TxRx / raw, ratio of medians | %.2f | <= 1.5 |\n", txrxMedian / rawMedian);
    std::printf("| heap allocations per TxRx | %.2f | 0 |\n", txrx.allocationsPerCall);
    std::printf("| system calls per successful TxRx | %.2f | |\n", txrx.systemCallsPerCall);
    std::printf("| silent logger to -21 (min / median / max of %d) | %.1f / %.1f / %.1f ms | 508-520 ms |\n",
                kSilentRounds, *std::min_element(silent.begin(), silent.end()), Median(silent),
                *std::max_element(silent.begin(), silent.end()));
    std::printf("| failed TxRx | %d | 0 |\n", txrx.failures);
    return txrx.failures == 0 ? 0 : 1;
}
