// POSIX termios backend: serial devices, USB adapters and pseudo-terminals.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "link/deadline.h"
#include "protocol/device_path.h"
#include "protocol/frame.h"
#include "link/output_drain.h"
#include "link/slot_table.h"
#include "link/serial_backend.h"

namespace korvex {
namespace {

int Fd(PortHandle port) { return static_cast<int>(port); }

// Start bit, data bits, parity bit and stop bits of one character.
constexpr Nanoseconds CharacterTimeNs(const LineSettings &line) {
    return 1'000'000'000LL * (1 + line.dataBits + (line.parity ? 1 : 0) + line.stopBits) / line.baudRate;
}

// What the backend keeps of each port it opened: the process that opened it
// and the terminal settings it found there (a forked child shares the open
// file description, and with it the lock and the exclusive mode; closing in
// the child must leave those, and the line settings, to the opener); and the
// line it was set up for, as POSIX has no call that keeps time-outs with a port.
struct OpenedPort {
    std::atomic<int> fd{-1};  // -1: free
    pid_t opener = 0;
    termios found{};
    Nanoseconds characterTimeNs = 0;  // until Configure
    LineTimeouts timeouts{};          // until SetTimeouts: no waiting at all
};
// One port per slot at most.
constinit std::array<OpenedPort, kSlotCount> openedPorts{};

// Takes a free record for `fd`. Threads may open ports in different slots at
// once, so a record is claimed by compare-and-swap rather than under a lock.
OpenedPort *Claim(int fd) {
    for (OpenedPort &port : openedPorts) {
        int free = -1;
        if (port.fd.compare_exchange_strong(free, fd)) return &port;
    }
    return nullptr;
}

OpenedPort *FindOpened(int fd) {
    for (OpenedPort &port : openedPorts)
        if (port.fd.load() == fd) return &port;
    return nullptr;
}

// A port the link passes in is always one this backend opened.
OpenedPort &Opened(PortHandle port) { return *FindOpened(Fd(port)); }

bool IsCharacterDevice(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

PortHandle Open(void *, const char *name) {
    char path[PATH_MAX];
    if (!DevicePathFor(name, path, sizeof path)) return kClosedPort;
    // Opening a FIFO or a file has effects of its own (a FIFO's reader sees
    // its end), so only character devices are opened at all.
    if (!IsCharacterDevice(path)) return kClosedPort;
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kClosedPort;
    // Only terminals (checked again on the open device: the path may have
    // changed since); and the first open holds the device against all others,
    // root included (TIOCEXCL alone does not stop root, the lock does).
    termios found;
    OpenedPort *record = tcgetattr(fd, &found) == 0 ? Claim(fd) : nullptr;
    if (record == nullptr || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        if (record != nullptr) record->fd.store(-1);
        ::close(fd);
        return kClosedPort;
    }
    record->opener = getpid();
    record->found = found;
    record->characterTimeNs = 0;
    record->timeouts = {};
    return fd;
}

struct Speed {
    std::uint32_t baudRate;
    speed_t code;
};
constexpr std::array<Speed, 8> kSpeeds{{{1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600},
                                        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}}};
constexpr std::array<tcflag_t, 4> kCharacterSizes{CS5, CS6, CS7, CS8};  // 5 to 8 data bits

bool SetFraming(termios &settings, const LineSettings &line) {
    const auto speed = std::find_if(kSpeeds.begin(), kSpeeds.end(),
                                    [&](const Speed &known) { return known.baudRate == line.baudRate; });
    if (speed == kSpeeds.end() || line.dataBits < 5 || line.dataBits > 8) return false;
    if (line.stopBits != 1 && line.stopBits != 2) return false;
    if (cfsetispeed(&settings, speed->code) != 0 || cfsetospeed(&settings, speed->code) != 0) return false;
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= kCharacterSizes[line.dataBits - 5] | CLOCAL | CREAD;
    if (line.stopBits == 2) settings.c_cflag |= CSTOPB;
    if (line.parity) settings.c_cflag |= PARENB;  // even, as on Windows
    return true;
}

bool Configure(void *, PortHandle port, const LineSettings &line) {
    termios settings;
    if (tcgetattr(Fd(port), &settings) != 0) return false;
    cfmakeraw(&settings);
    if (!SetFraming(settings, line)) return false;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNBRK | PARMRK);
    // The line reads as readable only once a whole frame is in, so a reply
    // trickling in at 9600 baud wakes the reader once, not once per byte.
    // Time-outs stay with poll() and its deadline (VTIME off); the descriptor
    // is non-blocking, so a read at the deadline takes whatever part arrived.
    settings.c_cc[VMIN] = kFrameSize;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(Fd(port), TCSANOW, &settings) != 0) return false;
    // Lower DTR and RTS where the device has modem lines; a pty has none.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(Fd(port), TIOCMBIC, &lines);
    Opened(port).characterTimeNs = CharacterTimeNs(line);
    return true;
}

// POSIX has no queue-size call: the driver's queues are fixed.
bool SetQueues(void *, PortHandle, std::uint32_t, std::uint32_t) { return true; }

// Nor a time-out call: the time-outs are kept with the port and applied by
// Read and Write as deadlines. An interval time-out between bytes is refused:
// nothing here could apply it.
bool SetTimeouts(void *, PortHandle port, const LineTimeouts &timeouts) {
    if (timeouts.readIntervalMs != 0) return false;
    Opened(port).timeouts = timeouts;
    return true;
}

constexpr short kLineGone = POLLHUP | POLLERR | POLLNVAL;

// There is no sticky comm error to clear; what can go wrong between exchanges
// is that the line went away (adapter unplugged, peer hung up).
bool ClearError(void *, PortHandle port) {
    pollfd entry{Fd(port), 0, 0};
    int ready;
    do ready = poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready == 0 || (ready == 1 && (entry.revents & kLineGone) == 0);
}

// Every write drains or flushes its output before it returns, so the output
// queue is already empty; flushing it too would, on a pty, throw away the
// peer's unread input.
bool Purge(void *, PortHandle port) { return tcflush(Fd(port), TCIFLUSH) == 0; }

// Waits for `events` within the deadline: 1 ready, 0 timed out, -1 line gone.
int WaitFor(int fd, short events, const Deadline &deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, deadline.RemainingMs());
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        if (entry.revents & events) return 1;
        return -1;
    }
}

void SleepNs(Nanoseconds duration) {
    timespec left{static_cast<time_t>(duration / 1'000'000'000), static_cast<long>(duration % 1'000'000'000)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Characters still in the driver's output queue; 0 when it cannot tell.
long QueuedOutput(int fd) {
    int queued = 0;
    return ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

// A write returns once the bytes have gone out, as a synchronous serial write
// does elsewhere, so that a frame cannot be lost to the next exchange's purge
// (a wake-up followed at once by a request) and the read's time-out starts
// when the request is on the wire. The wait shares the write's time-out: what
// is still queued when it runs out is discarded and not counted as written,
// as a timed-out write on Windows reports fewer bytes.
std::ptrdiff_t Write(void *, PortHandle port, const std::uint8_t *bytes, std::size_t length) {
    const int fd = Fd(port);
    const OpenedPort &opened = Opened(port);
    const Deadline deadline(opened.timeouts.WriteTotalMs(length));
    std::size_t done = 0;
    while (done < length) {
        const ssize_t count = ::write(fd, bytes + done, length - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno != EAGAIN) return -1;
        const int ready = WaitFor(fd, POLLOUT, deadline);
        if (ready < 0) return -1;
        if (ready == 0) break;
    }
    const long stuck = DrainWithin(deadline, opened.characterTimeNs, [fd] { return QueuedOutput(fd); }, SleepNs);
    if (stuck > 0) tcflush(fd, TCOFLUSH);
    return static_cast<std::ptrdiff_t>(done - std::min(done, static_cast<std::size_t>(stuck)));
}

// One wait for the whole frame (see VMIN above), then one read. At the
// deadline the read collects whatever part of the frame arrived.
std::ptrdiff_t Read(void *, PortHandle port, std::uint8_t *bytes, std::size_t length) {
    const int fd = Fd(port);
    const Deadline deadline(Opened(port).timeouts.ReadTotalMs(length));
    std::size_t done = 0;
    for (;;) {
        const int ready = WaitFor(fd, POLLIN, deadline);
        if (ready < 0) return -1;
        const ssize_t count = ::read(fd, bytes + done, length - done);
        if (count > 0) done += static_cast<std::size_t>(count);
        else if (count == 0) return -1;  // readable but empty: the line hung up
        else if (errno != EINTR && errno != EAGAIN) return -1;
        if (done == length || ready == 0) return static_cast<std::ptrdiff_t>(done);
    }
}

// The opener puts back the terminal settings it found and releases its hold;
// any other process (a forked child) only closes its own descriptor.
bool Close(void *, PortHandle port) {
    const int fd = Fd(port);
    if (OpenedPort *record = FindOpened(fd)) {
        if (record->opener == getpid()) {
            tcsetattr(fd, TCSANOW, &record->found);
            ioctl(fd, TIOCNXCL);
            flock(fd, LOCK_UN);
        }
        record->fd.store(-1);
    }
    return ::close(fd) == 0;
}

// A local line has nothing to watch while it settles.
bool Settle(void *, PortHandle, std::uint32_t milliseconds) {
    SleepNs(milliseconds * kNanosecondsPerMs);
    return true;
}

}  // namespace

const SerialBackend kPlatformBackend{.context = nullptr, .open = Open, .configure = Configure,
                                     .setQueues = SetQueues, .setTimeouts = SetTimeouts, .clearError = ClearError,
                                     .purge = Purge, .write = Write, .read = Read, .close = Close, .settle = Settle};

}  // namespace korvex
