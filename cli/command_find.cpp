// find: on which ports does a logger answer the preparatory request?
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "ports/serial_ports.h"
#include "reader/output_file.h"
#include "reader/reader.h"
#include "reader/result_text.h"

namespace korvex::cli {

int RunFind(const FindOptions &options) {
    std::vector<std::string> names = options.ports;
    std::vector<std::string> leftAlone;
    if (options.all) {
        for (const ports::SerialPort &port : ports::ListSerialPorts()) {
            if (port.Busy())
                leftAlone.push_back(port.device + ": busy: held by process " + ports::HoldersText(*port.holders) +
                                    "; left alone");
            else
                names.push_back(port.device);
        }
    }
    reader::Reader loggers(names, {reader::kDefaultChannels.begin(), reader::kDefaultChannels.end()});
    loggers.Open();
    std::string found;
    for (const reader::Reading &probe : loggers.Probe()) {
        if (probe.Succeeded()) found += probe.port + ": a logger answers\n";
        else ReportLine(reader::ResultReport(probe.port, probe.error, probe.result));
    }
    for (const std::string &line : leftAlone) ReportLine(line);
    reader::Output::StandardOutput().Write(found);
    return found.empty() ? kExitFailed : kExitOk;
}

}  // namespace korvex::cli
