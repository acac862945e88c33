/*
 * Checks DevicePathFor, which turns a port name into a device path: COM names become /dev/ttyS
 * nodes, a name with a leading slash passes unchanged, and others gain the /dev/ prefix.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "protocol/device_path.h"

namespace korvex {
namespace {

TEST(DevicePath, MapsNamesToDevices) {
    struct Case { const char *name, *path; };
    // COMn gives ttyS(n-1) for n from 1 to 256, in upper or lower case, so com12 becomes ttyS11.
    // COM0, COM257, a leading zero or trailing letters mean plain prefixing.
    for (const Case c : {Case{"COM1", "/dev/ttyS0"}, Case{"com12", "/dev/ttyS11"}, Case{"COM256", "/dev/ttyS255"},
                         Case{"COM257", "/dev/COM257"}, Case{"COM0", "/dev/COM0"}, Case{"COM01", "/dev/COM01"},
                         Case{"COM1x", "/dev/COM1x"}, Case{"COM", "/dev/COM"}, Case{"ttyUSB0", "/dev/ttyUSB0"},
                         Case{"/dev/pts/7", "/dev/pts/7"},
                         Case{"serial/by-id/usb-x", "/dev/serial/by-id/usb-x"}}) {
        char path[PATH_MAX];
        ASSERT_TRUE(DevicePathFor(c.name, path, sizeof path)) << c.name;
        EXPECT_STREQ(path, c.path) << c.name;
    }
}

TEST(DevicePath, RefusesMissingEmptyAndOverlongNames) {
    char path[PATH_MAX];
    EXPECT_FALSE(DevicePathFor(nullptr, path, sizeof path));
    EXPECT_FALSE(DevicePathFor("", path, sizeof path));
    // Too long for the buffer both with the prefix added and, after a leading slash, as it stands.
    const std::string huge(PATH_MAX * 4, 'x');
    EXPECT_FALSE(DevicePathFor(huge.c_str(), path, sizeof path));
    EXPECT_FALSE(DevicePathFor(("/" + huge).c_str(), path, sizeof path));
}

}  // namespace
}  // namespace korvex
