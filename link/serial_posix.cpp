// POSIX termios backend: serial devices, USB adapters and pseudo-terminals.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "deadline.h"
#include "device_path.h"
#include "serial_backend.h"

namespace korvex {
namespace {

int Fd(PortHandle port) { return static_cast<int>(port); }

bool IsTerminal(int fd) {
    termios settings;
    return tcgetattr(fd, &settings) == 0;
}

PortHandle OpenPort(const char *name) {
    char path[PATH_MAX];
    if (!DevicePathFor(name, path, sizeof path)) return kClosedPort;
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kClosedPort;
    // Only terminals; and the first open holds the device against all others,
    // root included (TIOCEXCL alone does not stop root, the lock does).
    if (!IsTerminal(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return kClosedPort;
    }
    return fd;
}

static_assert(kLineSettings.baudRate == 9600 && kLineSettings.dataBits == 8 &&
                  kLineSettings.stopBits == 1 && !kLineSettings.parity,
              "the termios set-up below is written for 9600 8N1");

bool Configure(PortHandle port, const LineSettings &) {
    termios settings;
    if (tcgetattr(Fd(port), &settings) != 0) return false;
    cfmakeraw(&settings);
    if (cfsetispeed(&settings, B9600) != 0 || cfsetospeed(&settings, B9600) != 0) return false;
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNBRK | PARMRK);
    // Reads are paced by poll() against a deadline, never by the tty layer.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(Fd(port), TCSANOW, &settings) != 0) return false;
    // Lower DTR and RTS where the device has modem lines; a pty has none.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(Fd(port), TIOCMBIC, &lines);
    return true;
}

// POSIX has no queue-size or time-out call: the driver's queues are fixed and
// the time-outs are applied by Read and Write as deadlines.
bool SetQueues(PortHandle, std::uint32_t, std::uint32_t) { return true; }
bool SetTimeouts(PortHandle, const LineTimeouts &) { return true; }

constexpr short kLineGone = POLLHUP | POLLERR | POLLNVAL;

// There is no sticky comm error to clear; what can go wrong between exchanges
// is that the line went away (adapter unplugged, peer hung up).
bool ClearError(PortHandle port) {
    pollfd entry{Fd(port), 0, 0};
    int ready;
    do ready = poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready == 0 || (ready == 1 && (entry.revents & kLineGone) == 0);
}

// Every write drains before it returns, so the output queue is already empty;
// flushing it too would, on a pty, throw away the peer's unread input.
bool Purge(PortHandle port) { return tcflush(Fd(port), TCIFLUSH) == 0; }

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

// A write returns once the bytes have gone out, as a synchronous serial write
// does elsewhere, so that a frame cannot be lost to the next exchange's purge
// (a wake-up followed at once by a request) and the read's time-out starts
// when the request is on the wire. Serial drivers bound the wait by the time
// the queued characters take.
void DrainOutput(int fd) {
    while (tcdrain(fd) != 0 && errno == EINTR) {
    }
}

std::ptrdiff_t Write(PortHandle port, const std::uint8_t *bytes, std::size_t length) {
    const Deadline deadline(kLineTimeouts.WriteTotalMs(length));
    std::size_t done = 0;
    while (done < length) {
        const ssize_t count = ::write(Fd(port), bytes + done, length - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno != EAGAIN) return -1;
        const int ready = WaitFor(Fd(port), POLLOUT, deadline);
        if (ready < 0) return -1;
        if (ready == 0) break;
    }
    DrainOutput(Fd(port));
    return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t Read(PortHandle port, std::uint8_t *bytes, std::size_t length) {
    const Deadline deadline(kLineTimeouts.ReadTotalMs(length));
    std::size_t done = 0;
    while (done < length) {
        const int ready = WaitFor(Fd(port), POLLIN, deadline);
        if (ready < 0) return -1;
        if (ready == 0) break;
        const ssize_t count = ::read(Fd(port), bytes + done, length - done);
        if (count > 0) done += static_cast<std::size_t>(count);
        else if (count == 0) return -1;  // readable but empty: the line hung up
        else if (errno != EINTR && errno != EAGAIN) return -1;
    }
    return static_cast<std::ptrdiff_t>(done);
}

bool Close(PortHandle port) {
    ioctl(Fd(port), TIOCNXCL);
    flock(Fd(port), LOCK_UN);
    return ::close(Fd(port)) == 0;
}

void SleepMs(std::uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

const SerialBackend kPlatformBackend{OpenPort, Configure, SetQueues, SetTimeouts, ClearError,
                                     Purge,    Write,     Read,      Close,       SleepMs};

}  // namespace korvex
