// The reading engine against simulated loggers on ptys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "korvex_1.h"
#include "sim/logger_sim.h"
#include "reader/port_id.h"
#include "reader/reader.h"

using namespace korvex::reader;
using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;
namespace fs = std::filesystem;

namespace {

// A logger on a real line at 9600 baud: the reply takes about 8 ms.
constexpr unsigned kBytesPerSecondAt9600Baud = 960;
const Channels kPressureOnly{0};
constexpr std::int16_t kPressureRaw = 10026;  // 1002.6 mbar, as the simulator reads it

fs::path TempPath(const std::string &name) {
    return fs::temp_directory_path() / ("korvex-reader-" + std::to_string(getpid()) + "-" + name);
}

std::vector<std::int32_t> Results(const ReadOutcome &read) {
    std::vector<std::int32_t> results;
    for (const Reading &reading : read.readings) results.push_back(reading.result);
    return results;
}

std::vector<PortEvent::Kind> Kinds(const std::vector<PortEvent> &events) {
    std::vector<PortEvent::Kind> kinds;
    for (const PortEvent &event : events) kinds.push_back(event.kind);
    return kinds;
}

TEST(Reader, ReadsManyLoggersInAboutTheTimeOfOne) {
    constexpr std::size_t kLoggers = 16;
    std::vector<std::unique_ptr<LoggerSim>> loggers;
    std::vector<std::string> ports;
    for (std::size_t i = 0; i < kLoggers; ++i) {
        loggers.push_back(std::make_unique<LoggerSim>(Behaviour{.bytesPerSecond = kBytesPerSecondAt9600Baud}));
        ports.push_back(loggers.back()->DevicePath());
    }
    ports.push_back("/dev/korvex-no-such-port");
    Reader reader(ports, kPressureOnly);
    const auto started = std::chrono::steady_clock::now();
    const ReadOutcome read = reader.Read();  // opens each port on its way
    const auto done = std::chrono::steady_clock::now();

    // One after another the opens and reads would take 16 x 1 s; together about 1 s. Only the order is
    // checked, so that a loaded machine does not fail it.
    EXPECT_LT(done - started, std::chrono::seconds(10));
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0].kind, PortEvent::Kind::Lost);
    EXPECT_EQ(read.readings.back().result, KORVEX_DEVICE);
    ports.pop_back();
    ASSERT_EQ(read.readings.size(), kLoggers + 1);
    for (std::size_t i = 0; i < kLoggers; ++i) {
        EXPECT_EQ(read.readings[i].port, ports[i]);
        EXPECT_EQ(read.readings[i].portId, PortId(ports[i]));
        EXPECT_EQ(read.readings[i].result, KORVEX_OK);
        ASSERT_EQ(read.readings[i].channels.size(), 1u);
        EXPECT_EQ(read.readings[i].channels[0].type, kPressureOnly[0]);
        EXPECT_EQ(read.readings[i].channels[0].raw, kPressureRaw);
        EXPECT_EQ(read.readings[i].time, read.readings[0].time);
    }
}

// A site file read again: kept ports keep their state (a lost one is not
// told again), added ones are opened at the next read, in the new order,
// with the new channels; events name a port by its place in the new list.
TEST(Reader, SetPortsKeepsWhatStaysAndOpensWhatIsAdded) {
    LoggerSim first, second, added;
    const std::string missing = "/dev/korvex-no-such-port";
    Reader reader({first.DevicePath(), missing, second.DevicePath()}, kPressureOnly);
    ASSERT_EQ(reader.Read().events.size(), 1u) << "the missing port, told once";

    EXPECT_TRUE(reader.SetPorts({added.DevicePath(), second.DevicePath(), missing}, {7}).empty());
    const ReadOutcome read = reader.Read();
    EXPECT_EQ(Results(read), (std::vector<std::int32_t>{KORVEX_OK, KORVEX_OK, KORVEX_DEVICE}));
    EXPECT_TRUE(read.events.empty()) << "the missing port is still lost, not lost again";
    for (const Reading &reading : read.readings) EXPECT_EQ(reading.channels.at(0).type, 7);
    EXPECT_EQ(read.readings[0].port, added.DevicePath());

    reader.SetPorts({second.DevicePath(), "/dev/korvex-other-missing"}, {7});
    const ReadOutcome after = reader.Read();
    ASSERT_EQ(after.events.size(), 1u);
    EXPECT_EQ(after.events[0].portIndex, 1u);
    EXPECT_EQ(Results(after), (std::vector<std::int32_t>{KORVEX_OK, KORVEX_DEVICE}));
}

TEST(Reader, FailedLoggersGiveReadingsAndAreToldAsTheyShouldBe) {
    LoggerSim good, silent{Behaviour{.fault = Fault::Silent}};
    Reader reader({good.DevicePath(), silent.DevicePath(), "/dev/korvex-no-such-port"}, {7, 0});
    const std::vector<PortEvent> openFailures = reader.Open();
    ASSERT_EQ(openFailures.size(), 1u);
    EXPECT_EQ(openFailures[0].kind, PortEvent::Kind::Lost);
    EXPECT_EQ(openFailures[0].portIndex, 2u);
    EXPECT_EQ(openFailures[0].error, "the device does not exist");

    for (int read = 0; read < 2; ++read) {
        const ReadOutcome outcome = reader.Read();
        EXPECT_EQ(Results(outcome), (std::vector<std::int32_t>{KORVEX_OK, KORVEX_NO_REPLY, KORVEX_DEVICE}));
        EXPECT_EQ(outcome.readings[1].error, "no reply within 508 ms");
        EXPECT_EQ(outcome.readings[2].error, "the device does not exist");
        ASSERT_EQ(outcome.readings[2].channels.size(), 2u);
        for (std::size_t i = 1; i < 3; ++i)
            for (std::size_t k = 0; k < 2; ++k) {
                EXPECT_EQ(outcome.readings[i].channels[k].type, (Channels{7, 0})[k]);
                EXPECT_FALSE(outcome.readings[i].channels[k].raw.has_value());
            }
        // The silent logger is told at every read; the lost port only when it was lost.
        ASSERT_EQ(Kinds(outcome.events), std::vector{PortEvent::Kind::Failed}) << read;
        EXPECT_EQ(outcome.events[0].port, silent.DevicePath());
    }
    EXPECT_EQ(good.ReceivedFrames().back()[2], 7);  // the value request asked for T, p and the default third
    EXPECT_EQ(good.ReceivedFrames().back()[3], 0);
    EXPECT_EQ(good.ReceivedFrames().back()[4], 7);
}

TEST(Reader, ReopensALostLoggerAtTheSamePathAndToldLossAndRecoveryOnce) {
    const fs::path link = TempPath("logger");
    auto logger = std::make_unique<LoggerSim>();
    fs::create_symlink(logger->DevicePath(), link);
    Reader reader({link.string()}, kPressureOnly, {.reconnect = true});
    ASSERT_TRUE(reader.Open().empty());
    ASSERT_EQ(Results(reader.Read()), std::vector<std::int32_t>{KORVEX_OK});

    logger.reset();  // the logger's process ends: its side of the line is gone
    fs::remove(link);
    const ReadOutcome lost = reader.Read();
    EXPECT_TRUE(LineGone(lost.readings[0].result)) << lost.readings[0].result;
    EXPECT_EQ(Kinds(lost.events), std::vector{PortEvent::Kind::Lost});
    const ReadOutcome stillLost = reader.Read();
    EXPECT_EQ(Results(stillLost), std::vector<std::int32_t>{KORVEX_DEVICE});
    EXPECT_TRUE(stillLost.events.empty());

    logger = std::make_unique<LoggerSim>();
    fs::create_symlink(logger->DevicePath(), link);
    const ReadOutcome recovered = reader.Read();
    EXPECT_EQ(Results(recovered), std::vector<std::int32_t>{KORVEX_OK});
    EXPECT_EQ(Kinds(recovered.events), std::vector{PortEvent::Kind::Recovered});
    EXPECT_TRUE(reader.Read().events.empty());
    fs::remove(link);
}

TEST(Reader, ProbeTellsWhereALoggerAnswers) {
    LoggerSim good, silent{Behaviour{.fault = Fault::Silent}};
    Reader reader({good.DevicePath(), silent.DevicePath()}, kPressureOnly);
    reader.Open();
    const std::vector<Reading> probed = reader.Probe();
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[0].result, KORVEX_OK);
    EXPECT_EQ(probed[1].result, KORVEX_NO_REPLY);
    EXPECT_EQ(good.ReceivedFrames().size(), 1u);  // the preparatory request only
}

TEST(Reader, RefusesMorePortsThanSlotsAndWrongChannelCounts) {
    EXPECT_THROW(Reader(std::vector<std::string>(kSlotCount + 1, "COM1"), kPressureOnly), std::invalid_argument);
    EXPECT_THROW(Reader({"COM1"}, Channels{}), std::invalid_argument);
    EXPECT_THROW(Reader({"COM1"}, Channels{0, 1, 2, 3}), std::invalid_argument);
}

}  // namespace
