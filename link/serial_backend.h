// The seam between the link logic and the ports it drives. The library links
// two backends: the platform's serial ports (POSIX termios or Win32) and
// network ports named by URL; the slot table picks one per slot by the name
// at open. Tests may hand the core fault-injecting backends of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/line.h"

namespace korvex {

// A platform port handle: a file descriptor or a Win32 HANDLE.
using PortHandle = std::intptr_t;
// The closed marker: the platform's invalid-handle value, -1.
inline constexpr PortHandle kClosedPort = -1;

// Each operation reports failure as the Win32 calls it stands for do; the
// link logic maps failures to result codes. Every operation is handed the
// backend's context: the state of a backend that keeps one (a test's script),
// null for the platform backends.
struct SerialBackend {
    void *context;
    // Opens the named port exclusively; kClosedPort if it cannot be opened.
    PortHandle (*open)(void *context, const char *name);
    bool (*configure)(void *context, PortHandle port, const LineSettings &settings);
    bool (*setQueues)(void *context, PortHandle port, std::uint32_t inputBytes, std::uint32_t outputBytes);
    // The time-outs that bound every later read and write on the port.
    bool (*setTimeouts)(void *context, PortHandle port, const LineTimeouts &timeouts);
    // Clears the port's error condition; false when the line is no longer usable.
    bool (*clearError)(void *context, PortHandle port);
    // Discards both driver queues.
    bool (*purge)(void *context, PortHandle port);
    // One write bounded by the write time-out: bytes written, or -1 on failure.
    std::ptrdiff_t (*write)(void *context, PortHandle port, const std::uint8_t *bytes, std::size_t length);
    // One read that returns when `length` bytes are in or the read time-out
    // has run out: bytes read (0 when none came), or -1 on failure or hang-up.
    std::ptrdiff_t (*read)(void *context, PortHandle port, std::uint8_t *bytes, std::size_t length);
    bool (*close)(void *context, PortHandle port);
    // Waits while a freshly set-up port settles; false when the port went
    // away meanwhile (a server that hangs up at once because it is busy).
    bool (*settle)(void *context, PortHandle port, std::uint32_t milliseconds);
};

// The serial ports of the platform this library is built for.
extern const SerialBackend kPlatformBackend;
// Serial servers on the network: tcp:// and rfc2217:// port names.
extern const SerialBackend kNetworkBackend;

}  // namespace korvex
