// What korvex tells the user on stderr, one whole line at a time.
#pragma once

#include <string>
#include <vector>

#include "reader/reader.h"

namespace korvex::cli {

void ReportLine(const std::string &line);

// A line about something happening now, such as the broker going away:
// "TIMESTAMP korvex: line".
void ReportNow(const std::string &line);

// "PORT: sentence (code)" for an event; a lost port is retried at every
// read when `retrying`.
std::string EventLine(const reader::PortEvent &event, bool retrying);

// Each event as a line; `prefix` starts every line (a watch's timestamp).
void ReportEvents(const std::vector<reader::PortEvent> &events, const std::string &prefix, bool retrying);

}  // namespace korvex::cli
