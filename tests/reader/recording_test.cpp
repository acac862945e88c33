// Recordings read back one reading at a time, and written by appending.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "reader/port_id.h"
#include "reader/record_format.h"
#include "reader/recording.h"

using namespace korvex::reader;
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kPressure = 0, kHumidity = 5, kTemperature = 7;
// A std::string, so that rows can be joined to it with + in the tests below.
const std::string kHeader(kCsvHeader);
// 2024-05-01T14:03:59+02:00
const ReadingTime kStart =
    std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(12) + std::chrono::minutes(3) +
    std::chrono::seconds(59);

// Humidity and temperature are fixed, so pressure is what tells apart readings with the same port
// and time.
Reading GoodRead(const std::string &port, ReadingTime time, std::int16_t pressureRaw) {
    return {time, port, PortIdFromName(port), 0, {}, {{kPressure, pressureRaw}, {kHumidity, 4523}, {kTemperature, 921}}};
}

// The missing raw values must come back missing and not as 0, which ExpectSame sees because it
// compares the optionals themselves.
Reading FailedRead(const std::string &port, ReadingTime time) {
    return {time, port, PortIdFromName(port), -21, "no reply within 508 ms",
            {{kPressure, std::nullopt}, {kHumidity, std::nullopt}, {kTemperature, std::nullopt}}};
}

// Drains the recording until Next returns nothing at the end of the input. A fault leaves as
// RecordingError and the readings gathered so far are dropped. "run" is the source name that error
// messages start with.
std::vector<Reading> ReadAll(const std::string &text) {
    std::istringstream input(text);
    RecordingReader recording(input, "run");
    std::vector<Reading> readings;
    while (std::optional<Reading> reading = recording.Next()) readings.push_back(*reading);
    return readings;
}

// Leaves out name, location and calibration, which the JSON test compares itself. A failed
// ASSERT_EQ returns from this helper alone, so the caller's later checks still run and must not
// rely on the sizes being equal.
void ExpectSame(const std::vector<Reading> &read, const std::vector<Reading> &written) {
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].time, written[i].time) << i;
        EXPECT_EQ(read[i].port, written[i].port) << i;
        EXPECT_EQ(read[i].portId, written[i].portId) << i;
        EXPECT_EQ(read[i].result, written[i].result) << i;
        EXPECT_EQ(read[i].error, written[i].error) << i;
        ASSERT_EQ(read[i].channels.size(), written[i].channels.size()) << i;
        for (std::size_t k = 0; k < read[i].channels.size(); ++k) {
            EXPECT_EQ(read[i].channels[k].type, written[i].channels[k].type) << i << ' ' << k;
            EXPECT_EQ(read[i].channels[k].raw, written[i].channels[k].raw) << i << ' ' << k;
        }
    }
}

// The header belongs to CSV and comes once, before the first reading; JSON has one object per line
// and no header.
std::string Formatted(OutputFormat format, const std::vector<Reading> &readings) {
    std::string text = format == OutputFormat::Csv ? kHeader : "";
    for (const Reading &reading : readings) text += FormatReading(format, reading);
    return text;
}

TEST(Recording, CsvAndJsonReadBackReadingForReading) {
    // Two reads of one logger within a millisecond's difference, one or three
    // channels, a channel asked for twice, failures, a port with a comma.
    const std::vector<Reading> written{
        GoodRead("COM3,a", kStart, 10026),
        GoodRead("COM3,a", kStart + std::chrono::milliseconds(1), 10027),
        FailedRead("COM4", kStart + std::chrono::seconds(1)),
        {kStart + std::chrono::milliseconds(1700), "COM4", "COM4", 0, {}, {{kPressure, -1}}},
        {kStart + std::chrono::milliseconds(2400), "COM4", "COM4", 0, {}, {{kPressure, 5}, {kPressure, 6}}},
    };
    // JSON holds a whole reading per line, but CSV has one row per channel, so the reader must
    // group rows again. The last reading asks for pressure twice and must stay one reading with
    // two channels.
    for (const OutputFormat format : {OutputFormat::Csv, OutputFormat::Json})
        ExpectSame(ReadAll(Formatted(format, written)), written);
}

// A site file's name, location and calibrations travel in json records:
// read back, they are what was written.
TEST(Recording, JsonKeepsNamesLocationsAndCalibrations) {
    Reading named = GoodRead("/dev/ttyUSB0", kStart, 10026);
    named.name = "Freezer \"2\"";
    named.location = "Lab 1, north wall";
    // Channel 1 stays without a calibration, so the loop below also checks that a missing one is
    // read back as missing.
    named.channels[0].calibration = Calibration{-0.3, 1.0};
    named.channels[2].calibration = Calibration{0.1, -2.5e-3};
    // The second reading has no name, location or calibration, which shows that nothing carries
    // over from the record before it.
    const std::vector<Reading> read = ReadAll(Formatted(OutputFormat::Json, {named, GoodRead("COM4", kStart, 1)}));
    ExpectSame(read, {named, GoodRead("COM4", kStart, 1)});
    EXPECT_EQ(read[0].name, named.name);
    EXPECT_EQ(read[0].location, named.location);
    for (std::size_t k = 0; k < named.channels.size(); ++k) EXPECT_EQ(read[0].channels[k].calibration, named.channels[k].calibration) << k;
    EXPECT_EQ(read[1].name, "");
    EXPECT_FALSE(read[1].channels[0].calibration);
}

TEST(Recording, FilesTimedToTheSecondReadBackReadForRead) {
    // As korvex and the monitor wrote them before timestamps had milliseconds:
    // two reads within one second share a timestamp.
    const std::string csv = kHeader +
                            "2024-05-01T14:03:59+02:00,COM1,p,1002.6,mbar,10026,0,\n"
                            "2024-05-01T14:03:59+02:00,COM1,p,1002.7,mbar,10027,0,\n"
                            "2024-05-01T14:03:59+02:00,COM2,p,1000.0,mbar,10000,0,\n"
                            "2024-05-01T14:03:59+02:00,COM2,RH,45.23,%,4523,0,\n"
                            "2024-05-01T14:03:59+02:00,COM2,p,1000.1,mbar,10001,0,\n"
                            "2024-05-01T14:03:59+02:00,COM2,RH,45.24,%,4524,0,\n"
                            "2024-05-01T14:04:00+02:00,COM1,p,,mbar,,-21,no reply within 508 ms\n"
                            "2024-05-01T14:04:00+02:00,COM1,p,1002.8,mbar,10028,0,\n";
    // With timestamps to the second, a channel that comes again for the same port and time starts
    // a new reading: COM2's rows p, RH, p, RH make two readings of two channels. With
    // milliseconds, as in the round trip above, a repeated channel stays in its reading.
    const std::vector<Reading> read = ReadAll(csv);
    ASSERT_EQ(read.size(), 6u);
    // The eight rows make six readings: two of COM1, two of COM2 with two channels each, then a
    // failed and a good one of COM1, which share a second but differ in result.
    const std::size_t channels[] = {1, 1, 2, 2, 1, 1};
    const std::int32_t results[] = {0, 0, 0, 0, -21, 0};
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].channels.size(), channels[i]) << i;
        EXPECT_EQ(read[i].result, results[i]) << i;
    }
    EXPECT_EQ(read[0].time, kStart);
    EXPECT_EQ(read[1].channels[0].raw, 10027);
    EXPECT_EQ(read[3].channels[1].raw, 4524);
}

TEST(Recording, FaultsNameTheSourceAndLine) {
    const struct {
        std::string contents;
        std::size_t line;
        const char *expected;
    } cases[] = {
        {"a,b,c\n1,2,3\n", 1, "not a recording"},
        {kHeader + "2024-05-01T14:03:59+02:00,COM1,Q,1,x,1,0,\n", 2, "unknown channel: Q"},
        {kHeader + "2024-05-01T14:03:59+02:00,COM1,p\n", 2, "3 fields"},
        {kHeader + "yesterday,COM1,p,1,mbar,10,0,\n", 2, "not a timestamp"},
        {kHeader + "2024-05-01T14:03:59.5+25:00,COM1,p,1,mbar,10,0,\n", 2, "not a timestamp"},
        {kHeader + "2024-05-01T14:03:59+02:00,COM1,p,1,mbar,99999,0,\n", 2, "not a raw reading"},
        {kHeader + "2024-05-01T14:03:59+02:00,\"a\nb\",p,1,mbar,1,0,\n2024-05-01T14:03:59+02:00,COM1,p,1,mbar,1,x,\n",
         4, "not a result code: x"},
        {kHeader + "2024-05-01T14:03:59+02:00,\"COM1,p,1,mbar,1,0,\n", 2, "a quoted field does not end"},
        {"{\"timestamp\":\"2024-05-01T14:03:59+02:00\"}\n\n{oops\n", 3, "not a json object"},
        {"{\"timestamp\":\"2024-05-01T14:03:59+02:00\",\"port\":7}\n", 1, "not a reading"},
        {"{\"timestamp\":\"2024-05-01T14:03:59+02:00\",\"name\":\"" + std::string(kLongestNameOrLocation + 1, 'x') +
             "\"}\n",
         1, "not a reading: name longer than"},
        {"{\"timestamp\":\"2024-05-01T14:03:59+02:00\",\"location\":[1]}\n", 1, "not a reading: location is not a string"},
        {"{\"timestamp\":\"2024-05-01T14:03:59+02:00\",\"channels\":[{\"channel\":\"p\",\"raw\":1,"
         "\"calibration\":{\"offset\":\"1\",\"gain\":1}}]}\n",
         1, "not a reading: offset is not a number"},
        {"{\"timestamp\":\"2024-05-01T14:03:59+02:00\",\"channels\":[{\"channel\":\"p\",\"raw\":1,"
         "\"calibration\":{\"offset\":1e999,\"gain\":1}}]}\n",
         1, "not a json object"},
        {"{\"timestamp\":\"2024-05-01T14:03:59+02:00\",\"channels\":[{\"channel\":\"p\",\"raw\":1,"
         "\"calibration\":{\"offset\":0}}]}\n",
         1, "not a reading: a calibration's gain is not a finite number"},
        {"{\"timestamp\":\"2024-05-01T14:03:59+02:00\",\"channels\":[{\"channel\":\"p\",\"raw\":1,"
         "\"calibration\":{\"offset\":0,\"gain\":0}}]}\n",
         1, "not a reading: a calibration's gain is 0"},
    };
    for (const auto &c : cases) {
        try {
            ReadAll(c.contents);
            // Reached when nothing was thrown; without it, accepted input would pass unnoticed.
            ADD_FAILURE() << c.contents << " was accepted";
        } catch (const RecordingError &error) {
            EXPECT_EQ(error.Line(), c.line) << error.what();
            // The expected text is just the start of the message, searched together with the
            // source and line before it, so the wording after it may change freely.
            EXPECT_NE(std::string(error.what()).find("run line " + std::to_string(c.line) + ": " + c.expected),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST(Recording, ReadsOneReadingAtATime) {
    // The first reading comes before the fault further on is met.
    std::istringstream input(kHeader + FormatReading(OutputFormat::Csv, GoodRead("COM1", kStart, 1)) +
                             FormatReading(OutputFormat::Csv, GoodRead("COM1", kStart + std::chrono::seconds(1), 2)) +
                             "broken\n");
    RecordingReader recording(input, "run");
    ASSERT_TRUE(recording.Next().has_value());
    // The second row is good, yet this call throws: a CSV reading can span several rows, so Next
    // knows that one has ended only after looking at the row that follows, here the broken one.
    EXPECT_THROW(recording.Next(), RecordingError);
}

TEST(CsvRecording, AppendsWithOneHeaderAndReportsFailures) {
    const fs::path path = fs::temp_directory_path() / ("korvex-recording-" + std::to_string(getpid()) + ".csv");
    const std::vector<Reading> written{GoodRead("COM1", kStart, 10026), FailedRead("COM2", kStart)};
    // Each reading gets its own CsvRecording, so the second opens a file that already has content
    // and must add its rows without another header.
    for (const Reading &reading : written) {
        CsvRecording recording(path.string());
        recording.Write(reading);
        recording.Close();
    }
    std::stringstream contents;
    contents << std::ifstream(path).rdbuf();
    EXPECT_EQ(contents.str(), Formatted(OutputFormat::Csv, written));
    // Reading the same file back checks writer and reader against each other, failed reading
    // included.
    ExpectSame(ReadRecording(path), written);
    fs::remove(path);

    // The constructor itself throws, so a full disk shows before the first reading is taken and
    // not at some later Write.
    EXPECT_THROW(CsvRecording("/dev/full"), std::runtime_error);  // the header cannot be written
    EXPECT_THROW(CsvRecording("/korvex-no-such-dir/run.csv"), std::runtime_error);
    // A file that cannot be opened is an error, not an empty recording.
    EXPECT_THROW(ReadRecording("/korvex-no-such-dir/run.csv"), std::runtime_error);
}

}  // namespace
