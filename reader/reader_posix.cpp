#include "reader/reader_platform.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "protocol/device_path.h"

namespace korvex::reader {
namespace fs = std::filesystem;
namespace {

// Unix 98 pty devices (/dev/pts/N) have these majors and no sysfs entry.
constexpr unsigned kFirstPtyMajor = 136, kLastPtyMajor = 143;
// Room for a group entry with its member list.
constexpr std::size_t kGroupBufferSize = 64 * 1024;

bool IsTerminal(const struct stat &device) {
    if (!S_ISCHR(device.st_mode)) return false;
    const unsigned major = major(device.st_rdev);
    if (major >= kFirstPtyMajor && major <= kLastPtyMajor) return true;
    const fs::path subsystem = "/sys/dev/char/" + std::to_string(major) + ":" +
                               std::to_string(minor(device.st_rdev)) + "/subsystem";
    std::error_code error;
    return fs::read_symlink(subsystem, error).filename() == "tty";
}

std::string KindOf(const struct stat &file) {
    if (S_ISREG(file.st_mode)) return "a regular file";
    if (S_ISDIR(file.st_mode)) return "a directory";
    if (S_ISFIFO(file.st_mode)) return "a FIFO";
    if (S_ISSOCK(file.st_mode)) return "a socket";
    if (S_ISBLK(file.st_mode)) return "a block device";
    return "a device that is not a terminal";
}

bool UserInGroup(gid_t group) {
    if (getegid() == group) return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    return std::ranges::find(groups, group) != groups.end();
}

std::string PermissionReason(const std::string &path, const struct stat &device) {
    std::string reason = "permission denied: " + path;
    // Called from several threads at once: the reentrant lookup.
    group entry{}, *owner = nullptr;
    std::vector<char> buffer(kGroupBufferSize);
    getgrgid_r(device.st_gid, &entry, buffer.data(), buffer.size(), &owner);
    const std::string groupName = owner != nullptr ? owner->gr_name : std::to_string(device.st_gid);
    if (!UserInGroup(device.st_gid)) return reason + " belongs to group " + groupName + ", which this user is not in";
    return reason + " does not let its group " + groupName + " read and write it";
}

// The processes that hold `device` open, as "4711 (minicom)", from /proc.
std::vector<std::string> HoldersOf(const struct stat &device) {
    std::vector<std::string> holders;
    std::error_code error;
    for (const auto &process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (!std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::error_code fdError;
        for (const auto &fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat target {};
            if (stat(fd.path().c_str(), &target) != 0 || !S_ISCHR(target.st_mode) ||
                target.st_rdev != device.st_rdev)
                continue;
            std::string command;
            std::getline(std::ifstream(process.path() / "comm"), command);
            holders.push_back(pid + " (" + command + ")");
            break;
        }
    }
    return holders;
}

std::string Holders(const struct stat &device) {
    std::string list;
    for (const std::string &holder : HoldersOf(device)) list += (list.empty() ? "" : ", ") + holder;
    return list;
}

}  // namespace

void RunConcurrently(std::size_t count, const std::function<void(std::size_t)> &task) {
    std::vector<std::thread> workers;
    workers.reserve(count);
    std::size_t next = 0;
    try {
        for (; next < count; ++next) workers.emplace_back(task, next);
    } catch (const std::system_error &) {
        for (; next < count; ++next) task(next);  // no more threads: the rest in turn
    }
    for (std::thread &worker : workers) worker.join();
}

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

std::string WhyOpenFails(const std::string &name) {
    char path[PATH_MAX];
    if (!DevicePathFor(name.c_str(), path, sizeof path)) return "no such port name";
    struct stat device {};
    if (stat(path, &device) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "the device does not exist";
        if (errno == EACCES) return std::string("permission denied: ") + path + " cannot be reached";
        return {};
    }
    if (!IsTerminal(device)) return "not a terminal: " + std::string(path) + " is " + KindOf(device);
    if (access(path, R_OK | W_OK) != 0 && errno == EACCES) return PermissionReason(path, device);
    const std::string holders = Holders(device);
    return holders.empty() ? std::string{} : "busy: held by process " + holders;
}

std::string HeldBy(const std::string &name) {
    char path[PATH_MAX];
    struct stat device {};
    if (!DevicePathFor(name.c_str(), path, sizeof path) || stat(path, &device) != 0 || !S_ISCHR(device.st_mode))
        return {};
    return Holders(device);
}

}  // namespace korvex::reader
