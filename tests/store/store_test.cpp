// Rollups against a recomputation, retention over a generated span, queries.
#include <map>
#include <tuple>

#include "store/rollup.h"
#include "store/schema.h"
#include "store_fixture.h"

namespace korvex::store::testing {
namespace {

// Checks what a store gives back against values worked out from the readings that went in. For
// rollups, Recompute builds the expected rows from the readings, Stored brings the store's own
// rows into the same shape, and ExpectSame compares the two maps, keyed by width, port and start.
// The other tests cover raw readings, streamed imports, the choice of resolution, retention, the
// summary and alarms. Several write in an inner scope and then open the file again for reading, so
// what they check has come from disk and not from the writer's memory.
struct RollupCase {
    std::string name;
    milliseconds span;                      // reads every second from 0 on
    ValueAt value;
    std::optional<milliseconds> keepRaw;
    bool silentSecondMinute = false;        // no read at all from 1:00 to 2:00
};

// Each rollup's fields keyed by (width, port, start), recomputed from readings.
using RollupKey = std::tuple<std::int64_t, std::string, std::int64_t>;
// One slot for each of the three channels MakeRead produces. A slot that never gets a value keeps
// min, max and sum empty, which is how a bucket of failed reads looks.
struct Expected {
    std::int64_t reads = 0, failed = 0;
    std::vector<ChannelStats> channels = std::vector<ChannelStats>(3);
};

std::map<RollupKey, Expected> Recompute(const std::vector<Reading> &readings) {
    std::map<RollupKey, Expected> expected;
    for (const RollupLevel &level : kRollupLevels)
        for (const Reading &reading : readings) {
            const std::int64_t time = reading.time.time_since_epoch().count();
            // Looking the row up creates it, even for a failed reading. A minute of failed reads
            // therefore expects a row with no values, while a minute without readings expects no
            // row. A reading at 97 s counts towards the minute that starts at 60 s.
            Expected &row = expected[{level.width.count(), reading.port, BucketStart(time, level.width)}];
            if (!reading.Succeeded()) {
                ++row.failed;
                continue;
            }
            ++row.reads;
            // Relies on a successful reading having a raw value in all three channels, as MakeRead
            // gives it.
            for (std::size_t i = 0; i < 3; ++i) row.channels[i].Add(*reading.channels[i].raw);
        }
    return expected;
}

// Reads both widths without a time span or port filter, so a surplus row in the store shows up as
// a difference in size.
std::map<RollupKey, Expected> Stored(Store &store) {
    std::map<RollupKey, Expected> stored;
    for (Resolution resolution : {Resolution::Minute, Resolution::Hour}) {
        Query query;
        query.resolution = resolution;
        for (const Rollup &rollup : store.Find(query).rollups) {
            Expected &row = stored[{rollup.width.count(), rollup.port, rollup.start.time_since_epoch().count()}];
            row.reads = rollup.reads;
            row.failed = rollup.failed;
            for (std::size_t i = 0; i < 3; ++i) {
                const RollupChannel &channel = rollup.channels.at(i);
                // A rollup channel's sum is a plain number, so a missing min is what tells "no
                // values" from a sum of 0. Without this, empty channels would differ from the
                // recomputed ones.
                row.channels[i] = {channel.min, channel.max,
                                   channel.min ? std::optional<std::int64_t>(channel.sum) : std::nullopt};
            }
        }
    }
    return stored;
}

void ExpectSame(const std::map<RollupKey, Expected> &expected, const std::map<RollupKey, Expected> &stored) {
    // Equal sizes, together with finding each expected key below, mean that both maps hold exactly
    // the same keys.
    ASSERT_EQ(expected.size(), stored.size());
    for (const auto &[key, row] : expected) {
        SCOPED_TRACE("width " + std::to_string(std::get<0>(key)) + " " + std::get<1>(key) + " start " +
                     std::to_string(std::get<2>(key)));
        // A missing key throws here, which fails the test instead of comparing against an empty
        // row.
        const Expected &found = stored.at(key);
        EXPECT_EQ(row.reads, found.reads);
        EXPECT_EQ(row.failed, found.failed);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(row.channels[i].min, found.channels[i].min);
            EXPECT_EQ(row.channels[i].max, found.channels[i].max);
            EXPECT_EQ(row.channels[i].sum, found.channels[i].sum);
        }
    }
}

class RollupTest : public StoreFile, public ::testing::WithParamInterface<RollupCase> {};

TEST_P(RollupTest, EqualARecomputationFromTheReadings) {
    const RollupCase &rollupCase = GetParam();
    std::vector<Reading> appended;
    {
        // Rollups have no limit in any case, so they must still match all the appended readings
        // after raw ones have been cut.
        Store store(file_, Store::Mode::Write, Retention{rollupCase.keepRaw, std::nullopt});
        for (milliseconds time{0}; time < rollupCase.span; time += seconds(1)) {
            // Skips the append altogether, unlike a failed read, which is stored and counted.
            if (rollupCase.silentSecondMinute && time >= minutes(1) && time < minutes(2)) continue;
            const auto read = MakeRead(time, 2, rollupCase.value);
            store.Append(read);
            appended.insert(appended.end(), read.begin(), read.end());
        }
    }
    Store store(file_, Store::Mode::Read);
    // Compares with everything appended, not with what is still stored: cutting raw readings must
    // not change a rollup that was built from them.
    ExpectSame(Recompute(appended), Stored(store));
    Query raw;
    raw.resolution = Resolution::Raw;
    const auto kept = store.Find(raw).readings;
    if (!rollupCase.keepRaw) {
        // Nothing cut: the raw readings are the ones appended, and the
        // rollups are their recomputation.
        ASSERT_EQ(kept.size(), appended.size());
        ExpectSame(Recompute(kept), Stored(store));
        return;
    }
    const auto newest = appended.back().time;
    ASSERT_FALSE(kept.empty());
    // In the retention case the newest read is at 299 s and raw is kept for 150 s, so the limit
    // lies at 149 s. With a read each second, the two checks together allow just the one at 149 s
    // as the oldest. It lies inside the minute from 120 s to 180 s, so that minute has lost part
    // of its raw readings.
    EXPECT_GE(kept.front().time, newest - *rollupCase.keepRaw);
    EXPECT_LT(kept.front().time - (newest - *rollupCase.keepRaw), seconds(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RollupTest,
    ::testing::Values(
        RollupCase{"EmptyMinute", minutes(3), Drift, std::nullopt, true},
        RollupCase{"FailedReadsOnly", minutes(3),
                   [](int logger, milliseconds time) -> std::optional<std::int16_t> {
                       // Both loggers fail for the whole second minute, which gives rollups with
                       // 60 failed reads, no successful ones and no channel values.
                       if (time >= minutes(1) && time < minutes(2)) return std::nullopt;
                       return Drift(logger, time);
                   },
                   std::nullopt},
        RollupCase{"Spike", minutes(3),
                   [](int logger, milliseconds time) -> std::optional<std::int16_t> {
                       // One extreme value per logger, both in the second minute, has to show up
                       // as the max or min of its minute and its hour. The third channel adds 7,
                       // and 32007 still fits 16 bits.
                       if (logger == 1 && time == seconds(97)) return std::int16_t{32000};
                       if (logger == 0 && time == seconds(98)) return std::int16_t{-32000};
                       return Drift(logger, time);
                   },
                   std::nullopt},
        RollupCase{"MinuteAcrossARetentionCut", minutes(5), Drift, milliseconds(seconds(150))}),
    [](const auto &info) { return info.param.name; });

TEST_F(StoreFile, KeepsRawReadingsAsTheyCame) {
    // The odd 123 ms shows whether times keep their milliseconds. Logger 0 gets negative raw
    // values, -7 and -2 in the channels left to it, and logger 1 a failed read with its error
    // text.
    auto read = MakeRead(milliseconds(1'765'000'000'123), 2, [](int logger, milliseconds) -> std::optional<std::int16_t> {
        if (logger == 1) return std::nullopt;
        return std::int16_t{-7};
    });
    // Leaves two channels in the first reading and three in the second, so one read mixes
    // different channel sets.
    read[0].channels.pop_back();
    {
        Store store(file_, Store::Mode::Write);
        EXPECT_EQ(store.Append(read), 2u);
        EXPECT_EQ(store.Append(read), 0u) << "a reading stored already is not stored twice";
    }
    Store store(file_, Store::Mode::Read);
    Query query;
    query.resolution = Resolution::Raw;
    const auto found = store.Find(query).readings;
    ASSERT_EQ(found.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(found[i].time, read[i].time);
        EXPECT_EQ(found[i].port, read[i].port);
        EXPECT_EQ(found[i].portId, read[i].portId);
        EXPECT_EQ(found[i].result, read[i].result);
        EXPECT_EQ(found[i].error, read[i].error);
        ASSERT_EQ(found[i].channels.size(), read[i].channels.size());
        for (std::size_t c = 0; c < read[i].channels.size(); ++c) {
            EXPECT_EQ(found[i].channels[c].type, read[i].channels[c].type);
            EXPECT_EQ(found[i].channels[c].raw, read[i].channels[c].raw);
        }
    }
    // The same filter takes a logger's port id or its port.
    query.ports = {"usb-logger-1"};
    EXPECT_EQ(store.Find(query).readings.size(), 1u);
    query.ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
    EXPECT_EQ(store.Find(query).readings.size(), 2u);
    // One known port beside an unknown one: the query fails as a whole and names the unknown port,
    // rather than returning the part it could find.
    query.ports = {"/dev/ttyUSB0", "/dev/ttyUSB9"};
    try {
        store.Find(query);
        ADD_FAILURE() << "a port the store does not know was found";
    } catch (const UnknownLogger &unknown) {
        EXPECT_EQ(unknown.Port(), "/dev/ttyUSB9");
        EXPECT_EQ(std::string(unknown.what()), file_.string() + " holds no readings of /dev/ttyUSB9");
    }
}

// An import pulls chunks into one transaction: a fault in the source
// leaves nothing of it behind, and the same source again adds nothing.
TEST_F(StoreFile, AppendsAStreamWholeOrNotAtAll) {
    // Makes a source that fills `chunk` and returns true, then returns false once `chunks` have
    // been delivered, or throws at that point. The counter lives in the returned lambda, so each
    // call of `source` starts over with the same readings.
    const auto source = [](int chunks, bool failAtEnd) {
        return [chunks, failAtEnd, done = 0](std::vector<Reading> &chunk) mutable {
            if (done == chunks) {
                if (failAtEnd) throw std::runtime_error("recording.csv line 9: no timestamp");
                return false;
            }
            chunk = MakeRead(seconds(done++), 3, Drift);
            return true;
        };
    };
    Store store(file_, Store::Mode::Write);
    // The fault comes after five good chunks have been handed over, so there is something to roll
    // back in both the raw readings and the rollups.
    EXPECT_THROW(store.AppendAll(source(5, true)), std::runtime_error);
    Query query;
    query.resolution = Resolution::Raw;
    EXPECT_TRUE(store.Find(query).readings.empty());
    query.resolution = Resolution::Minute;
    EXPECT_TRUE(store.Find(query).rollups.empty());
    // The same Store goes on working after the failure: 5 chunks of 3 readings are 15 new ones,
    // and the repeat adds none.
    EXPECT_EQ(store.AppendAll(source(5, false)), 15u);
    EXPECT_EQ(store.AppendAll(source(5, false)), 0u);
    const auto rollups = store.Find(query).rollups;
    ASSERT_EQ(rollups.size(), 3u);
    // The reads at 0 s to 4 s share one minute, so there is one rollup per logger. A count of 5
    // and not 10 shows that the repeated import was not added to the rollups either.
    EXPECT_EQ(rollups[0].reads, 5);
}

TEST_F(StoreFile, AutoTakesTheCoarsestResolutionWithEnoughPoints) {
    {
        Store store(file_, Store::Mode::Write);
        std::vector<std::vector<Reading>> reads;
        for (milliseconds time{0}; time < hours(24 * 30); time += minutes(1)) reads.push_back(MakeRead(time, 1, Drift));
        store.Append(reads);
    }
    Store store(file_, Store::Mode::Read);
    struct Case {
        milliseconds span;
        Resolution expected;
    };
    // At least 500 points are asked for. Thirty days hold 720 hours, so hours are enough; one day
    // has 24 hours but 1440 minutes; one hour has just 60 minutes, which leaves raw. Raw is the
    // answer there even though this store holds only 60 raw readings for that hour.
    for (const Case &c : {Case{hours(24 * 30), Resolution::Hour}, Case{hours(24), Resolution::Minute},
                          Case{hours(1), Resolution::Raw}}) {
        Query query;
        query.from = ReadingTime(hours(24 * 30) - c.span);
        query.minimumPoints = 500;
        EXPECT_EQ(store.ChooseResolution(query), c.expected) << c.span.count();
    }
}

// Counts all pages of the database, free ones included, so it follows the size of the file and not
// the number of rows. It uses a connection of its own and can run while a Store is writing.
std::int64_t PageCount(const std::filesystem::path &file) {
    Connection connection(file, false);
    return connection.PragmaInt("page_count");
}

// Three loggers at 4 s for six hours, raw kept for one hour and rollups for
// two: old raw readings go, rollups stay past the raw limit, and the file
// stops growing once the limits are reached.
TEST_F(StoreFile, RetentionBoundsTheFile) {
    const Retention retention{milliseconds(hours(1)), milliseconds(hours(2))};
    std::map<int, std::int64_t> pagesAtHour;
    {
        Store store(file_, Store::Mode::Write, retention);
        // The end is included, so the newest read is at exactly 6 h and the limits checked below
        // fall on whole hours.
        for (milliseconds time{0}; time <= hours(6); time += seconds(4)) {
            store.Append(MakeRead(time, 3, Drift));
            if (time.count() % hours(1).count() == 0) pagesAtHour[static_cast<int>(time / hours(1))] = PageCount(file_);
        }
    }
    Store store(file_, Store::Mode::Read);
    const StoreSummary summary = store.Summarize();
    ASSERT_TRUE(summary.raw.first);
    // 6 h less the hour of raw readings is 5 h, and the reading exactly on the limit is kept. For
    // minute rollups, 6 h less 2 h gives the minute that starts at 4 h.
    EXPECT_EQ(*summary.raw.first, ReadingTime(hours(5)));
    ASSERT_TRUE(summary.minuteRollups.first);
    EXPECT_EQ(*summary.minuteRollups.first, ReadingTime(hours(4)));
    // This Store was opened without a retention, so the limits it reports are the ones the writer
    // left in the file.
    EXPECT_EQ(summary.retention.keepRaw, retention.keepRaw);
    EXPECT_EQ(summary.retention.keepRollups, retention.keepRollups);
    // By 3 h both limits have been passed, and from then on old rows make room for new ones. Two
    // pages of slack allow for small changes in how rows fill the pages.
    EXPECT_LE(pagesAtHour[6], pagesAtHour[3] + 2) << "pages at 3 h: " << pagesAtHour[3];
    EXPECT_LE(pagesAtHour[5], pagesAtHour[3] + 2);
}

TEST_F(StoreFile, SummaryNamesLoggersAndCounts) {
    {
        Store store(file_, Store::Mode::Write);
        for (milliseconds time{0}; time < minutes(2); time += seconds(1))
            store.Append(MakeRead(time, 2, [](int logger, milliseconds t) -> std::optional<std::int16_t> {
                // Logger 1 fails at 0 s to 4 s, which makes 5 failed reads and leaves 115 of its
                // 120 as successful: the summary counts the two apart.
                if (logger == 1 && t < seconds(5)) return std::nullopt;
                return Drift(logger, t);
            }));
    }
    Store store(file_, Store::Mode::Read);
    const StoreSummary summary = store.Summarize();
    EXPECT_EQ(summary.schemaVersion, kSchemaVersion);
    ASSERT_EQ(summary.loggers.size(), 2u);
    EXPECT_EQ(summary.loggers[1].port, "/dev/ttyUSB1");
    EXPECT_EQ(summary.loggers[1].reads, 115);
    EXPECT_EQ(summary.loggers[1].failed, 5);
    EXPECT_GT(summary.bytes, 0);
    // A store written without a retention reports no limit for raw readings.
    EXPECT_FALSE(summary.retention.keepRaw);
}

// Alarm history: every event in time order, filtered by logger and span;
// each rule's latest event is its state for a restart. Text kept as it was.
TEST_F(StoreFile, AlarmHistoryAndEachRulesLatestState) {
    const auto alarm = [](int second, std::string portId, std::string rule, std::string state,
                          std::optional<double> value) {
        // The quote, comma, line break and angle brackets would be damaged by any quoting or
        // escaping on the way; the comparisons below need the text back exactly.
        return AlarmRecord{ReadingTime(seconds(second)), portId, std::move(rule), "/dev/" + portId,
                           "Fr\"eezer,\n<b>", "Lab 1", "above", "T", std::move(state), value, -18};
    };
    // Two events at the same second, for different loggers and rules; the second has no value,
    // which must come back as none and not as 0.
    const std::vector<AlarmRecord> first{alarm(10, "a", "T-above", "firing", -17.5),
                                         alarm(10, "b", "silent", "firing", std::nullopt)};
    const std::vector<AlarmRecord> second{alarm(20, "a", "T-above", "resolved", -18.6)};
    {
        Store store(file_, Store::Mode::Write);
        store.AppendAlarms(first);
        store.AppendAlarms(second);
    }
    Store store(file_, Store::Mode::Read);
    EXPECT_EQ(store.FindAlarms({}), (std::vector<AlarmRecord>{first[0], first[1], second[0]}));
    Query query;
    // The filter names the port, while the records also carry the port id. Starting at 15 s drops
    // the event at 10 s, so just the resolved one is left.
    query.ports = {"/dev/a"};
    query.from = ReadingTime(seconds(15));
    EXPECT_EQ(store.FindAlarms(query), second);
    // One event for each logger and rule: "a" has moved on to resolved at 20 s, and "b" is still
    // firing from 10 s. The order here is not by time.
    EXPECT_EQ(store.LatestAlarms(), (std::vector<AlarmRecord>{second[0], first[1]}));
    EXPECT_THROW(store.AppendAlarms(first), StoreError) << "open for reading only";
}

}  // namespace
}  // namespace korvex::store::testing
