// The POSIX backend applies the line settings and time-outs it is handed,
// on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>

#include "sim/logger_sim.h"
#include "link/serial_backend.h"

namespace korvex {
namespace {

class PosixBackend : public ::testing::Test {
protected:
    void SetUp() override {
        port = backend.open(backend.context, logger.DevicePath().c_str());
        ASSERT_NE(port, kClosedPort);
    }
    void TearDown() override { backend.close(backend.context, port); }

    termios Attributes() const {
        termios settings{};
        // On this backend the port handle is the file descriptor itself, so the test can query the
        // terminal directly.
        tcgetattr(static_cast<int>(port), &settings);
        return settings;
    }

    const SerialBackend &backend = kPlatformBackend;
    // A silent logger sends nothing back, so a read can end only through its time-out.
    sim::LoggerSim logger{{sim::Fault::Silent}};
    PortHandle port = kClosedPort;
};

LineSettings Line(std::uint32_t baudRate, std::uint8_t dataBits, std::uint8_t stopBits) {
    return {.baudRate = baudRate, .dataBits = dataBits, .stopBits = stopBits, .parity = false, .unusedControlChar = 0};
}

// A pty keeps 8 data bits without parity whatever it is asked; speed and stop bits show.
TEST_F(PosixBackend, ConfiguresTheLineItIsGiven) {
    struct Case { LineSettings line; speed_t speed; bool twoStopBits; };
    // The second line differs from the first in both speed and stop bits, so a backend with fixed
    // settings would fail one of the two.
    for (const Case &c : {Case{kLineSettings, B9600, false}, Case{Line(19200, 8, 2), B19200, true}}) {
        ASSERT_TRUE(backend.configure(backend.context, port, c.line)) << c.line.baudRate;
        const termios settings = Attributes();
        EXPECT_EQ(cfgetospeed(&settings), c.speed);
        EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.twoStopBits);
    }
}

TEST_F(PosixBackend, RefusesWhatItCannotApply) {
    // Each line has one flaw: termios has no constant for 9601 baud, its character sizes end at 8
    // bits, and CSTOPB can only choose between one and two stop bits.
    for (const LineSettings line : {Line(9601, 8, 1), Line(9600, 9, 1), Line(9600, 8, 3)})
        EXPECT_FALSE(backend.configure(backend.context, port, line)) << line.baudRate << " " << int(line.dataBits);
    // Only the interval is changed, so the refusal must be due to it.
    LineTimeouts withInterval = kLineTimeouts;
    withInterval.readIntervalMs = 10;
    EXPECT_FALSE(backend.setTimeouts(backend.context, port, withInterval));
}

// A silent line: the read gives up after the time-out it was given, not the library's.
TEST_F(PosixBackend, ReadWaitsAsLongAsTheTimeoutsSay) {
    ASSERT_TRUE(backend.configure(backend.context, port, kLineSettings));
    // Two values far apart rule out a fixed time-out: one long enough for the 300 ms case would
    // exceed the 150 ms of slack in the 20 ms case.
    for (const std::uint32_t constantMs : {20u, 300u}) {
        LineTimeouts timeouts = kLineTimeouts;
        timeouts.readConstantMs = constantMs;
        ASSERT_TRUE(backend.setTimeouts(backend.context, port, timeouts));
        Frame frame{};
        const auto start = std::chrono::steady_clock::now();
        // Silence is reported as 0 bytes and not as a failed read, which would be -1.
        EXPECT_EQ(backend.read(backend.context, port, frame.data(), frame.size()), 0);
        const auto waited = std::chrono::steady_clock::now() - start;
        const auto expected = std::chrono::milliseconds(timeouts.ReadTotalMs(frame.size()));
        EXPECT_GE(waited, expected);
        EXPECT_LT(waited, expected + std::chrono::milliseconds(150));
    }
}

}  // namespace
}  // namespace korvex
