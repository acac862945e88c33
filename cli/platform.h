// What the tool needs from the operating system beyond the link library and
// the reading engine. platform_posix.cpp and platform_win32.cpp implement it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace korvex::cli {

// Keeps a closed standard stream's descriptor taken, so that no port opened
// later lands on it and output meant for the user never goes to a device;
// writing to it still fails as it would have.
void GuardStandardStreams();

// Ctrl-C and termination requests set a flag instead of ending the process,
// so that a running loop can finish and close its ports.
void InstallStopHandlers();
bool StopRequested();
// The exit status for the stop request: 130 for Ctrl-C, 143 for SIGTERM.
int InterruptedStatus();

// Whether a command-line word names a serial port rather than something else:
// a path, a COM name, or a device of that name.
bool LooksLikePort(const std::string &word);

struct SerialPort {
    std::string device;                    // e.g. /dev/ttyUSB0 or COM3
    std::string driver;                    // e.g. ftdi_sio
    std::string usbId;                     // vendor:product, e.g. 0403:6001
    std::string serialNumber;
    std::string description;               // maker and product as the device names them
    std::vector<std::string> stableNames;  // e.g. /dev/serial/by-id/usb-..., naming this device
    // Processes holding it now, e.g. "4711 (minicom)"; empty when free, nothing where the system does not tell.
    std::optional<std::string> heldBy;
};

// The serial ports in number order (ttyS2 before ttyS10) with what the
// system tells about each. The roots are parameters so that a test can point
// them at a tree of its own.
std::vector<SerialPort> ListSerialPorts(const std::filesystem::path &sysDir = "/sys",
                                        const std::filesystem::path &devDir = "/dev");

// Sorts names by the text before their trailing digits, then by the number
// those digits make: COM2 before COM10.
template <typename Char>
auto PortOrder(std::basic_string_view<Char> name) {
    std::size_t digitsAt = name.size();
    while (digitsAt > 0 && name[digitsAt - 1] >= Char('0') && name[digitsAt - 1] <= Char('9')) --digitsAt;
    const std::basic_string_view<Char> digits = name.substr(digitsAt);
    return std::tuple(name.substr(0, digitsAt), digits.size(), digits);
}

}  // namespace korvex::cli
