// korvex collect with real parts on loopback: a throwaway PostgreSQL cluster,
// a mosquitto broker, korvex's own MQTT publisher sending korvex's payloads
// for several sites, and korvex collect as a user runs it, killed and
// restarted at random moments. Last, the whole way from simulated loggers:
// real korvex watch --mqtt --store at three sites behind bridged brokers,
// with every fault in turn.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stop_token>
#include <thread>

#include "mqtt/mqtt_publisher.h"
#include "pgstore/open_store.h"
#include "reader/record_format.h"
#include "store/chart_points.h"
#include "store/store.h"
#include "tests/collect/postgres.h"
#include "tests/mqtt/broker.h"
#include "tests/mqtt/korvex_watch.h"
#include "tests/web/serve_support.h"

namespace {

using namespace std::chrono_literals;
using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;
using korvex::testing::Broker;
using korvex::testing::FileText;
using korvex::testing::Korvex;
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

// A site broker bridged to the central one as the README sets it up: the
// sites' topics out with QoS 1 on a persistent session, nothing capped
// while the link is down.
std::string BridgeSettings(const Broker &central, const std::string &name, const std::vector<std::string> &sites) {
    std::string settings = kCentralBrokerSettings + "connection to-central\naddress 127.0.0.1:" +
                           std::to_string(central.Port()) +
                           "\nbridge_protocol_version mqttv311\ncleansession false\nrestart_timeout 1\n"
                           "remote_clientid bridge-" + name + "\nlocal_clientid bridge-" + name + "-local\n";
    for (const std::string &site : sites) settings += "topic korvex/" + site + "/# out 1\n";
    return settings;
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

// One site as its owner runs it: korvex watch --mqtt --store against two
// simulated loggers whose readings drift, publishing to the site's own
// broker. A flaky site's second logger fails its reads one second in
// three, so that failed reads travel too.
class SiteWatch {
public:
    SiteWatch(const TempDir &dir, const Broker &broker, std::string site, bool flaky)
        : dir_(dir), broker_(broker), site_(std::move(site)), flaky_(flaky) {
        if (flaky_) flakiness_ = std::jthread([this](std::stop_token stop) { FailNowAndThen(stop); });
        Start();
    }
    const std::string &Site() const { return site_; }
    bool Flaky() const { return flaky_; }
    std::filesystem::path Store() const { return dir_.Path() / (korvex::mqtt::TopicSafeName(site_) + ".db"); }

    // Started again on the same store, as after a crash.
    void Start() {
        const std::string name = korvex::mqtt::TopicSafeName(site_);
        watch_ = std::make_unique<Korvex>(
            dir_,
            std::vector<std::string>{"watch", first_.DevicePath(), second_.DevicePath(), "--interval", "0.5",
                                     "--format", "json", "--store", Store().string(), "--mqtt",
                                     broker_.Url("korvex/" + site_), "--mqtt-client-id", "korvex-" + name},
            std::vector<std::string>{}, name + "-run-" + std::to_string(++runs_) + "-");
    }
    void Kill() {
        watch_->Signal(SIGKILL);
        watch_->Wait();
    }
    // Stopped as a user stops it: its exit status.
    int Stop() {
        watch_->Signal(SIGTERM);
        return watch_->Wait();
    }
    std::string Err() const { return watch_->Err(); }

private:
    static constexpr Behaviour kDrifting{.varyPeriod = std::chrono::seconds(20)};

    void FailNowAndThen(const std::stop_token &stop) {
        // Woken by nothing but the stop: a second's sleep that ends early when the site goes.
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        for (int second = 0; !stop.stop_requested(); ++second) {
            Behaviour behaviour = kDrifting;
            if (second % 3 == 2) behaviour.fault = Fault::BadChecksum;
            second_.SetBehaviour(behaviour);
            never.wait_for(lock, stop, 1s, [] { return false; });
        }
    }

    const TempDir &dir_;
    const Broker &broker_;
    const std::string site_;
    const bool flaky_;
    LoggerSim first_{kDrifting};
    LoggerSim second_{kDrifting};
    int runs_ = 0;
    std::unique_ptr<Korvex> watch_;
    std::jthread flakiness_;  // last: it ends before the logger it drives
};

// Each logger's readings, one line each (time|port|result|error|channel
// types|raw|raw|raw), by site/port-id.
using LoggerRows = std::map<std::string, std::vector<std::string>>;
constexpr std::size_t kStoredChannels = 3;  // a reading's raw values v1 to v3

LoggerRows SiteStoreRows(const SiteWatch &site) {
    korvex::store::Store store(site.Store(), korvex::store::Store::Mode::Read);
    korvex::store::Query raw;
    raw.resolution = korvex::store::Resolution::Raw;
    LoggerRows rows;
    for (const korvex::reader::Reading &reading : store.Find(raw).readings) {
        std::string types, raws;
        for (const auto &channel : reading.channels) {
            if (!types.empty()) types += ',';
            types += std::to_string(channel.type);
            raws += '|';
            if (channel.raw) raws += std::to_string(*channel.raw);
        }
        raws.append(kStoredChannels - reading.channels.size(), '|');
        rows[site.Site() + "/" + reading.portId].push_back(
            std::to_string(korvex::reader::EpochMilliseconds(reading.time)) + "|" + reading.port + "|" +
            std::to_string(reading.result) + "|" + reading.error + "|" + types + raws);
    }
    return rows;
}

// A few of `rows`, for a message.
std::string SomeOf(const std::vector<std::string> &rows) {
    std::string some;
    for (std::size_t row = 0; row < std::min<std::size_t>(rows.size(), 5); ++row) some += "\n    " + rows[row];
    return rows.size() > 5 ? some + "\n    ..." : some;
}

// The central store holds each site logger's readings, each once, and none other.
void ExpectSameReadings(const LoggerRows &sites, const LoggerRows &central) {
    std::set<std::string> loggers;
    for (const LoggerRows *rows : {&sites, &central})
        for (const auto &[logger, readings] : *rows) loggers.insert(logger);
    for (const std::string &logger : loggers) {
        const auto of = [&](const LoggerRows &rows) {
            const auto found = rows.find(logger);
            return found == rows.end() ? std::vector<std::string>{} : found->second;
        };
        std::vector<std::string> atSite = of(sites), stored = of(central);
        std::ranges::sort(atSite);
        std::ranges::sort(stored);
        std::vector<std::string> missing, extra, twice;
        std::ranges::set_difference(atSite, stored, std::back_inserter(missing));
        std::ranges::set_difference(stored, atSite, std::back_inserter(extra));
        for (std::size_t row = 1; row < stored.size(); ++row)
            if (stored[row] == stored[row - 1]) twice.push_back(stored[row]);
        EXPECT_TRUE(missing.empty() && extra.empty() && twice.empty())
            << logger << ": " << atSite.size() << " readings at the site, " << stored.size() << " centrally"
            << "\n  missing centrally (time|port|result|error|channels|raw values):" << SomeOf(missing)
            << "\n  only centrally:" << SomeOf(extra) << "\n  twice centrally:" << SomeOf(twice);
    }
}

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
        ExpectRollupsOfTheReadings();
    }

    // Every minute and hour of every logger counts its reads, good and
    // failed, and each channel's minimum, maximum and sum as the raw rows
    // give them (the channels read here have their raw values as steps).
    void ExpectRollupsOfTheReadings() const {
        // (reads, failed, min1, max1, sum1, ... sum3) of a rollup, or of the readings as `alias`.
        const auto statistics = [](const std::string &alias) {
            std::string columns = "(" + alias + ".reads, " + alias + ".failed";
            for (const std::string channel : {"1", "2", "3"})
                for (const std::string statistic : {"min", "max", "sum"})
                    columns += ", " + alias + "." + statistic + channel;
            return columns + ")";
        };
        std::string fromReadings;
        for (const std::string channel : {"1", "2", "3"})
            for (const std::string statistic : {"min", "max", "sum"})
                fromReadings += ", " + statistic + "(v" + channel + ") AS " + statistic + channel;
        for (const std::string table : {"rollup_1m", "rollup_1h"}) {
            const std::string width = table == "rollup_1m" ? "60000" : "3600000";
            const std::vector<std::string> differing = postgres_.Query(
                "SELECT site || '/' || port_id, start, " + statistics("r") + ", " + statistics("x") + " FROM " +
                table + " r FULL JOIN (SELECT logger, channels, time / " + width + " * " + width + " AS start,"
                " count(*) FILTER (WHERE result = 0) AS reads, count(*) FILTER (WHERE result <> 0) AS failed" +
                fromReadings + " FROM reading GROUP BY 1, 2, 3) x USING (logger, channels, start)"
                " JOIN logger ON logger.id = logger WHERE " + statistics("r") + " IS DISTINCT FROM " + statistics("x"));
            EXPECT_EQ(differing.size(), 0u)
                << table << ": site/logger|start|rollup (reads, failed, min, max, sum of each channel)"
                << "|from the readings\n"
                << (differing.empty() ? "" : differing.front());
        }
    }

    // The central store's readings of the sites, as SiteStoreRows gives a site's.
    LoggerRows CentralRows() const {
        LoggerRows rows;
        for (const std::string &row : postgres_.Query(
                 "SELECT site || '/' || port_id, time, port, result, coalesce(text, ''), types, v1, v2, v3"
                 " FROM reading JOIN logger ON logger.id = logger JOIN channel_set ON channel_set.id = channels"
                 " LEFT JOIN error_text ON error_text.id = error WHERE site <> 'probe'")) {
            const std::size_t split = row.find('|');
            rows[row.substr(0, split)].push_back(row.substr(split + 1));
        }
        return rows;
    }

    // Seconds until the central store holds every reading the sites made
    // before `moment`, and a later one of each of their loggers: how long
    // the sites took to be whole again after a fault.
    double SecondsUntilWholeAgain(korvex::reader::ReadingTime moment,
                                  const std::vector<std::unique_ptr<SiteWatch>> &sites) const {
        const auto from = std::chrono::steady_clock::now();
        const std::string time = std::to_string(korvex::reader::EpochMilliseconds(moment));
        const std::string central = "SELECT count(*) FILTER (WHERE time < " + time + ") || '|' ||"
                                    " count(DISTINCT logger) FILTER (WHERE time > " + time + ")"
                                    " FROM reading JOIN logger ON logger.id = logger WHERE site <> 'probe'";
        korvex::store::Query before;
        before.to = moment;
        before.resolution = korvex::store::Resolution::Raw;
        const auto whole = [&] {
            try {
                std::size_t made = 0;
                for (const auto &site : sites) {
                    korvex::store::Store store(site->Store(), korvex::store::Store::Mode::Read);
                    made += store.Find(before).readings.size();
                }
                return postgres_.Query(central).at(0) == std::to_string(made) + "|" + std::to_string(2 * sites.size());
            } catch (const std::runtime_error &) {  // PostgreSQL starting, a site store busy
                return false;
            }
        };
        while (!whole()) {
            if (std::chrono::steady_clock::now() - from > 90s) {
                ADD_FAILURE() << "the sites were not whole again within 90 s\n" << FileText(Log());
                break;
            }
            std::this_thread::sleep_for(200ms);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    }

    // One page of the central store: korvex serve without ports lists each
    // site's loggers, every one the site stores hold.
    void ExpectThePageShowsEverySite(const std::map<std::string, std::vector<std::string>> &atSites) const {
        korvex::testing::Serve serve(dir_, {},
                                     {"--store", postgres_.Url(), "--store-password-file",
                                      postgres_.PasswordFile().string(), "--interval", "1"});
        std::set<std::string> shown;
        const auto allShown = [&] {
            for (const auto &reading : nlohmann::json::parse(korvex::testing::HttpGet(serve.Port(), "/api/readings").body))
                if (const std::string site = reading.value("site", ""); site != "probe")
                    shown.insert(site + " " + reading.value("port_id", ""));
            return shown.size() == atSites.size();
        };
        EXPECT_TRUE(WaitFor(allShown, 15s)) << serve.Err();
        std::set<std::string> expected;
        // A central logger's id is its site's and its own.
        for (const auto &[logger, readings] : atSites) expected.insert(logger.substr(0, logger.rfind('/')) + " " + logger);
        EXPECT_EQ(shown, expected);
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

    // store-info sums it up as it does a file: each site's logger with its reads from the hourly rollups.
    Process info({KORVEX_PROGRAM, "store-info", postgres_.Url()}, dir_.Path() / "info", dir_.Path() / "info.err",
                 {"PGPASSWORD=" + std::string(PostgresCluster::kPassword)});
    ASSERT_EQ(info.Wait(), 0) << FileText(dir_.Path() / "info.err");
    const std::string summary = FileText(dir_.Path() / "info");
    EXPECT_NE(summary.find(postgres_.Url() + ": korvex store version 2, "), std::string::npos) << summary;
    EXPECT_NE(summary.find("4 loggers"), std::string::npos) << summary;
    EXPECT_NE(summary.find("(" + port + "): hours "), std::string::npos) << summary;
    EXPECT_NE(summary.find(", 108 reads, 12 failed\n"), std::string::npos) << summary;
    EXPECT_EQ(summary.find(PostgresCluster::kPassword), std::string::npos);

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
    const std::vector<std::string> sites{"plant-a", "depot"};
    std::vector<std::unique_ptr<Broker>> siteBrokers;
    for (const std::string &site : sites)
        siteBrokers.push_back(std::make_unique<Broker>(BridgeSettings(broker_, site, {site})));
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

// The whole way as users run it: three sites, each a korvex watch --mqtt
// --store on two simulated loggers, behind two site brokers bridged to the
// central one, and every fault in turn while readings keep coming.
// Afterwards the central store holds exactly what the site stores hold.
TEST_F(Collect, ThreeSitesOfRealWatchesLoseNothingAndDoubleNothingThroughEveryFault) {
    const auto began = std::chrono::steady_clock::now();
    StartCollect();
    AwaitSubscription();
    Broker hall(BridgeSettings(broker_, "hall", {kSites[0], kSites[1]}));
    Broker depot(BridgeSettings(broker_, "depot", {kSites[2]}));
    std::vector<std::unique_ptr<SiteWatch>> sites;
    sites.push_back(std::make_unique<SiteWatch>(dir_, hall, kSites[0], false));
    sites.push_back(std::make_unique<SiteWatch>(dir_, hall, kSites[1], true));
    sites.push_back(std::make_unique<SiteWatch>(dir_, depot, kSites[2], false));
    const std::size_t loggers = 2 * sites.size();
    const auto pause = [] { std::this_thread::sleep_for(2s); };
    const struct {
        std::string what;
        std::function<void()> inject;
    } faults[] = {
        {"none: every logger's first readings", [] {}},
        {"central broker frozen (SIGSTOP) for 60 s",
         [&] {
             broker_.Signal(SIGSTOP);
             std::this_thread::sleep_for(2s);
             const std::int64_t stored = Count("SELECT count(*) FROM reading");
             std::this_thread::sleep_for(58s);
             EXPECT_EQ(Count("SELECT count(*) FROM reading"), stored) << "nothing passes a frozen broker";
             broker_.Signal(SIGCONT);
         }},
        {kSites[0] + "'s watch killed (SIGKILL), started again on its store 2 s later",
         [&] {
             sites[0]->Kill();
             pause();
             sites[0]->Start();
         }},
        {"the site broker of " + kSites[0] + " and " + kSites[1] + " restarted 2 s later",
         [&] {
             hall.Stop();
             pause();
             hall.Start();
         }},
        {"collect killed (SIGKILL), started again 2 s later",
         [&] {
             KillCollect();
             pause();
             StartCollect();
         }},
        {"PostgreSQL stopped (fast) and started again 2 s later",
         [&] {
             postgres_.Stop();
             pause();
             postgres_.Start();
         }},
    };
    std::string timeline;
    for (const auto &fault : faults) {
        std::this_thread::sleep_for(3s);  // readings flowing before each fault
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        fault.inject();
        const auto over = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        const double whole = SecondsUntilWholeAgain(over, sites);
        char line[200];
        std::snprintf(line, sizeof line, "  at %5.1f s: %s; whole again %.1f s after\n", at, fault.what.c_str(),
                      whole);
        timeline += line;
    }

    // Stopped as users stop them: whatever the site brokers had not acknowledged would stay in the stores.
    LoggerRows atSites;
    for (const auto &site : sites) {
        EXPECT_EQ(site->Stop(), site->Flaky() ? 1 : 0) << site->Site() << "\n" << site->Err();
        EXPECT_EQ(site->Err().find("not yet acknowledged"), std::string::npos) << site->Site() << "\n" << site->Err();
        korvex::store::Store store(site->Store(), korvex::store::Store::Mode::Read);
        EXPECT_EQ(store.Summarize().unsentMessages, 0) << site->Site();
        atSites.merge(SiteStoreRows(*site));
    }
    std::int64_t all = 0;
    for (const auto &[logger, readings] : atSites) all += static_cast<std::int64_t>(readings.size());
    const std::string stored = "SELECT count(*) FROM reading JOIN logger ON logger.id = logger WHERE site <> 'probe'";
    EXPECT_TRUE(WaitFor([&] { return Count(stored) >= all; }, 90s)) << Count(stored) << " of " << all << "\n"
                                                                    << FileText(Log());
    std::this_thread::sleep_for(500ms);  // for a reading that would come twice or too many
    StopCollect();
    ExpectSameReadings(atSites, CentralRows());
    ExpectRollupsOfTheReadings();
    EXPECT_EQ(atSites.size(), loggers);
    const std::string failedReads = "SELECT count(*) FROM reading JOIN logger ON logger.id = logger WHERE site = '" +
                                    kSites[1] + "' AND result <> 0";
    const std::int64_t failed = Count(failedReads);
    EXPECT_GT(failed, 0) << "failed reads travel too";
    ExpectThePageShowsEverySite(atSites);
    std::map<std::string, std::size_t> perSite;
    for (const auto &[logger, readings] : atSites) perSite[logger.substr(0, logger.rfind('/'))] += readings.size();
    std::string counts;
    for (const auto &[site, readings] : perSite)
        counts += (counts.empty() ? "" : ", ") + site + " " + std::to_string(readings);
    std::printf("%lld readings of %zu loggers (%lld failed reads), each once (%s in the site stores), in %.0f s:\n%s",
                static_cast<long long>(all), loggers, static_cast<long long>(failed), counts.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), timeline.c_str());
}

}  // namespace
