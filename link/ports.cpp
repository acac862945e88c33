// Opening and closing slots.
#include "link/slot_table.h"

#include "protocol/port_url.h"

namespace korvex {

std::int32_t SlotTable::OpenPort(std::uint8_t number, const char *name) {
    const Slot slot = At(number);
    if (slot.port != kClosedPort) return KORVEX_SLOT_STATE;
    const SerialBackend &backend = IsPortUrl(name) ? network_ : serial_;
    const PortHandle port = backend.open(backend.context, name);
    if (port == kClosedPort) return KORVEX_DEVICE;
    slot.port = port;
    slot.backend = &backend;
    if (!backend.configure(backend.context, port, kLineSettings)) return Abandon(slot, KORVEX_LINE_SETTINGS);
    if (!backend.setQueues(backend.context, port, kQueueSizeBytes, kQueueSizeBytes))
        return Abandon(slot, KORVEX_QUEUE_SIZES);
    if (!backend.setTimeouts(backend.context, port, kLineTimeouts)) return Abandon(slot, KORVEX_TIMEOUTS);
    if (!backend.settle(backend.context, port, kSettleTimeMs)) return Abandon(slot, KORVEX_DEVICE);
    return KORVEX_OK;
}

std::int32_t SlotTable::ClosePort(std::uint8_t number) { return Close(At(number)); }

// Nothing here can throw (the library is built without exceptions), and a
// close that fails only leaves its slot marked closed, so the loop always
// reaches slot 255. A hardware fault inside a close is not caught: it ends
// the process as it would anywhere else.
void SlotTable::CloseAllPorts() noexcept {
    for (std::size_t number = 0; number < kSlotCount; ++number) Close(At(static_cast<std::uint8_t>(number)));
}

std::int32_t SlotTable::Close(const Slot &slot) {
    const PortHandle port = slot.port;
    if (port == kClosedPort) return KORVEX_SLOT_STATE;
    const SerialBackend &backend = *slot.backend;
    const bool closed = backend.close(backend.context, port);
    slot.port = kClosedPort;
    slot.backend = nullptr;
    return closed ? KORVEX_OK : KORVEX_DEVICE;
}

std::int32_t SlotTable::Abandon(const Slot &slot, std::int32_t result) {
    Close(slot);
    return result;
}

}  // namespace korvex
