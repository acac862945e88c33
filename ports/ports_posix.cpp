/*
 * Lists the serial ports of a Linux system and finds out why one cannot be opened, from sysfs,
 * /proc and file metadata, without opening a port. Listing takes the tty class entries that have a
 * device behind them, adds driver and USB details and the processes holding each, sorts them and
 * then attaches their by-id names. The diagnosis goes from the path to the file's type, its
 * permissions and its holders, and stops at the first reason it finds. Entries that cannot be read
 * are mostly passed over, since devices and processes can vanish in the middle of a scan.
 */
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <system_error>

#include "ports/device_diagnosis.h"
#include "ports/serial_ports.h"
#include "protocol/device_path.h"

namespace korvex::ports {
namespace fs = std::filesystem;
namespace {

// Unix 98 pty devices (/dev/pts/N) have these majors and no sysfs entry.
constexpr unsigned kFirstPtyMajor = 136, kLastPtyMajor = 143;
// Room for a group entry with its member list.
constexpr std::size_t kGroupBufferSize = 64 * 1024;

// A directory that is missing or cannot be opened gives an empty list. The order is whatever the
// file system delivers, so callers sort where it matters.
std::vector<fs::directory_entry> EntriesOf(const fs::path &dir) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (const auto &entry : fs::directory_iterator(dir, error)) entries.push_back(entry);
    return entries;
}

// Gives an empty string for a file that is missing or unreadable, as with a USB device that has no
// serial number.
std::string FirstLineOf(const fs::path &file) {
    std::string line;
    std::getline(std::ifstream(file), line);
    return line;
}

// The nearest directory at or above `dir` (and below `root`) that holds `file`.
fs::path UpwardsTo(fs::path dir, const fs::path &root, const std::string &file) {
    std::error_code error;
    // The USB identity sits some levels above the tty: from .../1-1/1-1:1.0/ttyUSB0 the walk ends
    // at .../1-1, which holds idVendor.
    for (; dir.has_relative_path() && dir != root; dir = dir.parent_path())
        if (fs::exists(dir / file, error)) return dir;
    return {};
}

// Driver, USB identity and names of the device behind a tty class entry.
void DescribeFromSysfs(const fs::path &ttyEntry, const fs::path &sysDir, SerialPort &port) {
    std::error_code error;
    // Resolves the link into the real device tree; the parents of the class entry itself would
    // never lead to the USB device.
    const fs::path device = fs::canonical(ttyEntry / "device", error);
    if (error) return;
    port.driver = fs::read_symlink(device / "driver", error).filename().string();
    // The root is made canonical too, or the walk would not recognise it when sysDir contains
    // links.
    const fs::path usb = UpwardsTo(device, fs::canonical(sysDir, error), "idVendor");
    if (usb.empty()) return;
    port.usbId = FirstLineOf(usb / "idVendor") + ":" + FirstLineOf(usb / "idProduct");
    port.serialNumber = FirstLineOf(usb / "serial");
    const std::string maker = FirstLineOf(usb / "manufacturer"), product = FirstLineOf(usb / "product");
    // If one of the two is empty, the sum is simply the other, without empty brackets.
    port.description = maker.empty() || product.empty() ? maker + product : product + " (" + maker + ")";
}

// The stable /dev/serial/by-id names, each under the port it leads to.
void AddStableNames(const fs::path &devDir, std::vector<SerialPort> &ports) {
    const fs::path byIdDir = devDir / "serial" / "by-id";
    std::vector<fs::directory_entry> stableNames = EntriesOf(byIdDir);
    std::ranges::sort(stableNames);
    for (const auto &entry : stableNames) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error) continue;
        // The links are usually relative: /dev/serial/by-id joined with ../../ttyUSB0 normalizes
        // to /dev/ttyUSB0. The text must equal a listed port's device for the name to be added.
        const std::string device = (byIdDir / target).lexically_normal().string();
        const auto named = std::ranges::find(ports, device, &SerialPort::device);
        if (named != ports.end()) named->stableNames.push_back(entry.path().string());
    }
}

// A terminal is a character device that either has a pty major or whose sysfs subsystem link ends
// in "tty".
bool IsTerminal(const struct stat &device) {
    if (!S_ISCHR(device.st_mode)) return false;
    const unsigned major = major(device.st_rdev);
    if (major >= kFirstPtyMajor && major <= kLastPtyMajor) return true;
    const fs::path subsystem = "/sys/dev/char/" + std::to_string(major) + ":" +
                               std::to_string(minor(device.st_rdev)) + "/subsystem";
    std::error_code error;
    return fs::read_symlink(subsystem, error).filename() == "tty";
}

// The last answer holds only for a file that IsTerminal has already turned down.
std::string KindOf(const struct stat &file) {
    if (S_ISREG(file.st_mode)) return "a regular file";
    if (S_ISDIR(file.st_mode)) return "a directory";
    if (S_ISFIFO(file.st_mode)) return "a FIFO";
    if (S_ISSOCK(file.st_mode)) return "a socket";
    if (S_ISBLK(file.st_mode)) return "a block device";
    return "a device that is not a terminal";
}

bool UserInGroup(gid_t group) {
    // Asked separately because getgroups need not include the effective group.
    if (getegid() == group) return true;
    // A call with size 0 only returns the number of groups, which sizes the list for the second
    // call.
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
    // owner stays null when the group has no entry or the lookup fails; the message then shows the
    // group's number.
    getgrgid_r(device.st_gid, &entry, buffer.data(), buffer.size(), &owner);
    const std::string groupName = owner != nullptr ? owner->gr_name : std::to_string(device.st_gid);
    if (!UserInGroup(device.st_gid)) return reason + " belongs to group " + groupName + ", which this user is not in";
    return reason + " does not let its group " + groupName + " read and write it";
}

// The processes that hold `device` open, from /proc.
Holders HoldersOfDevice(const struct stat &device) {
    Holders holders;
    std::error_code error;
    for (const auto &process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        // Only the directories named by a number are processes.
        if (!std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::error_code fdError;
        // The fd directory of another user's process is usually closed to an ordinary user; the
        // error ends this inner loop without a holder, and the scan goes on.
        for (const auto &fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat target {};
            // stat follows the link to the open file, and comparing device numbers also finds a
            // process that opened the device under another name.
            if (stat(fd.path().c_str(), &target) != 0 || !S_ISCHR(target.st_mode) ||
                target.st_rdev != device.st_rdev)
                continue;
            holders.push_back(pid + " (" + FirstLineOf(process.path() / "comm") + ")");
            // One open descriptor is enough; a process is listed once however many it has.
            break;
        }
    }
    return holders;
}

}  // namespace

std::vector<SerialPort> ListSerialPorts(const fs::path &sysDir, const fs::path &devDir) {
    std::vector<SerialPort> ports;
    std::error_code error;
    for (const auto &entry : EntriesOf(sysDir / "class/tty")) {
        // Virtual terminals and ptys have no device behind them.
        if (!fs::exists(entry.path() / "device", error)) continue;
        SerialPort port;
        port.device = (devDir / entry.path().filename()).string();
        DescribeFromSysfs(entry.path(), sysDir, port);
        port.holders = HoldersOf(port.device);
        ports.push_back(std::move(port));
    }
    std::ranges::sort(ports, {}, [](const SerialPort &port) { return PortOrder(std::string_view(port.device)); });
    // Comes after the ports are collected, because each name is attached to a port already in the
    // list.
    AddStableNames(devDir, ports);
    return ports;
}

// A name that is no character device is held by nobody.
std::optional<Holders> HoldersOf(const std::string &name) {
    char path[PATH_MAX];
    struct stat device {};
    if (!DevicePathFor(name.c_str(), path, sizeof path) || stat(path, &device) != 0 || !S_ISCHR(device.st_mode))
        return Holders{};
    return HoldersOfDevice(device);
}

bool LooksLikePort(const std::string &word) {
    // A path counts as a port even if nothing exists there, so that a mistyped one can be reported
    // as such.
    if (word.find('/') != std::string::npos) return true;
    char path[PATH_MAX];
    if (!DevicePathFor(word.c_str(), path, sizeof path)) return false;
    // COM names map to /dev/ttyS*, whether or not that exists here.
    std::error_code error;
    return std::string_view(path).starts_with("/dev/ttyS") || fs::exists(path, error);
}

std::optional<std::string> WhyDeviceOpenFails(const std::string &name) {
    char path[PATH_MAX];
    if (!DevicePathFor(name.c_str(), path, sizeof path)) return "no such port name";
    struct stat device {};
    if (stat(path, &device) != 0) {
        // ENOTDIR means that a part of the path in front of the last name is no directory, so the
        // device cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return "the device does not exist";
        if (errno == EACCES) return std::string("permission denied: ") + path + " cannot be reached";
        return std::nullopt;
    }
    // Type comes before permissions, so that a regular file or a directory is named for what it
    // is.
    if (!IsTerminal(device)) return "not a terminal: " + std::string(path) + " is " + KindOf(device);
    if (access(path, R_OK | W_OK) != 0 && errno == EACCES) return PermissionReason(path, device);
    const Holders holders = HoldersOfDevice(device);
    // No holder seen is not proof that there is none, so no reason is given.
    if (holders.empty()) return std::nullopt;
    return "busy: held by process " + HoldersText(holders);
}

}  // namespace korvex::ports
