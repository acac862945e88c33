// What the tool needs from the operating system beyond the link library.
// platform_posix.cpp implements it; a Windows build brings its own file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvex::cli {

// Ctrl-C and termination requests set a flag instead of ending the process,
// so that a running loop can finish and close its ports.
void InstallStopHandlers();
bool StopRequested();

// Local time in ISO 8601 with the offset from UTC, e.g. 2024-05-01T14:03:59+02:00.
std::string LocalTimestamp(std::chrono::system_clock::time_point time);

struct SerialPorts {
    std::vector<std::string> devices;                             // e.g. /dev/ttyUSB0
    std::vector<std::pair<std::string, std::string>> stableNames;  // by-id name, device it names
};

// The serial devices the kernel knows (tty class entries backed by a device)
// and their stable by-id names. The roots are parameters so that a test can
// point them at a tree of its own.
SerialPorts ListSerialPorts(const std::filesystem::path &ttyClassDir = "/sys/class/tty",
                            const std::filesystem::path &devDir = "/dev");

}  // namespace korvex::cli
