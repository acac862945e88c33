// The web face on its own: readings handed to a WebServer in this process,
// asked for over real HTTP (and HTTPS) with cpp-httplib's client.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <regex>
#include <fstream>
#include <thread>

#include "protocol/channel_types.h"
#include "web/event_hub.h"
#include "web/listen_address.h"
#include "web/metrics.h"
#include "web/reading_json.h"
#include "web/web_server.h"

namespace {

using namespace std::chrono_literals;
using korvex::reader::ChannelReading;
using korvex::reader::Reading;
using korvex::web::ConditionOf;
using korvex::web::WebServer;

// Checks what the web layer makes of logger readings, first by calling its functions directly and
// then through a running server. GoodReading and FailedReading build the input, LiveState takes it
// in read by read, and MetricsText and RecentJson turn that state into the text the tests search.
// The server tests start a Served and ask it through its client, so Take has to come before a
// request that expects the reading. The rest covers address parsing, the event hub, password
// sources and TLS setup.
constexpr std::int32_t kP = 0, kRH = 5, kT = 7, kAccZ = 4;

// A successful read has result 0 and no error text, and its port path is made from the id: pts_1
// becomes /dev/pts_1. Tests that need a name, a location or a calibration set it on the returned
// value.
Reading GoodReading(const std::string &portId, std::vector<ChannelReading> channels) {
    return {std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()),
            "/dev/" + portId, portId, 0, "", std::move(channels)};
}

// A failed read still lists its channels, p and RH, but with no value in either, so the number
// must not be used before the optional is checked.
Reading FailedReading(const std::string &portId, std::int32_t result, const std::string &error) {
    return {std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()),
            "/dev/" + portId, portId, result, error, {{kP, std::nullopt}, {kRH, std::nullopt}}};
}

korvex::web::ServerSettings Loopback() {
    korvex::web::ServerSettings settings;
    // Port 0 makes the system pick a free port; the real number is known only from
    // server.Address() once the server is built.
    settings.listen = {"127.0.0.1", 0};
    return settings;
}

struct Served {
    explicit Served(korvex::web::ServerSettings settings = Loopback())
        : server(std::move(settings), [this](const std::string &line) { reports.push_back(line); }),
          client("127.0.0.1", server.Address().port) {}
    // Members are built in this order and destroyed in reverse: reports has to outlive the server,
    // whose callback appends to it, and the client needs the port the server got. The callback
    // also holds a pointer to this object, so a Served must stay where it was constructed.
    std::vector<std::string> reports;
    WebServer server;
    httplib::Client client;
};

TEST(ListenAddress, ParsesHostAndPortOrSaysWhatIsWrong) {
    // An IPv6 host stands in brackets in the text and without them in the parsed address.
    // Authority puts them back, so [::1]:0 becomes ::1 and 0, then [::1]:0 again.
    const struct {
        std::string text, host;
        int port;
    } good[] = {{"127.0.0.1:8470", "127.0.0.1", 8470}, {"0.0.0.0:80", "0.0.0.0", 80}, {"[::]:8470", "::", 8470},
                {"[::1]:0", "::1", 0}, {"localhost:9000", "localhost", 9000}};
    for (const auto &c : good) {
        const auto address = korvex::web::ParseListenAddress(c.text);
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(korvex::web::Authority(address), c.text);
    }
    // Both parts are required, and the port must be a whole number up to 65535 with nothing after
    // it. In ::1:8470 the last group can't be told from a port without brackets.
    for (const std::string bad : {"8470", ":8470", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "::1:8470",
                                  "[::1:8470", "127.0.0.1:84x"})
        EXPECT_THROW(korvex::web::ParseListenAddress(bad), std::invalid_argument) << bad;
}

TEST(Metrics, ValuesInBaseUnitsPerLoggerAndChannel) {
    korvex::web::LiveState state;
    // 1002.6 mbar, 45.23 %, 250 steps of 0.004 g, T raw 1000 -> 24.20 °C
    state.Take(GoodReading("pts_1", {{kP, 10026}, {kRH, 4523}, {kAccZ, 250}}));
    state.Take(GoodReading("pts_2", {{kT, 1000}}));
    const std::string text = korvex::web::MetricsText(state.Loggers());
    // The newline at the end of an expected sample pins the whole number: without it 0.4523 would
    // also match 0.45231. 1002.6 mbar times 100 is 100260 Pa, and 250 times 0.004 g is 1 g, or
    // 9.80665 m/s².
    for (const std::string line :
         {"korvex_pressure_pascals{logger=\"pts_1\",channel=\"p\"} 100260\n",
          "korvex_relative_humidity_ratio{logger=\"pts_1\",channel=\"RH\"} 0.4523\n",
          "korvex_acceleration_meters_per_second_squared{logger=\"pts_1\",channel=\"ACC Z\"} 9.80665\n",
          "korvex_temperature_celsius{logger=\"pts_2\",channel=\"T\"} 24.2\n", "korvex_logger_up{logger=\"pts_1\"} 1\n",
          "# TYPE korvex_pressure_pascals gauge\n", "# HELP korvex_logger_up "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

TEST(Metrics, ALoggerThatStopsAnsweringLosesItsValuesAndIsDown) {
    korvex::web::LiveState state;
    state.Take(GoodReading("pts_1", {{kP, 10026}, {kRH, 4523}}));
    state.Take(FailedReading("pts_1", -21, "no reply within 508 ms"));
    state.Take(FailedReading("pts_1", -21, "no reply within 508 ms"));
    state.Take(FailedReading("pts_1", -20, "the line hung up"));
    const std::string text = korvex::web::MetricsText(state.Loggers());
    // Searching for the bare name shows that the HELP and TYPE lines go too once no logger has a
    // pressure, and that the last good value doesn't linger.
    EXPECT_EQ(text.find("korvex_pressure_pascals"), std::string::npos) << text;
    EXPECT_NE(text.find("korvex_logger_up{logger=\"pts_1\"} 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("korvex_read_failures_total{logger=\"pts_1\",result=\"-21\"} 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("korvex_read_failures_total{logger=\"pts_1\",result=\"-20\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# TYPE korvex_read_failures_total counter\n"), std::string::npos) << text;
    EXPECT_NE(text.find("korvex_last_read_timestamp_seconds{logger=\"pts_1\"} "), std::string::npos) << text;
}

// A logger a reloaded site file no longer lists leaves the metrics and the
// charts; the others keep their reads; one read again comes back.
TEST(LiveState, KeepsOnlyTheLoggersStillRead) {
    korvex::web::LiveState state;
    for (const char *id : {"pts_1", "pts_2", "pts_3"}) state.Take(GoodReading(id, {{kP, 10026}}));
    state.Take(GoodReading("pts_3", {{kP, 10027}}));
    // Keep only filters: the lists below stay in the order of the first reads, not in the order
    // given here.
    state.Keep({"pts_3", "pts_1"});
    const auto ids = [&state] {
        std::vector<std::string> ids;
        for (const auto &series : state.Recent()) ids.push_back(series.portId + ":" + std::to_string(series.reads.size()));
        return ids;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"pts_1:1", "pts_3:2"}));
    EXPECT_EQ(korvex::web::MetricsText(state.Loggers()).find("pts_2"), std::string::npos);
    // pts_2 comes back as a new series, at the end and with 1 read; nothing is left from before it
    // was dropped.
    state.Take(GoodReading("pts_2", {{kP, 10026}}));
    state.Take(GoodReading("pts_3", {{kP, 10028}}));
    EXPECT_EQ(ids(), (std::vector<std::string>{"pts_1:1", "pts_3:3", "pts_2:1"}));
}

// The family names are what dashboards and alert rules name.
TEST(Metrics, OneFamilyPerQuantityNamedWithItsBaseUnit) {
    std::vector<std::string> names;
    for (const korvex::Quantity &quantity : korvex::kQuantities) names.push_back(korvex::web::MetricName(quantity));
    EXPECT_EQ(names, (std::vector<std::string>{"korvex_pressure_pascals", "korvex_temperature_celsius",
                                               "korvex_relative_humidity_ratio",
                                               "korvex_acceleration_meters_per_second_squared",
                                               "korvex_analog_input_counts", "korvex_marker"}));
}

// One gauge per alarm rule, 1 while it fires; the example alerting rules
// name only metrics that korvex exposes.
TEST(Metrics, AlarmRulesAreGaugesAndTheExampleRulesNameRealMetrics) {
    using korvex::alarm::Kind;
    using korvex::alarm::Rule;
    korvex::web::LiveState state;
    state.Take(GoodReading("pts_1", {{kT, 1000}}));
    // The first rule fires at once, as 24.2 is above 20 with no delay or hysteresis. The second
    // has no channel, given as -1, and stays at 0 because a reading has just arrived and its delay
    // is 60 seconds.
    korvex::alarm::Engine engine({Rule{.port = "/dev/pts/1", .name = "a\"b", .location = "", .kind = Kind::Above,
                                       .channel = kT, .limit = 20, .hysteresis = 0, .delaySeconds = 0},
                                  Rule{.port = "/dev/pts/1", .name = "a\"b", .location = "", .kind = Kind::Silent,
                                       .channel = -1, .limit = 0, .hysteresis = 0, .delaySeconds = 60}});
    Reading reading = GoodReading("pts_1", {{kT, 1000}});  // 24.2 °C
    engine.Take({reading});
    const std::string text = korvex::web::MetricsText(state.Loggers(), engine.Statuses());
    for (const std::string line : {"korvex_alarm_firing{logger=\"pts_1\",channel=\"T\",rule=\"T-above\"} 1\n",
                                   "korvex_alarm_firing{logger=\"pts_1\",channel=\"\",rule=\"silent\"} 0\n",
                                   "# TYPE korvex_alarm_firing gauge\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;

    std::ifstream rules(KORVEX_EXAMPLE_ALARM_RULES);
    const std::string example{std::istreambuf_iterator<char>(rules), {}};
    // A file that can't be opened reads as empty; without this check the loop below would find no
    // names and pass.
    ASSERT_FALSE(example.empty());
    const std::regex metric("korvex_[a-z_]+");
    // The line break before and the brace after the name restrict the match to a sample, so a name
    // that occurs only in HELP or TYPE text counts as not exposed.
    for (auto found = std::sregex_iterator(example.begin(), example.end(), metric); found != std::sregex_iterator();
         ++found)
        EXPECT_NE(text.find("\n" + found->str() + "{"), std::string::npos) << found->str() << " is not exposed";
}

// Names from a site file go in an info metric only, escaped as label values;
// the value series keep the stable id.
TEST(Metrics, AnInfoMetricNamesAndPlacesEachLogger) {
    korvex::web::LiveState state;
    Reading named = GoodReading("pts_1", {{kT, 1000}});
    // Holds the characters a label value must escape, a quote, a line break and a backslash,
    // beside a comma and markup, which are expected unchanged.
    named.name = "Fr\"eez,er\n<script>\\";
    named.location = "Lab 1";
    state.Take(named);
    // Without a name, the info metric shows the port path in its place, while the JSON for the
    // charts leaves the name out.
    state.Take(GoodReading("pts_2", {{kT, 1000}}));
    const std::string text = korvex::web::MetricsText(state.Loggers());
    for (const std::string line :
         {"korvex_logger_info{logger=\"pts_1\",name=\"Fr\\\"eez,er\\n<script>\\\\\",location=\"Lab 1\"} 1\n",
          "korvex_logger_info{logger=\"pts_2\",name=\"/dev/pts_2\",location=\"\"} 1\n",
          "korvex_temperature_celsius{logger=\"pts_1\",channel=\"T\"} 24.2\n", "# TYPE korvex_logger_info gauge\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    const std::string recent = korvex::web::RecentJson(state.Recent());
    EXPECT_NE(recent.find(R"("port_id":"pts_1","name":"Fr\"eez,er\n<script>\\","channels")"), std::string::npos)
        << recent;
    EXPECT_NE(recent.find(R"("port_id":"pts_2","channels")"), std::string::npos) << recent;
}

// A calibrated channel is calibrated in every live view, in the base unit
// too; its raw reading stays as read.
TEST(Metrics, CalibratedValuesInEveryLiveView) {
    korvex::web::LiveState state;
    Reading reading = GoodReading("pts_1", {{kP, 10026}, {kT, 1000}, {kRH, 4523}});
    reading.channels[0].calibration = korvex::reader::Calibration{1, 1};     // 1002.6 -> 1003.6 mbar
    // Written as offset, then gain, but the gain is applied first and on the value before
    // rounding: 24.196 times 2 less 0.3 is 48.09. Adding the offset first would give 47.79, and
    // starting from the rounded 24.2 would give 48.1.
    reading.channels[1].calibration = korvex::reader::Calibration{-0.3, 2};  // 24.196... -> 48.09 °C
    state.Take(reading);
    const std::string metrics = korvex::web::MetricsText(state.Loggers());
    for (const std::string line : {"korvex_pressure_pascals{logger=\"pts_1\",channel=\"p\"} 100360\n",
                                   "korvex_temperature_celsius{logger=\"pts_1\",channel=\"T\"} 48.09\n",
                                   "korvex_relative_humidity_ratio{logger=\"pts_1\",channel=\"RH\"} 0.4523\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << "\nin\n" << metrics;
    const std::string recent = korvex::web::RecentJson(state.Recent());
    EXPECT_NE(recent.find(R"("values":[[1003.6],[48.09],[45.23]])"), std::string::npos) << recent;
    const std::string record = korvex::reader::WriteJson(korvex::web::LoggerRecordJson(reading));
    EXPECT_NE(record.find(R"({"channel":"T","value":48.09,"unit":"°C","raw":1000,"calibration":{"offset":-0.3,"gain":2.0}})"),
              std::string::npos) << record;
}

// The error text is empty in the failed reads, so the result code alone has to decide: -21 and -23
// mean a logger that doesn't answer, -20 and -2 one that is being reconnected.
TEST(LoggerCondition, FromTheResultOfTheRead) {
    EXPECT_EQ(ConditionOf(GoodReading("a", {{kP, 1}})), korvex::web::LoggerCondition::Reading);
    EXPECT_EQ(ConditionOf(FailedReading("a", -21, "")), korvex::web::LoggerCondition::NotAnswering);
    EXPECT_EQ(ConditionOf(FailedReading("a", -23, "")), korvex::web::LoggerCondition::NotAnswering);
    EXPECT_EQ(ConditionOf(FailedReading("a", -20, "")), korvex::web::LoggerCondition::Reconnecting);
    EXPECT_EQ(ConditionOf(FailedReading("a", -2, "")), korvex::web::LoggerCondition::Reconnecting);
}

TEST(EventHub, ASlowViewerIsEndedAndTheOthersKeepTheirEvents) {
    // Two streams may be open, and 3 bounds the events waiting in one of them. The slow stream
    // reads nothing while four are published, so the fourth is too many and ends it.
    korvex::web::EventHub hub(2, 3);
    auto slow = hub.Open(), keeping = hub.Open();
    ASSERT_TRUE(slow && keeping);
    EXPECT_EQ(hub.Open(), nullptr) << "a third stream beyond the limit of two";
    std::vector<korvex::web::Event> events;
    for (int i = 0; i < 4; ++i) {
        hub.Publish(std::make_shared<const std::string>(std::to_string(i)));
        // This viewer reads after events 1 and 3, so it has at most two waiting and stays under
        // the bound.
        if (i % 2 == 1) {
            EXPECT_EQ(keeping->Next(events, 0ms), korvex::web::EventStream::Wait::Events);
        }
    }
    // Next adds to the vector it is given: the two calls brought two events each.
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(slow->Next(events, 0ms), korvex::web::EventStream::Wait::Ended);
    hub.Close(slow);
    EXPECT_NE(hub.Open(), nullptr) << "the place of a closed stream is free again";
}

TEST(WebServer, ServesItsRoutesAndNothingElse) {
    Served served;
    served.server.Take(std::vector{GoodReading("pts_1", {{kP, 10026}})});
    // Paths are matched whole, so neither /api nor /metrics/x reaches a route. An empty type means
    // that the content type isn't checked.
    const struct {
        std::string path;
        int status;
        std::string type;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/app.js", 200, "text/javascript; charset=utf-8"},
        {"/style.css", 200, "text/css; charset=utf-8"},
        {"/api/readings", 200, "application/json"},
        {"/api/history", 200, "application/json"},
        {"/api/recent", 200, "application/json"},
        {"/api/chart?from=2026-01-01Z&to=2026-01-02Z", 404, ""},  // only with a store
        {"/api/channels", 200, "application/json"},
        {"/metrics", 200, std::string(korvex::web::kMetricsContentType)},
        {"/index.html", 404, ""},
        {"/page/app.js", 404, ""},
        {"/etc/passwd", 404, ""},
        {"/api", 404, ""},
        {"/metrics/x", 404, ""},
    };
    for (const auto &c : cases) {
        const auto answer = served.client.Get(c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path;
        if (!c.type.empty()) {
            EXPECT_EQ(answer->get_header_value("Content-Type"), c.type) << c.path;
        }
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    }
    const auto readings = served.client.Get("/api/readings");
    EXPECT_NE(readings->body.find(R"("port":"/dev/pts_1","result":0,"channels":[{"channel":"p","value":1002.6,)"
                                  R"("unit":"mbar","raw":10026}],"port_id":"pts_1","state":"reading")"),
              std::string::npos)
        << readings->body;
    EXPECT_EQ(served.client.Post("/api/readings", "x", "text/plain")->status, 404) << "read-only";
}

TEST(WebServer, EventStreamsCarryReadingsAndAreLimited) {
    auto settings = Loopback();
    settings.maxEventStreams = 1;
    Served served(settings);
    // Taken before the viewer connects, so 10026 can reach it only as the latest reading sent at
    // the start of the stream.
    served.server.Take(std::vector{GoodReading("pts_1", {{kP, 10026}})});
    std::string received;
    // Get on an event stream blocks until the handler returns false, so the viewer needs its own
    // thread and client. That thread writes received, which is read here only after join.
    std::thread viewer([&] {
        httplib::Client client("127.0.0.1", served.server.Address().port);
        client.Get("/events", [&](const char *data, std::size_t length) {
            received.append(data, length);
            return received.find("10031") == std::string::npos;  // until the second reading arrived
        });
    });
    // Waits up to 2 seconds, 200 times 10 ms, for the viewer to take the only place; a request
    // sent earlier could take it instead.
    for (int i = 0; i < 200 && served.server.OpenEventStreams() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(served.server.OpenEventStreams(), 1u);
    const auto refused = served.client.Get("/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_TRUE(refused->has_header("Retry-After"));
    // This reading lets the viewer finish. It comes after the refused request, which needs the
    // place taken, and before join, which would otherwise keep waiting.
    served.server.Take(std::vector{GoodReading("pts_1", {{kP, 10031}})});
    viewer.join();
    EXPECT_NE(received.find("\"raw\":10026"), std::string::npos) << "the latest reading first: " << received;
    EXPECT_NE(received.find("data: {\"timestamp\""), std::string::npos) << received;
    // A viewer that left is noticed at the next write to it.
    for (int i = 0; i < 100 && served.server.OpenEventStreams() != 0; ++i) {
        // Each Take gives the server something to write to the closed connection; the loop allows
        // about 5 seconds, 100 times 50 ms.
        served.server.Take(std::vector{GoodReading("pts_1", {{kP, 10040}})});
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(served.server.OpenEventStreams(), 0u) << "a viewer that left frees its place";
}

TEST(WebServer, BasicAuthRefusesWrongPasswordsWithoutEchoingThem) {
    auto settings = Loopback();
    settings.auth = korvex::web::BasicAuth{"korvex", "right horse battery"};
    settings.metricsOpen = true;
    Served served(settings);
    const struct {
        std::string path, user, password;
        int status;
    } cases[] = {
        {"/", "", "", 401},
        {"/", "korvex", "wrong staple", 401},
        {"/api/readings", "other", "right horse battery", 401},
        {"/", "korvex", "right horse battery", 200},
        {"/events", "korvex", "wrong staple", 401},
        {"/metrics", "", "", 200},
    };
    for (const auto &c : cases) {
        // A new client for each case, because credentials set on a client stay for its later
        // requests. With an empty user none are sent.
        httplib::Client client("127.0.0.1", served.server.Address().port);
        if (!c.user.empty()) client.set_basic_auth(c.user.c_str(), c.password.c_str());
        const auto answer = client.Get(c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path << " as " << c.user;
        if (c.status == 401) {
            EXPECT_EQ(answer->get_header_value("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
            EXPECT_EQ(answer->body.find("staple"), std::string::npos);
            EXPECT_EQ(answer->body.find("battery"), std::string::npos);
        }
    }
}

TEST(WebServer, PasswordComesFromAFileOrTheEnvironment) {
    const auto file = std::filesystem::temp_directory_path() / ("korvex_web_password_" + std::to_string(getpid()));
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before it is read. The password is the first line only, without its carriage return.
    std::ofstream(file) << "from the file\r\nsecond line\n";
    ::setenv(korvex::web::kPasswordVariable, "from the environment", 1);
    // Both sources are present here, and the file wins.
    EXPECT_EQ(korvex::web::ServePassword(file), "from the file");
    EXPECT_EQ(korvex::web::ServePassword(std::nullopt), "from the environment");
    ::unsetenv(korvex::web::kPasswordVariable);
    EXPECT_EQ(korvex::web::ServePassword(std::nullopt), std::nullopt);
    std::filesystem::remove(file);
    try {
        // The file is gone by now. A path that was given but can't be read is an error, not the
        // same as having no password.
        korvex::web::ServePassword(file);
        ADD_FAILURE() << "a missing file must be refused";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
    }
}

TEST(WebServer, ServesHttpsWithACertificateMadeForTheTest) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvex_web_tls_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // -nodes leaves the key without a passphrase, so nothing has to prompt for one. The address
    // goes into subjectAltName because the client checks the certificate against the IP address it
    // connects to.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " + (dir / "key.pem").string() +
                                " -out " + (dir / "cert.pem").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto settings = Loopback();
    settings.tls = korvex::web::TlsFiles{dir / "cert.pem", dir / "key.pem"};
    Served served(settings);
    EXPECT_EQ(served.server.Url().rfind("https://127.0.0.1:", 0), 0u);
    httplib::SSLClient client("127.0.0.1", served.server.Address().port);
    // The certificate is self-signed, so it serves as its own authority when the client verifies
    // it.
    client.set_ca_cert_path((dir / "cert.pem").c_str());
    client.enable_server_certificate_verification(true);
    const auto answer = client.Get("/metrics");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_FALSE(served.client.Get("/metrics")) << "plain HTTP to the HTTPS port gets no answer";

    // The running server was given a copy of the settings, so this affects only the one built
    // next. A key in place of the certificate has to fail in the constructor.
    settings.tls = korvex::web::TlsFiles{dir / "key.pem", dir / "key.pem"};
    EXPECT_THROW(WebServer(settings, [](const std::string &) {}), korvex::web::ServeError);
    std::filesystem::remove_all(dir);
}

TEST(WebServer, SaysWhenItCannotListen) {
    // Holds the port for the whole test, so the second server has to fail on it.
    Served first;
    auto settings = Loopback();
    settings.listen.port = first.server.Address().port;
    try {
        WebServer second(settings, [](const std::string &) {});
        ADD_FAILURE() << "a port in use must be refused";
    } catch (const korvex::web::ServeError &error) {
        EXPECT_NE(std::string(error.what()).find("cannot listen on 127.0.0.1:"), std::string::npos) << error.what();
    }
}

}  // namespace
