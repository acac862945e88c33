#include "exchange.h"

#include "korvex_1.h"
#include "ports.h"

namespace korvex {

namespace {

std::int32_t ReadReply(const SerialBackend &backend, PortHandle port, Frame &frame) {
    const std::ptrdiff_t received = backend.read(port, frame.data(), frame.size());
    if (received < 0) return KORVEX_READ;
    if (received == 0) return KORVEX_NO_REPLY;
    if (static_cast<std::size_t>(received) < frame.size()) return KORVEX_SHORT_REPLY;
    if (!HasValidChecksum(frame)) return KORVEX_BAD_CHECKSUM;
    if (IsAllZero(frame)) return KORVEX_ZERO_REPLY;
    return KORVEX_OK;
}

}  // namespace

std::int32_t ExchangeFrame(const SerialBackend &backend, std::uint8_t slot, bool expectReply) {
    const PortHandle port = PortHandles[slot];
    if (port == kClosedPort) return KORVEX_SLOT_STATE;
    if (!backend.clearError(port)) return KORVEX_CLEAR_ERROR;
    if (!backend.purge(port)) return KORVEX_PURGE;
    Frame &frame = PortFrames[slot];
    const std::ptrdiff_t written = backend.write(port, frame.data(), frame.size());
    if (written < 0) return KORVEX_WRITE;
    if (static_cast<std::size_t>(written) < frame.size()) return KORVEX_SHORT_WRITE;
    return expectReply ? ReadReply(backend, port, frame) : KORVEX_OK;
}

std::int32_t WakePort(const SerialBackend &backend, std::uint8_t slot) {
    PortFrames[slot].fill(0);
    return ExchangeFrame(backend, slot, false);
}

std::int32_t SendRequest(const SerialBackend &backend, std::uint8_t slot,
                         const RequestFields &request, const ReplyOutputs &outputs) {
    if (!IsPermitted(request.command, request.subCommand)) return KORVEX_REQUEST_REFUSED;
    Frame &frame = PortFrames[slot];
    EncodeRequest(frame, request);
    const std::int32_t result = ExchangeFrame(backend, slot, true);
    if (result != KORVEX_OK) return result;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i] != nullptr) *outputs[i] = frame[i];
    return IsStatusClass001(frame[0]) ? KORVEX_STATUS_CLASS_001 : KORVEX_OK;
}

}  // namespace korvex
