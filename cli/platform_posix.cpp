#include "cli/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <fstream>

#include "protocol/device_path.h"
#include "reader/reader_platform.h"

namespace korvex::cli {
namespace fs = std::filesystem;
namespace {

volatile std::sig_atomic_t stopSignal = 0;

void RequestStop(int signal) { stopSignal = signal; }

// The exit status of a program ended by a signal, as shells report it.
constexpr int kSignalStatusBase = 128;

std::vector<fs::directory_entry> EntriesOf(const fs::path &dir) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (const auto &entry : fs::directory_iterator(dir, error)) entries.push_back(entry);
    return entries;
}

std::string FirstLineOf(const fs::path &file) {
    std::string line;
    std::getline(std::ifstream(file), line);
    return line;
}

// The nearest directory at or above `dir` (and below `root`) that holds `file`.
fs::path UpwardsTo(fs::path dir, const fs::path &root, const std::string &file) {
    std::error_code error;
    for (; dir.has_relative_path() && dir != root; dir = dir.parent_path())
        if (fs::exists(dir / file, error)) return dir;
    return {};
}

// Driver, USB identity and names of the device behind a tty class entry.
void DescribeFromSysfs(const fs::path &ttyEntry, const fs::path &sysDir, SerialPort &port) {
    std::error_code error;
    const fs::path device = fs::canonical(ttyEntry / "device", error);
    if (error) return;
    port.driver = fs::read_symlink(device / "driver", error).filename().string();
    const fs::path usb = UpwardsTo(device, fs::canonical(sysDir, error), "idVendor");
    if (usb.empty()) return;
    port.usbId = FirstLineOf(usb / "idVendor") + ":" + FirstLineOf(usb / "idProduct");
    port.serialNumber = FirstLineOf(usb / "serial");
    const std::string maker = FirstLineOf(usb / "manufacturer"), product = FirstLineOf(usb / "product");
    port.description = maker.empty() || product.empty() ? maker + product : product + " (" + maker + ")";
}

}  // namespace

void GuardStandardStreams() {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(stream, F_GETFD) != -1) continue;
        // Opened read-only, it takes the lowest free descriptor: this one. A
        // write to it fails with EBADF, as on the closed stream.
        const int placeholder = open("/dev/null", O_RDONLY);
        if (placeholder != stream && placeholder >= 0) close(placeholder);
    }
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns and the loop sees the flag
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stopSignal != 0; }

int InterruptedStatus() { return kSignalStatusBase + stopSignal; }

bool LooksLikePort(const std::string &word) {
    if (word.find('/') != std::string::npos) return true;
    char path[PATH_MAX];
    if (!DevicePathFor(word.c_str(), path, sizeof path)) return false;
    // COM names map to /dev/ttyS*, whether or not that exists here.
    return std::string_view(path).starts_with("/dev/ttyS") || fs::exists(path);
}

std::vector<SerialPort> ListSerialPorts(const fs::path &sysDir, const fs::path &devDir) {
    std::vector<SerialPort> ports;
    std::error_code error;
    for (const auto &entry : EntriesOf(sysDir / "class/tty")) {
        // Virtual terminals and ptys have no device behind them.
        if (!fs::exists(entry.path() / "device", error)) continue;
        SerialPort port;
        port.device = (devDir / entry.path().filename()).string();
        DescribeFromSysfs(entry.path(), sysDir, port);
        port.heldBy = reader::HeldBy(port.device);
        ports.push_back(std::move(port));
    }
    std::ranges::sort(ports, {}, [](const SerialPort &port) { return PortOrder(std::string_view(port.device)); });

    const fs::path byIdDir = devDir / "serial" / "by-id";
    std::vector<fs::directory_entry> stableNames = EntriesOf(byIdDir);
    std::ranges::sort(stableNames);
    for (const auto &entry : stableNames) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error) continue;
        const std::string device = (byIdDir / target).lexically_normal().string();
        const auto named = std::ranges::find(ports, device, &SerialPort::device);
        if (named != ports.end()) named->stableNames.push_back(entry.path().string());
    }
    return ports;
}

}  // namespace korvex::cli
