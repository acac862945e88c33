/*
 * Describes serial ports as JSON and probes ports for loggers. FindLoggers adds the machine's free
 * ports to the names given, then lets a temporary Reader open and probe them all; the Reader
 * closes them when the function returns.
 */
#include "reader/port_search.h"

#include "reader/reader.h"

namespace korvex::reader {
namespace {

Json TextOrNull(const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

Json PortRecord(const ports::SerialPort &port) {
    Json json{{"device", port.device}};
    for (const auto &[key, value] : {std::pair{"driver", port.driver}, {"usb_id", port.usbId},
                                     {"serial_number", port.serialNumber}, {"description", port.description}})
        json[key] = TextOrNull(value);
    json["stable_names"] = port.stableNames;
    // Null means that the holders are unknown, which differs from false, where they are known and
    // there are none.
    json["busy"] = port.holders ? Json(port.Busy()) : Json(nullptr);
    json["held_by"] = port.Busy() ? Json(ports::HoldersText(*port.holders)) : Json(nullptr);
    return json;
}

std::string PortRecordLine(const ports::SerialPort &port) {
    return PortRecord(port).dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

LoggerSearch FindLoggers(std::vector<std::string> names, bool allPorts) {
    LoggerSearch search;
    if (allPorts) {
        for (const ports::SerialPort &port : ports::ListSerialPorts()) {
            if (port.Busy())
                search.leftAlone.push_back(port.device + ": busy: held by process " +
                                           ports::HoldersText(*port.holders) + "; left alone");
            else
                names.push_back(port.device);
        }
    }
    // Throws std::invalid_argument when there are more names than library slots. The channels only
    // shape the readings, as a probe asks for no values.
    Reader loggers(std::move(names), {kDefaultChannels.begin(), kDefaultChannels.end()});
    // The returned events can be dropped: Probe repeats each failed open as that port's result and
    // sentence.
    loggers.Open();
    search.probes = loggers.Probe();
    return search;
}

}  // namespace korvex::reader
