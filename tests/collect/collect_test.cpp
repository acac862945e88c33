// korvex collect with real parts on loopback: a throwaway PostgreSQL cluster,
// a mosquitto broker, korvex's own MQTT publisher sending korvex's payloads
// for several sites, and korvex collect as a user runs it, killed and
// restarted at random moments.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "mqtt/mqtt_publisher.h"
#include "pgstore/open_store.h"
#include "reader/record_format.h"
#include "store/chart_points.h"
#include "tests/collect/postgres.h"
#include "tests/mqtt/broker.h"

namespace {

using namespace std::chrono_literals;
using korvex::testing::Broker;
using korvex::testing::FileText;
using korvex::testing::PostgresCluster;
using korvex::testing::Process;
using korvex::testing::TempDir;
using korvex::testing::WaitFor;

// The central broker as the README sets it up: sessions kept without a cap
// on what waits for a collector that is away.
const std::string kCentralBrokerSettings = "allow_anonymous true\nmax_queued_messages 0\n";
const std::vector<std::string> kSites{"plant-a", "plant-b/hall-2", "depot"};
const std::vector<std::string> kLoggers{"pts_1", "usb-FTDI_A1-port0"};
// p, RH and T: their steps are their raw values, so that rollups can be checked against the raw rows.
const std::vector<std::int32_t> kChannels{0, 5, 7};
const auto kFirstReading = korvex::reader::FromEpochMilliseconds(1'780'000'000'000);

korvex::reader::Reading MakeReading(int logger, int step) {
    korvex::reader::Reading reading;
    reading.time = kFirstReading + std::chrono::seconds(step);
    reading.port = "/dev/pts/" + std::to_string(logger);
    reading.portId = kLoggers[logger];
    // Every tenth read fails, as a logger that did not answer.
    if (step % 10 == 9) {
        reading.result = -21;
        reading.error = "no reply within 508 ms";
    }
    for (std::size_t k = 0; k < kChannels.size(); ++k) {
        korvex::reader::ChannelReading channel{kChannels[k], std::nullopt};
        if (reading.Succeeded()) channel.raw = static_cast<std::int16_t>(1000 * (k + 1) + step * 7 + logger);
        reading.channels.push_back(channel);
    }
    return reading;
}

std::string Payload(const korvex::reader::Reading &reading) {
    std::string line = korvex::reader::FormatReading(korvex::reader::OutputFormat::Json, reading);
    line.pop_back();
    return line;
}

// One site's korvex watch --mqtt, as far as the broker can tell.
class SitePublisher {
public:
    SitePublisher(const Broker &broker, const std::string &site)
        : publisher_(Settings(broker, site), [](const std::string &) {}) {
        EXPECT_EQ(publisher_.AwaitFirstConnection(5s).outcome, korvex::mqtt::FirstConnection::Outcome::Connected);
    }
    void Publish(const std::string &portId, std::string payload) { publisher_.Publish(portId, std::move(payload)); }
    void Publish(const korvex::reader::Reading &reading) { Publish(reading.portId, Payload(reading)); }
    std::size_t Stop() { return publisher_.Stop(30s); }

private:
    static korvex::mqtt::PublisherSettings Settings(const Broker &broker, const std::string &site) {
        korvex::mqtt::PublisherSettings settings;
        settings.broker = korvex::mqtt::ParseBrokerUrl(broker.Url("korvex/" + site));
        settings.clientId = "site-" + korvex::mqtt::TopicSafeName(site);
        settings.queueCapacity = 100000;
        return settings;
    }
    korvex::mqtt::Publisher publisher_;
};

class Collect : public ::testing::Test {
protected:
    Collect() : broker_(kCentralBrokerSettings) {}

    std::vector<std::string> Arguments() const {
        return {KORVEX_PROGRAM, "collect", "--mqtt", broker_.Url("korvex"), "--mqtt-client-id", "central",
                "--store", postgres_.Url(), "--store-password-file", postgres_.PasswordFile().string(),
                "--batch", "50"};
    }
    void StartCollect() {
        collect_ = std::make_unique<Process>(Arguments(), Log(), Log());
    }
    std::filesystem::path Log() const { return dir_.Path() / ("collect-" + std::to_string(starts_) + ".log"); }
    void KillCollect() {
        collect_->Signal(SIGKILL);
        collect_->Wait();
        ++starts_;
    }
    // Stops collect as a user does and gives its stderr.
    std::string StopCollect() {
        collect_->Signal(SIGTERM);
        EXPECT_EQ(collect_->Wait(), 143);
        return FileText(Log());
    }

    std::int64_t Count(const std::string &sql) const { return std::stoll(postgres_.Query(sql).at(0)); }
    bool WaitForReadings(std::int64_t count, std::chrono::milliseconds timeout = 60s) const {
        // Until collect has made the tables, psql fails.
        const auto enough = [&] {
            try {
                return Count("SELECT count(*) FROM reading") >= count;
            } catch (const std::runtime_error &) {
                return false;
            }
        };
        return WaitFor(enough, timeout);
    }

    // A probe's reading, sent until it is stored, goes through before the
    // test's own: collect's session exists from then on, so that nothing
    // published later is missed.
    void AwaitSubscription() {
        SitePublisher probe(broker_, "probe");
        const auto stored = [&] {
            probe.Publish(MakeReading(0, 0));
            return WaitForReadings(1, 200ms);
        };
        ASSERT_TRUE(WaitFor(stored, 20s)) << FileText(Log());
        ASSERT_EQ(probe.Stop(), 0u);
    }

    // Every reading of `steps` from every site and logger, each once, with
    // its raw values; the rollups count each once.
    void ExpectExactlyOnce(int steps) const {
        std::set<std::string> expected;
        for (const std::string &site : kSites)
            for (int logger = 0; logger < static_cast<int>(kLoggers.size()); ++logger)
                for (int step = 0; step < steps; ++step) {
                    const korvex::reader::Reading reading = MakeReading(logger, step);
                    std::string row = site + "|" + reading.portId + "|" + reading.port + "|" +
                                      std::to_string(korvex::reader::EpochMilliseconds(reading.time)) + "|" +
                                      std::to_string(reading.result);
                    for (const auto &channel : reading.channels) {
                        row += '|';
                        if (channel.raw) row += std::to_string(*channel.raw);
                    }
                    expected.insert(row);
                }
        const std::vector<std::string> stored = postgres_.Query(
            "SELECT site, port_id, port, time, result, v1, v2, v3 FROM reading JOIN logger ON logger.id = logger"
            " WHERE site <> 'probe'");
        EXPECT_EQ(stored.size(), expected.size());
        EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
        for (const std::string table : {"rollup_1m", "rollup_1h"}) {
            const std::string width = table == "rollup_1m" ? "60000" : "3600000";
            EXPECT_EQ(Count("SELECT count(*) FROM " + table + " r FULL JOIN (SELECT logger, time / " + width + " * " +
                            width + " AS start, count(*) FILTER (WHERE result = 0) AS reads,"
                            " count(*) FILTER (WHERE result <> 0) AS failed, sum(v1) AS sum1, min(v2) AS min2,"
                            " max(v3) AS max3 FROM reading GROUP BY 1, 2) x USING (logger, start)"
                            " WHERE r.reads IS DISTINCT FROM x.reads OR r.failed IS DISTINCT FROM x.failed"
                            " OR r.sum1 IS DISTINCT FROM x.sum1 OR r.min2 IS DISTINCT FROM x.min2"
                            " OR r.max3 IS DISTINCT FROM x.max3"),
                      0)
                << table;
        }
    }

    TempDir dir_;
    PostgresCluster postgres_;
    Broker broker_;
    std::unique_ptr<Process> collect_;
    int starts_ = 0;
};

TEST_F(Collect, EveryReadingOnceThroughKillsOfCollectAndARestartOfPostgres) {
    StartCollect();
    AwaitSubscription();
    constexpr int kSteps = 150;
    std::atomic<bool> publishing{true};
    std::thread sites([&] {
        std::vector<std::unique_ptr<SitePublisher>> publishers;
        for (const std::string &site : kSites) publishers.push_back(std::make_unique<SitePublisher>(broker_, site));
        for (int step = 0; step < kSteps; ++step) {
            for (auto &publisher : publishers)
                for (int logger = 0; logger < static_cast<int>(kLoggers.size()); ++logger)
                    publisher->Publish(MakeReading(logger, step));
            std::this_thread::sleep_for(15ms);
        }
        for (auto &publisher : publishers) EXPECT_EQ(publisher->Stop(), 0u);
        publishing = false;
    });
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(50, 600);
    bool postgresRestarted = false;
    while (publishing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        if (!postgresRestarted && Count("SELECT count(*) FROM reading") > 300) {
            // Down while collect runs and takes messages: it must acknowledge none of them meanwhile.
            postgres_.Stop();
            std::this_thread::sleep_for(1500ms);
            postgres_.Start();
            postgresRestarted = true;
            continue;
        }
        KillCollect();
        StartCollect();
    }
    sites.join();
    EXPECT_TRUE(postgresRestarted);
    const std::int64_t all = 1 + static_cast<std::int64_t>(kSites.size() * kLoggers.size()) * kSteps;
    EXPECT_TRUE(WaitForReadings(all)) << Count("SELECT count(*) FROM reading") << " of " << all << "\n"
                                      << FileText(Log());
    std::this_thread::sleep_for(500ms);
    StopCollect();
    ExpectExactlyOnce(kSteps);
}

TEST_F(Collect, MessagesTakenWhilePostgresIsDownComeAgainAfterAKill) {
    StartCollect();
    AwaitSubscription();
    postgres_.Stop();
    {
        SitePublisher site(broker_, kSites[0]);
        for (int step = 0; step < 20; ++step) site.Publish(MakeReading(0, step));
        ASSERT_EQ(site.Stop(), 0u);
    }
    // collect has the messages and cannot commit them: then it dies.
    ASSERT_TRUE(WaitFor([&] { return FileText(Log()).find("trying again") != std::string::npos; }, 20s));
    KillCollect();
    postgres_.Start();
    StartCollect();
    EXPECT_TRUE(WaitForReadings(21, 30s)) << FileText(Log());
    StopCollect();
    EXPECT_EQ(Count("SELECT count(*) FROM reading"), 21);
}

TEST_F(Collect, BadMessagesAreCountedToldOnceAndNeverStored) {
    StartCollect();
    AwaitSubscription();
    const korvex::reader::Reading good = MakeReading(0, 1);
    std::string wrongType = Payload(good);
    wrongType.replace(wrongType.find("\"result\":0"), 10, "\"result\":\"0\"");
    korvex::reader::Reading future = good;
    future.time = korvex::reader::FromEpochMilliseconds(4'000'000'000'000);
    std::string outOfRange = Payload(good);
    outOfRange.replace(outOfRange.find("\"raw\":"), 6, "\"raw\":99999,\"x\":");
    const struct {
        std::string portId, payload, kind;
    } bad[] = {
        {"pts_1", "not json {", "not JSON"},
        {"pts_1", "[1,2,3]", "not a korvex reading"},
        {"pts_1", R"({"temperature":21.5})", "not a korvex reading"},
        {"pts_1", std::string(100000, ' ') + Payload(good), "too large"},
        {"pts_1", wrongType, "a field of the wrong type"},
        {"pts_1", outOfRange, "a field of the wrong type"},
        {"pts_1", Payload(future), "a time far in the future"},
        {"x'); DROP TABLE reading; --", Payload(good), "a logger id that is not topic-safe"},
    };
    {
        SitePublisher site(broker_, kSites[0]);
        for (int round = 0; round < 3; ++round)
            for (const auto &message : bad) site.Publish(message.portId, message.payload);
        site.Publish(good);
        ASSERT_EQ(site.Stop(), 0u);
    }
    ASSERT_TRUE(WaitForReadings(2, 20s)) << FileText(Log());
    std::this_thread::sleep_for(300ms);
    const std::string log = StopCollect();
    EXPECT_EQ(Count("SELECT count(*) FROM reading"), 2);
    EXPECT_EQ(Count("SELECT count(*) FROM logger"), 2);  // the probe's and the good one's
    for (const auto &message : bad) {
        const std::string told = " is " + message.kind + " (";
        std::size_t times = 0;
        for (std::size_t at = log.find(told); at != std::string::npos; at = log.find(told, at + 1)) ++times;
        EXPECT_EQ(times, 1u) << message.kind << "\n" << log;
    }
    EXPECT_NE(log.find("24 bad messages: 3 too large, 3 not JSON, 6 not a korvex reading, 6 a field of the wrong type, "
                       "3 a time far in the future, 3 a logger id that is not topic-safe"),
              std::string::npos)
        << log;
}

TEST_F(Collect, ThePasswordIsNeverOnTheCommandLineNorInTheOutput) {
    StartCollect();
    AwaitSubscription();
    const std::string commandLine = FileText("/proc/" + std::to_string(collect_->Pid()) + "/cmdline");
    EXPECT_EQ(commandLine.find(PostgresCluster::kPassword), std::string::npos);
    EXPECT_EQ(StopCollect().find(PostgresCluster::kPassword), std::string::npos);

    // A password in the URL is refused before it is used, and not repeated.
    const std::string url = "postgresql://korvex:" + std::string(PostgresCluster::kPassword) + "@127.0.0.1:1/korvex";
    Process refused({KORVEX_PROGRAM, "collect", "--mqtt", broker_.Url("korvex"), "--store", url}, Log(), Log());
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(FileText(Log()).find("--store-password-file"), std::string::npos) << FileText(Log());
    EXPECT_EQ(FileText(Log()).find(PostgresCluster::kPassword), std::string::npos);

    // libpq's own PGPASSWORD works too.
    Process fromEnvironment({KORVEX_PROGRAM, "collect", "--mqtt", broker_.Url("korvex"), "--mqtt-client-id", "central",
                             "--store", postgres_.Url()},
                            Log(), Log(), {"PGPASSWORD=" + std::string(PostgresCluster::kPassword)});
    SitePublisher site(broker_, kSites[1]);
    site.Publish(MakeReading(1, 3));
    EXPECT_TRUE(WaitForReadings(2, 20s)) << FileText(Log());
    fromEnvironment.Signal(SIGTERM);
    EXPECT_EQ(fromEnvironment.Wait(), 143);
}

TEST_F(Collect, HistoryAndChartsOfEverySiteFromPostgres) {
    StartCollect();
    AwaitSubscription();
    constexpr int kSteps = 120;  // two minutes of readings
    {
        std::vector<std::unique_ptr<SitePublisher>> sites;
        for (const std::string &site : kSites) sites.push_back(std::make_unique<SitePublisher>(broker_, site));
        for (int step = 0; step < kSteps; ++step)
            for (std::size_t site = 0; site < kSites.size(); ++site) sites[site]->Publish(MakeReading(1, step));
        for (auto &site : sites) ASSERT_EQ(site->Stop(), 0u);
    }
    ASSERT_TRUE(WaitForReadings(1 + kSites.size() * kSteps)) << FileText(Log());
    StopCollect();

    // korvex history reads it as it reads a SQLite store, one site's logger picked by site and id.
    const std::string port = "plant-b/hall-2/" + kLoggers[1];
    Process raw({KORVEX_PROGRAM, "history", postgres_.Url(), "--port", port, "--resolution", "raw", "--format", "json"},
                dir_.Path() / "raw", dir_.Path() / "raw.err", {"PGPASSWORD=" + std::string(PostgresCluster::kPassword)});
    ASSERT_EQ(raw.Wait(), 0) << FileText(dir_.Path() / "raw.err");
    std::string expected;
    for (int step = 0; step < kSteps; ++step) {
        korvex::reader::Reading reading = MakeReading(1, step);
        reading.port = "plant-b/hall-2:" + reading.port;
        expected += korvex::reader::FormatReading(korvex::reader::OutputFormat::Json, reading);
    }
    EXPECT_EQ(FileText(dir_.Path() / "raw"), expected);
    Process minutes({KORVEX_PROGRAM, "history", postgres_.Url(), "--port", port, "--resolution", "1m", "--format", "csv"},
                    dir_.Path() / "minutes", dir_.Path() / "minutes.err",
                    {"PGPASSWORD=" + std::string(PostgresCluster::kPassword)});
    ASSERT_EQ(minutes.Wait(), 0) << FileText(dir_.Path() / "minutes.err");
    // The first reading is 40 s into a minute: a header, then three channels for each of the three
    // minutes, the whole one in the middle with 54 good reads and 6 failed.
    const std::string table = FileText(dir_.Path() / "minutes");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 3 * 3) << table;
    EXPECT_NE(table.find(",54,6\n"), std::string::npos) << table;

    // The chart of every site's loggers, through the same query code as a SQLite store's.
    setenv("PGPASSWORD", PostgresCluster::kPassword, 1);
    const auto store = korvex::pgstore::OpenForReading(postgres_.Url());
    const korvex::store::ChartPoints chart = korvex::store::FindChartPoints(
        *store, {{}, kFirstReading, kFirstReading + std::chrono::seconds(kSteps), 100});
    std::set<std::string> ids;
    for (const auto &logger : chart.loggers) ids.insert(logger.portId);
    EXPECT_EQ(ids, (std::set<std::string>{"depot/" + kLoggers[1], "plant-a/" + kLoggers[1], port, "probe/pts_1"}));
    for (const auto &logger : chart.loggers) {
        ASSERT_EQ(logger.channels.size(), kChannels.size());
        if (logger.portId != "probe/pts_1") {
            EXPECT_EQ(logger.channels[0].points.size(), 100u);
        }
    }

    // A logger no site has is the caller's mistake, named.
    Process unknown({KORVEX_PROGRAM, "history", postgres_.Url(), "--port", "nowhere/pts_9"}, dir_.Path() / "unknown",
                    dir_.Path() / "unknown.err", {"PGPASSWORD=" + std::string(PostgresCluster::kPassword)});
    EXPECT_EQ(unknown.Wait(), 1);
    EXPECT_NE(FileText(dir_.Path() / "unknown.err").find("holds no readings of nowhere/pts_9"), std::string::npos);
}

// A site file's names and calibrations reach the central store, also one
// made by a version without them: history gives the values the site gave.
TEST_F(Collect, NamesAndCalibrationsOfASiteReachAStoreUpgradedFromVersion1) {
    StartCollect();
    AwaitSubscription();
    StopCollect();
    // As version 1 left the tables: no calibrations, no names.
    postgres_.Query(
        "ALTER TABLE channel_set DROP COLUMN calibration; ALTER TABLE channel_set ADD UNIQUE(types);"
        " ALTER TABLE logger DROP COLUMN name, DROP COLUMN location; DELETE FROM schema_version WHERE version = 2");

    StartCollect();
    constexpr int kSteps = 20;
    std::string expected;
    {
        SitePublisher site(broker_, "plant-a");
        for (int step = 0; step < kSteps; ++step) {
            korvex::reader::Reading reading = MakeReading(1, step);
            reading.name = "Freezer 2";
            reading.location = "Lab 1";
            reading.channels[2].calibration = korvex::reader::Calibration{-0.5, 2};
            site.Publish(reading);
            reading.port = "plant-a:" + reading.port;
            expected += korvex::reader::FormatReading(korvex::reader::OutputFormat::Json, reading);
        }
        ASSERT_EQ(site.Stop(), 0u);
    }
    ASSERT_TRUE(WaitForReadings(1 + kSteps)) << FileText(Log());
    StopCollect();
    EXPECT_EQ(postgres_.Query("SELECT max(version) FROM schema_version"), std::vector<std::string>{"2"});

    Process history({KORVEX_PROGRAM, "history", postgres_.Url(), "--port", "plant-a/" + kLoggers[1], "--resolution",
                     "raw", "--format", "json"},
                    dir_.Path() / "history", dir_.Path() / "history.err",
                    {"PGPASSWORD=" + std::string(PostgresCluster::kPassword)});
    ASSERT_EQ(history.Wait(), 0) << FileText(dir_.Path() / "history.err");
    EXPECT_EQ(FileText(dir_.Path() / "history"), expected);
    // The probe's reading, stored before the upgrade, stays as it was.
    EXPECT_EQ(postgres_.Query("SELECT name, calibration FROM reading JOIN logger l ON l.id = logger"
                              " JOIN channel_set c ON c.id = channels WHERE site = 'probe'"),
              std::vector<std::string>{"|"});
}

// The whole way as users set it up: each site's own broker bridged to the
// central one (QoS 1, persistent), the central broker frozen for a while, a
// site broker restarted.
TEST_F(Collect, SiteBrokersBridgedToTheCentralOneLoseNothingThroughStallsAndRestarts) {
    const auto bridge = [&](const std::string &site) {
        return kCentralBrokerSettings + "connection to-central\naddress 127.0.0.1:" + std::to_string(broker_.Port()) +
               "\nbridge_protocol_version mqttv311\ncleansession false\nrestart_timeout 1\n"
               "remote_clientid bridge-" + site + "\nlocal_clientid bridge-" + site + "-local\n"
               "topic korvex/" + site + "/# out 1\n";
    };
    const std::vector<std::string> sites{"plant-a", "depot"};
    std::vector<std::unique_ptr<Broker>> siteBrokers;
    for (const std::string &site : sites) siteBrokers.push_back(std::make_unique<Broker>(bridge(site)));
    StartCollect();
    AwaitSubscription();
    constexpr int kSteps = 100;
    {
        std::vector<std::unique_ptr<SitePublisher>> publishers;
        for (std::size_t site = 0; site < sites.size(); ++site)
            publishers.push_back(std::make_unique<SitePublisher>(*siteBrokers[site], sites[site]));
        for (int step = 0; step < kSteps; ++step) {
            if (step == 20) broker_.Signal(SIGSTOP);
            if (step == 50) broker_.Signal(SIGCONT);
            if (step == 60) {
                siteBrokers[1]->Stop();
                siteBrokers[1]->Start();
            }
            for (auto &publisher : publishers)
                for (int logger = 0; logger < static_cast<int>(kLoggers.size()); ++logger)
                    publisher->Publish(MakeReading(logger, step));
            std::this_thread::sleep_for(50ms);
        }
        for (auto &publisher : publishers) EXPECT_EQ(publisher->Stop(), 0u);
    }
    const std::int64_t all = 1 + static_cast<std::int64_t>(sites.size() * kLoggers.size()) * kSteps;
    EXPECT_TRUE(WaitForReadings(all)) << Count("SELECT count(*) FROM reading") << " of " << all;
    StopCollect();
    EXPECT_EQ(Count("SELECT count(*) FROM reading JOIN logger ON logger.id = logger WHERE site IN ('plant-a', 'depot')"),
              all - 1);
    EXPECT_EQ(Count("SELECT sum(reads + failed) FROM rollup_1h"), all);
}

}  // namespace
