// A port's stable id: by its by-id link when it has one, else by its name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "reader/port_id.h"

namespace {

namespace fs = std::filesystem;
using korvex::reader::FindPortIdClash;
using korvex::reader::PortId;
using korvex::reader::PortIdFromName;

TEST(PortId, ByTheLinkThatNamesTheAdapter) {
    const fs::path dir = fs::temp_directory_path() / ("korvex-port-id-" + std::to_string(getpid()));
    const fs::path byId = dir / "by-id", device = dir / "ttyUSB7";
    fs::create_directories(byId);
    std::ofstream(device).put('x');
    fs::create_symlink(device, byId / "usb-Maker_Logger_A1B2-if00-port0");
    for (const fs::path &port : {byId / "usb-Maker_Logger_A1B2-if00-port0", device})
        EXPECT_EQ(PortId(port.string(), byId), "usb-Maker_Logger_A1B2-if00-port0") << port;
    EXPECT_EQ(PortId("/dev/ttyUSB0", byId), "ttyUSB0");  // no link leads to it

    // The adapter named twice is one id for two names; one name twice is no clash.
    const std::string link = (byId / "usb-Maker_Logger_A1B2-if00-port0").string();
    const auto clash = FindPortIdClash({"/dev/ttyUSB0", link, device.string()}, byId);
    ASSERT_TRUE(clash);
    EXPECT_EQ(clash->first, link);
    EXPECT_EQ(clash->second, device.string());
    EXPECT_EQ(clash->id, "usb-Maker_Logger_A1B2-if00-port0");
    EXPECT_FALSE(FindPortIdClash({link, link, "/dev/ttyUSB0"}, byId));
    fs::remove_all(dir);
}

TEST(PortId, FromTheNameAloneSafeForATopic) {
    const struct {
        std::string port, id;
    } cases[] = {
        {"/dev/serial/by-id/usb-X-port0", "usb-X-port0"},
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"ttyUSB0", "ttyUSB0"},
        {"/dev/pts/3", "pts_3"},
        {"COM3", "COM3"},
        {"/tmp/a+b#c", "tmp_a_b_c"},
        {"L\xC3\xBC" "fter 1", "L__fter_1"},
        {"", "_"},
        {"rfc2217://lab-box:4001", "lab-box_4001"},
        {"tcp://10.0.0.7:7", "10.0.0.7_7"},
        {"TCP://[fd00::7]:4001", "fd00__7_4001"},
        {"tcp://lab-box", "tcp___lab-box"},  // no port: not a network port name
    };
    const fs::path noLinks = fs::temp_directory_path() / "korvex-no-such-by-id";
    for (const auto &c : cases) {
        EXPECT_EQ(PortIdFromName(c.port), c.id) << c.port;
        EXPECT_EQ(PortId(c.port, noLinks), c.id) << c.port;
    }
}

}  // namespace
