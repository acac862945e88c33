/*
 * Opens a set of ports, reads the loggers behind them and closes the ports again. OpenPorts
 * records how each opening went, and ReadLoggers and the destructor pass over the ports that
 * failed. A read takes two rounds with one shared wait between them, so the wait does not grow
 * with the number of loggers.
 */
#include "loggers.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "korvex_1.h"
#include "result_text.h"

namespace korvex::cli {

OpenPorts::OpenPorts(const std::vector<std::string> &names) {
    ports_.reserve(names.size());
    for (const std::string &name : names) {
        // A port that fails to open keeps its entry too, so slot and index stay equal.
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

std::int32_t Exchange(std::int32_t slot, const demo::LoggerRequest &request, ReplyBytes &reply) {
    return demo::SendLoggerRequest(TxRx, slot, request, reply);
}

std::vector<LoggerRead> ReadLoggers(const OpenPorts &ports, const ChannelTypes &channels) {
    std::vector<LoggerRead> reads;
    for (const LoggerPort &port : ports.Ports()) {
        if (port.openResult != KORVEX_OK) continue;
        // Points into ports, which must outlive the returned reads.
        LoggerRead read{&port, 0, {}};
        read.result = Exchange(port.slot, demo::kPreparatoryRequest, read.reply);
        reads.push_back(read);
    }
    std::this_thread::sleep_for(demo::kPreparationTime);
    for (LoggerRead &read : reads) {
        // A refused preparatory request leaves its own result code in the read.
        if (read.result != KORVEX_OK) continue;
        read.result = Exchange(read.port->slot, demo::ValueRequest(channels), read.reply);
    }
    return reads;
}

}  // namespace korvex::cli
