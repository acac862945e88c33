// korvex watch --mqtt as a user runs it: simulated loggers on ptys, a real
// mosquitto, a subscriber, and the local output beside the broker.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "protocol/channel_types.h"
#include "tests/mqtt/broker.h"
#include "tests/mqtt/korvex_watch.h"
#include "sim/logger_sim.h"

namespace {

using namespace std::chrono_literals;
using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;
using korvex::testing::Broker;
using korvex::testing::FileText;
using korvex::testing::Korvex;
using korvex::testing::PortId;
using korvex::testing::TopicOf;
using korvex::testing::Process;
using korvex::testing::PayloadsOn;
using korvex::testing::Received;
using korvex::testing::RunProgram;
using korvex::testing::Subscriber;
using korvex::testing::TempDir;
using korvex::testing::TestCertificates;
using Clock = std::chrono::steady_clock;

// The lines of `local` (in order) that are records of `logger`.
std::vector<std::string> LinesOf(const std::vector<std::string> &local, const LoggerSim &logger) {
    std::vector<std::string> lines;
    for (const std::string &line : local)
        if (line.find("\"port\":\"" + logger.DevicePath() + "\"") != std::string::npos) lines.push_back(line);
    return lines;
}

// Walks what arrived against what was read: a reading that arrives again
// later is a duplicate, one that never arrives a gap.
struct Delivery {
    std::size_t delivered = 0, duplicates = 0, gaps = 0;
};
Delivery Compare(const std::vector<std::string> &read, const std::vector<std::string> &arrived) {
    Delivery delivery;
    for (const std::string &payload : arrived) {
        if (delivery.delivered < read.size() && payload == read[delivery.delivered])
            ++delivery.delivered;
        else if (std::find(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(delivery.delivered), payload) !=
                 read.begin() + static_cast<std::ptrdiff_t>(delivery.delivered))
            ++delivery.duplicates;
        else
            ++delivery.gaps;
    }
    delivery.gaps += read.size() - delivery.delivered;
    return delivery;
}

class KorvexMqtt : public ::testing::Test {
protected:
    std::vector<std::string> WatchArgs(const std::vector<std::string> &more) const {
        std::vector<std::string> args{"watch",    good_.DevicePath(), silent_.DevicePath(), "--format", "json",
                                      "--mqtt",   broker_.Url("site"), "--mqtt-client-id", "korvex-test"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    TempDir dir_;
    LoggerSim good_;
    LoggerSim silent_{Behaviour{.fault = Fault::Silent}};
    Broker broker_;
};

TEST_F(KorvexMqtt, RecordsOnTheirTopicsBesideTheLocalOutput) {
    Subscriber subscriber(broker_, "#");
    const std::filesystem::path file = dir_.Path() / "readings.jsonl";
    Korvex korvex(dir_, WatchArgs({"--interval", "0.2", "--count", "2", "--output", file.string(), "--mqtt-retain",
                                   "--mqtt-discovery"}));
    EXPECT_EQ(korvex.Wait(), 1) << korvex.Err();  // the silent logger failed
    const std::vector<std::string> local = Korvex::Lines(file);
    ASSERT_EQ(local.size(), 4u);
    ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<Received> &messages) {
        return PayloadsOn(messages, TopicOf(good_)).size() == 2 && PayloadsOn(messages, TopicOf(silent_)).size() == 2;
    }));
    const std::vector<Received> messages = subscriber.Messages();
    EXPECT_EQ(PayloadsOn(messages, TopicOf(good_)), LinesOf(local, good_));
    EXPECT_EQ(PayloadsOn(messages, TopicOf(silent_)), LinesOf(local, silent_));
    EXPECT_NE(PayloadsOn(messages, TopicOf(silent_)).front().find(R"("result":-21,"error":"no reply within 508 ms")"),
              std::string::npos);
    EXPECT_EQ(PayloadsOn(messages, "site/korvex-test/status"), (std::vector<std::string>{"online", "offline"}));
    const std::vector<std::string> configs =
        PayloadsOn(messages, "homeassistant/sensor/korvex-test/" + PortId(good_) + "_RH/config");
    const std::string id = PortId(good_);
    EXPECT_EQ(configs, std::vector<std::string>{
        R"({"name":"RH","unique_id":"korvex_korvex-test_)" + id + R"(_RH","state_topic":"site/)" + id +
        R"(","value_template":"{{ value_json.channels[1].value if value_json.channels[1].value is number )"
        R"(else 'null' }}","unit_of_measurement":"%","device_class":"humidity",)"
        R"("state_class":"measurement","availability_topic":"site/korvex-test/status",)"
        R"("payload_available":"online","payload_not_available":"offline",)"
        R"("device":{"identifiers":["korvex_korvex-test_)" + id + R"("],"name":"Logger )" + id +
        R"(","manufacturer":"korvex"}})"});

    // Retained: a subscriber that comes later finds the last reading of each logger.
    Subscriber late(broker_, "site/#");
    ASSERT_TRUE(late.WaitFor([&](const std::vector<Received> &m) { return !PayloadsOn(m, TopicOf(good_)).empty(); }));
    EXPECT_EQ(late.Payloads(TopicOf(good_)), std::vector<std::string>{LinesOf(local, good_).back()});
}
// A logger named in a site file: the name in its records and as Home
// Assistant's device name, its topics still keyed by the port id.
TEST_F(KorvexMqtt, ASiteFileNamesTheDeviceAndTheRecords) {
    const std::filesystem::path site = dir_.Write(
        "site.toml", "[[logger]]\nname = \"Freezer \\\"2\\\", <b>\\n\"\nport = \"" + good_.DevicePath() +
                         "\"\nchannels = [\"T\"]\n");
    Subscriber subscriber(broker_, "#");
    Korvex korvex(dir_, {"watch", "--site", site.string(), "--interval", "0.2", "--count", "1", "--format", "json",
                         "--mqtt", broker_.Url("site"), "--mqtt-client-id", "korvex-test", "--mqtt-discovery"});
    EXPECT_EQ(korvex.Wait(), 0) << korvex.Err();
    const std::string config = "homeassistant/sensor/korvex-test/" + PortId(good_) + "_T/config";
    ASSERT_TRUE(subscriber.WaitFor([&](const std::vector<Received> &messages) {
        return !PayloadsOn(messages, TopicOf(good_)).empty() && !PayloadsOn(messages, config).empty();
    }));
    const std::vector<Received> messages = subscriber.Messages();
    EXPECT_NE(PayloadsOn(messages, config).front().find(R"("name":"Freezer \"2\", <b>\n","manufacturer")"),
              std::string::npos) << PayloadsOn(messages, config).front();
    EXPECT_NE(PayloadsOn(messages, TopicOf(good_)).front().find(R"("name":"Freezer \"2\", <b>\n","result":0)"),
              std::string::npos) << PayloadsOn(messages, TopicOf(good_)).front();
}

// An alarm of a site file: a retained state topic, OFF, ON while it fires,
// OFF again; a binary sensor on the logger's device; attributes in valid json
// however hostile the logger's name.
TEST_F(KorvexMqtt, AnAlarmIsARetainedStateAndABinarySensorOfTheLoggersDevice) {
    const std::int32_t t = korvex::ChannelTypeNamed("T");
    const auto setTemperature = [&](double celsius) {
        korvex::sim::Readings readings = korvex::sim::PlausibleReadings();
        readings[static_cast<std::size_t>(t)] = korvex::EncodeReading(t, celsius);
        good_.SetReadings(readings);
    };
    const std::filesystem::path site = dir_.Write(
        "site.toml", "[[logger]]\nname = \"Freezer \\\"2\\\", <script>\\n\"\nport = \"" + good_.DevicePath() +
                         "\"\nchannels = [\"T\"]\n[[logger.alarm]]\nchannel = \"T\"\nabove = 30\n");
    const std::string state = TopicOf(good_) + "/alarm/T-above";
    const std::string sensorConfig = "homeassistant/sensor/korvex-test/" + PortId(good_) + "_T/config";
    const std::string alarmConfig = "homeassistant/binary_sensor/korvex-test/" + PortId(good_) + "_alarm_T-above/config";
    Subscriber subscriber(broker_, "#");
    const auto statesAre = [&](const std::vector<std::string> &expected) {
        return subscriber.WaitFor([&](const std::vector<Received> &messages) {
            return PayloadsOn(messages, state) == expected;
        }, 20s);
    };
    Korvex korvex(dir_, {"watch", "--site", site.string(), "--interval", "0.2", "--mqtt", broker_.Url("site"),
                         "--mqtt-client-id", "korvex-test", "--mqtt-discovery"});
    ASSERT_TRUE(statesAre({"OFF"})) << korvex.Err();
    setTemperature(35);
    ASSERT_TRUE(statesAre({"OFF", "ON"})) << korvex.Err();
    setTemperature(20);
    ASSERT_TRUE(statesAre({"OFF", "ON", "OFF"})) << korvex.Err();
    korvex.Signal(SIGINT);
    EXPECT_EQ(korvex.Wait(), 0) << korvex.Err();

    Subscriber late(broker_, state);  // the broker keeps the last state for those who come later
    EXPECT_TRUE(late.WaitFor([&](const std::vector<Received> &kept) {
        return kept.size() == 1 && kept[0].payload == "OFF" && kept[0].retained;
    }));
    const std::vector<Received> messages = subscriber.Messages();
    const auto config = nlohmann::json::parse(PayloadsOn(messages, alarmConfig).at(0));
    EXPECT_EQ(config["state_topic"], state);
    EXPECT_EQ(config["payload_on"], "ON");
    EXPECT_EQ(config["device_class"], "problem");
    EXPECT_EQ(config["name"], "T above 30");
    EXPECT_EQ(config["device"], nlohmann::json::parse(PayloadsOn(messages, sensorConfig).at(0))["device"]);
    EXPECT_EQ(config["device"]["name"], "Freezer \"2\", <script>\n");
    const std::vector<std::string> attributes = PayloadsOn(messages, config["json_attributes_topic"]);
    ASSERT_EQ(attributes.size(), 3u);
    const auto firing = nlohmann::json::parse(attributes[1]);
    EXPECT_EQ(firing["state"], "firing");
    EXPECT_EQ(firing["name"], "Freezer \"2\", <script>\n");
    EXPECT_NEAR(firing["value"].get<double>(), 35, 0.05);
    EXPECT_EQ(firing["limit"], 30);
}

// A site file read again while watch runs: Home Assistant's devices follow
// it, a renamed logger renamed, an added one announced, a removed one
// withdrawn with an empty retained config.
TEST_F(KorvexMqtt, DiscoveryFollowsTheSiteFileReadAgain) {
    const auto logger = [](const LoggerSim &sim, const std::string &name) {
        return "[[logger]]\nname = \"" + name + "\"\nport = \"" + sim.DevicePath() + "\"\nchannels = [\"T\"]\n";
    };
    const std::filesystem::path site = dir_.Write("site.toml", logger(good_, "Freezer"));
    Subscriber subscriber(broker_, "homeassistant/#");
    Korvex korvex(dir_, {"watch", "--site", site.string(), "--interval", "0.5", "--format", "json", "--mqtt",
                         broker_.Url("site"), "--mqtt-client-id", "korvex-test", "--mqtt-discovery"});
    const auto configOf = [](const LoggerSim &sim) {
        return "homeassistant/sensor/korvex-test/" + PortId(sim) + "_T/config";
    };
    const auto announced = [&](const LoggerSim &sim, const std::string &text) {
        return subscriber.WaitFor([&](const std::vector<Received> &messages) {
            const std::vector<std::string> configs = PayloadsOn(messages, configOf(sim));
            return !configs.empty() && configs.back().find(text) != std::string::npos;
        });
    };
    ASSERT_TRUE(announced(good_, R"("name":"Freezer",)")) << korvex.Err();
    dir_.Write("site.toml", logger(good_, "Freezer 2") + logger(silent_, "Attic"));
    EXPECT_TRUE(announced(good_, R"("name":"Freezer 2",)")) << korvex.Err();
    EXPECT_TRUE(announced(silent_, R"("name":"Attic",)")) << korvex.Err();
    dir_.Write("site.toml", logger(silent_, "Attic"));
    EXPECT_TRUE(subscriber.WaitFor([&](const std::vector<Received> &messages) {
        const std::vector<std::string> configs = PayloadsOn(messages, configOf(good_));
        return !configs.empty() && configs.back().empty();
    })) << korvex.Err();
    korvex.Signal(SIGTERM);
    EXPECT_EQ(korvex.Wait(), 1) << korvex.Err();  // the silent logger failed
}

TEST_F(KorvexMqtt, NothingLostWhileTheBrokerIsAway) {
    constexpr std::size_t kBefore = 3, kDuring = 8;  // reads, at 0.25 s apart
    Subscriber subscriber(broker_, "site/#");
    Korvex korvex(dir_, WatchArgs({"--interval", "0.25"}));
    ASSERT_TRUE(korvex.WaitForLines(2 * kBefore)) << korvex.Err();
    broker_.Stop();
    const std::size_t readBeforeOutage = korvex.OutLines().size();
    ASSERT_TRUE(korvex.WaitForLines(readBeforeOutage + 2 * kDuring)) << korvex.Err();
    broker_.Start();
    const auto back = Clock::now();
    const std::size_t readInOutage = korvex.OutLines().size() - readBeforeOutage;
    // Every reading made so far arrives; the watch goes on meanwhile.
    const std::size_t readByNow = korvex.OutLines().size();
    const auto allArrived = [&](const std::vector<std::string> &lines) {
        return [&, lines](const std::vector<Received> &messages) {
            return std::ranges::all_of(std::array{&good_, &silent_}, [&](const LoggerSim *logger) {
                const std::vector<std::string> read = LinesOf(lines, *logger);
                return Compare(read, PayloadsOn(messages, TopicOf(*logger))).delivered == read.size();
            });
        };
    };
    const std::vector<std::string> firstLines = korvex.OutLines();
    ASSERT_TRUE(subscriber.WaitFor(
        allArrived({firstLines.begin(), firstLines.begin() + static_cast<std::ptrdiff_t>(readByNow)}), 60s))
        << korvex.Err();
    const double drainSeconds = std::chrono::duration<double>(Clock::now() - back).count();
    korvex.Signal(SIGTERM);
    EXPECT_EQ(korvex.Wait(), 1) << korvex.Err();  // the silent logger
    const std::vector<std::string> local = korvex.OutLines();
    // The broker acknowledged the last readings before korvex ended; passing
    // them on to the subscriber may still take a moment.
    subscriber.WaitFor(allArrived(local), 10s);
    Delivery total;
    for (const LoggerSim *logger : {&good_, &silent_}) {
        const Delivery delivery = Compare(LinesOf(local, *logger), subscriber.Payloads(TopicOf(*logger)));
        EXPECT_EQ(delivery.gaps, 0u);
        total.delivered += delivery.delivered;
        total.duplicates += delivery.duplicates;
        total.gaps += delivery.gaps;
    }
    EXPECT_EQ(total.delivered, local.size());
    EXPECT_NE(korvex.Err().find("connection lost"), std::string::npos) << korvex.Err();
    EXPECT_NE(korvex.Err().find("connected again"), std::string::npos) << korvex.Err();
    EXPECT_EQ(korvex.Err().find("unsent"), std::string::npos) << korvex.Err();
    std::printf("korvex outage: %zu readings made during it, %zu of %zu delivered, %zu duplicates, %zu gaps, "
                "all delivered %.1f s after the broker came back\n",
                readInOutage, total.delivered, local.size(), total.duplicates, total.gaps, drainSeconds);
}

TEST_F(KorvexMqtt, StopWaitsABoundedTimeAndTellsTheUnsent) {
    Korvex korvex(dir_, WatchArgs({"--interval", "0.2"}));
    ASSERT_TRUE(korvex.WaitForLines(2)) << korvex.Err();
    broker_.Stop();
    const std::size_t before = korvex.OutLines().size();
    ASSERT_TRUE(korvex.WaitForLines(before + 4)) << korvex.Err();
    const auto stopped = Clock::now();
    korvex.Signal(SIGTERM);
    EXPECT_EQ(korvex.Wait(), 1);
    EXPECT_LT(Clock::now() - stopped, 60s) << "bounded: an order of magnitude above the 5 s drain time";
    EXPECT_NE(korvex.Err().find("readings were still unsent at the end"), std::string::npos) << korvex.Err();
}

TEST_F(KorvexMqtt, LastWillWhenKilled) {
    Subscriber subscriber(broker_, "site/korvex-test/status");
    Korvex korvex(dir_, WatchArgs({"--interval", "0.2"}));
    ASSERT_TRUE(subscriber.WaitFor([](const std::vector<Received> &m) { return !m.empty(); })) << korvex.Err();
    korvex.Signal(SIGKILL);
    korvex.Wait();
    ASSERT_TRUE(subscriber.WaitFor([](const std::vector<Received> &m) { return m.size() >= 2; }));
    EXPECT_EQ(subscriber.Payloads("site/korvex-test/status"), (std::vector<std::string>{"online", "offline"}));
}

TEST_F(KorvexMqtt, PasswordsNeverShow) {
    const std::filesystem::path passwords = dir_.Write("passwords", "");
    ASSERT_EQ(RunProgram({"mosquitto_passwd", "-b", passwords.string(), "logger", "right-Pa55"}), 0);
    Broker locked("allow_anonymous false\npassword_file " + passwords.string() + "\n");
    const std::string url = locked.Url("site", "mqtt", "logger");
    const std::string good = good_.DevicePath();
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int exitStatus;
        const char *says;
    } cases[] = {
        {"right password from a file",
         {"--mqtt-password-file", dir_.Write("right", "right-Pa55\n").string()}, {}, 0, ""},
        {"right password from the environment", {}, {"KORVEX_MQTT_PASSWORD=right-Pa55"}, 0, ""},
        {"wrong password from a file",
         {"--mqtt-password-file", dir_.Write("wrong", "wrong-Pa55\n").string()}, {}, 1,
         "the broker refused the connection: not authorised"},
        {"wrong password from the environment", {}, {"KORVEX_MQTT_PASSWORD=wrong-Pa55"}, 1, "not authorised"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"watch", good, "--interval", "0.1", "--count", "1", "--mqtt", url};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Korvex korvex(dir_, args, c.environment);
        EXPECT_EQ(korvex.Wait(), c.exitStatus) << korvex.Err();
        EXPECT_NE(korvex.Err().find(c.says), std::string::npos) << korvex.Err();
        std::string everything = korvex.Err();
        for (const std::string &line : korvex.OutLines()) everything += line;
        EXPECT_EQ(everything.find("Pa55"), std::string::npos) << everything;
    }

    Korvex inUrl(dir_, {"watch", good, "--interval", "1", "--mqtt", "mqtt://logger:right-Pa55@localhost/site"});
    EXPECT_EQ(inUrl.Wait(), 2);
    EXPECT_NE(inUrl.Err().find("must not carry a password"), std::string::npos) << inUrl.Err();
    EXPECT_EQ(inUrl.Err().find("Pa55"), std::string::npos) << inUrl.Err();
}

TEST_F(KorvexMqtt, TlsWithAClientCertificateAndAWrongCaRefused) {
    const TestCertificates certificates;
    Broker secure(certificates.ListenerSettings(true));
    Subscriber subscriber(secure, "site/#");
    const auto run = [&](const std::string &ca) {
        Korvex korvex(dir_, {"watch", good_.DevicePath(), "--interval", "0.1", "--count", "1", "--mqtt",
                             secure.Url("site", "mqtts"), "--mqtt-ca", certificates.File(ca).string(), "--mqtt-cert",
                             certificates.File("client.crt").string(), "--mqtt-key",
                             certificates.File("client.key").string()});
        const int status = korvex.Wait();
        return std::pair{status, korvex.Err()};
    };
    const auto [status, err] = run("ca.crt");
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(subscriber.WaitFor([&](const std::vector<Received> &m) { return !PayloadsOn(m, TopicOf(good_)).empty(); }));

    const auto [wrongStatus, wrongErr] = run("other-ca.crt");
    EXPECT_EQ(wrongStatus, 1);
    EXPECT_NE(wrongErr.find("cannot connect: TLS failed: certificate verify failed"), std::string::npos) << wrongErr;
}

// Without --mqtt-ca the system's trusted certificates decide: OpenSSL's
// default places, which SSL_CERT_FILE points at the test's CA here.
TEST_F(KorvexMqtt, WithoutACaFileTheSystemsTrustedCertificatesDecide) {
    const TestCertificates certificates;
    Broker secure(certificates.ListenerSettings(false));
    Subscriber subscriber(secure, "site/#");
    const auto run = [&](const std::string &trusted) {
        Korvex korvex(dir_, {"watch", good_.DevicePath(), "--interval", "0.1", "--count", "1", "--mqtt",
                             secure.Url("site", "mqtts")},
                      {"SSL_CERT_FILE=" + certificates.File(trusted).string()});
        const int status = korvex.Wait();
        return std::pair{status, korvex.Err()};
    };
    const auto [status, err] = run("ca.crt");
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(subscriber.WaitFor([&](const std::vector<Received> &m) { return !PayloadsOn(m, TopicOf(good_)).empty(); }));

    const auto [untrustedStatus, untrustedErr] = run("other-ca.crt");
    EXPECT_EQ(untrustedStatus, 1);
    EXPECT_NE(untrustedErr.find("cannot connect: TLS failed: certificate verify failed"), std::string::npos)
        << untrustedErr;
}

}  // namespace
