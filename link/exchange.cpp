// One exchange of frames with the logger on an open slot.
#include "link/slot_table.h"

namespace korvex {

std::int32_t SlotTable::WakePort(std::uint8_t number) {
    const Slot slot = At(number);
    slot.frame.fill(0);
    return ExchangeFrame(slot, false);
}

std::int32_t SlotTable::SendRequest(std::uint8_t number, const RequestFields &request, const ReplyOutputs &outputs) {
    // The filter runs before the slot is looked up, so a refused request on a closed slot returns
    // 2, not -1, and leaves the slot's frame as it was.
    if (!IsPermitted(request.command, request.subCommand)) return KORVEX_REQUEST_REFUSED;
    const Slot slot = At(number);
    EncodeRequest(slot.frame, request);
    const std::int32_t result = ExchangeFrame(slot, true);
    if (result != KORVEX_OK) return result;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i] != nullptr) *outputs[i] = slot.frame[i];
    // A first byte of 0x35 is 0011 0101, whose top three bits 001 give result 1; the outputs are
    // already stored by then.
    return IsStatusClass001(slot.frame[0]) ? KORVEX_STATUS_CLASS_001 : KORVEX_OK;
}

std::int32_t SlotTable::ExchangeFrame(const Slot &slot, bool expectReply) {
    const PortHandle port = slot.port;
    if (port == kClosedPort) return KORVEX_SLOT_STATE;
    const SerialBackend &backend = *slot.backend;
    // Clearing and purging come before the write, so that bytes left from earlier, such as an
    // answer to a wake-up, are not taken for this reply.
    if (!backend.clearError(backend.context, port)) return KORVEX_CLEAR_ERROR;
    if (!backend.purge(backend.context, port)) return KORVEX_PURGE;
    const std::ptrdiff_t written = backend.write(backend.context, port, slot.frame.data(), slot.frame.size());
    if (written < 0) return KORVEX_WRITE;
    // Negative counts must be ruled out first: cast to an unsigned size, -1 would be huge and pass
    // as a full write.
    if (static_cast<std::size_t>(written) < slot.frame.size()) return KORVEX_SHORT_WRITE;
    return expectReply ? ReadReply(slot) : KORVEX_OK;
}

std::int32_t SlotTable::ReadReply(const Slot &slot) {
    Frame &frame = slot.frame;
    const SerialBackend &backend = *slot.backend;
    // The reply overwrites the request in the slot's own buffer.
    const std::ptrdiff_t received = backend.read(backend.context, slot.port, frame.data(), frame.size());
    if (received < 0) return KORVEX_READ;
    if (received == 0) return KORVEX_NO_REPLY;
    if (static_cast<std::size_t>(received) < frame.size()) return KORVEX_SHORT_REPLY;
    if (!HasValidChecksum(frame)) return KORVEX_BAD_CHECKSUM;
    if (IsAllZero(frame)) return KORVEX_ZERO_REPLY;
    return KORVEX_OK;
}

}  // namespace korvex
