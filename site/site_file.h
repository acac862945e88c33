// The site file: which loggers there are, where they hang and what they are
// called, read from TOML into one Site and checked as a whole, so that a user
// learns every mistake of a file at once.
//
//   interval = "10s"
//   [[logger]]
//   name = "Freezer 2"
//   port = "/dev/serial/by-id/usb-...-port0"
//   location = "Lab 1"
//   channels = ["p", "RH", "T"]
//   [logger.calibration.T]
//   offset = -0.3
//   gain = 1.0
//   [[logger.alarm]]
//   channel = "T"
//   above = -18.0
//   hysteresis = 0.5
//   for = "5m"
//   [[logger.alarm]]
//   silent_for = "2m"
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alarm/alarm_engine.h"
#include "reader/logger_line.h"
#include "reader/reading.h"

namespace korvex::site {

// The longest interval between reads, on the command line as in a file.
inline constexpr double kLongestIntervalSeconds = 24 * 60 * 60;

struct SiteLogger {
    std::string name;      // empty: none given, the port is shown
    std::string port;
    std::string location;  // optional
    reader::Channels channels;
    std::map<std::int32_t, reader::Calibration> calibrations;  // by channel type; a channel without one is as read
    std::vector<alarm::Rule> alarms = {};  // in the file's order, each with this logger's port, name and location
};

struct Site {
    std::optional<double> intervalSeconds;
    std::vector<SiteLogger> loggers;

    // The loggers' ports, in the file's order.
    std::vector<std::string> Ports() const;
    // Every logger's alarm rules, in the file's order.
    std::vector<alarm::Rule> Alarms() const;
};

// A mistake where it is: line and column count from 1; 0 when the mistake
// concerns the file as a whole (missing, unreadable).
struct SiteMistake {
    std::string file;
    std::uint32_t line = 0, column = 0;
    std::string what;
};

// "FILE:LINE:COLUMN: what", as compilers say it.
std::string MistakeLine(const SiteMistake &mistake);

struct SiteCheck {
    Site site;                          // sound only when there are no mistakes
    std::vector<SiteMistake> mistakes;  // in the order of the file
    std::string text = {};              // what was checked: the file's content as read
};

// Checks `text`, named `file` in the mistakes.
SiteCheck CheckSiteText(std::string_view text, const std::string &file);

// The content of the file at `path`; nothing when it is missing, not a
// regular file or cannot be read.
std::optional<std::string> SiteFileText(const std::string &path);

// Reads and checks the file at `path`.
SiteCheck CheckSiteFile(const std::string &path);

}  // namespace korvex::site
