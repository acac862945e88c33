// ports: the serial ports of this machine, as text or json lines.
#include "cli/command_line.h"
#include "cli/commands.h"
#include "ports/serial_ports.h"
#include "reader/output_file.h"
#include "reader/port_search.h"

namespace korvex::cli {
namespace {

// Gives one line for the device with its details set off by two spaces, then one indented line for
// each stable name.
std::string PortLine(const ports::SerialPort &port) {
    std::string line = port.device;
    // Empty values are skipped together with their label; the description has no label of its own.
    for (const auto &[label, value] : {std::pair{"driver ", port.driver}, {"usb ", port.usbId},
                                       {"serial ", port.serialNumber}, {"", port.description}})
        if (!value.empty()) line += "  " + std::string(label) + value;
    // Without holder information the line says neither busy nor free.
    if (port.holders) line += port.Busy() ? "  busy: held by process " + ports::HoldersText(*port.holders) : "  free";
    for (const std::string &name : port.stableNames) line += "\n  " + name;
    return line + '\n';
}

}  // namespace

int RunPorts(reader::OutputFormat format) {
    // Stays empty when no port is listed, and the command still ends with kExitOk.
    std::string text;
    for (const ports::SerialPort &port : ports::ListSerialPorts())
        text += format == reader::OutputFormat::Json ? reader::PortRecordLine(port) : PortLine(port);
    reader::Output::StandardOutput().Write(text);
    return kExitOk;
}

}  // namespace korvex::cli
