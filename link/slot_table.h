// Which port is open in which slot, and the frame exchanges on them: a table
// of slots that holds the backends it drives, one chosen per slot at open.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/frame.h"
#include "korvex_1.h"
#include "protocol/requests.h"
#include "link/serial_backend.h"

namespace korvex {

inline constexpr std::size_t kSlotCount = KORVEX_SLOT_COUNT;

// Only the low 8 bits of a caller's slot number count: 256 is slot 0.
constexpr std::uint8_t ToSlot(std::int32_t slot) { return static_cast<std::uint8_t>(slot); }

using PortHandleTable = std::array<PortHandle, kSlotCount>;
using PortFrameTable = std::array<Frame, kSlotCount>;

constexpr PortHandleTable AllSlotsClosed() {
    PortHandleTable handles{};
    handles.fill(kClosedPort);
    return handles;
}

// Where the caller wants reply bytes 0..6; a null pointer is skipped.
using ReplyOutputs = std::array<std::uint8_t *, kChecksumIndex>;

// The table works on storage its owner provides, so that a library instance
// can keep it constant-initialised (every slot closed before any code of the
// process can call in) and a test can keep its own.
class SlotTable {
public:
    // Port names with a network scheme (tcp://, rfc2217://) go to `network`,
    // every other name to `serial`.
    constexpr SlotTable(const SerialBackend &serial, const SerialBackend &network, PortHandleTable &handles,
                        PortFrameTable &frames)
        : serial_(serial), network_(network), handles_(handles), frames_(frames) {}

    std::int32_t OpenPort(std::uint8_t slot, const char *name);
    std::int32_t ClosePort(std::uint8_t slot);
    // Unload: closes every slot in turn; results are ignored.
    void CloseAllPorts() noexcept;

    // Sends the wake-up frame (eight zero bytes), expecting no reply.
    std::int32_t WakePort(std::uint8_t slot);
    // Filters, builds and exchanges one request; stores the reply on 0 and 1.
    std::int32_t SendRequest(std::uint8_t slot, const RequestFields &request, const ReplyOutputs &outputs);

private:
    struct Slot {
        PortHandle &port;
        Frame &frame;
        const SerialBackend *&backend;  // set while the port is open
    };
    Slot At(std::uint8_t slot) { return {handles_[slot], frames_[slot], backends_[slot]}; }

    std::int32_t Close(const Slot &slot);
    // Releases a slot whose set-up failed half-way and reports why.
    std::int32_t Abandon(const Slot &slot, std::int32_t result);
    // Writes the slot's frame and, when a reply is expected, reads and checks
    // one reply into the same buffer. Returns 0 or a negative result code.
    std::int32_t ExchangeFrame(const Slot &slot, bool expectReply);
    std::int32_t ReadReply(const Slot &slot);

    const SerialBackend &serial_;
    const SerialBackend &network_;
    PortHandleTable &handles_;
    PortFrameTable &frames_;
    std::array<const SerialBackend *, kSlotCount> backends_{};
};

}  // namespace korvex
