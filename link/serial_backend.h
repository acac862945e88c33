// The seam between the link logic and the operating system's serial ports.
// Exactly one platform backend is linked into the library (POSIX termios or
// Win32); tests may hand the core a fault-injecting backend of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line.h"

namespace korvex {

// A platform port handle: a file descriptor or a Win32 HANDLE.
using PortHandle = std::intptr_t;
// The closed marker: the platform's invalid-handle value, -1.
inline constexpr PortHandle kClosedPort = -1;

// Each operation reports failure as the Win32 calls it stands for do; the
// link logic maps failures to result codes.
struct SerialBackend {
    // Opens the named port exclusively; kClosedPort if it cannot be opened.
    PortHandle (*open)(const char *name);
    bool (*configure)(PortHandle port, const LineSettings &settings);
    bool (*setQueues)(PortHandle port, std::uint32_t inputBytes, std::uint32_t outputBytes);
    bool (*setTimeouts)(PortHandle port, const LineTimeouts &timeouts);
    // Clears the port's error condition; false when the line is no longer usable.
    bool (*clearError)(PortHandle port);
    // Discards both driver queues.
    bool (*purge)(PortHandle port);
    // One write bounded by the write time-out: bytes written, or -1 on failure.
    std::ptrdiff_t (*write)(PortHandle port, const std::uint8_t *bytes, std::size_t length);
    // One read that returns when `length` bytes are in or the read time-out
    // has run out: bytes read (0 when none came), or -1 on failure or hang-up.
    std::ptrdiff_t (*read)(PortHandle port, std::uint8_t *bytes, std::size_t length);
    bool (*close)(PortHandle port);
    void (*sleepMs)(std::uint32_t milliseconds);
};

// The backend of the platform this library is built for.
extern const SerialBackend kPlatformBackend;

}  // namespace korvex
