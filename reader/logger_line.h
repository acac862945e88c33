// One logger's port on one library slot, read the way the demo reads one:
// preparatory request 6/3, the preparation time, value request 2/2. The
// reading engine runs one per port; a program that reads each logger on its
// own schedule (korvex-monitor) runs them itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "korvex_1.h"
#include "protocol/requests.h"

namespace korvex::reader {

// True for the results after which a port is closed and opened again.
bool LineGone(std::int32_t result);

class LoggerLine {
public:
    // Spends the preparation time between the two requests; false cancels the read.
    using Pause = std::function<bool(std::chrono::milliseconds)>;

    struct Outcome {
        std::int32_t result = KORVEX_OK;  // of the value request, or of the preparatory one that failed
        ReplyBytes reply{};               // meaningful when result is 0
        bool cancelled = false;           // the pause was cut short; nothing was asked for
    };

    LoggerLine(std::string port, std::int32_t slot) : port_(std::move(port)), slot_(slot) {}

    const std::string &Port() const { return port_; }
    std::int32_t Slot() const { return slot_; }
    bool IsOpen() const { return open_; }

    std::int32_t Open();
    // One read of an open port. When the line went away the port is closed,
    // so that the owner opens it again for the next read.
    Outcome Read(const RequestFields &valueRequest, const Pause &pause = SleepFor);
    // The preparatory request alone: whether a logger answers on the port.
    std::int32_t Probe(ReplyBytes &reply) const;
    // Closes an open port; KORVEX_OK when it was not open.
    std::int32_t Close();

private:
    static bool SleepFor(std::chrono::milliseconds pause);

    std::string port_;
    std::int32_t slot_;
    bool open_ = false;
};

}  // namespace korvex::reader
