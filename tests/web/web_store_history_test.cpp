// /api/history and /api/chart from a store: readings written through
// store::Store (whose writer stays open, as under korvex serve --store),
// asked for over real HTTP from a WebServer in this process.
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <nlohmann/json.hpp>

#include "reader/record_format.h"
#include "store/store.h"
#include "web/web_server.h"

namespace {

using namespace std::chrono_literals;
using korvex::reader::Reading;
using Json = nlohmann::json;

// Checks the two endpoints that answer from a store file, against readings whose times and values
// are known in advance. ServedStore opens a writer and then a server on the same file; the derived
// fixtures append their readings in their constructors, and each test asks over HTTP and compares
// the answer. StoreHistory holds a handful of reads, StoreChart a whole day with a spike and a
// gap. Times are offsets from kStart, so the expected answers can be worked out by hand.
constexpr std::int32_t kP = 0;
// 2026-01-01 00:00:00 UTC
const korvex::reader::ReadingTime kStart{std::chrono::milliseconds(1'767'225'600'000)};

// Reads of /dev/pts_1 every 20 s over two minutes, the second one failed,
// and one read of /dev/pts_2.
std::vector<Reading> Reads() {
    std::vector<Reading> reads;
    // Reads at 0, 20, 40, 60 and 80 seconds with raw 10010 to 10014, that is 1001.0 to 1001.4
    // mbar. The one at 20 seconds failed and carries no value, so 10011 is not stored.
    for (int i = 0; i < 5; ++i) {
        const std::int16_t raw = static_cast<std::int16_t>(10010 + i);
        if (i == 1) reads.push_back({kStart + i * 20s, "/dev/pts_1", "id_1", -21, "no reply within 508 ms", {{kP, std::nullopt}}});
        else reads.push_back({kStart + i * 20s, "/dev/pts_1", "id_1", 0, "", {{kP, raw}}});
    }
    reads.push_back({kStart + 30s, "/dev/pts_2", "id_2", 0, "", {{kP, 10100}}});
    return reads;
}

korvex::web::ServerSettings Settings(const std::filesystem::path &store) {
    korvex::web::ServerSettings settings;
    settings.listen = {"127.0.0.1", 0};
    settings.store = store;
    return settings;
}

// A store file of this test with a writer open on it, and a server that answers from it.
class ServedStore : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration: the writer opens the file before
    // the server is pointed at it, and the client needs the port the server got.
    ServedStore()
        : file_(std::filesystem::temp_directory_path() / ("web_store_history_" + std::to_string(getpid()) + ".db")),
          writer_(file_, korvex::store::Store::Mode::Write),
          server_(Settings(file_), [](const std::string &) {}),
          client_("127.0.0.1", server_.Address().port) {}
    ~ServedStore() override {
        // This runs before the members are destroyed, so the files are unlinked while still open,
        // which POSIX allows. SQLite keeps -wal and -shm beside a database; removing one that
        // isn't there is no error.
        for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + suffix);
    }

    Json Get(const std::string &path) {
        const auto answer = client_.Get(path);
        if (!answer || answer->status != 200) {
            ADD_FAILURE() << path << ": " << (answer ? answer->body : "no answer");
            // The failure is already recorded; the empty array spares the test from parsing an
            // error text as JSON.
            return Json::array();
        }
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
        return Json::parse(answer->body);
    }

    std::filesystem::path file_;
    korvex::store::Store writer_;
    korvex::web::WebServer server_;
    httplib::Client client_;
};

class StoreHistory : public ServedStore {
protected:
    StoreHistory() {
        // reads_ is ready here although it is declared last, since all members are initialised
        // before the constructor body. Each read goes in as a batch of its own.
        for (const Reading &read : reads_) writer_.Append(std::vector{read});
    }

    Json History(const std::string &query) { return Get("/api/history?" + query); }

    // The records of `read --format json` for reads_[indices...].
    Json ReadRecords(std::initializer_list<std::size_t> indices) const {
        Json records = Json::array();
        for (const std::size_t i : indices)
            records.push_back(Json::parse(korvex::reader::FormatReading(korvex::reader::OutputFormat::Json, reads_[i])));
        return records;
    }

    const std::vector<Reading> reads_ = Reads();
};

TEST_F(StoreHistory, RawReadingsAreTheRecordsOfReadFailedOnesIncluded) {
    EXPECT_EQ(History("resolution=raw&port=/dev/pts_1"), ReadRecords({0, 1, 2, 3, 4}));
    // A port may be given as its path or its id, and repeated to ask for several.
    EXPECT_EQ(History("resolution=raw&port=id_2"), ReadRecords({5}));
    EXPECT_EQ(History("resolution=raw&port=/dev/pts_1&port=/dev/pts_2").size(), 6u);
    EXPECT_EQ(History("resolution=raw").size(), 6u) << "all loggers without a port";
}

TEST_F(StoreHistory, FromAndToSelectTheSpan) {
    // The start is inclusive and the end exclusive: 01:00:40+01:00 is 00:00:40 UTC, so of the
    // reads at 20 and 40 seconds only the first is returned. The plus sign is sent as %2B because
    // a bare + in a query can be read as a space.
    EXPECT_EQ(History("resolution=raw&port=/dev/pts_1&from=2026-01-01T00:00:20Z&to=2026-01-01T01:00:40%2B01:00"),
              ReadRecords({1}));
    EXPECT_EQ(History("resolution=raw&port=/dev/pts_1&from=2026-01-01T00:01Z"), ReadRecords({3, 4}));
    EXPECT_EQ(History("resolution=raw&to=2025-12-31Z"), Json::array());
}

TEST_F(StoreHistory, MinuteRollupsAreTheRecordsOfHistory) {
    const Json rollups = History("resolution=1m&port=/dev/pts_1");
    ASSERT_EQ(rollups.size(), 2u) << rollups;
    // Only successful reads count as reads. The first minute holds those at 0, 20 and 40 seconds,
    // one of them failed, which gives 2 and 1; the second holds those at 60 and 80.
    const struct {
        int reads, failed;
        double min, max;
    } expected[] = {{2, 1, 1001.0, 1001.2}, {2, 0, 1001.3, 1001.4}};
    for (std::size_t i = 0; i < 2; ++i) {
        const Json &rollup = rollups[i];
        EXPECT_EQ(rollup["port"], "/dev/pts_1");
        EXPECT_EQ(rollup["reads"], expected[i].reads) << rollup;
        EXPECT_EQ(rollup["failed"], expected[i].failed) << rollup;
        ASSERT_EQ(rollup["channels"].size(), 1u) << rollup;
        const Json &channel = rollup["channels"][0];
        EXPECT_EQ(channel["channel"], "p");
        EXPECT_EQ(channel["unit"], "mbar");
        EXPECT_DOUBLE_EQ(channel["min"].get<double>(), expected[i].min) << rollup;
        EXPECT_DOUBLE_EQ(channel["max"].get<double>(), expected[i].max) << rollup;
    }
    EXPECT_EQ(History("resolution=1h&port=/dev/pts_1")[0]["reads"], 4);
}

TEST_F(StoreHistory, BadParametersAre400WithoutRepeatingThem) {
    const std::string day = "from=2026-01-01Z&to=2026-01-02Z";
    const struct {
        std::string path, sent;  // the request, and what of it the answer must not repeat
    } cases[] = {
        {"/api/history?resolution=5m", "5m"},
        {"/api/history?resolution=%3Cscript%3E", "script"},
        {"/api/history?from=%3Cscript%3E", "script"},
        {"/api/history?to=yesterday", "yesterday"},
        {"/api/history?from=2026-13-01", "2026-13"},
        {"/api/chart?" + day + "&columns=9", "9\n"},
        {"/api/chart?" + day + "&columns=9999", "9999"},
        {"/api/chart?" + day + "&columns=77x", "77x"},
        {"/api/chart?" + day + "&columns=%3Cscript%3E", "script"},
        {"/api/chart?from=2026-01-01Z&columns=100", "2026"},
        {"/api/chart?from=2026-01-02Z&to=2026-01-01Z", "2026"},
        {"/api/chart?from=yesterday&to=2026-01-01Z", "yesterday"},
    };
    for (const auto &[path, sent] : cases) {
        const auto answer = client_.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 400) << path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8") << path;
        // For columns=9 the text sought is 9 followed by a line break, so a 9 elsewhere in the
        // message doesn't count as a repetition.
        EXPECT_EQ(answer->body.find(sent), std::string::npos) << answer->body;
        EXPECT_EQ(std::count(answer->body.begin(), answer->body.end(), '\n'), 1) << answer->body;
    }
}

// The caller's mistake, said as such; the store's file stays unnamed.
TEST_F(StoreHistory, APortTheStoreDoesNotHoldIs404NamingIt) {
    const std::string day = "from=2026-01-01Z&to=2026-01-02Z";
    // One unknown port is enough to refuse the whole request, even beside id_1, which the store
    // holds.
    const std::string cases[] = {
        "/api/history?port=/dev/pts_9",
        "/api/history?port=id_1&port=/dev/pts_9&resolution=1m",
        "/api/chart?port=/dev/pts_9&" + day,
    };
    for (const std::string &path : cases) {
        const auto answer = client_.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 404) << path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8") << path;
        EXPECT_EQ(answer->body, "404 the store holds no readings of /dev/pts_9\n") << path;
    }
}

// A day of pressure read every minute with one spike and two hours of failed reads.
constexpr std::int16_t kNormalRaw = 10020;
// In mbar; times 10 it gives the raw 12000, far above the normal 10020 to 10026.
constexpr double kSpike = 1200.0;
constexpr auto kSpikeAt = 10h + 17min;
// Half open: the reads from 15:00 to 16:59 fail, 120 in all.
constexpr auto kGapFrom = 15h, kGapTo = 17h;

std::vector<std::vector<Reading>> DayOfReads() {
    std::vector<std::vector<Reading>> reads;
    // The offset is in whole minutes, so ++ moves on by one minute and the day has 1440 reads,
    // each in an inner vector of its own.
    for (auto offset = 0min; offset < 24h; ++offset) {
        const auto time = kStart + offset;
        if (offset >= kGapFrom && offset < kGapTo)
            reads.push_back({{time, "/dev/pts_1", "id_1", -21, "no reply within 508 ms", {{kP, std::nullopt}}}});
        else {
            const auto raw = offset == kSpikeAt ? static_cast<std::int16_t>(kSpike * 10) : static_cast<std::int16_t>(kNormalRaw + offset.count() % 7);
            reads.push_back({{time, "/dev/pts_1", "id_1", 0, "", {{kP, raw}}}});
        }
    }
    return reads;
}

class StoreChart : public ServedStore {
protected:
    // The span points into a temporary vector that lives only until this statement ends, so the
    // span must not be kept beyond it.
    StoreChart() { writer_.Append(std::span<const std::vector<Reading>>(DayOfReads())); }

    // kStart + offset as from and to take it; within January.
    static std::string Iso(std::chrono::minutes offset) {
        char text[32];
        // Dividing two durations gives a plain count and % keeps the rest: 617 minutes give day 1,
        // hour 10, minute 17, and 24 hours give 2026-01-02T00:00Z.
        std::snprintf(text, sizeof text, "2026-01-%02dT%02d:%02dZ", static_cast<int>(1 + offset / 24h),
                      static_cast<int>(offset % 24h / 1h), static_cast<int>(offset % 1h / 1min));
        return text;
    }

    Json Chart(std::chrono::minutes from, std::chrono::minutes to, int columns) {
        return Get("/api/chart?port=id_1&from=" + Iso(from) + "&to=" + Iso(to) + "&columns=" + std::to_string(columns));
    }
};

// The largest of a channel's values in one of min, max, mean.
double Largest(const Json &channel, const char *which) {
    // Lies below the pressures used here, and is returned as it stands if all values are null.
    double largest = -1e9;
    for (const Json &value : channel[which])
        if (!value.is_null()) largest = std::max(largest, value.get<double>());
    return largest;
}

TEST_F(StoreChart, ASpikeOfOneReadStaysInTheMaximumAtEveryResolution) {
    // The expected resolution goes with the width of a column. 24 hours in 40 columns is 36
    // minutes each, answered from hours; in 400 columns it is 3.6 minutes each, answered from
    // minutes; one hour in 1000 columns is 3.6 seconds each, finer than the reads themselves, so
    // raw.
    const struct {
        std::chrono::minutes from, to;
        int columns;
        const char *resolution;
    } cases[] = {{0h, 24h, 40, "1h"}, {0h, 24h, 400, "1m"}, {10h, 11h, 1000, "raw"}};
    for (const auto &[from, to, columns, resolution] : cases) {
        const Json chart = Chart(from, to, columns);
        ASSERT_EQ(chart["loggers"].size(), 1u) << chart.dump().substr(0, 300);
        const Json &logger = chart["loggers"][0];
        EXPECT_EQ(chart["resolution"], resolution) << columns;
        EXPECT_EQ(logger["port"], "/dev/pts_1");
        EXPECT_EQ(logger["port_id"], "id_1");
        ASSERT_EQ(logger["channels"].size(), 1u);
        const Json &channel = logger["channels"][0];
        EXPECT_EQ(channel["channel"], "p");
        EXPECT_EQ(channel["unit"], "mbar");
        const std::size_t points = channel["times"].size();
        EXPECT_GT(points, 10u) << resolution;
        EXPECT_LE(points, static_cast<std::size_t>(columns)) << resolution;
        for (const char *which : {"min", "max", "mean"}) EXPECT_EQ(channel[which].size(), points) << which;
        EXPECT_DOUBLE_EQ(Largest(channel, "max"), kSpike) << resolution;
        // A rolled-up column mixes the spike with its neighbours, so the mean falls below 1200. A
        // raw column here holds a single read, whose mean is the spike itself.
        if (std::string(resolution) != "raw") {
            EXPECT_LT(Largest(channel, "mean"), kSpike) << resolution;
        }
    }
}

TEST_F(StoreChart, ColumnsOfFailedReadsOnlyAreNull) {
    const Json chart = Chart(0h, 24h, 400);
    ASSERT_EQ(chart["loggers"].size(), 1u);
    const Json &channel = chart["loggers"][0]["channels"][0];
    // Milliseconds since the epoch, the unit in which the chart gives its times.
    const auto gapFrom = (kStart + kGapFrom).time_since_epoch().count(), gapTo = (kStart + kGapTo).time_since_epoch().count();
    std::size_t nulls = 0;
    for (std::size_t i = 0; i < channel["times"].size(); ++i) {
        if (!channel["mean"][i].is_null()) continue;
        ++nulls;
        const auto time = channel["times"][i].get<std::int64_t>();
        // An empty column outside the gap would mean lost reads. Inside it, 120 minutes at 3.6
        // each make about 33 columns, well over the 10 asked for below.
        EXPECT_TRUE(time >= gapFrom && time < gapTo) << time;
        EXPECT_TRUE(channel["min"][i].is_null() && channel["max"][i].is_null()) << i;
    }
    EXPECT_GT(nulls, 10u) << "two hours in columns of 3.6 minutes";
}

TEST(ChartFromAFileThatIsNoStore, Is500) {
    const std::filesystem::path notAStore =
        std::filesystem::temp_directory_path() / ("web_not_a_store_" + std::to_string(getpid()) + ".db");
    {
        std::ofstream(notAStore) << "not a database\n";
    }
    {
        // Starting the server on such a file succeeds; the error appears when a chart is asked
        // for. The enclosing block ends the server before the file is removed.
        korvex::web::WebServer server(Settings(notAStore), [](const std::string &) {});
        httplib::Client client("127.0.0.1", server.Address().port);
        const auto answer = client.Get("/api/chart?from=2026-01-01Z&to=2026-01-02Z");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 500) << answer->body;
        EXPECT_EQ(answer->body, "500 the store cannot be read\n");
    }
    std::filesystem::remove(notAStore);
}

}  // namespace
