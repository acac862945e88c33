// The two requests an application sends to read a logger's channels, and the
// pause the logger needs between them. Plain C++, shared by every program.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace korvex::demo {

struct LoggerRequest {
    std::int32_t command;
    std::int32_t subCommand;
    std::array<std::int32_t, 5> data;  // d2..d6
};

// Prepares the logger for a value request; its reply carries nothing of use.
inline constexpr LoggerRequest kPreparatoryRequest{6, 3, {0, 255, 255, 0, 0}};

// Asks for the current readings of three channels, given by ChannelType code.
constexpr LoggerRequest ValueRequest(const std::array<std::int32_t, 3> &channelTypes) {
    return {2, 2, {channelTypes[0], channelTypes[1], channelTypes[2], 0, 0}};
}

// The logger needs this long after the preparatory request before it can
// answer a value request.
inline constexpr std::chrono::milliseconds kPreparationTime{500};

// Reply bytes 0..6 as a logger's reply hands them over.
using ReplyBytes = std::array<std::uint8_t, 7>;

// Channel k's reading (k = 0, 1, 2) sits in reply bytes 1+2k (low) and 2+2k (high).
constexpr std::uint8_t ChannelLowByte(const ReplyBytes &reply, int channel) { return reply[1 + 2 * channel]; }
constexpr std::uint8_t ChannelHighByte(const ReplyBytes &reply, int channel) { return reply[2 + 2 * channel]; }

// Sends `request` to `slot` through a TxRx with KORVEX_1's signature (linked
// or looked up at run time) and returns its result.
template <typename TxRxFunction>
std::int32_t SendLoggerRequest(TxRxFunction txRx, std::int32_t slot, const LoggerRequest &request, ReplyBytes &reply) {
    const auto &d = request.data;
    return txRx(slot, request.command, request.subCommand, d[0], d[1], d[2], d[3], d[4], &reply[0], &reply[1],
                &reply[2], &reply[3], &reply[4], &reply[5], &reply[6]);
}

}  // namespace korvex::demo
