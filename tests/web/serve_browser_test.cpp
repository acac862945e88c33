// korvex serve in a real browser: two simulated loggers, the page in
// headless Chromium with a German locale, values and states as they change.
#include <gtest/gtest.h>

#include "protocol/channel_types.h"
#include "reader/port_id.h"
#include "sim/logger_sim.h"
#include "tests/web/serve_support.h"

namespace {

using namespace korvex::testing;
using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;
using nlohmann::json;

// Index into the simulator's readings, which hold pressure in tenths: 10100 is shown as 1010,0
// mbar.
constexpr std::int32_t kPressure = 0;
// The page puts this between number and unit; an ordinary space in the expected text would not
// compare equal.
const std::string kNoBreakSpace = "\u00a0";

// A logger_sim program reached through a link that stays when it is restarted.
class SimProgram {
public:
    // Keeps a reference to dir, which must therefore outlive this object. The program is running
    // and its link exists once the constructor returns.
    SimProgram(const TempDir &dir, std::filesystem::path link) : dir_(dir), link_(std::move(link)) { Start(); }
    // The link's appearance is the sign that the program is ready, so a link left over from an
    // earlier run would end the wait too early; Kill() removes it for that reason. Throws if there
    // is no link after 10 s.
    void Start() {
        process_ = std::make_unique<Process>(std::vector<std::string>{KORVEX_LOGGER_SIM, "--link", link_.string()},
                                             dir_.Path() / "sim.out", dir_.Path() / "sim.err");
        if (!WaitFor([&] { return std::filesystem::exists(link_); }, 10s))
            throw std::runtime_error("logger_sim did not start");
    }
    // Ends the process first and removes the link second, so that the port's path is gone as with
    // an unplugged logger. A link that is already gone is no error here.
    void Kill() {
        process_.reset();
        std::filesystem::remove(link_);
    }
    const std::filesystem::path &Link() const { return link_; }

private:
    const TempDir &dir_;
    std::filesystem::path link_;
    // Null between Kill() and the next Start().
    std::unique_ptr<Process> process_;
};

// What a logger's card shows: state, state sentence and values by channel.
const std::string kCardScript = R"(
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.port').textContent === PORT);
    if (!card) return null;
    const values = {};
    for (const dd of card.querySelectorAll('dd')) values[dd.dataset.channel] = dd.textContent;
    return {state: card.dataset.state, sentence: card.querySelector('.state').textContent, values,
            time: card.querySelector('.time').textContent};
)";

// Dumping the port as JSON makes a quoted and escaped JavaScript string of it, so names with
// quotes, line breaks or tags reach the script unchanged. The result is null while no card has
// that text as its heading; for a logger named in a site file the heading is the name, not the
// path.
json Card(Browser &browser, const std::string &port) {
    return browser.Script("const PORT = " + json(port).dump() + ";" + kCardScript);
}

// Reads the card afresh on each try until the condition holds or 15 s have passed. A card not yet
// on the page counts as "not yet", so the condition is only ever called with a card's object and
// may index it freely.
bool CardShows(Browser &browser, const std::string &port, const std::function<bool(const json &)> &holds) {
    return WaitFor(
        [&] {
            const json card = Card(browser, port);
            return !card.is_null() && holds(card);
        },
        15s);
}

TEST(ServeInABrowser, CardsAndChartsFollowTheLoggersWithoutReload) {
    TempDir dir;
    LoggerSim first;
    SimProgram second(dir, dir.Path() / "second-logger");
    Serve serve(dir, {first.DevicePath(), second.Link().string()}, {"--interval", "1"});
    Browser browser(dir, "de-DE");
    browser.Open(serve.Url());

    // The simulator's readings as the logger's display shows them, with a decimal comma.
    ASSERT_TRUE(CardShows(browser, first.DevicePath(), [](const json &card) { return card["state"] == "reading"; }))
        << Card(browser, first.DevicePath()).dump() << serve.Err();
    // One snapshot for the checks that follow, taken once the card has reached "reading", so that
    // the values are there to compare.
    const json card = Card(browser, first.DevicePath());
    EXPECT_EQ(card["values"]["p"], "1002,6" + kNoBreakSpace + "mbar") << card.dump();
    EXPECT_EQ(card["values"]["RH"], "45,23" + kNoBreakSpace + "%") << card.dump();
    EXPECT_EQ(card["values"]["T"], "21,49" + kNoBreakSpace + "\u00b0C") << card.dump();
    EXPECT_EQ(card["time"].get<std::string>().rfind("last read ", 0), 0u) << card.dump();
    EXPECT_TRUE(CardShows(browser, second.Link().string(), [](const json &c) { return c["state"] == "reading"; }));

    // A value that changes, changes on the same page.
    browser.Script("window.korvexSamePage = true;");
    auto readings = korvex::sim::PlausibleReadings();
    // Only pressure differs from the readings the simulator started with, so the new text on the
    // card can only come from this line.
    readings[kPressure] = 10100;
    first.SetReadings(readings);
    EXPECT_TRUE(CardShows(browser, first.DevicePath(),
                          [](const json &c) { return c["values"]["p"] == "1010,0\u00a0mbar"; }))
        << Card(browser, first.DevicePath()).dump();

    // A logger that stops answering, and one whose port goes away; both come back.
    first.SetBehaviour({.fault = Fault::Silent});
    // The port is still there but nothing replies, so the state is "not answering". The last value
    // must give way to a dash, or an old reading would pass for a current one.
    EXPECT_TRUE(CardShows(browser, first.DevicePath(), [](const json &c) {
        return c["state"] == "not answering" && c["sentence"].get<std::string>().find("no reply") != std::string::npos &&
               c["values"]["p"] == "\u2014";
    })) << Card(browser, first.DevicePath()).dump();
    // Here the port itself disappears, which the page tells apart from silence as "reconnecting".
    second.Kill();
    EXPECT_TRUE(CardShows(browser, second.Link().string(), [](const json &c) { return c["state"] == "reconnecting"; }))
        << Card(browser, second.Link().string()).dump();
    first.SetBehaviour({});
    // The restarted program comes back under the same link, so the server finds it at the path it
    // was given at its start.
    second.Start();
    EXPECT_TRUE(CardShows(browser, first.DevicePath(), [](const json &c) { return c["state"] == "reading"; }));
    EXPECT_TRUE(CardShows(browser, second.Link().string(), [](const json &c) { return c["state"] == "reading"; }))
        << Card(browser, second.Link().string()).dump() << serve.Err();
    EXPECT_EQ(browser.Script("return window.korvexSamePage === true;"), true) << "the page was reloaded";

    // A chart per quantity, each line with the points read so far.
    const json charts = browser.Script(R"(
        return [...document.querySelectorAll('.chart')].map((section) => ({
            unit: section.dataset.unit,
            points: Chart.getChart(section.querySelector('canvas')).data.datasets.map((d) => d.data.length)}));)");
    // Three units, for p, RH and T, and in each chart one line per logger.
    ASSERT_EQ(charts.size(), 3u) << charts.dump();
    for (const json &chart : charts) {
        ASSERT_EQ(chart["points"].size(), 2u) << chart.dump();
        // A floor and not an exact count, since the number of readings depends on how long the
        // waits above took.
        for (const json &points : chart["points"]) EXPECT_GE(points.get<int>(), 5) << chart.dump();
    }
    EXPECT_EQ(browser.Script("return document.getElementById('connection').dataset.state;"), "live");
    browser.Screenshot(KORVEX_SCREENSHOT_DIR "/korvex_serve.png");

    // On a phone: everything within the width of the screen.
    browser.Resize(390, 844);
    // Content wider than the window would make the page scroll sideways. Polled, because the
    // layout may need a moment to follow the new size.
    EXPECT_TRUE(WaitFor([&] { return browser.Script("return document.documentElement.scrollWidth <= window.innerWidth;") == true; }, 5s));
    browser.Screenshot(KORVEX_SCREENSHOT_DIR "/korvex_serve_phone.png");
}

// Names from a site file on the cards and in the legends, as text: a name
// that looks like markup stays a name.
TEST(ServeInABrowser, CardsAndLegendsShowSiteNamesAsText) {
    TempDir dir;
    LoggerSim logger;
    // Tags try the HTML, and the double quotes try the site file, the script strings and the
    // metric labels, each of which has its own quoting.
    const std::string name = "<script>window.korvexInjected = 1</script><b>Freezer \"2\", A</b>";
    // JSON's escapes for quotes and line breaks are valid in a TOML basic string too, so the
    // dumped name can be written as it is. With the single channel T there is exactly one chart
    // line to expect.
    const std::filesystem::path site = dir.Write(
        "site.toml", "interval = \"1s\"\n[[logger]]\nname = " + json(name).dump() + "\nlocation = \"Lab 1\"\n"
                     "port = \"" + logger.DevicePath() + "\"\nchannels = [\"T\"]\n");
    Serve serve(dir, {}, {"--site", site.string()});
    Browser browser(dir, "en-GB");
    browser.Open(serve.Url());

    ASSERT_TRUE(CardShows(browser, name, [](const json &card) { return card["state"] == "reading"; }))
        << browser.Script("return document.getElementById('loggers').innerHTML;").dump() << serve.Err();
    // With a name as the heading, the device path moves to a line of its own.
    EXPECT_EQ(browser.Script("return document.querySelector('.card .where').textContent;"), logger.DevicePath());
    // A script element inserted through innerHTML does not run, so the missing global below would
    // not be proof enough; counting elements also catches markup that was parsed but stayed idle.
    EXPECT_EQ(browser.Script("return document.querySelectorAll('#loggers script, #loggers b').length;"), 0);
    EXPECT_EQ(browser.Script("return window.korvexInjected === undefined;"), true);
    // The legend is polled separately, as the card reaching "reading" does not say that the chart
    // has its line yet.
    EXPECT_TRUE(WaitFor([&] {
        return browser.Script("return [...document.querySelectorAll('.chart canvas')].flatMap((canvas) =>"
                              " Chart.getChart(canvas).data.datasets.map((d) => d.label));") == json::array({name + " T"});
    }, 10s)) << browser.Script("return [...document.querySelectorAll('.chart canvas')].flatMap((canvas) =>"
                               " Chart.getChart(canvas).data.datasets.map((d) => d.label));").dump();
    const std::string metrics = korvex::testing::HttpGet(serve.Port(), "/metrics").body;
    // The logger label is the port's id, and the name is a label of its own. In the metrics text
    // the quotes in the name are escaped with a backslash while the angle brackets stay as they
    // are.
    EXPECT_NE(metrics.find("korvex_logger_info{logger=\"" + korvex::reader::PortId(logger.DevicePath()) +
                           "\",name=\"<script>window.korvexInjected = 1</script><b>Freezer \\\"2\\\", A</b>\","
                           "location=\"Lab 1\"} 1\n"),
              std::string::npos) << metrics;
}

// A site file's alarm on the page, /api/alarms and /metrics: the card stands
// out while it fires, with since when; the name stays text everywhere.
TEST(ServeInABrowser, AFiringAlarmMakesItsCardStandOut) {
    TempDir dir;
    LoggerSim logger;
    const std::int32_t t = korvex::ChannelTypeNamed("T");
    // Starts from the plausible readings each time and replaces only T, encoded from degrees to
    // the logger's raw number. The channel's type number is also its index in the readings.
    const auto setTemperature = [&](double celsius) {
        korvex::sim::Readings readings = korvex::sim::PlausibleReadings();
        readings[static_cast<std::size_t>(t)] = korvex::EncodeReading(t, celsius);
        logger.SetReadings(readings);
    };
    // Set before the server starts, so that its first reading is already below the limit of 30 and
    // the alarm begins calm.
    setTemperature(20);
    // Adds a line break to the markup and quotes of the test above. The heading is later compared
    // with the whole name, so the break must survive the site file, the server and the page.
    const std::string name = "<script>window.korvexInjected = 1</script>Freezer \"2\",\nA";
    const std::filesystem::path site = dir.Write(
        "site.toml", "interval = \"1s\"\n[[logger]]\nname = " + json(name).dump() + "\nport = \"" +
                         logger.DevicePath() + "\"\nchannels = [\"T\"]\n[[logger.alarm]]\nchannel = \"T\"\nabove = 30\n");
    Serve serve(dir, {}, {"--site", site.string()});
    Browser browser(dir, "en-GB");
    browser.Open(serve.Url());
    // Gives null while either the card or its alarm line is missing. The border is the computed
    // colour, so it depends on the style sheet really applying to the class and not just on the
    // class being set.
    const std::string alarmScript = R"(
        const card = document.querySelector('.card');
        const alarm = card?.querySelector('.alarm');
        if (!alarm) return null;
        return {firing: card.classList.contains('firing'), state: alarm.dataset.state, text: alarm.textContent,
                border: getComputedStyle(card).borderLeftColor};)";
    // The counterpart of CardShows for the alarm line: a missing alarm counts as "not yet", and
    // the condition is called only with an object.
    const auto alarmShows = [&](const std::function<bool(const json &)> &holds) {
        return WaitFor([&] {
            const json alarm = browser.Script(alarmScript);
            return !alarm.is_null() && holds(alarm);
        }, 15s);
    };
    ASSERT_TRUE(alarmShows([](const json &alarm) { return alarm["state"] != "firing" && !alarm["firing"]; }))
        << browser.Script(alarmScript).dump() << serve.Err();
    // Kept from before the temperature rises, as the border to compare the firing one with; no
    // fixed colour is written into the test.
    const json calm = browser.Script(alarmScript);

    // 35 is above the limit of 30, so the next reading can set the alarm off.
    setTemperature(35);
    ASSERT_TRUE(alarmShows([](const json &alarm) { return alarm["firing"] == true; }))
        << browser.Script(alarmScript).dump() << serve.Err();
    const json firing = browser.Script(alarmScript);
    EXPECT_EQ(firing["state"], "firing");
    EXPECT_NE(firing["text"].get<std::string>().find("T above 30: firing since "), std::string::npos) << firing;
    EXPECT_NE(firing["border"], calm["border"]);
    browser.Screenshot(KORVEX_SCREENSHOT_DIR "/korvex_serve_alarm.png");
    EXPECT_EQ(browser.Script("return document.querySelector('.card .port').textContent;"), name);
    EXPECT_EQ(browser.Script("return document.querySelectorAll('#loggers script').length;"), 0);
    EXPECT_EQ(browser.Script("return window.korvexInjected === undefined;"), true);

    const json alarms = json::parse(HttpGet(serve.Port(), "/api/alarms").body);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0]["name"], name);
    EXPECT_EQ(alarms[0]["state"], "firing");
    EXPECT_EQ(alarms[0]["limit"], 30);
    const std::string metrics = HttpGet(serve.Port(), "/metrics").body;
    // The rule label joins the channel and the kind of limit, here T and above; the value 1 stands
    // for firing.
    EXPECT_NE(metrics.find("korvex_alarm_firing{logger=\"" + korvex::reader::PortId(logger.DevicePath()) +
                           "\",channel=\"T\",rule=\"T-above\"} 1\n"),
              std::string::npos) << metrics;

    // Back to 20, below the limit. The alarm line stays on the card as "resolved" while the card
    // itself loses its highlight.
    setTemperature(20);
    EXPECT_TRUE(alarmShows([](const json &alarm) { return alarm["state"] == "resolved" && !alarm["firing"]; }))
        << browser.Script(alarmScript).dump();
}

}  // namespace
