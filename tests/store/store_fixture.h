// Generated reads and a fresh store file per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/schema.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace korvex::store::testing {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::hours;
using std::chrono::seconds;

// Builds the made-up reads and throwaway store files that the store tests run on. MakeRead asks a
// ValueAt function for each logger's first value and turns the answer into a whole reading, good
// or failed; Drift is one such function. StoreFile gives a test an empty directory and a path in
// it where no file exists yet, and MakeVersion2 takes a store already written there back to an
// older layout.
inline constexpr std::int32_t kFailedResult = -5;

// A reading's first channel value at a time, or nothing for a failed read.
using ValueAt = std::function<std::optional<std::int16_t>(int logger, milliseconds time)>;

inline std::vector<Reading> MakeRead(milliseconds time, int loggers, const ValueAt &value) {
    std::vector<Reading> read;
    for (int logger = 0; logger < loggers; ++logger) {
        Reading reading;
        reading.time = ReadingTime(time);
        reading.port = "/dev/ttyUSB" + std::to_string(logger);
        reading.portId = "usb-logger-" + std::to_string(logger);
        const auto first = value(logger, time);
        reading.result = first ? 0 : kFailedResult;
        if (!first) reading.error = "the logger did not answer";
        // The other channels follow from the first: 1000 gives 1000, 1005 and 1007. A first value
        // above 32760 would not fit 16 bits once 7 is added. A failed reading keeps the three
        // types, without raw values.
        for (std::int32_t type : {0, 5, 7})
            reading.channels.push_back({type, first ? std::optional<std::int16_t>(*first + type) : std::nullopt});
        read.push_back(std::move(reading));
    }
    return read;
}

// A first channel that drifts up a step a second and starts again every 37 s.
inline std::optional<std::int16_t> Drift(int logger, milliseconds time) {
    // Logger 1 at 40 s gives 1000 + 10 + 3 = 1013. As 37 does not divide 60, successive minutes
    // start at different steps and their sums differ.
    return static_cast<std::int16_t>(1000 + 10 * logger + (time.count() / 1000) % 37);
}

// What version 2 wrote: no outbox, no alarms, channel sets without
// calibrations, loggers without names.
inline void MakeVersion2(const std::filesystem::path &file) {
    Connection store(file, true);
    // The ids are copied unchanged, since readings and rollups refer to their channel set by id.
    store.Execute("DROP TABLE " + std::string(kOutboxTable) + "; DROP TABLE " + std::string(kAlarmTable) + ";"
                  "CREATE TABLE channel_set_2(id INTEGER PRIMARY KEY, types TEXT NOT NULL UNIQUE);"
                  "INSERT INTO channel_set_2 SELECT id, types FROM channel_set; DROP TABLE channel_set;"
                  "ALTER TABLE channel_set_2 RENAME TO channel_set;"
                  "ALTER TABLE logger DROP COLUMN name; ALTER TABLE logger DROP COLUMN location;"
                  "PRAGMA user_version = 2");
}

class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "korvex_store_" + std::string(test->name()) + "_" + std::to_string(getpid());
        // Names of parameterized tests contain a slash, which would otherwise make nested
        // directories.
        std::replace(name.begin(), name.end(), '/', '_');
        directory_ = std::filesystem::temp_directory_path() / name;
        // A run that crashed skips TearDown, and its process id can come round again.
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        file_ = directory_ / "readings.db";
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path directory_;
    std::filesystem::path file_;
};

}  // namespace korvex::store::testing
