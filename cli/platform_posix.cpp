#include "platform.h"

#include <signal.h>

#include <algorithm>
#include <csignal>
#include <ctime>

namespace korvex::cli {
namespace fs = std::filesystem;
namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

std::vector<fs::directory_entry> EntriesOf(const fs::path &dir) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (const auto &entry : fs::directory_iterator(dir, error)) entries.push_back(entry);
    std::ranges::sort(entries);
    return entries;
}

}  // namespace

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns and the loop sees the flag
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stopRequested != 0; }

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char dateTime[32], offset[8];
    std::strftime(dateTime, sizeof dateTime, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(offset, sizeof offset, "%z", &local);
    // strftime gives +0200; ISO 8601's extended form wants +02:00.
    const std::string_view zone(offset);
    return std::string(dateTime) + std::string(zone.substr(0, 3)) + ':' + std::string(zone.substr(3));
}

SerialPorts ListSerialPorts(const fs::path &ttyClassDir, const fs::path &devDir) {
    SerialPorts ports;
    std::error_code error;
    for (const auto &entry : EntriesOf(ttyClassDir)) {
        // Virtual terminals and ptys have no device behind them.
        if (fs::exists(entry.path() / "device", error))
            ports.devices.push_back((devDir / entry.path().filename()).string());
    }
    const fs::path byIdDir = devDir / "serial" / "by-id";
    for (const auto &entry : EntriesOf(byIdDir)) {
        if (!entry.is_symlink(error)) continue;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error) continue;
        ports.stableNames.emplace_back(entry.path().string(), (byIdDir / target).lexically_normal().string());
    }
    return ports;
}

}  // namespace korvex::cli
