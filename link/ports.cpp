#include "ports.h"

#include "korvex_1.h"

namespace korvex {

constinit std::array<PortHandle, kSlotCount> PortHandles = AllSlotsClosed();
constinit std::array<Frame, kSlotCount> PortFrames{};

namespace {
// Releases a slot whose set-up failed half-way and reports why.
std::int32_t Abandon(const SerialBackend &backend, std::uint8_t slot, std::int32_t result) {
    ClosePort(backend, slot);
    return result;
}
}  // namespace

std::int32_t OpenPort(const SerialBackend &backend, std::uint8_t slot, const char *name) {
    if (PortHandles[slot] != kClosedPort) return KORVEX_SLOT_STATE;
    const PortHandle port = backend.open(name);
    if (port == kClosedPort) return KORVEX_DEVICE;
    PortHandles[slot] = port;
    if (!backend.configure(port, kLineSettings)) return Abandon(backend, slot, KORVEX_LINE_SETTINGS);
    if (!backend.setQueues(port, kQueueSizeBytes, kQueueSizeBytes))
        return Abandon(backend, slot, KORVEX_QUEUE_SIZES);
    if (!backend.setTimeouts(port, kLineTimeouts)) return Abandon(backend, slot, KORVEX_TIMEOUTS);
    backend.sleepMs(kSettleTimeMs);
    return KORVEX_OK;
}

std::int32_t ClosePort(const SerialBackend &backend, std::uint8_t slot) {
    const PortHandle port = PortHandles[slot];
    if (port == kClosedPort) return KORVEX_SLOT_STATE;
    const bool closed = backend.close(port);
    PortHandles[slot] = kClosedPort;
    return closed ? KORVEX_OK : KORVEX_DEVICE;
}

// Nothing here can throw (the library is built without exceptions), and a
// close that fails only leaves its slot marked closed, so the loop always
// reaches slot 255. A hardware fault inside a close is not caught: it ends
// the process as it would anywhere else.
void CloseAllPorts(const SerialBackend &backend) noexcept {
    for (std::size_t slot = 0; slot < kSlotCount; ++slot)
        ClosePort(backend, static_cast<std::uint8_t>(slot));
}

}  // namespace korvex
