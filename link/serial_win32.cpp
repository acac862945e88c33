// Win32 backend: COM ports through kernel32's serial and file calls.
#include <windows.h>

#include <cstdio>

#include "link/line_dcb.h"
#include "link/serial_backend.h"

namespace korvex {
namespace {

// INVALID_HANDLE_VALUE is all bits set, so a failed open is kClosedPort as it stands.
HANDLE Handle(PortHandle port) { return reinterpret_cast<HANDLE>(port); }

// The device namespace: "COM1" is opened as \\.\COM1. A missing name is an
// empty one, and \\.\ alone names no device, so the open fails; so does a
// name too long for any device path.
PortHandle Open(void *, const char *name) {
    char path[MAX_PATH];
    const int length = std::snprintf(path, sizeof path, "\\\\.\\%s", name != nullptr ? name : "");
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return kClosedPort;
    const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */,
                                      nullptr, OPEN_EXISTING, 0 /* not overlapped */, nullptr);
    return reinterpret_cast<PortHandle>(handle);
}

bool Configure(void *, PortHandle port, const LineSettings &settings) {
    if (settings.stopBits != 1 && settings.stopBits != 2) return false;
    DCB dcb = LineDcb(settings);
    return SetCommState(Handle(port), &dcb) != FALSE;
}

bool SetQueues(void *, PortHandle port, std::uint32_t inputBytes, std::uint32_t outputBytes) {
    return SetupComm(Handle(port), inputBytes, outputBytes) != FALSE;
}

bool SetTimeouts(void *, PortHandle port, const LineTimeouts &timeouts) {
    COMMTIMEOUTS settings{timeouts.readIntervalMs, timeouts.readPerByteMs, timeouts.readConstantMs,
                          timeouts.writePerByteMs, timeouts.writeConstantMs};
    return SetCommTimeouts(Handle(port), &settings) != FALSE;
}

bool ClearError(void *, PortHandle port) {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(Handle(port), &errors, &status) != FALSE;
}

bool Purge(void *, PortHandle port) { return PurgeComm(Handle(port), PURGE_TXCLEAR | PURGE_RXCLEAR) != FALSE; }

std::ptrdiff_t Write(void *, PortHandle port, const std::uint8_t *bytes, std::size_t length) {
    DWORD written = 0;
    if (!WriteFile(Handle(port), bytes, static_cast<DWORD>(length), &written, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(written);
}

// The time-outs set at open make this return after `length` bytes or the read time-out.
std::ptrdiff_t Read(void *, PortHandle port, std::uint8_t *bytes, std::size_t length) {
    DWORD received = 0;
    if (!ReadFile(Handle(port), bytes, static_cast<DWORD>(length), &received, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(received);
}

bool Close(void *, PortHandle port) { return CloseHandle(Handle(port)) != FALSE; }

// A local line has nothing to watch while it settles.
bool Settle(void *, PortHandle, std::uint32_t milliseconds) {
    Sleep(milliseconds);
    return true;
}

}  // namespace

const SerialBackend kPlatformBackend{.context = nullptr, .open = Open, .configure = Configure,
                                     .setQueues = SetQueues, .setTimeouts = SetTimeouts, .clearError = ClearError,
                                     .purge = Purge, .write = Write, .read = Read, .close = Close, .settle = Settle};

}  // namespace korvex
