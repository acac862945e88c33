/*
 * Runs the handle-based library on a slot table of its own: opening searches for a free slot, and
 * the number found is what later requests and closing take.
 */
#include "link/korvex_2/slot_link.h"

#include "korvex_1.h"
#include "link/slot_table.h"

namespace korvex::standin {
namespace {

// The stand-in's own slots, apart from any KORVEX_1 in the same process.
constinit PortHandleTable handles = AllSlotsClosed();
constinit PortFrameTable frames{};
constinit SlotTable slots{kPlatformBackend, kNetworkBackend, handles, frames};

}  // namespace

const std::int32_t kSlotNotOpen = KORVEX_SLOT_STATE;

std::optional<std::uint8_t> SlotNumbered(std::uint32_t number) {
    // 255 passes and 256 is refused; the cast alone would turn 256 into slot 0.
    if (number >= kSlotCount) return std::nullopt;
    return static_cast<std::uint8_t>(number);
}

std::optional<std::uint8_t> OpenInFreeSlot(const char *name) {
    // The index is wider than a slot number because eight bits would wrap from 255 to 0 and never
    // end the loop.
    for (std::size_t index = 0; index < kSlotCount; ++index) {
        const auto slot = static_cast<std::uint8_t>(index);
        const std::int32_t result = slots.OpenPort(slot, name);
        if (result == KORVEX_OK) return slot;
        // Only a slot in use moves the search on; other failures concern the port, so another slot
        // would not help.
        if (result != KORVEX_SLOT_STATE) break;
    }
    return std::nullopt;
}

void CloseSlot(std::uint8_t slot) { slots.ClosePort(slot); }

std::int32_t Request(std::uint8_t slot, const RequestFields &request, ReplyBytes &reply, bool &replyStored) {
    ReplyOutputs outputs{};
    for (std::size_t i = 0; i < reply.size(); ++i) outputs[i] = &reply[i];
    const std::int32_t result = slots.SendRequest(slot, request, outputs);
    replyStored = result == KORVEX_OK || result == KORVEX_STATUS_CLASS_001;
    return result;
}

}  // namespace korvex::standin
