// wake: the wake-up frame to one port.
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "cli/single_port.h"
#include "reader/result_text.h"

namespace korvex::cli {

int RunWake(const std::string &portName) {
    SinglePort port(portName);
    // Without an open port no frame is sent.
    if (!port.IsOpen()) return kExitFailed;
    const std::int32_t result = WakeUp(port.Slot());
    if (result != KORVEX_OK) ReportLine(reader::ResultReport(portName, reader::LibraryCall::WakeUp, result));
    // Closing comes before the status is worked out, because a failed close also makes the command
    // fail, even after a successful wake-up.
    const bool closed = port.Close();
    return result == KORVEX_OK && closed ? kExitOk : kExitFailed;
}

}  // namespace korvex::cli
