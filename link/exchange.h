// One exchange of frames with the logger on an open slot.
#pragma once

#include <array>
#include <cstdint>

#include "frame.h"
#include "requests.h"
#include "serial_backend.h"

namespace korvex {

// Where the caller wants reply bytes 0..6; a null pointer is skipped.
using ReplyOutputs = std::array<std::uint8_t *, kChecksumIndex>;

// Writes the slot's frame and, when a reply is expected, reads and checks
// one reply into the same buffer. Returns 0 or a negative result code.
std::int32_t ExchangeFrame(const SerialBackend &backend, std::uint8_t slot, bool expectReply);

// Sends the wake-up frame (eight zero bytes), expecting no reply.
std::int32_t WakePort(const SerialBackend &backend, std::uint8_t slot);

// Filters, builds and exchanges one request; stores the reply on 0 and 1.
std::int32_t SendRequest(const SerialBackend &backend, std::uint8_t slot,
                         const RequestFields &request, const ReplyOutputs &outputs);

}  // namespace korvex
