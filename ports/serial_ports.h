// The serial ports of this machine and what the system tells about each.
// ports_posix.cpp and ports_win32.cpp implement it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace korvex::ports {

// Processes holding a port open, each as "4711 (minicom)".
using Holders = std::vector<std::string>;

struct SerialPort {
    std::string device;                    // e.g. /dev/ttyUSB0 or COM3
    std::string driver;                    // e.g. ftdi_sio
    std::string usbId;                     // vendor:product, e.g. 0403:6001
    std::string serialNumber;
    std::string description;               // maker and product as the device names them
    std::vector<std::string> stableNames;  // e.g. /dev/serial/by-id/usb-..., naming this device
    std::optional<Holders> holders;        // nothing where the system does not tell; empty when free

    bool Busy() const { return holders && !holders->empty(); }
};

// The serial ports in number order (ttyS2 before ttyS10) with what the
// system tells about each. The roots are parameters so that a test can point
// them at a tree of its own; Windows reads its registry instead.
std::vector<SerialPort> ListSerialPorts(const std::filesystem::path &sysDir = "/sys",
                                        const std::filesystem::path &devDir = "/dev");

// The processes that hold the port `name` open now, as far as this user can
// see them; nothing where the system does not tell.
std::optional<Holders> HoldersOf(const std::string &name);

// "4711 (minicom), 4712 (screen)".
inline std::string HoldersText(const Holders &holders) {
    std::string text;
    for (const std::string &holder : holders) text += (text.empty() ? "" : ", ") + holder;
    return text;
}

// Whether a command-line word names a serial port rather than something else:
// a path, a COM name, or a device of that name.
bool LooksLikePort(const std::string &word);

// Sorts names by the text before their trailing digits, then by the number
// those digits make: COM2 before COM10.
template <typename Char>
auto PortOrder(std::basic_string_view<Char> name) {
    std::size_t digitsAt = name.size();
    while (digitsAt > 0 && name[digitsAt - 1] >= Char('0') && name[digitsAt - 1] <= Char('9')) --digitsAt;
    const std::basic_string_view<Char> digits = name.substr(digitsAt);
    return std::tuple(name.substr(0, digitsAt), digits.size(), digits);
}

}  // namespace korvex::ports
