// The stable, topic-safe id of a serial port: what a reading carries beside
// the port name as given, and what MQTT topics and stored readings are keyed by.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::reader {

// A name made safe as one id (or MQTT topic level): every character but
// A-Z, a-z, 0-9, '.', '_' and '-' becomes '_' (so '+', '#', '/' and
// non-ASCII bytes never reach a topic). An empty name becomes "_".
std::string SafeId(std::string_view name);

// The name of the port's link in `byIdDir` (/dev/serial/by-id) when it has
// one, else the port name as given without a leading "/dev/" (or "/"); either
// made safe. So /dev/ttyUSB0, ttyUSB0 and /dev/serial/by-id/usb-FTDI_...-port0
// all give usb-FTDI_...-port0 while that adapter is plugged in, and
// /dev/pts/3 gives pts_3. A network port is its host and port:
// rfc2217://lab-box:4001 gives lab-box_4001.
std::string PortId(std::string_view portName, const std::filesystem::path &byIdDir = "/dev/serial/by-id");

// The id from the name alone, without asking the system about links: for
// ports named in a recording, perhaps made on another machine.
std::string PortIdFromName(std::string_view portName);

// Two differently named ports of one list that share an id (a by-id link
// and its device, /dev/pts/3 and pts/3): where readings are keyed by id,
// the two would be taken for one logger.
struct PortIdClash {
    std::string first, second, id;
};
std::optional<PortIdClash> FindPortIdClash(const std::vector<std::string> &ports,
                                           const std::filesystem::path &byIdDir = "/dev/serial/by-id");

}  // namespace korvex::reader
