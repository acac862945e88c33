/*
 * Checks how serial ports are found and described, and how a failed open is explained. The listing
 * runs against a fake sysfs and /dev tree in the temporary directory, so its result does not
 * depend on the machine's hardware. Questions about who holds a port need a real device, which the
 * logger simulator supplies as a pty held open by the test process itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ports/open_diagnosis.h"
#include "ports/serial_ports.h"
#include "sim/logger_sim.h"

using namespace korvex::ports;
namespace fs = std::filesystem;

namespace {

// The process id keeps test runs at the same time apart, and the name keeps the paths within one
// run apart. Nothing is created here.
fs::path TempPath(const std::string &name) {
    return fs::temp_directory_path() / ("korvex-ports-" + std::to_string(getpid()) + "-" + name);
}

// Builds one USB adapter and two built-in ports the way Linux lays them out, with symbolic links
// between class, device and driver.
TEST(SerialPorts, InNumberOrderWithWhatSysfsTells) {
    const fs::path root = TempPath("tree");
    const fs::path sys = root / "sys", tty = sys / "class/tty", dev = root / "dev", byId = dev / "serial/by-id";
    const fs::path usbDevice = sys / "devices/usb1/1-1", usbPort = usbDevice / "1-1:1.0/ttyUSB10";
    fs::create_directories(usbPort);
    fs::create_directories(sys / "bus/usb-serial/drivers/ftdi_sio");
    // The driver's name appears nowhere as text: it is the last part of this link's target,
    // "ftdi_sio".
    fs::create_directory_symlink(sys / "bus/usb-serial/drivers/ftdi_sio", usbPort / "driver");
    // These files lie two levels above the port's own directory, so the listing has to walk up
    // from ttyUSB10 to find them.
    for (const auto &[file, text] : {std::pair{"idVendor", "0403"}, {"idProduct", "6001"}, {"serial", "A12345"},
                                     {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}})
        std::ofstream(usbDevice / file) << text << '\n';
    // tty1 and ptmx get no "device" entry below, unlike the other three, and must not be listed.
    for (const char *name : {"ttyS10", "ttyS2", "ttyUSB10", "tty1", "ptmx"}) fs::create_directories(tty / name);
    fs::create_directories(tty / "ttyS10/device");
    fs::create_directories(tty / "ttyS2/device");
    fs::create_directory_symlink(usbPort, tty / "ttyUSB10/device");
    fs::create_directories(byId);
    // The relative target leads from serial/by-id up to dev/ttyUSB10, which is never created. The
    // link therefore dangles, and matching it to its port must not require the target to exist.
    fs::create_symlink("../../ttyUSB10", byId / "usb-FTDI_FT232R_USB_UART_A12345-if00-port0");

    const std::vector<SerialPort> ports = ListSerialPorts(sys, dev);
    ASSERT_EQ(ports.size(), 3u);
    // By number 2 comes before 10; a plain text sort would put ttyS10 first.
    EXPECT_EQ(ports[0].device, (dev / "ttyS2").string());
    EXPECT_EQ(ports[1].device, (dev / "ttyS10").string());
    const SerialPort &usb = ports[2];
    EXPECT_EQ(usb.device, (dev / "ttyUSB10").string());
    EXPECT_EQ(usb.driver, "ftdi_sio");
    EXPECT_EQ(usb.usbId, "0403:6001");
    EXPECT_EQ(usb.serialNumber, "A12345");
    EXPECT_EQ(usb.description, "FT232R USB UART (FTDI)");
    EXPECT_EQ(usb.stableNames, std::vector<std::string>{(byId / "usb-FTDI_FT232R_USB_UART_A12345-if00-port0").string()});
    EXPECT_EQ(usb.holders, Holders{});  // nobody holds a file of the fake tree
    EXPECT_FALSE(usb.Busy());
    EXPECT_EQ(ports[0].usbId, "");

    // Missing directories give an empty list, not an exception.
    EXPECT_TRUE(ListSerialPorts(root / "missing", root / "missing").empty());
    fs::remove_all(root);
}

TEST(SerialPorts, HoldersAreNamedWithTheirCommand) {
    korvex::sim::LoggerSim held;  // the simulator keeps its pty open itself
    // "ports_tests" is the command name of the running test program, so renaming its executable
    // breaks this expectation and the busy case below.
    const Holders expected{std::to_string(getpid()) + " (ports_tests)"};
    EXPECT_EQ(HoldersOf(held.DevicePath()), expected);
    EXPECT_EQ(HoldersText({"4711 (minicom)", "4712 (screen)"}), "4711 (minicom), 4712 (screen)");
}

TEST(OpenDiagnosis, NamesWhyAPortCannotBeOpened) {
    const fs::path file = TempPath("file"), dir = TempPath("dir");
    std::ofstream(file) << "x";
    fs::create_directory(dir);
    // Must stay alive until the cases have run, since the port is busy only as long as the
    // simulator holds it.
    korvex::sim::LoggerSim held;

    const struct {
        std::string port;
        std::optional<std::string> reason;
    } cases[] = {
        {"/dev/korvex-no-such-port", "the device does not exist"},
        {file.string(), "not a terminal: " + file.string() + " is a regular file"},
        {dir.string(), "not a terminal: " + dir.string() + " is a directory"},
        {"/dev/null", "not a terminal: /dev/null is a device that is not a terminal"},
        {held.DevicePath(), "busy: held by process " + std::to_string(getpid()) + " (ports_tests)"},
        {"", "no such port name"},
    };
    for (const auto &c : cases) EXPECT_EQ(WhyOpenFails(c.port), c.reason) << c.port;
    fs::remove(file);
    fs::remove(dir);
}

// The name alone decides: nothing here creates "/tmp/logger1", and the letter case of COM names
// does not matter. Channel names such as "T,p" must not be taken for ports.
TEST(SerialPorts, PathsAndComNamesLookLikePorts) {
    for (const char *word : {"/tmp/logger1", "COM1", "com3", "ttyS0"}) EXPECT_TRUE(LooksLikePort(word)) << word;
    for (const char *word : {"p", "RH", "T,p", "korvex-no-such-device", ""}) EXPECT_FALSE(LooksLikePort(word)) << word;
}

}  // namespace
