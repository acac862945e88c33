// A stand-in for KORVEX_2, the second link library that DEMO_LINK_2 is built
// against. The real one is not part of this system; this one offers its call
// interface on top of KORVEX_1's own link code so that the demo links and runs.
//
// Port number N is the port named "COMN". A handle is the slot that holds the
// port plus one, so the demo's initial handle 0 never names an open port.
// When KORVEX2_PORT_PREFIX is set, port N is the device PREFIX followed by N
// instead, so the demo can be tried against simulated loggers.
#include <cstdlib>
#include <string>

#include "korvex_2.h"
#include "link/korvex_2/slot_link.h"

using namespace korvex;

namespace {

constexpr std::uint32_t kFirstHandle = 1;

std::string PortName(std::int32_t port) {
    const char *prefix = std::getenv("KORVEX2_PORT_PREFIX");
    return (prefix ? std::string(prefix) : std::string("COM")) + std::to_string(port);
}

std::optional<std::uint8_t> SlotOf(std::uint32_t handle) {
    if (handle < kFirstHandle) return std::nullopt;
    return standin::SlotNumbered(handle - kFirstHandle);
}

std::uint8_t LowByte(std::uint16_t value) { return static_cast<std::uint8_t>(value); }

}  // namespace

extern "C" {

KORVEX2_API std::uint32_t KORVEX2_CALL OpenComport(std::int32_t &port) {
    const std::optional<std::uint8_t> slot = standin::OpenInFreeSlot(PortName(port).c_str());
    return slot ? kFirstHandle + *slot : kKorvex2NoHandle;
}

KORVEX2_API void KORVEX2_CALL CloseComport(std::uint32_t &handle) {
    if (const std::optional<std::uint8_t> slot = SlotOf(handle)) standin::CloseSlot(*slot);
}

KORVEX2_API std::int32_t KORVEX2_CALL TxRx(std::uint32_t &handle, std::uint16_t &command,
                                           std::uint16_t &subCommand, std::uint16_t &d2, std::uint16_t &d3,
                                           std::uint16_t &d4, std::uint16_t &d5, std::uint16_t &d6,
                                           std::uint16_t &r0, std::uint16_t &r1, std::uint16_t &r2,
                                           std::uint16_t &r3, std::uint16_t &r4, std::uint16_t &r5,
                                           std::uint16_t &r6) {
    const std::optional<std::uint8_t> slot = SlotOf(handle);
    if (!slot) return standin::kSlotNotOpen;
    const RequestFields request{LowByte(command), LowByte(subCommand),
                                {LowByte(d2), LowByte(d3), LowByte(d4), LowByte(d5), LowByte(d6)}};
    ReplyBytes reply{};
    bool replyStored = false;
    const std::int32_t result = standin::Request(*slot, request, reply, replyStored);
    if (replyStored) {
        std::uint16_t *const words[] = {&r0, &r1, &r2, &r3, &r4, &r5, &r6};
        for (std::size_t i = 0; i < reply.size(); ++i) *words[i] = reply[i];
    }
    return result;
}

}  // extern "C"
