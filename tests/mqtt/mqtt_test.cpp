// The MQTT publisher: addresses and names on their own, delivery against a
// real mosquitto broker, also through an outage, with TLS and with passwords.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/mqtt/broker.h"
#include "mqtt/mqtt_publisher.h"

namespace {

using namespace std::chrono_literals;
using korvex::mqtt::BadBrokerUrl;
using korvex::mqtt::BrokerAddress;
using korvex::mqtt::FirstConnection;
using korvex::mqtt::ParseBrokerUrl;
using korvex::mqtt::Publisher;
using korvex::mqtt::PublisherSettings;
using korvex::testing::Broker;
using korvex::testing::PayloadsOn;
using korvex::testing::Received;
using korvex::testing::RunProgram;
using korvex::testing::Subscriber;
using korvex::testing::TempDir;
using korvex::testing::TestCertificates;
using Clock = std::chrono::steady_clock;

TEST(BrokerUrl, Accepted) {
    const struct {
        const char *url;
        bool tls;
        const char *user, *host;
        int port;
        const char *prefix;
    } cases[] = {
        {"mqtt://broker.local/korvex", false, "", "broker.local", 1883, "korvex"},
        {"MQTTS://broker/site/hall-2/", true, "", "broker", 8883, "site/hall-2"},
        {"mqtts://logger@10.0.0.5:8884/k", true, "logger", "10.0.0.5", 8884, "k"},
        {"mqtt://[::1]:1884/k", false, "", "::1", 1884, "k"},
        {"mqtt://me%40site@h/k", false, "me@site", "h", 1883, "k"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const BrokerAddress broker = ParseBrokerUrl(c.url);
        EXPECT_EQ(broker.tls, c.tls);
        EXPECT_EQ(broker.user, c.user);
        EXPECT_EQ(broker.host, c.host);
        EXPECT_EQ(broker.port, c.port);
        EXPECT_EQ(broker.topicPrefix, c.prefix);
    }
    // The printed name spells out the default port, puts the IPv6 brackets back and leaves the
    // topic prefix off.
    EXPECT_EQ(korvex::mqtt::BrokerName(ParseBrokerUrl("mqtts://u@[::1]/k")), "mqtts://u@[::1]:8883");
}

// Pairs each malformed URL with a fragment of the message it must produce, so a URL turned down
// for the wrong reason fails too. Port 0 and 65536 sit just outside the accepted range, and "18x3"
// checks that digits followed by other characters are not read as 18.
TEST(BrokerUrl, Refused) {
    const struct {
        const char *url;
        const char *says;
    } cases[] = {
        {"http://h/k", "must start with mqtt:// or mqtts://"},
        {"mqtt://h", "needs a topic prefix"},
        {"mqtt://h/", "needs a topic prefix"},
        {"mqtt:///k", "names no broker host"},
        {"mqtt://user:s3cret@h/k", "must not carry a password"},
        {"mqtt://@h/k", "no user name"},
        {"mqtt://h:0/k", "port must be a number from 1 to 65535"},
        {"mqtt://h:65536/k", "port must be a number from 1 to 65535"},
        {"mqtt://h:18x3/k", "port must be a number from 1 to 65535"},
        {"mqtt://[::1/k", "lacks its ']'"},
        {"mqtt://h/site/+", "wildcards"},
        {"mqtt://h/k#", "wildcards"},
        {"mqtt://h/k\xff", "not valid UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        try {
            ParseBrokerUrl(c.url);
            // Reached only when the parser did not throw. An exception of another type than
            // BadBrokerUrl is not caught here and fails the test by itself.
            ADD_FAILURE() << "accepted";
        } catch (const BadBrokerUrl &error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
            // The message may explain that a password is in the URL but must not quote it, since
            // such messages end up on screens and in logs. The check runs for every case, though
            // one URL alone carries this text.
            EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
        }
    }
}

// An empty name becomes "_" because it would otherwise leave an empty topic level, and '+', '#'
// and '/' are replaced because MQTT gives them a meaning in topics.
TEST(TopicNames, ClientIdIsStableAndSafe) {
    EXPECT_EQ(korvex::mqtt::TopicSafeName(""), "_");
    EXPECT_EQ(korvex::mqtt::TopicSafeName("a+b#c/d"), "a_b_c_d");
    const std::string clientId = korvex::mqtt::DefaultClientId();
    // "korvex-" is 7 characters long, so the size check demands that something follows the prefix.
    EXPECT_TRUE(clientId.starts_with("korvex-") && clientId.size() > 7) << clientId;
    // The client id serves as a topic level, as in "test/korvex-test/status", so making it
    // topic-safe must change nothing.
    EXPECT_EQ(korvex::mqtt::TopicSafeName(clientId), clientId);
}

// The order of sources is file first, then the environment variable, then no password. An empty
// file yields an empty password, which differs from std::nullopt, the answer when neither source
// is there.
TEST(Password, FromFileOrEnvironment) {
    const TempDir dir;
    // A variable inherited from the shell that runs the tests would otherwise turn the expected
    // std::nullopt into a value.
    unsetenv(korvex::mqtt::kPasswordVariable);
    EXPECT_EQ(korvex::mqtt::BrokerPassword(std::nullopt), std::nullopt);
    // The first line alone counts, without its line ending, be it "\n" or "\r\n"; blanks within it
    // belong to the password.
    EXPECT_EQ(korvex::mqtt::BrokerPassword(dir.Write("p", "pa ss\nsecond line\n")), "pa ss");
    EXPECT_EQ(korvex::mqtt::BrokerPassword(dir.Write("q", "crlf\r\n")), "crlf");
    EXPECT_EQ(korvex::mqtt::BrokerPassword(dir.Write("r", "")), "");
    setenv(korvex::mqtt::kPasswordVariable, "from-env", 1);
    EXPECT_EQ(korvex::mqtt::BrokerPassword(std::nullopt), "from-env");
    // The variable is still set here, which is what proves that the file wins.
    EXPECT_EQ(korvex::mqtt::BrokerPassword(dir.Write("p", "from-file")), "from-file");
    // The environment belongs to the whole process, so the variable is taken out again before
    // anything else runs.
    unsetenv(korvex::mqtt::kPasswordVariable);
    try {
        korvex::mqtt::BrokerPassword(dir.Path() / "missing");
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
    }
}

// Collects the publisher's reports.
struct Reports {
    // Guards lines, so that the report function may run on another thread than the one calling
    // All().
    std::mutex mutex;
    std::vector<std::string> lines;
    // The returned function holds a pointer to this object. Reports must therefore outlive the
    // publisher, which the tests ensure by declaring it first: locals are destroyed in reverse
    // order.
    korvex::mqtt::ReportFunction Function() {
        return [this](const std::string &line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    // Returns a copy made under the lock, one report per line, and an empty string when nothing
    // was reported.
    std::string All() {
        const std::lock_guard lock(mutex);
        std::string all;
        for (const std::string &line : lines) all += line + '\n';
        return all;
    }
};

// The prefix "test" and the fixed client id determine the topics the tests look for: readings
// under "test/<name>" and the status under "test/korvex-test/status".
PublisherSettings Settings(const Broker &broker, const std::string &scheme = "mqtt", const std::string &user = "") {
    PublisherSettings settings;
    settings.broker = ParseBrokerUrl(broker.Url("test", scheme, user));
    settings.clientId = "korvex-test";
    return settings;
}

void IgnoreReports(const std::string &) {}

// Waits up to 10 s for the first attempt to be decided; Refused and Unreachable both count as
// false.
bool Connects(Publisher &publisher) {
    return publisher.AwaitFirstConnection(10s).outcome == FirstConnection::Outcome::Connected;
}

TEST(Publishing, ReadingsStatusAndRetain) {
    Broker broker;
    // Subscribed before the publisher exists, so that the first "online" is seen live.
    Subscriber subscriber(broker, "test/#");
    Reports reports;
    PublisherSettings settings = Settings(broker);
    settings.retainReadings = true;
    auto publisher = std::make_unique<Publisher>(settings, reports.Function());
    ASSERT_TRUE(Connects(*publisher));
    publisher->Publish("pts_1", R"({"n":1})");
    publisher->Publish("pts_2", R"({"n":2})");
    publisher->Publish("pts_1", R"({"n":3})");
    // Stop returns the number of readings still unsent when it gives up waiting, so 0 means the
    // queue was emptied in time.
    EXPECT_EQ(publisher->Stop(5s), 0u);
    // Five messages are due: "online", three readings and "offline". The checks below would race
    // with delivery without this wait.
    ASSERT_TRUE(subscriber.WaitFor([](const auto &messages) { return messages.size() >= 5; }));
    const std::vector<Received> messages = subscriber.Messages();
    EXPECT_EQ(messages.front().topic, "test/korvex-test/status");
    EXPECT_EQ(messages.front().payload, "online");
    // Order is checked per topic; nothing is asserted about how pts_1 and pts_2 interleave.
    EXPECT_EQ(subscriber.Payloads("test/pts_1"), (std::vector<std::string>{R"({"n":1})", R"({"n":3})"}));
    EXPECT_EQ(subscriber.Payloads("test/pts_2"), (std::vector<std::string>{R"({"n":2})"}));
    EXPECT_EQ(subscriber.Payloads("test/korvex-test/status"), (std::vector<std::string>{"online", "offline"}));
    // A run without trouble must report nothing.
    EXPECT_EQ(reports.All(), "");

    // Retained: a late subscriber finds the last reading and the last status.
    Subscriber late(broker, "test/#");
    // The broker retains one message per topic, so three arrive: the last of pts_1, the one of
    // pts_2 and the status. The earlier {"n":1} was replaced by {"n":3}.
    ASSERT_TRUE(late.WaitFor([](const auto &messages) { return messages.size() >= 3; }));
    EXPECT_EQ(late.Payloads("test/pts_1"), (std::vector<std::string>{R"({"n":3})"}));
    EXPECT_EQ(late.Payloads("test/korvex-test/status"), (std::vector<std::string>{"offline"}));
}

// Readings numbered 0..count-1 on one topic: first arrivals in order, none
// missing; repeats of earlier ones allowed (QoS 1).
struct Delivery {
    std::size_t distinct = 0, duplicates = 0, outOfOrder = 0;
};
// distinct doubles as the next index expected. The payloads 0 1 0 1 2 give 3 distinct and 2
// duplicates. After 0 2 the count stays at 1 with one out of order, and later numbers keep
// counting as out of order until the missing 1 arrives.
Delivery Check(const std::vector<std::string> &payloads) {
    Delivery delivery;
    for (const std::string &payload : payloads) {
        // std::stoul throws on a payload that is not a number, so this fits topics with numbered
        // readings only.
        const std::size_t index = std::stoul(payload);
        if (index == delivery.distinct)
            ++delivery.distinct;
        else if (index < delivery.distinct)
            ++delivery.duplicates;
        else
            ++delivery.outOfOrder;  // a gap
    }
    return delivery;
}

// Publishes 10 readings with the broker up, 30 at 100 ms intervals while it is down and 10 after
// its return, and expects the subscriber to end up with all 50 in order. The subscriber is created
// before the outage and has to get through it as well.
TEST(Publishing, NothingLostWhileTheBrokerIsAway) {
    constexpr auto kInterval = 100ms;
    constexpr int kBefore = 10, kDuring = 30, kAfter = 10;  // readings; the outage lasts 3 s
    Broker broker;
    Subscriber subscriber(broker, "test/#");
    Reports reports;
    Publisher publisher(Settings(broker), reports.Function());
    ASSERT_TRUE(Connects(publisher));
    int index = 0;
    // index is captured by reference and runs on over the three calls: 0 to 9, 10 to 39, 40 to 49.
    // Check depends on this unbroken numbering.
    const auto publish = [&](int count) {
        for (int i = 0; i < count; ++i, ++index) {
            publisher.Publish("logger", std::to_string(index));
            std::this_thread::sleep_for(kInterval);
        }
    };
    publish(kBefore);
    broker.Stop();
    publish(kDuring);
    broker.Start();
    const auto back = Clock::now();
    publish(kAfter);
    const int total = index;
    // Waits for 50 distinct readings, not 50 messages, because repeats would otherwise end the
    // wait too early. The limit is long since both clients must first reconnect.
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const auto &messages) { return Check(PayloadsOn(messages, "test/logger")).distinct == std::size_t(total); }, 60s));
    // Measured from the return of Start(), so it includes the roughly one second that publishing
    // the last 10 readings takes.
    const auto drained = Clock::now() - back;
    EXPECT_EQ(publisher.Stop(5s), 0u);
    const Delivery delivery = Check(subscriber.Payloads("test/logger"));
    EXPECT_EQ(delivery.outOfOrder, 0u);
    // QoS 1 sends a message again when its acknowledgement was lost with the connection, so
    // repeats are legitimate; the bound keeps them from growing into a resend of everything.
    EXPECT_LE(delivery.duplicates, 20u);
    EXPECT_NE(reports.All().find("connection lost"), std::string::npos) << reports.All();
    EXPECT_NE(reports.All().find("connected again"), std::string::npos) << reports.All();
    std::printf("outage: %d readings during it, %zu of %d delivered, %zu duplicates, %zu gaps, "
                "all delivered %.1f s after the broker came back\n",
                kDuring, delivery.distinct, total, delivery.duplicates, delivery.outOfOrder,
                std::chrono::duration<double>(drained).count());
}

// With room for 5 and the broker down, 12 readings push out the oldest 7: 0 to 6 are gone, and 7
// to 11 arrive after the restart. The loss shows in two places, the reports and a "dropped 7" on
// the status topic.
TEST(Publishing, FullQueueDropsTheOldestAndSaysHowMany) {
    Broker broker;
    Subscriber subscriber(broker, "test/#");
    Reports reports;
    PublisherSettings settings = Settings(broker);
    settings.queueCapacity = 5;
    Publisher publisher(settings, reports.Function());
    ASSERT_TRUE(Connects(publisher));
    broker.Stop();
    for (int i = 0; i < 12; ++i) publisher.Publish("logger", std::to_string(i));
    // Checked before the broker returns: the user must hear of the full queue when it happens, not
    // after the reconnect.
    EXPECT_NE(reports.All().find("the queue is full (5 readings)"), std::string::npos) << reports.All();
    broker.Start();
    ASSERT_TRUE(subscriber.WaitFor([](const auto &messages) { return PayloadsOn(messages, "test/logger").size() >= 5; }, 60s));
    EXPECT_EQ(subscriber.Payloads("test/logger"), (std::vector<std::string>{"7", "8", "9", "10", "11"}));
    const std::vector<std::string> status = subscriber.Payloads("test/korvex-test/status");
    EXPECT_NE(std::find(status.begin(), status.end(), "dropped 7"), status.end());
    EXPECT_NE(reports.All().find("7 readings were dropped while the broker was away"), std::string::npos)
        << reports.All();
}

// With no broker to take the 3 readings, Stop has to use up its 700 ms and then return 3.
TEST(Publishing, StopWaitsABoundedTimeAndCountsTheUnsent) {
    Broker broker;
    Publisher publisher(Settings(broker), IgnoreReports);
    ASSERT_TRUE(Connects(publisher));
    broker.Stop();
    for (int i = 0; i < 3; ++i) publisher.Publish("logger", std::to_string(i));
    const auto start = Clock::now();
    EXPECT_EQ(publisher.Stop(700ms), 3u);
    const auto took = Clock::now() - start;
    // The lower bound shows that Stop really waited for the broker; it lies a little under 700 ms
    // to leave room for timing.
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 30s) << "bounded by the drain time, not by the broker's return";
}

// An unreachable broker is not final, unlike a refusal: the publisher keeps trying, holds what is
// published meanwhile and delivers it once the broker is up.
TEST(Publishing, UnreachableBrokerAtStartKeepsReadings) {
    std::unique_ptr<Broker> broker = std::make_unique<Broker>();
    // The address is read once, here, so the later delivery relies on Start() bringing the broker
    // back at the same one.
    PublisherSettings settings = Settings(*broker);
    broker->Stop();
    Reports reports;
    Publisher publisher(settings, reports.Function());
    const FirstConnection first = publisher.AwaitFirstConnection(10s);
    EXPECT_EQ(first.outcome, FirstConnection::Outcome::Unreachable);
    EXPECT_NE(first.reason.find("cannot connect"), std::string::npos) << first.reason;
    publisher.Publish("logger", "0");
    broker->Start();
    Subscriber subscriber(*broker, "test/#");
    // The result 0 requires that the publisher connected and handed over the reading within these
    // 10 s.
    EXPECT_EQ(publisher.Stop(10s), 0u);
    EXPECT_TRUE(subscriber.WaitFor([](const auto &messages) { return PayloadsOn(messages, "test/logger").size() == 1; }));
}

// Shares one set of certificates among its tests, made before the first and deleted after the
// last, so that they are not generated anew for each test. The tests must therefore leave the
// files unchanged.
class Certificates : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates_ = new TestCertificates; }
    static void TearDownTestSuite() { delete certificates_; }
    static std::filesystem::path File(const std::string &name) { return certificates_->File(name); }
    static std::string ListenerSettings(bool requireClientCertificate) {
        return certificates_->ListenerSettings(requireClientCertificate);
    }
    static TestCertificates *certificates_;
};
TestCertificates *Certificates::certificates_ = nullptr;

// Runs the same delivery twice, first with the broker proving its identity alone, then with the
// publisher having to present a certificate as well.
TEST_F(Certificates, TlsWithTheRightCa) {
    for (const bool clientCertificate : {false, true}) {
        SCOPED_TRACE(clientCertificate ? "client certificate required" : "server certificate only");
        Broker broker(ListenerSettings(clientCertificate));
        Subscriber subscriber(broker, "test/#");
        Reports reports;
        PublisherSettings settings = Settings(broker, "mqtts");
        settings.tls.caFile = File("ca.crt");
        // Replaces the whole struct, so the CA file has to be named again next to the client's
        // certificate and key.
        if (clientCertificate) settings.tls = {File("ca.crt"), File("client.crt"), File("client.key")};
        Publisher publisher(settings, reports.Function());
        ASSERT_TRUE(Connects(publisher)) << reports.All();
        publisher.Publish("logger", "over TLS");
        EXPECT_EQ(publisher.Stop(5s), 0u);
        EXPECT_TRUE(subscriber.WaitFor([](const auto &messages) { return !PayloadsOn(messages, "test/logger").empty(); }));
    }
}

// The listener demands a client certificate and neither case supplies one, yet the reason must
// name the CA problem, which is what the user has to put right first. Both count as Refused, not
// Unreachable, though the second fails on a local file.
TEST_F(Certificates, RefusedClearly) {
    Broker broker(ListenerSettings(true));
    const struct {
        const char *what;
        korvex::mqtt::TlsFiles files;
        const char *says;
    } cases[] = {
        {"a CA that did not sign the broker's certificate", {File("other-ca.crt"), {}, {}}, "certificate verify failed"},
        {"a CA file that is not there", {File("missing.crt"), {}, {}}, "cannot read the CA file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PublisherSettings settings = Settings(broker, "mqtts");
        settings.tls = c.files;
        Publisher publisher(settings, IgnoreReports);
        const FirstConnection first = publisher.AwaitFirstConnection(10s);
        EXPECT_EQ(first.outcome, FirstConnection::Outcome::Refused);
        EXPECT_NE(first.reason.find(c.says), std::string::npos) << first.reason;
    }
}

TEST(Publishing, PasswordAuthentication) {
    const TempDir dir;
    // The file must exist beforehand: without its -c option, mosquitto_passwd adds the user to an
    // existing file and does not create one.
    const std::filesystem::path passwords = dir.Write("passwords", "");
    ASSERT_EQ(RunProgram({"mosquitto_passwd", "-b", passwords.string(), "logger", "right-Pa55"}), 0);
    Broker broker("allow_anonymous false\npassword_file " + passwords.string() + "\n");
    // Covers the right password, a wrong one, a user without a password and no user at all. The
    // last is refused because the broker runs with allow_anonymous false.
    const struct {
        const char *user;
        std::optional<std::string> password;
        FirstConnection::Outcome outcome;
    } cases[] = {
        {"logger", "right-Pa55", FirstConnection::Outcome::Connected},
        {"logger", "wrong-Pa55", FirstConnection::Outcome::Refused},
        {"logger", std::nullopt, FirstConnection::Outcome::Refused},
        {"", std::nullopt, FirstConnection::Outcome::Refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password.value_or("no password"));
        Reports reports;
        PublisherSettings settings = Settings(broker, "mqtt", c.user);
        settings.password = c.password;
        Publisher publisher(settings, reports.Function());
        const FirstConnection first = publisher.AwaitFirstConnection(10s);
        EXPECT_EQ(first.outcome, c.outcome) << first.reason;
        if (c.outcome == FirstConnection::Outcome::Refused) {
            EXPECT_NE(first.reason.find("the broker refused the connection: not authorised"), std::string::npos)
                << first.reason;
        }
        // Waits for nothing, as no readings were published. Stopping before the check below lets
        // it cover the reports made while stopping too.
        publisher.Stop(0ms);
        // "Pa55" is part of both the right and the wrong password, so one search shows that
        // neither reached the reason or the reports.
        EXPECT_EQ((first.reason + reports.All()).find("Pa55"), std::string::npos);
    }
}

}  // namespace
