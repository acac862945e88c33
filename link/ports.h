// The process-wide slot table: which port is open in which slot.
#pragma once

#include <array>
#include <cstdint>

#include "frame.h"
#include "korvex_1.h"
#include "serial_backend.h"

namespace korvex {

inline constexpr std::size_t kSlotCount = KORVEX_SLOT_COUNT;

// Only the low 8 bits of a caller's slot number count: 256 is slot 0.
constexpr std::uint8_t ToSlot(std::int32_t slot) { return static_cast<std::uint8_t>(slot); }

constexpr std::array<PortHandle, kSlotCount> AllSlotsClosed() {
    std::array<PortHandle, kSlotCount> handles{};
    handles.fill(kClosedPort);
    return handles;
}

// Both tables are constant-initialised: every slot is closed before any code
// of the process can call in, and the frame buffers start as zeros.
extern constinit std::array<PortHandle, kSlotCount> PortHandles;
extern constinit std::array<Frame, kSlotCount> PortFrames;

std::int32_t OpenPort(const SerialBackend &backend, std::uint8_t slot, const char *name);
std::int32_t ClosePort(const SerialBackend &backend, std::uint8_t slot);
// Unload: closes every slot in turn; results are ignored.
void CloseAllPorts(const SerialBackend &backend) noexcept;

}  // namespace korvex
