// Stores written before rollups held steps: version 1 summed the wire bits
// of ACC channels. Opening one upgrades it once, from its raw readings
// where they are kept, and a writer killed during the upgrade leaves the
// old store or the new one, never a mix.
#include <signal.h>
#include <sys/wait.h>

#include <random>
#include <thread>

#include "store/schema.h"
#include "store/sqlite.h"
#include "store/writer_lock.h"
#include "tests/store/store_fixture.h"

namespace korvex::store::testing {
namespace {

constexpr std::int32_t kAccZ = 4, kPressure = 0;

// ACC Z swinging between -1 g and +1 g every minute, as the logger sends
// it (14 bits, the sign in bit 13), beside a pressure.
std::vector<Reading> SwingRead(milliseconds time, int loggers) {
    std::vector<Reading> read;
    const auto second = static_cast<int>(time.count() / 1000 % 60);
    const int step = -250 + second * 500 / 59;
    for (int logger = 0; logger < loggers; ++logger) {
        const auto wire = static_cast<std::int16_t>(static_cast<std::uint16_t>(step + logger) & 0x3FFF);
        read.push_back({ReadingTime(time), "/dev/ttyACM" + std::to_string(logger), "acm-" + std::to_string(logger), 0,
                        "", {{kAccZ, wire}, {kPressure, static_cast<std::int16_t>(10000 + second)}}});
    }
    return read;
}

void Fill(const std::filesystem::path &file, int loggers, seconds span, seconds every) {
    Store store(file, Store::Mode::Write);
    std::vector<std::vector<Reading>> reads;
    for (seconds at{0}; at < span; at += every) reads.push_back(SwingRead(at, loggers));
    store.Append(reads);
}

// What version 1 wrote: the rollups of the raw 16-bit values, and no list
// of rollups left unrecomputed.
void MakeVersion1(const std::filesystem::path &file) {
    MakeVersion2(file);
    Connection store(file, true);
    for (const RollupLevel &level : kRollupLevels) {
        const std::string table(level.table), width = std::to_string(level.width.count());
        const std::string readings = "FROM reading r WHERE r.logger = " + table + ".logger AND r.channels = " + table +
                                     ".channels AND r.time >= " + table + ".start AND r.time < " + table +
                                     ".start + " + width + " AND r.result = 0";
        for (const char *channel : {"1", "2", "3"})
            store.Execute("UPDATE " + table + " SET min" + channel + " = (SELECT min(v" + channel + ") " + readings +
                          "), max" + channel + " = (SELECT max(v" + channel + ") " + readings + "), sum" + channel +
                          " = (SELECT sum(v" + channel + ") " + readings + ")");
    }
    store.Execute("DROP TABLE " + std::string(kUnrecomputedTable) +
                  "; PRAGMA user_version = 1");
}

std::vector<Rollup> Rollups(const std::filesystem::path &file, Resolution resolution) {
    Store store(file, Store::Mode::Read);
    Query query;
    query.resolution = resolution;
    return store.Find(query).rollups;
}

std::vector<Reading> RawReadings(const std::filesystem::path &file) {
    Store store(file, Store::Mode::Read);
    Query query;
    query.resolution = Resolution::Raw;
    return store.Find(query).readings;
}

std::int64_t Version(const std::filesystem::path &file) {
    Connection store(file, false);
    return store.PragmaInt("user_version");
}

bool Same(const RollupChannel &a, const RollupChannel &b) {
    return a.type == b.type && a.min == b.min && a.max == b.max && (!a.min || a.sum == b.sum);
}

bool Same(const Rollup &a, const Rollup &b) {
    return a.start == b.start && a.portId == b.portId && a.reads == b.reads && a.failed == b.failed &&
           std::equal(a.channels.begin(), a.channels.end(), b.channels.begin(), b.channels.end(),
                      [](const RollupChannel &x, const RollupChannel &y) { return Same(x, y); });
}

bool Same(const std::vector<Rollup> &a, const std::vector<Rollup> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Rollup &x, const Rollup &y) { return Same(x, y); });
}

// Rows of the minute rollups whose ACC minimum is -250 steps: found after
// an upgrade, never in what version 1 wrote. Read without a Store, which
// would upgrade.
std::int64_t RowsWithTheLeastStep(const std::filesystem::path &file) {
    Connection check(file, false);
    Statement rows(check, "SELECT count(*) FROM rollup_1m WHERE min1 = -250");
    rows.Step();
    const std::int64_t count = rows.Int(0);
    rows.Reset();
    return count;
}

bool SameReadings(const std::vector<Reading> &a, const std::vector<Reading> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Reading &x, const Reading &y) {
        return x.time == y.time && x.portId == y.portId && x.result == y.result &&
               std::equal(x.channels.begin(), x.channels.end(), y.channels.begin(), y.channels.end(),
                          [](const auto &c, const auto &d) { return c.type == d.type && c.raw == d.raw; });
    });
}

TEST_F(StoreFile, UpgradeRecomputesAccRollupsFromTheReadingsStillKept) {
    Fill(file_, 2, minutes(3), seconds(1));
    const auto rightMinutes = Rollups(file_, Resolution::Minute);
    const auto rightHours = Rollups(file_, Resolution::Hour);
    ASSERT_EQ(rightMinutes.size(), 6u);
    EXPECT_EQ(rightMinutes[0].channels[0].min, -250) << "steps, not wire bits";
    EXPECT_EQ(rightMinutes[0].channels[0].max, 250);

    auto kept = RawReadings(file_);
    MakeVersion1(file_);
    ASSERT_EQ(RowsWithTheLeastStep(file_), 0) << "version 1 had the wire bits";
    {
        // Retention took the first minute's raw readings: its rollups, and
        // the hour's, cannot be built again.
        Connection store(file_, true);
        store.Execute("DELETE FROM reading WHERE time < 60000");
    }
    std::erase_if(kept, [](const Reading &reading) { return reading.time < ReadingTime(minutes(1)); });

    {
        // An older writer still at work: a reader cannot upgrade, and says why.
        WriterLock olderWriter(file_);
        try {
            Store store(file_, Store::Mode::Read);
            ADD_FAILURE() << "read a store it could not upgrade";
        } catch (const StoreError &error) {
            const std::string expected = "must be upgraded to store version " + std::to_string(kSchemaVersion);
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
        EXPECT_EQ(Version(file_), 1);
    }

    const auto minutesAfter = Rollups(file_, Resolution::Minute);  // a reader upgrades it
    EXPECT_EQ(Version(file_), kSchemaVersion);
    ASSERT_EQ(minutesAfter.size(), rightMinutes.size());
    for (std::size_t i = 0; i < minutesAfter.size(); ++i) {
        const bool rawGone = minutesAfter[i].start < ReadingTime(minutes(1));
        EXPECT_TRUE(Same(minutesAfter[i].channels[1], rightMinutes[i].channels[1])) << "pressure was right already, " << i;
        EXPECT_EQ(minutesAfter[i].reads, rightMinutes[i].reads) << i;
        if (rawGone)
            EXPECT_FALSE(minutesAfter[i].channels[0].min) << "no value rather than a wrong one, " << i;
        else
            EXPECT_TRUE(Same(minutesAfter[i], rightMinutes[i])) << i;
    }
    const auto hoursAfter = Rollups(file_, Resolution::Hour);
    ASSERT_EQ(hoursAfter.size(), rightHours.size());
    for (std::size_t i = 0; i < hoursAfter.size(); ++i) {
        EXPECT_FALSE(hoursAfter[i].channels[0].min) << i;
        EXPECT_TRUE(Same(hoursAfter[i].channels[1], rightHours[i].channels[1])) << i;
    }
    EXPECT_TRUE(SameReadings(RawReadings(file_), kept)) << "no raw reading changes or goes missing";

    Store store(file_, Store::Mode::Write);
    const StoreSummary summary = store.Summarize();
    EXPECT_EQ(summary.unrecomputedMinuteRollups, 2);  // one per logger
    EXPECT_EQ(summary.unrecomputedHourRollups, 2);
    EXPECT_EQ(summary.schemaVersion, kSchemaVersion);
}

// A store of version 2 is taken as it is: every reading and rollup the
// same, uncalibrated, and from then on calibrations are kept.
TEST_F(StoreFile, UpgradeFromVersion2KeepsEverythingUncalibrated) {
    Fill(file_, 2, minutes(2), seconds(1));
    const auto rollups = Rollups(file_, Resolution::Minute);
    const auto readings = RawReadings(file_);
    MakeVersion2(file_);
    ASSERT_EQ(Version(file_), 2);
    EXPECT_TRUE(Same(Rollups(file_, Resolution::Minute), rollups));
    EXPECT_EQ(Version(file_), kSchemaVersion);
    const auto after = RawReadings(file_);
    EXPECT_TRUE(SameReadings(after, readings));
    EXPECT_TRUE(std::ranges::none_of(after, [](const Reading &reading) {
        return reading.channels[0].calibration.has_value() || !reading.name.empty();
    }));
    std::vector<Reading> calibrated = SwingRead(minutes(5), 1);
    calibrated[0].channels[0].calibration = reader::Calibration{0.1, -2};
    calibrated[0].name = "Shaker";
    Store(file_, Store::Mode::Write).Append(calibrated);
    const Reading stored = RawReadings(file_).back();
    EXPECT_EQ(stored.channels[0].calibration, calibrated[0].channels[0].calibration);
    EXPECT_EQ(stored.name, "Shaker");
}

// A writer that upgrades a day of eight loggers (about 0.4 s) is killed at random moments:
// each time the store is the old one, whole, or the new one, right.
TEST_F(StoreFile, AnUpgradeKilledAtAnyMomentLeavesTheOldStoreOrTheNewOne) {
    Fill(file_, 8, hours(24), seconds(2));
    const auto right = Rollups(file_, Resolution::Minute);
    const auto readings = RawReadings(file_);
    MakeVersion1(file_);

    std::mt19937 random(20261217);
    for (int run = 0; run < 6 && Version(file_) == 1; ++run) {
        const auto file = file_;
        const pid_t writer = fork();
        if (writer == 0) {
            Store store(file, Store::Mode::Write);
            _exit(0);
        }
        std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(1, 400)(random)));
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);

        Connection check(file_, false);
        Statement integrity(check, "PRAGMA integrity_check");
        ASSERT_TRUE(integrity.Step());
        EXPECT_EQ(integrity.Text(0), "ok");
        integrity.Reset();
        const std::int64_t version = check.PragmaInt("user_version");
        ASSERT_TRUE(version == 1 || version == kSchemaVersion) << version;
        EXPECT_EQ(RowsWithTheLeastStep(file_) > 0, version == kSchemaVersion) << "run " << run;
    }
    EXPECT_TRUE(Same(Rollups(file_, Resolution::Minute), right));
    EXPECT_TRUE(SameReadings(RawReadings(file_), readings));
}

}  // namespace
}  // namespace korvex::store::testing
