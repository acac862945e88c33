// ports: the serial ports of this machine, as text or json lines.
#include <nlohmann/json.hpp>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "ports/serial_ports.h"
#include "reader/output_file.h"

namespace korvex::cli {
namespace {

// Keys in the order written; invalid UTF-8 in a name becomes U+FFFD.
using Json = nlohmann::ordered_json;

std::string PortLine(const ports::SerialPort &port) {
    std::string line = port.device;
    for (const auto &[label, value] : {std::pair{"driver ", port.driver}, {"usb ", port.usbId},
                                       {"serial ", port.serialNumber}, {"", port.description}})
        if (!value.empty()) line += "  " + std::string(label) + value;
    if (port.holders) line += port.Busy() ? "  busy: held by process " + ports::HoldersText(*port.holders) : "  free";
    for (const std::string &name : port.stableNames) line += "\n  " + name;
    return line + '\n';
}

Json TextOrNull(const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); }

std::string PortJson(const ports::SerialPort &port) {
    Json json{{"device", port.device}};
    for (const auto &[key, value] : {std::pair{"driver", port.driver}, {"usb_id", port.usbId},
                                     {"serial_number", port.serialNumber}, {"description", port.description}})
        json[key] = TextOrNull(value);
    json["stable_names"] = port.stableNames;
    json["busy"] = port.holders ? Json(port.Busy()) : Json(nullptr);
    json["held_by"] = port.Busy() ? Json(ports::HoldersText(*port.holders)) : Json(nullptr);
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

}  // namespace

int RunPorts(reader::OutputFormat format) {
    std::string text;
    for (const ports::SerialPort &port : ports::ListSerialPorts())
        text += format == reader::OutputFormat::Json ? PortJson(port) : PortLine(port);
    reader::Output::StandardOutput().Write(text);
    return kExitOk;
}

}  // namespace korvex::cli
