// One exchange of frames with the logger on an open slot.
#pragma once

#include <array>
#include <cstdint>

#include "frame.h"
#include "serial_backend.h"

namespace korvex {

struct RequestForm {
    std::uint8_t command;
    std::uint8_t subCommand;
    bool anySubCommand;
};

// The only requests the library lets through to a logger.
inline constexpr std::array<RequestForm, 4> PermittedRequests{{
    {0, 0, true},
    {2, 2, false},
    {6, 3, false},
    {7, 1, false},
}};

constexpr bool IsPermitted(std::uint8_t command, std::uint8_t subCommand) {
    for (const RequestForm &form : PermittedRequests)
        if (form.command == command && (form.anySubCommand || form.subCommand == subCommand))
            return true;
    return false;
}

struct RequestFields {
    std::uint8_t command;
    std::uint8_t subCommand;
    std::array<std::uint8_t, 5> data;  // d2..d6
};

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
