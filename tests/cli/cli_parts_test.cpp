#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "channels.h"
#include "korvex_1.h"
#include "platform.h"
#include "reading_output.h"
#include "result_text.h"

using namespace korvex::cli;
namespace fs = std::filesystem;

TEST(CliChannels, ParsedByListTextInAnyCaseOrByCode) {
    const struct {
        const char *word;
        std::optional<std::int32_t> type;
    } cases[] = {
        {"p", 0},          {"P", 0},           {"t,p", 1},      {"acc y", 3},   {"RH", 5},
        {"T,RH", 6},       {"t", 7},           {"MARKER", 8},   {"AIN2", 10},   {"0", 0},
        {"10", 10},        {"11", {}},         {"-1", {}},      {"7x", {}},     {"", {}},
        {"ACCX", {}},      {"T,", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(ParseChannel(c.word), c.type) << c.word;
}

TEST(CliChannels, TrailingThreeChannelWordsFollowThePorts) {
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> ports;
        ChannelTypes channels;
    } cases[] = {
        {{"COM1"}, {"COM1"}, {0, 5, 7}},
        {{"/dev/ttyUSB0", "COM2"}, {"/dev/ttyUSB0", "COM2"}, {0, 5, 7}},
        {{"COM1", "T,p", "9", "acc z"}, {"COM1"}, {1, 9, 4}},
        {{"COM1", "COM2", "p", "p", "p"}, {"COM1", "COM2"}, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        const PortsAndChannels split = SplitPortsAndChannels(c.words);
        EXPECT_EQ(split.ports, c.ports) << c.words.back();
        EXPECT_EQ(split.channels, c.channels) << c.words.back();
    }
}

TEST(CliChannels, OtherThanThreeChannelsOrNoPortIsRefused) {
    const std::vector<std::vector<std::string>> cases{
        {}, {"p", "RH", "T"}, {"COM1", "RH"}, {"COM1", "p", "RH"}, {"COM1", "p", "RH", "T", "AIN1"}};
    for (const auto &words : cases) EXPECT_THROW(SplitPortsAndChannels(words), std::invalid_argument);
}

TEST(CliReadingOutput, EachFormat) {
    // 10026 (1002.6 mbar), 234 on "T,p" whose name holds a comma, marker -5 without a unit.
    const std::array<std::uint8_t, 7> reply{0x82, 0x2A, 0x27, 0xEA, 0x00, 0xFB, 0xFF};
    const LoggerReading reading =
        ReadingFromReply("2024-05-01T14:03:59+02:00", "/dev/\"odd\\", {0, 1, 8}, reply);
    const struct {
        OutputFormat format;
        std::string_view separator;
        std::string expected;
    } cases[] = {
        {OutputFormat::Text, ",",
         "2024-05-01T14:03:59+02:00 /dev/\"odd\\: p = 1002,6 mbar; T,p = 23,4 \u00B0C; Marker = -5\n"},
        {OutputFormat::Csv, ",",
         "2024-05-01T14:03:59+02:00,\"/dev/\"\"odd\\\",p,1002.6,mbar,10026\n"
         "2024-05-01T14:03:59+02:00,\"/dev/\"\"odd\\\",\"T,p\",23.4,\u00B0C,234\n"
         "2024-05-01T14:03:59+02:00,\"/dev/\"\"odd\\\",Marker,-5,,-5\n"},
        {OutputFormat::Json, ",",
         "{\"timestamp\":\"2024-05-01T14:03:59+02:00\",\"port\":\"/dev/\\\"odd\\\\\",\"channels\":["
         "{\"channel\":\"p\",\"value\":1002.6,\"unit\":\"mbar\",\"raw\":10026},"
         "{\"channel\":\"T,p\",\"value\":23.4,\"unit\":\"\u00B0C\",\"raw\":234},"
         "{\"channel\":\"Marker\",\"value\":-5,\"unit\":\"\",\"raw\":-5}]}\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatReading(c.format, reading, c.separator), c.expected) << static_cast<int>(c.format);
}

TEST(CliReadingOutput, TextWithoutTimestampAndJsonControlCharacters) {
    const std::array<std::uint8_t, 7> reply{0x82, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(FormatReading(OutputFormat::Text, ReadingFromReply("", "COM1", {7, 7, 7}, reply), "."),
              "COM1: T = -10.00 \u00B0C; T = -10.00 \u00B0C; T = -10.00 \u00B0C\n");
    const std::string json =
        FormatReading(OutputFormat::Json, ReadingFromReply("t", "a\nb\x01", {9, 9, 9}, reply), ".");
    EXPECT_NE(json.find("\"port\":\"a\\u000ab\\u0001\""), std::string::npos) << json;
}

TEST(CliResultText, EveryResultOfTheLibraryHasASentence) {
    const std::int32_t results[] = {2, 1, -1, -2, -3, -4, -5, -10, -11, -12, -13, -20, -21, -22, -23, -24};
    const std::string_view unknown = ResultSentence(LibraryCall::TxRx, 99);
    for (const std::int32_t result : results) EXPECT_NE(ResultSentence(LibraryCall::TxRx, result), unknown) << result;
    EXPECT_NE(ResultSentence(LibraryCall::Open, KORVEX_SLOT_STATE), ResultSentence(LibraryCall::TxRx, KORVEX_SLOT_STATE));
    EXPECT_NE(ResultSentence(LibraryCall::Close, KORVEX_DEVICE), ResultSentence(LibraryCall::Open, KORVEX_DEVICE));
    EXPECT_EQ(ResultReport("COM7", LibraryCall::Open, KORVEX_DEVICE),
              "COM7: the device could not be opened: missing, busy or not a serial port (-2)");
    EXPECT_EQ(ResultReport("/dev/ttyUSB0", LibraryCall::TxRx, KORVEX_NO_REPLY),
              "/dev/ttyUSB0: no reply within 508 ms (-21)");
}

TEST(CliPlatform, TimestampCarriesTheOffsetWithAColon) {
    const std::string savedZone = std::getenv("TZ") ? std::getenv("TZ") : "";
    const struct {
        const char *zone;
        const char *expected;
    } cases[] = {
        {"KVX-2", "1970-01-01T02:00:00+02:00"},
        {"KVX+5:30", "1969-12-31T18:30:00-05:30"},
        {"UTC0", "1970-01-01T00:00:00+00:00"},
    };
    for (const auto &c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(LocalTimestamp(std::chrono::system_clock::from_time_t(0)), c.expected) << c.zone;
    }
    savedZone.empty() ? unsetenv("TZ") : setenv("TZ", savedZone.c_str(), 1);
    tzset();
}

TEST(CliPlatform, SerialPortsAreTtysWithADeviceAndTheirStableNames) {
    const fs::path root = fs::temp_directory_path() / ("korvex-ports-" + std::to_string(getpid()));
    const fs::path tty = root / "sys/class/tty", dev = root / "dev", byId = dev / "serial/by-id";
    fs::create_directories(root / "sys/devices/usb1");
    for (const char *name : {"ttyS0", "ttyUSB0", "tty1", "ptmx"}) fs::create_directories(tty / name);
    fs::create_directories(tty / "ttyS0/device");
    fs::create_directory_symlink("../../../devices/usb1", tty / "ttyUSB0/device");
    fs::create_directories(byId);
    fs::create_symlink("../../ttyUSB0", byId / "usb-Maker_Logger_1234-if00-port0");
    std::ofstream(byId / "not-a-link");

    const SerialPorts ports = ListSerialPorts(tty, dev);
    EXPECT_EQ(ports.devices, (std::vector<std::string>{(dev / "ttyS0").string(), (dev / "ttyUSB0").string()}));
    ASSERT_EQ(ports.stableNames.size(), 1u);
    EXPECT_EQ(ports.stableNames[0].first, (byId / "usb-Maker_Logger_1234-if00-port0").string());
    EXPECT_EQ(ports.stableNames[0].second, (dev / "ttyUSB0").string());

    EXPECT_TRUE(ListSerialPorts(root / "missing", root / "missing").devices.empty());
    fs::remove_all(root);
}
