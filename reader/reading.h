// One read of one logger, decoded once: what every output (text, csv, json,
// MQTT, the store, the monitor) takes. Values in units and their text are
// computed from the raw values through protocol/ where they are shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvex::reader {

using ReadingClock = std::chrono::system_clock;
// Readings are timed to the millisecond: two reads of one port within a
// second stay two readings.
using ReadingTime = std::chrono::time_point<ReadingClock, std::chrono::milliseconds>;

// Milliseconds since 1970-01-01T00:00:00Z, as files, databases and JSON keep
// a reading's time.
inline std::int64_t EpochMilliseconds(ReadingTime time) { return time.time_since_epoch().count(); }
inline ReadingTime FromEpochMilliseconds(std::int64_t milliseconds) {
    return ReadingTime(std::chrono::milliseconds(milliseconds));
}

// A channel corrected against a reference: value = decoded value × gain +
// offset, in the channel's unit. The raw reading stays as it was read.
struct Calibration {
    double offset = 0;
    double gain = 1;
    bool operator==(const Calibration &) const = default;

    long double Apply(long double value) const { return value * gain + offset; }
};

struct ChannelReading {
    std::int32_t type = 0;             // ChannelType code, as asked for
    std::optional<std::int16_t> raw;   // the 16-bit reading; nothing when the read failed
    std::optional<Calibration> calibration = {};  // from a site file; nothing: none applied
};

// The longest name or location a logger is given (in bytes): a site file
// refuses longer ones, and so does a record read back.
inline constexpr std::size_t kLongestNameOrLocation = 200;

struct Reading {
    ReadingTime time;                  // when the read was made; the same for every logger of one read
    std::string port;                  // as the caller named it
    std::string portId;                // stable and topic-safe, e.g. usb-FTDI_...-port0 or pts_3
    std::int32_t result = 0;           // the library's result; 0 is a good read
    std::string error;                 // the result as a sentence; empty on success
    std::vector<ChannelReading> channels;  // one to three, in the order asked for
    std::string name = {};             // the logger's name from a site file; empty: none
    std::string location = {};         // where it is, from a site file; empty: not given
    std::string site = {};             // the site a central store took it from; empty: none

    bool Succeeded() const { return result == 0; }
};

}  // namespace korvex::reader
