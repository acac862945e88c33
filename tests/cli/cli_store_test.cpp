// korvex's store commands on real files: recordings imported (csv, json
// lines, twice, broken), history in the formats of read and as rollups.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cli/store_commands.h"
#include "reader/recording.h"
#include "store/history_records.h"
#include "store/time_arguments.h"

namespace korvex::cli {
namespace {

using namespace std::chrono;
using reader::OutputFormat;
using reader::Reading;
using store::DurationText;
using store::kRollupCsvHeader;
using store::ParseDuration;
using store::ParseTime;

// Ten readings in time order, ttyUSB0 before ttyUSB1 at each of five seconds. They run from
// 00:00:00.250 to 00:00:04.250 UTC on 2026-01-01, so they all fall in one minute and one hour, and
// a rollup has a single bucket for each logger.
std::vector<Reading> Readings() {
    std::vector<Reading> readings;
    const reader::ReadingTime start = reader::FromEpochMilliseconds(1'767'225'600'250);
    for (int read = 0; read < 5; ++read)
        for (int port = 0; port < 2; ++port) {
            Reading reading{start + seconds(read), "/dev/ttyUSB" + std::to_string(port), "", 0, "", {}};
            // The one failed read: ttyUSB1 ends with four good reads and one failed, the counts
            // the rollup test looks for.
            const bool failed = port == 1 && read == 2;
            if (failed) {
                reading.result = -21;
                reading.error = "no reply within 508 ms";
            }
            // A failed reading still lists its three channels, without raw values. A good one
            // differs by port, read and type, so that a mix-up shows: port 1, read 3, type 5 gives
            // 10000 + 100 + 3 + 5 = 10108.
            for (std::int32_t type : {0, 5, 7})
                reading.channels.push_back(
                    {type, failed ? std::nullopt : std::optional<std::int16_t>(10000 + 100 * port + read + type)});
            readings.push_back(reading);
        }
    return readings;
}

// Each test works in a directory of its own. Recording() writes the input there, the commands
// under test fill the store, and History() prints it back for comparison with the input.
class StoreCommands : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("korvex_cli_store_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                      "_" + std::to_string(getpid()));
        // The process id keeps parallel runs apart, but ids come round again, so whatever an
        // earlier run left under the same name goes first.
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        // Only the path is set here; no store exists until a test's first import.
        store_ = (directory_ / "readings.db").string();
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // Writes the readings with korvex's own formatter, then `extra` as it stands, which is how a
    // test appends a line the formatter would not produce.
    std::string Recording(const std::string &name, OutputFormat format, const std::string &extra = {},
                          const std::vector<Reading> &readings = Readings()) {
        const auto path = directory_ / name;
        std::ofstream out(path, std::ios::binary);
        if (format == OutputFormat::Csv) out << reader::kCsvHeader;
        for (const Reading &reading : readings) out << reader::FormatReading(format, reading);
        out << extra;
        return path.string();
    }

    std::string History(OutputFormat format, store::Resolution resolution) {
        const auto path = directory_ / "history.out";
        // The output is opened for appending, so a second call within a test would otherwise
        // return the first call's text as well.
        std::filesystem::remove(path);
        {
            reader::Output output = reader::Output::AppendingTo(path.string());
            HistoryRequest request{store_, {}, format};
            request.query.resolution = resolution;
            PrintHistory(request, output);
            // Closed before Contents() reads the file, so that nothing is still held back in the
            // output.
            output.Close();
        }
        return Contents(path.string());
    }

    // Read in binary, as recordings are written, so comparisons are byte for byte.
    static std::string Contents(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path directory_;
    std::string store_;
};

// Imported and printed again, a recording comes back as it was; a second
// import of it adds nothing.
TEST_F(StoreCommands, ImportsCsvAndJsonLinesOnceAndGivesThemBack) {
    for (OutputFormat format : {OutputFormat::Csv, OutputFormat::Json}) {
        SCOPED_TRACE(format == OutputFormat::Csv ? "csv" : "json");
        // Both recordings hold the same readings: without a fresh store the json import would add
        // 0, not 10.
        std::filesystem::remove(store_);
        const std::string recording = Recording(format == OutputFormat::Csv ? "run.csv" : "run.json", format);
        EXPECT_EQ(ImportRecordings(store_, {recording}).at(0).readings, 10u);
        EXPECT_EQ(ImportRecordings(store_, {recording}).at(0).readings, 0u);
        EXPECT_EQ(History(format, store::Resolution::Raw), Contents(recording));
    }
}

// A json recording of a site file's loggers keeps their names, locations
// and calibrations: the store gives back the calibrated values.
TEST_F(StoreCommands, AJsonRecordingKeepsNamesAndCalibrations) {
    std::vector<Reading> readings = Readings();
    for (Reading &reading : readings) {
        if (reading.port != "/dev/ttyUSB0") continue;
        reading.name = "Freezer 2";
        reading.location = "Lab 1";
        // Index 2 is the channel of type 7; the other two stay uncalibrated, and so does all of
        // ttyUSB1, so one recording mixes both kinds.
        reading.channels[2].calibration = reader::Calibration{-0.5, 2};
    }
    const std::string recording = Recording("named.json", OutputFormat::Json, {}, readings);
    EXPECT_EQ(ImportRecordings(store_, {recording}).at(0).readings, 10u);
    const std::string history = History(OutputFormat::Json, store::Resolution::Raw);
    EXPECT_EQ(history, Contents(recording));
    // The comparison above would also hold if the formatter left these fields out of both texts,
    // so they are looked for by themselves.
    EXPECT_NE(history.find(R"("name":"Freezer 2","location":"Lab 1")"), std::string::npos) << history;
    EXPECT_NE(history.find(R"("calibration":{"offset":-0.5,"gain":2)"), std::string::npos) << history;
}

TEST_F(StoreCommands, ABrokenLineStopsTheImportWithNothingOfItsFileStored) {
    const std::string good = Recording("good.csv", OutputFormat::Csv);
    const std::string broken = Recording("broken.csv", OutputFormat::Csv, "yesterday,/dev/ttyUSB0,p,1.0,mbar,10,0,\n");
    // Caught by hand rather than with EXPECT_THROW, because the file and line the error carries
    // are checked too.
    try {
        ImportRecordings(store_, {good, broken});
        FAIL() << "the broken line was taken";
    } catch (const reader::RecordingError &error) {
        EXPECT_NE(std::string(error.what()).find(broken), std::string::npos) << error.what();
        // The csv has a line per channel: 1 header + 10 readings * 3 channels = 31 lines, and the
        // broken one is the 32nd.
        EXPECT_EQ(error.Line(), 32u) << error.what();
    }
    // good.csv came in whole before; nothing of broken.csv did (its readings
    // are the same as good.csv's, so the count says it).
    EXPECT_EQ(ImportRecordings(store_, {good}).at(0).readings, 0u);
    const std::string history = History(OutputFormat::Csv, store::Resolution::Raw);
    EXPECT_EQ(history, Contents(good));
}

TEST_F(StoreCommands, PrintsRollupsInTheirOwnColumns) {
    ImportRecordings(store_, {Recording("run.json", OutputFormat::Json)});
    const std::string csv = History(OutputFormat::Csv, store::Resolution::Minute);
    std::istringstream lines(csv);
    std::string header, first;
    std::getline(lines, header);
    // The first row's mean is of raw 10000 to 10004, which is 10002 or 1000.20 mbar, written with
    // one decimal more than the minimum and maximum.
    std::getline(lines, first);
    // getline drops the newline that the header constant ends with.
    EXPECT_EQ(header + '\n', kRollupCsvHeader);
    // ttyUSB0's pressure: raw 10000 .. 10004 in its five good reads.
    EXPECT_NE(first.find(",/dev/ttyUSB0,p,1000.0,1000.20,1000.4,mbar,10000,10004,5,0"), std::string::npos) << first;
    // "reads" counts the good reads only: ttyUSB1's five attempts show as 4 and 1.
    const std::string json = History(OutputFormat::Json, store::Resolution::Hour);
    EXPECT_NE(json.find("\"port\":\"/dev/ttyUSB1\",\"reads\":4,\"failed\":1"), std::string::npos) << json;
    const std::string info = StoreInfoText(store_);
    EXPECT_NE(info.find("2 loggers"), std::string::npos) << info;
    EXPECT_NE(info.find("/dev/ttyUSB1"), std::string::npos) << info;
}

TEST(StoreArguments, DurationsAndTimes) {
    EXPECT_EQ(ParseDuration("--keep-raw", "90d"), hours(24 * 90));
    EXPECT_EQ(ParseDuration("--keep-raw", "2w"), hours(24 * 14));
    EXPECT_EQ(ParseDuration("--keep-raw", "45s"), seconds(45));
    // In turn: empty, no unit, no number, zero, a fraction, an unknown unit, negative.
    for (const char *bad : {"", "90", "d", "0d", "1.5h", "3x", "-2d"})
        EXPECT_THROW(ParseDuration("--keep-raw", bad), std::invalid_argument) << bad;
    EXPECT_EQ(DurationText(hours(24 * 90)), "90d");
    // Kept in minutes, since 1.5h is a form ParseDuration refuses.
    EXPECT_EQ(DurationText(minutes(90)), "90m");

    const reader::ReadingTime noon{seconds(1'768'478'400)};  // 2026-01-15 12:00 UTC
    EXPECT_EQ(ParseTime("--from", "2026-01-15T12:00Z"), noon);
    // The offset is taken off to get UTC: 14:00 less 2 h is 12:00.
    EXPECT_EQ(ParseTime("--from", "2026-01-15T14:00:00+02:00"), noon);
    EXPECT_EQ(ParseTime("--from", "2026-01-15 12:00:00.250Z"), noon + milliseconds(250));
    // A date alone means its midnight, 12 hours before noon.
    EXPECT_EQ(ParseTime("--from", "2026-01-15Z"), noon - hours(12));
    // In turn: empty, a month of one digit, hour 25, a word, and an offset of one digit.
    for (const char *bad : {"", "2026-1-15", "2026-01-15T25:00", "yesterday", "2026-01-15T12:00+2"})
        EXPECT_THROW(ParseTime("--from", bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace korvex::cli
