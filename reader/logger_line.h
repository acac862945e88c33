// One logger's port on one library slot, read the way the demo reads one:
// preparatory request 6/3, the preparation time, value request 2/2. Each read
// comes back decoded once, as a Reading. The reading engine runs one per
// port; a program that reads each logger on its own schedule (korvex-monitor)
// runs them itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvex_1.h"
#include "protocol/channel_types.h"
#include "protocol/requests.h"
#include "reader/reading.h"

namespace korvex::reader {

// The channel types (codes 0-10) asked for: one to three. The value request
// always carries three; the ones not asked for are filled with the defaults.
using Channels = std::vector<std::int32_t>;
inline constexpr ValueChannels kDefaultChannels = kDefaultValueChannels;

// Throws std::invalid_argument unless one to three channels are asked for.
void CheckChannels(const Channels &channels);

// True for the results after which a port is closed and opened again.
bool LineGone(std::int32_t result);

// The time of a reading made now.
ReadingTime ReadingTimeNow();

class LoggerLine {
public:
    // Spends the preparation time between the two requests; false cancels the read.
    using Pause = std::function<bool(std::chrono::milliseconds)>;

    LoggerLine(std::string port, std::int32_t slot);

    const std::string &Port() const { return port_; }
    // The port's stable id (reader/port_id.h), found when the line is made.
    const std::string &Id() const { return id_; }
    std::int32_t Slot() const { return slot_; }
    bool IsOpen() const { return open_; }

    std::int32_t Open();
    // How long the last Open took, for telling why it failed.
    std::chrono::milliseconds LastOpenTook() const { return lastOpenTook_; }
    // One read of the open port's `channels` (one to three), timed when the
    // reply came; nothing when the pause was cut short. When the line went
    // away the port is closed, so that the owner opens it again for the next read.
    std::optional<Reading> Read(const Channels &channels, const Pause &pause = SleepFor);
    // A reading of `channels` without values: one that failed with `result`
    // (told by `error`), timed now.
    Reading WithoutValues(const Channels &channels, std::int32_t result, std::string error) const;
    // The preparatory request alone: whether a logger answers on the port.
    std::int32_t Probe() const;
    // Closes an open port; KORVEX_OK when it was not open.
    std::int32_t Close();

private:
    static bool SleepFor(std::chrono::milliseconds pause);

    std::string port_;
    std::string id_;
    std::int32_t slot_;
    bool open_ = false;
    std::chrono::milliseconds lastOpenTook_{0};
};

}  // namespace korvex::reader
