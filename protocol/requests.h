// What a host may ask a logger, and the shape of the requests and replies the
// programs of this system use to read a logger's channels.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "protocol/frame.h"

namespace korvex {

struct RequestForm {
    std::uint8_t command;
    std::uint8_t subCommand;
    bool anySubCommand;

    constexpr bool Matches(std::uint8_t otherCommand, std::uint8_t otherSubCommand) const {
        return command == otherCommand && (anySubCommand || subCommand == otherSubCommand);
    }
};

inline constexpr RequestForm kSerialNumberForm{0, 0, true};
inline constexpr RequestForm kValueForm{2, 2, false};
inline constexpr RequestForm kPreparatoryForm{6, 3, false};
inline constexpr RequestForm kFirmwareVersionForm{7, 1, false};

// The only requests the library lets through to a logger.
inline constexpr std::array<RequestForm, 4> PermittedRequests{
    {kSerialNumberForm, kValueForm, kPreparatoryForm, kFirmwareVersionForm}};

constexpr bool IsPermitted(std::uint8_t command, std::uint8_t subCommand) {
    for (const RequestForm &form : PermittedRequests)
        if (form.Matches(command, subCommand)) return true;
    return false;
}

struct RequestFields {
    std::uint8_t command;
    std::uint8_t subCommand;
    std::array<std::uint8_t, 5> data;  // d2..d6
};

// The request frame: command byte, sub-command, d2..d6, checksum.
constexpr void EncodeRequest(Frame &frame, const RequestFields &request) {
    frame[0] = RequestCommandByte(request.command);
    frame[1] = request.subCommand;
    for (std::size_t i = 0; i < request.data.size(); ++i) frame[2 + i] = request.data[i];
    SealFrame(frame);
}

// The channel types of a value request, for channels 1, 2 and 3.
using ValueChannels = std::array<std::int32_t, 3>;

// Prepares the logger for a value request; its reply carries nothing of use.
inline constexpr RequestFields kPreparatoryRequest{kPreparatoryForm.command, kPreparatoryForm.subCommand,
                                                   {0, 255, 255, 0, 0}};

// Asks for the current readings of three channels, given by channel type code;
// only the low 8 bits of a code are sent.
constexpr RequestFields ValueRequest(const ValueChannels &channelTypes) {
    const auto code = [](std::int32_t type) { return static_cast<std::uint8_t>(type); };
    return {kValueForm.command, kValueForm.subCommand,
            {code(channelTypes[0]), code(channelTypes[1]), code(channelTypes[2]), 0, 0}};
}

// The logger needs this long after the preparatory request before it can
// answer a value request.
inline constexpr std::chrono::milliseconds kPreparationTime{500};

// Reply bytes 0..6 as a logger's reply hands them over.
using ReplyBytes = std::array<std::uint8_t, kChecksumIndex>;

// Channel k's reading (k = 0, 1, 2) sits in reply bytes 1+2k (low) and 2+2k (high).
constexpr std::size_t ChannelLowIndex(std::size_t channel) { return 1 + 2 * channel; }
constexpr std::size_t ChannelHighIndex(std::size_t channel) { return 2 + 2 * channel; }

template <typename Bytes>
constexpr std::uint8_t ChannelLowByte(const Bytes &reply, std::size_t channel) {
    return reply[ChannelLowIndex(channel)];
}
template <typename Bytes>
constexpr std::uint8_t ChannelHighByte(const Bytes &reply, std::size_t channel) {
    return reply[ChannelHighIndex(channel)];
}

// Two reply bytes (low first) joined and read as signed 16-bit.
constexpr std::int16_t RawReading(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

// The 16-bit readings of channels 1, 2 and 3 in a value reply.
using ValueReadings = std::array<std::int16_t, 3>;
template <typename Bytes>
constexpr ValueReadings ValueReplyReadings(const Bytes &reply) {
    ValueReadings readings{};
    for (std::size_t k = 0; k < readings.size(); ++k)
        readings[k] = RawReading(ChannelLowByte(reply, k), ChannelHighByte(reply, k));
    return readings;
}

// Puts a 16-bit reading into channel k's place of a reply, low byte first.
constexpr void PutChannelReading(Frame &reply, std::size_t channel, std::int16_t reading) {
    const auto bits = static_cast<std::uint16_t>(reading);
    reply[ChannelLowIndex(channel)] = static_cast<std::uint8_t>(bits & 0xFF);
    reply[ChannelHighIndex(channel)] = static_cast<std::uint8_t>(bits >> 8);
}

// Sends `request` to `slot` through a function with the link library's TxRx
// signature (linked or looked up at run time) and returns its result; the
// library fills `reply` on results 0 and 1.
template <typename TxRxFunction>
std::int32_t SendLoggerRequest(TxRxFunction txRx, std::int32_t slot, const RequestFields &request,
                               ReplyBytes &reply) {
    const auto &d = request.data;
    return txRx(slot, request.command, request.subCommand, d[0], d[1], d[2], d[3], d[4], &reply[0], &reply[1],
                &reply[2], &reply[3], &reply[4], &reply[5], &reply[6]);
}

}  // namespace korvex
