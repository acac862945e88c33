/*
 * Builds a POSIX device path from a port name, trying the COM form first, then an absolute path,
 * then a name under /dev.
 */
#include "protocol/device_path.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace korvex {
namespace {

constexpr int kLastComPort = 256;

// The n of "COMn" with n in 1..256 written without leading zeros, else 0.
int ComPortNumber(const char *name) {
    if (strncasecmp(name, "COM", 3) != 0) return 0;
    const char *digits = name + 3;
    if (digits[0] < '1' || digits[0] > '9') return 0;
    int number = 0;
    for (const char *c = digits; *c != '\0'; ++c) {
        // Stopping at a fourth digit keeps the number below 1000, so it cannot overflow; COM1234
        // gives 0 and ends up as /dev/COM1234.
        if (*c < '0' || *c > '9' || c - digits >= 3) return 0;
        number = number * 10 + (*c - '0');
    }
    return number <= kLastComPort ? number : 0;
}

bool Fits(int written, std::size_t size) {
    // snprintf returns the full length without the terminator, so a length equal to the size
    // already means the text was cut.
    return written >= 0 && static_cast<std::size_t>(written) < size;
}

}  // namespace

bool DevicePathFor(const char *name, char *path, std::size_t size) {
    if (name == nullptr || name[0] == '\0') return false;
    if (const int com = ComPortNumber(name)) return Fits(std::snprintf(path, size, "/dev/ttyS%d", com - 1), size);
    if (name[0] == '/') return Fits(std::snprintf(path, size, "%s", name), size);
    return Fits(std::snprintf(path, size, "/dev/%s", name), size);
}

}  // namespace korvex
