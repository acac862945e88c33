#include "loggers.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "korvex_1.h"
#include "result_text.h"

namespace korvex::cli {
namespace {

constexpr std::uint8_t kPrepareCommand = 6, kPrepareSubCommand = 3;
constexpr std::array<std::uint8_t, 5> kPrepareData{0, 255, 255, 0, 0};
constexpr std::uint8_t kValueCommand = 2, kValueSubCommand = 2;

std::array<std::uint8_t, 5> ValueRequestData(const ChannelTypes &channels) {
    return {static_cast<std::uint8_t>(channels[0]), static_cast<std::uint8_t>(channels[1]),
            static_cast<std::uint8_t>(channels[2]), 0, 0};
}

}  // namespace

OpenPorts::OpenPorts(const std::vector<std::string> &names) {
    ports_.reserve(names.size());
    for (const std::string &name : names) {
        const auto slot = static_cast<std::int32_t>(ports_.size());
        ports_.push_back({name, slot, OpenComport(slot, name.c_str())});
    }
}

OpenPorts::~OpenPorts() {
    for (const LoggerPort &port : ports_) {
        if (port.openResult != KORVEX_OK) continue;
        if (const std::int32_t result = CloseComport(port.slot); result != KORVEX_OK)
            std::cerr << ResultReport(port.name, LibraryCall::Close, result) << '\n';
    }
}

bool OpenPorts::AnyOpen() const {
    return std::ranges::any_of(ports_, [](const LoggerPort &port) { return port.openResult == KORVEX_OK; });
}

std::int32_t Exchange(std::int32_t slot, std::uint8_t command, std::uint8_t subCommand,
                      const std::array<std::uint8_t, 5> &data, ReplyBytes &reply) {
    return TxRx(slot, command, subCommand, data[0], data[1], data[2], data[3], data[4], &reply[0],
                &reply[1], &reply[2], &reply[3], &reply[4], &reply[5], &reply[6]);
}

std::vector<LoggerRead> ReadLoggers(const OpenPorts &ports, const ChannelTypes &channels) {
    std::vector<LoggerRead> reads;
    for (const LoggerPort &port : ports.Ports()) {
        if (port.openResult != KORVEX_OK) continue;
        LoggerRead read{&port, 0, {}};
        read.result = Exchange(port.slot, kPrepareCommand, kPrepareSubCommand, kPrepareData, read.reply);
        reads.push_back(read);
    }
    std::this_thread::sleep_for(kPreparationWait);
    for (LoggerRead &read : reads) {
        if (read.result != KORVEX_OK) continue;
        read.result = Exchange(read.port->slot, kValueCommand, kValueSubCommand,
                               ValueRequestData(channels), read.reply);
    }
    return reads;
}

}  // namespace korvex::cli
