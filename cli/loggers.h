// Opening loggers' ports and reading them the way the demo does.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "channels.h"
#include "logger_requests.h"

namespace korvex::cli {

// The library's port slots: one per port in a call.
inline constexpr std::size_t kSlotCount = 256;

using demo::ReplyBytes;

struct LoggerPort {
    std::string name;
    std::int32_t slot;
    std::int32_t openResult;
};

// Opens each port into its own slot (0, 1, 2, ... in the order given) and
// closes the open ones again when it goes.
class OpenPorts {
public:
    explicit OpenPorts(const std::vector<std::string> &names);
    ~OpenPorts();
    OpenPorts(const OpenPorts &) = delete;
    OpenPorts &operator=(const OpenPorts &) = delete;

    const std::vector<LoggerPort> &Ports() const { return ports_; }
    bool AnyOpen() const;

private:
    std::vector<LoggerPort> ports_;
};

struct LoggerRead {
    const LoggerPort *port;
    std::int32_t result;  // of the value request, or of the preparatory request that failed
    ReplyBytes reply;     // meaningful only when result is 0
};

// The preparatory request to every open logger, one wait, then the value
// request to each logger that accepted it. A failing logger does not keep
// the others from being read.
std::vector<LoggerRead> ReadLoggers(const OpenPorts &ports, const ChannelTypes &channels);

// One TxRx call on `slot`; the reply bytes are written on results 0 and 1.
std::int32_t Exchange(std::int32_t slot, const demo::LoggerRequest &request, ReplyBytes &reply);

}  // namespace korvex::cli
