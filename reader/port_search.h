// The serial ports of this machine as records, and the search for loggers on
// ports: what `korvex ports`, `korvex find` and the Python package share.
#pragma once

#include <string>
#include <vector>

#include "ports/serial_ports.h"
#include "reader/reading.h"
#include "reader/record_format.h"

namespace korvex::reader {

// One port as a json record: device, driver, usb_id, serial_number,
// description (null where unknown), stable_names, busy and held_by (null
// where the system does not tell).
Json PortRecord(const ports::SerialPort &port);

// The record as one line of compact JSON; invalid UTF-8 becomes U+FFFD.
std::string PortRecordLine(const ports::SerialPort &port);

struct LoggerSearch {
    std::vector<Reading> probes;         // one per port tried: result 0 where a logger answers
    std::vector<std::string> leftAlone;  // "PORT: busy: held by process ...; left alone"
};

// Sends the preparatory request to each of `names` and, with `allPorts`, to
// every serial port of the machine that no process holds open.
LoggerSearch FindLoggers(std::vector<std::string> names, bool allPorts);

}  // namespace korvex::reader
